// Device paths the storage models put on their handles, built node by node from the layouts in
// include/uefi (never through the product's device path library, so a comparison the drivers
// make meets paths that were built independently of them).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "uefi/protocol/device_path.h"

namespace sim::devices {

class StoragePath {
public:
  StoragePath &PciRoot(uint32_t uid = 0);
  StoragePath &Pci(uint8_t device, uint8_t function);
  StoragePath &Sata(uint16_t port, uint16_t multiplier = 0xFFFF, uint16_t lun = 0);
  StoragePath &Ata(bool secondary, bool slave, uint16_t lun = 0);
  StoragePath &Nvme(uint32_t namespace_id, uint64_t eui64 = 0);
  StoragePath &Usb(uint8_t port, uint8_t interface = 0);
  StoragePath &Unit(uint8_t lun);
  StoragePath &Scsi(uint16_t pun, uint16_t lun);
  StoragePath &Acpi(uint32_t hid, uint32_t uid);
  // The nodes with the end node: bytes a handle can carry as its Device Path protocol.
  std::vector<uint8_t> Bytes() const;

private:
  void Node(uint8_t type, uint8_t subtype, const void *fields, size_t size);
  std::vector<uint8_t> nodes_;
};

// The PCI function written "DEVICE.FUNCTION" ("0x17.0", "31.2"); false when malformed.
bool ParsePciFunction(const std::string &text, uint8_t *device, uint8_t *function);

} // namespace sim::devices
