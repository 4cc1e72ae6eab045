// The platforms that show driver options, device connection and the network stop, and the
// description keys those models read, refused with their line when wrong.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "sim/core/firmware.h"
#include "sim/platform/platform.h"
#include "tests/common/platform_report.h"
#include "tests/common/refused.h"

namespace {

TEST(ConnectPlatforms, DriverOptionsShowTheOrderKeptTheStartsAndTheReset) {
  std::string r = PlatformReport("driver-options.yaml", 7);
  EXPECT_NE(BootBlock(r, 1).find("DriverOrder: 0001 0002 0001 000A (8 bytes) -> 0001 0001 (4 bytes)"),
            std::string::npos);
  EXPECT_NE(BootBlock(r, 1).find("RaidDxe (loaded with BootPolicy TRUE, parent bootpolicy): LoadOptions 12 bytes "
                                 "(72 61 69 64 2d 63 66 67 3d 30 31 00)"),
            std::string::npos);
  EXPECT_NE(BootBlock(r, 3).find("(80 bytes) (unchanged)"), std::string::npos);
  std::string reconnect = BootBlock(r, 4);
  EXPECT_NE(reconnect.find("disconnect PciRoot(0x0) -> Success"), std::string::npos);
  // Only the option that started asks for the reconnect: it comes after RaidDxe, not BrokenDxe.
  EXPECT_LT(reconnect.find("driver image RaidDxe started"), reconnect.find("disconnect PciRoot(0x0)"));
  EXPECT_NE(BootBlock(r, 5).find("reset: none"), std::string::npos);
  EXPECT_NE(BootBlock(r, 6).find("reset (warm, asked by bootpolicy)"), std::string::npos);
  EXPECT_NE(BootBlock(r, 6).find("BootOrder: 0000 0001 (4 bytes) -> 0000 0001 0005 (6 bytes)"), std::string::npos);
}

TEST(ConnectPlatforms, FastResumeDefersTheListsToTheGroup) {
  std::string r = PlatformReport("fast-resume.yaml", 4);
  for (int boot : {1, 3}) {
    SCOPED_TRACE(boot);
    std::string b = BootBlock(r, boot);
    EXPECT_EQ(b.find("skipped (fast resume)"), std::string::npos);
    EXPECT_NE(b.find("connect \"PciRoot(0x0)/Pci(0x1C,0x4)/Pci(0x0,0x0)\": connected"), std::string::npos);
  }
  std::string resume = BootBlock(r, 2);
  size_t deferred = resume.find("deferred-connect");
  ASSERT_NE(deferred, std::string::npos);
  EXPECT_EQ(resume.find("connect \""), resume.find("connect \"PciRoot(0)/Pci(0x1C,3)/Pci(0,0)\": connected"));
  EXPECT_GT(resume.find("connect \""), deferred);
  // The check runs as the group's notification, at TPL_CALLBACK: it reads "BootOrder" and connects
  // controllers, which no service allows above that level.
  size_t notified = resume.find("       notification of bootpolicy ran at TPL_CALLBACK\n", deferred);
  EXPECT_NE(notified, std::string::npos) << resume;
  EXPECT_LT(notified, resume.find("connect \""));
  EXPECT_NE(resume.find("connect \"PciRoot(0x0)/Pci(0x16,0x2)\": not found"), std::string::npos);
  // The storage list's own entries are not among the deferred ones.
  EXPECT_EQ(resume.find("Pci(0x1C,0x4)/Pci(0x0,0x0)\":"), std::string::npos);
  size_t skipped = 0;
  for (size_t at = resume.find("skipped (fast resume)"); at != std::string::npos;
       at = resume.find("skipped (fast resume)", at + 1)) {
    ++skipped;
  }
  EXPECT_EQ(skipped, 3u);
  // Quiet status interfaces: the group connects nothing.
  std::string quiet = BootBlock(r, 4);
  EXPECT_NE(quiet.find("connect list skipped (fast resume)"), std::string::npos);
  EXPECT_NE(quiet.find("no connect list converted"), std::string::npos);
  EXPECT_EQ(quiet.find("connect \""), std::string::npos);
}

// A connect event that converted nothing says why: a fast resume skipped its list, or no entry
// could be converted (here without the firmware's Device Path From Text protocol).
TEST(ConnectPlatforms, NothingConvertedIsASkipOnlyOnAFastResume) {
  std::ifstream in(SOURCE_ROOT "/platforms/fast-resume.yaml");
  std::stringstream text;
  text << in.rdbuf();
  std::string yaml = text.str();
  yaml = yaml.substr(0, yaml.find("\nboots:\n")) + R"(
device-path-from-text: {present: false}
boots:
  - name: ordinary boot
    boot-mode: full-configuration
  - name: resume from hibernation
    boot-mode: s4-resume
  - name: resume, no allow-list service
    boot-mode: s4-resume
    module-check: {card: {id: 0x8086A0F1}, allow-list: {present: false}}
)";
  sim::desc::Diagnostics diag;
  auto p = sim::platform::Platform::LoadText(yaml, "no-from-text.yaml", diag);
  ASSERT_TRUE(p) << diag.Text();
  ASSERT_TRUE(p->Run()) << p->error();
  std::string r = p->ReportText();
  auto count = [](const std::string &block, const std::string &line) {
    size_t n = 0;
    for (size_t at = block.find(line); at != std::string::npos; at = block.find(line, at + 1)) {
      ++n;
    }
    return n;
  };
  for (int boot : {1, 3}) {
    SCOPED_TRACE(boot);
    EXPECT_EQ(count(BootBlock(r, boot), "  no connect list entry converted\n"), 3u) << BootBlock(r, boot);
    EXPECT_EQ(count(BootBlock(r, boot), "skipped (fast resume)"), 0u);
  }
  EXPECT_EQ(count(BootBlock(r, 2), "  connect list skipped (fast resume)\n"), 3u) << BootBlock(r, 2);
  EXPECT_EQ(count(BootBlock(r, 2), "no connect list entry converted"), 0u);
}

// On a fast resume the group connects when no kind A status interface could be kept: one whose
// OpenProtocol fails is not kept, so quiet interfaces that cannot be opened ask for the lists.
TEST(ConnectPlatforms, StatusInterfacesThatCannotBeOpenedAskForTheDeferredLists) {
  std::ifstream in(SOURCE_ROOT "/platforms/fast-resume.yaml");
  std::stringstream text;
  text << in.rdbuf();
  std::string yaml = text.str();
  const std::string quiet = "  - name: resume, status interfaces quiet\n";
  ASSERT_NE(yaml.find(quiet), std::string::npos);
  yaml += "    core: {fail: {OpenProtocol: {guid: 2846B2A8-77C8-4432-86EC-199F205D37CA, status: EFI_ACCESS_DENIED}}}\n";
  sim::desc::Diagnostics diag;
  auto p = sim::platform::Platform::LoadText(yaml, "closed.yaml", diag);
  ASSERT_TRUE(p) << diag.Text();
  ASSERT_TRUE(p->Run()) << p->error();
  std::string b = BootBlock(p->ReportText(), 4);
  EXPECT_NE(b.find("connect \"PciRoot(0)/Pci(0x1C,3)/Pci(0,0)\": connected"), std::string::npos) << b;
  EXPECT_GT(b.find("connect \""), b.find("deferred-connect"));
  EXPECT_EQ(b.find("no connect list converted"), std::string::npos);
}

// Without the DXE services table the lists are not walked at all: nothing is converted or
// connected, and nothing fails.
TEST(ConnectPlatforms, WithoutTheDxeServicesTableNoListIsWalked) {
  std::ifstream in(SOURCE_ROOT "/platforms/fast-resume.yaml");
  std::stringstream text;
  text << in.rdbuf();
  std::string yaml = text.str();
  yaml = yaml.substr(0, yaml.find("\nboots:\n")) + "\nsystem-table: {dxe-services: false}\n";
  sim::desc::Diagnostics diag;
  auto p = sim::platform::Platform::LoadText(yaml, "no-dxe.yaml", diag);
  ASSERT_TRUE(p) << diag.Text();
  ASSERT_TRUE(p->Run()) << p->error();
  std::string r = p->ReportText();
  EXPECT_NE(r.find("DXE services table: not among the configuration tables"), std::string::npos) << r;
  size_t none = 0;
  for (size_t at = r.find("  no connect list entry converted\n"); at != std::string::npos;
       at = r.find("  no connect list entry converted\n", at + 1)) {
    ++none;
  }
  EXPECT_EQ(none, 3u) << r;
  EXPECT_EQ(r.find("connect \""), std::string::npos);
  for (const sim::TraceRecord *t : p->boot(0).firmware().trace().Find("ConvertTextToDevicePath")) {
    EXPECT_NE(t->Arg("Text").rfind("PciRoot(", 0), 0u) << "a list entry was converted: " << t->Arg("Text");
  }
  EXPECT_NE(r.find("problems the firmware found: 0"), std::string::npos);
}

TEST(ConnectPlatforms, LaptopStopsOnlyTheOnboardLanBeforeWindows) {
  std::string b = BootBlock(PlatformReport("laptop.yaml", 3), 1);
  EXPECT_NE(b.find("with the Boot0000 path returned 1"), std::string::npos);
  EXPECT_NE(b.find("PciRoot(0x0)/Pci(0x1F,0x6)/MAC(8C16452A7B01,0x1): Simple Network stopped; Shutdown -> Success "
                   "(started); Stop -> Success (stopped)"),
            std::string::npos)
      << b;
  EXPECT_NE(b.find("RstRaidDxe (loaded with BootPolicy TRUE, parent bootpolicy): LoadOptions 12 bytes"),
            std::string::npos);
}

TEST(ConnectDescription, RefusesWrongDevicesOptionsAndImagesWithTheirLine) {
  // Each error begins "FILE:LINE:".
  ExpectEachRefused({
      {"devices:\n  - pci: 0x20.0\n", "bad.yaml:2:"},
      {"devices:\n  - pci: 0x1C\n", "bad.yaml:2:"},
      {"devices:\n  - sata: 0\n", "bad.yaml:2:"},
      {"devices:\n  - pci: 0x17.0\n    sata: 1\n", "bad.yaml:2:"},
      {"devices:\n  - pci: 0x1F.6\n    network: {state: running}\n", "bad.yaml:3:"},
      {"devices:\n  - pci: 0x1F.6\n    network: {fail: {Transmit: EFI_DEVICE_ERROR}}\n", "bad.yaml:3:"},
      {"devices:\n  - pci: 0x17.0\n    childs: []\n", "bad.yaml:3:"},
      // A PCI function is named once, its configuration space only in the top-level list.
      {"devices:\n  - pci: 0x17.0\n  - {pci: 0x17.0, id: 0x9D03}\n", "bad.yaml:3:"},
      {"devices:\n  - pci: 0x1C.4\n    children: [{pci: 0x0.0, vendor: 0x8086}]\n", "bad.yaml:3:"},
      {"boots:\n  - devices: [{pci: 0x17.0, children: [{sata: 0, id: 0x9D03}]}]\n", "bad.yaml:2:"},
      {"devices:\n  - {pci: 0x1F.6, option-rom: {revision: 0x0105}}\n", "bad.yaml:2:"},
      {"devices:\n  - {pci: 0x1F.6, set: [{offset: 4095, u16: 1}]}\n", "bad.yaml:2:"},
      {"devices:\n  - pci: 0x1F.6\n    network: [{state: stopped}, {nii: maybe}]\n",
       "bad.yaml:3: nii is true, false or interface"},
      {"machine:\n  pci: []\n", "bad.yaml:2:"},
      {"load-options:\n  - {name: Boot0000, bytes: \"01\", description: x}\n", "bad.yaml:2:"},
      {"load-options:\n  - {name: Boot0000, path: 'Pci(0x40,0)'}\n", "bad.yaml:2:"},
      {"load-options:\n  - {name: Boot0000, attributes: [on]}\n", "bad.yaml:2:"},
      {"driver-images:\n  - {file: A, boot-order: drop}\n", "bad.yaml:2:"},
      {"device-path-from-text: {fail: {ConvertTextToDeviceNodes: EFI_OUT_OF_RESOURCES}}\n", "bad.yaml:1:"},
      {"sequence:\n  - boot-event: {code: 0x10045, boot-path: 'Sata(x)'}\n", "bad.yaml:2:"},
      // Event 0x10045's argument is a pointer: a number there is refused, the path forms stay.
      {"sequence:\n  - boot-event:\n      code: 0x10045\n      argument: 0x1000\n",
       "bad.yaml:4: the argument of event 0x10045"},
      {"sequence:\n  - boot-events: [[0x10011, 1], [0x10045, 2, 1]]\n", "bad.yaml:2: the argument of event 0x10045"},
      {"sequence:\n  - deferred-connect: now\n", "bad.yaml:2:"},
      {"core: {fail: {HandleProtocol: {name: x, status: EFI_UNSUPPORTED}}}\n", "bad.yaml:1:"},
  });
}

} // namespace
