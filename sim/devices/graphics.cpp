// Graphics Output model: 32-bit BGR modes; QueryMode hands out a pool copy of the mode
// information that the caller frees, as the protocol says.
#include "sim/devices/graphics.h"

#include "sim/core/firmware.h"

namespace sim::devices {

// Entry points that go from the protocol pointer back to the model through Wrap, whose first
// member must remain proto. A null This is refused before that cast is used.
struct GraphicsAccess {
  static GraphicsOutput *Self(EFI_GRAPHICS_OUTPUT_PROTOCOL *p) {
    return reinterpret_cast<GraphicsOutput::Wrap *>(p)->self;
  }
  static EFI_STATUS EFIAPI QueryMode(EFI_GRAPHICS_OUTPUT_PROTOCOL *This, UINT32 Mode, UINTN *Size,
                                     EFI_GRAPHICS_OUTPUT_MODE_INFORMATION **Info) {
    return This ? Self(This)->QueryMode(Mode, Size, Info) : EFI_INVALID_PARAMETER;
  }
  static EFI_STATUS EFIAPI SetMode(EFI_GRAPHICS_OUTPUT_PROTOCOL *This, UINT32 Mode) {
    return This ? Self(This)->SetMode(Mode) : EFI_INVALID_PARAMETER;
  }
  static EFI_STATUS EFIAPI Blt(EFI_GRAPHICS_OUTPUT_PROTOCOL *This, EFI_GRAPHICS_OUTPUT_BLT_PIXEL *,
                               EFI_GRAPHICS_OUTPUT_BLT_OPERATION, UINTN, UINTN, UINTN, UINTN, UINTN, UINTN, UINTN) {
    if (!This) {
      return EFI_INVALID_PARAMETER;
    }
    EFI_STATUS st;
    // An injected fault takes precedence over the fixed answer below, so a test can choose the
    // status.
    if (Self(This)->faults_.Failing("Blt", &st)) {
      return st;
    }
    // No frame buffer is modelled; nothing the drivers draw goes through Blt.
    return EFI_UNSUPPORTED;
  }
};

GraphicsOutput::GraphicsOutput(Firmware &fw, std::vector<Resolution> modes, uint32_t current)
    : fw_(fw), modes_(std::move(modes)) {
  // At least one mode always exists, which makes index 0 a valid fallback for a current mode out
  // of range: with two modes, current 5 becomes 0.
  if (modes_.empty()) {
    modes_.push_back({640, 480});
  }
  if (current >= modes_.size()) {
    current = 0;
  }
  // The protocol points to mode_, and mode_.Info to info_, both inside this object, so it must
  // stay at one address while the protocol is in use.
  wrap_.proto = {GraphicsAccess::QueryMode, GraphicsAccess::SetMode, GraphicsAccess::Blt, &mode_};
  wrap_.self = this;
  mode_.MaxMode = (UINT32)modes_.size();
  mode_.Mode = current;
  initial_ = current;
  mode_.Info = &info_;
  mode_.SizeOfInfo = sizeof(info_);
  info_ = InfoOf(current);
}

// The caller must check the index first. Scan lines carry no padding: pixels per line equal the
// width.
EFI_GRAPHICS_OUTPUT_MODE_INFORMATION GraphicsOutput::InfoOf(uint32_t mode) const {
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION i{};
  i.Version = 0;
  i.HorizontalResolution = modes_[mode].width;
  i.VerticalResolution = modes_[mode].height;
  i.PixelFormat = PixelBlueGreenRedReserved8BitPerColor;
  i.PixelsPerScanLine = modes_[mode].width;
  return i;
}

EFI_STATUS GraphicsOutput::QueryMode(UINT32 mode, UINTN *size, EFI_GRAPHICS_OUTPUT_MODE_INFORMATION **info) {
  EFI_STATUS st;
  if (!size || !info) {
    return EFI_INVALID_PARAMETER;
  }
  if (faults_.Failing("QueryMode", &st)) {
    return st;
  }
  // A mode out of range is an invalid parameter here but unsupported in SetMode.
  if (mode >= modes_.size()) {
    return EFI_INVALID_PARAMETER;
  }
  void *buffer = nullptr;
  // Allocated through the boot services so the caller can release it with FreePool. The outputs
  // are written only after this succeeds; on failure they are left alone.
  st = fw_.BootServices()->AllocatePool(EfiBootServicesData, sizeof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION), &buffer);
  if (EFI_ERROR(st)) {
    return st;
  }
  auto *out = static_cast<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *>(buffer);
  *out = InfoOf(mode);
  *size = sizeof(*out);
  *info = out;
  return EFI_SUCCESS;
}

EFI_STATUS GraphicsOutput::SetMode(UINT32 mode) {
  display_calls_.Add("SetMode", mode);
  EFI_STATUS st;
  if (faults_.Failing("SetMode", &st)) {
    return st;
  }
  if (mode >= modes_.size()) {
    return EFI_UNSUPPORTED;
  }
  mode_.Mode = mode;
  info_ = InfoOf(mode);
  mode_.FrameBufferSize = (UINTN)modes_[mode].width * modes_[mode].height * 4;
  return EFI_SUCCESS;
}

// For 640 by 480 the text is "640 x 480".
std::string ResolutionText(GraphicsOutput::Resolution r) {
  return std::to_string(r.width) + " x " + std::to_string(r.height);
}

} // namespace sim::devices
