// Controller driver model: opens its controller BY_DRIVER as a bus driver's Start does, and
// answers GetControllerName for that controller in the languages it lists.
#include "sim/devices/controller_driver.h"

#include <cstring>

#include "sim/core/firmware.h"
#include "sim/devices/pci_functions.h"
#include "uefi/protocol/device_path.h"
#include "uefi/protocol/pci_io.h"

namespace sim::devices {

ControllerDriver::ControllerDriver(const ControllerDriverConfig &config) : config_(config), name_(Wide(config.name)) {
  // Joins the languages with semicolons, the list form of Component Name 2: "en-US" and "de"
  // become "en-US;de".
  for (const auto &l : config.languages) {
    languages_ += (languages_.empty() ? "" : ";") + l;
  }
  wrap_.proto.GetDriverName = GetDriverName;
  wrap_.proto.GetControllerName = GetControllerName;
  // The protocol points into the buffer of languages_, so that string must not change from here
  // on. The class cannot be copied, which keeps this pointer and self right.
  wrap_.proto.SupportedLanguages = languages_.c_str();
  wrap_.self = this;
}

// Returns false with nothing installed when there is no controller, and also when the open itself
// fails, in which case the naming protocol is already installed.
bool ControllerDriver::Attach(Firmware &fw, PciFunctions &functions) {
  EFI_GUID dp = EFI_DEVICE_PATH_PROTOCOL_GUID;
  EFI_GUID pci = EFI_PCI_IO_PROTOCOL_GUID;
  EFI_GUID opened = config_.opens_pci_io ? pci : dp;
  // The controller is the PCI function's handle, when a model made it and it has the protocol.
  PciFunctions::Function *f = functions.Find(config_.pci_device, config_.pci_function);
  if (f && f->handle && fw.Interface(f->handle, opened)) {
    controller_ = f->handle;
  }
  if (!controller_) {
    return false;
  }
  // Both protocols have the same member layout, so one structure serves under either GUID.
  EFI_GUID cn = config_.component_name == 1 ? EFI_GUID(EFI_COMPONENT_NAME_PROTOCOL_GUID)
                                            : EFI_GUID(EFI_COMPONENT_NAME2_PROTOCOL_GUID);
  // This comes before the open because the new handle is the agent the open is recorded under. A
  // caller can go from the controller's BY_DRIVER open to this handle and ask it for the name.
  agent_ = fw.InstallProtocol(nullptr, cn, &wrap_.proto);
  void *iface = nullptr;
  return fw.BootServices()->OpenProtocol(controller_, &opened, &iface, agent_, controller_,
                                         config_.by_driver ? EFI_OPEN_PROTOCOL_BY_DRIVER
                                                           : EFI_OPEN_PROTOCOL_GET_PROTOCOL) == EFI_SUCCESS;
}

// Only controllers are named here, so a valid call is answered with EFI_UNSUPPORTED.
EFI_STATUS EFIAPI ControllerDriver::GetDriverName(EFI_COMPONENT_NAME2_PROTOCOL *This, CONST CHAR8 *, CHAR16 **) {
  return This ? EFI_UNSUPPORTED : EFI_INVALID_PARAMETER;
}

EFI_STATUS EFIAPI ControllerDriver::GetControllerName(EFI_COMPONENT_NAME2_PROTOCOL *This, EFI_HANDLE Controller,
                                                      EFI_HANDLE, CONST CHAR8 *Language, CHAR16 **Name) {
  if (!This || !Language || !Name) {
    return EFI_INVALID_PARAMETER;
  }
  // The cast holds because proto is the first member of Wrap and so shares its address.
  ControllerDriver *self = reinterpret_cast<Wrap *>(This)->self;
  // Counted before the fault check, so calls made to fail count as well, but calls with null
  // arguments do not.
  ++self->asked_;
  EFI_STATUS st;
  if (self->faults_.Failing("GetControllerName", &st)) {
    return st;
  }
  if (Controller != self->controller_) {
    return EFI_UNSUPPORTED;
  }
  for (const auto &l : self->config_.languages) {
    // The match is exact: "en" does not find "en-US". The caller gets a pointer into name_, valid
    // as long as this driver exists.
    if (l == Language) {
      *Name = const_cast<CHAR16 *>(self->name_.c_str());
      return EFI_SUCCESS;
    }
  }
  return EFI_UNSUPPORTED;
}

} // namespace sim::devices
