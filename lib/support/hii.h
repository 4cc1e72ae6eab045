// HII string packages of the driver's own image and language choice. Lengths of packages are
// bytes; strings returned are new pool buffers that the caller frees with PoolFree.
#pragma once

#include "uefi/base.h"

// Registers one package list built from the packages given (each a u32 length in bytes, its
// own 4 bytes included, then one HII package), ended by a null pointer. The HII handle, or none.
VOID *HiiRegisterPackages(CONST EFI_GUID *PackageListGuid, EFI_HANDLE DeviceHandle, ...);
// The ';'-separated language codes of a package list, a new narrow string, or none.
CHAR8 *HiiSupportedLanguages(VOID *HiiHandle);
// The best supported code for the candidates given (narrow strings, ended by a null pointer):
// a new narrow string, or none.
CHAR8 *BestLanguage(CONST CHAR8 *SupportedLanguages, ...);
// String StringId of gHiiHandle in the requested language (none: the platform's, then the first
// supported): a new UCS-2 string, or none.
CHAR16 *HiiFetchString(UINT16 StringId, CONST CHAR8 *Language);
// The driver's own package list, set by the driver when it registers it.
extern VOID *gHiiHandle;
