// The description of named UEFI drivers, and their handles.
#include "sim/devices/sections.h"
#include "sim/core/firmware.h"

namespace sim::devices {

// Appends one config per entry of the list. An entry that fails the mapping check is skipped and
// the rest are still read; optional keys that are absent keep the config's defaults.
void ParseNamedDrivers(const desc::Node &list, desc::Diagnostics &diag, std::vector<NamedDriverConfig> *out) {
  if (desc::ExpectSeq(list, diag, "uefi-drivers")) {
    for (const desc::Node &e : list.seq) {
      if (!desc::ExpectMap(e, diag, {"name", "firmware-version", "component-name"}, "a UEFI driver")) {
        continue;
      }
      NamedDriverConfig d;
      std::string name;
      if (const desc::Node *x = desc::Require(e, "name", diag, "a UEFI driver"); x && desc::ToString(*x, diag, &name)) {
        // Converted here because the driver stores its name as UTF-16, the form Component Name 2
        // returns.
        d.name = Wide(name);
      }
      if (const desc::Node *x = e.Get("firmware-version")) {
        desc::ToUnsigned(*x, diag, &d.version);
      }
      if (const desc::Node *x = e.Get("component-name")) {
        desc::ToBool(*x, diag, &d.component_name);
      }
      out->push_back(std::move(d));
    }
  }
}

// The caller's vector owns the drivers and must be kept as long as their handles are in use.
// Holding them by pointer keeps their addresses fixed when the vector grows, which the installed
// protocols depend on.
void InstallNamedDrivers(Firmware &fw, const std::vector<NamedDriverConfig> &drivers,
                         std::vector<std::unique_ptr<NamedDriver>> *out) {
  for (const NamedDriverConfig &d : drivers) {
    out->push_back(std::make_unique<NamedDriver>(d.name, d.version));
    out->back()->Install(fw, d.component_name);
  }
}

} // namespace sim::devices
