// The deferred-connect step: another driver signals DEFERRED_CONNECT_GROUP_GUID.
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/core/firmware.h"
#include "sim/devices/device_path.h"
#include "sim/peers/bootpolicy/steps.h"

namespace sim::bootpolicy {
namespace {

using desc::Diagnostics;
using desc::Node;

class DeferredConnectStep : public platform::Step {
public:
  std::string Run(platform::Boot &boot) override {
    size_t first = boot.firmware().trace().Records().size();
    const EFI_GUID group = kBootEventGroups[6].guid; // DEFERRED_CONNECT
    boot.firmware().SignalGroup(group);
    NoteConnectLists(boot, first, "no connect list converted");
    return "signalled";
  }
};

SIM_REGISTER_STEP(deferred_connect, "deferred-connect", [](const Node *args, Diagnostics &diag) {
  std::unique_ptr<platform::Step> step;
  if (args && !args->IsNull()) {
    diag.Error(*args, "deferred-connect takes no arguments");
    return step;
  }
  step = std::make_unique<DeferredConnectStep>();
  return step;
});

} // namespace
} // namespace sim::bootpolicy
