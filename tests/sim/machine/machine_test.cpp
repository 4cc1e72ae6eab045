// The machine model: clock-derived counters, port and window decoding, processors.
#include <gtest/gtest.h>

#include "hal/hal.h"
#include "sim/machine/machine.h"

namespace {

using sim::Machine;

TEST(MachineClock, PmTimerCountsAt3579545HzAndWrapsAt24Bits) {
  Machine m;
  sim::ScopedMachine use(m);
  uint32_t t0 = HalIoRead32(sim::kPmTimerPort);
  m.AdvanceNs(1000000); // 1 ms
  EXPECT_EQ(HalIoRead32(sim::kPmTimerPort) - t0, 3579u);
  m.AdvanceNs(999000000); // to 1 s
  EXPECT_EQ(HalIoRead32(sim::kPmTimerPort), 3579545u);
  // 24-bit counter: 2^24 ticks later it reads the same; the upper byte stays 0.
  m.AdvanceNs((uint64_t)((1ull << 24) * 1000000000ull / 3579545ull) + 1);
  uint32_t v = HalIoRead32(sim::kPmTimerPort);
  EXPECT_EQ(v >> 24, 0u);
  EXPECT_NEAR((double)v, 3579545.0, 2.0);
  // Narrower reads see the count's bytes; the upper byte is always 0.
  EXPECT_EQ(HalIoRead8(sim::kPmTimerPort + 1), (v >> 8) & 0xFF);
  EXPECT_EQ(HalIoRead16(sim::kPmTimerPort + 2), v >> 16);
  EXPECT_EQ(HalIoRead8(sim::kPmTimerPort + 3), 0u);
  // A model that claims the timer's ports later answers them instead.
  m.ClaimIo(
      sim::kPmTimerPort + 1, 1, [](uint16_t, uint32_t) -> uint64_t { return 0xA5; }, nullptr);
  EXPECT_EQ(HalIoRead8(sim::kPmTimerPort + 1), 0xA5u);
  EXPECT_EQ(HalIoRead32(sim::kPmTimerPort + 1), 0xA5u);
  EXPECT_EQ(HalIoRead16(sim::kPmTimerPort + 2), v >> 16);
}

TEST(MachineClock, TscFollowsVirtualTimeAndPauseEndsSpinLoops) {
  Machine m;
  m.SetTscHz(2700000000ull);
  sim::ScopedMachine use(m);
  EXPECT_EQ(HalReadTsc(), 0u);
  m.AdvanceNs(1000);
  EXPECT_EQ(HalReadTsc(), 2700u);
  // The support library's measurement loop: wait 3580 PM timer ticks with pauses.
  uint32_t start = HalIoRead32(sim::kPmTimerPort);
  uint64_t tsc0 = HalReadTsc();
  int spins = 0;
  // The difference stays negative until 3580 ticks have passed, which keeps bit 23 set: after 10
  // ticks it is -3570, or 0xFFFFF20E. At 3580 it is 0 and the loop ends. Testing bit 23 also works
  // when the 24-bit counter wraps. The spin limit turns a stuck clock into a failed check instead
  // of a hang.
  while (((HalIoRead32(sim::kPmTimerPort) - start - 3580) & 0x800000) && spins < 10000000) {
    HalPause();
    ++spins;
  }
  // 3580 ticks last about 1.00013 ms, so multiplying by 1000 gives the frequency about 0.013%
  // high, well inside the 0.1% allowed.
  uint64_t hz = (HalReadTsc() - tsc0) * 1000;
  EXPECT_LT(spins, 10000000);
  EXPECT_NEAR((double)hz, 2700000000.0, 2700000000.0 * 0.001);
}

TEST(MachinePorts, UnclaimedPortsReadAllOnesAtEachWidth) {
  Machine m;
  sim::ScopedMachine use(m);
  EXPECT_EQ(HalIoRead8(0x80), 0xFFu);
  EXPECT_EQ(HalIoRead16(0x80), 0xFFFFu);
  EXPECT_EQ(HalIoRead32(0x80), 0xFFFFFFFFu);
  HalIoWrite8(0x80, 0x12); // dropped, but recorded
  ASSERT_EQ(m.writes().size(), 1u);
  EXPECT_EQ(m.writes()[0].address, 0x80u);
  // A later claim over the same port wins.
  m.ClaimIo(
      0x80, 1, [](uint16_t, uint32_t) -> uint64_t { return 0x5A; }, nullptr);
  EXPECT_EQ(HalIoRead8(0x80), 0x5Au);
}

TEST(MachinePorts, CmosBanksAreSeparateAndTheLowerIndexDropsTheNmiBit) {
  Machine m;
  sim::ScopedMachine use(m);
  m.SetCmos(1, 0x55, 0x06);
  m.SetCmos(0, 0x55, 0x11);
  // Port 0x72 selects a register in the upper bank and 0x73 carries its data; 0x70 and 0x71 do the
  // same for the lower bank.
  HalIoWrite8(0x72, 0x55);
  EXPECT_EQ(HalIoRead8(0x73), 0x06);
  HalIoWrite8(0x73, 0x00);
  EXPECT_EQ(m.Cmos(1, 0x55), 0x00);
  EXPECT_EQ(m.Cmos(0, 0x55), 0x11);
  HalIoWrite8(0x70, 0x80 | 0x55); // NMI disabled, same register
  EXPECT_EQ(HalIoRead8(0x71), 0x11);
  HalIoWrite8(0x72, 0xD5); // the upper bank takes the whole byte
  HalIoWrite8(0x73, 0x42);
  EXPECT_EQ(m.Cmos(1, 0xD5), 0x42);
  m.SetPlatformStatus(0x0001);
  EXPECT_EQ(HalIoRead16(sim::kPlatformStatusPort), 0x0001);
}

TEST(MachinePci, WindowDecodesBusDeviceFunctionAndRegister) {
  Machine m;
  sim::ScopedMachine use(m);
  m.AddPciDevice(sim::Bdf(0, 0x1F, 0), 0x8086, 0x9D4E);
  m.AddPciDevice(sim::Bdf(2, 3, 4), 0x8086, 0x1234);
  // The address is the window base 0xF8000000 plus device 0x1F shifted left by 15, which is
  // 0xF8000, plus the offset.
  EXPECT_EQ(HalMmioRead16(0xF80F8002), 0x9D4E); // bus 0, device 0x1F, function 0, offset 2
  EXPECT_EQ(HalMmioRead32(sim::PciExpressAddress(2, 3, 4, 0)), 0x12348086u);
  EXPECT_EQ(HalMmioRead32(sim::PciExpressAddress(0, 0x1F, 1, 0)), 0xFFFFFFFFu); // absent function
  HalMmioWrite32(sim::PciExpressAddress(2, 3, 4, 0x40), 0xAABBCCDD);
  // Registers are little-endian, so byte 2 of 0xAABBCCDD is 0xBB.
  EXPECT_EQ(HalMmioRead8(sim::PciExpressAddress(2, 3, 4, 0x42)), 0xBB);
  // An access crossing into the next function's space is not decoded.
  EXPECT_EQ(HalMmioRead32(sim::PciExpressAddress(2, 3, 4, 0xFFE)), 0xFFFFFFFFu);
}

TEST(MachinePci, HookedRevisionIdReadsBackWhatTheWriteSelected) {
  Machine m;
  sim::ScopedMachine use(m);
  sim::PciFunction &fn = m.AddPciDevice(sim::Bdf(0, 0x1F, 2), 0x8086, 0x9D21);
  fn.RawWrite(8, 1, 0x21);
  // Writing the magic value switches the register to the compatible revision id.
  fn.Hook(8, 1, nullptr, [](sim::PciFunction &f, uint16_t, uint32_t, uint64_t v) {
    // The hook takes the place of the normal store, so a value it does not act on, such as 0x55
    // below, leaves the register unchanged.
    if (v == 0x1D) {
      f.RawWrite(8, 1, 0x1D);
    }
  });
  const uint64_t rid = 0xF80FA008;
  EXPECT_EQ(HalMmioRead8(rid), 0x21);
  HalMmioWrite8(rid, 0x55);
  EXPECT_EQ(HalMmioRead8(rid), 0x21);
  HalMmioWrite8(rid, 0x1D);
  EXPECT_EQ(HalMmioRead8(rid), 0x1D);
  // The log holds the two writes made through the window, including the one the hook ignored;
  // RawWrite calls are not logged.
  ASSERT_EQ(fn.writes().size(), 2u);
  EXPECT_EQ(fn.writes()[1].value, 0x1Du);
}

TEST(MachineSideband, PortRegistersAndHandlers) {
  Machine m;
  sim::ScopedMachine use(m);
  m.SetSideband32(0xAC, 0x24, 0x00000030);
  EXPECT_EQ(HalMmioRead32(sim::SidebandAddress(0xAC, 0x24)), 0x30u);
  EXPECT_EQ(HalMmioRead32(sim::SidebandAddress(0xAC, 0x28)), 0xFFFFFFFFu);
  // A byte write at offset 0x25 replaces bits 8-15 of the register at 0x24, turning 0x30 into
  // 0x1230.
  HalMmioWrite8(sim::SidebandAddress(0xAC, 0x25), 0x12);
  EXPECT_EQ(m.Sideband32(0xAC, 0x24), 0x1230u);
  uint16_t seen = 0;
  m.ClaimSideband(
      0xAF, [&](uint8_t, uint16_t off, uint32_t) -> uint64_t { return seen = off, 7; }, nullptr);
  EXPECT_EQ(HalMmioRead32(0xFDAF0448), 7u);
  EXPECT_EQ(seen, 0x448);
}

TEST(MachineProcessors, MsrsPerProcessorAndCpuidCarriesApicIdsAndMicrocode) {
  Machine m;
  m.SetProcessorCount(4);
  m.SetMsrAll(0x199, 0x1E00);
  m.SetCpuid(1, Machine::kAnySubleaf, {0x806E9, 0x00100800, 0x7FFAFBBF, 0xBFEBFBFF});
  for (size_t i = 0; i < 4; ++i) {
    m.Cpu(i).microcode_revision = 0xC6;
  }
  sim::ScopedMachine use(m);
  m.SetCurrentProcessor(2);
  HalWriteMsr(0x199, 0x1800);
  EXPECT_EQ(m.Cpu(2).msrs[0x199], 0x1800u);
  EXPECT_EQ(m.Cpu(1).msrs[0x199], 0x1E00u);
  ASSERT_EQ(m.Cpu(2).msr_writes.size(), 1u);
  UINT32 a, b, c, d;
  HalCpuid(1, 0, &a, &b, &c, &d);
  EXPECT_EQ(a, 0x806E9u);
  // The table's EBX has a zero top byte; the model fills in the APIC id of the current processor,
  // here 2.
  EXPECT_EQ(b >> 24, 2u);
  // Clearing MSR 0x8B and then executing CPUID leaf 1 loads the microcode revision into the MSR's
  // upper half.
  HalWriteMsr(0x8B, 0);
  HalCpuid(1, 0, &a, &b, &c, &d);
  EXPECT_EQ(HalReadMsr(0x8B) >> 32, 0xC6u);
  HalCpuid(0x4, 7, &a, &b, &c, &d); // not in the table
  EXPECT_EQ(a | b | c | d, 0u);
  // The snapshot is taken after processor 2 was set to 0x1800, so the reset returns to that value
  // and not to the earlier 0x1E00.
  m.SnapshotPowerOn();
  HalWriteMsr(0x199, 0x2000);
  m.ResetPlatform();
  EXPECT_EQ(m.Cpu(2).msrs[0x199], 0x1800u);
  EXPECT_EQ(m.CurrentProcessor(), 0u);
}

// A platform reset: device registers go back to their power-on values, CMOS keeps its own.
TEST(MachineReset, DeviceRegistersReturnToPowerOnValuesAndCmosStays) {
  Machine m;
  sim::PciFunction &fn = m.AddPciDevice(sim::Bdf(0, 0x1F, 0), 0x8086, 0x9D4E);
  fn.RawWrite(8, 1, 0x21);
  m.SetSideband32(0xAF, 0x600, 0x44000201);
  m.SetPlatformStatus(0x0010);
  int resets = 0;
  m.OnReset([&resets] { ++resets; });
  // Must follow the setup above: the reset restores what the registers hold at this moment.
  m.SnapshotPowerOn();

  sim::ScopedMachine use(m);
  HalMmioWrite8(0xF80F8008, 0x1D); // through the window, as a driver writes
  EXPECT_EQ(fn.RawRead(8, 1), 0x1Du);
  HalMmioWrite32(sim::SidebandAddress(0xAF, 0x600), 0x1);
  HalIoWrite16(0x406, 0xBEEF);
  m.SetCmos(1, 0x55, 0x06);
  m.ResetPlatform();
  EXPECT_EQ(HalMmioRead8(0xF80F8008), 0x21u);
  // A reset also empties the function's write log, so writes made before it cannot be checked
  // afterwards.
  EXPECT_TRUE(fn.writes().empty());
  EXPECT_EQ(m.Sideband32(0xAF, 0x600), 0x44000201u);
  EXPECT_EQ(m.PlatformStatus(), 0x0010u);
  EXPECT_EQ(m.Cmos(1, 0x55), 0x06u);
  EXPECT_EQ(resets, 1);
}

} // namespace
