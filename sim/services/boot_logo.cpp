// Boot Logo model: every SetBootLogo call is kept for the report.
#include "sim/services/boot_logo.h"

namespace sim::services {

struct BootLogoAccess {
  static EFI_STATUS EFIAPI Set(EFI_BOOT_LOGO_PROTOCOL *This, EFI_GRAPHICS_OUTPUT_BLT_PIXEL *Blt, UINTN X, UINTN Y,
                               UINTN Width, UINTN Height) {
    if (!This) {
      return EFI_INVALID_PARAMETER;
    }
    // The cast relies on proto being the first member of Wrap: the address a caller passes as This
    // is then also the address of the Wrap that holds self.
    return reinterpret_cast<BootLogo::Wrap *>(This)->self->SetBootLogo(Blt, X, Y, Width, Height);
  }
};

BootLogo::BootLogo() {
  wrap_.proto = {BootLogoAccess::Set};
  wrap_.self = this;
}

EFI_STATUS BootLogo::SetBootLogo(EFI_GRAPHICS_OUTPUT_BLT_PIXEL *blt, UINTN x, UINTN y, UINTN width, UINTN height) {
  EFI_STATUS st = EFI_SUCCESS;
  // An injected failure takes precedence over the size check. A null blt is accepted even with
  // zero width or height.
  if (!faults_.Failing("SetBootLogo", &st) && blt && (width == 0 || height == 0)) {
    st = EFI_INVALID_PARAMETER;
  }
  calls_.push_back({blt != nullptr, x, y, width, height, st});
  return st;
}

} // namespace sim::services
