#include "lib/support/base.h"

DRIVER_ENTRY_POINT DRIVER_ENTRY_NAME(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  StoreFirmwareServices(ImageHandle, SystemTable);
  return EFI_SUCCESS;
}
