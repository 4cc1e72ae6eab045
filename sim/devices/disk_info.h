// Disk Info of an ATA or ATAPI drive: the interface it sits on and its IDENTIFY data.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/core/faults.h"
#include "uefi/protocol/disk_info.h"

namespace sim::devices {

// IDENTIFY (PACKET) DEVICE data of a drive: word 0 for a disk (0x0040) or an ATAPI drive
// (0x85C0), serial and model blank-padded with the two bytes of each word swapped.
std::vector<uint8_t> AtaIdentifyData(const std::string &model, const std::string &serial, bool atapi);

class DiskInfo {
public:
  DiskInfo(const EFI_GUID &interface, std::vector<uint8_t> identify);
  DiskInfo(const DiskInfo &) = delete;
  DiskInfo &operator=(const DiskInfo &) = delete;
  EFI_DISK_INFO_PROTOCOL *protocol() {
    return &wrap_.proto;
  }
  ServiceFaults &faults() {
    return faults_;
  }
  EFI_STATUS Identify(void *data, UINT32 *size);
  uint64_t identifies() const {
    return identifies_;
  }

private:
  friend struct DiskInfoAccess;
  struct Wrap {
    EFI_DISK_INFO_PROTOCOL proto;
    DiskInfo *self;
  };
  Wrap wrap_;
  std::vector<uint8_t> identify_;
  ServiceFaults faults_;
  uint64_t identifies_ = 0;
};

} // namespace sim::devices
