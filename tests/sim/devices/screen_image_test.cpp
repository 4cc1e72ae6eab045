// The screen as a person sees it: the laptop's picture is the one the README shows, it holds
// light only where text is, and its text file is the snapshot of the report.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>

#include "sim/platform/description.h"
#include "sim/devices/screen_image.h"
#include "sim/platform/platform.h"

namespace {

using sim::devices::Picture;

std::vector<uint8_t> ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

class LaptopScreen : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    sim::desc::Diagnostics diag;
    platform_ = sim::platform::Platform::Load(SOURCE_ROOT "/platforms/laptop.yaml", diag).release();
    ASSERT_NE(platform_, nullptr) << diag.Text();
    ASSERT_TRUE(platform_->Run());
  }
  static void TearDownTestSuite() {
    delete platform_;
  }
  static const std::vector<uint8_t> &File(const std::string &name) {
    return platform_->output_files().at(name);
  }
  static sim::platform::Platform *platform_;
};
sim::platform::Platform *LaptopScreen::platform_;

TEST_F(LaptopScreen, PictureIsTheOneTheReadmeShows) {
  Picture fresh, kept;
  ASSERT_TRUE(sim::devices::DecodePng(File("screen-1.png"), &fresh));
  ASSERT_TRUE(sim::devices::DecodePng(ReadFile(SOURCE_ROOT "/docs/laptop-screen.png"), &kept))
      << "docs/laptop-screen.png is missing or not a PNG";
  EXPECT_EQ(fresh.width, 640u);
  EXPECT_EQ(fresh.height, 480u);
  ASSERT_EQ(fresh.width, kept.width);
  ASSERT_EQ(fresh.height, kept.height);
  size_t differ = 0;
  for (size_t i = 0; i < fresh.rgb.size(); ++i) {
    differ += fresh.rgb[i] != kept.rgb[i];
  }
  EXPECT_EQ(differ, 0u) << "a fresh render differs from docs/laptop-screen.png; bootsim --out DIR "
                           "platforms/laptop.yaml and copy DIR/screen-1.png there if the change is meant";
}

TEST_F(LaptopScreen, LightOnlyInCellsThatHoldTextAndTheTextIsTheReportsSnapshot) {
  const std::vector<uint8_t> &txt = File("screen-1.txt");
  std::string text(txt.begin(), txt.end());
  // The same lines stand in the report, in order.
  std::string report = platform_->ReportText();
  std::stringstream lines(text);
  std::string line;
  size_t at = report.find("screen 1:");
  ASSERT_NE(at, std::string::npos);
  std::vector<std::string> rows;
  while (std::getline(lines, line)) {
    at = report.find(line, at);
    ASSERT_NE(at, std::string::npos) << line;
    if (line[0] == '|') {
      rows.push_back(line.substr(1, 80));
    }
  }
  ASSERT_EQ(rows.size(), 25u);
  Picture p;
  ASSERT_TRUE(sim::devices::DecodePng(File("screen-1.png"), &p));
  // 80 x 25 cells of 8 x 19 pixels, centred: 2 pixel rows above and 3 below.
  size_t lit = 0;
  for (uint32_t y = 0; y < p.height; ++y) {
    for (uint32_t x = 0; x < p.width; ++x) {
      const uint8_t *px = &p.rgb[((size_t)y * p.width + x) * 3];
      if (px[0] == 0 && px[1] == 0 && px[2] == 0) {
        continue;
      }
      ++lit;
      ASSERT_GE(y, 2u);
      uint32_t row = (y - 2) / 19, column = x / 8;
      ASSERT_LT(row, 25u) << x << "," << y;
      ASSERT_NE(rows[row][column], ' ') << "light at " << x << "," << y << " in an empty cell";
    }
  }
  EXPECT_GT(lit, 1000u);
}

TEST(ScreenImage, BlocksAndBoxLinesFillTheirCells) {
  sim::platform::Console console;
  console.SetAttribute(0x1E); // yellow on blue
  console.OutputString(u"\u2588\u2500\u2502");
  Picture p;
  std::string error;
  ASSERT_TRUE(sim::devices::RenderScreen(console, 0, 0, &p, &error)) << error;
  EXPECT_EQ(p.width, 640u);
  EXPECT_EQ(p.height, 475u);
  auto at = [&](uint32_t x, uint32_t y) {
    const uint8_t *px = &p.rgb[((size_t)y * p.width + x) * 3];
    return (px[0] << 16) | (px[1] << 8) | px[2];
  };
  for (uint32_t y = 0; y < 19; ++y) {
    for (uint32_t x = 0; x < 8; ++x) {
      EXPECT_EQ(at(x, y), 0xFFFF55) << x << "," << y; // full block
    }
  }
  // The horizontal line reaches both edges of its cell, the vertical one top and bottom.
  bool left = false, right = false, top = false, bottom = false;
  for (uint32_t y = 0; y < 19; ++y) {
    left |= at(8, y) != 0x0000AA;
    right |= at(15, y) != 0x0000AA;
  }
  for (uint32_t x = 16; x < 24; ++x) {
    top |= at(x, 0) != 0x0000AA;
    bottom |= at(x, 18) != 0x0000AA;
  }
  EXPECT_TRUE(left && right && top && bottom);
  // A cell never written is black; a glyph drawn in its own background colour is its background.
  EXPECT_EQ(at(30, 5), 0x000000);
  console.SetAttribute(0x11);
  console.OutputString(u"X");
  ASSERT_TRUE(sim::devices::RenderScreen(console, 0, 0, &p, &error));
  for (uint32_t y = 0; y < 19; ++y) {
    for (uint32_t x = 24; x < 32; ++x) {
      EXPECT_EQ(at(x, y), 0x0000AA);
    }
  }
  EXPECT_EQ(sim::devices::SeenRows(console)[0], "\u2588\u2500\u2502");
}

// The snapshot's frame: each row as seen (a glyph in its own background colour is a blank, a
// wide glyph one character over two cells) padded with blanks to the grid's width in glyphs.
TEST(ScreenImage, FramedRowsPadEachRowToTheWidthInGlyphs) {
  sim::platform::Console console({{80, 25}, {0, 0}, {100, 31}, {12, 3}});
  ASSERT_EQ(console.SetMode(3), EFI_SUCCESS); // 12 x 3
  console.SetAttribute(0x17);
  console.OutputString(u"a\xFFF1\u4E2D\xFFF0\u2500");
  console.SetAttribute(0x11);
  console.OutputString(u"hid");
  console.SetAttribute(0x07);
  console.OutputString(u"z ");
  console.SetCursorPosition(0, 2);
  console.OutputString(u"\xFFF1\u4E2D\xFFF0");
  std::vector<std::string> rows = sim::devices::FramedRows(console);
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0], "+------------+");
  EXPECT_EQ(rows[1], "|a\u4E2D\u2500   z     |"); // 11 glyphs in 12 cells, and one blank to pad
  EXPECT_EQ(rows[2], "|            |");
  EXPECT_EQ(rows[3], "|\u4E2D           |");
  EXPECT_EQ(rows[4], rows[0]);
}

} // namespace
