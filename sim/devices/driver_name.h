// A UEFI driver handle with Driver Supported EFI Version and Component Name 2.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "uefi/protocol/component_name.h"
#include "uefi/protocol/driver_supported_efi_version.h"

namespace sim {
class Firmware;
}

namespace sim::devices {

// Owns the structures that its handle's protocols point to. Copying is deleted because a copy's
// wrap_.self would still lead to the first object.
class NamedDriver {
public:
  NamedDriver(std::u16string name, uint32_t firmware_version);
  NamedDriver(const NamedDriver &) = delete;
  NamedDriver &operator=(const NamedDriver &) = delete;
  EFI_HANDLE Install(Firmware &fw, bool with_component_name = true);

private:
  // proto must stay first: GetDriverName casts the protocol pointer back to Wrap to reach self.
  struct Wrap {
    EFI_COMPONENT_NAME2_PROTOCOL proto;
    NamedDriver *self;
  };
  static EFI_STATUS EFIAPI GetDriverName(EFI_COMPONENT_NAME2_PROTOCOL *This, CONST CHAR8 *Language, CHAR16 **Name);
  static EFI_STATUS EFIAPI GetControllerName(EFI_COMPONENT_NAME2_PROTOCOL *This, EFI_HANDLE Controller,
                                             EFI_HANDLE Child, CONST CHAR8 *Language, CHAR16 **Name);
  // GetDriverName hands out a pointer into this string, so it must not change after Install.
  std::u16string name_;
  EFI_DRIVER_SUPPORTED_EFI_VERSION_PROTOCOL version_;
  Wrap wrap_;
};

} // namespace sim::devices
