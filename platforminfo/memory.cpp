// SMBIOS memory records: the physical memory array (type 16), one memory device (type 17) per
// board position that has a socket, and the array's mapped address range (type 19), from the
// memory controller's result HOB and the memory configuration of the platform policy.
#include "lib/support/print.h"
#include "platforminfo/internal.h"

namespace {

CONST EFI_GUID gMemoryInfoHobGuid = MEMORY_INFO_HOB_GUID;
CONST EFI_GUID gMemoryPolicyGuid = MEMORY_POLICY_PROTOCOL_GUID;
CONST EFI_GUID gMemoryConfigBlockGuid = MEMORY_CONFIG_BLOCK_GUID;

} // namespace

struct MEMORY_MANUFACTURER {
  UINT8 Bank; // continuation count, parity bit dropped
  UINT8 Code;
  CONST CHAR8 *Name;
};

namespace {

CONST MEMORY_MANUFACTURER MemoryManufacturerTable[] = {
    {0, 0x2C, "Micron"},    {0, 0xAD, "SK Hynix"}, {0, 0xCE, "Samsung"},
    {1, 0x4F, "Transcend"}, {1, 0x98, "Kingston"}, {2, 0xFE, "Elpida"},
};

CONST CHAR8 *CONST DeviceLocators[MEMORY_POSITIONS] = {"ChannelA-DIMM0", "ChannelA-DIMM1", "ChannelB-DIMM0",
                                                       "ChannelB-DIMM1"};
CONST CHAR8 *CONST BankLocators[MEMORY_POSITIONS] = {"BANK 0", "BANK 1", "BANK 2", "BANK 3"};
CONST CHAR8 AssetTag[] = "9876543210";

#define MEMORY_TEXT_BUFFER_SIZE    100
#define KB_PER_GIB                 (1024ull * 1024ull)
// Offsets count from the start of SpdSave and the end is inclusive: 9 to 28 gives 20 characters,
// 11 to 28 gives 18.
#define SPD_PART_NUMBER_END        28
#define SPD_PART_NUMBER_START_DDR4 9
#define SPD_PART_NUMBER_START_DDR3 11

// The HOB must reach the last position's SPD bytes; the rest of the last channel's record is never
// read, so a producer may leave it out.
#define MEMORY_INFO_MINIMUM_SIZE                                                                                       \
  (offsetof(MEMORY_INFO_DATA, Channel) + (MEMORY_CHANNELS - 1) * sizeof(MEMORY_INFO_CHANNEL) +                         \
   offsetof(MEMORY_INFO_CHANNEL, Reserved))
// Stops the build when a layout change moves the boundary that the HOB size check relies on.
static_assert(MEMORY_INFO_MINIMUM_SIZE == 637, "memory info fields read");

// Board positions A0, A1, B0, B1: channel = position / 2, DIMM = position mod 2.
CONST MEMORY_INFO_DIMM *DimmAt(CONST MEMORY_INFO_DATA *Info, UINTN Position) {
  return &Info->Channel[Position / MEMORY_DIMMS_PER_CHANNEL].Dimm[Position % MEMORY_DIMMS_PER_CHANNEL];
}

BOOLEAN DimmPopulated(CONST MEMORY_INFO_DIMM *Dimm) {
  return Dimm->Status == DIMM_STATUS_PRESENT && Dimm->SizeMb != 0;
}

BOOLEAN SocketExists(CONST UINT8 *SlotMap, UINTN Position) {
  return (SlotMap[Position / MEMORY_DIMMS_PER_CHANNEL] & (1u << (Position % MEMORY_DIMMS_PER_CHANNEL))) != 0;
}

// Slot maps from the memory configuration block. A policy without that block says nothing about
// the sockets; the board's full layout (both positions of both channels) is assumed then, so that
// every module the memory controller found is still described.
VOID ReadSlotMaps(CONST MEMORY_POLICY_PROTOCOL *Policy, UINT8 *SlotMap) {
  SlotMap[0] = SLOT_MAP_DIMM0 | SLOT_MAP_DIMM1;
  SlotMap[1] = SLOT_MAP_DIMM0 | SLOT_MAP_DIMM1;
  if (Policy == nullptr) {
    return;
  }
  CONST UINT8 *Table = (CONST UINT8 *)Policy;
  UINTN TableSize = Policy->TableSize;
  UINTN Offset = sizeof(CONFIG_BLOCK_TABLE_HEADER);
  for (UINTN Index = 0; Index < Policy->NumberOfBlocks; Index++) {
    if (Offset + sizeof(CONFIG_BLOCK_HEADER) > TableSize) {
      return;
    }
    CONST CONFIG_BLOCK_HEADER *Block = (CONST CONFIG_BLOCK_HEADER *)(Table + Offset);
    if (GuidEqual(&Block->Guid, &gMemoryConfigBlockGuid)) {
      if (Block->Size >= offsetof(MEMORY_CONFIG_BLOCK, Reserved38) &&
          Offset + offsetof(MEMORY_CONFIG_BLOCK, Reserved38) <= TableSize) {
        CONST MEMORY_CONFIG_BLOCK *Config = (CONST MEMORY_CONFIG_BLOCK *)Block;
        SlotMap[0] = Config->SlotMap[0];
        SlotMap[1] = Config->SlotMap[1];
      }
      return;
    }
    Offset += Block->Size;
  }
}

} // namespace

// Builds the fixed part followed by the packed strings. Null strings are skipped and take no
// number, so a null in the middle would shift the numbers of those after it; callers that store
// string numbers must not leave such gaps.
EFI_STATUS AddMemoryRecord(CONST VOID *Template, CONST CHAR8 *CONST *Strings, UINTN StringCount,
                           EFI_SMBIOS_PROTOCOL *Smbios, EFI_SMBIOS_HANDLE *Handle) {
  UINTN Length = ((CONST EFI_SMBIOS_TABLE_HEADER *)Template)->Length;
  UINTN Size = Length;
  UINTN Present = 0;
  for (UINTN Index = 0; Index < StringCount; Index++) {
    if (Strings == nullptr || Strings[Index] == nullptr) {
      continue;
    }
    Size += NarrowStrLen(Strings[Index]) + 1;
    Present++;
  }
  // Each string already counts its own zero, so one more closes the set, while a record without
  // strings needs two. "ChannelA-DIMM0" and "BANK 0" take 15 + 7 + 1 = 23 bytes after the fixed
  // part.
  Size += Present != 0 ? 1 : 2;
  UINT8 *Record = (UINT8 *)PoolAllocZero(Size);
  if (Record == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  MemCopy(Record, Template, Length);
  UINT8 *Next = Record + Length;
  for (UINTN Index = 0; Index < StringCount; Index++) {
    if (Strings == nullptr || Strings[Index] == nullptr) {
      continue;
    }
    UINTN TextSize = NarrowStrLen(Strings[Index]) + 1;
    MemCopy(Next, Strings[Index], TextSize);
    Next += TextSize;
  }
  // This value asks the SMBIOS protocol to assign a free handle, which it writes back here.
  EFI_SMBIOS_HANDLE NewHandle = SMBIOS_HANDLE_PI_RESERVED;
  EFI_STATUS Status = Smbios->Add(Smbios, nullptr, &NewHandle, (EFI_SMBIOS_TABLE_HEADER *)Record);
  PoolFree(Record);
  // Written whatever Add returned, but left untouched when the allocation above failed, so callers
  // must initialise their handle.
  if (Handle != nullptr) {
    *Handle = NewHandle;
  }
  return Status;
}

namespace {

BOOLEAN IsSoldered(CONST MEMORY_INFO_DIMM *Dimm) {
  return Dimm->SpdDramDeviceType == SPD_DRAM_LPDDR3_ALT || (Dimm->SpdModuleType & 0x0F) == SPD_MODULE_SOLDERED;
}

VOID AddPhysicalMemoryArray(CONST MEMORY_INFO_DATA *Info, CONST UINT8 *SlotMap, EFI_SMBIOS_PROTOCOL *Smbios,
                            EFI_SMBIOS_HANDLE *ArrayHandle) {
  SMBIOS_TABLE_TYPE16 Record;
  MemZero(&Record, sizeof(Record));
  Record.Hdr.Type = 16;
  Record.Hdr.Length = sizeof(Record);
  Record.Location = MEMORY_ARRAY_LOCATION_SYSTEM_BOARD;
  Record.Use = MEMORY_ARRAY_USE_SYSTEM_MEMORY;
  Record.MemoryErrorCorrection =
      Info->EccEnabled ? MEMORY_ERROR_CORRECTION_SINGLE_BIT_ECC : MEMORY_ERROR_CORRECTION_NONE;
  Record.MemoryErrorInformationHandle = MEMORY_ERROR_INFO_NONE;

  UINT64 SolderedKb = 0;
  UINTN SolderedCount = 0;
  for (UINTN Position = 0; Position < MEMORY_POSITIONS; Position++) {
    CONST MEMORY_INFO_DIMM *Dimm = DimmAt(Info, Position);
    if (DimmPopulated(Dimm) && IsSoldered(Dimm)) {
      SolderedKb += (UINT64)Dimm->SizeMb * 1024;
      SolderedCount++;
    }
  }
  UINTN Sockets = 0;
  for (UINTN Position = 0; Position < MEMORY_POSITIONS; Position++) {
    if (SocketExists(SlotMap, Position)) {
      Sockets++;
    }
  }

  // Worked in 64 bits, so that large soldered totals or soldered positions without a socket bit
  // cannot wrap the capacity.
  UINT64 PerSocketKb = (Info->SocketLimit8Gb ? 8 : 16) * KB_PER_GIB;
  UINT64 Open = Sockets > SolderedCount ? Sockets - SolderedCount : 0;
  UINT64 MaximumKb = SolderedKb + Open * PerSocketKb;
  if (MaximumKb >= MEMORY_CAPACITY_EXTENDED) {
    Record.MaximumCapacity = MEMORY_CAPACITY_EXTENDED;
    Record.ExtendedMaximumCapacity = MaximumKb * 1024;
  } else {
    Record.MaximumCapacity = (UINT32)MaximumKb;
  }
  Record.NumberOfMemoryDevices = (UINT16)Sockets;
  AddMemoryRecord(&Record, nullptr, 0, Smbios, ArrayHandle);
}

CONST CHAR8 *ManufacturerName(UINT8 Bank, UINT8 Code) {
  for (UINTN Index = 0; Index < sizeof(MemoryManufacturerTable) / sizeof(MemoryManufacturerTable[0]); Index++) {
    if (MemoryManufacturerTable[Index].Bank == (Bank & 0x7F) && MemoryManufacturerTable[Index].Code == Code) {
      return MemoryManufacturerTable[Index].Name;
    }
  }
  return nullptr;
}

UINT8 MemoryTypeOf(UINT8 DeviceType) {
  switch (DeviceType) {
  case SPD_DRAM_DDR3:
    return MEMORY_TYPE_DDR3;
  case SPD_DRAM_DDR4:
    return MEMORY_TYPE_DDR4;
  case SPD_DRAM_LPDDR3:
  case SPD_DRAM_LPDDR3_ALT:
    return MEMORY_TYPE_LPDDR3;
  default:
    return MEMORY_TYPE_LPDDR4;
  }
}

VOID SetFormFactor(SMBIOS_TABLE_TYPE17 *Record, CONST MEMORY_INFO_DIMM *Dimm) {
  UINT16 Detail = MEMORY_TYPE_DETAIL_SYNCHRONOUS;
  UINT8 FormFactor;
  switch (Dimm->SpdModuleType & 0x0F) {
  case 1:
  case 5:
    FormFactor = MEMORY_FORM_FACTOR_RIMM;
    Detail |= MEMORY_TYPE_DETAIL_REGISTERED;
    break;
  case 2:
  case 6:
    FormFactor = MEMORY_FORM_FACTOR_DIMM;
    Detail |= MEMORY_TYPE_DETAIL_UNBUFFERED;
    break;
  case 3:
  case 9:
  case 12:
  case 13:
    FormFactor =
        Dimm->SpdDramDeviceType == SPD_DRAM_LPDDR3_ALT ? MEMORY_FORM_FACTOR_ROW_OF_CHIPS : MEMORY_FORM_FACTOR_SODIMM;
    Detail |= MEMORY_TYPE_DETAIL_UNBUFFERED;
    break;
  case 14:
    FormFactor = MEMORY_FORM_FACTOR_ROW_OF_CHIPS;
    Detail |= MEMORY_TYPE_DETAIL_UNBUFFERED;
    break;
  default:
    FormFactor = MEMORY_FORM_FACTOR_DIMM;
    break;
  }
  Record->FormFactor = FormFactor;
  Record->TypeDetail = Detail;
}

// Fills the texts of a populated position into Text (zeroed, MEMORY_TEXT_BUFFER_SIZE bytes):
// Strings[2] maker, [3] serial number, [4] asset tag, [5] part number.
VOID PopulatedTexts(CONST MEMORY_INFO_DIMM *Dimm, UINTN PartStart, CHAR8 *Text, CONST CHAR8 **Strings) {
  CONST SPD_MANUFACTURING_DATA *Spd = &Dimm->SpdSave;
  CONST UINT8 *SpdBytes = (CONST UINT8 *)Spd;
  CHAR8 *Next = Text;
  CONST CHAR8 *Maker = ManufacturerName(Spd->ManufacturerBank, Spd->ManufacturerCode);
  if (Maker == nullptr) {
    ByteToHexText(Next, Spd->ManufacturerBank);
    ByteToHexText(Next + 2, Spd->ManufacturerCode);
    Maker = Next;
    Next += 5;
  }
  CHAR8 *Serial = Next;
  for (UINTN Index = 0; Index < sizeof(Spd->SerialNumber); Index++) {
    ByteToHexText(Serial + 2 * Index, Spd->SerialNumber[Index]);
  }
  Next += 2 * sizeof(Spd->SerialNumber) + 1;
  CHAR8 *Part = Next;
  UINTN PartCapacity = (UINTN)(Text + MEMORY_TEXT_BUFFER_SIZE - Part);
  for (UINTN Index = PartStart; Index <= SPD_PART_NUMBER_END; Index++) {
    CHAR8 One[4];
    // A zero byte prints as a blank, so the part number keeps its width.
    AsciiFormatPrint(One, sizeof(One), "%c", (int)SpdBytes[Index]);
    NarrowStrAppendBounded(Part, PartCapacity, One);
  }
  Strings[2] = Maker;
  Strings[3] = Serial;
  Strings[4] = AssetTag;
  Strings[5] = Part;
}

VOID AddMemoryDevices(CONST MEMORY_INFO_DATA *Info, CONST UINT8 *SlotMap, EFI_SMBIOS_HANDLE ArrayHandle,
                      EFI_SMBIOS_PROTOCOL *Smbios) {
  CHAR8 *Text = (CHAR8 *)PoolAllocZero(MEMORY_TEXT_BUFFER_SIZE);
  if (Text == nullptr) {
    return;
  }

  // One part number layout for all positions: DDR4 and LPDDR3 modules use the DDR4 one.
  UINTN PartStart = SPD_PART_NUMBER_START_DDR3;
  for (UINTN Position = 0; Position < MEMORY_POSITIONS; Position++) {
    CONST MEMORY_INFO_DIMM *Dimm = DimmAt(Info, Position);
    if (DimmPopulated(Dimm) &&
        (Dimm->SpdDramDeviceType == SPD_DRAM_LPDDR3 || Dimm->SpdDramDeviceType == SPD_DRAM_DDR4)) {
      PartStart = SPD_PART_NUMBER_START_DDR4;
    }
  }

  for (UINTN Position = 0; Position < MEMORY_POSITIONS; Position++) {
    if (!SocketExists(SlotMap, Position)) {
      continue;
    }
    CONST MEMORY_INFO_DIMM *Dimm = DimmAt(Info, Position);
    SMBIOS_TABLE_TYPE17 Record;
    MemZero(&Record, sizeof(Record));
    Record.Hdr.Type = 17;
    Record.Hdr.Length = sizeof(Record);
    Record.MemoryArrayHandle = ArrayHandle;
    Record.MemoryErrorInformationHandle = MEMORY_ERROR_INFO_NONE;
    CONST CHAR8 *Strings[6] = {DeviceLocators[Position], BankLocators[Position], nullptr, nullptr, nullptr, nullptr};
    UINTN StringCount;
    if (DimmPopulated(Dimm)) {
      MemZero(Text, MEMORY_TEXT_BUFFER_SIZE);
      PopulatedTexts(Dimm, PartStart, Text, Strings);
      StringCount = 6;
      UINT8 Organization = Dimm->SpdModuleOrganization;
      Record.DataWidth = (UINT16)(8u << (Organization & 0x07));
      Record.TotalWidth = (UINT16)(Record.DataWidth + 8u * ((Organization >> 3) & 0x03));
      if (Dimm->SizeMb >= MEMORY_SIZE_EXTENDED) {
        Record.Size = MEMORY_SIZE_EXTENDED;
        Record.ExtendedSize = Dimm->SizeMb;
      } else {
        Record.Size = (UINT16)Dimm->SizeMb;
      }
      SetFormFactor(&Record, Dimm);
      Record.MemoryType = MemoryTypeOf(Dimm->SpdDramDeviceType);
      Record.Speed = Info->MemorySpeed;
      Record.ConfiguredMemoryClockSpeed = Info->MemorySpeed;
      Record.Manufacturer = 3;
      Record.SerialNumber = 4;
      Record.AssetTag = 5;
      Record.PartNumber = 6;
      Record.Attributes = Dimm->RankInDimm & 0x0F;
      if (Info->VddIndex < MEMORY_VDD_PROFILES) {
        Record.ConfiguredVoltage = Info->Vdd[Info->VddIndex].Millivolts;
      }
    } else {
      StringCount = 2;
      Record.FormFactor = MEMORY_FORM_FACTOR_UNKNOWN;
      Record.MemoryType = MEMORY_TYPE_UNKNOWN;
    }
    Record.DeviceLocator = 1;
    Record.BankLocator = 2;
    if (EFI_ERROR(AddMemoryRecord(&Record, Strings, StringCount, Smbios, nullptr))) {
      break;
    }
  }
  PoolFree(Text);
}

EFI_STATUS AddMappedAddress(CONST MEMORY_INFO_DATA *Info, EFI_SMBIOS_HANDLE ArrayHandle, EFI_SMBIOS_PROTOCOL *Smbios) {
  SMBIOS_TABLE_TYPE19 Record;
  MemZero(&Record, sizeof(Record));
  Record.Hdr.Type = 19;
  Record.Hdr.Length = sizeof(Record);
  UINT64 TotalKb = (UINT64)Info->TotalMemoryMb * 1024;
  if (TotalKb > MEMORY_ADDRESS_EXTENDED) {
    // 4 TB and more: the 32-bit fields defer to the byte-granular extended ones.
    Record.StartingAddress = MEMORY_ADDRESS_EXTENDED;
    Record.EndingAddress = MEMORY_ADDRESS_EXTENDED;
    Record.ExtendedStartingAddress = 0;
    Record.ExtendedEndingAddress = TotalKb * 1024 - 1;
  } else if (TotalKb != 0) {
    Record.EndingAddress = (UINT32)(TotalKb - 1);
  }
  Record.MemoryArrayHandle = ArrayHandle;
  UINT8 Populated = 0;
  for (UINTN Position = 0; Position < MEMORY_POSITIONS; Position++) {
    if (DimmPopulated(DimmAt(Info, Position))) {
      Populated++;
    }
  }
  Record.PartitionWidth = Populated;
  return AddMemoryRecord(&Record, nullptr, 0, Smbios, nullptr);
}

} // namespace

EFI_STATUS ProduceMemoryRecords(EFI_SMBIOS_PROTOCOL *Smbios) {
  CONST MEMORY_INFO_DATA *Info =
      (CONST MEMORY_INFO_DATA *)GuidHobData(&gMemoryInfoHobGuid, MEMORY_INFO_MINIMUM_SIZE, nullptr);
  if (Info == nullptr) {
    return EFI_NOT_FOUND;
  }
  MEMORY_POLICY_PROTOCOL *Policy = nullptr;
  EFI_STATUS Status = gBootServices->LocateProtocol(&gMemoryPolicyGuid, nullptr, (VOID **)&Policy);
  // A missing policy means no records at all; the full-layout default applies only when the policy
  // exists without a usable memory block.
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINT8 SlotMap[MEMORY_CHANNELS];
  ReadSlotMaps(Policy, SlotMap);

  // Preset because AddMemoryRecord leaves the handle alone when it runs out of memory, and the
  // later records store it regardless.
  EFI_SMBIOS_HANDLE ArrayHandle = SMBIOS_HANDLE_PI_RESERVED;
  AddPhysicalMemoryArray(Info, SlotMap, Smbios, &ArrayHandle);
  AddMemoryDevices(Info, SlotMap, ArrayHandle, Smbios);
  // Only this last record's status reaches the caller; failures of the array and device records
  // are not reported.
  return AddMappedAddress(Info, ArrayHandle, Smbios);
}
