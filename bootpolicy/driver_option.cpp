// Driver option upkeep: arms hook 5 of the boot hook service at event 0x10022 (to come).
#include "bootpolicy/internal.h"

EFI_STATUS EFIAPI ArmDriverOrderHook(UINT32 EventCode, UINT32 Phase, UINT64 Argument, UINT32 SecondArgument) {
  return EFI_SUCCESS;
}
