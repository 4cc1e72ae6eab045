// The platform's status interfaces, found once for both policies that ask them: the capsule
// digest check and the deferred connection.
#include "bootpolicy/internal.h"

namespace {

CONST EFI_GUID gStatusInterfaceGuid = STATUS_INTERFACE_PROTOCOL_GUID;
CONST EFI_GUID gStatusKindAGuid = STATUS_KIND_A_GUID;
CONST EFI_GUID gStatusKindBGuid = STATUS_KIND_B_GUID;
CONST EFI_GUID gStatusKindCGuid = STATUS_KIND_C_GUID;

} // namespace

EFI_STATUS FindStatusInterfaces(STATUS_INTERFACES *Found) {
  Found->KindA = nullptr;
  Found->KindB = nullptr;
  Found->KindC = nullptr;
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  EFI_STATUS Status = gBootServices->LocateHandleBuffer(ByProtocol, &gStatusInterfaceGuid, nullptr, &Count, &Handles);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  for (UINTN Index = 0; Index < Count; ++Index) {
    STATUS_INTERFACE *Interface = nullptr;
    if (EFI_ERROR(gBootServices->OpenProtocol(Handles[Index], &gStatusInterfaceGuid, (VOID **)&Interface, gImageHandle,
                                              nullptr, EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL)) ||
        Interface == nullptr) {
      continue;
    }
    if (GuidEqual(&Interface->Kind, &gStatusKindAGuid)) {
      Found->KindA = Interface;
    } else if (GuidEqual(&Interface->Kind, &gStatusKindBGuid)) {
      Found->KindB = Interface;
    } else if (GuidEqual(&Interface->Kind, &gStatusKindCGuid)) {
      Found->KindC = Interface;
    }
  }
  gBootServices->FreePool(Handles);
  return EFI_SUCCESS;
}
