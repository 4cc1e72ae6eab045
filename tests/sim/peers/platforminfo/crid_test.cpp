// The compatible revision id register: reads the revision until the CRID value is written, and
// a platform reset makes it read the revision again.
#include <gtest/gtest.h>

#include "hal/hal.h"
#include "sim/machine/machine.h"
#include "sim/peers/platforminfo/peers.h"

namespace {

TEST(CridRegister, TheWrittenIdLastsUntilThePlatformResets) {
  sim::Machine m;
  sim::platforminfo::InstallCridRegister(m, {sim::Bdf(0, 0x1F, 0), 0x21, 0x1D, 0x1D});
  m.SnapshotPowerOn();
  sim::ScopedMachine use(m);
  const UINT64 revision = 0xF80F8008;
  EXPECT_EQ(HalMmioRead8(revision), 0x21u);
  HalMmioWrite8(revision, 0x55); // not the CRID value: the register is read-only
  EXPECT_EQ(HalMmioRead8(revision), 0x21u);
  HalMmioWrite8(revision, 0x1D);
  EXPECT_EQ(HalMmioRead8(revision), 0x1Du);
  m.ResetPlatform();
  EXPECT_EQ(HalMmioRead8(revision), 0x21u);
}

} // namespace
