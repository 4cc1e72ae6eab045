// native: how the shipped images run natively. `cpu-seconds: N` (default 5): the host CPU time a
// native image may run without returning or calling the firmware before the boot is stopped,
// naming the image and the offset it was at.
#include "sim/core/firmware.h"
#include "sim/platform/internal.h"
#include "sim/platform/platform.h"

namespace sim::platform {
namespace {

class NativeSection : public Section {
public:
  void Parse(const desc::Node &v, int, desc::Diagnostics &diag) override {
    if (!desc::ExpectMap(v, diag, {"cpu-seconds"}, "native")) {
      return;
    }
    if (const desc::Node *s = v.Get("cpu-seconds"); s && desc::ToU64(*s, diag, &seconds_, 3600)) {
      if (seconds_ == 0) {
        diag.Error(*s, "cpu-seconds is at least 1");
      }
    }
  }
  void BeforeDrivers(Boot &b) override {
    b.firmware().SetNativeCpuLimit(seconds_ * 1000000000ull);
  }

private:
  uint64_t seconds_ = 5;
};
SIM_REGISTER_SECTION(native, "native", kTopLevel, [] { return std::make_unique<NativeSection>(); });

} // namespace
} // namespace sim::platform
