// What tools/gdb/bootsim.py asks of the host firmware while a boot is stopped: the names and
// texts the firmware itself gives in its report, so that a debugger shows what the report would.
// Each returns text that stays valid until the next call; pointers are plain addresses, so that
// the debugger passes them whatever the type its program sees.
#include <string>

#include "sim/core/firmware.h"
#include "sim/platform/description.h"

namespace {

const char *Keep(std::string text) {
  static std::string kept;
  kept = std::move(text);
  return kept.c_str();
}

} // namespace

extern "C" {

// The name the firmware knows the GUID by, or nullptr.
__attribute__((used)) const char *BootsimGuidName(const void *guid) {
  return guid ? sim::desc::GuidName(*static_cast<const EFI_GUID *>(guid)) : nullptr;
}

// "EFI_NOT_FOUND", or the value in hex when it has no name.
__attribute__((used)) const char *BootsimStatusName(uint64_t status) {
  return Keep(sim::desc::StatusText(status));
}

// The firmware's text of a device path. The debugger has checked that every node up to the end
// node can be read.
__attribute__((used)) const char *BootsimDevicePathText(const void *path) {
  return Keep(sim::DevicePathText(static_cast<const EFI_DEVICE_PATH_PROTOCOL *>(path)));
}

} // extern "C"
