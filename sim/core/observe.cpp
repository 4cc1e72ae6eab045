// The boot recorder: spans, the time charged to them and the hardware each image touched.
#include "sim/core/observe.h"

#include "sim/core/service_entry.h"

namespace sim {

BootRecorder::BootRecorder(Machine &machine) : machine_(machine), charged_to_(machine.NowNs()) {}

void BootRecorder::Charge() {
  uint64_t now = machine_.NowNs();
  if (now <= charged_to_) {
    return;
  }
  uint64_t ns = now - charged_to_;
  charged_to_ = now;
  int step = stack_.empty() ? -1 : stack_.back().step;
  std::string track = stack_.empty() ? "platform" : stack_.back().track;
  std::string activity = stack_.empty() ? "before the first step" : stack_.back().activity;
  auto key = std::make_tuple(step, track, activity);
  auto it = share_index_.find(key);
  if (it == share_index_.end()) {
    it = share_index_.emplace(key, shares_.size()).first;
    shares_.push_back({step, track, activity, 0, 0});
  }
  TimeShare &share = shares_[it->second];
  share.ns += ns;
  if (!stack_.empty() && stack_.back().waiting) {
    share.waited_ns += ns;
  }
}

void BootRecorder::AddTrack(const std::string &track) {
  for (const std::string &t : tracks_) {
    if (t == track) {
      return;
    }
  }
  tracks_.push_back(track);
}

void BootRecorder::Begin(const std::string &track, const std::string &name, const std::string &category) {
  Charge();
  AddTrack(track);
  Frame f;
  f.track = track;
  f.name = name;
  f.category = category;
  f.step = stack_.empty() ? -1 : stack_.back().step;
  // Within a run of one track's spans the outermost names the activity.
  f.activity = !stack_.empty() && stack_.back().track == track ? stack_.back().activity : name;
  if (category == "boot") {
    f.activity = "before the first step";
  }
  f.waiting = category == "stall" || category == "wait";
  f.span = spans_.size();
  int depth = 0;
  for (const Frame &open : stack_) {
    depth += open.track == track;
  }
  spans_.push_back({track, name, category, machine_.NowNs(), machine_.NowNs(), depth});
  stack_.push_back(std::move(f));
}

void BootRecorder::BeginStep(int index, const std::string &name) {
  Begin("platform", name, "step");
  stack_.back().step = index;
  stack_.back().activity = name; // the platform's time is shown step by step
}

void BootRecorder::End() {
  if (stack_.empty()) {
    return;
  }
  Charge();
  spans_[stack_.back().span].end_ns = machine_.NowNs();
  stack_.pop_back();
}

void BootRecorder::Finish() {
  while (!stack_.empty()) {
    End();
  }
  Charge();
}

std::string BootRecorder::Track() const {
  return stack_.empty() ? "platform" : stack_.back().track;
}

std::string BootRecorder::Category() const {
  return stack_.empty() ? "" : stack_.back().category;
}

void BootRecorder::Access(const std::string &track, const MachineAccess &a) {
  origin_known_ = false;
  uint32_t cpu = a.space == MachineAccess::kMsr ? a.cpu : 0;
  if (last_ == hardware_.end() || std::get<1>(last_->first) != (int)a.space || std::get<2>(last_->first) != a.address ||
      std::get<3>(last_->first) != cpu || std::get<0>(last_->first) != track) {
    auto [it, fresh] = hardware_.try_emplace(HardwareKey{track, (int)a.space, a.address, cpu});
    if (fresh) {
      it->second.order = hardware_.size();
    }
    last_ = it;
  }
  Count(last_->second, a);
}

BootObservation BootRecorder::Observation() const {
  return {spans_, {}, shares_, tracks_, hardware_, machine_.Inventory()};
}

namespace {

// The image whose code made an access; the platform's own when no image's code did.
void OnAccess(const MachineAccess &a, const void *origin) {
  Core *c = g_core;
  if (!c) {
    return;
  }
  BootRecorder &r = c->recorder();
  if (r.Again(origin, a)) {
    return;
  }
  static const std::string kPlatform = "platform";
  CoreImage *img = origin ? c->ImageAt(origin) : nullptr;
  r.Access(img ? img->name : kPlatform, a, origin);
}

const bool kObserving = (SetAccessObserver(OnAccess), true);

} // namespace

BootRecorder &Core::MakeRecorder() {
  recorder_ = std::make_unique<BootRecorder>(machine());
  return *recorder_;
}

BootRecorder &Firmware::recorder() {
  return core_->recorder();
}

} // namespace sim
