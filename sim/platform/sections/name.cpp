// `name`: the platform's name in the report.
#include "sim/platform/platform.h"

#include "sim/core/firmware.h"
#include "sim/platform/description.h"
#include "sim/platform/per_boot.h"

namespace sim::platform {

using desc::Diagnostics;
using desc::Node;

namespace {

// Keeps the given string and hands it to the platform at validation, so Parse has to come before
// Validate.
class NameSection : public Section {
public:
  // The boot index goes unused because the section is registered for the top level and not for
  // boots.
  void Parse(const Node &v, int, Diagnostics &diag) override {
    desc::ToString(v, diag, &name_);
  }
  void Validate(Platform &p, Diagnostics &) override {
    p.SetName(name_);
  }

private:
  std::string name_;
};
SIM_REGISTER_SECTION(name, "name", kGeneral | kTopLevel, [] { return std::make_unique<NameSection>(); });

} // namespace

} // namespace sim::platform
