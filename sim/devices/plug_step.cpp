// `plug: NAME` installs a block device that waits for it, as a hot-plugged USB stick arrives.
#include <memory>

#include "sim/devices/block_io.h"
#include "sim/platform/platform.h"

namespace sim::devices {
namespace {

class PlugStep : public platform::Step {
public:
  std::string name;
  std::string Describe() const override {
    return "plug " + name;
  }
  std::string Run(platform::Boot &b) override {
    BlockDevice *d = FindBlockDevice(b.platform(), name);
    if (!d) {
      return "no such block device";
    }
    return d->Install(b.firmware()) ? "plugged" : "already present";
  }
};
SIM_REGISTER_STEP(plug, "plug", [](const desc::Node *args, desc::Diagnostics &diag) -> std::unique_ptr<platform::Step> {
  auto s = std::make_unique<PlugStep>();
  if (!args || !desc::ToString(*args, diag, &s->name)) {
    diag.Error("", 0, "plug needs the name of a block device");
    return nullptr;
  }
  return s;
});

} // namespace
} // namespace sim::devices
