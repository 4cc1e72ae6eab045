// The report's reading of a version record: entry by entry, and bytes when it is not one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/peers/platforminfo/peers.h"

namespace {

// Header (type, length 5 + 7 x count, handle, count) and the entries.
std::vector<uint8_t> Record(std::vector<std::vector<uint8_t>> entries) {
  // The length is a single byte, so it holds for up to 35 entries (5 + 7 x 35 = 250); 36 would
  // give 257 and wrap to 1. Four entries give 33.
  std::vector<uint8_t> r = {0xDD, (uint8_t)(5 + 7 * entries.size()), 0x10, 0x00, (uint8_t)entries.size()};
  // Entry sizes are not checked here: one that is not 7 bytes long makes the length byte disagree
  // with the data.
  for (const auto &e : entries) {
    r.insert(r.end(), e.begin(), e.end());
  }
  return r;
}

TEST(VersionRecordReport, EachEntryWithItsTextsAndVersion) {
  // Each entry is a name text number, a status text number, three version bytes and a
  // low-byte-first build. Texts count from 1 and 0 means none. In the last entry 0x61, 0x0D is
  // 0x0D61, or 3425, giving 11.8.50.3425. All 0xFF reads as unset, and 0xFF in just the three
  // version bytes leaves only the build.
  std::vector<uint8_t> r = Record({{1, 0, 3, 1, 1, 0, 0},
                                   {2, 3, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
                                   {4, 0, 0xFF, 0xFF, 0xFF, 0x21, 0x00},
                                   {5, 0, 11, 8, 50, 0x61, 0x0D}});
  std::vector<std::string> lines =
      sim::platforminfo::DescribeVersionRecord(r.data(), r.size(), {"Ref", "Status", "Enabled ", "Old", "ME"});
  // One heading line and one line for each of the four entries.
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_NE(lines[0].find("Entries:"), std::string::npos);
  const char *want[] = {"1. Ref", "3.1.1.0",    "2. Status", "\"Enabled \" unset",
                        "3. Old", "build 0x21", "4. ME",     "11.8.50.3425"};
  // Entry i owns the texts at 2i and 2i + 1 and is on line i + 1, after the heading.
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_NE(lines[i + 1].find(want[2 * i]), std::string::npos) << lines[i + 1];
    EXPECT_NE(lines[i + 1].find(want[2 * i + 1]), std::string::npos) << lines[i + 1];
  }
}

// The lines in full: the labels in the structure's field column, a label past it pushes the
// value along, and a line longer than 255 bytes is cut there.
TEST(VersionRecordReport, LinesLineUpWithTheStructuresFields) {
  const std::string long_name(300, 'n');
  std::vector<uint8_t> r = Record({{1, 0, 3, 1, 1, 0, 0}, {2, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, {3, 0, 1, 2, 3, 4, 0}});
  std::vector<std::string> lines = sim::platforminfo::DescribeVersionRecord(
      r.data(), r.size(), {"Reference Code - SA - System Agent and more", "x", long_name});
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "  Entries:                                     3");
  EXPECT_EQ(lines[1], "  1. Reference Code - SA - System Agent and more 3.1.1.0");
  EXPECT_EQ(lines[2], "  2. x                                         unset");
  EXPECT_EQ(lines[3], ("  3. " + long_name).substr(0, 255));
}

TEST(VersionRecordReport, ARecordOfAnotherShapeIsLeftToTheBytes) {
  std::vector<uint8_t> wrong_count = Record({{1, 0, 3, 1, 1, 0, 0}});
  // The count now claims two entries, while the length byte and the data still hold one.
  wrong_count[4] = 2;
  // The entry names text 2, but the call below passes only one text.
  std::vector<uint8_t> past_strings = Record({{2, 0, 3, 1, 1, 0, 0}});
  // Four bytes cannot hold even the five-byte header.
  std::vector<uint8_t> short_header = {0xDD, 4, 0x10, 0x00};
  for (const auto &r : {wrong_count, past_strings, short_header}) {
    EXPECT_TRUE(sim::platforminfo::DescribeVersionRecord(r.data(), r.size(), {"only"}).empty());
  }
}

} // namespace
