// The stored firmware services, configuration tables and GUID extension HOBs.
#include "lib/support/base.h"

// Keeps the image handle and the firmware tables in globals and looks data up by GUID, both in the
// configuration table array and in the HOB list. StoreFirmwareServices must run first, because
// FindConfigTable reads gSystemTable without checking it. GuidHobData walks the list cached in
// gHobList, while FindGuidHob looks the list up again on each call.
EFI_HANDLE gImageHandle;
EFI_SYSTEM_TABLE *gSystemTable;
EFI_BOOT_SERVICES *gBootServices;
EFI_RUNTIME_SERVICES *gRuntimeServices;
VOID *gHobList;

namespace {

CONST EFI_GUID gHobListGuid = HOB_LIST_GUID;

} // namespace

VOID StoreFirmwareServices(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  gImageHandle = ImageHandle;
  gSystemTable = SystemTable;
  gBootServices = SystemTable->BootServices;
  gRuntimeServices = SystemTable->RuntimeServices;
  gHobList = nullptr;
  if (EFI_ERROR(FindConfigTable(&gHobListGuid, &gHobList))) {
    gHobList = nullptr;
  }
}

// When no entry matches, *Table is left as it was, so callers preset it or test the status.
EFI_STATUS FindConfigTable(CONST EFI_GUID *Guid, VOID **Table) {
  EFI_CONFIGURATION_TABLE *entries = gSystemTable->ConfigurationTable;
  for (UINTN i = 0; i < gSystemTable->NumberOfTableEntries; ++i) {
    if (GuidEqual(&entries[i].VendorGuid, Guid)) {
      *Table = entries[i].VendorTable;
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

VOID *FindGuidHobIn(VOID *HobList, CONST EFI_GUID *Guid) {
  UINT8 *hob = (UINT8 *)HobList;
  if (hob == nullptr) {
    return nullptr;
  }
  for (;;) {
    CONST EFI_HOB_GENERIC_HEADER *header = (CONST EFI_HOB_GENERIC_HEADER *)hob;
    if (header->HobType == EFI_HOB_TYPE_END_OF_HOB_LIST) {
      return nullptr;
    }
    // The GUID lies right behind the 8-byte generic header.
    if (header->HobType == EFI_HOB_TYPE_GUID_EXTENSION && GuidEqual((CONST EFI_GUID *)(hob + 8), Guid)) {
      return hob;
    }
    // A HOB of length 0 would never reach the end of the list.
    if (header->HobLength == 0) {
      return nullptr;
    }
    hob += header->HobLength;
  }
}

VOID *FindGuidHob(CONST EFI_GUID *Guid) {
  VOID *list = nullptr;
  if (EFI_ERROR(FindConfigTable(&gHobListGuid, &list))) {
    return nullptr;
  }
  return FindGuidHobIn(list, Guid);
}

VOID *GuidHobData(CONST EFI_GUID *Guid, UINTN MinimumSize, UINTN *DataSize) {
  EFI_HOB_GUID_TYPE *Hob = (EFI_HOB_GUID_TYPE *)FindGuidHobIn(gHobList, Guid);
  // The first length test keeps the unsigned subtraction from wrapping. With a 24-byte header and
  // GUID, HobLength 40 leaves 16 data bytes, while 20 would wrap to a huge size.
  if (Hob == nullptr || Hob->Header.HobLength < sizeof(EFI_HOB_GUID_TYPE) ||
      Hob->Header.HobLength - sizeof(EFI_HOB_GUID_TYPE) < MinimumSize) {
    return nullptr;
  }
  if (DataSize != nullptr) {
    *DataSize = Hob->Header.HobLength - sizeof(EFI_HOB_GUID_TYPE);
  }
  return Hob + 1;
}
