// Block I/O devices: whole disks and their partitions, each on its own handle with its device
// path and what the bus driver of its kind adds (Disk Info for SATA and IDE drives, USB I/O,
// SCSI I/O, ISA I/O), installed when the boot starts or later by the `plug` step.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/core/faults.h"
#include "sim/devices/disk_info.h"
#include "sim/devices/nvme.h"
#include "sim/devices/usb.h"
#include "uefi/protocol/block_io.h"
#include "uefi/protocol/isa_io.h"
#include "uefi/protocol/scsi_io.h"

namespace sim {
class Firmware;
}
namespace sim::platform {
class Platform;
}

namespace sim::devices {

enum class StorageKind { kPlain, kSata, kIde, kNvme, kUsb, kUsbUnit, kScsi, kFloppy };

struct BlockDeviceConfig {
  std::string name;
  StorageKind kind = StorageKind::kPlain;
  bool partition = false; // a logical partition (LogicalPartition TRUE)
  bool removable = false;
  bool plugged = true; // false: waits for `plug: NAME`
  uint32_t block_size = 512;
  uint64_t blocks = 0x100000;
  // Where it sits.
  uint8_t pci_device = 0, pci_function = 0;
  uint16_t port = 0;                     // SATA port, USB port
  bool secondary = false, slave = false; // IDE channel and drive
  uint16_t lun = 0;                      // logical unit (USB unit, SCSI)
  // What it says of itself.
  std::string model, serial;
  bool atapi = false;
  bool disk_info = true;                        // false: a SATA or IDE drive whose driver installs no Disk Info
  std::optional<EFI_GUID> disk_info_interface;  // Disk Info with this interface, whatever the kind
  bool pass_through = true;                     // false: brings no pass-through to its controller
  bool device_path = true;                      // false: the handle has no device path
  std::optional<std::vector<uint8_t>> identify; // raw IDENTIFY data in place of model and serial
  UsbDeviceConfig usb;
  // The USB mass-storage driver's private record: its signature and device name.
  std::optional<std::string> private_name;
  bool private_signature = false;
};

class BlockDevice {
public:
  BlockDevice(Firmware &fw, const BlockDeviceConfig &config);
  ~BlockDevice();
  BlockDevice(const BlockDevice &) = delete;
  BlockDevice &operator=(const BlockDevice &) = delete;
  EFI_BLOCK_IO_PROTOCOL *protocol() {
    return &wrap_->proto;
  }
  const BlockDeviceConfig &config() const {
    return config_;
  }
  ServiceFaults &faults() {
    return faults_;
  }
  DiskInfo *disk_info() {
    return disk_info_.get();
  }
  UsbIo *usb() {
    return usb_.get();
  }
  // Installs the device's handles; false when they already are.
  bool Install(Firmware &fw);
  EFI_HANDLE handle() const {
    return handle_;
  }
  // The device path the device's handle carries.
  const std::vector<uint8_t> &path() const {
    return path_;
  }

private:
  friend struct BlockIoAccess;
  // The Block I/O interface sits inside a larger record, as the USB mass-storage driver lays
  // out its own: 72 bytes before it (its signature first) and a name pointer 176 bytes after
  // its start. Every device has the room, so reads there stay inside the model.
  struct Wrap {
    uint8_t before[72];
    EFI_BLOCK_IO_PROTOCOL proto;
    uint8_t after[136];
    BlockDevice *self;
  };
  static_assert(offsetof(Wrap, proto) == 72, "private record before the interface");
  static_assert(offsetof(Wrap, after) + 128 == offsetof(Wrap, proto) + 176, "name pointer after the interface");
  BlockDeviceConfig config_;
  std::unique_ptr<Wrap> wrap_;
  EFI_BLOCK_IO_MEDIA media_{};
  ServiceFaults faults_;
  std::vector<uint8_t> path_, parent_path_;
  std::u16string private_name_;
  std::unique_ptr<DiskInfo> disk_info_;
  std::unique_ptr<UsbIo> usb_;
  std::unique_ptr<EFI_SCSI_IO_PROTOCOL> scsi_;
  std::unique_ptr<EFI_ISA_IO_PROTOCOL> isa_;
  EFI_ISA_ACPI_RESOURCE_LIST isa_resources_{};
  EFI_HANDLE handle_ = nullptr, parent_ = nullptr;
};

class PciFunctions;

// The controllers the drives sit behind: the pass-through protocol a PCI function's driver
// installs on the function's handle (ATA Pass Thru for SATA and IDE, NVMe Pass Thru for NVMe).
class StorageController {
public:
  StorageController(uint8_t device, uint8_t function, bool nvme, const std::string &model, const std::string &serial);
  void Install(Firmware &fw, PciFunctions &functions);
  NvmeController *nvme() {
    return nvme_.get();
  }
  uint8_t device, function;

private:
  std::unique_ptr<NvmeController> nvme_;
  std::vector<uint8_t> ata_pass_thru_;
  EFI_HANDLE handle_ = nullptr;
};

// The devices of the boot that runs or ran last.
std::vector<BlockDevice *> BlockDevicesOf(platform::Platform &p);
BlockDevice *FindBlockDevice(platform::Platform &p, const std::string &name);

} // namespace sim::devices
