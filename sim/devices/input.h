// Keyboards and pointing devices on their own handles: PS/2 ones behind the keyboard
// controller, USB boot-protocol ones with their USB I/O, serial mice on a UART.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/devices/ps2.h"
#include "sim/devices/usb.h"
#include "uefi/protocol/console.h"
#include "uefi/protocol/serial_io.h"
#include "uefi/protocol/simple_pointer.h"

namespace sim {
class Firmware;
}
namespace sim::platform {
class Platform;
}

namespace sim::devices {

enum class InputKind { kPs2Keyboard, kPs2Mouse, kUsbKeyboard, kUsbMouse, kSerialMouse };

struct InputDeviceConfig {
  std::string name;
  InputKind kind = InputKind::kPs2Keyboard;
  uint32_t hid = 0, uid = 0; // ISA device id of PS/2 devices
  bool plugged = true;       // false: waits for `plug: NAME`
  Ps2Script script;
};

class InputDevice {
public:
  InputDevice(Firmware &fw, const InputDeviceConfig &config, Ps2Controller *controller);
  InputDevice(const InputDevice &) = delete;
  InputDevice &operator=(const InputDevice &) = delete;
  const InputDeviceConfig &config() const {
    return config_;
  }
  bool keyboard() const {
    return config_.kind == InputKind::kPs2Keyboard || config_.kind == InputKind::kUsbKeyboard;
  }
  bool Install(Firmware &fw);
  bool installed() const {
    return handle_ != nullptr;
  }
  IsaDevice *isa() {
    return isa_.get();
  }

private:
  InputDeviceConfig config_;
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL text_input_{};
  EFI_SIMPLE_POINTER_PROTOCOL pointer_{};
  EFI_SIMPLE_POINTER_MODE pointer_mode_{};
  EFI_SERIAL_IO_PROTOCOL serial_{};
  std::unique_ptr<IsaDevice> isa_;
  std::unique_ptr<UsbIo> usb_;
  EFI_HANDLE handle_ = nullptr;
};

InputDevice *FindInputDevice(platform::Platform &p, const std::string &name);

} // namespace sim::devices
