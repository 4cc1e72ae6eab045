// `boot-logo:` the platform's Boot Logo protocol.
#include <memory>

#include "sim/platform/per_boot.h"
#include "sim/core/firmware.h"
#include "sim/platform/platform.h"
#include "sim/services/boot_logo.h"

namespace sim::services {

namespace {

using desc::Diagnostics;
using desc::Node;

struct BootLogoConfig {
  bool present = true;
  std::vector<desc::Failure> fail;
};

class BootLogoSection : public platform::Section {
public:
  void Parse(const Node &v, int boot, Diagnostics &diag) override {
    // Edits the stored settings in place, so a key that is not given leaves its field as it was.
    BootLogoConfig &c = cfg_.Edit(boot);
    if (!desc::ExpectMap(v, diag, {"present", "fail"}, "boot-logo")) {
      return;
    }
    if (const Node *n = v.Get("present")) {
      desc::ToBool(*n, diag, &c.present);
    }
    if (const Node *n = v.Get("fail")) {
      desc::ToFailures(*n, diag, {"SetBootLogo"}, "Boot Logo", &c.fail);
    }
  }
  void BeforeDrivers(platform::Boot &b) override {
    // Drops the previous boot's model first, so its calls cannot show up in this boot's report
    // even if the protocol is absent now.
    logo_.reset();
    const BootLogoConfig *c = cfg_.For(b.index());
    if (!c || !c->present) {
      return;
    }
    logo_ = std::make_unique<BootLogo>();
    // The faults are in place before the protocol is installed, so they already apply to the first
    // call a driver can make.
    platform::ApplyFailures(c->fail, logo_->faults());
    EFI_GUID g = EFI_BOOT_LOGO_PROTOCOL_GUID;
    b.firmware().InstallProtocol(nullptr, g, logo_->protocol());
  }
  void ReportBoot(platform::Boot &b, platform::Report &r) override {
    if (!logo_ || logo_->calls().empty()) {
      return;
    }
    for (const auto &c : logo_->calls()) {
      r.Line(std::string("boot logo: SetBootLogo(") + (c.logo ? "image" : "no image") + ", " + std::to_string(c.x) +
             ", " + std::to_string(c.y) + ", " + std::to_string(c.width) + ", " + std::to_string(c.height) + ") -> " +
             desc::StatusText(c.status));
    }
  }
  BootLogo *logo() {
    return logo_.get();
  }

private:
  platform::PerBoot<BootLogoConfig> cfg_;
  // Owns the installed interface, which lies inside the object. It survives the end of the boot so
  // that ReportBoot can read its calls, and goes at the next BeforeDrivers.
  std::unique_ptr<BootLogo> logo_;
};
SIM_REGISTER_SECTION(boot_logo, "boot-logo", platform::kTopLevel | platform::kInBoot,
                     [] { return std::make_unique<BootLogoSection>(); });

} // namespace

// Null if there is no such section or no model was made for the boot. The cast depends on the name
// "boot-logo" being registered for BootLogoSection.
BootLogo *BootLogoOf(platform::Platform &p) {
  auto *s = static_cast<BootLogoSection *>(p.FindSection("boot-logo"));
  return s ? s->logo() : nullptr;
}

} // namespace sim::services
