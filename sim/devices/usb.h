// USB I/O of one USB interface: its device and interface descriptors, the language table and
// the string descriptors, as a USB bus driver answers them from the device.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/core/faults.h"
#include "uefi/protocol/usb_io.h"

namespace sim {
class Firmware;
}

namespace sim::devices {

struct UsbDeviceConfig {
  uint16_t vendor = 0x0781, product = 0x5581;
  uint8_t interface_class = 0x08, interface_subclass = 0x06, interface_protocol = 0x50;
  // Absent ones leave their string index 0.
  std::optional<std::string> manufacturer, product_name, serial;
  std::vector<uint16_t> languages = {0x0409};
};

class UsbIo {
public:
  UsbIo(Firmware &fw, const UsbDeviceConfig &config);
  UsbIo(const UsbIo &) = delete;
  UsbIo &operator=(const UsbIo &) = delete;
  EFI_USB_IO_PROTOCOL *protocol() {
    return &wrap_.proto;
  }
  ServiceFaults &faults() {
    return faults_;
  }

  EFI_STATUS GetDeviceDescriptor(EFI_USB_DEVICE_DESCRIPTOR *d);
  EFI_STATUS GetInterfaceDescriptor(EFI_USB_INTERFACE_DESCRIPTOR *d);
  EFI_STATUS GetStringDescriptor(UINT16 language, UINT8 index, CHAR16 **string);
  EFI_STATUS GetSupportedLanguages(UINT16 **table, UINT16 *size);
  uint64_t strings_asked() const {
    return strings_asked_;
  }

private:
  friend struct UsbIoAccess;
  struct Wrap {
    EFI_USB_IO_PROTOCOL proto;
    UsbIo *self;
  };
  Firmware &fw_;
  Wrap wrap_;
  EFI_USB_DEVICE_DESCRIPTOR device_{};
  EFI_USB_INTERFACE_DESCRIPTOR interface_{};
  std::vector<uint16_t> languages_;
  std::unique_ptr<uint16_t[]> no_languages_ = std::make_unique<uint16_t[]>(0);
  std::map<uint8_t, std::u16string> strings_;
  ServiceFaults faults_;
  uint64_t strings_asked_ = 0;
};

} // namespace sim::devices
