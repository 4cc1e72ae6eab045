// USB I/O model: descriptors from the configuration; string descriptors handed out as new
// pool strings (the caller frees them), only in a language the device lists.
#include "sim/devices/usb.h"

#include <cstring>

#include "sim/core/firmware.h"

namespace sim::devices {

// Presents one USB device and interface through the USB I/O protocol. The constructor fills the
// function table and builds the descriptors and strings once; calls then come in through the
// static functions here, which reject a null This and forward to the UsbIo found through Wrap. The
// getters check their pointers first and injected faults next, so a failing call leaves the
// outputs untouched.
struct UsbIoAccess {
  static UsbIo *Self(EFI_USB_IO_PROTOCOL *p) {
    return reinterpret_cast<UsbIo::Wrap *>(p)->self;
  }
  static EFI_STATUS EFIAPI Device(EFI_USB_IO_PROTOCOL *This, EFI_USB_DEVICE_DESCRIPTOR *D) {
    return This ? Self(This)->GetDeviceDescriptor(D) : EFI_INVALID_PARAMETER;
  }
  static EFI_STATUS EFIAPI Interface(EFI_USB_IO_PROTOCOL *This, EFI_USB_INTERFACE_DESCRIPTOR *D) {
    return This ? Self(This)->GetInterfaceDescriptor(D) : EFI_INVALID_PARAMETER;
  }
  static EFI_STATUS EFIAPI String(EFI_USB_IO_PROTOCOL *This, UINT16 Lang, UINT8 Id, CHAR16 **S) {
    return This ? Self(This)->GetStringDescriptor(Lang, Id, S) : EFI_INVALID_PARAMETER;
  }
  static EFI_STATUS EFIAPI Languages(EFI_USB_IO_PROTOCOL *This, UINT16 **Table, UINT16 *Size) {
    return This ? Self(This)->GetSupportedLanguages(Table, Size) : EFI_INVALID_PARAMETER;
  }
  static EFI_STATUS EFIAPI PortReset(EFI_USB_IO_PROTOCOL *This) {
    return This ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
  }
};

UsbIo::UsbIo(Firmware &fw, const UsbDeviceConfig &c) : fw_(fw), languages_(c.languages) {
  // Clears the whole table first, so the protocol functions not assigned below are null.
  std::memset(&wrap_.proto, 0, sizeof wrap_.proto);
  wrap_.proto.UsbGetDeviceDescriptor = UsbIoAccess::Device;
  wrap_.proto.UsbGetInterfaceDescriptor = UsbIoAccess::Interface;
  wrap_.proto.UsbGetStringDescriptor = UsbIoAccess::String;
  wrap_.proto.UsbGetSupportedLanguages = UsbIoAccess::Languages;
  wrap_.proto.UsbPortReset = UsbIoAccess::PortReset;
  wrap_.self = this;
  uint8_t next = 1;
  // Stores a text under the next free index and returns that index; 0 is USB's mark for no string.
  // With only a manufacturer and a serial given, they get 1 and 2 and the product gets 0.
  auto index = [&](const std::optional<std::string> &text) -> uint8_t {
    if (!text) {
      return 0;
    }
    strings_[next] = Wide(*text);
    return next++;
  };
  device_.Length = sizeof device_;
  device_.DescriptorType = USB_DESC_TYPE_DEVICE;
  device_.BcdUSB = 0x0200;
  device_.MaxPacketSize0 = 64;
  device_.IdVendor = c.vendor;
  device_.IdProduct = c.product;
  device_.BcdDevice = 0x0100;
  device_.StrManufacturer = index(c.manufacturer);
  device_.StrProduct = index(c.product_name);
  device_.StrSerialNumber = index(c.serial);
  device_.NumConfigurations = 1;
  interface_.Length = sizeof interface_;
  interface_.DescriptorType = USB_DESC_TYPE_INTERFACE;
  interface_.NumEndpoints = 2;
  interface_.InterfaceClass = c.interface_class;
  interface_.InterfaceSubClass = c.interface_subclass;
  interface_.InterfaceProtocol = c.interface_protocol;
}

EFI_STATUS UsbIo::GetDeviceDescriptor(EFI_USB_DEVICE_DESCRIPTOR *d) {
  EFI_STATUS st;
  if (!d) {
    return EFI_INVALID_PARAMETER;
  }
  if (faults_.Failing("UsbGetDeviceDescriptor", &st)) {
    return st;
  }
  *d = device_;
  return EFI_SUCCESS;
}

EFI_STATUS UsbIo::GetInterfaceDescriptor(EFI_USB_INTERFACE_DESCRIPTOR *d) {
  EFI_STATUS st;
  if (!d) {
    return EFI_INVALID_PARAMETER;
  }
  if (faults_.Failing("UsbGetInterfaceDescriptor", &st)) {
    return st;
  }
  *d = interface_;
  return EFI_SUCCESS;
}

EFI_STATUS UsbIo::GetStringDescriptor(UINT16 language, UINT8 index, CHAR16 **string) {
  EFI_STATUS st;
  if (!string) {
    return EFI_INVALID_PARAMETER;
  }
  // Counts requests that injected faults or unknown strings make fail, but not those with a null
  // output pointer.
  ++strings_asked_;
  if (faults_.Failing("UsbGetStringDescriptor", &st)) {
    return st;
  }
  bool known = false;
  for (uint16_t l : languages_) {
    known = known || l == language;
  }
  auto it = strings_.find(index);
  // The language and the index must both be known. Index 0 is not found either, since numbering
  // starts at 1.
  if (!known || it == strings_.end()) {
    return EFI_NOT_FOUND;
  }
  // Includes the terminating null: a two-character string takes 6 bytes.
  size_t bytes = (it->second.size() + 1) * sizeof(char16_t);
  void *buffer = nullptr;
  st = fw_.BootServices()->AllocatePool(EfiBootServicesData, bytes, &buffer);
  if (EFI_ERROR(st)) {
    return st;
  }
  std::memcpy(buffer, it->second.c_str(), bytes);
  *string = static_cast<CHAR16 *>(buffer);
  return EFI_SUCCESS;
}

// Hands out a pointer to the model's own table, not a copy: it must not be freed and is valid only
// while this object lives. The size is in bytes, so two languages give 4.
EFI_STATUS UsbIo::GetSupportedLanguages(UINT16 **table, UINT16 *size) {
  EFI_STATUS st;
  if (!table || !size) {
    return EFI_INVALID_PARAMETER;
  }
  if (faults_.Failing("UsbGetSupportedLanguages", &st)) {
    return st;
  }
  // An empty table is handed out as a pointer to nothing readable: a zero-length heap block.
  *table = languages_.empty() ? no_languages_.get() : languages_.data();
  *size = (UINT16)(languages_.size() * sizeof(uint16_t));
  return EFI_SUCCESS;
}

} // namespace sim::devices
