// The bootpolicy description section: the laptop's three boots tell the memory type story, and
// a description with a wrong bootpolicy key or step is refused with its line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/core/firmware.h"
#include "sim/peers/bootpolicy/boot_manager.h"
#include "sim/platform/platform.h"
#include "tests/common/refused.h"

namespace {

using sim::bootpolicy::MemoryType;
using sim::bootpolicy::MemoryTypesOf;

const EFI_GUID gPolicyVariable = {0x2A4DC6B7, 0x41F5, 0x45DD, {0xB4, 0x6F, 0x2D, 0xD3, 0x34, 0xC1, 0xCF, 0x65}};
const EFI_GUID gMemoryTypeGuid = {0x4C19049F, 0x4137, 0x4DD3, {0x9C, 0x10, 0x8B, 0x97, 0xA8, 0x3F, 0xFD, 0xFA}};

TEST(BootPolicyDescription, LaptopRecordsRaisesAndDropsOverThreeBoots) {
  sim::desc::Diagnostics diag;
  auto p = sim::platform::Platform::Load(SOURCE_ROOT "/platforms/laptop.yaml", diag);
  ASSERT_TRUE(p) << diag.Text();
  ASSERT_TRUE(p->Run()) << p->error();
  ASSERT_EQ(p->boots_run(), 3u);
  std::string report = p->ReportText();

  // Boot 1 records the live pages of the boot-start types; boot 2 raises that record.
  EXPECT_NE(report.find("LastMemoryMapInfomation: absent -> 9:58 10:243 0:150 5:142 6:402 3:1366 4:9873 (64 bytes)"),
            std::string::npos);
  EXPECT_NE(report.find("MemoryTypeInformation: absent -> 9:66 10:279 0:172 5:163 6:462 3:1570 4:11353 (64 bytes)"),
            std::string::npos);
  // Boot 3: the drop waits for the variable write protocol and happens under that step.
  size_t boot3 = report.find("== Boot 3 of 3");
  ASSERT_NE(boot3, std::string::npos);
  size_t step = report.find("variable-write", boot3);
  ASSERT_NE(step, std::string::npos);
  size_t next = report.find('\n', step) + 1;
  std::string note = report.substr(next, report.find('\n', next) - next);
  EXPECT_NE(note.find("LastMemoryMapInfomation: 9:58 10:243 0:150 5:142 6:402 3:1366 4:9873 (64 bytes) -> absent"),
            std::string::npos)
      << note;

  sim::Firmware *fw = p->firmware();
  ASSERT_NE(fw, nullptr);
  EXPECT_FALSE(fw->variables().Exists(u"LastMemoryMapInfomation", gPolicyVariable));
  auto mti = fw->variables().Get(u"MemoryTypeInformation", gMemoryTypeGuid);
  ASSERT_TRUE(mti);
  EXPECT_EQ(MemoryTypesOf(*mti),
            (std::vector<MemoryType>{{9, 66}, {10, 279}, {0, 172}, {5, 163}, {6, 462}, {3, 1570}, {4, 11353}}));
}

TEST(BootPolicyDescription, RefusesWrongKeysAndStepsWithTheirLine) {
  // Each error begins "FILE:LINE:".
  ExpectEachRefused({
      {"bootpolicy:\n  hook-servce: true\n", "bad.yaml:2:"},
      {"bootpolicy:\n  memory-types:\n    live: {EfiBootServicesData: 10, EfiMaxMemoryType: 0}\n", "bad.yaml:3:"},
      {"bootpolicy:\n  variable-write: soon\n", "bad.yaml:2:"},
      {"bootpolicy:\n  group-members:\n    - {group: NO_SUCH_GROUP}\n", "bad.yaml:3:"},
      {"sequence:\n  - load\n  - boot-hook: 7\n", "bad.yaml:3:"},
      {"sequence:\n  - boot-events: [[0x10030]]\n", "bad.yaml:2:"},
      {"sequence:\n  - boot-event: {code: 0x10030, tpl: TPL_LOW}\n", "bad.yaml:2:"},
  });
}

} // namespace
