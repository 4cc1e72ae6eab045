// `core`: the period of the firmware's timer tick, the memory left free to the drivers, and failures of the core's own services,
// counted from when the platform is set up and the boot's steps begin (this section runs after every other one): pool and
// page allocations, variable writes, image loads, protocol lookups, event creation and
// protocol installation (the last three as images call them through the tables).
#include "sim/platform/platform.h"

#include "sim/core/firmware.h"
#include "sim/platform/description.h"
#include "sim/platform/per_boot.h"

namespace sim::platform {

using desc::Diagnostics;
using desc::Node;

namespace {

// What a failure of each service may be narrowed to.
enum class Subject { kNone, kVariable, kImage, kProtocol };
struct CoreService {
  const char *name;
  Subject subject;
};
constexpr CoreService kServices[] = {
    {Faults::kPool, Subject::kNone},
    {Faults::kPages, Subject::kNone},
    {Faults::kVariableWrite, Subject::kVariable},
    {Faults::kImageLoad, Subject::kImage},
    {Faults::kProtocolLookup, Subject::kProtocol},
    {Faults::kEventCreation, Subject::kNone},
    {Faults::kProtocolInstall, Subject::kProtocol},
    {Faults::kProtocolOpen, Subject::kProtocol},
    {Faults::kProtocolHandle, Subject::kProtocol},
    {Faults::kVariableNames, Subject::kNone},
};

// Parse works out subject once, and BeforeDrivers hands it on unchanged. It stays empty when the
// failure is not narrowed.
struct CoreFailure {
  desc::Failure failure;
  std::string subject;
};

struct CoreConfig {
  std::vector<CoreFailure> failures;
  uint64_t timer_period_us = 0; // 0: every timer is noticed at its own expiry
  bool limit_memory = false;
  uint64_t free_memory_kb = 0; // what is left free to the boot's drivers
};

class CoreSection : public Section {
public:
  void Parse(const Node &v, int boot, Diagnostics &diag) override {
    CoreConfig &config = cfg_.Slot(boot);
    std::vector<CoreFailure> &list = config.failures;
    if (!desc::ExpectMap(v, diag, {"fail", "timer-period-us", "free-memory-kb"}, "core")) {
      return;
    }
    if (const Node *m = v.Get("free-memory-kb")) {
      // More than the model holds is no limit at all.
      if (!desc::ToU64(*m, diag, &config.free_memory_kb, 1u << 20)) {
        return;
      }
      config.limit_memory = true;
    }
    if (const Node *t = v.Get("timer-period-us")) {
      // A tick longer than a second is no timer a firmware runs.
      if (!desc::ToU64(*t, diag, &config.timer_period_us, 1000000)) {
        return;
      }
    }
    const Node *f = v.Get("fail");
    if (!f) {
      return;
    }
    std::vector<desc::Failure> failures;
    if (!desc::ToFailures(*f, diag,
                          {Faults::kPool, Faults::kPages, Faults::kVariableWrite, Faults::kImageLoad,
                           Faults::kProtocolLookup, Faults::kEventCreation, Faults::kProtocolInstall,
                           Faults::kProtocolOpen, Faults::kProtocolHandle, Faults::kVariableNames},
                          "the core", &failures, true)) {
      return;
    }
    for (const desc::Failure &failure : failures) {
      Subject kind = Subject::kNone;
      for (const CoreService &s : kServices) {
        if (failure.member == s.name) {
          kind = s.subject;
        }
      }
      const Node &at = *f->Get(failure.member);
      bool named = !failure.name.empty();
      if ((named && kind != Subject::kVariable && kind != Subject::kImage) ||
          (failure.has_guid && kind != Subject::kVariable && kind != Subject::kProtocol)) {
        diag.Error(at, "a failure of " + failure.member + " cannot be narrowed to a " + (named ? "name" : "GUID"));
        continue;
      }
      CoreFailure c{failure, ""};
      if (kind == Subject::kVariable && named) {
        EFI_GUID guid = failure.has_guid ? failure.guid : EFI_GUID(EFI_GLOBAL_VARIABLE_GUID);
        c.subject = Faults::VariableSubject(Wide(failure.name), guid);
      } else if (kind == Subject::kVariable && failure.has_guid) {
        diag.Error(at, "a failure of SetVariable names the variable with name: (and guid:)");
        continue;
      } else if (kind == Subject::kImage) {
        c.subject = failure.name;
      } else if (kind == Subject::kProtocol && failure.has_guid) {
        c.subject = Faults::GuidSubject(failure.guid);
      }
      list.push_back(c);
    }
  }

  void BeforeDrivers(Boot &b) override {
    const CoreConfig *config = cfg_.For(b.index());
    if (!config) {
      return;
    }
    b.firmware().SetTimerPeriod(config->timer_period_us * 1000);
    if (config->limit_memory) {
      b.firmware().LimitFreeMemory(config->free_memory_kb << 10);
    }
    MemberFaults &faults = b.firmware().faults().members();
    for (const CoreFailure &c : config->failures) {
      if (c.failure.nth == 0) {
        faults.Fail(c.failure.member, c.failure.status, c.subject);
      } else {
        faults.FailNth(c.failure.member, c.failure.nth, c.failure.count, c.failure.status, c.subject);
      }
    }
  }

private:
  PerBoot<CoreConfig> cfg_;
};
SIM_REGISTER_SECTION(core, "core", kLast | kTopLevel | kInBoot, [] { return std::make_unique<CoreSection>(); });

} // namespace

} // namespace sim::platform
