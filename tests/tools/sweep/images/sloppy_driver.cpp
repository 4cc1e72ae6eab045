// A driver with the faults a sweep must find: when its first allocation fails it waits forever,
// when its second fails it returns without freeing the first, and it writes through what a
// failed third allocation gave it. It also trusts that its 4-byte count variable, when read, is
// whole: a shorter one makes it write through a null pointer.
#include "uefi/tables.h"

extern "C" __attribute__((visibility("default"))) EFI_STATUS EFIAPI DriverEntry(EFI_HANDLE, EFI_SYSTEM_TABLE *System) {
  EFI_BOOT_SERVICES *bs = System->BootServices;
  static EFI_GUID guid = {0x0F3E6A52, 0x8C1D, 0x4B7A, {0x9E, 0x21, 0x3D, 0x5C, 0x7B, 0x9A, 0x1E, 0x04}};
  UINT32 count = 0;
  UINTN size = sizeof count;
  EFI_STATUS st = System->RuntimeServices->GetVariable((CHAR16 *)u"SloppyCount", &guid, nullptr, &size, &count);
  if (!EFI_ERROR(st) && size < sizeof count) {
    *(volatile UINT32 *)nullptr = count;
  }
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
