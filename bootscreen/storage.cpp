// Storage devices: what kind each Block I/O handle is, and the body line of the kinds shown
// ("Fixed Disk: ", "ATAPI CD-ROM: ", "USB Device: ", "NVMe Device: ").
#include "bootscreen/internal.h"
#include "industry/ata.h"
#include "industry/nvme.h"
#include "lib/devicepath/devicepath.h"
#include "uefi/protocol/ata_pass_thru.h"
#include "uefi/protocol/block_io.h"
#include "uefi/protocol/disk_info.h"
#include "uefi/protocol/isa_io.h"
#include "uefi/protocol/nvme_pass_thru.h"
#include "uefi/protocol/scsi_io.h"
#include "uefi/protocol/usb_io.h"

namespace {

CONST EFI_GUID gBlockIoGuid = EFI_BLOCK_IO_PROTOCOL_GUID;
CONST EFI_GUID gDiskInfoGuid = EFI_DISK_INFO_PROTOCOL_GUID;
CONST EFI_GUID gIdeInterfaceGuid = EFI_DISK_INFO_IDE_INTERFACE_GUID;
CONST EFI_GUID gAhciInterfaceGuid = EFI_DISK_INFO_AHCI_INTERFACE_GUID;
CONST EFI_GUID gIsaIoGuid = EFI_ISA_IO_PROTOCOL_GUID;
CONST EFI_GUID gScsiIoGuid = EFI_SCSI_IO_PROTOCOL_GUID;
CONST EFI_GUID gUsbIoGuid = EFI_USB_IO_PROTOCOL_GUID;
CONST EFI_GUID gAtaPassThruGuid = EFI_ATA_PASS_THRU_PROTOCOL_GUID;
CONST EFI_GUID gNvmePassThruGuid = EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL_GUID;
CONST EFI_GUID gScreenVariableGuid = BOOT_SCREEN_VARIABLE_GUID;
CONST EFI_GUID gDevicePathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;

#define FLOPPY_HID_A   0x060441D0u // PNP0604
#define FLOPPY_HID_B   0x070041D0u // PNP0700
// AHCI ports are counted from 0, so six ports qualify; NameAtaDevice gives drives on higher ports
// no line.
#define AHCI_LAST_PORT 5

// The legacy IDE channels, as the compatibility driver names them.
CONST CHAR16 *CONST kIdePaths[] = {
    u"PciRoot(0x0)/Pci(0x1f,0x2)/Ata(Primary,Master,0x0)", u"PciRoot(0x0)/Pci(0x1f,0x2)/Ata(Secondary,Master,0x0)",
    u"PciRoot(0x0)/Pci(0x1f,0x2)/Ata(Primary,Slave,0x0)",  u"PciRoot(0x0)/Pci(0x1f,0x2)/Ata(Secondary,Slave,0x0)",
    u"PciRoot(0x0)/Pci(0x1f,0x5)/Ata(Primary,Master,0x0)", u"PciRoot(0x0)/Pci(0x1f,0x5)/Ata(Secondary,Master,0x0)",
};

// The USB mass-storage driver's private record around its Block I/O interface.
#define USB_STORAGE_SIGNATURE        0x4D627355u // "UsbM"
#define USB_STORAGE_SIGNATURE_BEFORE 72
#define USB_STORAGE_NAME_AFTER       176

#define LINE_CHARS       40
#define LINE_LIMIT       39
#define MODEL_SHOWN      24
#define NAME_BYTES       160
#define USB_LINE_CHARS   80
#define NVME_MODEL_BYTES 80
#define NVME_TIMEOUT     50000000ull // 100 ns units: 5 seconds

template <typename T> T *HandleInterface(EFI_HANDLE Handle, CONST EFI_GUID *Guid) {
  VOID *iface = nullptr;
  if (EFI_ERROR(gBootServices->HandleProtocol(Handle, Guid, &iface))) {
    return nullptr;
  }
  return (T *)iface;
}

UINT32 Classify(DIAG_DEVICE *Device) {
  EFI_HANDLE h = Device->Handle;
  EFI_DISK_INFO_PROTOCOL *diskInfo = HandleInterface<EFI_DISK_INFO_PROTOCOL>(h, &gDiskInfoGuid);
  if (diskInfo != nullptr &&
      (GuidEqual(&diskInfo->Interface, &gIdeInterfaceGuid) || GuidEqual(&diskInfo->Interface, &gAhciInterfaceGuid))) {
    return DIAG_CLASS_ATA;
  }
  EFI_ISA_IO_PROTOCOL *isa = HandleInterface<EFI_ISA_IO_PROTOCOL>(h, &gIsaIoGuid);
  if (isa != nullptr && isa->ResourceList != nullptr &&
      (isa->ResourceList->Device.HID == FLOPPY_HID_A || isa->ResourceList->Device.HID == FLOPPY_HID_B)) {
    return DIAG_CLASS_FLOPPY;
  }
  if (HandleInterface<EFI_SCSI_IO_PROTOCOL>(h, &gScsiIoGuid) != nullptr) {
    return DIAG_CLASS_SCSI;
  }
  EFI_USB_IO_PROTOCOL *usb = HandleInterface<EFI_USB_IO_PROTOCOL>(h, &gUsbIoGuid);
  EFI_USB_INTERFACE_DESCRIPTOR interface;
  if (usb != nullptr && !EFI_ERROR(usb->UsbGetInterfaceDescriptor(usb, &interface)) &&
      interface.InterfaceClass == USB_CLASS_MASS_STORAGE) {
    return DIAG_CLASS_USB_STORAGE;
  }
  EFI_DEVICE_PATH_PROTOCOL *path = DevPathOfHandle(h);
  if (DevPathFindLastNode(path, MESSAGING_DEVICE_PATH, MSG_DEVICE_LOGICAL_UNIT_DP) != nullptr) {
    return DIAG_CLASS_USB_STORAGE;
  }
  if (HandleOnPath(&gAtaPassThruGuid, path, nullptr) != nullptr) {
    return DIAG_CLASS_ATA;
  }
  if (HandleOnPath(&gNvmePassThruGuid, path, nullptr) != nullptr) {
    return DIAG_CLASS_NVME;
  }
  BBS_DEVICE_INFO bbs = {0, 0, 0, nullptr};
  if (path != nullptr && !EFI_ERROR(FindBbsEntry(path, &bbs))) {
    PoolFree(bbs.Description);
    if (bbs.Class == PCI_CLASS_MASS_STORAGE && bbs.DeviceType == BBS_TYPE_HARDDISK) {
      return DIAG_CLASS_ATA;
    }
  }
  return Device->Class;
}

VOID AddBodyLine(CONST CHAR16 *Text) {
  AddScreenLine(nullptr, Text, REGION_BODY);
}

// ---- ATA and ATAPI drives ----

BOOLEAN OnFixedIdePath(EFI_DEVICE_PATH_PROTOCOL *Path) {
  for (CONST CHAR16 *text : kIdePaths) {
    EFI_DEVICE_PATH_PROTOCOL *fixed = DevPathFromText(text);
    BOOLEAN equal = fixed != nullptr && DevPathIsEqual(fixed, Path);
    PoolFree(fixed);
    if (equal) {
      return TRUE;
    }
  }
  return FALSE;
}

// Without Disk Info: the legacy boot table's description, else the controller's name.
VOID NameAtaFromTables(EFI_DEVICE_PATH_PROTOCOL *Path) {
  BBS_DEVICE_INFO bbs = {0, 0, 0, nullptr};
  CHAR16 *name = nullptr;
  UINT16 label = STR_FIXED_DISK;
  if (!EFI_ERROR(FindBbsEntry(Path, &bbs))) {
    label =
        bbs.Class == PCI_CLASS_MASS_STORAGE && bbs.DeviceType == BBS_TYPE_HARDDISK ? STR_FIXED_DISK : STR_ATAPI_CDROM;
    if (bbs.Description != nullptr) {
      UINTN length = NarrowStrLen(bbs.Description);
      name = (CHAR16 *)PoolAllocZero((length + 1) * sizeof(CHAR16));
      UINTN first = 0;
      while (first < length && bbs.Description[first] == ' ') {
        ++first;
      }
      UINTN last = length;
      while (last > first && bbs.Description[last - 1] == ' ') {
        --last;
      }
      for (UINTN i = first; name != nullptr && i < last; ++i) {
        name[i - first] = (CHAR16)(UINT8)bbs.Description[i];
      }
      PoolFree(bbs.Description);
    }
  } else {
    name = GetAtaControllerName(Path);
  }
  CHAR16 *text = HiiFetchString(label, nullptr);
  CHAR16 *line = (CHAR16 *)PoolAllocZero(LINE_CHARS * sizeof(CHAR16));
  if (text != nullptr && line != nullptr) {
    WideStrCopyBounded(line, LINE_CHARS, text);
    if (name != nullptr && WideStrLen(line) + WideStrLen(name) <= LINE_LIMIT) {
      WideStrAppendBounded(line, LINE_CHARS, name);
    }
    AddBodyLine(line);
  }
  CHAR16 *all[] = {text, line, name};
  for (CHAR16 *p : all) {
    PoolFree(p);
  }
}

VOID NameAtaDevice(DIAG_DEVICE *Device) {
  EFI_DEVICE_PATH_PROTOCOL *path = DevPathOfHandle(Device->Handle);
  if (path == nullptr) {
    return;
  }
  CONST EFI_DEVICE_PATH_PROTOCOL *sataNode = DevPathFindLastNode(path, MESSAGING_DEVICE_PATH, MSG_SATA_DP);
  BOOLEAN sata = sataNode != nullptr && DevPathNodeLength(sataNode) >= sizeof(SATA_DEVICE_PATH);
  UINT16 port = sata ? ReadLe16((CONST UINT8 *)sataNode + offsetof(SATA_DEVICE_PATH, HBAPortNumber)) : 0;
  EFI_DISK_INFO_PROTOCOL *diskInfo = HandleInterface<EFI_DISK_INFO_PROTOCOL>(Device->Handle, &gDiskInfoGuid);
  if (diskInfo == nullptr) {
    NameAtaFromTables(path);
    return;
  }
  if (GuidEqual(&diskInfo->Interface, &gIdeInterfaceGuid)) {
    if (!OnFixedIdePath(path)) {
      return;
    }
  } else if (GuidEqual(&diskInfo->Interface, &gAhciInterfaceGuid)) {
    if (!sata || port > AHCI_LAST_PORT) {
      return;
    }
  } else {
    return;
  }
  UINT8 *identify = (UINT8 *)PoolAllocZero(ATA_IDENTIFY_BYTES);
  if (identify == nullptr) {
    return;
  }
  UINT32 size = ATA_IDENTIFY_BYTES;
  if (EFI_ERROR(diskInfo->Identify(diskInfo, identify, &size))) {
    PoolFree(identify);
    return;
  }
  UINT16 config = ReadLe16(identify);
  UINT16 label = STR_FIXED_DISK;
  if ((config & ATA_IDENTIFY_ATAPI_BIT) && config != ATA_IDENTIFY_CFA_CONFIG_A && config != ATA_IDENTIFY_CFA_CONFIG_B) {
    if (IsRaidControllerPresent()) {
      PoolFree(identify);
      return;
    }
    label = STR_ATAPI_CDROM;
  }
  // The model words only (27 to 46), each swapped until a word with a zero byte.
  UINT8 *model = identify + ATA_IDENTIFY_MODEL_OFFSET;
  for (UINTN w = 0; w < ATA_IDENTIFY_MODEL_WORDS; ++w) {
    UINT8 *b = model + 2 * w;
    if (b[0] == 0 || b[1] == 0) {
      break;
    }
    UINT8 t = b[0];
    b[0] = b[1];
    b[1] = t;
  }
  CHAR16 *text = HiiFetchString(label, nullptr);
  CHAR16 *line = (CHAR16 *)PoolAllocZero(LINE_CHARS * sizeof(CHAR16));
  if (text != nullptr && line != nullptr) {
    WideStrCopyBounded(line, LINE_CHARS, text);
    UINTN labelLength = WideStrLen(line);
    UINTN at = labelLength;
    for (UINTN i = 0; i < ATA_IDENTIFY_MODEL_WORDS * 2 && model[i] != 0 && at < LINE_LIMIT; ++i) {
      line[at++] = (CHAR16)model[i];
    }
    line[at] = 0;
    // The label and at most 24 characters of the model, blanks included.
    UINTN keep = labelLength + MODEL_SHOWN < at ? labelLength + MODEL_SHOWN : at;
    line[keep] = 0;
    SetDeviceName(Device, line, (keep + 1) * sizeof(CHAR16));
    AddBodyLine(line);
  }
  PoolFree(text);
  PoolFree(line);
  PoolFree(identify);
}

// ---- USB mass storage ----

BOOLEAN IsUsbStorageRecord(EFI_BLOCK_IO_PROTOCOL *BlockIo) {
  return ReadLe32((CONST UINT8 *)BlockIo - USB_STORAGE_SIGNATURE_BEFORE) == USB_STORAGE_SIGNATURE;
}

// The device name the USB mass-storage driver keeps beside its Block I/O interface; only
// where its signature says the record is there.
CONST CHAR16 *PrivateName(EFI_BLOCK_IO_PROTOCOL *BlockIo) {
  if (!IsUsbStorageRecord(BlockIo)) {
    return nullptr;
  }
  CHAR16 *name = nullptr;
  MemCopy(&name, (CONST UINT8 *)BlockIo + USB_STORAGE_NAME_AFTER, sizeof(name));
  return name;
}

// "<maker> <product>" from the descriptors (a new string), or null. A device with no
// language has no strings to ask for.
CHAR16 *DescriptorName(EFI_USB_IO_PROTOCOL *Usb) {
  EFI_USB_DEVICE_DESCRIPTOR device;
  UINT16 *languages = nullptr;
  UINT16 tableSize = 0;
  if (EFI_ERROR(Usb->UsbGetDeviceDescriptor(Usb, &device)) ||
      EFI_ERROR(Usb->UsbGetSupportedLanguages(Usb, &languages, &tableSize)) || languages == nullptr ||
      tableSize < sizeof(UINT16)) {
    return nullptr;
  }
  UINT16 language = languages[0];
  CHAR16 *maker = nullptr;
  CHAR16 *product = nullptr;
  CHAR16 *name = nullptr;
  if (!EFI_ERROR(Usb->UsbGetStringDescriptor(Usb, language, device.StrManufacturer, &maker)) &&
      !EFI_ERROR(Usb->UsbGetStringDescriptor(Usb, language, device.StrProduct, &product)) && product != nullptr) {
    UINTN makerLength = maker != nullptr ? WideStrLen(maker) : 0;
    UINTN capacity = makerLength + 1 + WideStrLen(product) + 1;
    name = (CHAR16 *)PoolAllocZero(capacity * sizeof(CHAR16));
    if (name != nullptr) {
      if (makerLength != 0) {
        WideStrCopyBounded(name, capacity, maker);
        WideStrAppendBounded(name, capacity, u" ");
      }
      WideStrAppendBounded(name, capacity, product);
    }
  }
  PoolFree(maker);
  PoolFree(product);
  return name;
}

VOID ShowUsbLine(DIAG_DEVICE *Device, CONST CHAR16 *Name) {
  CHAR16 *label = HiiFetchString(STR_USB_DEVICE, nullptr);
  if (label == nullptr) {
    return;
  }
  // The buffer is sized to fit both texts, so unlike the ATA line this one is not held to 39
  // characters.
  UINTN capacity = WideStrLen(label) + WideStrLen(Name) + 1;
  CHAR16 *line = (CHAR16 *)PoolAllocZero(capacity * sizeof(CHAR16));
  if (line != nullptr) {
    WideStrCopyBounded(line, capacity, label);
    WideStrAppendBounded(line, capacity, Name);
    // The record and the line store each make their own copy, which is why the line can be freed
    // right after.
    SetDeviceName(Device, line, capacity * sizeof(CHAR16));
    AddBodyLine(line);
    PoolFree(line);
  }
  PoolFree(label);
}

// The name of the storage driver's record on the handle whose device path is the whole of Path.
CONST CHAR16 *PrivateNameOnPath(EFI_DEVICE_PATH_PROTOCOL *Path) {
  BOOLEAN whole = FALSE;
  EFI_HANDLE found = HandleOnPath(&gDevicePathGuid, Path, &whole);
  if (found == nullptr || !whole) {
    return nullptr;
  }
  EFI_BLOCK_IO_PROTOCOL *blockIo = HandleInterface<EFI_BLOCK_IO_PROTOCOL>(found, &gBlockIoGuid);
  return blockIo != nullptr ? PrivateName(blockIo) : nullptr;
}

// Without USB I/O the storage driver's record alone names the device, behind the built-in text.
VOID ShowUnitLine(DIAG_DEVICE *Device, EFI_BLOCK_IO_PROTOCOL *BlockIo) {
  if (!IsUsbStorageRecord(BlockIo)) {
    return;
  }
  CHAR16 *line = (CHAR16 *)PoolAllocZero(USB_LINE_CHARS * sizeof(CHAR16));
  if (line == nullptr) {
    return;
  }
  WideStrCopyBounded(line, USB_LINE_CHARS, u"USB Device: ");
  CONST CHAR16 *name = PrivateName(BlockIo);
  if (name != nullptr) {
    // A name that does not fit is left out; the label stays.
    WideStrAppendBounded(line, USB_LINE_CHARS, name);
  }
  SetDeviceName(Device, line, USB_LINE_CHARS * sizeof(CHAR16));
  AddBodyLine(line);
  PoolFree(line);
}

VOID NameUsbStorage(DIAG_DEVICE *Device, EFI_BLOCK_IO_PROTOCOL *BlockIo) {
  UINTN count = 0;
  EFI_HANDLE *handles = nullptr;
  if (EFI_ERROR(gBootServices->LocateHandleBuffer(ByProtocol, &gBlockIoGuid, nullptr, &count, &handles))) {
    return;
  }
  EFI_HANDLE owner = nullptr;
  for (UINTN i = 0; i < count && owner == nullptr; ++i) {
    EFI_BLOCK_IO_PROTOCOL *b = nullptr;
    if (EFI_ERROR(gBootServices->HandleProtocol(handles[i], &gBlockIoGuid, (VOID **)&b))) {
      break;
    }
    if (b == BlockIo) {
      owner = handles[i];
    }
  }
  PoolFree(handles);
  if (owner == nullptr) {
    return;
  }
  EFI_USB_IO_PROTOCOL *usb = HandleInterface<EFI_USB_IO_PROTOCOL>(owner, &gUsbIoGuid);
  if (usb == nullptr) {
    ShowUnitLine(Device, BlockIo);
    return;
  }
  EFI_DEVICE_PATH_PROTOCOL *path = DevPathOfHandle(Device->Handle);
  if (path == nullptr) {
    return;
  }
  CONST CHAR16 *privateName = PrivateNameOnPath(path);
  if (privateName != nullptr) {
    ShowUsbLine(Device, privateName);
    return;
  }
  CHAR16 *name = DescriptorName(usb);
  if (name != nullptr) {
    ShowUsbLine(Device, name);
    PoolFree(name);
  }
}

// ---- NVMe ----

VOID NameNvmeDevice(DIAG_DEVICE *Device) {
  EFI_HANDLE controller = HandleOnPath(&gNvmePassThruGuid, DevPathOfHandle(Device->Handle), nullptr);
  EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL *nvme =
      controller != nullptr ? HandleInterface<EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL>(controller, &gNvmePassThruGuid)
                            : nullptr;
  if (nvme == nullptr) {
    return;
  }
  UINT8 *data = (UINT8 *)PoolAllocZero(NVME_IDENTIFY_DATA_BYTES);
  if (data == nullptr) {
    return;
  }
  EFI_NVM_EXPRESS_COMMAND command;
  EFI_NVM_EXPRESS_COMPLETION completion;
  EFI_NVM_EXPRESS_PASS_THRU_COMMAND_PACKET packet;
  MemZero(&command, sizeof(command));
  MemZero(&completion, sizeof(completion));
  MemZero(&packet, sizeof(packet));
  command.Cdw0 = NVME_ADMIN_IDENTIFY_OPCODE;
  command.Flags = CDW10_VALID;
  command.Nsid = 0;
  command.Cdw10 = NVME_IDENTIFY_CNS_CONTROLLER;
  packet.CommandTimeout = NVME_TIMEOUT;
  packet.TransferBuffer = data;
  packet.TransferLength = NVME_IDENTIFY_DATA_BYTES;
  packet.QueueType = NVME_ADMIN_QUEUE;
  packet.NvmeCmd = &command;
  packet.NvmeCompletion = &completion;
  if (!EFI_ERROR(nvme->PassThru(nvme, 0, &packet, nullptr))) {
    CHAR16 *model = (CHAR16 *)PoolAllocZero(NVME_MODEL_BYTES);
    data[NVME_ID_CTRL_MODEL_OFFSET + NVME_ID_CTRL_MODEL_BYTES - 1] = 0;
    if (model != nullptr) {
      for (UINTN i = 0; i + 1 < NVME_ID_CTRL_MODEL_BYTES && data[NVME_ID_CTRL_MODEL_OFFSET + i] != 0; ++i) {
        model[i] = (CHAR16)data[NVME_ID_CTRL_MODEL_OFFSET + i];
      }
      CHAR16 *line = (CHAR16 *)PoolAllocZero(NVME_MODEL_BYTES * sizeof(CHAR16));
      if (line != nullptr) {
        WideStrCopyBounded(line, NVME_MODEL_BYTES, u"NVMe Device: ");
        WideStrAppendBounded(line, NVME_MODEL_BYTES, model);
        AddBodyLine(line);
        PoolFree(line);
      }
      PoolFree(model);
    }
  }
  PoolFree(data);
}

} // namespace

VOID SetDeviceName(DIAG_DEVICE *Device, CONST CHAR16 *Text, UINTN Bytes) {
  CHAR16 *name = (CHAR16 *)PoolAllocZero(Bytes);
  if (name == nullptr) {
    return;
  }
  WideStrCopyBounded(name, Bytes / sizeof(CHAR16), Text);
  PoolFree(Device->Name);
  Device->Name = name;
}

VOID ClassifyBlockDevice(DIAG_DEVICE *Device) {
  EFI_BLOCK_IO_PROTOCOL *blockIo = HandleInterface<EFI_BLOCK_IO_PROTOCOL>(Device->Handle, &gBlockIoGuid);
  if (blockIo == nullptr) {
    return;
  }
  Device->Class = Classify(Device);
  switch (Device->Class) {
  case DIAG_CLASS_ATA:
    NameAtaDevice(Device);
    break;
  case DIAG_CLASS_USB_STORAGE: {
    UINT16 marker = 0;
    UINTN size = sizeof(marker);
    if (!EFI_ERROR(
            gRuntimeServices->GetVariable(DIAG_SCREEN_VARIABLE_NAME, &gScreenVariableGuid, nullptr, &size, &marker)) &&
        size == sizeof(marker) && marker == DIAG_SCREEN_VARIABLE_VALUE) {
      NameUsbStorage(Device, blockIo);
    }
    break;
  }
  case DIAG_CLASS_SCSI:
    SetDeviceName(Device, u"SCSI Device: ", NAME_BYTES);
    break;
  case DIAG_CLASS_FLOPPY:
    SetDeviceName(Device, u"ISA Floppy ", NAME_BYTES);
    break;
  case DIAG_CLASS_NVME:
    NameNvmeDevice(Device);
    break;
  default:
    break;
  }
}
