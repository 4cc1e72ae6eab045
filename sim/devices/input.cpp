// Input device model: the protocols of each kind on one handle; the input protocols answer as
// a device with no key or motion waiting.
#include "sim/devices/input.h"

#include "sim/core/firmware.h"
#include "uefi/protocol/isa_io.h"
#include "uefi/protocol/usb_io.h"

namespace sim::devices {

namespace {

EFI_STATUS EFIAPI KeyReset(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This, BOOLEAN) {
  return This ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
}
// EFI_NOT_READY is how Simple Text Input says that no key is waiting. Key is only checked for null
// and is left unwritten.
EFI_STATUS EFIAPI KeyRead(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This, EFI_INPUT_KEY *Key) {
  return This && Key ? EFI_NOT_READY : EFI_INVALID_PARAMETER;
}
EFI_STATUS EFIAPI PointerReset(EFI_SIMPLE_POINTER_PROTOCOL *This, BOOLEAN) {
  return This ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
}
EFI_STATUS EFIAPI PointerState(EFI_SIMPLE_POINTER_PROTOCOL *This, EFI_SIMPLE_POINTER_STATE *State) {
  return This && State ? EFI_NOT_READY : EFI_INVALID_PARAMETER;
}

} // namespace

// Both input protocols are filled in for every kind, and Install picks the one to publish. The
// switch adds only what the kind needs on the bus side. pointer_ keeps the address of
// pointer_mode_, so the object must stay where it was built.
InputDevice::InputDevice(Firmware &fw, const InputDeviceConfig &config, Ps2Controller *controller) : config_(config) {
  text_input_ = {KeyReset, KeyRead, nullptr};
  pointer_mode_ = {1, 1, 0, TRUE, TRUE};
  pointer_ = {PointerReset, PointerState, nullptr, &pointer_mode_};
  switch (config.kind) {
  case InputKind::kPs2Keyboard:
  case InputKind::kPs2Mouse:
    isa_ = std::make_unique<IsaDevice>(config.hid, config.uid, controller);
    break;
  case InputKind::kUsbKeyboard:
  case InputKind::kUsbMouse: {
    // Class 3 with subclass 1 is the USB HID boot interface, where protocol 1 means keyboard and 2
    // means mouse.
    UsbDeviceConfig u;
    u.interface_class = 0x03;
    u.interface_subclass = 0x01;
    u.interface_protocol = config.kind == InputKind::kUsbKeyboard ? 0x01 : 0x02;
    u.product_name = config.name;
    usb_ = std::make_unique<UsbIo>(fw, u);
    break;
  }
  case InputKind::kSerialMouse:
    serial_.Revision = 0x00010000;
    break;
  }
}

// Works once per device: a second call returns false and changes nothing. The handle from the bus
// protocol is passed on to the next install, which puts both protocols on one handle. handle_ is
// set only by the last install, so installed() stays false until the input protocol is there.
bool InputDevice::Install(Firmware &fw) {
  if (handle_) {
    return false;
  }
  EFI_HANDLE h = nullptr;
  if (isa_) {
    h = fw.InstallProtocol(h, EFI_GUID(EFI_ISA_IO_PROTOCOL_GUID), isa_->protocol());
  }
  if (usb_) {
    h = fw.InstallProtocol(h, EFI_GUID(EFI_USB_IO_PROTOCOL_GUID), usb_->protocol());
  }
  if (config_.kind == InputKind::kSerialMouse) {
    h = fw.InstallProtocol(h, EFI_GUID(EFI_SERIAL_IO_PROTOCOL_GUID), &serial_);
  }
  // The input protocol last: whoever watches for it finds the whole handle.
  if (keyboard()) {
    handle_ = fw.InstallProtocol(h, EFI_GUID(EFI_SIMPLE_TEXT_INPUT_PROTOCOL_GUID), &text_input_);
  } else {
    handle_ = fw.InstallProtocol(h, EFI_GUID(EFI_SIMPLE_POINTER_PROTOCOL_GUID), &pointer_);
  }
  return handle_ != nullptr;
}

} // namespace sim::devices
