// The `wake-on-lan` description section and the `lan-wake` step: the wake boot service, the CMOS
// wake mark, and the report of the mark, "VirellWolInfo", "VWO" and the boot requests.
#include <cstdio>
#include <memory>
#include <optional>

#include "sim/platform/description.h"
#include "sim/peers/bootpolicy/wake_boot.h"
#include "sim/platform/per_boot.h"
#include "sim/platform/platform.h"

namespace sim::bootpolicy {
namespace {

using desc::Diagnostics;
using desc::Node;

const EFI_GUID gWolInfoGuid = {0x0af4027f, 0x9b58, 0x41c0, {0xb6, 0x2f, 0xcd, 0x3a, 0x1c, 0xef, 0x54, 0xee}};
const EFI_GUID gPolicyGuid = {0x2a4dc6b7, 0x41f5, 0x45dd, {0xb4, 0x6f, 0x2d, 0xd3, 0x34, 0xc1, 0xcf, 0x65}};
constexpr const char16_t *kWolInfo = u"VirellWolInfo";
constexpr const char16_t *kRecord = u"VWO";

// Fields stay unset when the description does not name them, and the defaults are applied where
// they are used: the service is present, there is no LAN wake and nothing fails.
struct WakeConfig {
  std::optional<bool> service;
  bool later = false; // installed by the `wake-boot-service` step
  std::optional<bool> lan_wake;
  std::optional<std::vector<desc::Failure>> fail;
};

// Unset data means the variable does not exist, which is different from a variable of zero bytes.
// The attributes mean something only when data is set.
struct VarState {
  std::optional<std::vector<uint8_t>> data;
  uint32_t attributes = 0;
};

std::string Byte(uint8_t v) {
  char b[8];
  std::snprintf(b, sizeof b, "0x%02X", v);
  return b;
}

std::string WolInfoText(const VarState &v) {
  if (!v.data) {
    return "absent";
  }
  std::string s;
  // Shows at most eight bytes; a longer value ends in " ...".
  for (size_t i = 0; i < v.data->size() && i < 8; ++i) {
    s += (i ? " " : "") + Byte((*v.data)[i]);
  }
  if (v.data->size() > 8) {
    s += " ...";
  }
  return s + " (" + platform::AttributeNames(v.attributes) + ")";
}

std::string RecordText(const VarState &v) {
  if (!v.data) {
    return "absent";
  }
  return WakeBootRecordText(*v.data) + " (" + platform::AttributeNames(v.attributes) + ")";
}

// One object serves boot after boot. BeforeDrivers drops the previous boot's service and builds
// the new one, BootStarts and AfterBoot read the CMOS register and both variables, and ReportBoot
// prints the two states side by side. The report works from copies alone, because AfterBoot has
// already destroyed the service by then.
class WakeOnLanSection : public platform::Section {
public:
  WakeOnLanSection() {
    desc::RegisterGuidName("WOL_INFO_VARIABLE_GUID", gWolInfoGuid);
    desc::RegisterGuidName("POLICY_VARIABLE_GUID", gPolicyGuid);
  }
  void Parse(const Node &v, int boot, Diagnostics &diag) override {
    WakeConfig &c = configs_.Edit(boot);
    if (!desc::ExpectMap(v, diag, {"service", "lan-wake", "fail"}, "wake-on-lan")) {
      return;
    }
    if (const Node *n = v.Get("service")) {
      // Cleared first, so that a `later` already held in c does not survive a new value such as
      // `true`.
      c.later = false;
      if (n->IsScalar() && (n->scalar == "absent" || n->scalar == "none")) {
        c.service = false;
      } else if (n->IsScalar() && n->scalar == "later") {
        c.service = true;
        c.later = true;
      } else {
        bool b;
        // The message of ToBool goes into a throwaway Diagnostics, so the user sees only the error
        // below, which also names the two words a plain boolean check would not know.
        if (Diagnostics quiet; desc::ToBool(*n, quiet, &b)) {
          c.service = b;
        } else {
          diag.Error(*n, "service is true, false, absent or later");
        }
      }
    }
    if (const Node *n = v.Get("lan-wake")) {
      bool b;
      if (desc::ToBool(*n, diag, &b)) {
        c.lan_wake = b;
      }
    }
    if (const Node *n = v.Get("fail")) {
      std::vector<desc::Failure> fail;
      // The list is stored only when it parsed as a whole; otherwise c.fail keeps what it had.
      if (desc::ToFailures(*n, diag, {"RequestBoot"}, "the wake boot service", &fail)) {
        c.fail = fail;
      }
    }
  }

  void BeforeDrivers(platform::Boot &boot) override {
    // Either an entry under index -1 or one for this boot is enough. Without both, the other hooks
    // return early and the report has no wake-on-LAN lines.
    described_ = boot.platform().Has("wake-on-lan", -1) || boot.platform().Has("wake-on-lan", boot.index());
    // The old service holds a reference to the firmware of the boot it was made for, so it must
    // not be carried over.
    service_.reset();
    requests_.clear();
    if (!described_) {
      return;
    }
    cfg_ = configs_.Or(boot.index(), WakeConfig());
    // Done before the service check, so `lan-wake: true` sets the mark even when the service is
    // absent.
    if (cfg_.lan_wake.value_or(false)) {
      MarkLanWake(boot.machine());
    }
    if (!cfg_.service.value_or(true)) {
      return;
    }
    service_ = std::make_unique<WakeBoot>(boot.firmware());
    // Set before Install, so that the very first RequestBoot can already meet the described
    // failure.
    if (cfg_.fail) {
      platform::ApplyFailures(*cfg_.fail, service_->faults());
    }
    // With `later` the object exists from here on, but its protocol is not in the firmware until
    // InstallLater runs.
    installed_ = !cfg_.later;
    if (installed_) {
      service_->Install();
    }
  }

  // The `wake-boot-service` step: the service of `service: later` arrives now.
  std::string InstallLater(platform::Boot &boot) {
    // service_ is null when the section is not described and also when it says `service: absent`;
    // both get this answer.
    if (!service_) {
      return "no wake boot service described";
    }
    // Keeps a repeated step, or a step without `later`, from installing the protocol a second
    // time.
    if (installed_) {
      return "already present";
    }
    installed_ = true;
    service_->Install();
    return "installed";
  }

  void BootStarts(platform::Boot &boot) override {
    if (!described_) {
      return;
    }
    // The left side of the report's arrows. A mark set before this point counts as the starting
    // value, not as a change.
    cmos_before_ = boot.machine().Cmos(1, kWakeCmosRegister);
    info_before_ = Read(boot.firmware(), kWolInfo, gWolInfoGuid);
    record_before_ = Read(boot.firmware(), kRecord, gPolicyGuid);
  }

  void AfterBoot(platform::Boot &boot) override {
    if (!described_) {
      return;
    }
    cmos_after_ = boot.machine().Cmos(1, kWakeCmosRegister);
    info_after_ = Read(boot.firmware(), kWolInfo, gWolInfoGuid);
    record_after_ = Read(boot.firmware(), kRecord, gPolicyGuid);
    // The requests live inside the service, so they must be copied before the reset below.
    if (service_) {
      requests_ = service_->requests();
    }
    service_.reset();
  }

  void ReportBoot(platform::Boot &boot, platform::Report &r) override {
    if (!described_) {
      return;
    }
    // The absent case has to come first: BeforeDrivers returns before it sets installed_ when
    // there is no service, so the flag may still hold an earlier boot's value.
    const char *service = !cfg_.service.value_or(true) ? "absent"
                          : !cfg_.later                ? "present"
                          : installed_                 ? "installed during the boot"
                                                       : "never installed";
    r.Line(std::string("wake-on-LAN (wake boot service ") + service + "):");
    // A mark cleared during the boot reads "0x04 -> 0x00"; an untouched one reads "0x04
    // (unchanged)".
    r.Line("  CMOS 0x55: " + Byte(cmos_before_) +
           (cmos_before_ == cmos_after_ ? " (unchanged)" : " -> " + Byte(cmos_after_)));
    r.Line("  VirellWolInfo: " + WolInfoText(info_before_) + " -> " + WolInfoText(info_after_));
    r.Line("  VWO: " + RecordText(record_before_));
    r.Line("    -> " + RecordText(record_after_));
    if (requests_.empty()) {
      r.Line("  RequestBoot: not called");
    }
    for (const auto &q : requests_) {
      // Keeps a null pointer apart from an empty buffer: null with size 16 prints "data null, size
      // 16", a valid pointer with size 0 prints "data 0 bytes, size 0".
      std::string data = q.data_null ? "null" : std::to_string(q.data.size()) + " bytes";
      r.Line("  RequestBoot: path " + q.path_text + " (" + std::to_string(q.path.size()) + " bytes), data " + data +
             ", size " + std::to_string(q.data_size) + " -> " + desc::StatusText(q.status));
    }
  }

  // Null when the boot has no service, and again once AfterBoot has run; do not keep the pointer
  // across boots.
  WakeBoot *service() {
    return service_.get();
  }

private:
  static VarState Read(Firmware &fw, const char16_t *name, const EFI_GUID &guid) {
    VarState v;
    // One call fills both the value and its attributes, so the two belong to the same read.
    v.data = fw.variables().Get(name, guid, &v.attributes);
    return v;
  }

  platform::PerBoot<WakeConfig> configs_;
  // The settings chosen for the current boot, kept so that InstallLater and ReportBoot judge by
  // what BeforeDrivers used.
  WakeConfig cfg_;
  bool described_ = false, installed_ = false;
  std::unique_ptr<WakeBoot> service_;
  std::vector<WakeBoot::Request> requests_;
  uint8_t cmos_before_ = 0, cmos_after_ = 0;
  VarState info_before_, info_after_, record_before_, record_after_;
};

SIM_REGISTER_SECTION(wake_on_lan, "wake-on-lan", platform::kTopLevel | platform::kInBoot | platform::kPeer,
                     [] { return std::make_unique<WakeOnLanSection>(); });

// `- lan-wake`: the platform marks a wake by a network packet now.
class LanWakeStep : public platform::Step {
public:
  std::string Run(platform::Boot &boot) override {
    MarkLanWake(boot.machine());
    // Reads the register back and shows all of it, so with 0x10 already set the text ends in 0x14.
    return "CMOS 0x55 = " + Byte(boot.machine().Cmos(1, kWakeCmosRegister));
  }
};

SIM_REGISTER_STEP(lan_wake, "lan-wake", [](const Node *args, Diagnostics &diag) -> std::unique_ptr<platform::Step> {
  if (args) {
    diag.Error(*args, "lan-wake takes no arguments");
    return nullptr;
  }
  return std::make_unique<LanWakeStep>();
});

class WakeBootServiceStep : public platform::Step {
public:
  std::string Run(platform::Boot &boot) override {
    // The unchecked cast relies on the registration above, which creates a WakeOnLanSection under
    // this very name. A different class registered there would break it.
    auto *section = static_cast<WakeOnLanSection *>(boot.platform().FindSection("wake-on-lan"));
    return section ? section->InstallLater(boot) : "no wake boot service described";
  }
};

SIM_REGISTER_STEP(wake_boot_service, "wake-boot-service",
                  [](const Node *args, Diagnostics &diag) -> std::unique_ptr<platform::Step> {
                    // Arguments are refused with an error and no step is made, as for lan-wake.
                    if (args) {
                      diag.Error(*args, "wake-boot-service takes no arguments");
                      return nullptr;
                    }
                    return std::make_unique<WakeBootServiceStep>();
                  });

} // namespace
} // namespace sim::bootpolicy
