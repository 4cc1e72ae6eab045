// Virtual time as the report spells it: milliseconds with six decimals, whatever the size.
#include <gtest/gtest.h>

#include <cstdint>

#include "sim/platform/internal.h"

namespace {

TEST(TimeText, MillisecondsWithSixDecimals) {
  const struct {
    uint64_t ns;
    const char *text;
  } kCases[] = {
      {0, "0.000000 ms"},
      {7, "0.000007 ms"},
      {999999, "0.999999 ms"},
      {1000000, "1.000000 ms"},
      {7000000000ull, "7000.000000 ms"},
      {123456789, "123.456789 ms"},
      {UINT64_MAX, "18446744073709.551615 ms"},
  };
  for (const auto &c : kCases) {
    EXPECT_EQ(sim::platform::DurationText(c.ns), c.text) << c.ns;
  }
}

} // namespace
