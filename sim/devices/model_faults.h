// `fail: {Member: STATUS}` of a model's description: the members a model lets fail, read into
// the ServiceFaults the model consults.
#pragma once

#include <initializer_list>
#include <string>

#include "sim/description.h"
#include "sim/platform/services.h"

namespace sim::devices {

inline bool ParseMemberFaults(const desc::Node &n, desc::Diagnostics &diag, platform::ServiceFaults *out,
                              std::initializer_list<const char *> members, const char *what) {
  if (!n.IsMap()) {
    diag.Error(n, std::string("fail in ") + what + " maps member names to statuses");
    return false;
  }
  bool ok = true;
  for (const desc::Entry &e : n.map) {
    bool known = false;
    std::string list;
    for (const char *m : members) {
      known = known || e.key == m;
      list += (list.empty() ? "" : ", ") + std::string(m);
    }
    if (!known) {
      diag.Error(n.file, e.key_line, "'" + e.key + "' is not a member of " + what + " (" + list + ")");
      ok = false;
      continue;
    }
    EFI_STATUS st;
    if (!desc::ToStatus(e.value, diag, &st)) {
      ok = false;
      continue;
    }
    out->Fail(e.key, st);
  }
  return ok;
}

} // namespace sim::devices
