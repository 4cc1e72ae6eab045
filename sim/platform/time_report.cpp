// "Where the time went": each boot's virtual time by who spent it and by step. Both tables share
// out the same charged time, so each adds up to the boot's virtual time.
#include <cstdio>
#include <map>

#include "sim/core/observe.h"
#include "sim/platform/internal.h"

namespace sim::platform {

std::string DurationText(uint64_t ns) {
  std::string micro = std::to_string(ns % 1000000);
  return std::to_string(ns / 1000000) + "." + std::string(6 - micro.size(), '0') + micro + " ms";
}

// A group GUID in an activity's name gets the name the description knows it by.
std::string ActivityText(const std::string &activity) {
  const std::string marker = "group ";
  size_t at = activity.find(marker);
  if (at == std::string::npos || activity.size() < at + marker.size() + 36) {
    return activity;
  }
  desc::Diagnostics ignored;
  desc::Node n;
  n.kind = desc::Node::Kind::kScalar;
  n.scalar = activity.substr(at + marker.size(), 36);
  EFI_GUID guid;
  if (desc::ToGuid(n, ignored, &guid) && desc::GuidName(guid)) {
    return activity + " " + desc::GuidName(guid);
  }
  return activity;
}

std::vector<TrackTime> TimeByTrack(const BootObservation &o) {
  std::vector<TrackTime> out;
  std::vector<std::string> tracks(o.tracks.begin() + 1, o.tracks.end()); // the drivers, then the platform
  tracks.push_back(o.tracks.front());
  for (const std::string &t : tracks) {
    TrackTime tt;
    tt.track = t;
    std::map<std::string, size_t> at;
    for (const TimeShare &s : o.shares) {
      if (s.track != t) {
        continue;
      }
      tt.ns += s.ns;
      tt.waited_ns += s.waited_ns;
      auto [it, fresh] = at.try_emplace(s.activity, tt.activities.size());
      if (fresh) {
        tt.activities.push_back({s.activity, 0, 0});
      }
      tt.activities[it->second].ns += s.ns;
      tt.activities[it->second].waited_ns += s.waited_ns;
    }
    out.push_back(std::move(tt));
  }
  return out;
}

std::vector<StepTime> TimeByStep(const BootObservation &o, const std::vector<StepResult> &steps) {
  std::vector<StepTime> out;
  // Time before the first step appears only when there was some.
  for (int step = -1; step < (int)steps.size(); ++step) {
    StepTime st;
    st.step = step;
    st.what = step < 0 ? "before the first step" : std::to_string(step + 1) + ". " + steps[step].what;
    for (const TimeShare &s : o.shares) {
      if (s.step != step) {
        continue;
      }
      st.ns += s.ns;
      st.parts.push_back(s);
    }
    if (step >= 0 || st.ns > 0) {
      out.push_back(std::move(st));
    }
  }
  return out;
}

namespace {

// The time first, so that long names need no column of their own.
std::string Row(int indent, const std::string &name, uint64_t ns, uint64_t waited_ns) {
  std::string t = DurationText(ns);
  std::string line(t.size() < 18 ? 18 - t.size() : 0, ' ');
  line += t + "  " + std::string(indent, ' ') + name;
  if (waited_ns > 0) {
    line += " (stalls and waits " + DurationText(waited_ns) + ")";
  }
  return line;
}

} // namespace

void ReportTime(Report &rep, const Boot &b) {
  const BootObservation *o = b.observation();
  if (!o) {
    return;
  }
  rep.Line("where the time went:");
  rep.Line("  by who:");
  for (const TrackTime &t : TimeByTrack(*o)) {
    rep.Line("  " + Row(0, t.track, t.ns, t.waited_ns));
    for (const ActivityTime &a : t.activities) {
      if (a.ns > 0) {
        rep.Line("  " + Row(2, ActivityText(a.activity), a.ns, a.waited_ns));
      }
    }
  }
  rep.Line("  by step:");
  for (const StepTime &s : TimeByStep(*o, b.steps())) {
    rep.Line("  " + Row(0, s.what, s.ns, 0));
    auto own = [&](const TimeShare &p) { return p.track == "platform" && p.activity == s.what; };
    bool others = false;
    for (const TimeShare &p : s.parts) {
      others |= p.ns > 0 && !own(p);
    }
    // Split only when someone other than the platform spent some of it.
    for (const TimeShare &p : s.parts) {
      if (others && p.ns > 0) {
        std::string who = own(p) ? p.track : p.track + ": " + ActivityText(p.activity);
        rep.Line("  " + Row(2, who, p.ns, p.waited_ns));
      }
    }
  }
}

} // namespace sim::platform
