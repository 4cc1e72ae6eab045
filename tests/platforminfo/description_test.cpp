// The platforminfo description section and its report, through the platform framework.
#include <gtest/gtest.h>

#include <string>

#include "sim/platform/platform.h"

namespace {

const char kLaptop[] = R"(
machine:
  microcode: 0xC6
devices:
  - {pci: 0x1F.2, vendor: 0x8086, id: 0x9D23, revision: 0x21, crid: 0x1D}
  - {pci: 0x0.0, vendor: 0x8086, id: 0x5904, revision: 0x02, crid: 0x69}
  - {pci: 0x17.0, id: 0x282A, option-rom: {class: "00 04 01", revision: 0x0F05}}
pcd:
  tokens:
    - {space: A1AFF049-FDEB-442A-B320-13AB4CB72BBC, token: 0x30000, type: u64, value: 0}
smbios:
  protocol: at-load
drivers: [platforminfo]
platforminfo:
  memory:
    speed: 2400
    reference-code: 3.1.1.8
    vdd-mv: [1200]
    policy: {slot-map-a: 1, slot-map-b: 1}
    dimms:
      A0: {maker: samsung, size-mb: 8192, serial: 3A417C02, part: M471A1K43CB1-CRC, dram: ddr4, module: so-dimm}
      B0: {maker: sk-hynix, size-mb: 8192, serial: 219B4410, part: HMA81GS6AFR8N-UH}
  pch-policy: {crid: true}
  sa-policy: {crid: true}
  graphics-policy: {vbios: true}
  legacy-bios: {vbios-version: 0x1043}
  me: {firmware: 11.8.50.3425, sku: consumer, mebx: 11.0.0.1205}
  version-record-type: 0xDD
  uefi-drivers:
    - {name: "Intel(R) RST 15.5.0.2875 RAID Driver", firmware-version: 0x000F0005}
)";

TEST(Description, LaptopReportShowsScriptAndLockBox) {
  sim::desc::Diagnostics diag;
  auto p = sim::platform::Platform::LoadText(kLaptop, "laptop.yaml", diag);
  ASSERT_NE(p, nullptr) << diag.Text();
  // Fatal checks, because the report is read through p and means nothing after a failed run.
  ASSERT_TRUE(p->Run()) << p->error();
  std::string report = p->ReportText();
  // The sizes fit together: a 13 byte header and two entries of 20 bytes end at 53 (0x35), and a 3
  // byte terminator makes 56. The address 0xF80FA008 is 0xF8000000 plus device 0x1F << 15,
  // function 2 << 12 and register 8.
  for (const char *expected :
       {"0x0000: header version 1, total length 56", "0x000D: mem-write8 0xF80FA008 = 0x1D",
        "0x0021: mem-write8 0xF8000008 = 0x69", "0x0035: end", "4 pages, 53 bytes in use, locked",
        "save resume script table: 16384 bytes", "set attributes resume script base: restore in place",
        "kept resume script base: 8 bytes"}) {
    EXPECT_NE(report.find(expected), std::string::npos) << expected << "\n" << report;
  }
}

TEST(Description, MistakesAreRefusedWithTheirLine) {
  struct Case {
    const char *yaml;
    const char *message;
  } cases[] = {
      {"platforminfo:\n  memory:\n    dimms:\n      A0: {maker: acme, size-mb: 8192}\n", "laptop.yaml:4:"},
      {"platforminfo:\n  memory:\n    dimms:\n      C0: {maker: samsung, size-mb: 8192}\n", "laptop.yaml:4:"},
      {"platforminfo:\n  me: {firmware: 11.8}\n", "MAJOR.MINOR.REVISION.BUILD"},
      {"platforminfo:\n  memory:\n    dimms:\n      A0: {maker: micron, size-mb: 4096, part: "
       "ABCDEFGHIJKLMNOPQRSTUVWXYZ}\n",
       "room for 20 characters"},
  };
  for (const Case &c : cases) {
    sim::desc::Diagnostics diag;
    auto p = sim::platform::Platform::LoadText(c.yaml, "laptop.yaml", diag);
    // A refused description yields no platform at all. The check is not fatal, so the remaining
    // cases still run.
    EXPECT_EQ(p, nullptr) << c.yaml;
    EXPECT_NE(diag.Text().find(c.message), std::string::npos) << diag.Text();
  }
}

} // namespace

namespace {

// The RAID version from the option ROM a PCI function's `devices` entry gives, with no RAID
// driver to name one.
TEST(Description, APciFunctionsOptionRomGivesTheRaidVersion) {
  std::string text = kLaptop;
  size_t at = text.find("revision: 0x0F05");
  ASSERT_NE(at, std::string::npos);
  text.replace(at, 16, "revision: 0x0E03");
  at = text.find("  uefi-drivers:");
  ASSERT_NE(at, std::string::npos);
  text.erase(at);
  sim::desc::Diagnostics diag;
  auto p = sim::platform::Platform::LoadText(text, "laptop.yaml", diag);
  ASSERT_NE(p, nullptr) << diag.Text();
  ASSERT_TRUE(p->Run()) << p->error();
  std::string report = p->ReportText();
  EXPECT_NE(report.find("RAID                        14.3.0.0"), std::string::npos) << report;
}

} // namespace
