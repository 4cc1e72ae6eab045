// The description of the legacy video BIOS.
#include "sim/devices/sections.h"

namespace sim::devices {

void ParseLegacyBios(const desc::Node &value, desc::Diagnostics &diag, std::optional<uint16_t> *vbios_version) {
  if (!desc::ExpectMap(value, diag, {"vbios-version"}, "the legacy BIOS")) {
    return;
  }
  uint16_t version = 0;
  if (const desc::Node *x = value.Get("vbios-version"); x && desc::ToUnsigned(*x, diag, &version)) {
    *vbios_version = version;
  }
}

} // namespace sim::devices
