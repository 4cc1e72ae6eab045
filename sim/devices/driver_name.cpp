// Named UEFI drivers: a firmware version and a Component Name 2 driver name in "en-US".
#include "sim/devices/driver_name.h"

#include <cstring>

#include "sim/core/firmware.h"

namespace sim::devices {

// Fills both protocol structures once; Install then only publishes their addresses. The self
// pointer lets the static entry points find this object.
NamedDriver::NamedDriver(std::u16string name, uint32_t firmware_version) : name_(std::move(name)) {
  version_.Length = sizeof(version_);
  version_.FirmwareVersion = firmware_version;
  wrap_.proto.GetDriverName = GetDriverName;
  wrap_.proto.GetControllerName = GetControllerName;
  wrap_.proto.SupportedLanguages = "en-US;en";
  wrap_.self = this;
}

// Returns the new handle, or null when the first install gives none, in which case the name is not
// attempted. The firmware receives pointers to members, so this object must outlive the handle's
// use.
EFI_HANDLE NamedDriver::Install(Firmware &fw, bool with_component_name) {
  EFI_HANDLE h = fw.InstallProtocol(nullptr, EFI_DRIVER_SUPPORTED_EFI_VERSION_PROTOCOL_GUID, &version_);
  if (h != nullptr && with_component_name) {
    fw.InstallProtocol(h, EFI_COMPONENT_NAME2_PROTOCOL_GUID, &wrap_.proto);
  }
  return h;
}

EFI_STATUS EFIAPI NamedDriver::GetDriverName(EFI_COMPONENT_NAME2_PROTOCOL *This, CONST CHAR8 *Language, CHAR16 **Name) {
  NamedDriver *self = reinterpret_cast<Wrap *>(This)->self;
  if (Language == nullptr || Name == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Whole-string comparison: the two tags listed in SupportedLanguages are accepted one at a time,
  // and "fr" gives EFI_UNSUPPORTED.
  if (std::strcmp(Language, "en-US") != 0 && std::strcmp(Language, "en") != 0) {
    return EFI_UNSUPPORTED;
  }
  *Name = const_cast<CHAR16 *>(self->name_.c_str());
  return EFI_SUCCESS;
}

// Controller names are refused whatever the arguments.
EFI_STATUS EFIAPI NamedDriver::GetControllerName(EFI_COMPONENT_NAME2_PROTOCOL *, EFI_HANDLE, EFI_HANDLE, CONST CHAR8 *,
                                                 CHAR16 **) {
  return EFI_UNSUPPORTED;
}

} // namespace sim::devices
