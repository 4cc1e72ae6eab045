// The boot option checks on their own: which Boot#### values the boot manager test may walk,
// with every length taken from the OS-written bytes.
#include <gtest/gtest.h>

#include <vector>

#include "bootpolicy/internal.h"

namespace {

using Bytes = std::vector<uint8_t>;

const Bytes kPci = {0x01, 0x01, 0x06, 0x00, 0x00, 0x17};
const Bytes kEnd = {0x7F, 0xFF, 0x04, 0x00};

Bytes Cat(Bytes a, const Bytes &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Attributes 1, the list length, description "W", then the path bytes and anything after.
Bytes Option(uint16_t length, const Bytes &rest) {
  Bytes b = {1, 0, 0, 0, static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8), 'W', 0, 0, 0};
  return Cat(b, rest);
}

TEST(BootOptionChecks, PathSizeFollowsTheListLengthWithinTheBytesRead) {
  struct Case {
    const char *what;
    Bytes path;
    size_t bound, present, size;
  };
  const Bytes path = Cat(kPci, kEnd);
  const Case cases[] = {
      {"a node and the end", path, 10, 10, 10},
      {"the end node begins before the bound", path, 7, 10, 10},
      {"the end node begins at the bound", path, 6, 10, 10},
      {"the end node begins past the bound", path, 1, 10, 10},
      {"a node begins at the bound", Cat(kPci, Cat(kPci, kEnd)), 6, 16, 0},
      {"the end node's header past the bytes", path, 10, 8, 0},
      {"a node shorter than a header", {0x01, 0x01, 0x02, 0x00, 0x7F, 0xFF, 0x04, 0x00}, 8, 8, 0},
      {"no end node", kPci, 0xFFFF, 6, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(BoundedPathSize(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(c.path.data()), c.bound, c.present),
              c.size);
  }
}

TEST(BootOptionChecks, ValidOnlyWhenTheOptionHoldsTheLargerOfListAndPath) {
  struct Case {
    const char *what;
    Bytes option;
    bool valid;
  };
  const Bytes path = Cat(kPci, kEnd);
  const Case cases[] = {
      {"exact", Option(10, path), true},
      {"optional data after it", Option(10, Cat(path, {1, 2})), true},
      {"a list length two short of the path", Option(8, path), true},
      {"a list length past the data", Option(12, path), false},
      {"a list length past the data, covered by optional data", Option(12, Cat(path, {0, 0})), true},
      {"a list length that ends inside the last node before the end", Option(4, path), true},
      {"a list length that ends before the last node before the end", Option(6, Cat(kPci, path)), false},
      {"a list length of 6: the end node starts at it", Option(6, path), true},
      {"no end node", Option(6, kPci), false},
      {"a list length of 0xFFFF", Option(0xFFFF, path), false},
      {"six bytes", {1, 0, 0, 0, 4, 0}, false},
      {"a description without its terminator", {1, 0, 0, 0, 4, 0, 'W', 0, 'X'}, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(IsValidBootOption(c.option.data(), c.option.size()), c.valid ? TRUE : FALSE);
  }
}

} // namespace
