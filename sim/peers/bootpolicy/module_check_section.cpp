// `module-check`: the wireless card in the slot and which of the module check services are
// there (allow-list, security status, platform configuration, error report).
#include <memory>

#include "sim/core/firmware.h"
#include "sim/peers/bootpolicy/module_check.h"
#include "sim/platform/description.h"
#include "sim/platform/platform.h"

namespace sim::peers::bootpolicy {
namespace {

using desc::Diagnostics;
using desc::Node;

bool ParseModule(const Node &n, Diagnostics &diag, ModuleId *out) {
  if (!desc::ExpectMap(n, diag, {"id", "extra"}, "a module")) {
    return false;
  }
  const Node *id = desc::Require(n, "id", diag, "a module");
  if (!id || !desc::ToUnsigned(*id, diag, &out->id)) {
    return false;
  }
  const Node *extra = n.Get("extra");
  return !extra || desc::ToUnsigned(*extra, diag, &out->extra);
}

// `{present: false}` or the service's own keys.
const Node *Service(const Node &v, const char *key, Diagnostics &diag, std::initializer_list<const char *> keys,
                    bool *present) {
  const Node *n = v.Get(key);
  if (!n || !desc::ExpectMap(*n, diag, keys, key)) {
    return nullptr;
  }
  if (const Node *p = n->Get("present")) {
    desc::ToBool(*p, diag, present);
  }
  return n;
}

class ModuleCheckSection : public platform::Section {
public:
  void Parse(const Node &v, int boot, Diagnostics &diag) override {
    if (!desc::ExpectMap(v, diag,
                         {"card", "listed", "allow-list", "security-status", "platform-config", "error-report"},
                         "module-check")) {
      return;
    }
    ModuleCheckConfig c;
    c.status[0x26] = 0x01;
    if (const Node *card = v.Get("card")) {
      ModuleId m;
      if (card->IsScalar() && card->scalar == "none") {
        c.plugged.reset();
      } else if (ParseModule(*card, diag, &m)) {
        c.plugged = m;
      }
    }
    if (const Node *l = v.Get("listed"); l && desc::ExpectSeq(*l, diag, "listed")) {
      for (const Node &e : l->seq) {
        ModuleId m;
        if (ParseModule(e, diag, &m)) {
          c.listed.push_back(m);
        }
      }
    }
    Service(v, "allow-list", diag, {"present"}, &c.allow_present);
    if (const Node *n = Service(v, "security-status", diag, {"present", "status"}, &c.status_present)) {
      if (const Node *s = n->Get("status"); s && s->IsMap()) {
        c.status.clear();
        for (const desc::Entry &e : s->map) {
          Node key = e.value;
          key.kind = Node::Kind::kScalar;
          key.scalar = e.key;
          uint8_t index = 0, value = 0;
          if (desc::ToUnsigned(key, diag, &index) && desc::ToUnsigned(e.value, diag, &value)) {
            c.status[index] = value;
          }
        }
      }
    }
    Service(v, "platform-config", diag, {"present"}, &c.config_present);
    Service(v, "error-report", diag, {"present"}, &c.report_present);
    configs_.emplace_back(boot, c);
  }

  void BeforeDrivers(platform::Boot &b) override {
    check_.reset();
    const ModuleCheckConfig *c = nullptr;
    for (auto &[boot, cfg] : configs_) {
      if (boot == -1 || boot == b.index()) {
        c = &cfg;
      }
    }
    if (!c) {
      return;
    }
    check_ = std::make_unique<ModuleCheck>(b.firmware(), *c);
    check_->Install();
  }

  void AfterBoot(platform::Boot &) override {
    check_.reset();
  }

private:
  std::vector<std::pair<int, ModuleCheckConfig>> configs_;
  std::unique_ptr<ModuleCheck> check_;
};

} // namespace

SIM_REGISTER_SECTION(module_check, "module-check", platform::kPeer | platform::kTopLevel | platform::kInBoot,
                     [] { return std::make_unique<ModuleCheckSection>(); });

} // namespace sim::peers::bootpolicy
