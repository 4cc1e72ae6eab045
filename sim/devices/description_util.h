// Small readers the device and service sections share: per-boot values and member faults.
#pragma once

#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sim/description.h"
#include "sim/platform/services.h"

namespace sim::devices {

// A value given at top level and optionally replaced inside boots.
template <typename T> struct PerBoot {
  std::optional<T> top;
  std::map<int, T> boots;
  T &Slot(int boot) {
    if (boot < 0) {
      return top ? *top : top.emplace();
    }
    auto it = boots.find(boot);
    if (it != boots.end()) {
      return it->second;
    }
    // A boot starts from the top-level value and replaces what it gives.
    return boots.emplace(boot, top ? *top : T()).first->second;
  }
  const T *For(int boot) const {
    auto it = boots.find(boot);
    if (it != boots.end()) {
      return &it->second;
    }
    return top ? &*top : nullptr;
  }
};

using MemberFaults = std::vector<std::pair<std::string, EFI_STATUS>>;

// `fail: {Member: STATUS, ...}` over a fixed list of members.
inline bool ParseMemberFaults(const desc::Node &n, desc::Diagnostics &diag, MemberFaults *out,
                              std::initializer_list<const char *> members, const char *what) {
  if (!n.IsMap()) {
    diag.Error(n, std::string("fail in ") + what + " must map member names to statuses");
    return false;
  }
  bool ok = true;
  for (const auto &e : n.map) {
    bool known = false;
    for (const char *m : members) {
      known = known || e.key == m;
    }
    if (!known) {
      std::string list;
      for (const char *m : members) {
        list += (list.empty() ? "" : ", ") + std::string(m);
      }
      diag.Error(n.file, e.key_line, "'" + e.key + "' is not a member of " + what + " (" + list + ")");
      ok = false;
      continue;
    }
    EFI_STATUS st;
    if (!desc::ToStatus(e.value, diag, &st)) {
      ok = false;
      continue;
    }
    out->push_back({e.key, st});
  }
  return ok;
}

inline void ApplyFaults(platform::ServiceFaults &faults, const MemberFaults &list) {
  for (const auto &[member, status] : list) {
    faults.Fail(member, status);
  }
}

} // namespace sim::devices
