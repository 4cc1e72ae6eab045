// The `digest` description section: whether the digest service is there and which members fail.
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "sim/platform/description.h"
#include "sim/platform/platform.h"
#include "sim/services/digest.h"

namespace sim::services {
namespace {

using desc::Diagnostics;
using desc::Node;

// Reads the digest service's configuration, installs a service built from it before the drivers of
// each boot, and reports the calls it received. Parse stores the configurations, one for the top
// level and one for each boot described; BeforeDrivers picks the right one through For and
// replaces the service. AfterBoot must run before ReportBoot, which prints the copied call list,
// while Answered looks at the service itself.
class DigestSection : public platform::Section {
public:
  void Parse(const Node &v, int boot, Diagnostics &diag) override {
    if (!desc::ExpectMap(v, diag, {"present", "fail"}, "digest")) {
      return;
    }
    // Built aside and stored at the end, so a section that is not a valid map leaves the earlier
    // configuration in place.
    Config c;
    if (const Node *p = v.Get("present")) {
      desc::ToBool(*p, diag, &c.present);
    }
    if (const Node *f = v.Get("fail")) {
      std::vector<desc::Failure> failures;
      if (desc::ToFailures(*f, diag, {"Digest"}, "the digest service", &failures)) {
        platform::ApplyFailures(failures, c.faults);
      }
    }
    if (boot < 0) {
      top_ = c;
    } else {
      boots_[boot] = c;
    }
  }
  void BeforeDrivers(platform::Boot &b) override {
    service_ = std::make_unique<DigestService>(b.firmware(), For(b.index()));
    service_->Install();
  }
  void AfterBoot(platform::Boot &) override {
    calls_ = service_ ? service_->calls() : std::vector<DigestService::Call>();
  }
  void ReportBoot(platform::Boot &b, platform::Report &r) override {
    // Silent when neither level describes the service and nothing called it; a call alone is
    // enough to bring the lines out.
    if (!b.platform().Has("digest", -1) && !b.platform().Has("digest", b.index()) && calls_.empty()) {
      return;
    }
    Config c = For(b.index());
    r.Line(std::string("digest service: ") + (c.present ? "present" : "absent"));
    for (const DigestService::Call &call : calls_) {
      r.Line("  Digest(" + std::to_string(call.size) + " bytes) -> " + desc::StatusText(call.status) +
             (EFI_ERROR(call.status) ? "" : ", SHA-256 " + DigestText(call.result)));
    }
  }
  // Of the boot that ran last, whichever section asks first.
  bool Answered() const {
    if (!service_) {
      return false;
    }
    for (const DigestService::Call &c : service_->calls()) {
      if (!EFI_ERROR(c.status)) {
        return true;
      }
    }
    return false;
  }
  using Config = DigestConfig;
  // A boot's own section replaces the top-level one whole, without merging: with `present: false`
  // at the top and only `fail` under boot 2, boot 2 gets the default for `present`.
  Config For(int boot) const {
    auto it = boots_.find(boot);
    if (it != boots_.end()) {
      return it->second;
    }
    return top_ ? *top_ : Config();
  }

private:
  std::optional<Config> top_;
  std::map<int, Config> boots_;
  std::unique_ptr<DigestService> service_;
  std::vector<DigestService::Call> calls_;
};

SIM_REGISTER_SECTION(digest, "digest", platform::kTopLevel | platform::kInBoot,
                     [] { return std::make_unique<DigestSection>(); });

} // namespace

bool PlatformDigestAnswered(platform::Platform &p) {
  auto *s = static_cast<DigestSection *>(p.FindSection("digest"));
  return s && s->Answered();
}

} // namespace sim::services
