// A host image whose coverage counters (the section a fuzzing build keeps them in) count its
// starts across boots, while its other globals are fresh at every load: its entry point answers
// the number of starts so far as its status, or EFI_ABORTED on globals that are not fresh.
#include "uefi/tables.h"

namespace {
volatile UINT32 gZeroed;
__attribute__((section("__sancov_cntrs"), used)) volatile UINT8 gCounters[16];
} // namespace

extern "C" __attribute__((visibility("default"))) EFI_STATUS EFIAPI DriverEntry(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  if (gZeroed != 0) {
    return EFI_ABORTED;
  }
  gZeroed = 1;
  gCounters[0] = (UINT8)(gCounters[0] + 1);
  return gCounters[0];
}
