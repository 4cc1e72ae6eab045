// The load option checks and the driver option parser on their own: which Boot#### values the
// boot manager test may walk, with every length taken from the OS-written bytes (the walk's own
// rules are the device path library's, tested there), and what a pool shortage leaves behind.
#include <gtest/gtest.h>

#include <vector>

#include "bootpolicy/internal.h"
#include "sim/core/firmware.h"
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

TEST(DriverOptionParse, EachPoolShortageReleasesWhatWasBuilt) {
  // Description "W", a node and the end, three bytes of optional data: the record and three copies.
  const Bytes option = Cat(Option(10, Cat(kPci, kEnd)), {0xA1, 0xA2, 0xA3});
  sim::Firmware fw;
  StoreFirmwareServices(nullptr, fw.SystemTable());
  DRIVER_OPTION *Parsed = nullptr;
  ASSERT_EQ(ParseDriverOption(option.size(), option.data(), 0x0012, &Parsed), EFI_SUCCESS);
  ASSERT_NE(Parsed, nullptr);
  EXPECT_EQ(Parsed->OptionNumber, 0x0012);
  EXPECT_EQ(Parsed->FilePathListLength, 10);
  EXPECT_EQ(Parsed->DescriptionSize, 4u);
  ASSERT_EQ(Parsed->OptionalDataSize, 3u);
  EXPECT_EQ(static_cast<const UINT8 *>(Parsed->OptionalData)[2], 0xA3);
  const size_t blocks = fw.LiveAllocations().size();
  for (unsigned nth = 1; nth <= 4; ++nth) {
    SCOPED_TRACE("pool allocation " + std::to_string(nth) + " of the parse fails");
    fw.faults().FailPoolAllocation(nth);
    DRIVER_OPTION *Failed = Parsed;
    EXPECT_EQ(ParseDriverOption(option.size(), option.data(), 0x0012, &Failed), EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(Failed, nullptr);
    EXPECT_EQ(fw.LiveAllocations().size(), blocks) << "the parse kept part of what it built";
  }
}

} // namespace
