// What one boot did over virtual time and to the hardware: the spans of whoever ran (boot steps,
// entry points, notifications, hooks, boot events, stalls and waits), the virtual time charged
// to each of them, and every register each image read or wrote. The report's time and hardware
// blocks, the trace file and the timeline picture are made from it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "sim/machine/machine.h"

namespace sim {

// One interval on a track (an image's name, or "platform").
struct TimelineSpan {
  std::string track;
  std::string name;     // "entry point", "boot event 0x10038 phase 1", "Stall", ...
  std::string category; // boot, step, entry, notification, hook, boot-event, member, stall, wait
  uint64_t begin_ns = 0, end_ns = 0;
  int depth = 0; // spans of the same track open around it
};

// A moment on a track: a reset, a variable write, a group signalled.
struct TimelineInstant {
  std::string track, name, category;
  uint64_t time_ns = 0;
  std::vector<std::pair<std::string, std::string>> args;
};

// Virtual time charged to one activity of one track during one step (-1: before the first).
// The activity is the outermost span of the track around the time, so a stall a driver makes
// inside its boot event counts under the boot event.
struct TimeShare {
  int step = -1;
  std::string track;
  std::string activity;
  uint64_t ns = 0;
  uint64_t waited_ns = 0; // of which in stalls and waits the track asked for
};

// One register as an image used it.
struct HardwareUse {
  uint64_t reads = 0, writes = 0;
  uint64_t first = 0, last = 0; // values written
  uint32_t widths = 0;          // bit n: an access of n bytes
  size_t order = 0;             // when it was first touched in the boot
};
// track, space, address (as MachineAccess has it), processor (MSRs only, else 0)
using HardwareKey = std::tuple<std::string, int, uint64_t, uint32_t>;

// What the recorder kept of one boot once it ended, with what the machine modelled then.
struct BootObservation {
  std::vector<TimelineSpan> spans; // in the order they began
  std::vector<TimelineInstant> instants;
  std::vector<TimeShare> shares;
  std::vector<std::string> tracks;
  std::map<HardwareKey, HardwareUse> hardware;
  MachineInventory inventory;
};

class BootRecorder {
public:
  explicit BootRecorder(Machine &machine);
  BootRecorder(const BootRecorder &) = delete;
  BootRecorder &operator=(const BootRecorder &) = delete;

  // Time passing while a span is the innermost one open is charged to its track. Spans close
  // in the reverse order they opened (the scoped form keeps it so across a reset's unwinding).
  void Begin(const std::string &track, const std::string &name, const std::string &category);
  void End();
  // Closes what it opened and whatever opened inside it and was left open: a native image
  // stopped from the trap handler drops the host frames under it without unwinding them.
  class Scoped {
  public:
    Scoped(BootRecorder &r, const std::string &track, const std::string &name, const std::string &category)
        : r_(r), depth_(r.Depth()) {
      r_.Begin(track, name, category);
    }
    Scoped(BootRecorder &r, int step, const std::string &name) : r_(r), depth_(r.Depth()) {
      r_.BeginStep(step, name);
    }
    ~Scoped() {
      r_.EndTo(depth_);
    }
    Scoped(const Scoped &) = delete;
    Scoped &operator=(const Scoped &) = delete;

  private:
    BootRecorder &r_;
    size_t depth_;
  };
  size_t Depth() const {
    return stack_.size();
  }
  void EndTo(size_t depth) {
    while (stack_.size() > depth) {
      End();
    }
  }
  // The step spans number the steps: time inside step span k (0-based) counts for step k.
  void BeginStep(int index, const std::string &name);
  // Closes whatever is still open (the boot ended inside it) and charges the time up to now.
  void Finish();

  // The innermost span's track and category ("platform", "" when none is open).
  std::string Track() const;
  std::string Category() const;

  const std::vector<TimelineSpan> &spans() const {
    return spans_;
  }
  // In the order each share was first charged.
  const std::vector<TimeShare> &shares() const {
    return shares_;
  }
  // Tracks in the order they first opened a span ("platform" first).
  const std::vector<std::string> &tracks() const {
    return tracks_;
  }

  void Access(const std::string &track, const MachineAccess &access);
  // The same, from the code at `origin`, whose track the caller found. A polling loop touches
  // one register from one place thousands of times: Again counts such an access without
  // finding the track (true), as long as no image was added since (ForgetOrigin).
  void Access(const std::string &track, const MachineAccess &access, const void *origin) {
    Access(track, access);
    last_origin_ = origin;
    origin_known_ = true;
  }
  bool Again(const void *origin, const MachineAccess &access) {
    if (!origin_known_ || origin != last_origin_ || last_ == hardware_.end()) {
      return false;
    }
    const HardwareKey &key = last_->first;
    if (std::get<1>(key) != (int)access.space || std::get<2>(key) != access.address ||
        std::get<3>(key) != (access.space == MachineAccess::kMsr ? access.cpu : 0)) {
      return false;
    }
    Count(last_->second, access);
    return true;
  }
  void ForgetOrigin() {
    origin_known_ = false;
  }
  // Everything recorded (after Finish), with the machine's inventory.
  BootObservation Observation() const;
  const std::map<HardwareKey, HardwareUse> &hardware() const {
    return hardware_;
  }

private:
  struct Frame {
    std::string track, name, category, activity;
    int step;
    size_t span; // its entry in spans_ (in the order spans began)
    bool waiting;
  };
  void Charge();
  void AddTrack(const std::string &track);
  static void Count(HardwareUse &u, const MachineAccess &a) {
    if (a.width < 32) {
      u.widths |= 1u << a.width;
    }
    if (!a.write) {
      u.reads++;
      return;
    }
    if (u.writes++ == 0) {
      u.first = a.value;
    }
    u.last = a.value;
  }
  Machine &machine_;
  uint64_t charged_to_ = 0;
  std::vector<Frame> stack_;
  std::vector<TimelineSpan> spans_;
  std::vector<TimeShare> shares_;
  std::map<std::tuple<int, std::string, std::string>, size_t> share_index_;
  std::vector<std::string> tracks_{"platform"};
  std::map<HardwareKey, HardwareUse> hardware_;
  // The entry of the last access: a polling loop touches one register thousands of times.
  std::map<HardwareKey, HardwareUse>::iterator last_ = hardware_.end();
  const void *last_origin_ = nullptr; // the code that made it, when known (origin_known_)
  bool origin_known_ = false;
};

} // namespace sim
