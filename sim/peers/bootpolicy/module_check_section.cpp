// `module-check`: which of the wireless module check services are there (allow-list, security
// status, platform configuration, error report), the card in the slot and the status bytes.
#include <memory>

#include "sim/platform/description.h"
#include "sim/core/firmware.h"
#include "sim/peers/bootpolicy/module_check.h"
#include "sim/platform/platform.h"

namespace sim::peers::bootpolicy {
namespace {

using desc::Diagnostics;
using desc::Node;

class ModuleCheckSection : public platform::Section {
public:
  void Parse(const Node &v, int boot, Diagnostics &diag) override {
    ModuleCheckConfig c;
    if (!desc::ExpectMap(v, diag,
                         {"allow-list", "security-status", "platform-config", "error-report", "plugged", "status"},
                         "module-check")) {
      return;
    }
    const std::pair<const char *, bool *> present[] = {{"allow-list", &c.allow_present},
                                                       {"security-status", &c.status_present},
                                                       {"platform-config", &c.config_present},
                                                       {"error-report", &c.report_present}};
    for (auto &[key, flag] : present) {
      if (const Node *n = v.Get(key))
        desc::ToBool(*n, diag, flag);
    }
    if (const Node *n = v.Get("plugged")) {
      ModuleId id;
      if (desc::ToUnsigned(*n, diag, &id.id))
        c.plugged = id;
    }
    if (const Node *n = v.Get("status")) {
      if (!n->IsMap()) {
        diag.Error(*n, "status maps a status byte index to its value");
      } else {
        for (const desc::Entry &e : n->map) {
          Node key = e.value;
          key.kind = Node::Kind::kScalar;
          key.scalar = e.key;
          uint8_t index = 0, value = 0;
          if (desc::ToUnsigned(key, diag, &index) && desc::ToUnsigned(e.value, diag, &value))
            c.status[index] = value;
        }
      }
    }
    configs_.emplace_back(boot, c);
  }

  void BeforeDrivers(platform::Boot &b) override {
    check_.reset();
    const ModuleCheckConfig *c = nullptr;
    for (auto &[boot, cfg] : configs_) {
      if (boot == -1 || boot == b.index())
        c = &cfg;
    }
    if (!c)
      return;
    check_ = std::make_unique<ModuleCheck>(b.firmware(), *c);
    check_->Install();
  }

  void AfterBoot(platform::Boot &) override {
    handed_ = check_ ? check_->handed().size() : 0;
    check_.reset();
  }

private:
  std::vector<std::pair<int, ModuleCheckConfig>> configs_;
  std::unique_ptr<ModuleCheck> check_;
  size_t handed_ = 0;
};

} // namespace

SIM_REGISTER_SECTION(module_check, "module-check", platform::kTopLevel | platform::kInBoot,
                     [] { return std::make_unique<ModuleCheckSection>(); });

} // namespace sim::peers::bootpolicy
