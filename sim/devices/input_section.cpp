// `input-devices:` keyboards and pointing devices, with the answers the PS/2 ones give
// through the keyboard controller; the report shows the controller's traffic.
#include <memory>

#include "sim/core/firmware.h"
#include "sim/devices/input.h"
#include "sim/platform/per_boot.h"
#include "sim/platform/platform.h"

namespace sim::devices {
namespace {

using desc::Diagnostics;
using desc::Node;

// `stuck` is written on a device entry but acts on the keyboard controller, which the devices of a
// boot share, so it is kept once per boot.
struct InputConfig {
  std::vector<InputDeviceConfig> devices;
  bool stuck = false;
};

// The table supplies both the accepted spelling and the default ids of each kind. An EISA id keeps
// the vendor in its low 16 bits and the product in its high 16, so 0x030341D0 is PNP0303 and
// 0x0F1341D0 is PNP0F13. A new kind needs a row here and a mention in the error text of Parse.
const struct {
  const char *name;
  InputKind kind;
  uint32_t hid, uid;
} kKinds[] = {
    {"ps2-keyboard", InputKind::kPs2Keyboard, 0x030341D0, 0}, {"ps2-mouse", InputKind::kPs2Mouse, 0x0F1341D0, 0},
    {"usb-keyboard", InputKind::kUsbKeyboard, 0, 0},          {"usb-mouse", InputKind::kUsbMouse, 0, 0},
    {"serial-mouse", InputKind::kSerialMouse, 0, 0},
};

const char *KindName(InputKind kind) {
  for (const auto &k : kKinds) {
    if (k.kind == kind) {
      return k.name;
    }
  }
  return "?";
}

class InputSection : public platform::Section {
public:
  // Entries are handled one by one: an entry without a usable name or kind is skipped and the rest
  // are still read.
  void Parse(const Node &v, int boot, Diagnostics &diag) override {
    InputConfig &c = cfg_.Slot(boot);
    if (!desc::ExpectSeq(v, diag, "input-devices")) {
      return;
    }
    for (const Node &d : v.seq) {
      if (!desc::ExpectMap(d, diag, {"name", "kind", "hid", "uid", "present", "answers", "stream", "stuck"},
                           "an input device")) {
        continue;
      }
      InputDeviceConfig dev;
      // Both keys are looked up before either result is tested, so an entry that lacks both has
      // both looked at in one run.
      const Node *name = desc::Require(d, "name", diag, "an input device");
      const Node *kind = desc::Require(d, "kind", diag, "an input device");
      if (!name || !kind || !desc::ToString(*name, diag, &dev.name)) {
        continue;
      }
      bool known = false;
      // The kind fills in the default ids, so it has to be settled before `hid` and `uid` below
      // override them.
      for (const auto &k : kKinds) {
        if (kind->IsScalar() && kind->scalar == k.name) {
          known = true;
          dev.kind = k.kind;
          dev.hid = k.hid;
          dev.uid = k.uid;
        }
      }
      if (!known) {
        diag.Error(*kind, "kind is ps2-keyboard, ps2-mouse, usb-keyboard, usb-mouse or serial-mouse");
        continue;
      }
      if (const Node *n = d.Get("hid")) {
        std::string text;
        // ToString comes first, so the EISA message is given only for text that was read but does
        // not parse as an id.
        if (desc::ToString(*n, diag, &text) && !ParseEisaId(text, &dev.hid)) {
          diag.Error(*n, "hid is an EISA id such as PNP0303");
        }
      }
      if (const Node *n = d.Get("uid")) {
        desc::ToUnsigned(*n, diag, &dev.uid);
      }
      if (const Node *n = d.Get("present")) {
        if (n->IsScalar() && (n->scalar == "at-start" || n->scalar == "plug")) {
          // `at-start` devices are installed in BeforeDrivers. `plug` ones are built there too,
          // but stay off the handle database until someone calls Install.
          dev.plugged = n->scalar == "at-start";
        } else {
          diag.Error(*n, "present is at-start or plug");
        }
      }
      // answers: {0xF4: [FE, FA]} (a list of bytes per command, [] for silence)
      if (const Node *n = d.Get("answers")) {
        if (!n->IsMap()) {
          diag.Error(*n, "answers map a command byte to the bytes of its successive sends");
        } else {
          for (const desc::Entry &e : n->map) {
            // Map keys are plain text, so the key is wrapped in a scalar node to go through the
            // same number parsing as values. The file and line are copied so that an error points
            // at the key. With {0xF4: [FE, FA]}, answers[0xF4] holds FE for the first send and FA
            // for the second.
            Node key;
            key.kind = Node::Kind::kScalar;
            key.scalar = e.key;
            key.file = n->file;
            key.line = e.key_line;
            uint8_t command = 0;
            std::vector<uint8_t> bytes;
            if (desc::ToUnsigned(key, diag, &command) && desc::ToBytes(e.value, diag, &bytes)) {
              dev.script.answers[command] = bytes;
            }
          }
        }
      }
      if (const Node *n = d.Get("stream")) {
        // The stream is switched on only if its byte parsed, so stream_byte is meaningful whenever
        // `stream` is true.
        dev.script.stream = desc::ToUnsigned(*n, diag, &dev.script.stream_byte);
      }
      if (const Node *n = d.Get("stuck")) {
        desc::ToBool(*n, diag, &c.stuck);
      }
      c.devices.push_back(dev);
    }
  }

  // Devices go before the controller because the PS/2 ones were built with a raw pointer to it. A
  // boot with no configuration ends up with neither, which ReportBoot reads from the null
  // controller_.
  void BeforeDrivers(platform::Boot &b) override {
    devices_.clear();
    controller_.reset();
    const InputConfig *c = cfg_.For(b.index());
    if (!c) {
      return;
    }
    controller_ = std::make_unique<Ps2Controller>();
    controller_->SetStuck(c->stuck);
    // The scripts go in during a pass of their own, before a device is installed, so a driver that
    // reacts to an install finds the controller ready on both ports.
    for (const auto &d : c->devices) {
      if (d.kind == InputKind::kPs2Keyboard || d.kind == InputKind::kPs2Mouse) {
        // The first argument selects the auxiliary port: a mouse, or a PS/2 device with uid 1.
        // ReportBoot repeats this test to fetch its counts, so the two must change together.
        controller_->SetScript(d.kind == InputKind::kPs2Mouse || d.uid == 1, d.script);
      }
    }
    for (const auto &d : c->devices) {
      // Each device sits behind its own unique_ptr, so the protocol addresses handed to the
      // firmware stay valid when the vector grows.
      devices_.push_back(std::make_unique<InputDevice>(b.firmware(), d, controller_.get()));
      if (d.plugged) {
        devices_.back()->Install(b.firmware());
      }
    }
  }

  void ReportBoot(platform::Boot &b, platform::Report &r) override {
    if (!controller_) {
      return;
    }
    r.Line("input devices:");
    for (auto &d : devices_) {
      const InputDeviceConfig &c = d->config();
      std::string line = "  " + c.name + " (" + KindName(c.kind) + ")";
      if (!d->installed()) {
        r.Line(line + ": never plugged");
        continue;
      }
      if (c.kind == InputKind::kPs2Keyboard || c.kind == InputKind::kPs2Mouse) {
        bool aux = c.kind == InputKind::kPs2Mouse || c.uid == 1;
        // The counts belong to the port, not the device, so two devices on one port show the same
        // numbers. Three sends with two acknowledged print as "3 command(s) sent, 2 acknowledged",
        // and zero sends as "never asked".
        uint64_t sent = controller_->commands(aux), acks = controller_->acknowledged(aux);
        line += sent ? ": " + std::to_string(sent) + " command(s) sent, " + std::to_string(acks) + " acknowledged"
                     : ": never asked";
      }
      r.Line(line);
    }
    std::vector<std::string> t = controller_->Traffic();
    r.Line("keyboard controller traffic:" + std::string(t.empty() ? " none" : ""));
    for (const std::string &line : t) {
      r.Line("  " + line);
    }
  }

  // Public because FindInputDevice searches it from outside the class.
  std::vector<std::unique_ptr<InputDevice>> devices_;

private:
  platform::PerBoot<InputConfig> cfg_;
  std::unique_ptr<Ps2Controller> controller_;
};
SIM_REGISTER_SECTION(input_devices, "input-devices", platform::kTopLevel | platform::kInBoot,
                     [] { return std::make_unique<InputSection>(); });

} // namespace

// Devices not yet plugged are found too, so a caller can go on to Install them. If names repeat,
// the first in the description wins. The pointer lasts until the next BeforeDrivers clears the
// list.
InputDevice *FindInputDevice(platform::Platform &p, const std::string &name) {
  auto *s = static_cast<InputSection *>(p.FindSection("input-devices"));
  if (s) {
    for (auto &d : s->devices_) {
      if (d->config().name == name) {
        return d.get();
      }
    }
  }
  return nullptr;
}

} // namespace sim::devices
