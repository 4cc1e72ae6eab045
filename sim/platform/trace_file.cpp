// The boots as Chrome trace events (read by Perfetto and chrome://tracing): each boot a process,
// each track (the platform, every image) a thread; spans as complete events, moments as instant
// events; times in microseconds of virtual time since power-on.
#include <nlohmann/json.hpp>

#include "sim/core/observe.h"
#include "sim/platform/internal.h"

namespace sim::platform {

// The order of the tests decides the category. Resets, variable writes and group signals are kept
// whoever made them, while the last branch takes other calls from images alone, so those of the
// platform and the core are dropped. A signal without a Group argument falls through to that
// branch and counts as a plain call.
std::vector<TimelineInstant> TimelineInstants(const Trace &trace) {
  std::vector<TimelineInstant> out;
  for (const TraceRecord &r : trace.Records()) {
    // None of the moments below is a verbose call: most records are left at once.
    if (Trace::IsVerboseService(r.Service)) {
      continue;
    }
    std::string track = r.Caller.empty() ? "platform" : r.Caller;
    if (r.Service == "ResetSystem") {
      out.push_back({track, "ResetSystem " + r.Arg("Type"), "reset", r.TimeNs, r.AllArgs()});
    } else if (r.Service == "SetVariable") {
      out.push_back({track, "SetVariable \"" + r.Arg("Name") + "\"", "variable", r.TimeNs, r.AllArgs()});
    } else if ((r.Service == "SignalEvent" || r.Service == "SignalGroup") && !r.Arg("Group").empty()) {
      std::string g = r.Arg("Group");
      // Six is the length of "group ", the prefix given to ActivityText and cut off again, so the
      // text that comes back must still start with it.
      out.push_back({track, "signal " + ActivityText("group " + g).substr(6), "group", r.TimeNs, {{"Group", g}}});
    } else if (track != "platform" && track != "core") {
      // What an image called: boot services and the members of the platform's protocols.
      out.push_back({track, r.Service, r.Problem ? "problem" : "call", r.TimeNs, r.AllArgs()});
    }
  }
  return out;
}

namespace {

// Dividing as a double keeps the fraction: 1500 ns becomes 1.5.
double Micros(uint64_t ns) {
  return (double)ns / 1000.0;
}

} // namespace

std::string Platform::TraceJson() const {
  nlohmann::ordered_json events = nlohmann::ordered_json::array();
  for (const auto &bp : boots_) {
    const Boot &b = *bp;
    const BootObservation *o = b.observation();
    // A boot without an observation adds nothing, and its number is skipped rather than given to
    // the next boot.
    if (!o) {
      continue;
    }
    int pid = b.index() + 1;
    std::string title = "Boot " + std::to_string(pid);
    if (!impl_->boots[b.index()].name.empty()) {
      title += ": " + impl_->boots[b.index()].name;
    }
    events.push_back({{"name", "process_name"}, {"ph", "M"}, {"pid", pid}, {"tid", 0}, {"args", {{"name", title}}}});
    events.push_back(
        {{"name", "process_sort_index"}, {"ph", "M"}, {"pid", pid}, {"tid", 0}, {"args", {{"sort_index", pid}}}});
    // Must number threads as the metadata loop below does, position plus one. A track missing from
    // the list lands on thread 1, that of the first track.
    auto tid = [&](const std::string &track) {
      for (size_t i = 0; i < o->tracks.size(); ++i) {
        if (o->tracks[i] == track) {
          return (int)i + 1;
        }
      }
      return 1;
    };
    for (size_t i = 0; i < o->tracks.size(); ++i) {
      events.push_back({{"name", "thread_name"},
                        {"ph", "M"},
                        {"pid", pid},
                        {"tid", (int)i + 1},
                        {"args", {{"name", o->tracks[i]}}}});
      events.push_back({{"name", "thread_sort_index"},
                        {"ph", "M"},
                        {"pid", pid},
                        {"tid", (int)i + 1},
                        {"args", {{"sort_index", (int)i + 1}}}});
    }
    for (const TimelineSpan &s : o->spans) {
      nlohmann::ordered_json e = {
          {"name", ActivityText(s.name)},         {"cat", s.category}, {"ph", "X"},          {"ts", Micros(s.begin_ns)},
          {"dur", Micros(s.end_ns - s.begin_ns)}, {"pid", pid},        {"tid", tid(s.track)}};
      // The viewer's times are fractional microseconds, so the boot span also carries its length
      // as whole nanoseconds, taken from the boot itself.
      if (s.category == "boot") {
        e["args"] = {{"virtual_time_ns", b.end_ns() - b.start_ns()}};
      }
      events.push_back(std::move(e));
    }
    for (const TimelineInstant &m : o->instants) {
      // Starting from an object makes a moment without arguments write {} instead of null. If a
      // key occurs twice, the later value stays.
      nlohmann::ordered_json args = nlohmann::ordered_json::object();
      for (const auto &[k, v] : m.args) {
        args[k] = v;
      }
      // Scope "t" ties the mark to its thread instead of the whole process.
      events.push_back({{"name", m.name},
                        {"cat", m.category},
                        {"ph", "i"},
                        {"s", "t"},
                        {"ts", Micros(m.time_ns)},
                        {"pid", pid},
                        {"tid", tid(m.track)},
                        {"args", std::move(args)}});
    }
  }
  nlohmann::ordered_json doc = {{"traceEvents", std::move(events)}, {"displayTimeUnit", "ms"}};
  // With the replace handler, a string that is not valid UTF-8 gets replacement characters; the
  // default handler would throw and lose the whole trace.
  return doc.dump(1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

} // namespace sim::platform
