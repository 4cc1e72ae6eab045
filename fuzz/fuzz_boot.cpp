// libFuzzer target: whole boots of platforms/os-variables.yaml, in process, with the variables an
// operating system can write taken from the input. Its sequence sends every boot event and hook
// that reads one of them, so whatever a driver makes of such a variable (a path without its end,
// a length past the data, an order of odd size) runs under the sanitizers, in every boot.
//
// The input is a list of records, each
//   byte 0      which variable (below), modulo their number
//   byte 1      bits 0-2 the attributes (NV, BS, RT; none: the variable is deleted), bits 6-7
//               the boots it is written before (0 or 3: every boot, 1: the first, 2: the second)
//   bytes 2-3   the data's length, little endian (cut to what is left of the input)
//   then        the data
// written over the description's variables before the drivers of the boot load; a later record
// of the same variable wins.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "sim/core/firmware.h"
#include "sim/platform/description.h"
#include "sim/platform/platform.h"

namespace {

constexpr EFI_GUID kGlobal = {0x8BE4DF61, 0x93CA, 0x11D2, {0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C}};
constexpr EFI_GUID kPolicy = {0x2A4DC6B7, 0x41F5, 0x45DD, {0xB4, 0x6F, 0x2D, 0xD3, 0x34, 0xC1, 0xCF, 0x65}};
constexpr EFI_GUID kWolInfo = {0x0AF4027F, 0x9B58, 0x41C0, {0xB6, 0x2F, 0xCD, 0x3A, 0x1C, 0xEF, 0x54, 0xEE}};
constexpr EFI_GUID kSecurityConfig = {0xA2C1808F, 0x0D4F, 0x4CC9, {0xA6, 0x19, 0xD1, 0xE6, 0x41, 0xD3, 0x9D, 0x49}};
constexpr EFI_GUID kWmaSupport = {0x286091EF, 0x33A8, 0x48E6, {0xAF, 0x77, 0x1E, 0x03, 0x34, 0x4C, 0x7A, 0x18}};
constexpr EFI_GUID kSecureFlash = {0xEDB0AC07, 0x2737, 0x4440, {0xBC, 0x7C, 0x4B, 0x34, 0x6B, 0xE5, 0x3E, 0x58}};

struct Target {
  const char16_t *name;
  const EFI_GUID *guid;
};
// The description's options are Boot0000, Boot0001, Driver0001 and Driver0002; Boot0002 and
// Driver0003 are new ones an order may name.
const Target kTargets[] = {
    {u"Boot0000", &kGlobal},
    {u"Boot0001", &kGlobal},
    {u"Boot0002", &kGlobal},
    {u"BootOrder", &kGlobal},
    {u"Driver0001", &kGlobal},
    {u"Driver0002", &kGlobal},
    {u"Driver0003", &kGlobal},
    {u"DriverOrder", &kGlobal},
    {u"VWO", &kPolicy},
    {u"VirellWolInfo", &kWolInfo},
    {u"VirellSecurityConfig", &kSecurityConfig},
    {u"VirellWmaSupport", &kWmaSupport},
    {u"VirellWmaSupportMalFormedDescriptor", &kWmaSupport},
    {u"VirellSecureFlashSecurityPolicy", &kSecureFlash},
};
constexpr size_t kTargetCount = sizeof kTargets / sizeof kTargets[0];

struct Write {
  const Target *target;
  uint32_t attributes; // 0: deleted
  unsigned boots;      // bit 0: the first boot, bit 1: the second
  std::vector<uint8_t> data;
};
std::vector<Write> gWrites;

void ParseInput(const uint8_t *data, size_t size) {
  gWrites.clear();
  size_t at = 0;
  while (at + 4 <= size) {
    Write w;
    w.target = &kTargets[data[at] % kTargetCount];
    w.attributes = data[at + 1] & 7u;
    w.boots = data[at + 1] >> 6;
    if (w.boots == 0) {
      w.boots = 3;
    }
    size_t length = data[at + 2] | (size_t)data[at + 3] << 8;
    at += 4;
    length = std::min(length, size - at);
    w.data.assign(data + at, data + at + length);
    at += length;
    gWrites.push_back(std::move(w));
  }
}

// Last before the drivers of every boot: the input's variables, as the OS left them.
class OsWritesSection : public sim::platform::Section {
public:
  void Parse(const sim::desc::Node &, int, sim::desc::Diagnostics &) override {}
  void BeforeDrivers(sim::platform::Boot &b) override {
    unsigned bit = b.index() < 2 ? 1u << b.index() : 3u;
    sim::Firmware &fw = b.firmware();
    for (const Write &w : gWrites) {
      if (!(w.boots & bit)) {
        continue;
      }
      if (w.attributes == 0) {
        fw.variables().Erase(w.target->name, *w.target->guid);
      } else {
        fw.variables().Put(w.target->name, *w.target->guid, w.attributes, w.data);
      }
    }
  }
  // What the firmware found wrong in a driver's calls, and pool or pages a driver left that
  // nothing reaches: faults of the drivers, whatever the variables held.
  void AfterBoot(sim::platform::Boot &b) override {
    for (const sim::TraceRecord *r : b.firmware().trace().Problems()) {
      gFaults.push_back("boot " + std::to_string(b.index() + 1) + ": " + r->Text());
    }
    for (const auto &[image, blocks] : b.leaks()) {
      if (blocks != 0) {
        gFaults.push_back("boot " + std::to_string(b.index() + 1) + ": " + image + " leaves " + std::to_string(blocks) +
                          " pool or page blocks that nothing reaches");
      }
    }
  }
  static std::vector<std::string> gFaults;
};
std::vector<std::string> OsWritesSection::gFaults;

std::string gText;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  std::ifstream in(FUZZ_BOOT_DESCRIPTION, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  gText = ss.str();
  if (gText.empty()) {
    std::fprintf(stderr, "fuzz_boot: cannot read %s\n", FUZZ_BOOT_DESCRIPTION);
    std::exit(1);
  }
  sim::platform::RegisterSection("fuzz-os-writes", sim::platform::kLast | sim::platform::kTopLevel,
                                 [] { return std::make_unique<OsWritesSection>(); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  ParseInput(data, size);
  OsWritesSection::gFaults.clear();
  sim::desc::Diagnostics diag;
  std::unique_ptr<sim::platform::Platform> p =
      sim::platform::Platform::LoadText(gText, FUZZ_BOOT_DESCRIPTION, diag, FUZZ_BOOT_IMAGE_DIR);
  if (!p || !p->Run()) {
    // The description itself is fixed: failing to run it is a fault of the harness, not an input.
    std::fprintf(stderr, "fuzz_boot: %s does not run: %s\n", FUZZ_BOOT_DESCRIPTION,
                 p ? p->error().c_str() : diag.Text().c_str());
    std::abort();
  }
  // The report reads back everything the drivers left, the variables among them.
  std::string report = p->ReportText();
  if (report.empty() || !OsWritesSection::gFaults.empty()) {
    for (const std::string &f : OsWritesSection::gFaults) {
      std::fprintf(stderr, "fuzz_boot: %s\n", f.c_str());
    }
    std::abort();
  }
  return 0;
}
