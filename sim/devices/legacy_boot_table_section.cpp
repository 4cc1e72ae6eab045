// `legacy-boot-table:` a compatibility support module's BIOS boot table: the Legacy BIOS
// protocol's GetBbsInfo, the list of device paths in table order, and the descriptions at
// real-mode addresses in the legacy region (E000:0000 on), read there as on the laptop.
#include <cstring>
#include <memory>

#include "industry/bbs.h"
#include "sim/core/firmware.h"
#include "sim/devices/legacy_bios.h"
#include "sim/devices/storage_path.h"
#include "sim/machine/machine.h"
#include "sim/platform/platform.h"

namespace sim::devices {
namespace {

using desc::Diagnostics;
using desc::Node;

constexpr uint64_t kLegacyRegion = 0xE0000;
constexpr uint64_t kLegacyRegionSize = 0x20000;
constexpr uint16_t kDescriptionSegment = 0xE000;
constexpr uint16_t kDescriptionStride = 0x40;
const EFI_GUID gBbsDevicePath = {0x621f60a2, 0xbbb4, 0x4fa6, {0xaf, 0x09, 0x36, 0x72, 0xbe, 0x53, 0x9a, 0x2a}};

// An entry with no keys is a hard disk on the primary master of PCI function 1F.2, with a device
// path but no description.
struct BootEntry {
  uint8_t class_code = 1, subclass = 1;
  uint16_t device_type = BBS_HARDDISK;
  std::optional<std::string> description; // none: segment 0
  bool has_path = true;
  uint8_t pci_device = 0x1F, pci_function = 2;
  bool secondary = false, slave = false;
};

class LegacyBootTableSection : public platform::Section {
public:
  void Parse(const Node &v, int boot, Diagnostics &diag) override {
    if (!desc::ExpectMap(v, diag, {"entries", "fail"}, "legacy-boot-table")) {
      return;
    }
    if (const Node *f = v.Get("fail")) {
      desc::ToFailures(*f, diag, {"GetBbsInfo"}, "the Legacy BIOS protocol", &fail_);
    }
    const Node *list = desc::Require(v, "entries", diag, "legacy-boot-table");
    if (!list || !desc::ExpectSeq(*list, diag, "entries")) {
      return;
    }
    described_ = true;
    for (const Node &e : list->seq) {
      if (!desc::ExpectMap(e, diag,
                           {"class", "subclass", "device-type", "description", "path", "pci", "channel", "drive"},
                           "a boot table entry")) {
        continue;
      }
      BootEntry b;
      if (const Node *n = e.Get("class")) {
        desc::ToUnsigned(*n, diag, &b.class_code);
      }
      if (const Node *n = e.Get("subclass")) {
        desc::ToUnsigned(*n, diag, &b.subclass);
      }
      if (const Node *n = e.Get("device-type")) {
        desc::ToUnsigned(*n, diag, &b.device_type);
      }
      if (const Node *n = e.Get("description")) {
        std::string text;
        if (n->IsScalar() && n->scalar == "none" && !n->quoted) {
          b.description.reset();
        } else if (desc::ToString(*n, diag, &text)) {
          if (text.size() >= kDescriptionStride) {
            diag.Error(*n, "a description has at most 63 characters");
          }
          b.description = text;
        }
      }
      if (const Node *n = e.Get("path"); n && n->IsScalar() && n->scalar == "none") {
        b.has_path = false;
      }
      if (const Node *n = e.Get("pci")) {
        std::string text;
        if (desc::ToString(*n, diag, &text) && !ParsePciFunction(text, &b.pci_device, &b.pci_function)) {
          diag.Error(*n, "a PCI function is DEVICE.FUNCTION, e.g. 0x1f.2");
        }
      }
      if (const Node *n = e.Get("channel")) {
        b.secondary = n->IsScalar() && n->scalar == "secondary";
      }
      if (const Node *n = e.Get("drive")) {
        b.slave = n->IsScalar() && n->scalar == "slave";
      }
      entries_.push_back(b);
    }
  }

  void PowerOn(platform::Platform &p) override {
    if (!described_) {
      return;
    }
    // The zero fill terminates each description, since the copy below brings no terminator. Entry
    // 2 starts at offset 0x80, which is address 0xE0080.
    region_.assign(kLegacyRegionSize, 0);
    for (size_t i = 0; i < entries_.size(); ++i) {
      if (entries_[i].description) {
        std::memcpy(&region_[i * kDescriptionStride], entries_[i].description->data(), entries_[i].description->size());
      }
    }
    // The read callback keeps `this` and looks into region_ at each access, so the section has to
    // outlive the claim. Writes are accepted and dropped, as in a read-only area.
    p.machine().ClaimMmio(
        kLegacyRegion, kLegacyRegionSize,
        [this](uint64_t address, uint32_t width) {
          uint64_t v = 0;
          uint64_t at = address - kLegacyRegion;
          // Bytes are joined in little-endian order: a two-byte read over "HD" gives 0x4448. A
          // read that runs past the end of the region gets zeros for the missing bytes.
          for (uint32_t i = 0; i < width && at + i < region_.size(); ++i) {
            v |= (uint64_t)region_[at + i] << (8 * i);
          }
          return v;
        },
        [](uint64_t, uint32_t, uint64_t) {});
  }

  void BeforeDrivers(platform::Boot &b) override {
    bios_.reset();
    if (!described_) {
      return;
    }
    std::vector<BBS_TABLE> table(entries_.size());
    paths_.assign(entries_.size(), {});
    pointers_.assign(entries_.size(), nullptr);
    for (size_t i = 0; i < entries_.size(); ++i) {
      const BootEntry &e = entries_[i];
      BBS_TABLE &t = table[i];
      std::memset(&t, 0, sizeof t);
      t.Bus = 0;
      t.Device = e.pci_device;
      t.Function = e.pci_function;
      t.Class = e.class_code;
      t.SubClass = e.subclass;
      t.DeviceType = e.device_type;
      if (e.description) {
        t.DescStringSegment = kDescriptionSegment;
        t.DescStringOffset = (uint16_t)(i * kDescriptionStride);
      }
      if (e.has_path) {
        StoragePath p;
        p.PciRoot().Pci(e.pci_device, e.pci_function).Ata(e.secondary, e.slave, 0);
        paths_[i] = p.Bytes();
        pointers_[i] = paths_[i].data();
      }
    }
    bios_ = std::make_unique<LegacyVideoBios>(std::nullopt);
    bios_->SetBootTable(table);
    platform::ApplyFailures(fail_, bios_->faults());
    bios_->Install(b.firmware());
    b.firmware().InstallProtocol(nullptr, gBbsDevicePath, pointers_.data());
  }

private:
  bool described_ = false;
  std::vector<BootEntry> entries_;
  std::vector<uint8_t> region_;
  std::vector<std::vector<uint8_t>> paths_;
  std::vector<uint8_t *> pointers_;
  std::unique_ptr<LegacyVideoBios> bios_;
  std::vector<desc::Failure> fail_;

public:
  // How often the boot table was asked for, in the boot's report.
  void ReportBoot(platform::Boot &, platform::Report &r) override {
    if (bios_) {
      r.Line("BIOS boot table: GetBbsInfo x" + std::to_string(bios_->bbs_requests()));
    }
  }
};
SIM_REGISTER_SECTION(legacy_boot_table, "legacy-boot-table", platform::kTopLevel,
                     [] { return std::make_unique<LegacyBootTableSection>(); });

} // namespace
} // namespace sim::devices
