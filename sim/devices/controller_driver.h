// A driver that manages a controller: it holds the controller's Device Path or PCI I/O open
// BY_DRIVER and names the controller through Component Name 2 or the older Component Name.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/core/faults.h"
#include "uefi/protocol/component_name.h"

namespace sim {
class Firmware;
}

namespace sim::devices {

class PciFunctions;

struct ControllerDriverConfig {
  std::string name; // the controller's name
  uint8_t pci_device = 0x1F, pci_function = 2;
  bool opens_pci_io = false; // else the Device Path protocol
  bool by_driver = true;     // else it only gets the protocol, as a tool looking at it does
  int component_name = 2;    // 2, or 1 for the older protocol only
  std::vector<std::string> languages = {"en-US"};
};

class ControllerDriver {
public:
  explicit ControllerDriver(const ControllerDriverConfig &config);
  ControllerDriver(const ControllerDriver &) = delete;
  ControllerDriver &operator=(const ControllerDriver &) = delete;
  ServiceFaults &faults() {
    return faults_;
  }
  // Installs the driver's handle and opens the controller (found by its path); false when no
  // controller of that path carries the protocol.
  bool Attach(Firmware &fw, PciFunctions &functions);
  uint64_t asked() const {
    return asked_;
  }

private:
  struct Wrap {
    EFI_COMPONENT_NAME2_PROTOCOL proto;
    ControllerDriver *self;
  };
  static EFI_STATUS EFIAPI GetDriverName(EFI_COMPONENT_NAME2_PROTOCOL *This, CONST CHAR8 *Language, CHAR16 **Name);
  static EFI_STATUS EFIAPI GetControllerName(EFI_COMPONENT_NAME2_PROTOCOL *This, EFI_HANDLE Controller,
                                             EFI_HANDLE Child, CONST CHAR8 *Language, CHAR16 **Name);
  ControllerDriverConfig config_;
  std::u16string name_;
  std::string languages_;
  Wrap wrap_;
  EFI_HANDLE agent_ = nullptr, controller_ = nullptr;
  uint64_t asked_ = 0;
  ServiceFaults faults_;
};

} // namespace sim::devices
