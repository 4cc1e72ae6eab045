// The boot manager's check of a load option before it boots it: only a well-formed path that
// ends in an end node inside the option is ever handed on.
#include <gtest/gtest.h>

#include <vector>

#include "sim/peers/bootpolicy/boot_manager.h"
#include "tests/common/load_option_bytes.h"

namespace {

using lotest::Bytes;
using lotest::Cat;
using lotest::kEnd;
using lotest::kPci;
using lotest::Option;

TEST(BootManagerModel, BootsOnlyAnOptionWhosePathEndsInsideIt) {
  const Bytes path = Cat(kPci, kEnd);
  struct Case {
    const char *what;
    Bytes option;
    bool valid;
  };
  const Case cases[] = {
      {"a node and the end", Option(10, path), true},
      {"optional data after the list", Option(10, Cat(path, {0xAA, 0xBB})), true},
      {"six bytes of a path with no end node", Option(6, kPci), false},
      {"a list length past the option", Option(12, path), false},
      {"an end node outside the list length", Option(8, path), false},
      {"a node shorter than its header", Option(8, {0x01, 0x01, 0x02, 0x00, 0x7F, 0xFF, 0x04, 0x00}), false},
      {"a node longer than the list", Option(10, Cat({0x01, 0x01, 0x0C, 0x00, 0x00, 0x17}, kEnd)), false},
      {"an end node of 8 bytes", Option(14, Cat(kPci, {0x7F, 0xFF, 0x08, 0x00, 0, 0, 0, 0})), false},
      {"a description without its terminator", {1, 0, 0, 0, 4, 0, 'W', 0}, false},
      {"five bytes", {1, 0, 0, 0, 4}, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    auto got = sim::bootpolicy::LoadOptionPath(c.option);
    EXPECT_EQ(got.has_value(), c.valid);
    if (got && c.valid) {
      EXPECT_EQ(*got, path);
    }
  }
  // An end-of-instance node does not end the path: the walk goes on to the end of the path.
  const Bytes two = Cat(kPci, Cat({0x7F, 0x01, 0x04, 0x00}, path));
  EXPECT_EQ(sim::bootpolicy::LoadOptionPath(Option(20, two)), two);
}

} // namespace
