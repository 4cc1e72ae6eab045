// Member failures a description injects: a status, or {nth, count, status} and, with subjects,
// name and guid.
#include "sim/platform/description.h"

#include <yaml.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <unordered_set>

#include "sim/core/firmware.h"

namespace sim::desc {

namespace {

// The mapping form of one member failure: {nth, count, status} and, with subjects, name and guid.
bool OneFailure(const Node &v, Diagnostics &diag, bool subjects, Failure *f) {
  // Without subjects, `name` and `guid` are left out of the allowed keys, so ExpectMap reports
  // them as unknown keys instead of letting them be silently ignored.
  bool keys = subjects ? ExpectMap(v, diag, {"nth", "count", "status", "name", "guid"}, "a member failure")
                       : ExpectMap(v, diag, {"nth", "count", "status"}, "a member failure");
  if (!keys) {
    return false;
  }
  const Node *nth = v.Get("nth");
  // With subjects, `nth` may be left out: f->nth then stays 0, which means every call.
  if (!nth && !subjects) {
    diag.Error(v, "missing 'nth' in a member failure");
    return false;
  }
  // An explicit 0 is refused because Failure uses nth 0 for "every call"; only leaving the key out
  // can mean that.
  if (nth && (!ToU64(*nth, diag, &f->nth) || f->nth == 0)) {
    if (f->nth == 0) {
      diag.Error(*nth, "nth counts calls from 1");
    }
    return false;
  }
  const Node *count = v.Get("count");
  if (count && (!ToU64(*count, diag, &f->count) || f->count == 0)) {
    if (f->count == 0) {
      diag.Error(*count, "count is at least 1");
    }
    return false;
  }
  const Node *status = v.Get("status");
  const Node *name = v.Get("name");
  const Node *guid = v.Get("guid");
  f->has_guid = guid != nullptr;
  // A key that is absent keeps the default from Failure, such as EFI_DEVICE_ERROR for the status.
  // The && chain stops at the first value that can't be read.
  return (!status || ToStatus(*status, diag, &f->status)) && (!name || ToString(*name, diag, &f->name)) &&
         (!guid || ToGuid(*guid, diag, &f->guid));
}

} // namespace

// One bad member doesn't end the loop, so a single run reports the errors of all of them. The good
// members are still appended to `out` when the result is false.
bool ToFailures(const Node &n, Diagnostics &diag, std::initializer_list<const char *> members, const char *what,
                std::vector<Failure> *out, bool subjects) {
  if (!n.IsMap()) {
    diag.Error(n, std::string("fail in ") + what + " must map member names to statuses");
    return false;
  }
  bool ok = true;
  for (const auto &e : n.map) {
    std::string list;
    bool known = false;
    for (const char *m : members) {
      known = known || e.key == m;
      list += (list.empty() ? "" : ", ") + std::string(m);
    }
    if (!known) {
      diag.Error(n.file, e.key_line, "'" + e.key + "' is not a member of " + what + " (" + list + ")");
      ok = false;
      continue;
    }
    Failure f;
    f.member = e.key;
    bool read = e.value.IsMap() ? OneFailure(e.value, diag, subjects, &f) : ToStatus(e.value, diag, &f.status);
    if (read) {
      out->push_back(f);
    }
    ok = ok && read;
  }
  return ok;
}

} // namespace sim::desc
