// The bootpolicy description section: the laptop's three boots tell the memory type story, and
// a description with a wrong bootpolicy key or step is refused with its line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bootpolicy/bootpolicy.h"
#include "sim/peers/bootpolicy/boot_manager.h"
#include "sim/core/firmware.h"
#include "sim/platform/platform.h"

namespace {

using sim::bootpolicy::MemoryType;
using sim::bootpolicy::MemoryTypesOf;

const EFI_GUID kPolicyVariable = POLICY_VARIABLE_GUID;
const EFI_GUID kMemoryTypeGuid = EFI_MEMORY_TYPE_INFORMATION_GUID;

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
  EXPECT_FALSE(fw->variables().Exists(LAST_MEMORY_MAP_VARIABLE_NAME, kPolicyVariable));
  auto mti = fw->variables().Get(EFI_MEMORY_TYPE_INFORMATION_VARIABLE_NAME, kMemoryTypeGuid);
  ASSERT_TRUE(mti);
  EXPECT_EQ(MemoryTypesOf(*mti),
            (std::vector<MemoryType>{{9, 66}, {10, 279}, {0, 172}, {5, 163}, {6, 462}, {3, 1570}, {4, 11353}}));
}

TEST(BootPolicyDescription, RefusesWrongKeysAndStepsWithTheirLine) {
  struct Case {
    const char *yaml;
    const char *error;  // "FILE:LINE: ..." begins so
  };
  const Case cases[] = {
      {"bootpolicy:\n  hook-servce: true\n", "bad.yaml:2:"},
      {"bootpolicy:\n  memory-types:\n    live: {EfiBootServicesData: 10, EfiMaxMemoryType: 0}\n", "bad.yaml:3:"},
      {"bootpolicy:\n  variable-write: soon\n", "bad.yaml:2:"},
      {"bootpolicy:\n  group-members:\n    - {group: NO_SUCH_GROUP}\n", "bad.yaml:3:"},
      {"sequence:\n  - load\n  - boot-hook: 7\n", "bad.yaml:3:"},
      {"sequence:\n  - boot-events: [[0x10030]]\n", "bad.yaml:2:"},
      {"sequence:\n  - boot-event: {code: 0x10030, tpl: TPL_LOW}\n", "bad.yaml:2:"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.yaml);
    sim::desc::Diagnostics diag;
    auto p = sim::platform::Platform::LoadText(c.yaml, "bad.yaml", diag);
    EXPECT_FALSE(p);
    ASSERT_FALSE(diag.ok());
    EXPECT_EQ(diag.errors()[0].rfind(c.error, 0), 0u) << diag.Text();
  }
}

}  // namespace
