// Version information records of the platform's OEM type (processor, management engine, PCH,
// system agent) and the compatible revision ids of the PCH and the system agent, which are
// recorded in the resume script so that S3 repeats them.
#include "hal/hal.h"
#include "industry/pci.h"
#include "platforminfo/internal.h"
#include "uefi/protocol/component_name.h"
#include "uefi/protocol/driver_supported_efi_version.h"
#include "uefi/protocol/legacy_bios.h"
#include "uefi/protocol/pci_io.h"

namespace {

CONST EFI_GUID gSmbiosProtocolGuid = EFI_SMBIOS_PROTOCOL_GUID;
CONST EFI_GUID gMebxVersionGuid = MEBX_VERSION_PROTOCOL_GUID;
CONST EFI_GUID gMeInfoHobGuid = ME_INFO_HOB_GUID;
CONST EFI_GUID gPchPolicyHobGuid = PCH_POLICY_HOB_GUID;
CONST EFI_GUID gSaPolicyHobGuid = SA_POLICY_HOB_GUID;
CONST EFI_GUID gGraphicsPolicyHobGuid = GRAPHICS_POLICY_HOB_GUID;
CONST EFI_GUID gMemoryInfoHobGuid = MEMORY_INFO_HOB_GUID;
CONST EFI_GUID gPciIoGuid = EFI_PCI_IO_PROTOCOL_GUID;
CONST EFI_GUID gDriverSupportedEfiVersionGuid = EFI_DRIVER_SUPPORTED_EFI_VERSION_PROTOCOL_GUID;
CONST EFI_GUID gComponentName2Guid = EFI_COMPONENT_NAME2_PROTOCOL_GUID;
CONST EFI_GUID gLegacyBiosGuid = EFI_LEGACY_BIOS_PROTOCOL_GUID;

CONST CHAR8 CridEnabledText[] = "Enabled ";
CONST CHAR8 CridDisabledText[] = "Disabled";

// SMBIOS leaves types 128 to 255 to the OEM. A record type is a UINT8, so this lower bound is the
// whole range check.
#define OEM_RECORD_TYPES 0x80

VOID SetVersion(VERSION_ENTRY *Entry, UINT8 Major, UINT8 Minor, UINT8 Revision, UINT16 Build) {
  Entry->Major = Major;
  Entry->Minor = Minor;
  Entry->Revision = Revision;
  Entry->Build = Build;
}

VOID SetUnset(VERSION_ENTRY *Entry, UINT16 Build) {
  SetVersion(Entry, VERSION_UNSET_BYTE, VERSION_UNSET_BYTE, VERSION_UNSET_BYTE, Build);
}

EFI_SMBIOS_PROTOCOL *LocateSmbios(VOID) {
  EFI_SMBIOS_PROTOCOL *Smbios = nullptr;
  if (EFI_ERROR(gBootServices->LocateProtocol(&gSmbiosProtocolGuid, nullptr, (VOID **)&Smbios))) {
    return nullptr;
  }
  return Smbios;
}

} // namespace

// Texts holds 2 x Count pointers: the component name of entry i at 2i, its version string at 2i +
// 1, null for none. The string numbers are written into the caller's Entries. Hdr.Length must
// already be 5 + 7 x Count, since it is used as the offset where the strings begin: 26 for three
// entries.
EFI_STATUS AddVersionRecord(CONST VERSION_RECORD *Header, VERSION_ENTRY *Entries, CONST CHAR8 *CONST *Texts,
                            EFI_SMBIOS_PROTOCOL *Smbios) {
  UINTN Count = Header->Count;
  UINTN Length = Header->Hdr.Length;
  UINTN Size = Length;
  UINT8 NextString = 1;
  BOOLEAN AnyText = FALSE;
  for (UINTN Index = 0; Index < 2 * Count; Index++) {
    UINT8 Number = 0;
    if (Texts[Index] != nullptr) {
      // SMBIOS numbers strings from 1 and keeps 0 for "no string", so a null text uses up no
      // number. With texts at 0, 2, 4 and 5, the numbers are 1 to 4 and entry 2 gets name 3 and
      // version string 4.
      Number = NextString++;
      Size += NarrowStrLen(Texts[Index]) + 1;
      AnyText = TRUE;
    }
    if (Index % 2 == 0) {
      Entries[Index / 2].ComponentName = Number;
    } else {
      Entries[Index / 2].VersionString = Number;
    }
  }
  // Each string's own zero is already counted. The string set needs one more zero to close it, or
  // two when it holds no string.
  Size += AnyText ? 1 : 2;
  // The zeroed buffer supplies the closing bytes of the string set; nothing below writes them.
  UINT8 *Record = (UINT8 *)PoolAllocZero(Size);
  if (Record == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  MemCopy(Record, Header, sizeof(VERSION_RECORD));
  MemCopy(Record + sizeof(VERSION_RECORD), Entries, Count * sizeof(VERSION_ENTRY));
  UINT8 *Next = Record + Length;
  // Must walk the texts in the same order as the numbering loop, because a string number means its
  // position in this area.
  for (UINTN Index = 0; Index < 2 * Count; Index++) {
    if (Texts[Index] == nullptr) {
      continue;
    }
    UINTN TextSize = NarrowStrLen(Texts[Index]) + 1;
    MemCopy(Next, Texts[Index], TextSize);
    Next += TextSize;
  }
  // This reserved value asks the SMBIOS protocol to assign a free handle.
  EFI_SMBIOS_HANDLE Handle = SMBIOS_HANDLE_PI_RESERVED;
  EFI_STATUS Status = Smbios->Add(Smbios, nullptr, &Handle, (EFI_SMBIOS_TABLE_HEADER *)Record);
  PoolFree(Record);
  return Status;
}

namespace {

VOID PublishRecord(UINT8 Type, VERSION_ENTRY *Entries, UINTN Count, CONST CHAR8 *CONST *Texts) {
  EFI_SMBIOS_PROTOCOL *Smbios = LocateSmbios();
  if (Smbios == nullptr) {
    return;
  }
  VERSION_RECORD Header;
  Header.Hdr.Type = Type;
  Header.Hdr.Length = (UINT8)(sizeof(VERSION_RECORD) + Count * sizeof(VERSION_ENTRY));
  Header.Hdr.Handle = SMBIOS_HANDLE_PI_RESERVED;
  Header.Count = (UINT8)Count;
  AddVersionRecord(&Header, Entries, Texts, Smbios);
}

} // namespace

VOID AddProcessorVersionRecord(UINT8 Type) {
  if (Type < OEM_RECORD_TYPES) {
    return;
  }
  // The microcode revision is latched into the signature MSR by CPUID leaf 1.
  HalWriteMsr(MSR_BIOS_SIGN_ID, 0);
  // Has to stay between the clearing write and the read. The CPUID results themselves are not
  // needed, hence the null outputs.
  CpuidLeaf(1, nullptr, nullptr, nullptr, nullptr);
  // The revision sits in the upper 32 bits of the MSR. It is split below one byte per field:
  // 0x01020304 becomes 1.2.3 with build 4.
  UINT32 Microcode = (UINT32)(HalReadMsr(MSR_BIOS_SIGN_ID) >> 32);

  VERSION_ENTRY Entries[3];
  MemZero(Entries, sizeof(Entries));
  SetVersion(&Entries[0], 3, 1, 1, 0);
  SetVersion(&Entries[1], (UINT8)(Microcode >> 24), (UINT8)(Microcode >> 16), (UINT8)(Microcode >> 8),
             (UINT16)(Microcode & 0xFF));
  SetVersion(&Entries[2], 0, 5, 0, 0);
  CONST CHAR8 *Texts[6] = {"Reference Code - CPU", nullptr, "uCode Version", nullptr, "TXT ACM version", nullptr};
  PublishRecord(Type, Entries, 3, Texts);
}

VOID AddMeVersionRecord(UINT8 Type) {
  // The firmware version and SKU come from this HOB, so without it no record is published, not
  // even for the other two entries.
  CONST ME_INFO_DATA *Me = (CONST ME_INFO_DATA *)GuidHobData(&gMeInfoHobGuid, sizeof(ME_INFO_DATA), nullptr);
  if (Me == nullptr || Type < OEM_RECORD_TYPES) {
    return;
  }

  VERSION_ENTRY Entries[3];
  MemZero(Entries, sizeof(Entries));
  SetVersion(&Entries[0], 3, 1, 1, 0);
  MEBX_VERSION_PROTOCOL *Mebx = nullptr;
  // The MEBx fields are 16 bits wide, but the entry keeps just the low byte of the first three;
  // Build is kept whole. Without the protocol the entry reads as unset.
  if (!EFI_ERROR(gBootServices->LocateProtocol(&gMebxVersionGuid, nullptr, (VOID **)&Mebx)) && Mebx != nullptr) {
    SetVersion(&Entries[1], (UINT8)Mebx->Major, (UINT8)Mebx->Minor, (UINT8)Mebx->Hotfix, Mebx->Build);
  } else {
    SetUnset(&Entries[1], VERSION_UNSET_BUILD);
  }
  SetVersion(&Entries[2], (UINT8)Me->FwMajor, (UINT8)Me->FwMinor, (UINT8)Me->FwHotfix, Me->FwBuild);
  // Bits 8-11 hold the SKU: 0x00000400 gives 4, corporate. Every other value is reported as
  // consumer.
  CONST CHAR8 *Sku = ((Me->FwFeatures >> 8) & 0x0F) == ME_FW_SKU_CORPORATE ? "Corporate SKU" : "Consumer SKU";
  CONST CHAR8 *Texts[6] = {"Reference Code - ME 11.0", nullptr, "MEBx version", nullptr, "ME Firmware Version", Sku};
  PublishRecord(Type, Entries, 3, Texts);
}

namespace {

// Reads the revision id, applies the compatible one when the policy asks for it (and records the
// write for S3), and returns the value read afterwards.
UINT8 ApplyCrid(UINT64 Register, UINT8 Value, BOOLEAN Enabled, UINT8 *Before) {
  *Before = HalMmioRead8(Register);
  if (Enabled) {
    HalMmioWrite8(Register, Value);
    BootScriptMemWrite8(Register, Value);
  }
  return HalMmioRead8(Register);
}

} // namespace

// Call this before AddPchVersionRecord, which takes both revision ids as arguments. Without a
// policy HOB the register is read twice and not written, so the two normally match.
UINT8 ApplyPchCrid(UINT8 *Before) {
  CONST PCH_POLICY_DATA *Policy =
      (CONST PCH_POLICY_DATA *)GuidHobData(&gPchPolicyHobGuid, sizeof(PCH_POLICY_DATA), nullptr);
  return ApplyCrid(PCH_CRID_REGISTER, PCH_CRID_VALUE, Policy != nullptr && (Policy->CridFlags & 1) != 0, Before);
}

namespace {

// First way: the RAID option ROM of a PCI function. The image comes from the device, so the
// data structure it points to must lie inside it.
BOOLEAN RaidOptionRomVersion(UINT8 *Major, UINT8 *Minor) {
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  if (EFI_ERROR(gBootServices->LocateHandleBuffer(ByProtocol, &gPciIoGuid, nullptr, &Count, &Handles))) {
    return FALSE;
  }
  BOOLEAN Found = FALSE;
  for (UINTN Index = 0; Index < Count; Index++) {
    EFI_PCI_IO_PROTOCOL *PciIo = nullptr;
    if (EFI_ERROR(gBootServices->HandleProtocol(Handles[Index], &gPciIoGuid, (VOID **)&PciIo)) || PciIo == nullptr) {
      continue;
    }
    CONST UINT8 *Rom = (CONST UINT8 *)PciIo->RomImage;
    UINT64 RomSize = PciIo->RomSize;
    if (Rom == nullptr || RomSize < sizeof(PCI_EXPANSION_ROM_HEADER)) {
      continue;
    }
    if (ReadLe16(Rom) != PCI_EXPANSION_ROM_HEADER_SIGNATURE) {
      continue;
    }
    UINT64 Pcir = ReadLe16(Rom + offsetof(PCI_EXPANSION_ROM_HEADER, PcirOffset));
    if (Pcir + offsetof(PCI_DATA_STRUCTURE, CodeType) > RomSize) {
      continue;
    }
    CONST UINT8 *Data = Rom + Pcir;
    CONST UINT8 *Class = Data + offsetof(PCI_DATA_STRUCTURE, ClassCode);
    if (Class[0] == 0x00 && Class[1] == PCI_CLASS_MASS_STORAGE_RAID && Class[2] == PCI_CLASS_MASS_STORAGE) {
      *Major = Data[offsetof(PCI_DATA_STRUCTURE, CodeRevision) + 1];
      *Minor = Data[offsetof(PCI_DATA_STRUCTURE, CodeRevision)];
      Found = TRUE;
    }
  }
  PoolFree(Handles);
  return Found;
}

BOOLEAN NameStartsWith(CONST CHAR16 *Name, CONST CHAR8 *Prefix) {
  for (; *Prefix != 0; Prefix++, Name++) {
    if (*Name != (CHAR16)(UINT8)*Prefix) {
      return FALSE;
    }
  }
  return TRUE;
}

// Second way: the UEFI RAID driver, by its name and its firmware version.
BOOLEAN RaidDriverVersion(UINT8 *Major, UINT8 *Minor) {
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  if (EFI_ERROR(
          gBootServices->LocateHandleBuffer(ByProtocol, &gDriverSupportedEfiVersionGuid, nullptr, &Count, &Handles))) {
    return FALSE;
  }
  BOOLEAN Found = FALSE;
  for (UINTN Index = 0; Index < Count; Index++) {
    EFI_DRIVER_SUPPORTED_EFI_VERSION_PROTOCOL *Version = nullptr;
    EFI_COMPONENT_NAME2_PROTOCOL *ComponentName = nullptr;
    if (EFI_ERROR(gBootServices->HandleProtocol(Handles[Index], &gDriverSupportedEfiVersionGuid, (VOID **)&Version)) ||
        Version == nullptr) {
      continue;
    }
    if (EFI_ERROR(gBootServices->HandleProtocol(Handles[Index], &gComponentName2Guid, (VOID **)&ComponentName)) ||
        ComponentName == nullptr) {
      continue;
    }
    CHAR16 *Name = nullptr;
    if (EFI_ERROR(ComponentName->GetDriverName(ComponentName, "en-US", &Name)) || Name == nullptr) {
      continue;
    }
    if (NameStartsWith(Name, "Intel RST") || NameStartsWith(Name, "Intel(R) RST")) {
      *Major = (UINT8)(Version->FirmwareVersion >> 16);
      *Minor = (UINT8)Version->FirmwareVersion;
      Found = TRUE;
    }
  }
  PoolFree(Handles);
  return Found;
}

} // namespace

VOID AddPchVersionRecord(UINT8 Type, UINT8 Before, UINT8 After) {
  UINT8 RaidMajor = 0, RaidMinor = 0;
  BOOLEAN Raid = RaidOptionRomVersion(&RaidMajor, &RaidMinor);
  // The driver is asked only when no option ROM matched, so an option ROM version takes
  // precedence.
  if (!Raid) {
    Raid = RaidDriverVersion(&RaidMajor, &RaidMinor);
  }
  if (Type < OEM_RECORD_TYPES) {
    return;
  }

  // Entry i belongs to Texts[2i] and Texts[2i + 1]. Adding an entry means changing both array
  // sizes and the count given to PublishRecord together.
  VERSION_ENTRY Entries[10];
  MemZero(Entries, sizeof(Entries));
  SetVersion(&Entries[0], 3, 1, 1, 0);
  SetUnset(&Entries[1], VERSION_UNSET_BUILD);
  SetUnset(&Entries[2], Before);
  SetUnset(&Entries[3], After);
  if (Raid) {
    SetVersion(&Entries[4], RaidMajor, RaidMinor, 0, 0);
  } else {
    SetUnset(&Entries[4], VERSION_UNSET_BUILD);
  }
  SetVersion(&Entries[5], 62, 0, 0, 0);
  SetVersion(&Entries[6], 52, 0, 0, 0);
  SetVersion(&Entries[7], 11, 0, 0, 0);
  SetVersion(&Entries[8], 62, 0, 0, 0);
  SetVersion(&Entries[9], 52, 0, 0, 0);
  CONST CHAR8 *Texts[20] = {
      "Reference Code - SKL PCH",
      nullptr,
      "PCH-CRID Status",
      After == Before ? CridDisabledText : CridEnabledText,
      "PCH-CRID Original Value",
      nullptr,
      "PCH-CRID New Value",
      nullptr,
      "OPROM - RST - RAID",
      nullptr,
      "SKL PCH H Bx Hsio Version",
      nullptr,
      "SKL PCH H Dx Hsio Version",
      nullptr,
      "KBL PCH H Ax Hsio Version",
      nullptr,
      "SKL PCH LP Bx Hsio Version",
      nullptr,
      "SKL PCH LP Cx Hsio Version",
      nullptr,
  };
  PublishRecord(Type, Entries, 10, Texts);
}

namespace {

// The video BIOS answers INT 15h function 5F01h with its version in DX and BX, one nibble each.
UINT16 VideoBiosVersion(VOID) {
  CONST GRAPHICS_POLICY_DATA *Graphics =
      (CONST GRAPHICS_POLICY_DATA *)GuidHobData(&gGraphicsPolicyHobGuid, sizeof(GRAPHICS_POLICY_DATA), nullptr);
  if (Graphics == nullptr || (Graphics->VbiosFlags & 1) == 0) {
    return VERSION_UNSET_BUILD;
  }
  EFI_LEGACY_BIOS_PROTOCOL *LegacyBios = nullptr;
  if (gBootServices->LocateProtocol(&gLegacyBiosGuid, nullptr, (VOID **)&LegacyBios) != EFI_SUCCESS ||
      LegacyBios == nullptr) {
    return VERSION_UNSET_BUILD;
  }
  EFI_IA32_REGISTER_SET Regs;
  MemZero(&Regs, sizeof(Regs));
  Regs.X.AX = LEGACY_VBIOS_VERSION_FUNCTION;
  // A carry flag back means the function is not there: the registers hold no version.
  if (LegacyBios->Int86(LegacyBios, 0x15, &Regs)) {
    return VERSION_UNSET_BUILD;
  }
  UINT16 Dx = Regs.X.DX, Bx = Regs.X.BX;
  return (UINT16)((((Dx >> 8) & 0x0F) << 12) | ((Dx & 0x0F) << 8) | (((Bx >> 8) & 0x0F) << 4) | (Bx & 0x0F));
}

} // namespace

VOID AddSaVersionRecord(UINT8 Type) {
  CONST SA_POLICY_DATA *Policy =
      (CONST SA_POLICY_DATA *)GuidHobData(&gSaPolicyHobGuid, sizeof(SA_POLICY_DATA), nullptr);
  UINT8 Before = 0;
  // Done before the type check, so the revision id is applied and recorded for S3 even when the
  // type rules out a record. CridEnable must be exactly 1, whereas the PCH policy tests a single
  // bit.
  UINT8 After = ApplyCrid(SA_CRID_REGISTER, SA_CRID_VALUE, Policy != nullptr && Policy->CridEnable == 1, &Before);
  if (Type < OEM_RECORD_TYPES) {
    return;
  }

  VERSION_ENTRY Entries[7];
  MemZero(Entries, sizeof(Entries));
  SetVersion(&Entries[0], 3, 1, 1, 0);
  // Asks for the HOB data only up to the end of RcVersion, 13 bytes, not the full structure.
  CONST MEMORY_INFO_DATA *Memory = (CONST MEMORY_INFO_DATA *)GuidHobData(
      &gMemoryInfoHobGuid, offsetof(MEMORY_INFO_DATA, RcVersion) + sizeof(((MEMORY_INFO_DATA *)nullptr)->RcVersion),
      nullptr);
  if (Memory != nullptr) {
    SetVersion(&Entries[1], Memory->RcVersion[0], Memory->RcVersion[1], Memory->RcVersion[2], Memory->RcVersion[3]);
  }
  SetVersion(&Entries[2], 3, 1, 1, 0);
  SetUnset(&Entries[3], VERSION_UNSET_BUILD);
  SetUnset(&Entries[4], Before);
  SetUnset(&Entries[5], After);
  SetUnset(&Entries[6], VideoBiosVersion());
  CONST CHAR8 *Texts[14] = {
      "Reference Code - SA - System Agent",
      nullptr,
      "Reference Code - MRC",
      nullptr,
      "SA - PCIe Version",
      nullptr,
      "SA-CRID Status",
      After == Before ? CridDisabledText : CridEnabledText,
      "SA-CRID Original Value",
      nullptr,
      "SA-CRID New Value",
      nullptr,
      "OPROM - VBIOS",
      nullptr,
  };
  PublishRecord(Type, Entries, 7, Texts);
}
