// The real-time clock services of the host firmware core.
#include <gtest/gtest.h>

#include "sim/core/firmware.h"

namespace {

// Feeds SetTime a table of dates, zones and daylight bits, then reads the clock back to see that
// refused calls left the accepted date in place.
TEST(TimeTest, SetTimeRefusesFieldsOutOfRangeIncludingFebruary29OutsideLeapYears) {
  sim::Firmware fw;
  EFI_RUNTIME_SERVICES *rt = fw.RuntimeServices();
  struct Case {
    const char *what;
    UINT16 year;
    UINT8 month, day;
    INT16 zone;
    UINT8 daylight;
    EFI_STATUS want;
  };
  // 0x07FF means an unspecified zone and is accepted although it lies outside -1440 to 1440. The
  // year 1900 divides by 100 but not by 400, so it has no February 29, while 2000 has one.
  const Case cases[] = {
      {"an ordinary day", 2019, 3, 14, 0x07FF, 0, EFI_SUCCESS},
      {"February 29 of a leap year", 2020, 2, 29, 0x07FF, 0, EFI_SUCCESS},
      {"February 29 of 2000", 2000, 2, 29, 0x07FF, 0, EFI_SUCCESS},
      {"February 29 of 2019", 2019, 2, 29, 0x07FF, 0, EFI_INVALID_PARAMETER},
      {"February 29 of 1900", 1900, 2, 29, 0x07FF, 0, EFI_INVALID_PARAMETER},
      {"April 31", 2019, 4, 31, 0x07FF, 0, EFI_INVALID_PARAMETER},
      {"a time zone a day west", 2019, 3, 14, -1440, 0, EFI_SUCCESS},
      {"a time zone past a day", 2019, 3, 14, 1441, 0, EFI_INVALID_PARAMETER},
      {"both daylight bits", 2019, 3, 14, 60, 3, EFI_SUCCESS},
      {"an unknown daylight bit", 2019, 3, 14, 60, 4, EFI_INVALID_PARAMETER},
  };
  for (const Case &c : cases) {
    EFI_TIME t{};
    t.Year = c.year;
    t.Month = c.month;
    t.Day = c.day;
    t.Hour = 12;
    t.TimeZone = c.zone;
    t.Daylight = c.daylight;
    EXPECT_EQ(c.want, rt->SetTime(&t)) << c.what;
  }
  EFI_TIME now{};
  ASSERT_EQ(EFI_SUCCESS, rt->GetTime(&now, nullptr));
  EXPECT_EQ(2019, now.Year); // the last accepted date stands
  EXPECT_EQ(3, now.Month);
  EXPECT_EQ(14, now.Day);
}

TEST(TimeTest, TheWatchdogExpiresAfterItsTimeoutAndAHugeTimeoutNever) {
  sim::Firmware fw;
  EFI_BOOT_SERVICES *bs = fw.BootServices();
  // Seconds whose nanoseconds pass 2^64 by a third of a second.
  ASSERT_EQ(EFI_SUCCESS, bs->SetWatchdogTimer(18446744074ull, 0x10000, 0, nullptr));
  // Stall counts microseconds, so this is 2 s. A timeout wrapped at 64 bits would be about 0.29 s
  // and would expire here.
  EXPECT_NO_THROW(bs->Stall(2000000));
  ASSERT_EQ(EFI_SUCCESS, bs->SetWatchdogTimer(5, 0x10000, 0, nullptr));
  // 4 s of the 5 pass without effect; the next 2 s reach 6 and cross the limit inside Stall, which
  // then throws instead of returning.
  EXPECT_NO_THROW(bs->Stall(4000000));
  EXPECT_THROW(bs->Stall(2000000), sim::BootEnded);
  ASSERT_TRUE(fw.reset());
  EXPECT_EQ(EFI_TIMEOUT, fw.reset()->Status);
}

} // namespace
