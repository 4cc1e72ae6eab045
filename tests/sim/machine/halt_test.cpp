// A processor that only spins is halted; anything else it does keeps it going.
#include <gtest/gtest.h>

#include "sim/machine/machine.h"

namespace {

TEST(MachineHalt, SpinningWithNothingElseHappeningHalts) {
  sim::Machine m;
  for (uint64_t i = 0; i + 1 < sim::kHaltSpins; ++i) {
    m.Pause();
  }
  // A port read between pauses (a polled timer) starts the count again.
  m.IoRead(0x1808, 4);
  for (uint64_t i = 0; i + 1 < sim::kHaltSpins; ++i) {
    m.Pause();
  }
  m.AdvanceNs(1);
  for (uint64_t i = 0; i + 1 < sim::kHaltSpins; ++i) {
    m.Pause();
  }
  EXPECT_THROW(m.Pause(), sim::Halted);
}

} // namespace
