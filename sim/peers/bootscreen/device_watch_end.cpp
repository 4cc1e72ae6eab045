// The end of the device watch: another driver installs DEVICE_WATCH_END_PROTOCOL (only the
// installation matters), written in a description as `install: DEVICE_WATCH_END_PROTOCOL`.
#include "sim/platform/description.h"

namespace sim::peers::bootscreen {
namespace {

const bool kNamed = [] {
  desc::RegisterGuidName("DEVICE_WATCH_END_PROTOCOL",
                         {0x93039971, 0x8545, 0x4b04, {0xb4, 0x5e, 0x32, 0xeb, 0x83, 0x26, 0x04, 0x0e}});
  desc::RegisterGuidName("BOOT_SCREEN_VARIABLE_GUID",
                         {0xa7d8d9a6, 0x6ab0, 0x4aeb, {0xad, 0x9d, 0x16, 0x3e, 0x59, 0xa7, 0xa3, 0x80}});
  return true;
}();

} // namespace
} // namespace sim::peers::bootscreen
