// Onboard network stop before an internal-disk boot, event 0x10045 (to come).
#include "bootpolicy/internal.h"

EFI_STATUS EFIAPI StopOnboardNetwork(UINT32 EventCode, UINT32 Phase, UINT64 Argument, UINT32 SecondArgument) {
  return EFI_SUCCESS;
}
