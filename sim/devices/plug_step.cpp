// `plug: NAME`, `plug: [NAMES]` or `plug: {devices: [NAMES], tpl: TPL}` installs block or
// input devices that wait for it, as a hot-plugged USB stick arrives or a driver connects a
// keyboard; at a raised TPL every device is installed before any notification runs.
#include <memory>

#include "sim/core/firmware.h"
#include "sim/devices/block_io.h"
#include "sim/devices/input.h"
#include "sim/platform/platform.h"

namespace sim::devices {
namespace {

// Carries the parsed names and priority level from the description to the boot, where Run looks
// the devices up by name. A misspelt name therefore shows in the step's result, not while parsing.
class PlugStep : public platform::Step {
public:
  std::vector<std::string> names;
  EFI_TPL tpl = TPL_APPLICATION;
  std::string Describe() const override {
    std::string s = "plug";
    for (const auto &n : names) {
      s += " " + n;
    }
    // The level is printed as a number and omitted for the default: "plug a b at TPL 8" for
    // TPL_CALLBACK.
    return tpl == TPL_APPLICATION ? s : s + " at TPL " + std::to_string(tpl);
  }
  std::string Run(platform::Boot &b) override {
    Firmware &fw = b.firmware();
    // RaiseTPL may not be used to go down, so a requested level at or below the current one leaves
    // the level unchanged.
    EFI_TPL old = tpl > fw.Tpl() ? fw.BootServices()->RaiseTPL(tpl) : fw.Tpl();
    std::string result;
    for (const auto &name : names) {
      std::string r;
      // Block devices are searched first and win if an input device has the same name.
      if (BlockDevice *d = FindBlockDevice(b.platform(), name)) {
        r = d->Install(fw) ? "plugged" : "already present";
      } else if (InputDevice *d = FindInputDevice(b.platform(), name)) {
        r = d->Install(fw) ? "plugged" : "already present";
      } else {
        r = "no such device";
      }
      // Names appear only when there are several: one device gives "plugged", two give "a plugged,
      // b no such device".
      result += (result.empty() ? "" : ", ") + (names.size() > 1 ? name + " " : "") + r;
    }
    // True in exactly the cases where the level was raised above, which keeps the calls paired.
    // Notifications held back meanwhile can run from here, with all the devices present.
    if (tpl > old) {
      fw.BootServices()->RestoreTPL(old);
    }
    return result;
  }
};

// Accepts a single name or a list. An empty list counts as failure, and a bad item may leave
// earlier names in *out, so the result is usable only when this returns true.
bool ReadNames(const desc::Node &n, desc::Diagnostics &diag, std::vector<std::string> *out) {
  if (n.IsScalar()) {
    out->push_back(n.scalar);
    return true;
  }
  if (!desc::ExpectSeq(n, diag, "plug")) {
    return false;
  }
  for (const desc::Node &item : n.seq) {
    std::string name;
    if (!desc::ToString(item, diag, &name)) {
      return false;
    }
    out->push_back(name);
  }
  return !out->empty();
}

// Returning nullptr means no step was made. A map is the long form with an optional level;
// anything else goes to ReadNames as the short form and keeps TPL_APPLICATION.
SIM_REGISTER_STEP(plug, "plug", [](const desc::Node *args, desc::Diagnostics &diag) -> std::unique_ptr<platform::Step> {
  auto s = std::make_unique<PlugStep>();
  if (!args) {
    diag.Error("", 0, "plug needs the name of a block or input device");
    return nullptr;
  }
  if (args->IsMap()) {
    if (!desc::ExpectMap(*args, diag, {"devices", "tpl"}, "plug")) {
      return nullptr;
    }
    const desc::Node *d = desc::Require(*args, "devices", diag, "plug");
    if (!d || !ReadNames(*d, diag, &s->names)) {
      return nullptr;
    }
    if (const desc::Node *t = args->Get("tpl")) {
      uint64_t v = 0;
      // The three symbolic names are tried before a number, which may go up to TPL_HIGH_LEVEL.
      if (t->IsScalar() && t->scalar == "TPL_CALLBACK") {
        v = TPL_CALLBACK;
      } else if (t->IsScalar() && t->scalar == "TPL_NOTIFY") {
        v = TPL_NOTIFY;
      } else if (t->IsScalar() && t->scalar == "TPL_APPLICATION") {
        v = TPL_APPLICATION;
      } else if (!desc::ToU64(*t, diag, &v, TPL_HIGH_LEVEL)) {
        return nullptr;
      }
      s->tpl = (EFI_TPL)v;
    }
    return s;
  }
  if (!ReadNames(*args, diag, &s->names)) {
    return nullptr;
  }
  return s;
});

} // namespace
} // namespace sim::devices
