// Base helpers and the firmware host services every driver reaches the core through.
#pragma once

#include "uefi/hob.h"
#include "uefi/tables.h"

// Host services, stored once by each entry point.
extern EFI_HANDLE gImageHandle;
extern EFI_SYSTEM_TABLE *gSystemTable;
extern EFI_BOOT_SERVICES *gBootServices;
extern EFI_RUNTIME_SERVICES *gRuntimeServices;

VOID StoreFirmwareServices(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// The one exported symbol of every driver image, in both builds.
#if defined(_WIN32)
#define DRIVER_ENTRY_POINT extern "C" EFI_STATUS EFIAPI
#else
#define DRIVER_ENTRY_POINT extern "C" __attribute__((visibility("default"))) EFI_STATUS EFIAPI
#endif
#define DRIVER_ENTRY_NAME DriverEntry

#define BOUNDED_STRING_MAX 1000000u

// Pool and memory.
VOID *PoolAlloc(UINTN Size);
VOID *PoolAllocZero(UINTN Size);
VOID *PoolAllocCopy(UINTN Size, CONST VOID *Source);
VOID *PoolRealloc(UINTN OldSize, UINTN NewSize, VOID *OldBuffer);
VOID PoolFree(VOID *Buffer);
VOID *MemCopy(VOID *Destination, CONST VOID *Source, UINTN Length);
VOID *MemZero(VOID *Buffer, UINTN Length);
INTN MemCompare(CONST VOID *A, CONST VOID *B, UINTN Length);
BOOLEAN GuidEqual(CONST EFI_GUID *A, CONST EFI_GUID *B);

// Bounded strings; capacities count characters including the terminator.
EFI_STATUS WideStrCopyBounded(CHAR16 *Destination, UINTN Capacity, CONST CHAR16 *Source);
EFI_STATUS WideStrCopyBoundedN(CHAR16 *Destination, UINTN Capacity, CONST CHAR16 *Source, UINTN Count);
EFI_STATUS WideStrAppendBounded(CHAR16 *Destination, UINTN Capacity, CONST CHAR16 *Source);
EFI_STATUS WideStrAppendBoundedN(CHAR16 *Destination, UINTN Capacity, CONST CHAR16 *Source, UINTN Count);
EFI_STATUS NarrowToWideBounded(CONST CHAR8 *Source, CHAR16 *Destination, UINTN Capacity);
INTN WideStrCompareN(CONST CHAR16 *A, CONST CHAR16 *B, UINTN Count);
CHAR16 *WideStrFind(CONST CHAR16 *Text, CONST CHAR16 *Pattern);
EFI_STATUS NarrowStrCopyBounded(CHAR8 *Destination, UINTN Capacity, CONST CHAR8 *Source);
EFI_STATUS NarrowStrAppendBounded(CHAR8 *Destination, UINTN Capacity, CONST CHAR8 *Source);
UINTN WideStrLen(CONST CHAR16 *Text);
UINTN NarrowStrLen(CONST CHAR8 *Text);

// Configuration tables and HOBs.
EFI_STATUS FindConfigTable(CONST EFI_GUID *Guid, VOID **Table);
VOID *FindGuidHob(CONST EFI_GUID *Guid);
VOID *FindGuidHobIn(VOID *HobList, CONST EFI_GUID *Guid);

// Variables.
EFI_STATUS ReadPlatformLang(CHAR8 **Buffer);
EFI_STATUS ReadGlobalVariable(CONST CHAR16 *Name, UINT32 *Attributes, UINTN *Size, VOID **Buffer);

// Events.
EFI_EVENT WatchProtocol(CONST EFI_GUID *Protocol, EFI_TPL Tpl, EFI_EVENT_NOTIFY Function, VOID **Registration);
EFI_STATUS OnReadyToBoot(EFI_EVENT_NOTIFY Function, EFI_EVENT *Event);

// HII.
VOID *HiiRegisterPackages(CONST EFI_GUID *PackageListGuid, EFI_HANDLE DeviceHandle, ...);
CHAR8 *HiiSupportedLanguages(VOID *HiiHandle);
CHAR8 *BestLanguage(CONST CHAR8 *SupportedLanguages, ...);
CHAR16 *HiiFetchString(UINT16 StringId, CONST CHAR8 *Language);
extern VOID *gHiiHandle;

// Time and processor.
#define TSC_FREQUENCY_TABLE_GUID {0xdba6a7e3, 0xbb57, 0x4be7, {0x8a, 0xf8, 0xd5, 0x78, 0xdb, 0x7e, 0x56, 0x87}}
VOID EnsureTscFrequencyTable(VOID);
// TSC ticks per second, timed against 1 ms of the PM timer; 0 when the timer does not count.
UINT64 MeasureTscFrequency(VOID);
UINT64 ReadTsc(VOID);
VOID SpinPause(VOID);
UINT32 CpuidLeaf(UINT32 Leaf, UINT32 *Eax, UINT32 *Ebx, UINT32 *Ecx, UINT32 *Edx);
UINT32 CpuidSubleaf(UINT32 Leaf, UINT32 Subleaf, UINT32 *Eax, UINT32 *Ebx, UINT32 *Ecx, UINT32 *Edx);
