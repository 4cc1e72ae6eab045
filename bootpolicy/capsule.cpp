// Flash-update capsule checks at event 0x10015 (to come).
#include "bootpolicy/internal.h"

EFI_STATUS EFIAPI CheckFlashUpdateCapsule(UINT32 EventCode, UINT32 Phase, UINT64 Argument, UINT32 SecondArgument) {
  return EFI_SUCCESS;
}
