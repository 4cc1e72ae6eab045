// The time-stamp counter frequency table and the processor instruction wrappers.
#include "hal/hal.h"
#include "lib/support/base.h"

namespace {

#define PM_TIMER_PORT 0x1808
// About 1 ms of the 3.579545 MHz power-management timer.
#define PM_TIMER_TICKS_PER_MS 3580u
#define PM_TIMER_SIGN_BIT     0x800000u
// The wait gives up after 2^26 TSC ticks: well past a millisecond for any TSC below 67 GHz
// (28 ms at 2.4 GHz), so only a timer that does not count reaches it. The TSC is read every
// 256 timer reads.
#define TSC_WAIT_LIMIT (1ull << 26)
#define TSC_CHECK_MASK 0xFFu

} // namespace

UINT64 ReadTsc(VOID) {
  return HalReadTsc();
}

VOID SpinPause(VOID) {
  HalPause();
}

UINT64 MeasureTscFrequency(VOID) {
  // The timer is 24 bits wide: bit 23 of the difference stays set until the ticks have passed,
  // whether or not the counter wrapped in between.
  UINT32 timerStart = HalIoRead32(PM_TIMER_PORT);
  UINT64 tscStart = HalReadTsc();
  UINT32 reads = 0;
  while (((HalIoRead32(PM_TIMER_PORT) - timerStart - PM_TIMER_TICKS_PER_MS) & PM_TIMER_SIGN_BIT) != 0) {
    if ((++reads & TSC_CHECK_MASK) == 0 && HalReadTsc() - tscStart >= TSC_WAIT_LIMIT) {
      return 0;
    }
    SpinPause();
  }
  return (HalReadTsc() - tscStart) * 1000;
}

VOID EnsureTscFrequencyTable(VOID) {
  static CONST EFI_GUID gTableGuid = TSC_FREQUENCY_TABLE_GUID;
  VOID *table = nullptr;
  if (!EFI_ERROR(FindConfigTable(&gTableGuid, &table))) {
    return;
  }
  UINT64 *frequency = (UINT64 *)PoolAlloc(sizeof(UINT64));
  if (frequency == nullptr) {
    return;
  }
  *frequency = MeasureTscFrequency();
  // A timer that does not count gives no frequency; no table is better than a wrong one.
  if (*frequency == 0) {
    PoolFree(frequency);
    return;
  }
  if (EFI_ERROR(gBootServices->InstallConfigurationTable(&gTableGuid, frequency))) {
    PoolFree(frequency);
  }
}

UINT32 CpuidLeaf(UINT32 Leaf, UINT32 *Eax, UINT32 *Ebx, UINT32 *Ecx, UINT32 *Edx) {
  UINT32 a, b, c, d;
  HalCpuid(Leaf, Leaf, &a, &b, &c, &d);
  if (Eax != nullptr) {
    *Eax = a;
  }
  if (Ebx != nullptr) {
    *Ebx = b;
  }
  if (Ecx != nullptr) {
    *Ecx = c;
  }
  if (Edx != nullptr) {
    *Edx = d;
  }
  return Leaf;
}

UINT32 CpuidSubleaf(UINT32 Leaf, UINT32 Subleaf, UINT32 *Eax, UINT32 *Ebx, UINT32 *Ecx, UINT32 *Edx) {
  UINT32 a, b, c, d;
  HalCpuid(Leaf, Subleaf, &a, &b, &c, &d);
  if (Eax != nullptr) {
    *Eax = a;
  }
  if (Ebx != nullptr) {
    *Ebx = b;
  }
  if (Ecx != nullptr) {
    *Ecx = c;
  }
  if (Edx != nullptr) {
    *Edx = d;
  }
  return Leaf;
}
