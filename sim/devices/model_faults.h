// `fail:` of a model's description read straight into the member faults the model consults.
#pragma once

#include <initializer_list>
#include <vector>

#include "sim/core/faults.h"
#include "sim/platform/description.h"
#include "sim/platform/platform.h"

namespace sim::devices {

inline bool ParseMemberFaults(const desc::Node &n, desc::Diagnostics &diag, ServiceFaults *out,
                              std::initializer_list<const char *> members, const char *what) {
  std::vector<desc::Failure> failures;
  if (!desc::ToFailures(n, diag, members, what, &failures)) {
    return false;
  }
  platform::ApplyFailures(failures, *out);
  return true;
}

} // namespace sim::devices
