// The leak scan: a block is a leak only when nothing live reaches it, from the images' data or
// from what the core keeps for them, directly or through other reached blocks.
#include <gtest/gtest.h>

#include "sim/core/firmware.h"

namespace {

TEST(LeakScan, OnlyBlocksNothingReachesAreLeaks) {
  sim::Firmware fw;
  EFI_HANDLE h = nullptr;
  ASSERT_EQ(fw.LoadHostImage(KEEPER_IMAGE, &h), EFI_SUCCESS);
  ASSERT_EQ(fw.StartImage(h), EFI_SUCCESS);
  size_t live = 0;
  for (const sim::Allocation &a : fw.LiveAllocations()) {
    live += a.Owner == "keeper_image";
  }
  EXPECT_EQ(live, 8u);
  // Kept: in a global, through the middle of it, as an interface, an event context and a
  // configuration table. Lost: one dropped pointer and a pair that reach only each other.
  std::map<std::string, size_t> leaks = fw.UnreachableBlocks();
  EXPECT_EQ(leaks, (std::map<std::string, size_t>{{"keeper_image", 3}}));
}

TEST(LeakScan, EveryLoadedImageIsListedWithNothingLost) {
  sim::Firmware fw;
  EFI_HANDLE h = nullptr;
  ASSERT_EQ(fw.LoadHostImage(FRESH_IMAGE, &h), EFI_SUCCESS);
  ASSERT_EQ(fw.StartImage(h), EFI_SUCCESS);
  EXPECT_EQ(fw.UnreachableBlocks(), (std::map<std::string, size_t>{{"fresh_image", 0}}));
}

} // namespace
