// The `mp` description section: MP services over the machine's processors, which processors are
// disabled, and the report of each processor's performance control registers.
#include <cstdio>
#include <map>
#include <memory>
#include <optional>

#include "sim/platform/description.h"
#include "sim/platform/per_boot.h"
#include "sim/platform/platform.h"
#include "sim/services/mp.h"

namespace sim::services {
namespace {

using desc::Diagnostics;
using desc::Node;

// Runs the MP services for each boot and reports how the performance registers changed. Parse
// stores the description per boot; BeforeDrivers builds the services from it, with disabled
// processors and described failures in place before the protocol is installed. BootStarts and
// AfterBoot snapshot two MSRs of every processor, and AfterBoot also copies out the call log and
// disabled flags before it destroys the services. ReportBoot therefore works from those copies
// alone.
constexpr uint32_t kPerfCtl = 0x199;
constexpr uint32_t kMiscEnable = 0x1A0;

// Each field is optional so that a key left out stays distinct from one that was written;
// BeforeDrivers takes a missing `present` as true.
struct MpConfig {
  std::optional<bool> present;
  std::optional<std::vector<uint64_t>> disabled;
  std::optional<std::vector<desc::Failure>> fail;
};

struct Registers {
  uint64_t perf_ctl = 0, misc_enable = 0;
};

std::string Hex(uint64_t v) {
  char b[32];
  std::snprintf(b, sizeof b, "0x%llX", (unsigned long long)v);
  return b;
}

// Equal values give "0x10 (unchanged)", different ones "0x10 -> 0x20".
std::string Change(uint64_t before, uint64_t after) {
  if (before == after) {
    return Hex(before) + " (unchanged)";
  }
  return Hex(before) + " -> " + Hex(after);
}

class MpSection : public platform::Section {
public:
  void Parse(const Node &v, int boot, Diagnostics &diag) override {
    MpConfig &c = configs_.Edit(boot);
    // A bare `absent` or `none` in place of the map is shorthand for `present: false`.
    if (v.IsScalar() && (v.scalar == "absent" || v.scalar == "none")) {
      c.present = false;
      return;
    }
    if (!desc::ExpectMap(v, diag, {"present", "disabled", "fail"}, "mp")) {
      return;
    }
    if (const Node *n = v.Get("present")) {
      bool b;
      if (desc::ToBool(*n, diag, &b)) {
        c.present = b;
      }
    }
    if (const Node *n = v.Get("disabled"); n && desc::ExpectSeq(*n, diag, "disabled")) {
      std::vector<uint64_t> list;
      // A bad entry is reported and dropped while the rest of the list is kept, so one mistake
      // does not discard the other processors.
      for (const Node &e : n->seq) {
        uint64_t cpu;
        if (!desc::ToU64(e, diag, &cpu, 255)) {
          continue;
        }
        if (cpu == 0) {
          diag.Error(e, "processor 0 is the boot processor and cannot be disabled");
          continue;
        }
        list.push_back(cpu);
      }
      c.disabled = list;
    }
    if (const Node *n = v.Get("fail")) {
      std::vector<desc::Failure> fail;
      if (desc::ToFailures(*n, diag,
                           {"GetNumberOfProcessors", "GetProcessorInfo", "StartupAllAPs", "StartupThisAP", "SwitchBSP",
                            "EnableDisableAP", "WhoAmI"},
                           "MP services", &fail)) {
        c.fail = fail;
      }
    }
  }

  void BeforeDrivers(platform::Boot &boot) override {
    // Remembered for ReportBoot: services run even when nothing describes them, but then they are
    // reported only if a register changed or a startup call was made.
    described_ = boot.platform().Has("mp", -1) || boot.platform().Has("mp", boot.index());
    cfg_ = configs_.Or(boot.index(), MpConfig());
    after_.clear();
    calls_.clear();
    mp_.reset();
    if (!cfg_.present.value_or(true)) {
      return;
    }
    mp_ = std::make_unique<MpServices>(boot.firmware());
    if (cfg_.disabled) {
      for (uint64_t cpu : *cfg_.disabled) {
        mp_->SetEnabled(cpu, false);
      }
    }
    // Failures go in before Install so that the first call through the protocol already meets
    // them.
    if (cfg_.fail) {
      platform::ApplyFailures(*cfg_.fail, mp_->faults());
    }
    mp_->Install();
  }

  void BootStarts(platform::Boot &boot) override {
    before_ = Snapshot(boot.machine());
  }

  void AfterBoot(platform::Boot &boot) override {
    after_ = Snapshot(boot.machine());
    // Every write of the two registers, in order: a change undone before the end is seen too.
    writes_.assign(boot.machine().ProcessorCount(), {});
    for (size_t i = 0; i < boot.machine().ProcessorCount(); ++i) {
      for (const auto &[index, value] : boot.machine().Cpu(i).msr_writes) {
        if (index == kPerfCtl || index == kMiscEnable) {
          writes_[i].push_back({index, value});
        }
      }
    }
    if (mp_) {
      calls_ = mp_->calls();
      disabled_.clear();
      for (size_t i = 0; i < mp_->ProcessorCount(); ++i) {
        disabled_.push_back(!mp_->Enabled(i));
      }
    }
    mp_.reset();
  }

  void ReportBoot(platform::Boot &boot, platform::Report &r) override {
    bool changed = false;
    for (size_t i = 0; i < before_.size() && i < after_.size(); ++i) {
      changed = changed || before_[i].perf_ctl != after_[i].perf_ctl ||
                before_[i].misc_enable != after_[i].misc_enable || (i < writes_.size() && !writes_[i].empty());
    }
    if (!described_ && !changed && calls_.empty()) {
      return;
    }
    r.Line(std::string("processors (MP services ") + (cfg_.present.value_or(true) ? "present" : "absent") + "):");
    for (size_t i = 0; i < before_.size() && i < after_.size(); ++i) {
      std::string role = i == 0 ? " (boot processor)" : (i < disabled_.size() && disabled_[i] ? " (disabled)" : "");
      r.Line("  cpu " + std::to_string(i) + role + ": IA32_PERF_CTL " +
             Change(before_[i].perf_ctl, after_[i].perf_ctl) + ", IA32_MISC_ENABLE " +
             Change(before_[i].misc_enable, after_[i].misc_enable));
      if (i < writes_.size() && !writes_[i].empty()) {
        std::string w;
        for (const auto &[index, value] : writes_[i]) {
          char b[64];
          std::snprintf(b, sizeof b, "%s <- 0x%llX", index == kPerfCtl ? "IA32_PERF_CTL" : "IA32_MISC_ENABLE",
                        (unsigned long long)value);
          w += (w.empty() ? "" : ", ") + std::string(b);
        }
        r.Line("    writes in order: " + w);
      }
    }
    for (const auto &c : calls_) {
      std::string cpus;
      for (size_t cpu : c.cpus) {
        cpus += (cpus.empty() ? "" : ", ") + std::to_string(cpu);
      }
      r.Line("  " + c.member + (c.single_thread ? " (single thread)" : "") + " ran on " +
             (cpus.empty() ? std::string("no processor") : "cpu " + cpus) + " -> " + desc::StatusText(c.status));
    }
  }

  MpServices *mp() {
    return mp_.get();
  }

private:
  std::vector<std::vector<std::pair<uint32_t, uint64_t>>> writes_; // per processor, of the two registers
  // An MSR missing from a processor's map counts as 0, so a first write of 0 still shows as
  // unchanged.
  static std::vector<Registers> Snapshot(Machine &m) {
    std::vector<Registers> v;
    for (size_t i = 0; i < m.ProcessorCount(); ++i) {
      auto &msrs = m.Cpu(i).msrs;
      Registers x;
      if (auto it = msrs.find(kPerfCtl); it != msrs.end()) {
        x.perf_ctl = it->second;
      }
      if (auto it = msrs.find(kMiscEnable); it != msrs.end()) {
        x.misc_enable = it->second;
      }
      v.push_back(x);
    }
    return v;
  }

  platform::PerBoot<MpConfig> configs_;
  MpConfig cfg_;
  bool described_ = false;
  std::unique_ptr<MpServices> mp_;
  std::vector<Registers> before_, after_;
  std::vector<MpServices::Call> calls_;
  std::vector<bool> disabled_;
};

SIM_REGISTER_SECTION(mp, "mp", platform::kTopLevel | platform::kInBoot, [] { return std::make_unique<MpSection>(); });

} // namespace

// Gives nullptr when the section is missing, when the services are described as absent, and once
// AfterBoot has released them.
MpServices *MpServicesOf(platform::Platform &p) {
  auto *s = p.Get<MpSection>("mp");
  return s ? s->mp() : nullptr;
}

} // namespace sim::services
