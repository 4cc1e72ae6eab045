// Lookups for drives without Disk Info: the legacy boot table's entry for a device path, the
// name the managing driver gives a controller, and whether a RAID-mode SATA controller runs.
#include "bootscreen/internal.h"
#include "hal/hal.h"
#include "industry/bbs.h"
#include "lib/devicepath/devicepath.h"
#include "uefi/protocol/ata_pass_thru.h"
#include "uefi/protocol/component_name.h"
#include "uefi/protocol/ide_controller_init.h"
#include "uefi/protocol/legacy_bios.h"
#include "uefi/protocol/pci_io.h"

namespace {

CONST EFI_GUID gLegacyBiosGuid = EFI_LEGACY_BIOS_PROTOCOL_GUID;
CONST EFI_GUID gBbsDevicePathGuid = BBS_DEVICE_PATH_PROTOCOL_GUID;
CONST EFI_GUID gDevicePathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;
CONST EFI_GUID gAtaPassThruGuid = EFI_ATA_PASS_THRU_PROTOCOL_GUID;
CONST EFI_GUID gPciIoGuid = EFI_PCI_IO_PROTOCOL_GUID;
CONST EFI_GUID gComponentNameGuid = EFI_COMPONENT_NAME_PROTOCOL_GUID;
CONST EFI_GUID gComponentName2Guid = EFI_COMPONENT_NAME2_PROTOCOL_GUID;
CONST EFI_GUID gIdeControllerInitGuid = EFI_IDE_CONTROLLER_INIT_PROTOCOL_GUID;
CONST EFI_GUID gRaidMarkerGuid = RAID_CONTROLLER_MARKER_PROTOCOL_GUID;

// Stands in as the description when a table entry carries no string segment.
CONST CHAR8 kUnknownDevice[] = "Unknow Device";
CONST CHAR8 kLanguage[] = "en-US";

// The first 64 bytes of configuration space hold every field used here; the last one, BAR5, takes
// bytes 0x24 to 0x27.
#define PCI_CONFIG_HEADER_BYTES 64
#define PCI_SUBCLASS_OFFSET     10
#define PCI_CLASS_OFFSET        11
#define PCI_BAR5_OFFSET         0x24
#define PCI_SUBCLASS_RAID       0x04

// As the compatibility module gave them; asked again after a failure.
UINT16 mBbsCount;
// Null means the table has not been obtained yet, and mBbsCount counts only while this is set. The
// table is read in place and not freed here.
BBS_TABLE *mBbsTable;

CHAR16 *CopyText(CONST CHAR16 *Text) {
  if (Text == nullptr) {
    return nullptr;
  }
  return (CHAR16 *)PoolAllocCopy((WideStrLen(Text) + 1) * sizeof(CHAR16), Text);
}

} // namespace

EFI_STATUS FindBbsEntry(EFI_DEVICE_PATH_PROTOCOL *Path, BBS_DEVICE_INFO *Info) {
  if (mBbsTable == nullptr) {
    EFI_LEGACY_BIOS_PROTOCOL *legacy = nullptr;
    EFI_STATUS status = gBootServices->LocateProtocol(&gLegacyBiosGuid, nullptr, (VOID **)&legacy);
    if (EFI_ERROR(status)) {
      return status;
    }
    UINT16 hddCount = 0;
    HDD_INFO *hddInfo = nullptr;
    status = legacy->GetBbsInfo(legacy, &hddCount, &hddInfo, &mBbsCount, &mBbsTable);
    if (EFI_ERROR(status) || mBbsTable == nullptr) {
      mBbsTable = nullptr;
      mBbsCount = 0;
      return EFI_ERROR(status) ? status : EFI_NOT_FOUND;
    }
  }
  EFI_DEVICE_PATH_PROTOCOL **paths = nullptr;
  EFI_STATUS status = gBootServices->LocateProtocol(&gBbsDevicePathGuid, nullptr, (VOID **)&paths);
  if (EFI_ERROR(status)) {
    return status;
  }
  UINTN index = mBbsCount;
  for (UINTN i = 0; i < mBbsCount; ++i) {
    if (paths[i] != nullptr && DevPathIsEqual(paths[i], Path)) {
      index = i;
      break;
    }
  }
  if (index == mBbsCount) {
    return EFI_NOT_FOUND;
  }
  CONST BBS_TABLE *entry = &mBbsTable[index];
  // A zeroed buffer one longer than the copy, so the description always ends.
  CHAR8 *description = (CHAR8 *)PoolAllocZero(BBS_DESCRIPTION_CHARS + 1);
  if (description == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (entry->DescStringSegment != 0) {
    UINT64 address = (UINT64)entry->DescStringSegment * 16 + entry->DescStringOffset;
    for (UINTN i = 0; i < BBS_DESCRIPTION_CHARS; ++i) {
      description[i] = (CHAR8)HalMmioRead8(address + i);
    }
  } else {
    NarrowStrCopyBounded(description, BBS_DESCRIPTION_CHARS + 1, kUnknownDevice);
  }
  Info->Class = entry->Class;
  Info->SubClass = entry->SubClass;
  Info->DeviceType = entry->DeviceType;
  Info->Description = description;
  return EFI_SUCCESS;
}

CHAR16 *GetAtaControllerName(EFI_DEVICE_PATH_PROTOCOL *Path) {
  EFI_HANDLE device = HandleOnPath(&gDevicePathGuid, Path, nullptr);
  EFI_HANDLE controller = HandleOnPath(&gAtaPassThruGuid, Path, nullptr);
  if (device == nullptr || controller == nullptr) {
    return nullptr;
  }
  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *entries = nullptr;
  UINTN count = 0;
  if (EFI_ERROR(gBootServices->OpenProtocolInformation(controller, &gDevicePathGuid, &entries, &count))) {
    return nullptr;
  }
  CHAR16 *name = nullptr;
  EFI_STATUS last = EFI_NOT_FOUND;
  for (UINTN i = 0; i < count; ++i) {
    if (!(entries[i].Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER)) {
      continue;
    }
    EFI_COMPONENT_NAME2_PROTOCOL *names = nullptr;
    last = gBootServices->HandleProtocol(entries[i].AgentHandle, &gComponentName2Guid, (VOID **)&names);
    if (EFI_ERROR(last)) {
      continue;
    }
    CHAR16 *found = nullptr;
    last = names->GetControllerName(names, controller, device, kLanguage, &found);
    if (!EFI_ERROR(last)) {
      PoolFree(name);
      name = CopyText(found);
    }
  }
  PoolFree(entries);
  // The last agent asked decides: a failure there gives no name.
  if (EFI_ERROR(last) && name != nullptr) {
    PoolFree(name);
    name = nullptr;
  }
  return name != nullptr ? name : GetPciControllerName(Path);
}

CHAR16 *GetPciControllerName(EFI_DEVICE_PATH_PROTOCOL *Path) {
  EFI_HANDLE device = HandleOnPath(&gDevicePathGuid, Path, nullptr);
  EFI_HANDLE pci = HandleOnPath(&gPciIoGuid, Path, nullptr);
  if (device == nullptr || pci == nullptr) {
    return nullptr;
  }
  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *entries = nullptr;
  UINTN count = 0;
  if (EFI_ERROR(gBootServices->OpenProtocolInformation(pci, &gPciIoGuid, &entries, &count))) {
    return nullptr;
  }
  CHAR16 *name = nullptr;
  for (UINTN i = 0; i < count && name == nullptr; ++i) {
    if (!(entries[i].Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER)) {
      continue;
    }
    // The older protocol when the agent offers it, else the newer one; both are asked in "en-US".
    EFI_COMPONENT_NAME2_PROTOCOL *names = nullptr;
    if (EFI_ERROR(gBootServices->HandleProtocol(entries[i].AgentHandle, &gComponentNameGuid, (VOID **)&names)) &&
        EFI_ERROR(gBootServices->HandleProtocol(entries[i].AgentHandle, &gComponentName2Guid, (VOID **)&names))) {
      continue;
    }
    CHAR16 *found = nullptr;
    if (!EFI_ERROR(names->GetControllerName(names, pci, device, kLanguage, &found)) && found != nullptr) {
      name = CopyText(found);
    }
  }
  PoolFree(entries);
  return name;
}

BOOLEAN IsRaidControllerPresent(VOID) {
  UINTN count = 0;
  EFI_HANDLE *handles = nullptr;
  if (EFI_ERROR(gBootServices->LocateHandleBuffer(ByProtocol, &gIdeControllerInitGuid, nullptr, &count, &handles))) {
    return FALSE;
  }
  EFI_HANDLE raid = nullptr;
  for (UINTN i = 0; i < count && raid == nullptr; ++i) {
    EFI_PCI_IO_PROTOCOL *pciIo = nullptr;
    if (EFI_ERROR(gBootServices->HandleProtocol(handles[i], &gPciIoGuid, (VOID **)&pciIo))) {
      continue;
    }
    UINT8 config[PCI_CONFIG_HEADER_BYTES];
    MemZero(config, sizeof(config));
    if (EFI_ERROR(pciIo->Pci.Read(pciIo, EfiPciIoWidthUint8, 0, sizeof(config), config))) {
      continue;
    }
    UINT32 bar5 = ReadLe32(config + PCI_BAR5_OFFSET);
    if (config[PCI_CLASS_OFFSET] == PCI_CLASS_MASS_STORAGE && config[PCI_SUBCLASS_OFFSET] == PCI_SUBCLASS_RAID &&
        bar5 != 0) {
      raid = handles[i];
    }
  }
  PoolFree(handles);
  if (raid == nullptr) {
    return FALSE;
  }
  VOID *iface = nullptr;
  if (EFI_ERROR(gBootServices->HandleProtocol(raid, &gRaidMarkerGuid, &iface))) {
    return FALSE;
  }
  return !EFI_ERROR(gBootServices->HandleProtocol(raid, &gAtaPassThruGuid, &iface));
}
