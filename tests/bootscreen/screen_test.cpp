// The real driver image on a small laptop: the screen a person sees, its summary, footer and
// display modes, the variables written at load and an entry point that fails.
#include <algorithm>
#include <cstring>

#include "fixture.h"

namespace {

using bstest::Boot;
using bstest::kShow;
using bstest::kSmbios;

const EFI_GUID gScreenVariable = {0xa7d8d9a6, 0x6ab0, 0x4aeb, {0xad, 0x9d, 0x16, 0x3e, 0x59, 0xa7, 0xa3, 0x80}};
const EFI_GUID gHotkeyVariable = {0x4650c401, 0x93f1, 0x4aeb, {0xb8, 0x7d, 0xc8, 0x20, 0x4c, 0x04, 0x7d, 0xec}};

TEST(BootScreen, ShowsHeaderSummaryAndSetupPromptAndRestoresTheDisplay) {
  auto r = Boot(kSmbios, std::string(kShow) + "  - restore-screen\n");
  std::vector<std::string> s = r.Screen(1);
  ASSERT_EQ(s.size(), 25u) << r.report;
  const std::vector<std::string> want = {
      "",
      "Virell Aero 14 System BIOS",
      "Copyright (C) 2011-2017 Virell Computing Inc.",
      "VA14-K Kaby Lake U / PCH-LP",
      "Diagnostic Boot Screen",
      "Build Time: 06/01/18",
      "",
      "CPU = Intel(R) Core(TM) i7-7500U CPU @ 2.70GHz",
      "16384 MB System RAM Passed",
      "512 KB L2 Cache",
      "System BIOS shadowed",
      "Video BIOS shadowed",
      "BIOS Version: V1.12",
  };
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(s[i], want[i]) << "row " << i;
  }
  for (size_t i = want.size(); i < 23; ++i) {
    EXPECT_EQ(s[i], "") << "row " << i;
  }
  EXPECT_EQ(s[23], "Press <F2> to BIOS Setup.");
  EXPECT_EQ(s[24], "");
  EXPECT_TRUE(r.Has("graphics mode 0 (1024 x 768) -> 1 (640 x 480), text mode 0 (80 x 25)")) << r.report;
  EXPECT_TRUE(r.Has("graphics mode 1 (640 x 480) -> 0 (1024 x 768), text mode 0 (80 x 25)")) << r.report;
  EXPECT_TRUE(r.Has("boot logo: SetBootLogo(no image, 0, 0, 0, 0) -> EFI_SUCCESS"));
  EXPECT_TRUE(r.Has("default space token 0x144 = 0x1 -> EFI_SUCCESS"));
  EXPECT_EQ(r.platform->output_files().count("screen-2.txt"), 0u); // nothing after the restore

  // Written at load: "DIAGSPLSHSCRN" BS+RT A0 A0, "ZemHotkey" BS, 48 bytes.
  UINT32 attributes = 0;
  auto marker = r.fw().variables().Get(u"DIAGSPLSHSCRN", gScreenVariable, &attributes);
  ASSERT_TRUE(marker);
  EXPECT_EQ(attributes, 6u);
  EXPECT_EQ(*marker, (std::vector<uint8_t>{0xA0, 0xA0}));
  auto hotkey = r.fw().variables().Get(u"ZemHotkey", gHotkeyVariable, &attributes);
  ASSERT_TRUE(hotkey);
  EXPECT_EQ(attributes, 2u);
  std::vector<uint8_t> record(48, 0);
  const uint8_t guid[] = {0x89, 0x8C, 0xF5, 0xFE, 0x4B, 0xF7, 0xA8, 0x4A,
                          0xA9, 0xA5, 0x03, 0xB5, 0xAB, 0x82, 0x23, 0x2D};
  std::memcpy(&record[24], guid, sizeof guid);
  record[40] = 7;
  EXPECT_EQ(*hotkey, record);
}

// SMBIOS tables that take the summary off its main road, and the rows they give.
TEST(BootScreen, SummaryFollowsTheSmbiosTable) {
  const std::string bios =
      R"(    - {type: 0, data: "01 02 00 f0 03 ff 80 98 09 0c 00 00 00 00 03 09 01 12 ff ff", strings: [V, V1.12, D]}
)";
  const std::string l2 = R"(    - {type: 7, data: "01 81 01 00 02 00 02 20 00 20 00 00 05 05 05", strings: [L2]}
)";
  const std::string mem16 = "    - {type: 19, data: \"00 00 00 00 ff ff ff 00 00 00 01\"}\n";
  struct Case {
    const char *what;
    std::string records;
    int row;
    const char *want;
  } cases[] = {
      {"no release date: no build time line",
       "    - {type: 0, data: \"01 02 00 f0 00 ff 80 98 09 0c 00 00 00 00 03 09 01 12 ff ff\", strings: [V, V1.12]}\n" +
           l2 + mem16,
       5, ""},
      {"only the first range counts",
       bios + l2 +
           "    - {type: 19, data: \"00 00 00 00 ff ff 3f 00 00 00 01\"}\n"
           "    - {type: 19, data: \"00 00 40 00 ff ff 7f 00 00 00 01\"}\n",
       7, "4096 MB System RAM Passed"},
      {"32-bit end of 4 TB - 1 KB does not wrap to 0",
       bios + l2 + "    - {type: 19, data: \"00 00 00 00 ff ff ff ff 00 00 01\"}\n", 7, "4194304 MB System RAM Passed"},
      {"extended addresses of 4 TB",
       bios + l2 +
           "    - {type: 19, data: \"ff ff ff ff ff ff ff ff 00 00 01 00 00 00 00 00 00 "
           "00 00 ff ff ff ff ff 03 00 00\"}\n",
       7, "4194304 MB System RAM Passed"},
      {"no type 19: 0 MB", bios + l2, 7, "0 MB System RAM Passed"},
      {"64 KB granularity",
       bios +
           "    - {type: 7, data: \"01 81 01 00 02 04 80 20 00 20 00 00 05 05 05\", strings: "
           "[L2]}\n" +
           mem16,
       8, "256 KB L2 Cache"},
      {"no level-2 cache", bios + mem16, 8, ". L2 Cache"},
      {"no processor: the memory line comes first", bios + l2 + mem16, 7, "16384 MB System RAM Passed"},
      {"no BIOS structure: version label alone, no date", l2 + mem16, 11, "BIOS Version:"},
      // String numbers past a structure's strings, as a table another firmware wrote may hold:
      // the string fetch gives the empty string at the end of the set.
      {"a BIOS version number past the strings: the label alone",
       "    - {type: 0, data: \"01 09 00 f0 03 ff 80 98 09 0c 00 00 00 00 03 09 01 12 ff ff\", strings: [V, V1.12, D], "
       "strings-past-count: true}\n" +
           l2 + mem16,
       11, "BIOS Version:"},
      {"a processor version number past the strings: the label alone",
       bios +
           "    - {type: 4, data: \"01 03 c6 02 e9 06 08 00 ff fb eb bf 07 8b 64 00 ac 0d 8c 0a 41 01 05 00 06 00 07 "
           "00 "
           "00 00 00 02 02 04 fc 00\", strings: [U3E1, Intel], strings-past-count: true}\n" +
           l2 + mem16,
       7, "CPU ="},
      {"a cache designation past the strings does not touch the size",
       bios +
           "    - {type: 7, data: \"05 81 01 00 02 00 02 20 00 20 00 00 05 05 05\", strings: [L2], "
           "strings-past-count: true}\n" +
           mem16,
       8, "512 KB L2 Cache"},
  };
  for (const Case &c : cases) {
    auto r = Boot("smbios:\n  records:\n" + c.records, kShow);
    std::vector<std::string> s = r.Screen(1);
    ASSERT_EQ(s.size(), 25u) << c.what << "\n" << r.report;
    EXPECT_EQ(s[c.row], c.want) << c.what << "\n" << r.report;
  }
}

// SMBIOS strings are widened into 128-character buffers: 127 characters and the terminator.
TEST(BootScreen, SmbiosStringsAreCutAt127Characters) {
  std::string digits;
  while (digits.size() < 200) {
    digits += "0123456789";
  }
  const std::string l2 = R"(    - {type: 7, data: "01 81 01 00 02 00 02 20 00 20 00 00 05 05 05", strings: [L2]}
)";
  const std::string mem16 = "    - {type: 19, data: \"00 00 00 00 ff ff ff 00 00 00 01\"}\n";
  for (size_t length : {126u, 127u, 128u, 200u}) {
    SCOPED_TRACE(std::to_string(length) + " characters");
    const std::string version = digits.substr(0, length);
    const std::string records =
        "    - {type: 0, data: \"01 02 00 f0 03 ff 80 98 09 0c 00 00 00 00 03 09 01 12 ff ff\", strings: [V, " +
        version + ", D]}\n" + l2 + mem16;
    auto r = Boot("smbios:\n  records:\n" + records, kShow);
    std::vector<std::string> s = r.Screen(1);
    ASSERT_EQ(s.size(), 25u) << r.report;
    // The version line is the last summary line and nothing cuts it: past column 79 it goes on
    // at the start of the next row.
    const std::string line = "BIOS Version: " + version.substr(0, std::min<size_t>(length, 127));
    EXPECT_EQ(s[11], line.substr(0, 80));
    EXPECT_EQ(s[12], line.substr(80));
  }
}

// SetupHotKey holds a scan code, used only when the variable is exactly two bytes long. A wrong
// size falls back to F2, whereas a well-formed code without a name, such as 0x01, removes the
// prompt altogether.
TEST(BootScreen, FooterFollowsPromptKindAndSetupHotKey) {
  struct Case {
    const char *what;
    std::string variables; // extra entries of `variables`
    // 0 asks for the setup prompt, 1 for the exit prompt and 2 for none; the hot key matters only
    // for 0.
    int prompt;
    const char *want;
  } cases[] = {
      {"no SetupHotKey: F2", "", 0, "Press <F2> to BIOS Setup."},
      {"F10 widens the gap", "  - {name: SetupHotKey, guid: BOOT_SCREEN_VARIABLE_GUID, u16: 0x14}\n", 0,
       "Press <F10> to BIOS Setup."},
      {"ESC", "  - {name: SetupHotKey, guid: BOOT_SCREEN_VARIABLE_GUID, u16: 0x17}\n", 0, "Press <ESC> to BIOS Setup."},
      {"cursor up has no name: no prompt", "  - {name: SetupHotKey, guid: BOOT_SCREEN_VARIABLE_GUID, u16: 0x01}\n", 0,
       ""},
      {"not two bytes: F2", "  - {name: SetupHotKey, guid: BOOT_SCREEN_VARIABLE_GUID, bytes: \"14 00 00\"}\n", 0,
       "Press <F2> to BIOS Setup."},
      {"one byte: F2", "  - {name: SetupHotKey, guid: BOOT_SCREEN_VARIABLE_GUID, u8: 0x14}\n", 0,
       "Press <F2> to BIOS Setup."},
      {"exit prompt", "", 1, "Press any Key to Exit."},
      {"no prompt", "", 2, ""},
  };
  for (const Case &c : cases) {
    // The entries are simply appended, so kMachine has to end inside its list of variables for
    // them to be read as part of it.
    std::string machine = std::string(bstest::kMachine) + c.variables;
    auto r = Boot(kSmbios, "  - load\n  - show-screen: {prompt: " + std::to_string(c.prompt) + "}\n", machine);
    std::vector<std::string> s = r.Screen(1);
    ASSERT_EQ(s.size(), 25u) << c.what;
    EXPECT_EQ(s[23], c.want) << c.what;
  }
}

TEST(BootScreen, DisplaySwitchMeetsTheModesOffered) {
  struct Case {
    const char *what;
    std::string machine;
    const char *note; // "" when the display must not change
    size_t columns;
  } cases[] = {
      {"only 1024 x 768: its 128 x 40 text mode",
       "graphics: {modes: [[1024, 768]]}\nconsole: {modes: [[80, 25], [128, 40]]}\n",
       "graphics mode 0 (1024 x 768), text mode 0 (80 x 25) -> 1 (128 x 40)", 128},
      {"current 640 x 480 kept", "graphics: {modes: [[640, 480], [1024, 768], [640, 480]]}\n", "", 80},
      {"the last 640 x 480 listed",
       "graphics: {modes: [[1024, 768], [640, 480], [800, 600], [640, 480]], mode: 2}\nconsole: {modes: [[80, 25], "
       "[100, 31]]}\n",
       "graphics mode 2 (800 x 600) -> 3 (640 x 480), text mode 0 (80 x 25)", 80},
      {"no matching text mode: nothing changes",
       "graphics: {modes: [[1024, 768], [640, 480]]}\nconsole: {modes: [[80, "
       "25], [128, 40]], fail: {QueryMode: EFI_DEVICE_ERROR}}\n",
       "", 80},
      {"QueryMode fails: no 640 x 480, the current mode's text mode",
       "graphics: {modes: [[1024, 768], [640, 480]], fail: {QueryMode: EFI_DEVICE_ERROR}}\n",
       "graphics mode 0 (1024 x 768), text mode 0 (80 x 25) -> 3 (128 x 40)", 128},
      {"the text mode of both the columns and the rows",
       "graphics: {modes: [[1024, 768]]}\nconsole: {modes: [[80, 25], [128, 30], [128, 40]]}\n",
       "graphics mode 0 (1024 x 768), text mode 0 (80 x 25) -> 2 (128 x 40)", 128},
      {"no graphics output", "", "", 80},
  };
  for (const Case &c : cases) {
    std::string machine = "name: modes\nboot-logo: {present: true}\ndrivers: [bootscreen]\n" + c.machine;
    auto r = Boot(kSmbios, std::string(kShow) + "  - restore-screen\n", machine);
    if (*c.note) {
      EXPECT_TRUE(r.Has(c.note)) << c.what << "\n" << r.report;
    } else {
      EXPECT_FALSE(r.Has("graphics mode ")) << c.what << "\n" << r.report;
    }
    std::vector<std::string> s = r.Screen(1);
    ASSERT_GE(s.size(), 25u) << c.what;
    EXPECT_EQ(s[5], "Build Time: 06/01/18") << c.what;
    EXPECT_EQ(s[23].rfind("Press <F2>", 0), 0u) << c.what;
    EXPECT_EQ(s.size(), c.columns == 128 ? 40u : 25u) << c.what;
  }
}

// Three shows give three captured screens. The second comes while the screen is still up and must
// change nothing, not even the prompt it asks for. The third follows a restore and draws afresh.
// The last restore has no screen to undo and must do no harm.
TEST(BootScreen, SecondShowDrawsNothingAndShowAfterRestoreDrawsAgain) {
  auto r =
      Boot(kSmbios, std::string(kShow) +
                        "  - show-screen: {prompt: 1}\n"
                        "  - restore-screen\n  - show-screen: {prompt: 1}\n  - restore-screen\n  - restore-screen\n");
  std::vector<std::string> first = r.Screen(1), again = r.Screen(2), redrawn = r.Screen(3);
  ASSERT_EQ(first.size(), 25u);
  EXPECT_EQ(again, first); // the second show kept the setup prompt
  EXPECT_EQ(redrawn[23], "Press any Key to Exit.");
  // The prompt row is the one permitted difference; with it made equal, the whole screens can be
  // compared.
  redrawn[23] = first[23];
  EXPECT_EQ(redrawn, first);
  // Two lookups over three show steps, matching the two displays actually drawn.
  EXPECT_EQ(r.fw().trace().Find("LocateProtocol", "Protocol", "CDEA2BD3-FC25-4C1C-B97C-B31186064990").size(), 2u);
}

// The revision's high half is the major and its low half the minor number, so 0x00010002 is 1.02.
// The image itself loads; it is the entry point that declines, and the later show step then finds
// no protocol to call.
TEST(BootScreen, OldFirmwareFailsTheEntryPointAndLeavesNothingInstalled) {
  std::string machine = std::string(bstest::kMachine) + "system-table: {revision: 0x00010002}\n";
  auto r = Boot(kSmbios, kShow, machine);
  EXPECT_TRUE(r.Has("bootscreen: load EFI_SUCCESS, entry point EFI_UNSUPPORTED")) << r.report;
  EXPECT_TRUE(r.Has("show-screen (prompt 0)                    no screen protocol")) << r.report;
  EXPECT_FALSE(r.Has("HII package list FEF58C89")) << r.report;
  const EFI_GUID screen = {0xfef58c89, 0xf74b, 0x4aa8, {0xa9, 0xa5, 0x03, 0xb5, 0xab, 0x82, 0x23, 0x2d}};
  // Asks the handle database itself, in addition to the report text.
  EXPECT_TRUE(r.fw().HandlesWith(screen).empty());
}

// Each event the entry point creates failing in turn: the entry point returns the status and
// leaves no protocol, package list or notification behind in the image the core unloads, so
// later installations and the ready-to-boot group call nothing of it.
TEST(BootScreen, EntryPointFailureUndoesWhatItInstalled) {
  // The bound is tied to the number of events the entry point creates. With fewer than five, the
  // last pass would meet no failure and its first check would fail; a sixth event would go
  // untested.
  for (int nth = 1; nth <= 5; ++nth) {
    std::string machine = std::string(bstest::kMachine) + "core: {fail: {CreateEvent: {nth: " + std::to_string(nth) +
                          ", status: EFI_OUT_OF_RESOURCES}}}\nblock-devices:\n  - {name: stick, present: plug}\n";
    // After the failed load, each of these steps sets off something that a leftover notification
    // would react to: a new block device, the watch-end protocol, the ready-to-boot group.
    auto r = Boot(kSmbios,
                  "  - load\n  - plug: stick\n  - install: DEVICE_WATCH_END_PROTOCOL\n  - ready-to-boot\n"
                  "  - show-screen\n",
                  machine);
    EXPECT_TRUE(r.Has("bootscreen: load EFI_SUCCESS, entry point EFI_OUT_OF_RESOURCES")) << nth << "\n" << r.report;
    EXPECT_TRUE(r.Has("no screen protocol")) << nth;
    EXPECT_FALSE(r.Has("HII package list FEF58C89")) << nth;
  }
}

// Without SMBIOS the summary comes from the Data Hub; its string tokens name strings of the
// driver's own package (2: the first banner line, 4: the third).
TEST(BootScreen, DataHubSummaryUsesOnlyRecordsThatHoldTheirFields) {
  const std::string good = R"(    - {subclass: processor, type: 3, instance: 1, u16: 2}
    - {subclass: processor, type: 3, instance: 1, u16: 4}
    - {subclass: cache, type: 1, instance: 1, sub-instance: 2, u16: [512, 10]}
    - {subclass: memory, type: 4, u64: [0x100000000, 0x4FFFFFFFF]}
    - {subclass: misc, type: 2, u16: [0, 2, 4]}
)";
  struct Case {
    const char *what;
    std::string records;
    std::vector<std::pair<int, const char *>> rows;
  } cases[] = {
      {"every record used, the later processor record wins",
       good,
       {{5, "Build Time: VA14-K Kaby Lake U / PCH-LP"},
        {7, "CPU = VA14-K Kaby Lake U / PCH-LP"},
        {8, "16384 MB System RAM Passed"},
        {9, "512 KB L2 Cache"},
        {12, "BIOS Version: Virell Aero 14 System BIOS"},
        {23, "Press <F2> to BIOS Setup."}}},
      {"a shift of 32 or more, a short memory record, a debug record: labels alone",
       "    - {subclass: cache, type: 1, instance: 1, sub-instance: 2, u16: [1, 40]}\n"
       "    - {subclass: memory, type: 4, u64: [0]}\n"
       "    - {subclass: processor, type: 3, instance: 1, class: 1, u16: 4}\n"
       "    - {subclass: misc, type: 2, u16: [0, 2]}\n",
       {{5, "Build Time:"}, {7, "CPU ="}, {8, " System RAM Passed"}, {9, " L2 Cache"}, {12, "BIOS Version:"}}},
      {"a later processor record whose string cannot be fetched replaces the earlier text",
       "    - {subclass: processor, type: 3, instance: 1, u16: 2}\n"
       "    - {subclass: processor, type: 3, instance: 1, u16: 999}\n"
       "    - {subclass: misc, type: 2, u16: [0, 2, 4]}\n    - {subclass: misc, type: 2, u16: [0, 999, 4]}\n",
       {{5, "Build Time: VA14-K Kaby Lake U / PCH-LP"}, {7, "CPU ="}, {12, "BIOS Version:"}}},
      {"a cache of size 0 and memory that ends at its start match nothing: the earlier texts stay",
       "    - {subclass: cache, type: 1, instance: 1, sub-instance: 2, u16: [512, 10]}\n"
       "    - {subclass: memory, type: 4, u64: [0x100000000, 0x4FFFFFFFF]}\n"
       "    - {subclass: cache, type: 1, instance: 1, sub-instance: 2, u16: [0, 10]}\n"
       "    - {subclass: memory, type: 4, u64: [0x100000000, 0x100000000]}\n",
       {{8, "16384 MB System RAM Passed"}, {9, "512 KB L2 Cache"}}},
      {"the wrong instance is not the cache",
       "    - {subclass: cache, type: 1, instance: 2, sub-instance: 2, u16: [512, 10]}\n",
       {{9, " L2 Cache"}}},
  };
  for (const Case &c : cases) {
    auto r = Boot("smbios: {protocol: absent}\ndata-hub:\n  records:\n" + c.records, kShow);
    std::vector<std::string> s = r.Screen(1);
    ASSERT_EQ(s.size(), 25u) << c.what << "\n" << r.report;
    for (const auto &[row, want] : c.rows) {
      EXPECT_EQ(s[row], want) << c.what << " row " << row;
    }
  }
  // No Data Hub either: no summary, no banner, no prompt.
  auto r = Boot("smbios: {protocol: absent}\n", kShow);
  std::vector<std::string> s = r.Screen(1);
  ASSERT_EQ(s.size(), 25u);
  for (const std::string &row : s) {
    EXPECT_EQ(row, "");
  }
}

// Records the driver makes, seen as its 40-byte pool allocations (counted against the same
// boot without the devices, as line arrays of five entries have that size too).
size_t DeviceRecords(const bstest::Run &r) {
  size_t n = 0;
  for (const sim::TraceRecord &t : r.fw().trace().Records()) {
    // Each comparison adds 0 or 1. The trace keeps the request even if the block is freed later,
    // so this counts records made, not records still held.
    n += t.Service == "AllocatePool" && t.Caller == "bootscreen" && t.Arg("Size") == "40";
  }
  return n;
}

TEST(BootScreen, BlockDevicesAreRecordedOnceUntilTheWatchEnds) {
  const std::string devices = R"(block-devices:
  - {name: ssd}
  - {name: ssd-part, partition: true}
  - {name: stick, removable: true, present: plug}
  - {name: stick-part, partition: true, present: plug}
  - {name: late, present: plug}
  - {name: later, present: plug}
)";
  struct Case {
    const char *what;
    const char *steps;
    size_t records;
  } cases[] = {
      {"present at load: found by the scan", "  - load\n  - show-screen\n", 1},
      {"plugged before the screen: seen by the notification, not again by the scan",
       "  - load\n  - plug: stick\n  - show-screen\n", 2},
      {"plugged while shown, partitions never", "  - load\n  - show-screen\n  - plug: stick\n  - plug: stick-part\n",
       2},
      {"shown twice: nothing recorded twice",
       "  - load\n  - show-screen\n  - restore-screen\n  - plug: stick\n  - show-screen\n", 2},
      {"after ready-to-boot only the scan of a display records",
       "  - load\n  - ready-to-boot\n  - plug: late\n  - show-screen\n  - plug: later\n", 2},
      {"after the watch-end protocol",
       "  - load\n  - install: DEVICE_WATCH_END_PROTOCOL\n  - plug: late\n  - ready-to-boot\n", 0},
  };
  for (const Case &c : cases) {
    auto r = Boot(std::string(kSmbios) + devices, c.steps);
    auto none = Boot(std::string(kSmbios) + "block-devices: []\n", c.steps);
    EXPECT_EQ(DeviceRecords(r) - DeviceRecords(none), c.records) << c.what << "\n" << r.report;
  }
  // The notification's lookups name the protocol they are registered on.
  auto r = Boot(std::string(kSmbios) + devices, "  - load\n  - plug: stick\n  - plug: late\n");
  size_t lookups = 0;
  for (const sim::TraceRecord &t : r.fw().trace().Records()) {
    if (t.Service == "LocateHandle" && t.Caller == "bootscreen") {
      EXPECT_EQ(t.Arg("Protocol"), "964E5B21-6459-11D2-8E39-00A0C969723B") << t.Text();
      ++lookups;
    }
  }
  EXPECT_GE(lookups, 2u);
}

// Pool blocks still held at the end of a boot, the driver's and those the device models handed
// it (mode information, string descriptors).
size_t HeldBlocks(const bstest::Run &r) {
  size_t n = 0;
  for (const sim::Allocation &a : r.fw().LiveAllocations()) {
    // Page allocations are left out; only pool blocks count.
    n += !a.Pages;
  }
  return n;
}

// A display keeps its layout (the frame and its child array, three lists, three line arrays, the
// shared blank) and one string per line it shows; device records keep one name each. Everything
// else a display fetches, converts or replaces goes back, so one more display of a machine with a
// device of every kind holds exactly those blocks more.
TEST(BootScreen, EachDisplayKeepsItsLayoutAndLinesAndNothingElse) {
  const std::string machine = std::string(kSmbios) + R"(block-devices:
  - {name: ahci, kind: sata, sata-port: 2, model: ST1000LM035-1RK1}
  - {name: ide, kind: ide, model: PRIMARY MASTER}
  - {name: bbs, kind: ide, channel: secondary, disk-info: false}
  - {name: ctl, kind: ide, pci: 0x1f.5, disk-info: false}
  - {name: nvme, kind: nvme, model: WDC PC SN720}
  - {name: usb, kind: usb, usb: {manufacturer: SanDisk, product-name: Ultra}}
  - {name: unit, kind: usb-unit, private-name: Kingston DT 101, usb: {manufacturer: K, product-name: DT}}
  - {name: scsi, kind: scsi}
  - {name: floppy, kind: floppy}
legacy-boot-table:
  entries:
    - {description: "  QEMU HARDDISK  ", channel: secondary}
raid-controllers: [{pci: 0x1f.2, marker: false, ata-pass-thru: false}]
controller-drivers: [{name: Intel SATA, pci: 0x1f.5}]
input-devices:
  - {name: k, kind: ps2-keyboard, present: plug}
  - {name: m, kind: ps2-mouse, present: plug}
  - {name: uk, kind: usb-keyboard, present: plug}
  - {name: um, kind: usb-mouse, present: plug}
  - {name: sm, kind: serial-mouse, present: plug}
)";
  const std::string cycle = "  - show-screen\n  - restore-screen\n";
  // The input devices are plugged once, before the first display, so both boots share that work
  // and it cancels out in the subtraction.
  const std::string start = "  - load\n  - plug: [k, m, uk, um, sm]\n";
  auto two = Boot(machine, start + cycle + cycle);
  // Compared with two displays rather than one or none, so that blocks taken once, at load or at a
  // device's first appearance, are in both totals.
  auto three = Boot(machine, start + cycle + cycle + cycle);
  std::vector<std::string> s = three.Screen(3);
  ASSERT_EQ(s.size(), 25u) << three.report;
  EXPECT_EQ(s[19], "USB Device: Kingston DT 101") << three.report; // every kind reached its line
  size_t lines = 0;
  for (const std::string &row : s) {
    lines += !row.empty();
  }
  // 9 is the frame, its child array, three lists, three line arrays and the shared blank: 1 + 1 +
  // 3 + 3 + 1.
  EXPECT_EQ(HeldBlocks(three) - HeldBlocks(two), 9 + lines) << three.report;
}

} // namespace
