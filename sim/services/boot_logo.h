// Boot Logo protocol of the platform: records what each caller says is on the screen.
#pragma once

#include <string>
#include <vector>

#include "sim/core/faults.h"
#include "uefi/protocol/boot_logo.h"

namespace sim::platform {
class Platform;
}

namespace sim::services {

class BootLogo {
public:
  BootLogo();
  BootLogo(const BootLogo &) = delete;
  BootLogo &operator=(const BootLogo &) = delete;
  EFI_BOOT_LOGO_PROTOCOL *protocol() {
    return &wrap_.proto;
  }
  ServiceFaults &faults() {
    return faults_;
  }
  struct Call {
    bool logo; // a Blt buffer was given
    UINTN x, y, width, height;
    EFI_STATUS status;
  };
  const std::vector<Call> &calls() const {
    return calls_;
  }
  EFI_STATUS SetBootLogo(EFI_GRAPHICS_OUTPUT_BLT_PIXEL *blt, UINTN x, UINTN y, UINTN width, UINTN height);

private:
  struct Wrap {
    EFI_BOOT_LOGO_PROTOCOL proto;
    BootLogo *self;
  };
  friend struct BootLogoAccess;
  Wrap wrap_;
  std::vector<Call> calls_;
  ServiceFaults faults_;
};

BootLogo *BootLogoOf(platform::Platform &p);

} // namespace sim::services
