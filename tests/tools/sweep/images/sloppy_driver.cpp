// A driver with the faults a sweep must find: when its first allocation fails it waits forever,
// when its second fails it returns without freeing the first, and it writes through what a
// failed third allocation gave it.
#include "uefi/tables.h"

extern "C" __attribute__((visibility("default"))) EFI_STATUS EFIAPI DriverEntry(EFI_HANDLE, EFI_SYSTEM_TABLE *System) {
  EFI_BOOT_SERVICES *bs = System->BootServices;
  VOID *first = nullptr, *second = nullptr, *third = nullptr;
  if (EFI_ERROR(bs->AllocatePool(EfiBootServicesData, 16, &first))) {
    volatile UINT32 spin = 0;
    for (;;) {
      spin = spin + 1;
    }
  }
  if (EFI_ERROR(bs->AllocatePool(EfiBootServicesData, 16, &second))) {
    return EFI_OUT_OF_RESOURCES;
  }
  bs->AllocatePool(EfiBootServicesData, 16, &third);
  *(volatile UINT32 *)third = 1;
  bs->FreePool(third);
  bs->FreePool(second);
  bs->FreePool(first);
  return EFI_SUCCESS;
}
