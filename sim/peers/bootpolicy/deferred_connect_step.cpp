// The deferred-connect step: another driver signals DEFERRED_CONNECT_GROUP_GUID.
#include <cstdio>
#include <cstdlib>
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
    // Each member of the group notified, and the TPL its notification ran at.
    const auto &records = boot.firmware().trace().Records();
    for (size_t i = first; i < records.size(); ++i) {
      if (records[i].Service == "Notify") {
        EFI_TPL tpl = (EFI_TPL)std::strtoull(records[i].Arg("Tpl").c_str(), nullptr, 0);
        boot.Note("  notification of " + records[i].Arg("Owner") + " ran at " + TplName(tpl));
      }
    }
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
