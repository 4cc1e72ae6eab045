// Inside platforminfo: the registers it writes, and the routines its files share. HOB data is read
// through the support library's GuidHobData (the HOB list found at entry).
#pragma once

#include "lib/support/base.h"
#include "platforminfo/platforminfo.h"

// Compatible revision id registers in the PCI Express configuration window.
#define PCIE_CONFIG_BASE 0xF8000000ull
#define PCIE_CONFIG_ADDRESS(Bus, Dev, Fn, Reg)                                                                         \
  (PCIE_CONFIG_BASE + ((UINT64)(Bus) << 20) + ((UINT64)(Dev) << 15) + ((UINT64)(Fn) << 12) + (Reg))
#define PCH_CRID_REGISTER PCIE_CONFIG_ADDRESS(0, 0x1F, 2, 8)
#define PCH_CRID_VALUE    0x1D
#define SA_CRID_REGISTER  PCIE_CONFIG_ADDRESS(0, 0, 0, 8)
#define SA_CRID_VALUE     0x69
static_assert(PCH_CRID_REGISTER == 0xF80FA008ull, "PCH revision id register");
static_assert(SA_CRID_REGISTER == 0xF8000008ull, "system agent revision id register");

#define MSR_BIOS_SIGN_ID              0x8B
#define LEGACY_VBIOS_VERSION_FUNCTION 0x5F01

// Resume script writer and lock-box client.
VOID BootScriptStart(VOID);
VOID BootScriptUndo(VOID);
VOID *BootScriptReserveEntry(UINTN Size);
EFI_STATUS BootScriptMemWrite8(UINT64 Address, UINT8 Value);
VOID *BootScriptCloseTable(VOID);
VOID EFIAPI BootScriptReadyToLock(EFI_EVENT Event, VOID *Context);
EFI_STATUS LockBoxSave(CONST EFI_GUID *Guid, UINT64 Address, UINT64 Length);
EFI_STATUS LockBoxSetAttributes(CONST EFI_GUID *Guid);

// Memory records.
EFI_STATUS ProduceMemoryRecords(EFI_SMBIOS_PROTOCOL *Smbios);
EFI_STATUS AddMemoryRecord(CONST VOID *Template, CONST CHAR8 *CONST *Strings, UINTN StringCount,
                           EFI_SMBIOS_PROTOCOL *Smbios, EFI_SMBIOS_HANDLE *Handle);

// Version records and compatible revision ids.
VOID AddProcessorVersionRecord(UINT8 Type);
VOID AddMeVersionRecord(UINT8 Type);
UINT8 ApplyPchCrid(UINT8 *Before);
VOID AddPchVersionRecord(UINT8 Type, UINT8 Before, UINT8 After);
VOID AddSaVersionRecord(UINT8 Type);
EFI_STATUS AddVersionRecord(CONST VERSION_RECORD *Header, VERSION_ENTRY *Entries, CONST CHAR8 *CONST *Texts,
                            EFI_SMBIOS_PROTOCOL *Smbios);
