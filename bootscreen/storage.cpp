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

CONST EFI_GUID kBlockIo = EFI_BLOCK_IO_PROTOCOL_GUID;
CONST EFI_GUID kDiskInfo = EFI_DISK_INFO_PROTOCOL_GUID;
CONST EFI_GUID kIdeInterface = EFI_DISK_INFO_IDE_INTERFACE_GUID;
CONST EFI_GUID kAhciInterface = EFI_DISK_INFO_AHCI_INTERFACE_GUID;
CONST EFI_GUID kIsaIo = EFI_ISA_IO_PROTOCOL_GUID;
CONST EFI_GUID kScsiIo = EFI_SCSI_IO_PROTOCOL_GUID;
CONST EFI_GUID kUsbIo = EFI_USB_IO_PROTOCOL_GUID;
CONST EFI_GUID kAtaPassThru = EFI_ATA_PASS_THRU_PROTOCOL_GUID;
CONST EFI_GUID kNvmePassThru = EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL_GUID;
CONST EFI_GUID kScreenVariable = BOOT_SCREEN_VARIABLE_GUID;
CONST EFI_GUID kDevicePath = EFI_DEVICE_PATH_PROTOCOL_GUID;

#define FLOPPY_HID_A   0x060441D0u // PNP0604
#define FLOPPY_HID_B   0x070041D0u // PNP0700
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

template <typename T> T *Protocol(EFI_HANDLE Handle, CONST EFI_GUID *Guid) {
  VOID *iface = nullptr;
  if (EFI_ERROR(gBootServices->HandleProtocol(Handle, Guid, &iface))) {
    return nullptr;
  }
  return (T *)iface;
}

// LocateDevicePath on a copy of the pointer; the handle, or null.
EFI_HANDLE HandleOnPath(CONST EFI_GUID *Guid, EFI_DEVICE_PATH_PROTOCOL *Path, BOOLEAN *Whole) {
  EFI_DEVICE_PATH_PROTOCOL *rest = Path;
  EFI_HANDLE handle = nullptr;
  if (Path == nullptr || EFI_ERROR(gBootServices->LocateDevicePath(Guid, &rest, &handle))) {
    return nullptr;
  }
  if (Whole != nullptr) {
    *Whole = rest != nullptr && rest->Type == END_DEVICE_PATH_TYPE;
  }
  return handle;
}

UINT16 NodeLength(CONST EFI_DEVICE_PATH_PROTOCOL *Node) {
  return (UINT16)(Node->Length[0] | (Node->Length[1] << 8));
}

// Calls Visit on every node before the end of a valid path.
template <typename F> VOID EachNode(EFI_DEVICE_PATH_PROTOCOL *Path, F Visit) {
  if (Path == nullptr || !DevPathIsValid(Path)) {
    return;
  }
  for (EFI_DEVICE_PATH_PROTOCOL *n = Path; n->Type != END_DEVICE_PATH_TYPE;
       n = (EFI_DEVICE_PATH_PROTOCOL *)((UINT8 *)n + NodeLength(n))) {
    Visit(n);
  }
}

BOOLEAN HasNode(EFI_DEVICE_PATH_PROTOCOL *Path, UINT8 Type, UINT8 SubType) {
  BOOLEAN found = FALSE;
  EachNode(Path, [&](EFI_DEVICE_PATH_PROTOCOL *n) { found = found || (n->Type == Type && n->SubType == SubType); });
  return found;
}

UINT32 Classify(DIAG_DEVICE *Device) {
  EFI_HANDLE h = Device->Handle;
  EFI_DISK_INFO_PROTOCOL *diskInfo = Protocol<EFI_DISK_INFO_PROTOCOL>(h, &kDiskInfo);
  if (diskInfo != nullptr &&
      (GuidEqual(&diskInfo->Interface, &kIdeInterface) || GuidEqual(&diskInfo->Interface, &kAhciInterface))) {
    return DIAG_CLASS_ATA;
  }
  EFI_ISA_IO_PROTOCOL *isa = Protocol<EFI_ISA_IO_PROTOCOL>(h, &kIsaIo);
  if (isa != nullptr && isa->ResourceList != nullptr &&
      (isa->ResourceList->Device.HID == FLOPPY_HID_A || isa->ResourceList->Device.HID == FLOPPY_HID_B)) {
    return DIAG_CLASS_FLOPPY;
  }
  if (Protocol<EFI_SCSI_IO_PROTOCOL>(h, &kScsiIo) != nullptr) {
    return DIAG_CLASS_SCSI;
  }
  EFI_USB_IO_PROTOCOL *usb = Protocol<EFI_USB_IO_PROTOCOL>(h, &kUsbIo);
  EFI_USB_INTERFACE_DESCRIPTOR interface;
  if (usb != nullptr && !EFI_ERROR(usb->UsbGetInterfaceDescriptor(usb, &interface)) &&
      interface.InterfaceClass == USB_CLASS_MASS_STORAGE) {
    return DIAG_CLASS_USB_STORAGE;
  }
  EFI_DEVICE_PATH_PROTOCOL *path = DevPathOfHandle(h);
  if (HasNode(path, MESSAGING_DEVICE_PATH, MSG_DEVICE_LOGICAL_UNIT_DP)) {
    return DIAG_CLASS_USB_STORAGE;
  }
  if (HandleOnPath(&kAtaPassThru, path, nullptr) != nullptr) {
    return DIAG_CLASS_ATA;
  }
  if (HandleOnPath(&kNvmePassThru, path, nullptr) != nullptr) {
    return DIAG_CLASS_NVME;
  }
  BBS_DEVICE_INFO bbs = {0, 0, 0, nullptr};
  if (path != nullptr && !EFI_ERROR(FindBbsEntry(path, &bbs))) {
    if (bbs.Description != nullptr) {
      PoolFree(bbs.Description);
    }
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
    if (fixed != nullptr) {
      PoolFree(fixed);
    }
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
    if (p != nullptr) {
      PoolFree(p);
    }
  }
}

VOID NameAtaDevice(DIAG_DEVICE *Device) {
  EFI_DEVICE_PATH_PROTOCOL *path = DevPathOfHandle(Device->Handle);
  if (path == nullptr) {
    return;
  }
  BOOLEAN sata = FALSE;
  UINT16 port = 0;
  EachNode(path, [&](EFI_DEVICE_PATH_PROTOCOL *n) {
    if (n->Type == MESSAGING_DEVICE_PATH && n->SubType == MSG_SATA_DP && NodeLength(n) >= sizeof(SATA_DEVICE_PATH)) {
      sata = TRUE;
      port = ((SATA_DEVICE_PATH *)n)->HBAPortNumber;
    }
  });
  EFI_DISK_INFO_PROTOCOL *diskInfo = Protocol<EFI_DISK_INFO_PROTOCOL>(Device->Handle, &kDiskInfo);
  if (diskInfo == nullptr) {
    NameAtaFromTables(path);
    return;
  }
  if (GuidEqual(&diskInfo->Interface, &kIdeInterface)) {
    if (!OnFixedIdePath(path)) {
      return;
    }
  } else if (GuidEqual(&diskInfo->Interface, &kAhciInterface)) {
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
  UINT16 config = (UINT16)(identify[0] | (identify[1] << 8));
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
  if (text != nullptr) {
    PoolFree(text);
  }
  if (line != nullptr) {
    PoolFree(line);
  }
  PoolFree(identify);
}

// ---- USB mass storage ----

UINT32 Read32(CONST UINT8 *p) {
  return (UINT32)p[0] | ((UINT32)p[1] << 8) | ((UINT32)p[2] << 16) | ((UINT32)p[3] << 24);
}

BOOLEAN IsUsbStorageRecord(EFI_BLOCK_IO_PROTOCOL *BlockIo) {
  return Read32((CONST UINT8 *)BlockIo - USB_STORAGE_SIGNATURE_BEFORE) == USB_STORAGE_SIGNATURE;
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
  if (maker != nullptr) {
    PoolFree(maker);
  }
  if (product != nullptr) {
    PoolFree(product);
  }
  return name;
}

VOID ShowUsbLine(DIAG_DEVICE *Device, CONST CHAR16 *Name) {
  CHAR16 *label = HiiFetchString(STR_USB_DEVICE, nullptr);
  if (label == nullptr) {
    return;
  }
  UINTN capacity = WideStrLen(label) + WideStrLen(Name) + 1;
  CHAR16 *line = (CHAR16 *)PoolAllocZero(capacity * sizeof(CHAR16));
  if (line != nullptr) {
    WideStrCopyBounded(line, capacity, label);
    WideStrAppendBounded(line, capacity, Name);
    SetDeviceName(Device, line, capacity * sizeof(CHAR16));
    AddBodyLine(line);
    PoolFree(line);
  }
  PoolFree(label);
}

// The name of the storage driver's record on the handle whose device path is the whole of Path.
CONST CHAR16 *PrivateNameOnPath(EFI_DEVICE_PATH_PROTOCOL *Path) {
  EFI_DEVICE_PATH_PROTOCOL *rest = Path;
  EFI_HANDLE found = nullptr;
  if (EFI_ERROR(gBootServices->LocateDevicePath(&kDevicePath, &rest, &found)) || rest == nullptr ||
      !DevPathIsEndOfPath(rest)) {
    return nullptr;
  }
  EFI_BLOCK_IO_PROTOCOL *blockIo = Protocol<EFI_BLOCK_IO_PROTOCOL>(found, &kBlockIo);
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
  if (EFI_ERROR(gBootServices->LocateHandleBuffer(ByProtocol, &kBlockIo, nullptr, &count, &handles))) {
    return;
  }
  EFI_HANDLE owner = nullptr;
  for (UINTN i = 0; i < count && owner == nullptr; ++i) {
    EFI_BLOCK_IO_PROTOCOL *b = nullptr;
    if (EFI_ERROR(gBootServices->HandleProtocol(handles[i], &kBlockIo, (VOID **)&b))) {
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
  EFI_USB_IO_PROTOCOL *usb = Protocol<EFI_USB_IO_PROTOCOL>(owner, &kUsbIo);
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
  EFI_HANDLE controller = HandleOnPath(&kNvmePassThru, DevPathOfHandle(Device->Handle), nullptr);
  EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL *nvme =
      controller != nullptr ? Protocol<EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL>(controller, &kNvmePassThru) : nullptr;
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
  if (Device->Name != nullptr) {
    PoolFree(Device->Name);
  }
  Device->Name = name;
}

VOID ClassifyBlockDevice(DIAG_DEVICE *Device) {
  EFI_BLOCK_IO_PROTOCOL *blockIo = Protocol<EFI_BLOCK_IO_PROTOCOL>(Device->Handle, &kBlockIo);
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
            gRuntimeServices->GetVariable(DIAG_SCREEN_VARIABLE_NAME, &kScreenVariable, nullptr, &size, &marker)) &&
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
