// The firmware host services every driver reaches the core through, stored once by its entry
// point, and the one exported entry symbol of a driver image.
#pragma once

#include "uefi/hob.h"
#include "uefi/tables.h"

// Set by StoreFirmwareServices; never freed (firmware memory).
extern EFI_HANDLE gImageHandle;
extern EFI_SYSTEM_TABLE *gSystemTable;
extern EFI_BOOT_SERVICES *gBootServices;
extern EFI_RUNTIME_SERVICES *gRuntimeServices;
// The HOB list of the configuration table found by StoreFirmwareServices, or none.
extern VOID *gHobList;

// Keeps the image handle, the system table and its two service tables, and looks up the HOB
// list in the configuration table. The first call of every entry point.
VOID StoreFirmwareServices(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// The one exported symbol of every driver image, in both builds.
#if defined(_WIN32)
#define DRIVER_ENTRY_POINT extern "C" EFI_STATUS EFIAPI
#else
#define DRIVER_ENTRY_POINT extern "C" __attribute__((visibility("default"))) EFI_STATUS EFIAPI
#endif
#define DRIVER_ENTRY_NAME DriverEntry
