// Device path nodes of the models: header (type, subtype, u16 length) and the fields after it.
#include "sim/devices/storage_path.h"

#include <cstdlib>
#include <cstring>

namespace sim::devices {

// Builds a UEFI device path as a flat byte string. The node methods pack their fields, append
// through Node and return the object, so chained calls give nodes in call order. Each length
// includes the 4-byte header and is stored low byte first: a PCI node with 2 field bytes has
// length 6, stored 06 00. nodes_ never holds the end node; Bytes adds it to a copy, so a path can
// still be extended afterwards.
void StoragePath::Node(uint8_t type, uint8_t subtype, const void *fields, size_t size) {
  size_t length = sizeof(EFI_DEVICE_PATH_PROTOCOL) + size;
  nodes_.push_back(type);
  nodes_.push_back(subtype);
  nodes_.push_back((uint8_t)(length & 0xFF));
  nodes_.push_back((uint8_t)(length >> 8));
  const uint8_t *p = static_cast<const uint8_t *>(fields);
  nodes_.insert(nodes_.end(), p, p + size);
}

StoragePath &StoragePath::PciRoot(uint32_t uid) {
  return Acpi(0x0A0341D0u, uid); // PNP0A03
}

StoragePath &StoragePath::Acpi(uint32_t hid, uint32_t uid) {
  uint8_t f[8];
  std::memcpy(f, &hid, 4);
  std::memcpy(f + 4, &uid, 4);
  Node(ACPI_DEVICE_PATH, ACPI_DP, f, sizeof f);
  return *this;
}

StoragePath &StoragePath::Pci(uint8_t device, uint8_t function) {
  // The function comes before the device in this node, the reverse of the parameters: Pci(0x17, 0)
  // stores 00 17.
  uint8_t f[2] = {function, device};
  Node(HARDWARE_DEVICE_PATH, HW_PCI_DP, f, sizeof f);
  return *this;
}

StoragePath &StoragePath::Sata(uint16_t port, uint16_t multiplier, uint16_t lun) {
  uint16_t f[3] = {port, multiplier, lun};
  Node(MESSAGING_DEVICE_PATH, MSG_SATA_DP, f, sizeof f);
  return *this;
}

StoragePath &StoragePath::Ata(bool secondary, bool slave, uint16_t lun) {
  uint8_t f[4] = {(uint8_t)secondary, (uint8_t)slave, (uint8_t)(lun & 0xFF), (uint8_t)(lun >> 8)};
  Node(MESSAGING_DEVICE_PATH, MSG_ATAPI_DP, f, sizeof f);
  return *this;
}

StoragePath &StoragePath::Nvme(uint32_t namespace_id, uint64_t eui64) {
  // Packed by hand to 12 bytes; a plain struct of these two fields would usually be padded to 16.
  uint8_t f[12];
  std::memcpy(f, &namespace_id, 4);
  std::memcpy(f + 4, &eui64, 8);
  Node(MESSAGING_DEVICE_PATH, MSG_NVME_NAMESPACE_DP, f, sizeof f);
  return *this;
}

StoragePath &StoragePath::Usb(uint8_t port, uint8_t interface) {
  uint8_t f[2] = {port, interface};
  Node(MESSAGING_DEVICE_PATH, MSG_USB_DP, f, sizeof f);
  return *this;
}

StoragePath &StoragePath::Unit(uint8_t lun) {
  Node(MESSAGING_DEVICE_PATH, MSG_DEVICE_LOGICAL_UNIT_DP, &lun, 1);
  return *this;
}

StoragePath &StoragePath::Scsi(uint16_t pun, uint16_t lun) {
  uint16_t f[2] = {pun, lun};
  Node(MESSAGING_DEVICE_PATH, MSG_SCSI_DP, f, sizeof f);
  return *this;
}

std::vector<uint8_t> StoragePath::Bytes() const {
  std::vector<uint8_t> b = nodes_;
  const uint8_t end[4] = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0};
  b.insert(b.end(), end, end + 4);
  return b;
}

bool ParsePciFunction(const std::string &text, uint8_t *device, uint8_t *function) {
  size_t dot = text.find('.');
  // Both sides of the dot must be non-empty: "23", ".0" and "0x17." are refused.
  if (dot == std::string::npos || dot == 0 || dot + 1 >= text.size()) {
    return false;
  }
  std::string dev = text.substr(0, dot), fn = text.substr(dot + 1);
  char *end = nullptr;
  // Base 0 accepts hex, decimal and octal, so "0x17" and "23" are the same device. Characters left
  // at `end` make the text malformed.
  unsigned long d = std::strtoul(dev.c_str(), &end, 0);
  if (*end) {
    return false;
  }
  unsigned long f = std::strtoul(fn.c_str(), &end, 0);
  // PCI has 32 devices per bus and 8 functions per device. The outputs are written only after both
  // numbers pass, so a failure leaves the caller's values alone.
  if (*end || d > 31 || f > 7) {
    return false;
  }
  *device = (uint8_t)d;
  *function = (uint8_t)f;
  return true;
}

} // namespace sim::devices
