// What the report says of the boot policy driver's variables, and the summary at its end.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "sim/platform/platform.h"

namespace {

std::string Report(const std::string &text) {
  sim::desc::Diagnostics diag;
  auto p = sim::platform::Platform::LoadText(text, "policy.yaml", diag);
  EXPECT_NE(p, nullptr) << diag.Text();
  if (!p || !p->Run()) {
    return "";
  }
  return p->ReportText();
}

// A record of two entries and the terminator, as the description gives it.
const char kRecord[] = "u32: [3, 40, 4, 400, 15, 0]";

TEST(BootPolicyReport, BeforeValuesComeFromTheDescriptionAndEntryPointChangesGoUnderLoad) {
  std::string report =
      Report(std::string("drivers: [bootpolicy]\n"
                         "sequence: [load, {boot-event: {code: 0x10022, phase: 1}}]\n"
                         "bootpolicy: {platform-state: {drop-memory-map: true}}\n"
                         "variables:\n"
                         "  - {name: LastMemoryMapInfomation, guid: 2A4DC6B7-41F5-45DD-B46F-2DD334C1CF65, "
                         "attributes: NV+BS+RT, ") +
             kRecord + "}\n");
  // The drop at entry: under the load step, and the block's before value is the described one.
  size_t load = report.find("1. load drivers");
  size_t note = report.find("LastMemoryMapInfomation: 3:40 4:400 (24 bytes) -> absent");
  size_t step2 = report.find("2. boot-event");
  ASSERT_NE(load, std::string::npos) << report;
  ASSERT_NE(note, std::string::npos) << report;
  EXPECT_LT(load, note);
  EXPECT_LT(note, step2);
  EXPECT_NE(report.find("  LastMemoryMapInfomation: 3:40 4:400 (24 bytes) -> absent"), std::string::npos) << report;
  EXPECT_NE(report.find("boot event results: 1 handled; 3 handled in phase 1"), std::string::npos) << report;
}

TEST(ReportSummary, BootsResetsAndWhoAskedStructuresAndProblems) {
  std::string report = Report("drivers: []\nboots:\n  - sequence: [{reset: warm}]\n  - sequence: [{stall: 10}]\n"
                              "pcd:\n  tokens: [{token: 1, type: u8, value: 1}]\n");
  size_t summary = report.find("== Summary ==");
  ASSERT_NE(summary, std::string::npos) << report;
  std::string tail = report.substr(summary);
  for (const char *want : {"boots: 2 of 2", "resets: 1 (boot 1 warm by platform)", "SMBIOS structures added: 0",
                           "screens shown: 0", "problems the firmware found: 0"}) {
    EXPECT_NE(tail.find(want), std::string::npos) << want << "\n" << tail;
  }
}

} // namespace
