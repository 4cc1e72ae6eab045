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

// Names are kept twice: per boot for the steps to load, and in one flat list with their positions
// for Validate.
class DriversSection : public Section {
public:
  void Parse(const Node &v, int boot, Diagnostics &diag) override {
    std::vector<std::string> &l = drivers_.Slot(boot);
    if (!desc::ExpectSeq(v, diag, "drivers")) {
      return;
    }
    for (const Node &e : v.seq) {
      std::string name;
      if (!desc::ToString(e, diag, &name)) {
        continue;
      }
      // A bad entry is skipped alone, so later names are still read and checked.
      if (name.empty()) {
        diag.Error(e, "a driver name must not be empty");
        continue;
      }
      l.push_back(name);
      refs_.push_back({name, e.file, e.line});
    }
  }
  // Image checks wait until here because they need the Platform, which Parse is not given. A name
  // listed twice is checked at both positions.
  void Validate(Platform &p, Diagnostics &diag) override {
    for (const Ref &r : refs_) {
      if (std::string why = p.ImageProblem(r.name); !why.empty()) {
        diag.Error(r.file, r.line, why);
      }
    }
  }
  const std::vector<std::string> *For(int boot) const {
    return drivers_.For(boot);
  }

private:
  struct Ref {
    std::string name, file;
    int line;
  };
  PerBoot<std::vector<std::string>> drivers_;
  std::vector<Ref> refs_; // every name, where the description gives it
};
SIM_REGISTER_SECTION(drivers, "drivers", kGeneral | kTopLevel | kInBoot,
                     [] { return std::make_unique<DriversSection>(); });

} // namespace

// Lets the steps find the boot's drivers.
const std::vector<std::string> *DriversOf(Platform &p, int boot) {
  // The cast is unchecked, so the name looked up must stay the one DriversSection is registered
  // under. Callers must handle null, which also covers a missing section.
  auto *s = static_cast<DriversSection *>(p.FindSection("drivers"));
  return s ? s->For(boot) : nullptr;
}

} // namespace sim::platform
