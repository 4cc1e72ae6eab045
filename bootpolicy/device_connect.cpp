// Device connection lists at events 0x10011, 0x10021, 0x10029 and the deferred check of a fast resume (to come).
#include "bootpolicy/internal.h"

EFI_STATUS EFIAPI ConnectOnEvent10011(UINT32 EventCode, UINT32 Phase, UINT64 Argument, UINT32 SecondArgument) {
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ConnectOnEvent10021(UINT32 EventCode, UINT32 Phase, UINT64 Argument, UINT32 SecondArgument) {
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ConnectOnEvent10029(UINT32 EventCode, UINT32 Phase, UINT64 Argument, UINT32 SecondArgument) {
  return EFI_SUCCESS;
}

VOID EFIAPI DeferredConnectCheck(EFI_EVENT Event, VOID *Context) {}
