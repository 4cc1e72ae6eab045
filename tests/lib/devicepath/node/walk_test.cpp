// Bounded walks of paths read from data others write: nothing is read past the bytes present,
// the nodes before the end node keep to the list length, and the end node is held to the rule
// the caller names.
#include <gtest/gtest.h>

#include <vector>

#include "lib/devicepath/devicepath.h"
#include "tests/common/load_option_bytes.h"

namespace {

using lotest::Bytes;
using lotest::Cat;
using lotest::kEnd;
using lotest::kPci;

const EFI_DEVICE_PATH_PROTOCOL *AsPath(const Bytes &b) {
  return reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(b.data());
}

TEST(BoundedWalk, SizeFollowsTheBoundWithinTheBytesPresent) {
  struct Case {
    const char *what;
    Bytes path;
    size_t present, bound;
    size_t anywhere, within, of_four; // the size under each end rule
  };
  const Bytes path = Cat(kPci, kEnd);
  const Bytes long_end = Cat(kPci, {0x7F, 0xFF, 0x08, 0x00, 0, 0, 0, 0});
  const Case cases[] = {
      {"a node and the end", path, 10, 10, 10, 10, 10},
      {"the end node begins before the bound", path, 10, 7, 10, 10, 10},
      {"the end node begins at the bound", path, 10, 6, 10, 10, 10},
      {"the end node begins past the bound", path, 10, 1, 10, 10, 10},
      {"a node begins at the bound", Cat(kPci, Cat(kPci, kEnd)), 16, 6, 0, 0, 0},
      {"the end node's header past the bytes", path, 8, 10, 0, 0, 0},
      {"the last node past the bytes", path, 5, 10, 0, 0, 0},
      {"a node shorter than a header", {0x01, 0x01, 0x02, 0x00, 0x7F, 0xFF, 0x04, 0x00}, 8, 8, 0, 0, 0},
      {"no end node", kPci, 6, 0xFFFF, 0, 0, 0},
      {"an end node of 8 bytes", long_end, 14, 14, 10, 10, 0},
      {"an end node of 8 bytes, 4 of them present", long_end, 10, 10, 10, 0, 0},
      {"an end node of 2 bytes", Cat(kPci, {0x7F, 0xFF, 0x02, 0x00}), 10, 10, 10, 0, 0},
      {"an end-of-instance node goes on", Cat(kPci, Cat({0x7F, 0x01, 0x04, 0x00}, path)), 20, 20, 20, 20, 20},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(DevPathSizeWithin(AsPath(c.path), c.present, c.bound, DevPathEndAnywhere), c.anywhere);
    EXPECT_EQ(DevPathSizeWithin(AsPath(c.path), c.present, c.bound, DevPathEndWithin), c.within);
    EXPECT_EQ(DevPathSizeWithin(AsPath(c.path), c.present, c.bound, DevPathEndOfFour), c.of_four);
  }
  EXPECT_EQ(DevPathSizeWithin(nullptr, 10, 10, DevPathEndAnywhere), 0u);
}

TEST(BoundedWalk, LastNodesOfAValidPath) {
  const Bytes sata = {0x03, 0x12, 0x0A, 0x00, 0x02, 0x00, 0xFF, 0xFF, 0x00, 0x00};
  const Bytes path = Cat(kPci, Cat(sata, Cat(kPci, kEnd)));
  EXPECT_EQ(reinterpret_cast<const uint8_t *>(DevPathLastNode(AsPath(path))), path.data() + 16);
  EXPECT_EQ(reinterpret_cast<const uint8_t *>(DevPathFindLastNode(AsPath(path), 0x03, 0x12)), path.data() + 6);
  EXPECT_EQ(reinterpret_cast<const uint8_t *>(DevPathFindLastNode(AsPath(path), 0x01, 0x01)), path.data() + 16);
  EXPECT_EQ(DevPathFindLastNode(AsPath(path), 0x03, 0x11), nullptr);
  EXPECT_EQ(DevPathLastNode(AsPath(kEnd)), nullptr);
  EXPECT_EQ(DevPathLastNode(nullptr), nullptr);
  // A node shorter than its header makes the path invalid: nothing is walked.
  EXPECT_EQ(DevPathLastNode(AsPath(Cat({0x01, 0x01, 0x02, 0x00}, kEnd))), nullptr);
}

} // namespace
