// `boot-mode`: the PHIT boot mode of each boot.
#include "sim/platform/platform.h"

#include "sim/core/firmware.h"
#include "sim/platform/internal.h"
#include "sim/platform/description.h"
#include "sim/platform/per_boot.h"

namespace sim::platform {

using desc::Diagnostics;
using desc::Node;

namespace {

// One row ties the spelling matched in a description to the stored number and to the text that
// BootModeName returns.
struct BootModeEntry {
  const char *name;
  uint32_t value;
  const char *text;
};
const BootModeEntry kBootModes[] = {
    {"full-configuration", 0x00, "full configuration"},
    {"minimal-configuration", 0x01, "minimal configuration"},
    {"no-configuration-changes", 0x02, "no configuration changes"},
    {"full-configuration-plus-diagnostics", 0x03, "full configuration plus diagnostics"},
    {"default-settings", 0x04, "default settings"},
    {"s4-resume", 0x05, "S4 resume"},
    {"s5-resume", 0x06, "S5 resume"},
    {"s2-resume", 0x10, "S2 resume"},
    {"s3-resume", 0x11, "S3 resume"},
    {"flash-update", 0x12, "flash update"},
    {"recovery", 0x20, "recovery"},
};

} // namespace

// Falls back to "other" because Parse also stores numbers that have no row: a mode of 7 is kept
// and shown as "other". The result points to a string literal, so callers must not free it.
const char *BootModeName(uint32_t mode) {
  for (auto &m : kBootModes) {
    if (m.value == mode) {
      return m.text;
    }
  }
  return "other";
}

namespace {

class BootModeSection : public Section {
public:
  void Parse(const Node &v, int boot, Diagnostics &diag) override {
    if (v.IsScalar()) {
      for (auto &m : kBootModes) {
        if (v.scalar == m.name) {
          mode_.Slot(boot) = m.value;
          return;
        }
      }
      // A leading digit commits the value to the numeric path. If conversion fails, nothing is
      // stored and the list of names below is not reported as well.
      if (!v.scalar.empty() && v.scalar[0] >= '0' && v.scalar[0] <= '9') {
        uint32_t x;
        if (desc::ToUnsigned(v, diag, &x)) {
          mode_.Slot(boot) = x;
        }
        return;
      }
    }
    // Reached by non-scalars, empty scalars and unknown words. Building the list from the table
    // keeps the message in step with it.
    std::string names;
    for (auto &m : kBootModes) {
      names += (names.empty() ? "" : ", ") + std::string(m.name);
    }
    diag.Error(v, "boot-mode is a number or one of " + names);
  }
  void BeforeDrivers(Boot &b) override {
    const uint32_t *m = mode_.For(b.index());
    // A boot without a stored mode gets 0, full configuration.
    uint32_t mode = m ? *m : 0;
    b.firmware().SetBootMode(mode);
    BootAccess::SetMode(b, mode);
  }

private:
  PerBoot<uint32_t> mode_;
};
SIM_REGISTER_SECTION(boot_mode, "boot-mode", kGeneral | kTopLevel | kInBoot,
                     [] { return std::make_unique<BootModeSection>(); });

} // namespace

} // namespace sim::platform
