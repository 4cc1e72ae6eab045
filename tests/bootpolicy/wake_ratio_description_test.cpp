// The wake-on-LAN platform and the laptop's ratio event, booted from their descriptions, and the
// description keys of the wake boot service, status registers, configuration block and MP
// services refused with their line.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "sim/platform/platform.h"
#include "tests/common/platform_report.h"
#include "tests/common/refused.h"

namespace {

// The block under `heading` of the platform's report, which has no problems.
std::string Boot(const char *file, const std::string &heading) {
  std::string report = PlatformReport(file);
  // EXPECT is used here, not ASSERT, because gtest's fatal assertions return without a value and
  // compile only in void functions. A failed check is recorded and the block is still returned.
  EXPECT_EQ(report.find("problems found by the firmware"), std::string::npos) << report;
  std::string block = ReportBlock(report, heading);
  // An empty block has to fail here: a later check that some text is missing from the block, as
  // for the S4 boot below, would pass on an empty one.
  EXPECT_FALSE(block.empty()) << heading;
  return block;
}

// Searches for each text from the start of the block, so order between entries is not checked.
// Where order or the end of a line matters, the caller puts the whole run into one text, with its
// newline.
void ExpectLines(const std::string &block, std::initializer_list<const char *> lines) {
  for (const char *l : lines) {
    EXPECT_NE(block.find(l), std::string::npos) << l << "\n" << block;
  }
}

const char *kDefaultPath = "BootOptionProtocol(af4aa878-2a2b-4efc-a79c-f5cc8f3d3803) (122 bytes)";

TEST(WakeOnLanPlatform, EachBootShowsTheMarkTheStateAndTheRequest) {
  // The mark is bit 0x04 of the CMOS byte. Here 0x06 has it, so the byte is cleared, the variable
  // is created as 0x01 and a boot is requested. In boot 2 the byte is 0x02, without the bit: it
  // stays as it is, the variable drops from 0x01 to 0x00 and nothing is requested.
  ExpectLines(Boot("wake-on-lan.yaml", "Boot 1 of 6"),
              {"CMOS 0x55: 0x06 -> 0x00", "VirellWolInfo: absent -> 0x01 (NV+BS+RT)", "VWO: absent",
               "-> path BootOptionProtocol(af4aa878-2a2b-4efc-a79c-f5cc8f3d3803) (122 bytes), data 0 bytes (138 bytes)",
               "RequestBoot: path BootOptionProtocol(af4aa878-2a2b-4efc-a79c-f5cc8f3d3803) (122 bytes), data null, "
               "size 0 -> EFI_SUCCESS"});
  ExpectLines(Boot("wake-on-lan.yaml", "Boot 2 of 6"),
              {"CMOS 0x55: 0x02 (unchanged)", "VirellWolInfo: 0x01 (NV+BS+RT) -> 0x00", "RequestBoot: not called"});
  std::string s4 = Boot("wake-on-lan.yaml", "Boot 4 of 6");
  ExpectLines(s4, {"S4 resume", "CMOS 0x55: 0x04 (unchanged)", "VirellWolInfo: 0x01 (NV+BS+RT) -> 0x01",
                   "RequestBoot: path", kDefaultPath});
  // The byte still reads 0x04 after the S4 resume because no CMOS port was touched, not because a
  // read found nothing to clear. The request therefore rests on the variable, which stays 0x01.
  EXPECT_EQ(s4.find("CMOS ports"), std::string::npos) << s4;
  ExpectLines(Boot("wake-on-lan.yaml", "Boot 5 of 6"),
              {"RequestBoot: path PciRoot(0x0)/Pci(0x1F,0x6) (22 bytes), data 4 bytes, size 4 -> EFI_SUCCESS"});
  // A recorded data size of 64 runs past the 42 bytes there are, so the request is dropped as a
  // whole rather than made with shortened data.
  ExpectLines(Boot("wake-on-lan.yaml", "Boot 6 of 6"),
              {"data size 64 past the end (42 bytes)", "RequestBoot: not called"});
}

// The index register is written right before each data access, the clearing write too.
TEST(WakeOnLanPlatform, EachCmosDataAccessFollowsItsIndexWrite) {
  // The closing newline pins the end of the list, so an extra port access fails the test. Boot 1
  // reads 0x06 and then clears it; boot 2 reads 0x02 and must not write.
  ExpectLines(Boot("wake-on-lan.yaml", "Boot 1 of 6"),
              {"CMOS ports in order: 0x72 <- 0x55, 0x73 -> 0x06, 0x72 <- 0x55, 0x73 <- 0x00\n"});
  ExpectLines(Boot("wake-on-lan.yaml", "Boot 2 of 6"), {"CMOS ports in order: 0x72 <- 0x55, 0x73 -> 0x02\n"});
}

TEST(WakeOnLanPlatform, TheLaptopSetsTheSelectedRatioOnEveryProcessor) {
  // The laptop's configuration block has 0x14, 0x1B, 0x18 from offset 0xDFC, so 0xDFE holds 0x18.
  // Placed in bits 8 to 15 of IA32_PERF_CTL, that gives 0x1800.
  std::string boot1 = Boot("laptop.yaml", "Boot 1 of 3");
  for (const char *cpu : {"cpu 0 (boot processor)", "cpu 1", "cpu 2", "cpu 3"}) {
    // The temporary string behind c_str() lives until the end of this full expression, which
    // covers the call. Storing the pointer for later use would leave it dangling.
    ExpectLines(
        boot1,
        {(std::string(cpu) + ": IA32_PERF_CTL 0x1B00 -> 0x1800, IA32_MISC_ENABLE 0x850089 (unchanged)").c_str()});
  }
  ExpectLines(boot1, {"StartupAllAPs (single thread) ran on cpu 1, 2, 3 -> EFI_SUCCESS"});
}

// A configuration interface whose block pointer is null is passed over as a missing one: the
// laptop's boots end as they do with a block, with no ratio written and no check waited for.
TEST(WakeOnLanPlatform, AConfigurationInterfaceWithoutItsBlockIsPassedOver) {
  std::ifstream in(SOURCE_ROOT "/platforms/laptop.yaml");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Must match the text of laptop.yaml byte for byte; after an edit there, the search fails and
  // this copy has to follow.
  const std::string block = "platform-config:\n  size: 4096\n  set:\n    - {offset: 0xDFC, u8: [0x14, 0x1B, 0x18]}\n";
  size_t at = text.find(block);
  // Fatal, because replace() with npos as its position would throw. An unreadable file also ends
  // here, since its text is empty.
  ASSERT_NE(at, std::string::npos);
  text.replace(at, block.size(), "platform-config: {null-block: true}\n");
  sim::desc::Diagnostics diag;
  auto p = sim::platform::Platform::LoadText(text, "laptop.yaml", diag);
  ASSERT_TRUE(p) << diag.Text();
  ASSERT_TRUE(p->Run()) << p->error();
  std::string report = p->ReportText();
  EXPECT_EQ(report.find("problems found by the firmware"), std::string::npos) << report;
  // A missing ratio write alone could also mean that the run stopped early, so the heading of the
  // last boot is looked for as well.
  EXPECT_EQ(report.find("IA32_PERF_CTL 0x1B00 -> 0x1800"), std::string::npos) << report;
  EXPECT_NE(report.find("Boot 3 of 3"), std::string::npos) << report;
}

// Some entries are near misses of accepted names: StartupAllAps differs from StartupAllAPs only in
// the case of one letter. Others have a good key and a bad value, such as 0x100, too large for a
// byte, or offset 20 in a block of 16 bytes.
TEST(WakeOnLanPlatform, RefusesWrongKeysWithTheirLine) {
  // Each error begins "FILE:LINE:".
  ExpectEachRefused({
      {"wake-on-lan:\n  servce: true\n", "bad.yaml:2:"},
      {"wake-on-lan:\n  fail: {Request: EFI_DEVICE_ERROR}\n", "bad.yaml:2:"},
      {"sequence:\n  - lan-wake: 1\n", "bad.yaml:2:"},
      {"wake-on-lan:\n  service: soon\n", "bad.yaml:2: service is true, false, absent or later"},
      {"sequence:\n  - wake-boot-service: now\n", "bad.yaml:2:"},
      {"status-registers:\n  values: {0x46: 0x100}\n", "bad.yaml:2:"},
      {"status-registers:\n  fail: {Read: EFI_DEVICE_ERROR}\n", "bad.yaml:2:"},
      {"platform-config:\n  size: 16\n  set: [{offset: 20, u8: 1}]\n", "bad.yaml:"},
      {"mp:\n  disabled: [1, 0]\n", "bad.yaml:2:"},
      {"mp:\n  fail: {StartupAllAps: EFI_TIMEOUT}\n", "bad.yaml:2:"},
  });
}

TEST(WakeOnLanPlatform, DescribedFaultsReachTheDriver) {
  const char *yaml = R"(
machine: {processors: 3, cpuid: [{leaf: 1, ecx: 0x80}]}
drivers: [bootpolicy]
wake-on-lan: {lan-wake: true, fail: {RequestBoot: EFI_DEVICE_ERROR}}
status-registers: {values: {0x46: 0x00}}
platform-config: {size: 4096, set: [{offset: 0xDFD, u8: 0x18}]}
mp: {disabled: [2], fail: {StartupAllAPs: EFI_TIMEOUT}}
sequence:
  - load
  - boot-event: {code: 0x10030, phase: 1}
  - boot-event: {code: 0x10037, phase: 1}
)";
  sim::desc::Diagnostics diag;
  auto p = sim::platform::Platform::LoadText(yaml, "faults.yaml", diag);
  ASSERT_TRUE(p) << diag.Text();
  ASSERT_TRUE(p->Run()) << p->error();
  std::string r = p->ReportText();
  // Neither fault stops the rest. The failed boot request does not keep the second event from
  // setting the ratio, and the boot processor's own write stands although StartupAllAPs times out,
  // which leaves cpu 1 at 0x0. Register 0x46 is 0x00 here and the ratio comes from offset 0xDFD:
  // 0x18 becomes 0x1800.
  ExpectLines(r, {"data null, size 0 -> EFI_DEVICE_ERROR", "cpu 0 (boot processor): IA32_PERF_CTL 0x0 -> 0x1800",
                  "cpu 1: IA32_PERF_CTL 0x0 (unchanged)", "cpu 2 (disabled): IA32_PERF_CTL 0x0 (unchanged)",
                  "StartupAllAPs (single thread) ran on no processor -> EFI_TIMEOUT"});
}

} // namespace

namespace {

// Speed step off at the start: the report shows it switched on only while the ratio is written,
// through the writes in order, though the register ends as it began.
TEST(WakeOnLanPlatform, TheReportShowsEachRatioRegisterWriteInOrder) {
  sim::desc::Diagnostics diag;
  auto p = sim::platform::Platform::LoadText(R"(
machine:
  processors: 2
  cpuid: [{leaf: 0x1, eax: 0x000806E9, ecx: 0x7FFAFBBF}]
  msrs: [{index: 0x1A0, value: 0x840089}, {index: 0x199, value: 0x1B00}]
status-registers:
  values: {0x46: 0x10, 0x34: 0x00, 0xC9: 0x41, 0x38: 0x12, 0x39: 0x00}
platform-config:
  size: 4096
  set: [{offset: 0xDFC, u8: [0x14, 0x1B, 0x18]}]
mp: {}
drivers: [bootpolicy]
sequence: [load, {boot-event: {code: 0x10037, phase: 1}}]
)",
                                             "msr.yaml", diag);
  ASSERT_TRUE(p) << diag.Text();
  ASSERT_TRUE(p->Run()) << p->error();
  std::string r = p->ReportText();
  // 0x840089 and 0x850089 differ in bit 16, the speed step enable. The boot processor sets it,
  // writes the ratio and puts the old value back, while cpu 1 writes only the ratio. Each text
  // spans two whole lines, so the writes are tied to their processor.
  ExpectLines(r, {"    cpu 0 (boot processor): IA32_PERF_CTL 0x1B00 -> 0x1800, IA32_MISC_ENABLE 0x840089 (unchanged)\n"
                  "      writes in order: IA32_MISC_ENABLE <- 0x850089, IA32_PERF_CTL <- 0x1800, "
                  "IA32_MISC_ENABLE <- 0x840089\n",
                  "    cpu 1: IA32_PERF_CTL 0x1B00 -> 0x1800, IA32_MISC_ENABLE 0x840089 (unchanged)\n"
                  "      writes in order: IA32_PERF_CTL <- 0x1800\n"});
}

} // namespace

namespace {

// The wake boot service is looked for once a boot, by the first of the two phases: one that
// arrives after that phase is never used, and the LAN wake mark stays unread.
TEST(WakeOnLanPlatform, AWakeBootServiceThatArrivesAfterTheFirstPhaseIsNotUsed) {
  // The lists of lines are initialised in place within `cases`, so their backing arrays live as
  // long as it does. A list assigned to a Case afterwards would point to an array already gone.
  struct Case {
    const char *what, *steps, *service;
    std::initializer_list<const char *> lines;
  };
  // The first two cases report the service in the same words, so only the register, variable and
  // request lines tell a service that was used from one that came too late.
  const Case cases[] = {
      {"installed before the event",
       "  - wake-boot-service\n  - boot-event: {code: 0x10030, phase: 1}\n",
       "installed during the boot",
       {"CMOS 0x55: 0x04 -> 0x00", "VirellWolInfo: absent -> 0x01", "RequestBoot: path BootOptionProtocol"}},
      {"installed between the phases",
       "  - boot-event: {code: 0x10030, phase: 1}\n  - wake-boot-service\n  - boot-event: {code: 0x10030, phase: 2}\n",
       "installed during the boot",
       {"CMOS 0x55: 0x04 (unchanged)", "VirellWolInfo: absent -> absent", "RequestBoot: not called"}},
      {"never installed",
       "  - boot-event: {code: 0x10030, phase: 1}\n  - boot-event: {code: 0x10030, phase: 2}\n",
       "never installed",
       {"CMOS 0x55: 0x04 (unchanged)", "VirellWolInfo: absent -> absent", "RequestBoot: not called"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    sim::desc::Diagnostics diag;
    // The steps are joined straight onto the sequence after "load", so each case's text needs its
    // own two-space indent and closing newline.
    auto p = sim::platform::Platform::LoadText(std::string("drivers: [bootpolicy]\n"
                                                           "wake-on-lan: {service: later, lan-wake: true}\n"
                                                           "sequence:\n  - load\n") +
                                                   c.steps,
                                               "late.yaml", diag);
    ASSERT_TRUE(p) << diag.Text();
    ASSERT_TRUE(p->Run()) << p->error();
    std::string r = p->ReportText();
    ExpectLines(r, {(std::string("wake-on-LAN (wake boot service ") + c.service + "):").c_str()});
    ExpectLines(r, c.lines);
  }
}

} // namespace
