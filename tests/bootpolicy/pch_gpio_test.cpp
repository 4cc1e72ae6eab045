// PCH pad reads against the sideband window: family identification, pad validity per family,
// and where a pad's ownership and input live. The routines are called directly; they cache the
// PCH family for the life of the process, which CTest gives each test on its own.
#include <gtest/gtest.h>

#include "bootpolicy/internal.h"
#include "sim/devices/pch_gpio.h"
#include "sim/machine/machine.h"

namespace {

constexpr uint64_t kLpcDeviceId = 0xF80F8002ull;

class PadReads : public ::testing::Test {
protected:
  void SetLpcId(uint16_t id) {
    machine_.AddPciDevice(sim::Bdf(0, 0x1F, 0), 0x8086, id);
  }
  // False when an earlier test of this process already fixed another family.
  bool FamilyIs(uint32_t series) {
    return GetPchSeries() == series;
  }
  sim::Machine machine_;
  sim::ScopedMachine scope_{machine_};
};

TEST_F(PadReads, UnknownBridgeIsAskedAgainAndAKnownOneIsKept) {
  SetLpcId(0x9D44);
  ASSERT_EQ(machine_.MmioRead(kLpcDeviceId, 2), 0x9D44u);
  if (!FamilyIs(3)) {
    GTEST_SKIP() << "PCH family cached by an earlier test in this process";
  }
  EXPECT_FALSE(IsPadValid(0x02050008));
  EXPECT_FALSE(IsPadValid(0x01050008));
  UINT32 value = 7;
  EXPECT_EQ(GetPadInputValue(0x02050008, &value), EFI_INVALID_PARAMETER);
  EXPECT_EQ(value, 7u);
  // The bridge now answers: the next call reads it again and keeps what it found.
  SetLpcId(0x9D4E);
  EXPECT_EQ(GetPchSeries(), 2u);
  SetLpcId(0xA145);
  EXPECT_EQ(GetPchSeries(), 2u);
  EXPECT_TRUE(IsPadValid(0x02050008));
}

struct PadCase {
  uint32_t pad;
  bool valid;
};

TEST_F(PadReads, PchLpPadsExistByGroupAndCount) {
  SetLpcId(0x9D4E);
  if (!FamilyIs(2)) {
    GTEST_SKIP() << "PCH family cached by an earlier test in this process";
  }
  const PadCase cases[] = {
      {0x02050008, true},  {0x01050008, false}, {0x03050008, false}, {0x02000000, true}, {0x02000017, true},
      {0x02000018, false}, {0x02060007, true},  {0x02060008, false}, {0x0207000B, true}, {0x0207000C, false},
      {0x02080000, false}, {0x02FF0000, false}, {0x02051000, false},
  };
  for (const PadCase &c : cases) {
    EXPECT_EQ(IsPadValid(c.pad), c.valid) << std::hex << c.pad;
  }
  UINT32 count = 0;
  GetGroupTable(&count);
  EXPECT_EQ(count, 8u);
}

TEST_F(PadReads, PchHPadsExistByGroupAndCount) {
  SetLpcId(0xA2C5);
  if (!FamilyIs(1)) {
    GTEST_SKIP() << "PCH family cached by an earlier test in this process";
  }
  const PadCase cases[] = {
      {0x0104000C, true}, {0x0104000D, false}, {0x0108000A, true},  {0x0108000B, false},
      {0x0109000B, true}, {0x0109000C, false}, {0x010A0000, false}, {0x02050008, false},
  };
  for (const PadCase &c : cases) {
    EXPECT_EQ(IsPadValid(c.pad), c.valid) << std::hex << c.pad;
  }
  UINT32 count = 0;
  GetGroupTable(&count);
  EXPECT_EQ(count, 10u);
}

TEST_F(PadReads, BridgeIdsBesideTheListedOnesAreUnknown) {
  // An unknown id is never cached, so the neighbours of every listed range can be tried in turn.
  SetLpcId(0x9D47);
  if (!FamilyIs(3)) {
    GTEST_SKIP() << "PCH family cached by an earlier test in this process";
  }
  for (uint16_t id : {0xA140, 0xA14C, 0xA14F, 0xA155, 0xA157, 0xA2C2, 0xA2CA, 0xA2CD, 0xA2D5, 0x9D40, 0x9D44,
                      0x9D45, 0x9D47, 0x9D49, 0x9D4A, 0x9D4C, 0x9D4D, 0x9D4F, 0x9D54, 0x9D55, 0x9D57, 0x9D59}) {
    SetLpcId(id);
    EXPECT_EQ(GetPchSeries(), 3u) << std::hex << id;
  }
  SetLpcId(0xA156);
  EXPECT_EQ(GetPchSeries(), 1u);
}

TEST_F(PadReads, OwnershipAndInputOfPad9OfGroup5) {
  SetLpcId(0x9D4E);
  if (!FamilyIs(2)) {
    GTEST_SKIP() << "PCH family cached by an earlier test in this process";
  }
  // Group 5 sits at port 0xAC: ownership at 0x20 + 4 per eight pads, DW0 at 0x400 + 8 per pad.
  machine_.SetSideband32(0xAC, 0x24, 0x00000000);
  machine_.SetSideband32(0xAC, 0x448, 0x44000102);
  UINT32 value = 9, owner = 9;
  EXPECT_EQ(GetPadOwnership(0x02050009, &owner), EFI_SUCCESS);
  EXPECT_EQ(owner, 0u);
  EXPECT_EQ(GetPadInputValue(0x02050009, &value), EFI_SUCCESS);
  EXPECT_EQ(value, 1u);
  EXPECT_EQ(ReadPadConfigDw0(0x02050009), 0x44000102u);

  machine_.SetSideband32(0xAC, 0x448, 0x44000100);
  EXPECT_EQ(GetPadInputValue(0x02050009, &value), EFI_SUCCESS);
  EXPECT_EQ(value, 0u);

  // Pad 9's field is bits 4-5: a bit beyond the field, or another pad's field, is not its owner.
  machine_.SetSideband32(0xAC, 0x24, 0xFFFFFF4F);
  EXPECT_EQ(GetPadOwnership(0x02050009, &owner), EFI_SUCCESS);
  EXPECT_EQ(owner, 0u);
  EXPECT_EQ(GetPadInputValue(0x02050009, &value), EFI_SUCCESS);
  for (UINT32 field : {1u, 2u, 3u}) {
    machine_.SetSideband32(0xAC, 0x24, field << 4);
    EXPECT_EQ(GetPadOwnership(0x02050009, &owner), EFI_SUCCESS);
    EXPECT_EQ(owner, field);
    value = 5;
    EXPECT_EQ(GetPadInputValue(0x02050009, &value), EFI_UNSUPPORTED);
    EXPECT_EQ(value, 5u);
  }
  EXPECT_EQ(GetPadOwnership(0x02060008, &owner), EFI_INVALID_PARAMETER);
}

TEST_F(PadReads, PchHGroupRegistersComeFromItsOwnTable) {
  SetLpcId(0xA145);
  if (!FamilyIs(1)) {
    GTEST_SKIP() << "PCH family cached by an earlier test in this process";
  }
  // PCH-H group 4 (port 0xAE): ownership at 0x38, DW0 at 0x580; pad 12 in the second register.
  machine_.SetSideband32(0xAE, 0x38, 0xFFFFFFFF);
  machine_.SetSideband32(0xAE, 0x3C, 0xFFF0FFFF);
  machine_.SetSideband32(0xAE, 0x580 + 12 * 8, 0x00000002);
  UINT32 value = 0;
  EXPECT_EQ(GetPadInputValue(0x0104000C, &value), EFI_SUCCESS);
  EXPECT_EQ(value, 1u);
  EXPECT_EQ(GetPadInputValue(0x0104000B, &value), EFI_UNSUPPORTED);
}

} // namespace
