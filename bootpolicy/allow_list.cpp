// Wireless module allow-list at event 0x10038 (to come).
#include "bootpolicy/internal.h"

EFI_STATUS EFIAPI EnforceModuleAllowList(UINT32 EventCode, UINT32 Phase, UINT64 Argument, UINT32 SecondArgument) {
  return EFI_SUCCESS;
}
