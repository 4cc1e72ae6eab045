// Block I/O model: media of the configured size that reads as zeros and keeps no writes, and
// the handles of each storage kind.
#include "sim/devices/block_io.h"

#include <cstring>

#include "sim/core/firmware.h"
#include "sim/devices/pci_functions.h"
#include "sim/devices/storage_path.h"
#include "uefi/protocol/ata_pass_thru.h"
#include "uefi/protocol/device_path.h"
#include "uefi/protocol/usb_io.h"

namespace sim::devices {

namespace {

const EFI_GUID gBlockIo = EFI_BLOCK_IO_PROTOCOL_GUID;
const EFI_GUID gDevicePath = EFI_DEVICE_PATH_PROTOCOL_GUID;
const EFI_GUID gDiskInfo = EFI_DISK_INFO_PROTOCOL_GUID;
const EFI_GUID gUsbIo = EFI_USB_IO_PROTOCOL_GUID;
const EFI_GUID gScsiIo = EFI_SCSI_IO_PROTOCOL_GUID;
const EFI_GUID gIsaIo = EFI_ISA_IO_PROTOCOL_GUID;
const EFI_GUID gAtaPassThru = EFI_ATA_PASS_THRU_PROTOCOL_GUID;
const EFI_GUID gNvmePassThru = EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL_GUID;
const EFI_GUID gIdeInterface = EFI_DISK_INFO_IDE_INTERFACE_GUID;
const EFI_GUID gAhciInterface = EFI_DISK_INFO_AHCI_INTERFACE_GUID;
constexpr uint32_t kUsbStorageSignature = 0x4D627355; // "UsbM"
constexpr uint32_t kFloppyHid = 0x070041D0;           // PNP0700

std::vector<uint8_t> IdentifyData(const BlockDeviceConfig &config) {
  return config.identify ? *config.identify : AtaIdentifyData(config.model, config.serial, config.atapi);
}

// Common start of the disk and controller paths, so a disk and a controller with the same PCI
// device and function agree on it.
StoragePath Controller(uint8_t device, uint8_t function) {
  StoragePath p;
  p.PciRoot().Pci(device, function);
  return p;
}

} // namespace

// Groups the callbacks behind the protocol's function pointers. They are static because the
// firmware interface passes This explicitly.
struct BlockIoAccess {
  static BlockDevice *Self(EFI_BLOCK_IO_PROTOCOL *p) {
    // Steps back from proto to the start of the Wrap that contains it and reads self. This works
    // only for the proto inside a Wrap; a copy of the protocol structure made elsewhere would lead
    // to unrelated memory.
    return reinterpret_cast<BlockDevice::Wrap *>(reinterpret_cast<uint8_t *>(p) - offsetof(BlockDevice::Wrap, proto))
        ->self;
  }
  // Shared by reads and writes. An injected fault wins over the argument checks, and member is the
  // name under which it is looked up.
  static EFI_STATUS Check(EFI_BLOCK_IO_PROTOCOL *This, const char *member, UINT32 media_id, EFI_LBA lba, UINTN size,
                          VOID *buffer) {
    if (!This) {
      return EFI_INVALID_PARAMETER;
    }
    BlockDevice *d = Self(This);
    EFI_STATUS st;
    if (d->faults_.Failing(member, &st)) {
      return st;
    }
    if (media_id != d->media_.MediaId) {
      return EFI_MEDIA_CHANGED;
    }
    // Divides by the block size, so the configuration must not give zero.
    if (size % d->media_.BlockSize) {
      return EFI_BAD_BUFFER_SIZE;
    }
    // Testing lba first keeps the subtraction from wrapping. With LastBlock 99 and lba 98, 99 - 98
    // + 1 = 2 blocks remain, so two pass and three are refused. Comparing block counts avoids an
    // overflow in lba plus length.
    if (!buffer || lba > d->media_.LastBlock || size / d->media_.BlockSize > d->media_.LastBlock - lba + 1) {
      return EFI_INVALID_PARAMETER;
    }
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI Reset(EFI_BLOCK_IO_PROTOCOL *This, BOOLEAN) {
    if (!This) {
      return EFI_INVALID_PARAMETER;
    }
    EFI_STATUS st;
    // st is read only when Failing returns true and has supplied a status.
    return Self(This)->faults_.Failing("Reset", &st) ? st : EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI Read(EFI_BLOCK_IO_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba, UINTN Size, VOID *Buffer) {
    EFI_STATUS st = Check(This, "ReadBlocks", MediaId, Lba, Size, Buffer);
    if (st == EFI_SUCCESS) {
      std::memset(Buffer, 0, Size);
    }
    return st;
  }
  static EFI_STATUS EFIAPI Write(EFI_BLOCK_IO_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba, UINTN Size, VOID *Buffer) {
    return Check(This, "WriteBlocks", MediaId, Lba, Size, Buffer);
  }
  static EFI_STATUS EFIAPI Flush(EFI_BLOCK_IO_PROTOCOL *This) {
    if (!This) {
      return EFI_INVALID_PARAMETER;
    }
    EFI_STATUS st;
    return Self(This)->faults_.Failing("FlushBlocks", &st) ? st : EFI_SUCCESS;
  }
};

BlockDevice::BlockDevice(Firmware &fw, const BlockDeviceConfig &config)
    : config_(config), wrap_(std::make_unique<Wrap>()) {
  std::memset(wrap_.get(), 0, sizeof(Wrap));
  media_.MediaId = 1;
  media_.RemovableMedia = config.removable;
  media_.MediaPresent = TRUE;
  media_.LogicalPartition = config.partition;
  media_.BlockSize = config.block_size;
  media_.IoAlign = 1;
  media_.LastBlock = config.blocks ? config.blocks - 1 : 0;
  media_.LogicalBlocksPerPhysicalBlock = 1;
  wrap_->proto = {EFI_BLOCK_IO_PROTOCOL_REVISION3,
                  &media_,
                  BlockIoAccess::Reset,
                  BlockIoAccess::Read,
                  BlockIoAccess::Write,
                  BlockIoAccess::Flush};
  wrap_->self = this;
  if (config.private_signature) {
    std::memcpy(wrap_->before, &kUsbStorageSignature, 4);
  }
  if (config.private_name) {
    private_name_ = Wide(*config.private_name);
    const char16_t *name = private_name_.c_str();
    std::memcpy(wrap_->after + 128, &name, sizeof name);
  }

  StoragePath path = Controller(config.pci_device, config.pci_function);
  switch (config.kind) {
  case StorageKind::kPlain:
    break;
  case StorageKind::kSata:
  case StorageKind::kIde: {
    bool sata = config.kind == StorageKind::kSata;
    if (sata) {
      path.Sata(config.port);
    } else {
      path.Ata(config.secondary, config.slave, config.lun);
    }
    if (config.disk_info && !config.disk_info_interface) {
      disk_info_ = std::make_unique<DiskInfo>(sata ? gAhciInterface : gIdeInterface, IdentifyData(config));
    }
    break;
  }
  case StorageKind::kNvme:
    path.Nvme(1, 0x0123456789ABCDEFull);
    break;
  case StorageKind::kUsb:
    path.Usb((uint8_t)config.port, 0);
    usb_ = std::make_unique<UsbIo>(fw, config.usb);
    break;
  case StorageKind::kUsbUnit: {
    StoragePath parent = path;
    parent.Usb((uint8_t)config.port, 0);
    parent_path_ = parent.Bytes();
    path = parent;
    path.Unit((uint8_t)config.lun);
    usb_ = std::make_unique<UsbIo>(fw, config.usb);
    break;
  }
  case StorageKind::kScsi:
    path.Scsi(config.port, config.lun);
    scsi_ = std::make_unique<EFI_SCSI_IO_PROTOCOL>();
    std::memset(scsi_.get(), 0, sizeof(EFI_SCSI_IO_PROTOCOL));
    break;
  case StorageKind::kFloppy:
    path.Acpi(kFloppyHid, 0);
    isa_ = std::make_unique<EFI_ISA_IO_PROTOCOL>();
    std::memset(isa_.get(), 0, sizeof(EFI_ISA_IO_PROTOCOL));
    isa_resources_.Device = {kFloppyHid, 0};
    isa_->ResourceList = &isa_resources_;
    break;
  }
  if (config.disk_info && config.disk_info_interface) {
    disk_info_ = std::make_unique<DiskInfo>(*config.disk_info_interface, IdentifyData(config));
  }
  if (config.kind != StorageKind::kPlain && config.device_path) {
    path_ = path.Bytes();
  }
}

BlockDevice::~BlockDevice() = default;

bool BlockDevice::Install(Firmware &fw) {
  if (handle_) {
    return false;
  }
  // A logical unit's device first (USB I/O on the device's handle), then the unit's handle.
  if (!parent_path_.empty()) {
    parent_ = fw.InstallProtocol(nullptr, gDevicePath, parent_path_.data());
    if (usb_) {
      fw.InstallProtocol(parent_, gUsbIo, usb_->protocol());
    }
  }
  EFI_HANDLE h = nullptr;
  if (!path_.empty()) {
    h = fw.InstallProtocol(nullptr, gDevicePath, path_.data());
  }
  if (disk_info_) {
    h = fw.InstallProtocol(h, gDiskInfo, disk_info_->protocol());
  }
  if (usb_ && parent_path_.empty()) {
    h = fw.InstallProtocol(h, gUsbIo, usb_->protocol());
  }
  if (scsi_) {
    h = fw.InstallProtocol(h, gScsiIo, scsi_.get());
  }
  if (isa_) {
    h = fw.InstallProtocol(h, gIsaIo, isa_.get());
  }
  // Block I/O last: whoever watches for it finds the whole handle.
  handle_ = fw.InstallProtocol(h, gBlockIo, protocol());
  return handle_ != nullptr;
}

StorageController::StorageController(uint8_t dev, uint8_t fn, bool nvme, const std::string &model,
                                     const std::string &serial)
    : device(dev), function(fn) {
  if (nvme) {
    nvme_ = std::make_unique<NvmeController>(model, serial);
  } else {
    ata_pass_thru_.assign(sizeof(EFI_ATA_PASS_THRU_PROTOCOL), 0);
  }
}

void StorageController::Install(Firmware &fw, PciFunctions &functions) {
  if (handle_) {
    return;
  }
  handle_ = functions.Attach(device, function).handle;
  if (nvme_) {
    fw.InstallProtocol(handle_, gNvmePassThru, nvme_->protocol());
  } else {
    fw.InstallProtocol(handle_, gAtaPassThru, ata_pass_thru_.data());
  }
}

} // namespace sim::devices
