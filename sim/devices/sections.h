// What the description says of the general device models, read wherever a section meets them
// (today the keys of `platforminfo`), and the handles made from it. The models themselves know
// nothing of descriptions.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/devices/driver_name.h"
#include "sim/devices/legacy_bios.h"
#include "sim/devices/pci_io.h"
#include "sim/platform/description.h"

namespace sim::devices {

// ---- named drivers (driver_name_section.cpp) ----
// `{name: TEXT (for "en-US"), firmware-version: 0x000F0005, component-name: false}`.
struct NamedDriverConfig {
  std::u16string name;
  uint32_t version = 0;
  bool component_name = true;
};
void ParseNamedDrivers(const desc::Node &list, desc::Diagnostics &diag, std::vector<NamedDriverConfig> *out);
void InstallNamedDrivers(Firmware &fw, const std::vector<NamedDriverConfig> &drivers,
                         std::vector<std::unique_ptr<NamedDriver>> *out);

// ---- the legacy video BIOS (legacy_bios_section.cpp) ----
// `{vbios-version: 0x1043}` (one nibble per DH, DL, BH, BL); without it the call comes back
// with the carry flag set.
void ParseLegacyBios(const desc::Node &value, desc::Diagnostics &diag, std::optional<uint16_t> *vbios_version);

} // namespace sim::devices
