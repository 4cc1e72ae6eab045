// The `digest` description section: whether the digest service is there and which members fail.
#include <map>
#include <memory>
#include <optional>

#include "sim/platform/description.h"
#include "sim/platform/platform.h"
#include "sim/services/digest.h"

namespace sim::services {
namespace {

using desc::Diagnostics;
using desc::Node;

bool ParseFail(const Node &n, Diagnostics &diag, std::initializer_list<const char *> members,
               std::map<std::string, EFI_STATUS> *out) {
  if (!n.IsMap()) {
    diag.Error(n, "fail is a mapping of member names to statuses");
    return false;
  }
  bool ok = true;
  for (const desc::Entry &e : n.map) {
    bool known = false;
    for (const char *m : members)
      known = known || e.key == m;
    if (!known) {
      diag.Error(e.value, "no member '" + e.key + "' to fail here");
      ok = false;
      continue;
    }
    EFI_STATUS s;
    if (!desc::ToStatus(e.value, diag, &s)) {
      ok = false;
      continue;
    }
    (*out)[e.key] = s;
  }
  return ok;
}

class DigestSection : public platform::Section {
public:
  void Parse(const Node &v, int boot, Diagnostics &diag) override {
    if (!desc::ExpectMap(v, diag, {"present", "fail"}, "digest"))
      return;
    DigestConfig c;
    if (const Node *p = v.Get("present"))
      desc::ToBool(*p, diag, &c.present);
    if (const Node *f = v.Get("fail"))
      ParseFail(*f, diag, {"Digest"}, &c.fail);
    if (boot < 0) {
      top_ = c;
    } else {
      boots_[boot] = c;
    }
  }
  void BeforeDrivers(platform::Boot &b) override {
    service_ = std::make_unique<DigestService>(b.firmware(), Config(b.index()));
    service_->Install();
  }
  void AfterBoot(platform::Boot &) override {
    calls_ = service_ ? service_->calls() : calls_;
  }
  void ReportBoot(platform::Boot &b, platform::Report &r) override {
    if (!b.platform().Has("digest", -1) && !b.platform().Has("digest", b.index()) && calls_.empty())
      return;
    DigestConfig c = Config(b.index());
    r.Line(std::string("digest service: ") + (c.present ? "present" : "absent"));
    for (const DigestService::Call &call : calls_) {
      r.Line("  Digest(" + std::to_string(call.size) + " bytes) -> " + desc::StatusText(call.status) +
             (EFI_ERROR(call.status) ? "" : ", SHA-256 " + DigestText(call.result)));
    }
  }
  DigestConfig Config(int boot) const {
    auto it = boots_.find(boot);
    if (it != boots_.end())
      return it->second;
    return top_ ? *top_ : DigestConfig();
  }

private:
  std::optional<DigestConfig> top_;
  std::map<int, DigestConfig> boots_;
  std::unique_ptr<DigestService> service_;
  std::vector<DigestService::Call> calls_;
};

SIM_REGISTER_SECTION(digest, "digest", platform::kTopLevel | platform::kInBoot,
                     [] { return std::make_unique<DigestSection>(); });

} // namespace

DigestConfig PlatformDigestConfig(platform::Platform &p, int boot) {
  auto *s = static_cast<DigestSection *>(p.FindSection("digest"));
  return s ? s->Config(boot) : DigestConfig();
}

} // namespace sim::services
