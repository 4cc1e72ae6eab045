// The registries of description sections and boot steps, filled as their files load.
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <algorithm>
#include <set>

#include "sim/core/firmware.h"
#include "sim/machine/machine.h"
#include "sim/platform/platform.h"
#include "sim/platform/internal.h"

namespace sim::platform {

// Keeps three process-wide tables: section factories by key, the keys refused as duplicates, and
// step parsers by kind. Each is built on first use, so registrations made while other files'
// statics initialize find it ready in whatever order they run, and it is not destroyed at exit. A
// second section under a key is refused and noted, whereas a second step parser replaces the
// first.
std::vector<SectionReg> &Sections() {
  static auto *v = new std::vector<SectionReg>();
  return *v;
}

std::vector<std::string> &Refused() {
  static auto *v = new std::vector<std::string>();
  return *v;
}

std::map<std::string, StepParser> &Steps() {
  static auto *m = new std::map<std::string, StepParser>();
  return *m;
}

// kGeneral is tested first, then kPeer, then kLast, so the first match decides when several are
// set; with none of them the stage is 1.
unsigned Stage(unsigned scope) {
  return (scope & kGeneral) ? 0 : (scope & kPeer) ? 2 : (scope & kLast) ? 3 : 1;
}

bool RegisterSection(const char *key, unsigned scope, SectionFactory factory) {
  for (auto &r : Sections()) {
    if (r.key == key) {
      std::fprintf(stderr, "sim: description section '%s' is registered twice; the second is refused\n", key);
      Refused().push_back(key);
      return false;
    }
  }
  Sections().push_back({key, scope, std::move(factory)});
  return true;
}

void UnregisterSection(const char *key) {
  std::erase_if(Sections(), [&](const SectionReg &r) { return r.key == key; });
  // The refusal is forgotten too, so the key can be registered anew with no trace of the earlier
  // clash.
  std::erase_if(Refused(), [&](const std::string &k) { return k == key; });
}

void ApplyFailures(const std::vector<desc::Failure> &failures, MemberFaults &faults) {
  for (const desc::Failure &f : failures) {
    if (f.nth == 0) {
      faults.Fail(f.member, f.status);
    } else {
      faults.FailNth(f.member, f.nth, f.count, f.status);
    }
  }
}

bool RegisterStep(const char *kind, StepParser parser) {
  Steps()[kind] = std::move(parser);
  return true;
}

std::vector<std::string> StepKinds() {
  std::vector<std::string> v;
  for (auto &s : Steps()) {
    v.push_back(s.first);
  }
  return v;
}

} // namespace sim::platform
