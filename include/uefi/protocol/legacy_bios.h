// Legacy BIOS protocol (Framework CSM): real-mode interrupts and the BIOS boot table.
#pragma once

#include "uefi/base.h"

// Declares the table that lets 64-bit firmware code run 16-bit BIOS services. A caller fills a
// register set, passes it to Int86 or FarCall86, and reads the results from the same set
// afterwards. The remaining calls deal with option ROMs, legacy boot and memory that real-mode
// code can reach.
#define EFI_LEGACY_BIOS_PROTOCOL_GUID                                                                                  \
  EFI_GUID_VALUE(0xdb9a1e3d, 0x45cb, 0x4abb, 0x85, 0x3b, 0xe5, 0x38, 0x7f, 0xdb, 0x2e, 0x2d)

// The real-mode register set Int86 and FarCall86 load and give back.
struct EFI_DWORD_REGS {
  UINT32 EAX, EBX, ECX, EDX, ESI, EDI;
  UINT32 EFlags;
  UINT16 ES, CS, SS, DS, FS, GS;
  UINT32 EBP, ESP;
};

// The Reserved members are the upper halves of the 32-bit registers; they keep each 16-bit name
// over the low half of its register.
struct EFI_WORD_REGS {
  UINT16 AX, ReservedAX, BX, ReservedBX, CX, ReservedCX, DX, ReservedDX;
  UINT16 SI, ReservedSI, DI, ReservedDI;
  UINT16 Flags, ReservedFlags;
  UINT16 ES, CS, SS, DS, FS, GS;
  UINT16 BP, ReservedBP, SP, ReservedSP;
};

struct EFI_BYTE_REGS {
  UINT8 AL, AH;
  UINT16 ReservedAX;
  UINT8 BL, BH;
  UINT16 ReservedBX;
  UINT8 CL, CH;
  UINT16 ReservedCX;
  UINT8 DL, DH;
  UINT16 ReservedDX;
};

union EFI_IA32_REGISTER_SET {
  EFI_DWORD_REGS E;
  EFI_WORD_REGS X;
  EFI_BYTE_REGS H;
};
static_assert(sizeof(EFI_DWORD_REGS) == 48, "register set layout");
static_assert(sizeof(EFI_WORD_REGS) == 48, "register set layout");
static_assert(offsetof(EFI_WORD_REGS, DX) == 12, "register set layout");
// ES must fall at 28 in both views: 24 bytes of general registers and 4 of flags come before it.
static_assert(offsetof(EFI_WORD_REGS, ES) == 28, "register set layout");
static_assert(sizeof(EFI_IA32_REGISTER_SET) == 48, "register set layout");

// Incomplete types: pointers to them can be passed on, but indexing a table needs the full
// definition.
struct HDD_INFO;
struct BBS_TABLE;
struct EFI_LEGACY_BIOS_PROTOCOL;

struct EFI_LEGACY_BIOS_PROTOCOL {
  // Returns TRUE when the interrupt came back with the carry flag set (an error).
  BOOLEAN(EFIAPI *Int86)(EFI_LEGACY_BIOS_PROTOCOL *This, UINT8 BiosInt, EFI_IA32_REGISTER_SET *Regs);
  // The target is Segment * 16 + Offset, so 0xF000:0x1234 is 0xF1234. As with Int86, TRUE reports
  // an error, the reverse of a success flag.
  BOOLEAN(EFIAPI *FarCall86)
  (EFI_LEGACY_BIOS_PROTOCOL *This, UINT16 Segment, UINT16 Offset, EFI_IA32_REGISTER_SET *Regs, VOID *Stack,
   UINTN StackSize);
  EFI_STATUS(EFIAPI *CheckPciRom)
  (EFI_LEGACY_BIOS_PROTOCOL *This, EFI_HANDLE PciHandle, VOID **RomImage, UINTN *RomSize, UINTN *Flags);
  EFI_STATUS(EFIAPI *InstallPciRom)
  (EFI_LEGACY_BIOS_PROTOCOL *This, EFI_HANDLE PciHandle, VOID **RomImage, UINTN *Flags, UINT8 *DiskStart,
   UINT8 *DiskEnd, VOID **RomShadowAddress, UINT32 *ShadowedRomSize);
  EFI_STATUS(EFIAPI *LegacyBoot)
  (EFI_LEGACY_BIOS_PROTOCOL *This, VOID *BootOption, UINT32 LoadOptionsSize, VOID *LoadOptions);
  EFI_STATUS(EFIAPI *UpdateKeyboardLedStatus)(EFI_LEGACY_BIOS_PROTOCOL *This, UINT8 Leds);
  EFI_STATUS(EFIAPI *GetBbsInfo)
  (EFI_LEGACY_BIOS_PROTOCOL *This, UINT16 *HddCount, HDD_INFO **HddInfo, UINT16 *BbsCount, BBS_TABLE **BbsTable);
  EFI_STATUS(EFIAPI *ShadowAllLegacyOproms)(EFI_LEGACY_BIOS_PROTOCOL *This);
  EFI_STATUS(EFIAPI *PrepareToBootEfi)(EFI_LEGACY_BIOS_PROTOCOL *This, UINT16 *BbsCount, BBS_TABLE **BbsTable);
  // Reserves space that real-mode code can address; CopyLegacyRegion then fills it, so this call
  // comes first.
  EFI_STATUS(EFIAPI *GetLegacyRegion)
  (EFI_LEGACY_BIOS_PROTOCOL *This, UINTN LegacyMemorySize, UINTN Region, UINTN Alignment, VOID **LegacyMemoryAddress);
  EFI_STATUS(EFIAPI *CopyLegacyRegion)
  (EFI_LEGACY_BIOS_PROTOCOL *This, UINTN LegacyMemorySize, VOID *LegacyMemoryAddress, VOID *LegacyMemorySourceAddress);
  EFI_STATUS(EFIAPI *BootUnconventionalDevice)
  (EFI_LEGACY_BIOS_PROTOCOL *This, UINT32 Attributes, UINT32 BbsEntry, VOID *BeerData, VOID *SmartCardData);
};
static_assert(offsetof(EFI_LEGACY_BIOS_PROTOCOL, GetBbsInfo) == 6 * 8, "Legacy BIOS layout");
static_assert(sizeof(EFI_LEGACY_BIOS_PROTOCOL) == 12 * 8, "Legacy BIOS layout");
