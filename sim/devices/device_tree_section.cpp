// `devices`: the PCI functions behind root bridge 0 (each named once: its configuration space,
// option ROM and children) and what sits behind them, by structure; the boot's registry of PCI
// functions lives here.
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "sim/platform/description.h"
#include "sim/devices/device_tree.h"
#include "sim/devices/model_faults.h"
#include "sim/core/firmware.h"
#include "sim/machine/machine.h"
#include "sim/platform/platform.h"

namespace sim::devices {
namespace {

using desc::Diagnostics;
using desc::Node;

// "0x1C.4": device and function.
bool ToPciAddress(const Node &n, Diagnostics &diag, uint8_t *device, uint8_t *function) {
  // Only a scalar can be split below; a mapping or sequence is refused here with the shorter
  // message.
  if (!n.IsScalar()) {
    diag.Error(n, "a PCI address is DEVICE.FUNCTION, e.g. 0x1C.4");
    return false;
  }
  // The last dot splits the text, so "0x1C.4" gives d = "0x1C" and f = "4". With "1.2.3", d is
  // "1.2" and the conversion stops at its dot, which leaves *end1 non-zero and gets the text
  // refused.
  size_t dot = n.scalar.rfind('.');
  char *end1 = nullptr, *end2 = nullptr;
  std::string d = n.scalar.substr(0, dot), f = dot == std::string::npos ? "" : n.scalar.substr(dot + 1);
  // Base 0 lets each half be hex or decimal by its prefix: "0x1C" and "28" both give device 28. A
  // leading zero means octal.
  unsigned long dv = std::strtoul(d.c_str(), &end1, 0), fv = std::strtoul(f.c_str(), &end2, 0);
  // Empty halves need their own test because strtoul turns an empty string into 0 and leaves the
  // end pointer on the terminator, just as a good number does. The limits are PCI's own: 5 bits of
  // device, 3 bits of function. The outputs are written only once everything has passed.
  if (dot == std::string::npos || d.empty() || f.empty() || *end1 || *end2 || dv > 0x1F || fv > 7) {
    diag.Error(n, "a PCI address is DEVICE.FUNCTION (device 0-0x1F, function 0-7), e.g. 0x1C.4");
    return false;
  }
  *device = static_cast<uint8_t>(dv);
  *function = static_cast<uint8_t>(fv);
  return true;
}

std::string PciText(const DeviceSpec &s) {
  char b[16];
  std::snprintf(b, sizeof b, "%02X.%u", s.device, s.function);
  return b;
}

bool ParseNetwork(const Node &n, Diagnostics &diag, NetworkSpec *out) {
  if (n.IsMap() && !desc::ExpectMap(n, diag, {"mac", "state", "nii", "device-path", "fail"}, "network")) {
    return false;
  }
  if (!n.IsMap() && !(n.IsScalar() && n.scalar == "true")) {
    diag.Error(n, "network is true or a mapping");
    return false;
  }
  if (const Node *m = n.Get("mac")) {
    std::vector<uint8_t> b;
    if (!desc::ToBytes(*m, diag, &b)) {
      return false;
    }
    if (b.size() != 6) {
      diag.Error(*m, "a MAC address is 6 bytes");
      return false;
    }
    std::copy(b.begin(), b.end(), out->mac);
  }
  if (const Node *s = n.Get("state")) {
    const char *names[] = {"stopped", "started", "initialized"};
    bool found = false;
    for (uint32_t i = 0; i < 3; ++i) {
      if (s->IsScalar() && s->scalar == names[i]) {
        out->state = i;
        found = true;
      }
    }
    if (!found) {
      diag.Error(*s, "state is stopped, started or initialized");
      return false;
    }
  }
  if (const Node *b = n.Get("nii")) {
    if (b->IsScalar() && b->scalar == "interface") {
      out->nii_on_interface = true;
    } else if (desc::Diagnostics quiet; !desc::ToBool(*b, quiet, &out->nii)) {
      diag.Error(*b, "nii is true, false or interface");
      return false;
    }
  }
  if (const Node *b = n.Get("device-path"); b && !desc::ToBool(*b, diag, &out->device_path)) {
    return false;
  }
  if (const Node *f = n.Get("fail")) {
    return ParseMemberFaults(*f, diag, &out->fail, {"Start", "Stop", "Initialize", "Reset", "Shutdown"},
                             "Simple Network");
  }
  return true;
}

// The keys of a function's configuration space and option ROM: only in a list of functions
// behind the root bridge, not in children.
const char *const kConfigKeys[] = {"vendor", "id", "revision", "crid", "set", "option-rom"};

bool ParseDevice(const Node &n, Diagnostics &diag, bool top, DeviceSpec *out) {
  if (!desc::ExpectMap(n, diag,
                       {"pci", "sata", "nvme", "network", "children", "needs-driver", "fail", "vendor", "id",
                        "revision", "crid", "set", "option-rom"},
                       "device")) {
    return false;
  }
  for (const char *k : kConfigKeys) {
    if (const Node *c = n.Get(k); c && !(top && n.Get("pci"))) {
      diag.Error(*c, std::string(k) + " belongs to a PCI function behind the root bridge");
      return false;
    }
  }
  const Node *pci = n.Get("pci"), *sata = n.Get("sata"), *nvme = n.Get("nvme");
  int kinds = (pci != nullptr) + (sata != nullptr) + (nvme != nullptr);
  if (kinds == 0 && top && n.Get("network")) {
    // A network interface whose handle has no device path.
    out->kind = DeviceSpec::Kind::kNetworkOnly;
    out->networks.emplace_back();
    return ParseNetwork(*n.Get("network"), diag, &out->networks.back());
  }
  if (kinds != 1) {
    diag.Error(n, "a device is one of pci: D.F, sata: PORT and nvme: NAMESPACE");
    return false;
  }
  if (top && !pci) {
    diag.Error(n, "devices behind the root bridge are PCI functions (pci: D.F)");
    return false;
  }
  if (pci) {
    out->kind = DeviceSpec::Kind::kPci;
    if (!ToPciAddress(*pci, diag, &out->device, &out->function)) {
      return false;
    }
    if (top && !ParsePciConfig(n, diag, &out->config)) {
      return false;
    }
  } else if (sata) {
    out->kind = DeviceSpec::Kind::kSata;
    if (sata->IsMap()) {
      if (!desc::ExpectMap(*sata, diag, {"port", "multiplier", "lun"}, "sata")) {
        return false;
      }
      if (const Node *v = sata->Get("port"); v && !desc::ToUnsigned(*v, diag, &out->port)) {
        return false;
      }
      if (const Node *v = sata->Get("multiplier"); v && !desc::ToUnsigned(*v, diag, &out->multiplier)) {
        return false;
      }
      if (const Node *v = sata->Get("lun"); v && !desc::ToUnsigned(*v, diag, &out->lun)) {
        return false;
      }
    } else if (!desc::ToUnsigned(*sata, diag, &out->port)) {
      return false;
    }
  } else {
    out->kind = DeviceSpec::Kind::kNvme;
    if (nvme->IsMap()) {
      if (!desc::ExpectMap(*nvme, diag, {"namespace", "eui64"}, "nvme")) {
        return false;
      }
      if (const Node *v = nvme->Get("namespace"); v && !desc::ToUnsigned(*v, diag, &out->namespace_id)) {
        return false;
      }
      if (const Node *v = nvme->Get("eui64"); v && !desc::ToU64(*v, diag, &out->eui64)) {
        return false;
      }
    } else if (!desc::ToUnsigned(*nvme, diag, &out->namespace_id)) {
      return false;
    }
  }
  // One interface, or a list of them on the one controller.
  if (const Node *w = n.Get("network")) {
    std::vector<const Node *> each{w};
    if (w->IsSeq()) {
      each.clear();
      for (const Node &i : w->seq) {
        each.push_back(&i);
      }
    }
    for (const Node *i : each) {
      out->networks.emplace_back();
      if (!ParseNetwork(*i, diag, &out->networks.back())) {
        return false;
      }
      if (!out->networks.back().device_path) {
        diag.Error(*i, "device-path: false is for a network interface listed on its own");
        return false;
      }
    }
  }
  if (const Node *d = n.Get("needs-driver"); d && !desc::ToString(*d, diag, &out->needs_driver)) {
    return false;
  }
  if (const Node *f = n.Get("fail")) {
    if (!ParseMemberFaults(*f, diag, &out->fail, {"ConnectController", "DisconnectController"}, "a device")) {
      return false;
    }
  }
  if (const Node *c = n.Get("children")) {
    if (!desc::ExpectSeq(*c, diag, "children")) {
      return false;
    }
    bool ok = true;
    for (const Node &k : c->seq) {
      DeviceSpec child;
      if (ParseDevice(k, diag, false, &child)) {
        out->children.push_back(child);
      } else {
        ok = false;
      }
    }
    return ok;
  }
  return true;
}

class DevicesSection : public platform::Section {
public:
  void Parse(const Node &v, int boot, Diagnostics &diag) override {
    if (!desc::ExpectSeq(v, diag, "devices")) {
      return;
    }
    std::vector<DeviceSpec> specs;
    for (const Node &n : v.seq) {
      DeviceSpec s;
      if (ParseDevice(n, diag, true, &s)) {
        for (const DeviceSpec &o : specs) {
          if (s.kind == DeviceSpec::Kind::kPci && o.kind == s.kind && o.device == s.device &&
              o.function == s.function) {
            diag.Error(n, "PCI function " + PciText(s) + " is already listed");
          }
        }
        specs.push_back(s);
      }
    }
    if (boot < 0) {
      top_ = specs;
      have_top_ = true;
    } else {
      boots_.emplace_back(boot, specs);
    }
  }

  // The top-level list's configuration spaces are the machine's at power-on; a boot's own list
  // sets its functions' for that boot only (the platform reset between boots puts them back).
  static bool HasConfig(const DeviceSpec &s) {
    return s.kind == DeviceSpec::Kind::kPci && (s.config.vendor || s.config.device || s.config.revision ||
                                                s.config.crid || !s.config.set.empty() || s.config.rom);
  }
  void PowerOn(platform::Platform &p) override {
    for (const DeviceSpec &s : top_) {
      if (HasConfig(s)) {
        ApplyPciConfig(p.machine(), s.device, s.function, s.config);
      }
    }
  }

  PciFunctions &Functions(platform::Boot &b) {
    if (!functions_ || functions_boot_ != b.index()) {
      functions_ = std::make_unique<PciFunctions>(b.firmware());
      functions_boot_ = b.index();
    }
    return *functions_;
  }

  void BeforeDrivers(platform::Boot &b) override {
    tree_.reset();
    const std::vector<DeviceSpec> *specs = have_top_ ? &top_ : nullptr;
    for (auto &[i, s] : boots_) {
      if (i == b.index()) {
        specs = &s;
        for (const DeviceSpec &d : s) {
          if (HasConfig(d)) {
            ApplyPciConfig(b.machine(), d.device, d.function, d.config);
          }
        }
      }
    }
    // A function's option ROM is on its PCI I/O, there before the drivers.
    static const std::vector<DeviceSpec> kNone;
    for (const DeviceSpec &s : specs ? *specs : kNone) {
      if (s.kind == DeviceSpec::Kind::kPci && s.config.rom) {
        const PciConfig::Rom &r = *s.config.rom;
        Functions(b).PciIo(
            s.device, s.function,
            OptionRom(s.config.vendor.value_or(0x8086), s.config.device.value_or(0), r.class_code, r.revision));
      }
    }
    if (!specs) {
      return;
    }
    Firmware &fw = b.firmware();
    tree_ = std::make_unique<DeviceTree>(fw, Functions(b), *specs);
    platform::Boot *boot = &b;
    tree_->SetNoteSink([boot](const std::string &line) { boot->Note(line); });
    DeviceTree *tree = tree_.get();
    fw.SetConnectHandler(
        [tree](EFI_HANDLE c, EFI_HANDLE *, EFI_DEVICE_PATH_PROTOCOL *r, bool rec) { return tree->Connect(c, r, rec); });
    fw.SetDisconnectHandler([tree](EFI_HANDLE c, EFI_HANDLE, EFI_HANDLE child) { return tree->Disconnect(c, child); });
  }

  void AfterBoot(platform::Boot &b) override {
    if (!tree_) {
      return;
    }
    // The text is built now because the tree is gone by the time ReportBoot runs.
    lines_.clear();
    for (const auto &d : tree_->devices()) {
      std::string line = "  " + d->text;
      if (d->is_network) {
        line += ": Simple Network " + std::string(SimpleNetwork::StateName(d->network->state()));
        // Calls are appended in recorded order, each with its status and the state it left behind,
        // so the line shows how the interface reached its final state.
        for (const auto &c : d->network->calls()) {
          line +=
              "; " + c.member + " -> " + StatusText(c.status) + " (" + SimpleNetwork::StateName(c.state_after) + ")";
        }
      } else {
        line += d->present ? "" : " (not made)";
        // A device that was never connected gets no count; one connected twice ends in ",
        // connected 2x".
        if (d->connects) {
          line += ", connected " + std::to_string(d->connects) + "x";
        }
      }
      lines_.push_back(line);
    }
    // Both handlers go before the tree they point to; in the other order a connect in between
    // would use a destroyed object.
    b.firmware().SetConnectHandler(nullptr);
    b.firmware().SetDisconnectHandler(nullptr);
    tree_.reset();
  }

  void ReportBoot(platform::Boot &, platform::Report &report) override {
    if (lines_.empty()) {
      return;
    }
    report.Line("devices:");
    for (const std::string &l : lines_) {
      report.Line(l);
    }
    // Clearing stops these lines from being printed again after a later boot that has no tree,
    // where AfterBoot returns before touching them.
    lines_.clear();
  }

private:
  std::vector<DeviceSpec> top_;
  bool have_top_ = false;
  std::vector<std::pair<int, std::vector<DeviceSpec>>> boots_;
  std::unique_ptr<DeviceTree> tree_;
  std::vector<std::string> lines_;
  std::unique_ptr<PciFunctions> functions_;
  int functions_boot_ = -1;
};

} // namespace

PciFunctions &PciFunctionsOf(platform::Boot &boot) {
  auto *s = static_cast<DevicesSection *>(boot.platform().FindSection("devices"));
  return s->Functions(boot);
}

SIM_REGISTER_SECTION(devices, "devices", platform::kTopLevel | platform::kInBoot,
                     [] { return std::make_unique<DevicesSection>(); });

} // namespace sim::devices
