// `device-path-from-text`: the firmware's Device Path From Text protocol, present by default.
#include <memory>

#include "sim/platform/description.h"
#include "sim/devices/model_faults.h"
#include "sim/core/firmware.h"
#include "sim/platform/platform.h"
#include "sim/services/device_path_from_text.h"

namespace sim::services {
namespace {

using desc::Diagnostics;
using desc::Node;

const EFI_GUID gFromTextGuid = EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL_GUID;

struct Config {
  bool present = true;
  ServiceFaults fail;
};

class FromTextSection : public platform::Section {
public:
  // A boot's entry starts as a copy of what applies to it so far, so a boot that gives just "fail"
  // keeps the inherited "present". The copy is made while parsing: top-level settings must be read
  // before those of the boots to reach them.
  void Parse(const Node &v, int boot, Diagnostics &diag) override {
    Config c = boot < 0 ? top_ : Effective(boot);
    if (!desc::ExpectMap(v, diag, {"present", "fail"}, "device-path-from-text")) {
      return;
    }
    if (const Node *n = v.Get("present")) {
      desc::ToBool(*n, diag, &c.present);
    }
    if (const Node *n = v.Get("fail")) {
      devices::ParseMemberFaults(*n, diag, &c.fail, {"ConvertTextToDevicePath", "ConvertTextToDeviceNode"},
                                 "the Device Path From Text protocol");
    }
    if (boot < 0) {
      top_ = c;
    } else {
      boots_.emplace_back(boot, c);
    }
  }
  // Builds a new service for each boot, so conversions logged in one boot do not show up in the
  // next.
  void BeforeDrivers(platform::Boot &b) override {
    service_.reset();
    Config c = Effective(b.index());
    if (!c.present) {
      return;
    }
    service_ = std::make_unique<DevicePathFromText>(b.firmware());
    service_->faults() = c.fail;
    b.firmware().InstallProtocol(nullptr, gFromTextGuid, service_->protocol());
  }
  void AfterBoot(platform::Boot &) override {
    // The service holds a reference to this boot's firmware and must not outlive it.
    service_.reset();
  }

private:
  Config Effective(int boot) const {
    // Searched from the back because a repeated section for the same boot appends another entry,
    // already merged with the earlier one.
    for (auto it = boots_.rbegin(); it != boots_.rend(); ++it) {
      if (it->first == boot) {
        return it->second;
      }
    }
    return top_;
  }
  Config top_;
  std::vector<std::pair<int, Config>> boots_;
  std::unique_ptr<DevicePathFromText> service_;
};

} // namespace

SIM_REGISTER_SECTION(device_path_from_text, "device-path-from-text", platform::kTopLevel | platform::kInBoot,
                     [] { return std::make_unique<FromTextSection>(); });

} // namespace sim::services
