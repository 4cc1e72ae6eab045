// Lookups in the legacy boot table and the controller names of the managing drivers.
#include "bootscreen/internal.h"

EFI_STATUS FindBbsEntry(EFI_DEVICE_PATH_PROTOCOL *Path, BBS_DEVICE_INFO *Info) {
  return EFI_NOT_FOUND;
}

CHAR16 *GetAtaControllerName(EFI_DEVICE_PATH_PROTOCOL *Path) {
  return GetPciControllerName(Path);
}

CHAR16 *GetPciControllerName(EFI_DEVICE_PATH_PROTOCOL *Path) {
  return nullptr;
}

BOOLEAN IsRaidControllerPresent(VOID) {
  return FALSE;
}
