// Steps that install a protocol at a moment of the boot: the update trigger, the variable
// write protocol, the boot hook service.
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

class InstallStep : public platform::Step {
public:
  enum class What { kTrigger, kVariableWrite, kHookService } what;
  explicit InstallStep(What w) : what(w) {}
  std::string Run(platform::Boot &boot) override {
    BootManager *bm = ManagerOf(boot);
    if (!bm) {
      return "no boot manager";
    }
    VariableWatch watch(boot.firmware());
    switch (what) {
    case What::kTrigger:
      bm->InstallUpdateTrigger();
      break;
    case What::kVariableWrite:
      bm->InstallVariableWrite();
      break;
    case What::kHookService:
      bm->InstallHookService();
      break;
    }
    watch.Note(boot);
    return "installed";
  }
};

std::unique_ptr<platform::Step> NoArgs(const Node *args, Diagnostics &diag, InstallStep::What what) {
  if (args && !args->IsNull()) {
    diag.Error(*args, "this step takes no arguments");
    return nullptr;
  }
  return std::make_unique<InstallStep>(what);
}

SIM_REGISTER_STEP(memory_type_trigger, "memory-type-trigger",
                  [](const Node *args, Diagnostics &diag) { return NoArgs(args, diag, InstallStep::What::kTrigger); });
SIM_REGISTER_STEP(variable_write, "variable-write", [](const Node *args, Diagnostics &diag) {
  return NoArgs(args, diag, InstallStep::What::kVariableWrite);
});
SIM_REGISTER_STEP(boot_hook_service, "boot-hook-service", [](const Node *args, Diagnostics &diag) {
  return NoArgs(args, diag, InstallStep::What::kHookService);
});

} // namespace
} // namespace sim::bootpolicy
