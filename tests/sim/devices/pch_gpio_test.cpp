// The PCH pad model: where a described pad lands in the sideband window, and which pads a
// family has.
#include <gtest/gtest.h>

#include "sim/devices/pch_gpio.h"
#include "sim/machine/machine.h"

namespace {

using sim::devices::PchSeries;

TEST(PchPads, PadLandsInItsGroupsOwnershipAndConfigurationRegisters) {
  sim::Machine m;
  // PCH-LP group 5 is at port 0xAC: ownership from 0x20, DW0 from 0x400, pad 9 in the second
  // ownership register (bits 4-7), DW0 at 0x448.
  sim::devices::ApplyPads(m, PchSeries::kLp, {{0x02050009, sim::devices::kPadOwnerMe, 1, {}}});
  EXPECT_EQ(m.Sideband32(0xAC, 0x24), 0xFFFFFF1Fu);
  EXPECT_EQ(m.Sideband32(0xAC, 0x448), 0x44000102u);
  EXPECT_EQ(m.MmioRead(0xFDAC0448ull, 4), 0x44000102u);
  // PCH-H group 4 is at port 0xAE: ownership from 0x38, DW0 from 0x580.
  sim::devices::ApplyPads(m, PchSeries::kH, {{0x0104000C, 0, 0, 0x12345678u}});
  EXPECT_EQ(m.Sideband32(0xAE, 0x3C), 0xFFF0FFFFu);
  EXPECT_EQ(m.Sideband32(0xAE, 0x580 + 12 * 8), 0x12345678u);
  auto p = sim::devices::ReadPad(m, PchSeries::kLp, 0x02050009);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->owner, 1);
  EXPECT_EQ(p->input, 1);
}

TEST(PchPads, FamiliesHaveTheirOwnGroups) {
  EXPECT_EQ(sim::devices::PadProblem(PchSeries::kLp, 0x02060007), "");
  EXPECT_NE(sim::devices::PadProblem(PchSeries::kLp, 0x02060008), "");
  EXPECT_NE(sim::devices::PadProblem(PchSeries::kLp, 0x02080000), "");
  EXPECT_NE(sim::devices::PadProblem(PchSeries::kLp, 0x01050008), "");
  EXPECT_EQ(sim::devices::PadProblem(PchSeries::kH, 0x0104000C), "");
  EXPECT_NE(sim::devices::PadProblem(PchSeries::kH, 0x0104000D), "");
  EXPECT_EQ(sim::devices::PchSeriesOf(0x9D4E), PchSeries::kLp);
  EXPECT_EQ(sim::devices::PchSeriesOf(0xA2D4), PchSeries::kH);
  EXPECT_FALSE(sim::devices::PchSeriesOf(0x9D44));
}

} // namespace
