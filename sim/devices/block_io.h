// Block I/O devices: whole disks and their partitions, each on its own handle, installed when
// the boot starts or later by the `plug` step (as a hot-plugged USB stick would be).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/core/faults.h"
#include "uefi/protocol/block_io.h"

namespace sim {
class Firmware;
}
namespace sim::platform {
class Platform;
}

namespace sim::devices {

struct BlockDeviceConfig {
  std::string name;
  bool partition = false; // a logical partition (LogicalPartition TRUE)
  bool removable = false;
  bool plugged = true; // false: waits for `plug: NAME`
  uint32_t block_size = 512;
  uint64_t blocks = 0x100000;
};

class BlockDevice {
public:
  explicit BlockDevice(const BlockDeviceConfig &config);
  BlockDevice(const BlockDevice &) = delete;
  BlockDevice &operator=(const BlockDevice &) = delete;
  EFI_BLOCK_IO_PROTOCOL *protocol() {
    return &wrap_.proto;
  }
  const BlockDeviceConfig &config() const {
    return config_;
  }
  ServiceFaults &faults() {
    return faults_;
  }
  // Installs Block I/O on a new handle; false when it already is.
  bool Install(Firmware &fw);
  EFI_HANDLE handle() const {
    return handle_;
  }

private:
  friend struct BlockIoAccess;
  struct Wrap {
    EFI_BLOCK_IO_PROTOCOL proto;
    BlockDevice *self;
  };
  BlockDeviceConfig config_;
  Wrap wrap_;
  EFI_BLOCK_IO_MEDIA media_{};
  ServiceFaults faults_;
  EFI_HANDLE handle_ = nullptr;
};

// The devices of the boot that runs or ran last.
std::vector<BlockDevice *> BlockDevicesOf(platform::Platform &p);
BlockDevice *FindBlockDevice(platform::Platform &p, const std::string &name);

} // namespace sim::devices
