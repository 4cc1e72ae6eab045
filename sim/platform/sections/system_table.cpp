// `system-table: {revision: N}` the revision the system table's header states (2.70 by
// default), for drivers that refuse firmware older than the interfaces they use.
#include <memory>

#include "sim/platform/per_boot.h"
#include "sim/core/firmware.h"
#include "sim/platform/platform.h"

namespace sim::platform {
namespace {

// Lets the description choose the revision in the system table's header. Parse stores the number
// for the top level or for a boot, BeforeDrivers writes it into the firmware's table, and
// ReportBoot looks up the same setting to print it. Where no setting is found, the table is left
// alone and no line is printed.
class SystemTableSection : public Section {
public:
  void Parse(const desc::Node &v, int boot, desc::Diagnostics &diag) override {
    uint32_t &revision = cfg_.Slot(boot);
    if (!desc::ExpectMap(v, diag, {"revision"}, "system-table")) {
      return;
    }
    const desc::Node *n = desc::Require(v, "revision", diag, "system-table");
    if (n) {
      desc::ToUnsigned(*n, diag, &revision);
    }
  }
  void BeforeDrivers(Boot &b) override {
    const uint32_t *revision = cfg_.For(b.index());
    if (!revision) {
      return;
    }
    b.firmware().SetSystemTableRevision(*revision);
    // The header's CRC32 covers the revision field, so it has to be recomputed after the change;
    // drivers that verify the table would otherwise reject it.
    b.firmware().RefreshTableCrcs();
  }
  void ReportBoot(Boot &b, Report &r) override {
    const uint32_t *revision = cfg_.For(b.index());
    if (!revision) {
      return;
    }
    char text[64];
    // The major version is in the upper 16 bits and the minor in the lower: 0x00020046 prints as
    // 2.70, as 0x46 is 70. The longest line takes 47 characters, which fits the buffer.
    std::snprintf(text, sizeof text, "system table revision: %u.%u (0x%08X)", *revision >> 16, *revision & 0xFFFF,
                  *revision);
    r.Line(text);
  }

private:
  PerBoot<uint32_t> cfg_;
};
SIM_REGISTER_SECTION(system_table, "system-table", kTopLevel | kInBoot,
                     [] { return std::make_unique<SystemTableSection>(); });

} // namespace
} // namespace sim::platform
