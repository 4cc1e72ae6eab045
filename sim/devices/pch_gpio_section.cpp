// The `pch` description section: which PCH the LPC bridge names and the pads as the board wires
// them, by pad number.
#include <map>
#include <memory>
#include <optional>

#include "sim/platform/description.h"
#include "sim/devices/pch_gpio.h"
#include "sim/machine/machine.h"
#include "sim/platform/platform.h"

namespace sim::devices {
namespace {

using desc::Diagnostics;
using desc::Node;

// One parsed section. An empty series means that no pads get applied; an empty lpc_id leaves the
// bridge alone.
struct PchConfig {
  std::optional<PchSeries> series;
  std::optional<uint16_t> lpc_id;
  std::vector<PadState> pads;
};

// Tries the names first, then a number up to 3. The digit test keeps other words away from the
// number parser, so they end in the message below. *out is written only on success, which leaves
// the default owner in place otherwise.
bool ToOwner(const Node &n, Diagnostics &diag, uint8_t *out) {
  const std::pair<const char *, uint8_t> names[] = {
      {"host", kPadOwnerHost}, {"me", kPadOwnerMe}, {"ish", kPadOwnerIsh}, {"none", kPadOwnerNone}};
  if (n.IsScalar()) {
    for (auto &[name, v] : names) {
      if (n.scalar == name) {
        *out = v;
        return true;
      }
    }
  }
  uint64_t v;
  if (n.IsScalar() && !n.scalar.empty() && n.scalar[0] >= '0' && n.scalar[0] <= '9' && desc::ToU64(n, diag, &v, 3)) {
    *out = (uint8_t)v;
    return true;
  }
  diag.Error(n, "a pad owner is host, me, ish, none or 0 to 3");
  return false;
}

class PchSection : public platform::Section {
public:
  // Collects into a local and stores it at the end, so a section that is not a valid map leaves
  // the stored configurations untouched. Errors further down are reported and parsing goes on, to
  // show as many as possible in one pass.
  void Parse(const Node &v, int boot, Diagnostics &diag) override {
    if (!desc::ExpectMap(v, diag, {"series", "lpc-id", "pads"}, "pch")) {
      return;
    }
    PchConfig c;
    if (const Node *s = v.Get("series")) {
      if (s->IsScalar() && s->scalar == "lp") {
        c.series = PchSeries::kLp;
      } else if (s->IsScalar() && s->scalar == "h") {
        c.series = PchSeries::kH;
      } else {
        diag.Error(*s, "series is lp or h");
      }
    }
    if (const Node *n = v.Get("lpc-id")) {
      uint16_t id;
      if (desc::ToUnsigned(*n, diag, &id)) {
        c.lpc_id = id;
      }
    }
    // Either setting can supply the other: lpc-id 0x9D4E alone yields LP, and series h alone
    // yields id 0xA145. An id outside the known ranges leaves the series empty. When both are
    // given, both are kept as written.
    if (!c.series && c.lpc_id) {
      c.series = PchSeriesOf(*c.lpc_id);
    }
    if (!c.lpc_id && c.series) {
      c.lpc_id = *c.series == PchSeries::kLp ? kPchLpLpcDeviceId : kPchHLpcDeviceId;
    }
    if (const Node *list = v.Get("pads"); list && desc::ExpectSeq(*list, diag, "pads")) {
      // Reported once for the whole list; the entries are still parsed for their own mistakes,
      // with the existence check skipped for lack of a family.
      if (!c.series) {
        diag.Error(*list, "pads need the PCH family: give series (lp or h) or a known lpc-id");
      }
      for (const Node &e : list->seq) {
        if (!desc::ExpectMap(e, diag, {"pad", "owner", "input", "dw0"}, "a pad")) {
          continue;
        }
        PadState p;
        const Node *pad = desc::Require(e, "pad", diag, "a pad");
        if (!pad || !desc::ToUnsigned(*pad, diag, &p.pad)) {
          continue;
        }
        if (const Node *o = e.Get("owner"); o && !ToOwner(*o, diag, &p.owner)) {
          continue;
        }
        if (const Node *i = e.Get("input")) {
          uint64_t x;
          if (!desc::ToU64(*i, diag, &x, 1)) {
            continue;
          }
          p.input = (uint8_t)x;
        }
        if (const Node *d = e.Get("dw0")) {
          uint32_t x;
          if (!desc::ToUnsigned(*d, diag, &x)) {
            continue;
          }
          p.dw0 = x;
        }
        if (c.series) {
          // Existence is settled here because ApplyPads does not check it again.
          std::string problem = PadProblem(*c.series, p.pad);
          if (!problem.empty()) {
            diag.Error(*pad, problem);
            continue;
          }
        }
        c.pads.push_back(p);
      }
    }
    // A negative boot index marks the top-level section; others are kept per boot, a later one for
    // the same index replacing the earlier.
    if (boot < 0) {
      top_ = c;
    } else {
      boots_[boot] = c;
    }
  }

  void PowerOn(platform::Platform &p) override {
    if (top_) {
      SetUp(p.machine(), *top_);
    }
  }
  void BeforeDrivers(platform::Boot &b) override {
    auto it = boots_.find(b.index());
    if (it != boots_.end()) {
      SetUp(b.machine(), it->second);
    }
  }

private:
  // The LPC bridge id and the pads the configuration gives, written into the machine.
  static void SetUp(Machine &m, const PchConfig &c) {
    if (c.lpc_id) {
      SetLpcBridge(m, *c.lpc_id);
    }
    if (c.series) {
      ApplyPads(m, *c.series, c.pads);
    }
  }
  std::optional<PchConfig> top_;
  std::map<int, PchConfig> boots_;
};

// The two permitted places match the two stores, top_ and boots_.
SIM_REGISTER_SECTION(pch, "pch", platform::kTopLevel | platform::kInBoot,
                     [] { return std::make_unique<PchSection>(); });

} // namespace
} // namespace sim::devices
