// `hii`: the HII database and string protocols of each boot.
#include "sim/services/hii.h"
#include "sim/platform/platform.h"

#include "sim/core/firmware.h"
#include "sim/platform/description.h"
#include "sim/platform/per_boot.h"

namespace sim::platform {

using desc::Diagnostics;
using desc::Node;

namespace {

// Sets up a fresh Hii for each boot from the `hii` description and prints the package lists still
// registered when the boot is reported. Parse fills the configuration slot for a boot,
// BeforeDrivers builds and installs the object from it, and ReportBoot reads that same object, so
// it has to stay alive until then.
struct ServiceConfig {
  bool present = true;
  std::vector<desc::Failure> fail;
};

class HiiSection : public Section {
public:
  void Parse(const Node &v, int boot, Diagnostics &diag) override {
    ServiceConfig &c = cfg_.Slot(boot);
    if (!desc::ExpectMap(v, diag, {"present", "fail"}, "hii")) {
      return;
    }
    if (const Node *n = v.Get("present")) {
      desc::ToBool(*n, diag, &c.present);
    }
    if (const Node *n = v.Get("fail")) {
      desc::ToFailures(*n, diag, {"NewPackageList", "GetString", "GetLanguages"}, "HII", &c.fail);
    }
  }
  void BeforeDrivers(Boot &b) override {
    const ServiceConfig *cp = cfg_.For(b.index());
    ServiceConfig def;
    // def must outlive c, which refers to it when no configuration applies to this boot.
    const ServiceConfig &c = cp ? *cp : def;
    // Dropped before the check below, so a boot without the service does not report the previous
    // boot's lists.
    hii_.reset();
    if (!c.present) {
      return;
    }
    hii_ = std::make_unique<Hii>();
    hii_->SetFirmware(&b.firmware());
    ApplyFailures(c.fail, hii_->faults());
    EFI_GUID db = EFI_HII_DATABASE_PROTOCOL_GUID, str = EFI_HII_STRING_PROTOCOL_GUID;
    // The null handle asks for a new one; the string protocol then goes onto the same handle.
    EFI_HANDLE h = b.firmware().InstallProtocol(nullptr, db, hii_->database());
    b.firmware().InstallProtocol(h, str, hii_->strings());
  }
  void ReportBoot(Boot &b, Report &r) override {
    if (!hii_) {
      return;
    }
    for (const auto &l : hii_->lists()) {
      std::string line = "HII package list " + GuidText(l->guid) + " (" + std::to_string(l->bytes.size()) + " bytes)";
      std::string owner = b.firmware().ImageName(l->driver);
      if (!owner.empty()) {
        line += " of " + owner;
      }
      r.Line(line);
      for (const auto &t : l->tables) {
        r.Line("  strings " + t.language + ": " + std::to_string(t.strings.size()));
      }
    }
  }

private:
  PerBoot<ServiceConfig> cfg_;
  std::unique_ptr<Hii> hii_;
};
SIM_REGISTER_SECTION(hii, "hii", kTopLevel | kInBoot, [] { return std::make_unique<HiiSection>(); });

} // namespace

} // namespace sim::platform
