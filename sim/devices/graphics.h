// Graphics Output: a display with a list of modes and a current one. The model keeps no frame
// buffer; what a person sees is the text console drawn over the current mode (screen_image.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/core/faults.h"
#include "sim/devices/display_calls.h"
#include "uefi/protocol/graphics_output.h"

namespace sim {
class Firmware;
}

namespace sim::devices {

class GraphicsOutput {
public:
  struct Resolution {
    uint32_t width = 0, height = 0;
  };
  GraphicsOutput(Firmware &fw, std::vector<Resolution> modes, uint32_t current);
  GraphicsOutput(const GraphicsOutput &) = delete;
  GraphicsOutput &operator=(const GraphicsOutput &) = delete;

  EFI_GRAPHICS_OUTPUT_PROTOCOL *protocol() {
    return &wrap_.proto;
  }
  ServiceFaults &faults() {
    return faults_;
  }
  uint32_t mode() const {
    return mode_.Mode;
  }
  uint32_t initial_mode() const {
    return initial_;
  }
  Resolution resolution() const {
    return modes_.at(mode_.Mode);
  }
  const std::vector<Resolution> &modes() const {
    return modes_;
  }

  // SetMode as it was called, in one order with the console's mode, cursor and attribute calls.
  const DisplayCalls &display_calls() const {
    return display_calls_;
  }

  EFI_STATUS QueryMode(UINT32 mode, UINTN *size, EFI_GRAPHICS_OUTPUT_MODE_INFORMATION **info);
  EFI_STATUS SetMode(UINT32 mode);

private:
  struct Wrap {
    EFI_GRAPHICS_OUTPUT_PROTOCOL proto;
    GraphicsOutput *self;
  };
  friend struct GraphicsAccess;
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION InfoOf(uint32_t mode) const;
  Firmware &fw_;
  Wrap wrap_;
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE mode_{};
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION info_{};
  std::vector<Resolution> modes_;
  uint32_t initial_ = 0;
  ServiceFaults faults_;
  DisplayCalls display_calls_;
};

class Platform;
// "1024 x 768"
std::string ResolutionText(GraphicsOutput::Resolution r);

} // namespace sim::devices

namespace sim::platform {
class Platform;
}

namespace sim::devices {
// The graphics output of the boot that runs or ran last (nullptr when absent).
GraphicsOutput *GraphicsOf(platform::Platform &p);
} // namespace sim::devices
