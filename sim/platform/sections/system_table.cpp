// `system-table: {revision: N, dxe-services: false}` the revision the system table's header
// states (2.70 by default), for drivers that refuse firmware older than the interfaces they
// use, and whether the DXE services table is among the configuration tables.
#include <cstdio>
#include <memory>
#include <optional>

#include "sim/platform/per_boot.h"
#include "sim/core/firmware.h"
#include "sim/platform/platform.h"

namespace sim::platform {
namespace {

// Sets the revision the system table states and can take the DXE services table out of the
// configuration tables. Parse stores the choices in the boot's slot, BeforeDrivers applies them to
// the firmware, and ReportBoot prints only those that were made. An empty revision and a true
// dxe_services both mean that the firmware's own tables stay as they are.
struct SystemTableConfig {
  std::optional<uint32_t> revision;
  bool dxe_services = true;
};

class SystemTableSection : public Section {
public:
  void Parse(const desc::Node &v, int boot, desc::Diagnostics &diag) override {
    SystemTableConfig &c = cfg_.Slot(boot);
    if (!desc::ExpectMap(v, diag, {"revision", "dxe-services"}, "system-table")) {
      return;
    }
    if (const desc::Node *n = v.Get("revision")) {
      uint32_t revision = 0;
      if (desc::ToUnsigned(*n, diag, &revision)) {
        c.revision = revision;
      }
    }
    if (const desc::Node *n = v.Get("dxe-services")) {
      desc::ToBool(*n, diag, &c.dxe_services);
    }
    // A map with neither key would change nothing, so it is reported as an error.
    if (!v.Get("revision") && !v.Get("dxe-services")) {
      diag.Error(v, "system-table gives revision or dxe-services");
    }
  }
  void BeforeDrivers(Boot &b) override {
    const SystemTableConfig *c = cfg_.For(b.index());
    if (!c) {
      return;
    }
    if (c->revision) {
      b.firmware().SetSystemTableRevision(*c->revision);
    }
    if (!c->dxe_services) {
      // As in UEFI's InstallConfigurationTable, a null table removes the entry with that GUID.
      b.firmware().InstallConfigTable(EFI_GUID DXE_SERVICES_TABLE_GUID, nullptr);
    }
    // Has to come last: the header's CRC covers the revision changed above.
    b.firmware().RefreshTableCrcs();
  }
  void ReportBoot(Boot &b, Report &r) override {
    const SystemTableConfig *c = cfg_.For(b.index());
    if (!c) {
      return;
    }
    if (c->revision) {
      char text[64];
      // The upper 16 bits are the major number and the lower 16 the minor: 0x00020046 prints as
      // 2.70.
      std::snprintf(text, sizeof text, "system table revision: %u.%u (0x%08X)", *c->revision >> 16,
                    *c->revision & 0xFFFF, *c->revision);
      r.Line(text);
    }
    if (!c->dxe_services) {
      r.Line("DXE services table: not among the configuration tables");
    }
  }

private:
  PerBoot<SystemTableConfig> cfg_;
};
SIM_REGISTER_SECTION(system_table, "system-table", kTopLevel | kInBoot,
                     [] { return std::make_unique<SystemTableSection>(); });

} // namespace
} // namespace sim::platform
