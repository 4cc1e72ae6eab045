// The `module-check` description section: the wireless card in the slot and the platform's
// module check services (allow-list, security status, platform configuration, error report),
// and the report of what the boot policy did with them: the board straps, every module handed
// over, the verdict, the wait, and the error report's arguments.
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "sim/platform/description.h"
#include "sim/devices/pch_gpio.h"
#include "sim/core/firmware.h"
#include "sim/machine/machine.h"
#include "sim/peers/bootpolicy/module_check.h"
#include "sim/platform/platform.h"

namespace sim::peers::bootpolicy {
namespace {

using desc::Diagnostics;
using desc::Node;

// Board variants by strap value: 0 marks those that carry the module check.
const uint8_t kStrapTable[16] = {1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 3};
// Highest bit first: Straps shifts the inputs in this order, so the first pad weighs 8 and the
// last 1. Reordering them would pick other entries of kStrapTable.
const uint32_t kStrapPads[4] = {0x02050008, 0x02050009, 0x0205000A, 0x0205000B};

// The value is zero-padded to the given number of digits and never cut: 0x1F with 4 digits gives
// 0x001F, with 0 digits 0x1F. The buffer holds the prefix, all 16 digits of a 64-bit value and the
// terminator.
std::string HexText(uint64_t v, int digits = 0) {
  char b[24];
  snprintf(b, sizeof b, "0x%0*llX", digits, (unsigned long long)v);
  return b;
}

std::string Seconds(uint64_t ns) {
  char b[32];
  snprintf(b, sizeof b, "%.1f s", ns / 1e9);
  return b;
}

bool ParseModule(const Node &n, Diagnostics &diag, ModuleId *out) {
  if (!desc::ExpectMap(n, diag, {"id", "extra"}, "a module")) {
    return false;
  }
  const Node *id = desc::Require(n, "id", diag, "a module");
  if (!id || !desc::ToUnsigned(*id, diag, &out->id)) {
    return false;
  }
  // Without extra the module keeps its default, the wildcard kModuleExtraAny.
  if (const Node *e = n.Get("extra"); e && !desc::ToUnsigned(*e, diag, &out->extra)) {
    return false;
  }
  return true;
}

// Accepts failures for the one named member only. The allow-list and the error report both add to
// the same MemberFaults, which tells them apart by member name.
bool ParseFail(const Node &n, Diagnostics &diag, const char *member, const char *what, MemberFaults *out) {
  std::vector<desc::Failure> failures;
  if (!desc::ToFailures(n, diag, {member}, what, &failures)) {
    return false;
  }
  platform::ApplyFailures(failures, *out);
  return true;
}

// present: false, or a mapping with `present` among `keys`.
const Node *Service(const Node &v, const char *key, Diagnostics &diag, std::initializer_list<const char *> keys,
                    bool *present) {
  // A missing key leaves *present at the caller's default. The node is returned even when the
  // service is absent, so its other keys are still read and checked.
  const Node *n = v.Get(key);
  if (!n) {
    return nullptr;
  }
  if (!desc::ExpectMap(*n, diag, keys, key)) {
    return nullptr;
  }
  if (const Node *p = n->Get("present")) {
    desc::ToBool(*p, diag, present);
  }
  return n;
}

class ModuleCheckSection : public platform::Section {
public:
  ModuleCheckSection() {
    desc::RegisterGuidName("WMA_SUPPORT_VARIABLE_GUID",
                           {0x286091ef, 0x33a8, 0x48e6, {0xaf, 0x77, 0x1e, 0x03, 0x34, 0x4c, 0x7a, 0x18}});
    desc::RegisterGuidName("WMA_DESCRIPTOR_VARIABLE_GUID",
                           {0x5f2d721f, 0x8f08, 0x4fe2, {0x88, 0x35, 0xa2, 0x72, 0xcf, 0xec, 0x07, 0x95}});
    desc::RegisterGuidName("SECURITY_CONFIG_VARIABLE_GUID",
                           {0xa2c1808f, 0x0d4f, 0x4cc9, {0xa6, 0x19, 0xd1, 0xe6, 0x41, 0xd3, 0x9d, 0x49}});
    desc::RegisterGuidName("MODULE_ALLOW_PROTOCOL", gModuleAllowProtocolGuid);
    desc::RegisterGuidName("SECURITY_STATUS_PROTOCOL", gSecurityStatusProtocolGuid);
    desc::RegisterGuidName("PLATFORM_CONFIG_PROTOCOL", gPlatformConfigProtocolGuid);
    desc::RegisterGuidName("ERROR_REPORT_PROTOCOL", gErrorReportProtocolGuid);
  }
  void Parse(const Node &v, int boot, Diagnostics &diag) override {
    if (!desc::ExpectMap(
            v, diag, {"card", "listed", "verdict", "allow-list", "security-status", "platform-config", "error-report"},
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
    if (const Node *vd = v.Get("verdict")) {
      if (vd->IsScalar() && vd->scalar == "never") {
        c.verdict_delay_ns.reset();
      } else if (desc::ExpectMap(*vd, diag, {"after-ms"}, "verdict")) {
        uint64_t ms = 0;
        if (const Node *a = desc::Require(*vd, "after-ms", diag, "verdict");
            a && desc::ToU64(*a, diag, &ms, 86400000)) {
          c.verdict_delay_ns = ms * 1000000;
        }
      }
    }
    if (const Node *n = Service(v, "allow-list", diag, {"present", "fail"}, &c.allow_present)) {
      if (const Node *f = n->Get("fail")) {
        ParseFail(*f, diag, "AddAllowedModule", "the allow-list service", &c.faults);
      }
    }
    if (const Node *n = Service(v, "security-status", diag, {"present", "status"}, &c.status_present)) {
      if (const Node *s = n->Get("status")) {
        if (s->IsMap()) {
          c.status.clear();
          for (const desc::Entry &e : s->map) {
            Node key = e.value;
            key.scalar = e.key;
            uint8_t index, value;
            if (desc::ToUnsigned(key, diag, &index) && desc::ToUnsigned(e.value, diag, &value)) {
              c.status[index] = value;
            }
          }
        } else {
          uint8_t value;
          if (desc::ToUnsigned(*s, diag, &value)) {
            c.status[0x26] = value;
          }
        }
      }
    }
    Service(v, "platform-config", diag, {"present"}, &c.config_present);
    if (const Node *n = Service(v, "error-report", diag, {"present", "stops-boot", "fail"}, &c.report_present)) {
      if (const Node *s = n->Get("stops-boot")) {
        desc::ToBool(*s, diag, &c.report_halts);
      }
      if (const Node *f = n->Get("fail")) {
        ParseFail(*f, diag, "ReportError", "the error report service", &c.faults);
      }
    }
    if (boot < 0) {
      top_ = c;
    } else {
      boots_[boot] = c;
    }
  }

  void BeforeDrivers(platform::Boot &b) override {
    // The old check goes first: it refers to the firmware it was built with, and its destructor
    // withdraws it as error reporter. If this boot has no configuration, check_ stays null and the
    // later steps do nothing.
    check_.reset();
    auto it = boots_.find(b.index());
    std::optional<ModuleCheckConfig> c = it != boots_.end() ? std::optional<ModuleCheckConfig>(it->second) : top_;
    if (!c) {
      return;
    }
    // A described platform configuration block is the one the verdict is written to (this
    // section runs last, when that block is in place).
    if (b.platform().Has("platform-config", -1) || b.platform().Has("platform-config", b.index())) {
      // Only the local copy changes, so the parsed configuration is still intact for later boots.
      c->config_present = false;
    }
    check_ = std::make_unique<ModuleCheck>(b.firmware(), *c);
    check_->Install();
  }

  void AfterBoot(platform::Boot &b) override {
    // Cleared before the early return, so a boot without a check does not keep the previous boot's
    // totals.
    waited_ns_ = 0;
    stalls_ = 0;
    if (!check_) {
      return;
    }
    // Counts only stalls of exactly 100000 microseconds made by bootpolicy, adding 100000000 ns
    // for each; 30 of them are reported as 3.0 s. Stalls of another length do not count as
    // waiting.
    for (const TraceRecord *r : b.firmware().trace().Find("Stall", "Microseconds", "100000")) {
      if (r->Caller == "bootpolicy") {
        waited_ns_ += 100000000;
        ++stalls_;
      }
    }
  }

  void ReportBoot(platform::Boot &b, platform::Report &r) override {
    if (!check_) {
      return;
    }
    const ModuleCheckConfig &c = check_->config();
    r.Line("module check:");
    r.Line("  " + Straps(b.machine()));
    r.Line("  card: " + (c.plugged ? ModuleText(*c.plugged) : std::string("none")) +
           (c.listed.empty() ? "" : ", " + std::to_string(c.listed.size()) + " module(s) on the service's own list"));
    std::string services;
    // Collects the names of absent services, comma-separated. The line is left out when all four
    // are there.
    auto add = [&](bool present, const char *name) {
      if (!present) {
        services += std::string(services.empty() ? "" : ", ") + name + " absent";
      }
    };
    add(c.allow_present, "allow-list");
    add(c.status_present, "security status");
    add(c.config_present, "platform configuration");
    add(c.report_present, "error report");
    if (!services.empty()) {
      r.Line("  services: " + services);
    }
    if (check_->handed().empty()) {
      r.Line("  handed over: nothing");
    }
    for (const HandedModule &h : check_->handed()) {
      // Recorded times are machine time, so the boot's start is subtracted to show how far into
      // this boot the call came.
      r.Line("  handed over: slot " + std::to_string(h.slot) + " " + ModuleText(h.module) + " at " +
             Seconds(h.time_ns - b.start_ns()) + " -> " + desc::StatusText(h.status));
    }
    if (check_->settled_at()) {
      r.Line("  verdict: settled at " + Seconds(*check_->settled_at() - b.start_ns()) + " into the boot");
    } else {
      r.Line(std::string("  verdict: none") + (check_->accepted() ? " (the service never settles)" : ""));
    }
    r.Line("  waited: " + Seconds(waited_ns_) + " (" + std::to_string(stalls_) + " x 100 ms)");
    for (const ErrorReport &e : check_->reports()) {
      // The fixed text, two 10-character hex values and two numbers of up to 10 digits take at
      // most 76 characters, so 96 is enough. The strings of variable length are appended outside
      // this buffer.
      char head[96];
      snprintf(head, sizeof head, "  error report: ReportError(0x%08X, 0x%08X, %u, %u, ", e.type, e.value, e.argument3,
               e.argument4);
      // With stops-boot set, a report that did not fail ended in the throw and returned nothing to
      // the caller, so its stored success is shown as a stopped boot.
      r.Line(head + e.reporter + ", \"" + e.code + "\", \"" + Narrow(e.message) + "\", " +
             (e.extra ? HexText(e.extra) : "null") + ") -> " +
             (c.report_halts && !EFI_ERROR(e.status) ? std::string("stopped the boot") : desc::StatusText(e.status)));
    }
  }

private:
  static std::string ModuleText(const ModuleId &m) {
    return HexText(m.id, 8) + "/" + HexText(m.extra, 8);
  }

  // Works out from the machine's own registers whether the board arms the check, so the report can
  // be compared with what the driver did. It changes nothing in ModuleCheck.
  static std::string Straps(Machine &m) {
    // Offset 2 in PCI configuration space is the device id, here of bus 0, device 0x1F, function
    // 0. The id selects the chipset series, which ReadPad needs to find the pads.
    uint16_t id = (uint16_t)m.MmioRead(PciExpressAddress(0, 0x1F, 0, 2), 2);
    auto series = devices::PchSeriesOf(id);
    if (series != devices::PchSeries::kLp) {
      return "straps: LPC bridge " + HexText(id, 4) + " is no PCH-LP: the check is not armed";
    }
    std::string inputs;
    unsigned value = 0;
    for (uint32_t pad : kStrapPads) {
      auto p = devices::ReadPad(m, *series, pad);
      // A pad that cannot be read gives the same line as one the host does not own. One such pad
      // ends the check, whatever the others read.
      if (!p || p->owner != devices::kPadOwnerHost) {
        return "straps: pad " + HexText(pad, 8) + " is not owned by the host: the check is not armed";
      }
      inputs += std::string(inputs.empty() ? "" : " ") + char('0' + p->input);
      // Inputs 1, 0, 1, 1 build up 1, 2, 5, 11; entry 11 of kStrapTable is 2, so not armed. Inputs
      // 0, 0, 0, 1 give 1, whose entry is 0, so armed.
      value = value * 2 + p->input;
    }
    return "straps: pads 0x02050008-0x0205000B read " + inputs + " (value " + std::to_string(value) +
           "): the check is " + (kStrapTable[value] == 0 ? "armed" : "not armed");
  }

  // Empty when there is no top-level section. A boot without its own section then runs with no
  // module check at all, rather than with a default one.
  std::optional<ModuleCheckConfig> top_;
  std::map<int, ModuleCheckConfig> boots_;
  // Kept after the boot ends, because the report is read from it; the next BeforeDrivers replaces
  // it.
  std::unique_ptr<ModuleCheck> check_;
  uint64_t waited_ns_ = 0;
  size_t stalls_ = 0;
};

// BeforeDrivers counts on kLast: with a zero delay a listed card is settled inside Install, so a
// block described elsewhere must be installed by then.
SIM_REGISTER_SECTION(module_check, "module-check", platform::kLast | platform::kTopLevel | platform::kInBoot,
                     [] { return std::make_unique<ModuleCheckSection>(); });

} // namespace
} // namespace sim::peers::bootpolicy
