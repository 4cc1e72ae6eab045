// The calls that change what a display shows as a whole (modes, the cursor, the attribute), kept
// by the console and the graphics output models with one sequence across both: a driver must
// switch and restore them in a fixed order that neither model alone can show.
#pragma once

#include <cstdint>
#include <vector>

namespace sim::devices {

struct DisplayCall {
  uint64_t seq = 0;             // order across every model that keeps such calls
  const char *member = nullptr; // "SetMode", "EnableCursor", "SetAttribute"
  uint64_t value = 0;           // the mode, the visibility or the attribute asked for
};

class DisplayCalls {
public:
  void Add(const char *member, uint64_t value) {
    calls_.push_back({++next_seq_, member, value});
  }
  const std::vector<DisplayCall> &calls() const {
    return calls_;
  }

private:
  static inline uint64_t next_seq_ = 0;
  std::vector<DisplayCall> calls_;
};

} // namespace sim::devices
