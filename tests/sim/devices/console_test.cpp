// The console grid: cells, attributes, cursor, wrap and scroll.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "sim/devices/console.h"

namespace {

using sim::platform::Console;

// Drives the simulated console through its EFI text output protocol and checks what ends up in the
// character grid behind it. Text and control characters go in through the protocol pointer; the
// cells, row text and scroll count are read back from the Console, and the cursor from the
// protocol's Mode. Every test starts from a fresh Console, so scroll counts begin at zero.
TEST(ConsoleGrid, OutputStringWritesCellsWithTheCurrentAttribute) {
  Console c;
  auto *p = c.protocol();
  ASSERT_EQ(p->SetCursorPosition(p, 10, 3), EFI_SUCCESS);
  p->SetAttribute(p, 0x1F);
  p->OutputString(p, u"Hi");
  EXPECT_EQ(c.At(10, 3).ch, u'H');
  EXPECT_EQ(c.At(11, 3).attr, 0x1F);
  EXPECT_EQ(c.At(12, 3).attr, 0x07);
  EXPECT_EQ(p->Mode->CursorColumn, 12);
  // CR LF moves to column 0 of row 4. Backspace steps the cursor back onto the b, which X then
  // overwrites, leaving "aX".
  p->OutputString(p, u"\r\nab\bX");
  EXPECT_EQ(c.RowText(4), "aX");
  EXPECT_EQ(p->Mode->CursorRow, 4);
}

TEST(ConsoleGrid, BottomRightCellIsWrittenWithoutScrollingUntilTheNextGlyph) {
  Console c;
  auto *p = c.protocol();
  p->OutputString(p, u"top");
  p->SetCursorPosition(p, 79, 24);
  p->OutputString(p, u"\u2518");
  EXPECT_EQ(c.At(79, 24).ch, u'\u2518');
  EXPECT_EQ(c.RowText(0), "top");
  EXPECT_EQ(c.scrolls(), 0u);
  p->OutputString(p, u"z"); // wraps onto a new bottom row
  EXPECT_EQ(c.scrolls(), 1u);
  EXPECT_EQ(c.RowText(24), "z");
  EXPECT_EQ(c.At(79, 23).ch, u'\u2518');
}

TEST(ConsoleGrid, LongLinesWrapAndLineFeedsOnTheLastRowScroll) {
  Console c;
  auto *p = c.protocol();
  std::u16string line(85, u'x');
  p->OutputString(p, line.c_str());
  EXPECT_EQ(c.RowText(1), "xxxxx");
  // The 85 glyphs end on row 1, so 30 line feeds would reach row 31; the bottom row is 24, and the
  // excess 31 - 24 = 7 becomes scrolls.
  for (int i = 0; i < 30; ++i) {
    p->OutputString(p, u"\r\nline");
  }
  EXPECT_EQ(p->Mode->CursorRow, 24);
  EXPECT_EQ(c.RowText(24), "line");
  EXPECT_EQ(c.scrolls(), 7u); // 32 rows of text in a 25-row grid
}

TEST(ConsoleGrid, ModesBoundsAndClear) {
  Console c({{80, 25}, {0, 0}, {100, 31}});
  auto *p = c.protocol();
  UINTN cols = 0, rows = 0;
  // Mode 1 is the {0, 0} entry and mode 3 lies past the end of the list; both are refused alike.
  EXPECT_EQ(p->QueryMode(p, 1, &cols, &rows), EFI_UNSUPPORTED);
  EXPECT_EQ(p->QueryMode(p, 3, &cols, &rows), EFI_UNSUPPORTED);
  EXPECT_EQ(p->SetMode(p, 2), EFI_SUCCESS);
  EXPECT_EQ(c.columns(), 100u);
  EXPECT_EQ(p->SetCursorPosition(p, 99, 30), EFI_SUCCESS);
  EXPECT_EQ(p->SetCursorPosition(p, 100, 0), EFI_UNSUPPORTED);
  EXPECT_EQ(p->SetCursorPosition(p, 0, 31), EFI_UNSUPPORTED);
  EXPECT_EQ(p->SetAttribute(p, 0x100), EFI_UNSUPPORTED);
  p->SetAttribute(p, 0x40);
  p->OutputString(p, u"abc");
  p->ClearScreen(p);
  EXPECT_EQ(c.RowText(30), "");
  EXPECT_EQ(c.At(50, 10).attr, 0x40);
  EXPECT_EQ(p->Mode->CursorColumn, 0);
  c.faults().Fail("SetMode", EFI_DEVICE_ERROR);
  EXPECT_EQ(p->SetMode(p, 0), EFI_DEVICE_ERROR);
}

TEST(ConsoleGrid, WideGlyphsTakeTwoCells) {
  Console c;
  auto *p = c.protocol();
  // U+FFF1 and U+FFF0 switch wide output on and off and take no cell: a is in column 0, the wide
  // glyph in 1 and 2, b in 3.
  p->OutputString(p, u"a\xFFF1"
                     u"\u4E2D\xFFF0"
                     u"b");
  EXPECT_EQ(c.At(1, 0).ch, u'\u4E2D');
  EXPECT_TRUE(c.At(2, 0).wide_tail);
  EXPECT_EQ(c.At(3, 0).ch, u'b');
  EXPECT_EQ(c.RowText(0), "a\xE4\xB8\xAD"
                          "b");
}

// A drawn row is the row as that OutputString left it, whatever is written over it later;
// blanks and markers alone draw nothing.
TEST(ConsoleGrid, EachDrawnRowIsTheTextOfItsRowAtThatCall) {
  Console c;
  auto *p = c.protocol();
  p->SetCursorPosition(p, 2, 5);
  p->OutputString(p, u"first");
  p->OutputString(p, u"   \xFFF1\xFFF0");
  p->SetCursorPosition(p, 0, 5);
  p->OutputString(p, u"X\xFFF1\u4E2D\xFFF0");
  p->SetCursorPosition(p, 0, 6);
  p->OutputString(p, u"next");
  p->SetCursorPosition(p, 2, 5);
  p->OutputString(p, u"       ");
  const auto &drawn = c.drawn();
  ASSERT_EQ(drawn.size(), 3u);
  EXPECT_EQ(drawn[0].row, 5u);
  EXPECT_EQ(c.DrawnText(drawn[0]), "  first");
  EXPECT_EQ(c.DrawnText(drawn[1]), "X\xE4\xB8\xADirst"); // the wide glyph's tail is not a character
  EXPECT_EQ(drawn[2].row, 6u);
  EXPECT_EQ(c.DrawnText(drawn[2]), "next");
  EXPECT_EQ(c.RowText(5), "X\xE4\xB8\xAD");
}

// Rows are spelled with trailing blanks dropped, an empty cell as a blank and a wide glyph's
// tail as nothing; the text of a copy of the grid is the grid's text at the time of the copy.
TEST(ConsoleGrid, TheGridAsTextFromTheConsoleAndFromACopy) {
  Console c;
  auto *p = c.protocol();
  p->OutputString(p, u"plain   ");
  p->SetCursorPosition(p, 0, 1);
  p->OutputString(p, u"caf\u00E9 \xFFF1\u4E2D\xFFF0 ");
  p->SetCursorPosition(p, 3, 2);
  p->OutputString(p, u"\u2500");
  p->SetCursorPosition(p, 0, 3);
  p->OutputString(p, u"a\xFFF1"
                     u"b\xFFF0"
                     u"c\xFFF1 \xFFF0"); // a wide b, and a wide blank at the end of the row
  EXPECT_EQ(c.RowText(0), "plain");
  EXPECT_EQ(c.RowText(1), "caf\xC3\xA9 \xE4\xB8\xAD");
  EXPECT_EQ(c.RowText(2), "   \xE2\x94\x80");
  EXPECT_EQ(c.RowText(3), "abc");
  std::string text = c.Text();
  const std::string top = "plain\ncaf\xC3\xA9 \xE4\xB8\xAD\n   \xE2\x94\x80\nabc\n\n";
  EXPECT_EQ(text.substr(0, top.size()), top);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 25);
  std::vector<Console::Cell> copy = c.cells();
  p->ClearScreen(p);
  EXPECT_EQ(Console::GridText(copy, c.columns(), c.rows()), text);
  EXPECT_EQ(c.RowText(0), "");
}

// Thousands of drawn rows (a full screen draws more than one block of kept cells holds): each
// is still the row as its call left it.
TEST(ConsoleGrid, DrawnRowsOfAFullScreenKeepTheirText) {
  Console c({{80, 25}, {0, 0}, {100, 31}});
  auto *p = c.protocol();
  p->SetMode(p, 2); // 100 columns: the rows do not fill a block exactly
  std::vector<std::string> want;
  for (int i = 0; i < 3000; ++i) {
    std::u16string line = u"call " + std::u16string(1, (char16_t)(u'a' + i % 26)) + u" ";
    for (int k = i; k > 0; k /= 10) {
      line += (char16_t)(u'0' + k % 10);
    }
    p->SetCursorPosition(p, 0, (UINTN)(i % 31));
    p->OutputString(p, line.c_str());
    want.push_back(c.RowText((uint32_t)(i % 31)));
  }
  const auto &drawn = c.drawn();
  ASSERT_EQ(drawn.size(), want.size());
  for (size_t i : {size_t(0), size_t(654), size_t(655), size_t(656), size_t(1310), size_t(2999)}) {
    EXPECT_EQ(drawn[i].row, i % 31) << i;
    EXPECT_EQ(c.DrawnText(drawn[i]), want[i]) << i;
  }
}

} // namespace
