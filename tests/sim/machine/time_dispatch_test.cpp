// Polling costs no host time, and claims are found by address whatever their number.
#include <gtest/gtest.h>

#include "hal/hal.h"
#include "sim/machine/machine.h"

namespace {

using sim::Machine;

constexpr uint16_t kPmTimer = 0x1808;
constexpr uint64_t kPmHz = 3579545;

uint64_t PmCountAt(uint64_t ns) {
  return (uint64_t)((unsigned __int128)ns * kPmHz / 1000000000u) & 0xFFFFFF;
}

TEST(MachineVirtualTime, APauseAfterAPmTimerReadEndsWhereTheCountChanges) {
  Machine m;
  sim::ScopedMachine use(m);
  // Late instants too: a day of virtual time, and one whose tick count times 10^9 needs 128 bits.
  for (uint64_t start : {0ull, 1ull, 279ull, 280ull, 123456789ull, (1ull << 24) * 1000000000ull / kPmHz,
                         86400000000000ull + 999999999ull, (1ull << 62) + 12345ull}) {
    m.AdvanceNs(start > m.NowNs() ? start - m.NowNs() : 0);
    uint64_t then = m.NowNs();
    uint32_t before = HalIoRead32(kPmTimer);
    HalPause();
    uint64_t now = m.NowNs();
    EXPECT_GT(now, then);
    EXPECT_LE(now - then, 280u) << "from " << start; // a tick is 279.4 ns
    EXPECT_EQ(HalIoRead32(kPmTimer), (before + 1) & 0xFFFFFF) << "from " << start;
    // The very first nanosecond of the new count, not a step past it.
    EXPECT_EQ(PmCountAt(now - 1), before) << "from " << start;
  }
}

TEST(MachineVirtualTime, TheTscMeasurementLoopTakesOnePauseATick) {
  Machine m;
  m.SetTscHz(2700000000ull);
  sim::ScopedMachine use(m);
  m.AdvanceNs(777);
  uint32_t start = HalIoRead32(kPmTimer);
  uint64_t tsc0 = HalReadTsc();
  int spins = 0;
  while (((HalIoRead32(kPmTimer) - start - 3580) & 0x800000) && spins < 1000000) {
    HalPause();
    ++spins;
  }
  EXPECT_EQ(spins, 3580);
  uint64_t hz = (HalReadTsc() - tsc0) * 1000;
  EXPECT_NEAR((double)hz, 2700000000.0 * 3580 / kPmHz * 1000, 2700000000.0 * 0.0003);
}

// A wait on the TSC ends late by at most 1/64 of its length, in a few hundred pauses.
TEST(MachineVirtualTime, ASpinOnTheTscEndsSoonAfterItsDeadline) {
  struct Case {
    uint64_t wait_ns;
    uint64_t stall_before_ns; // time passed outside the spin before it starts
  } cases[] = {{50, 0}, {1000, 0}, {1000000, 0}, {1000000000, 0}, {1000, 100000000}};
  for (const Case &c : cases) {
    Machine m;
    m.SetTscHz(2400000000ull);
    sim::ScopedMachine use(m);
    HalReadTsc(); // an earlier read, long before the spin
    m.AdvanceNs(c.stall_before_ns);
    uint64_t t0 = m.NowNs();
    uint64_t start = HalReadTsc();
    uint64_t ticks = c.wait_ns * 24 / 10;
    int spins = 0;
    while (HalReadTsc() - start < ticks && spins < 100000) {
      HalPause();
      ++spins;
    }
    uint64_t waited = m.NowNs() - t0;
    EXPECT_GE(waited, c.wait_ns) << c.wait_ns;
    EXPECT_LE(waited, c.wait_ns + c.wait_ns / 64 + 10) << c.wait_ns;
    EXPECT_LT(spins, 1500) << c.wait_ns;
  }
}

// Whatever else the processor reads or writes between the counter and the pause, the loop is
// waiting on that (a device status, say), not on the counter.
TEST(MachineVirtualTime, APauseAfterAnyOtherAccessIsShort) {
  void (*accesses[])() = {
      [] { HalIoRead8(0x64); },
      [] { HalIoWrite8(0x80, 1); },
      [] { HalMmioRead32(0xF8000000); },
      [] { HalMmioWrite8(0xF8000040, 1); },
      [] { HalReadMsr(0x10); },
      [] { HalWriteMsr(0x199, 0); },
      [] { HalCpuid(1, 0, nullptr, nullptr, nullptr, nullptr); },
  };
  for (auto access : accesses) {
    for (bool tsc : {false, true}) {
      Machine m;
      sim::ScopedMachine use(m);
      // A counter read and a long spin on it first.
      for (int i = 0; i < 1000; ++i) {
        tsc ? (void)HalReadTsc() : (void)HalIoRead32(kPmTimer);
        HalPause();
      }
      access();
      uint64_t t = m.NowNs();
      HalPause();
      EXPECT_EQ(m.NowNs() - t, 10u);
    }
  }
}

TEST(MachineDispatch, TheLatestClaimOverAPortOrAddressAnswers) {
  Machine m;
  sim::ScopedMachine use(m);
  auto io = [&](uint16_t first, uint32_t count, uint64_t value) {
    m.ClaimIo(
        first, count, [value](uint16_t, uint32_t) -> uint64_t { return value; }, nullptr);
  };
  io(0x60, 1, 0x11);
  io(0x00, 0x10000, 0x22); // every port
  io(0x64, 1, 0x33);
  io(0xFFFF, 5, 0x44); // runs off the end of the port space
  EXPECT_EQ(HalIoRead8(0x60), 0x22);
  EXPECT_EQ(HalIoRead8(0x64), 0x33);
  EXPECT_EQ(HalIoRead8(0x65), 0x22);
  EXPECT_EQ(HalIoRead8(0xFFFF), 0x44);

  auto mmio = [&](uint64_t base, uint64_t size, uint64_t value) {
    m.ClaimMmio(
        base, size, [value](uint64_t, uint32_t) -> uint64_t { return value; }, nullptr);
  };
  mmio(0xE0000000, 0x10000000, 0xA1); // whole 1 MB pieces
  mmio(0xE0100800, 0x10, 0xA2);       // inside one piece
  mmio(0xE0000000, 0x100000, 0xA3);   // over the first piece
  mmio(0xE0200000, 0x800, 0xA6);      // from the start of a piece to inside it
  mmio(0xE02FF800, 0x800, 0xA7);      // from inside a piece to its end
  mmio(0x100004000ull, 0x1000, 0xA4); // above 4 GB
  mmio(0xFFFFF000, 0x2000, 0xA5);     // across 4 GB
  EXPECT_EQ(HalMmioRead8(0xE0100800), 0xA2);
  EXPECT_EQ(HalMmioRead8(0xE010080F), 0xA2);
  EXPECT_EQ(HalMmioRead8(0xE0100810), 0xA1);
  EXPECT_EQ(HalMmioRead8(0xE00FFFFF), 0xA3);
  EXPECT_EQ(HalMmioRead8(0xE02007FF), 0xA6);
  EXPECT_EQ(HalMmioRead8(0xE0200800), 0xA1);
  EXPECT_EQ(HalMmioRead8(0xE02FF7FF), 0xA1);
  EXPECT_EQ(HalMmioRead8(0xE02FF800), 0xA7);
  EXPECT_EQ(HalMmioRead8(0xEFFFFFFF), 0xA1);
  EXPECT_EQ(HalMmioRead8(0xF0000000), 0xFF); // the PCI Express window's own claim
  EXPECT_EQ(m.MmioRead(0x100004FFFull, 1), 0xA4u);
  EXPECT_EQ(m.MmioRead(0x100005000ull, 1), 0xFFu);
  EXPECT_EQ(HalMmioRead8(0xFFFFF000), 0xA5);
  EXPECT_EQ(m.MmioRead(0x100000FFFull, 1), 0xA5u);
  EXPECT_EQ(m.MmioRead(0x100001000ull, 1), 0xFFu);
}

TEST(MachineDispatch, PciHooksAnswerOnlyTheirDirectionAndTheLatestWins) {
  Machine m;
  sim::PciFunction &fn = m.AddPciDevice(sim::Bdf(0, 2, 0), 0x8086, 0x5916);
  fn.Hook(
      0x10, 8, [](sim::PciFunction &, uint16_t, uint32_t) -> uint64_t { return 1; }, nullptr);
  fn.Hook(
      0x14, 2, [](sim::PciFunction &, uint16_t, uint32_t) -> uint64_t { return 2; },
      [](sim::PciFunction &f, uint16_t o, uint32_t w, uint64_t v) { f.RawWrite(o, w, v + 1); });
  EXPECT_EQ(fn.Read(0x10, 1), 1u);
  EXPECT_EQ(fn.Read(0x14, 1), 2u);
  EXPECT_EQ(fn.Read(0x16, 1), 1u);
  EXPECT_EQ(fn.Read(0x18, 1), 0u);
  fn.Write(0x10, 1, 7); // no write hook there: stored
  EXPECT_EQ(fn.RawRead(0x10, 1), 7u);
  fn.Write(0x14, 1, 7);
  EXPECT_EQ(fn.RawRead(0x14, 1), 8u);
  EXPECT_EQ(fn.Read(0xFFF, 1), 0u);
  EXPECT_EQ(m.Pci(sim::Bdf(0, 2, 0)), &fn);
  EXPECT_EQ(m.Pci(sim::Bdf(0, 2, 1)), nullptr);
}

} // namespace
