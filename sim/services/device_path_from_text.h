// The firmware's own Device Path From Text protocol: the host firmware's reading of the text
// form (sim/devices/device_path), never the product's library. Each conversion is logged.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "sim/core/faults.h"
#include "uefi/protocol/device_path_from_text.h"

namespace sim {
class Firmware;
}

namespace sim::services {

class DevicePathFromText {
public:
  struct Conversion {
    std::string member; // ConvertTextToDevicePath or ConvertTextToDeviceNode
    std::string text;
    std::string result; // the path's text, or "(null)"
  };
  explicit DevicePathFromText(Firmware &fw);
  ~DevicePathFromText();
  EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL *protocol() {
    return &proto_;
  }
  ServiceFaults &faults() {
    return faults_;
  }
  const std::vector<Conversion> &conversions() const {
    return log_;
  }
  // Called after every conversion (the report notes it under the running step).
  void SetListener(std::function<void(const Conversion &)> fn) {
    listener_ = std::move(fn);
  }

private:
  static EFI_DEVICE_PATH_PROTOCOL *EFIAPI ToNode(CONST CHAR16 *Text);
  static EFI_DEVICE_PATH_PROTOCOL *EFIAPI ToPath(CONST CHAR16 *Text);
  EFI_DEVICE_PATH_PROTOCOL *Convert(const char *member, CONST CHAR16 *Text, bool node, const void *return_address);

  EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL proto_;
  Firmware &fw_;
  ServiceFaults faults_;
  std::vector<Conversion> log_;
  std::function<void(const Conversion &)> listener_;
};

} // namespace sim::services
