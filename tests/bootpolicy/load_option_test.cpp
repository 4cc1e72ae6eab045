// The boot option checks on their own: which Boot#### values the boot manager test may walk,
// with every length taken from the OS-written bytes (the walk's own rules are the device path
// library's, tested there).
#include <gtest/gtest.h>

#include <vector>

#include "bootpolicy/internal.h"
#include "tests/common/load_option_bytes.h"

namespace {

using lotest::Bytes;
using lotest::Cat;
using lotest::kEnd;
using lotest::kPci;
using lotest::Option;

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
