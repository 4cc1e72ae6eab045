// The machine model of the laptop: virtual clock, I/O ports, MMIO windows, MSRs, CPUID, TSC.
// (Outline; the machine model fills it in.)
#pragma once

#include <cstdint>

namespace sim {

class Machine {
 public:
  // Virtual time in nanoseconds since power-on; nothing in the host firmware ever sleeps.
  uint64_t NowNs() const { return now_ns_; }
  void AdvanceNs(uint64_t ns) { now_ns_ += ns; }

 private:
  uint64_t now_ns_ = 0;
};

}  // namespace sim
