// The line store and the text edits of the screen, called directly on a console grid.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bootscreen/internal.h"
#include "sim/core/firmware.h"
#include "sim/devices/console.h"
#include "sim/devices/graphics.h"

namespace {

// Region numbers of the line store.
constexpr UINT64 kHeader = 0, kBody = 1, kFooter = 2;

class ScreenLines : public ::testing::Test {
protected:
  void SetUp() override {
    fw_.SystemTable()->ConOut = console_.protocol();
    StoreFirmwareServices(nullptr, fw_.SystemTable());
  }
  void TearDown() override {
    gFrame = nullptr;
    gHeader = gBody = gFooter = nullptr;
    gDisplayModeChanged = 0;
    for (const sim::TraceRecord *r : fw_.trace().Problems()) {
      ADD_FAILURE() << r->Text();
    }
  }
  // What a person sees on a row: full blocks drawn black on black are blanks.
  std::string Row(uint32_t row) {
    std::string s;
    for (uint32_t c = 0; c < console_.columns(); ++c) {
      const auto &cell = console_.At(c, row);
      bool seen = (cell.attr & 0x0F) != ((cell.attr >> 4) & 0x07);
      s += seen && cell.ch < 0x80 ? (char)cell.ch : ' ';
    }
    while (!s.empty() && s.back() == ' ') {
      s.pop_back();
    }
    return s;
  }
  static std::u16string Numbered(int n) {
    return u"line " + sim::Wide(std::to_string(n));
  }

  sim::Firmware fw_;
  sim::platform::Console console_;
};

TEST_F(ScreenLines, BodyFillsRowsSevenToTwentyTwoThenScrollsOneLinePerLine) {
  ASSERT_EQ(CreateScreenLayout(), EFI_SUCCESS);
  for (int i = 1; i <= 16; ++i) {
    AddScreenLine(Numbered(i).c_str(), nullptr, kBody);
  }
  EXPECT_EQ(Row(6), "");
  EXPECT_EQ(Row(7), "line 1");
  EXPECT_EQ(Row(22), "line 16");
  // The 17th line pushes the blank out: rows 6 to 22 hold lines 1 to 17.
  AddScreenLine(Numbered(17).c_str(), nullptr, kBody);
  for (int i = 1; i <= 17; ++i) {
    EXPECT_EQ(Row(5 + i), "line " + std::to_string(i)) << i;
  }
  AddScreenLine(Numbered(18).c_str(), nullptr, kBody);
  EXPECT_EQ(Row(6), "line 2");
  EXPECT_EQ(Row(22), "line 18");
  // Row 23 belongs to the footer, so scrolling the body must leave it alone.
  EXPECT_EQ(Row(23), "");
  EXPECT_EQ(gBody->LineCount, 19u);
  EXPECT_EQ(gBody->FirstShownLine, 2u);
}

TEST_F(ScreenLines, HeaderRefusesItsSixthLineAndFooterKeepsOlderTail) {
  ASSERT_EQ(CreateScreenLayout(), EFI_SUCCESS);
  for (int i = 1; i <= 5; ++i) {
    EXPECT_EQ(AddScreenLine(Numbered(i).c_str(), nullptr, kHeader), EFI_SUCCESS);
  }
  EXPECT_EQ(AddScreenLine(u"sixth", nullptr, kHeader), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Row(5), "line 5");
  EXPECT_EQ(Row(6), "");
  AddScreenLine(u"Press any Key to Exit.", nullptr, kFooter);
  // The two texts are joined to "Press <F2>", ten characters, which cover "Press any " and leave
  // "Key to Exit." standing. The footer overwrites its single line, so its count stays 1.
  AddScreenLine(u"Press", u" <F2>", kFooter);
  EXPECT_EQ(Row(23), "Press <F2>Key to Exit.");
  EXPECT_EQ(gFooter->LineCount, 1u);
  // Neither text nor a region number of the layout: nothing.
  EXPECT_EQ(AddScreenLine(nullptr, nullptr, kBody), EFI_SUCCESS);
  EXPECT_EQ(AddScreenLine(u"x", nullptr, 3), EFI_SUCCESS);
  // The one line is the blank the layout starts with; neither refused call added to it.
  EXPECT_EQ(gBody->LineCount, 1u);
}

TEST_F(ScreenLines, NoLayoutNoLineAndAFailedLayoutLeavesNone) {
  EXPECT_EQ(AddScreenLine(u"early", nullptr, kBody), EFI_NOT_READY);
  // The layout needs several pool blocks, so this failure strikes during its construction. Blocks
  // already taken must go back and the globals must stay null, or later calls would use half a
  // layout.
  fw_.faults().FailPoolAllocation(3);
  EXPECT_EQ(CreateScreenLayout(), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(gBody, nullptr);
  EXPECT_EQ(AddScreenLine(u"late", nullptr, kBody), EFI_NOT_READY);
  EXPECT_EQ(fw_.LiveBytes("platform"), 0u);
}

TEST_F(ScreenLines, EveryRegionKeepsToItsRowsAndColumns) {
  ASSERT_EQ(CreateScreenLayout(), EFI_SUCCESS);
  // Every region holds text, and the body's lines reach the last column.
  for (int i = 1; i <= 5; ++i) {
    AddScreenLine(Numbered(i).c_str(), nullptr, kHeader);
  }
  AddScreenLine(u"Press any Key to Exit.", nullptr, kFooter);
  const std::u16string wide(80, u'W');
  for (int i = 1; i <= 17; ++i) {
    AddScreenLine(wide.c_str(), nullptr, kBody);
  }
  EXPECT_EQ(Row(22), std::string(80, 'W'));
  // Scrolling redraws the body, rows 6 to 22 and columns 0 to 79, inclusive: short lines leave no
  // tail of the wide ones, and neither the header's last row nor the footer's prompt is touched.
  for (int i = 1; i <= 17; ++i) {
    AddScreenLine(Numbered(i).c_str(), nullptr, kBody);
  }
  for (uint32_t row = 6; row <= 22; ++row) {
    EXPECT_EQ(Row(row), "line " + std::to_string(row - 5)) << "row " << row;
  }
  EXPECT_EQ(Row(5), "line 5");
  EXPECT_EQ(Row(23), "Press any Key to Exit.");
}

TEST_F(ScreenLines, TheSwitchSetsTextThenGraphicsAndTheRestoreGivesBackAttributeGraphicsAndText) {
  const EFI_GUID graphics_guid = {0x9042A9DE, 0x23DC, 0x4A38, {0x96, 0xFB, 0x7A, 0xDE, 0xD0, 0x80, 0x51, 0x6A}};
  sim::devices::GraphicsOutput gop(fw_, {{1024, 768}, {640, 480}}, 0);
  EFI_HANDLE handle = nullptr;
  ASSERT_EQ(fw_.BootServices()->InstallProtocolInterface(&handle, const_cast<EFI_GUID *>(&graphics_guid),
                                                         EFI_NATIVE_INTERFACE, gop.protocol()),
            EFI_SUCCESS);
  // The console found in its 100 x 31 mode, yellow on blue.
  ASSERT_EQ(console_.SetMode(2), EFI_SUCCESS);
  ASSERT_EQ(console_.SetAttribute(0x1E), EFI_SUCCESS);
  auto calls = [&](size_t console_from, size_t gop_from) {
    std::vector<std::pair<uint64_t, std::string>> all;
    for (size_t i = console_from; i < console_.display_calls().calls().size(); ++i) {
      const auto &c = console_.display_calls().calls()[i];
      all.push_back({c.seq, std::string("ConOut.") + c.member + " " + std::to_string(c.value)});
    }
    for (size_t i = gop_from; i < gop.display_calls().calls().size(); ++i) {
      const auto &c = gop.display_calls().calls()[i];
      all.push_back({c.seq, std::string("Gop.") + c.member + " " + std::to_string(c.value)});
    }
    std::sort(all.begin(), all.end());
    std::vector<std::string> out;
    for (auto &[seq, text] : all) {
      out.push_back(text);
    }
    return out;
  };
  size_t console_mark = console_.display_calls().calls().size(), gop_mark = gop.display_calls().calls().size();
  SwitchDisplayMode();
  EXPECT_EQ(calls(console_mark, gop_mark),
            std::vector<std::string>({"ConOut.EnableCursor 0", "ConOut.SetMode 0", "Gop.SetMode 1"}));
  ASSERT_EQ(CreateScreenLayout(), EFI_SUCCESS);
  EXPECT_EQ(console_.attribute(), 0x0F);
  console_mark = console_.display_calls().calls().size();
  gop_mark = gop.display_calls().calls().size();
  RestoreDisplayMode();
  EXPECT_EQ(calls(console_mark, gop_mark),
            std::vector<std::string>({"ConOut.SetAttribute 30", "Gop.SetMode 0", "ConOut.SetMode 2"}));
  EXPECT_EQ(console_.attribute(), 0x1E);
  EXPECT_EQ(console_.mode_number(), 2);
  EXPECT_EQ(gop.mode(), 0u);
}

// The first "-2" marks the year, and "2017" is written over what follows it without changing the
// length: "1985-29" has room for two digits and becomes "1985-20". A dash before another character
// is passed over, and a second "-2" stays as it was.
TEST(ScreenText, BannerYearEditsOnlyWhatFits) {
  struct Case {
    const char16_t *text;
    const char16_t *want; // nullptr: no edit
  } cases[] = {
      {u"Copyright (C) 2011-2000 Virell", u"Copyright (C) 2011-2017 Virell"},
      {u"1985-2", u"1985-2"},
      {u"1985-29", u"1985-20"},
      {u"a-b-2xyz-2", u"a-b-2017-2"},
      {u"no year here", nullptr},
  };
  sim::Firmware fw;
  StoreFirmwareServices(nullptr, fw.SystemTable());
  for (const Case &c : cases) {
    CHAR16 *edited = WithBannerYear(c.text);
    if (!c.want) {
      EXPECT_EQ(edited, nullptr) << sim::Narrow(c.text);
      continue;
    }
    ASSERT_NE(edited, nullptr);
    EXPECT_EQ(std::u16string(edited), c.want);
    // The edited text is a pool copy that the caller frees; the final LiveBytes check also shows
    // that the case without an edit left nothing allocated.
    PoolFree(edited);
  }
  EXPECT_EQ(fw.LiveBytes("platform"), 0u);
}

// The name goes in after "<". Two characters fill the two blanks; a third moves the rest one place
// right. A prompt that ends at or just after "<" grows to hold the name, and one without "<" gives
// null.
TEST(ScreenText, KeyNameTakesTheGapAndWidensItForThreeCharacters) {
  struct Case {
    const char16_t *prompt, *name, *want;
  } cases[] = {
      {u"Press <  > to BIOS Setup.", u"F2", u"Press <F2> to BIOS Setup."},
      {u"Press <  > to BIOS Setup.", u"F10", u"Press <F10> to BIOS Setup."},
      {u"Press <", u"ESC", u"Press <ESC"},
      {u"Press < ", u"F1", u"Press <F1"},
      {u"Press F2", u"F2", nullptr},
  };
  sim::Firmware fw;
  StoreFirmwareServices(nullptr, fw.SystemTable());
  for (const Case &c : cases) {
    CHAR16 *text = WithKeyName(c.prompt, c.name);
    if (!c.want) {
      EXPECT_EQ(text, nullptr);
      continue;
    }
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::u16string(text), c.want);
    PoolFree(text);
  }
  // Room for three characters and the terminator, as "F10" and "ESC" need.
  CHAR16 name[4];
  // Function keys count up from 0x0B, so 0x14 - 0x0A = 10 gives F10. 0x0A and 0x18 lie just
  // outside the named codes.
  const std::pair<UINT16, const char16_t *> codes[] = {{0x0A, nullptr}, {0x0B, u"F1"},   {0x14, u"F10"},
                                                       {0x17, u"ESC"},  {0x18, nullptr}, {0x01, nullptr}};
  for (const auto &[code, want] : codes) {
    EFI_STATUS st = ScanCodeToKeyName(code, name);
    EXPECT_EQ(st, want ? EFI_SUCCESS : EFI_INVALID_PARAMETER) << code;
    if (want) {
      EXPECT_EQ(std::u16string(name), want);
    }
  }
}

TEST(ScreenText, SizesKeepEveryDigit) {
  sim::Firmware fw;
  StoreFirmwareServices(nullptr, fw.SystemTable());
  // The first element spells out the pair type so that the list's type can be deduced; the braced
  // ones convert to it. The last value is 2 to the power 44, whose low 32 bits are all zero, so a
  // 32-bit conversion would print 0.
  for (auto [value, want] : {std::pair<UINT64, const char16_t *>{16384, u"16384 MB"},
                             {4194304, u"4194304 MB"},
                             {0, u"0 MB"},
                             {17592186044416ull, u"17592186044416 MB"}}) {
    CHAR16 *text = SizeText(value, u" MB");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::u16string(text), want);
    PoolFree(text);
  }
}

} // namespace
