// `drivers`: the images the load and dispatch steps take.
#include "sim/platform/internal.h"
#include "sim/platform/platform.h"

#include "sim/core/firmware.h"
#include "sim/platform/description.h"
#include "sim/platform/per_boot.h"

namespace sim::platform {

using desc::Diagnostics;
using desc::Node;

namespace {

class DriversSection : public Section {
public:
  void Parse(const Node &v, int boot, Diagnostics &diag) override {
    std::vector<std::string> &l = drivers_.Slot(boot);
    if (!desc::ExpectSeq(v, diag, "drivers"))
      return;
    for (const Node &e : v.seq) {
      std::string name;
      if (!desc::ToString(e, diag, &name))
        continue;
      if (name.empty()) {
        diag.Error(e, "a driver name must not be empty");
        continue;
      }
      l.push_back(name);
    }
  }
  const std::vector<std::string> *For(int boot) const {
    return drivers_.For(boot);
  }

private:
  PerBoot<std::vector<std::string>> drivers_;
};
SIM_REGISTER_SECTION(drivers, "drivers", kGeneral | kTopLevel | kInBoot,
                     [] { return std::make_unique<DriversSection>(); });

} // namespace

// Lets the steps find the boot's drivers.
const std::vector<std::string> *DriversOf(Platform &p, int boot) {
  auto *s = static_cast<DriversSection *>(p.FindSection("drivers"));
  return s ? s->For(boot) : nullptr;
}

} // namespace sim::platform
