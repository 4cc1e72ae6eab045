// The report as JSON (docs/report.schema.json): every block of the text report in its order,
// with its lines as the text shows them, and for each boot's block the boot's facts as values.
#include <nlohmann/json.hpp>

#include "sim/core/observe.h"
#include "sim/platform/internal.h"

namespace sim::platform {
namespace {

using Json = nlohmann::ordered_json;

// These short names are values in the JSON output, so changing one changes what its readers see.
// They differ from the wording of RegisterText, which goes into "register" beside them.
const char *SpaceName(int space) {
  switch (space) {
  case MachineAccess::kIo:
    return "port";
  case MachineAccess::kCmos:
    return "cmos";
  case MachineAccess::kPci:
    return "pci";
  case MachineAccess::kSideband:
    return "sideband";
  case MachineAccess::kMmio:
    return "mmio";
  case MachineAccess::kMsr:
    return "msr";
  case MachineAccess::kCpuid:
    return "cpuid";
  }
  return "unknown";
}

// Gives the same time twice, by track and then activity, and by step and then track, from
// TimeByTrack and TimeByStep.
Json TimeJson(const BootObservation &o, const std::vector<StepResult> &steps) {
  Json by_who = Json::array();
  for (const TrackTime &t : TimeByTrack(o)) {
    Json acts = Json::array();
    for (const ActivityTime &a : t.activities) {
      acts.push_back({{"activity", ActivityText(a.activity)}, {"ns", a.ns}, {"waited_ns", a.waited_ns}});
    }
    by_who.push_back({{"track", t.track}, {"ns", t.ns}, {"waited_ns", t.waited_ns}, {"activities", std::move(acts)}});
  }
  Json by_step = Json::array();
  for (const StepTime &s : TimeByStep(o, steps)) {
    Json parts = Json::array();
    for (const TimeShare &p : s.parts) {
      parts.push_back(
          {{"track", p.track}, {"activity", ActivityText(p.activity)}, {"ns", p.ns}, {"waited_ns", p.waited_ns}});
    }
    // Step -1, the time before the first step, becomes null; the others count from 1, so step 0 is
    // written as 1.
    by_step.push_back({{"step", s.step < 0 ? Json(nullptr) : Json(s.step + 1)},
                       {"what", s.what},
                       {"ns", s.ns},
                       {"parts", std::move(parts)}});
  }
  return {{"by_who", std::move(by_who)}, {"by_step", std::move(by_step)}};
}

Json HardwareJson(const BootObservation &o) {
  Json touched = Json::array();
  // Builds the same track order as the text report: o.tracks first, then tracks found only in the
  // hardware table.
  std::vector<std::string> tracks = o.tracks;
  for (const auto &[key, use] : o.hardware) {
    if (std::find(tracks.begin(), tracks.end(), std::get<0>(key)) == tracks.end()) {
      tracks.push_back(std::get<0>(key));
    }
  }
  for (const std::string &t : tracks) {
    for (const HardwareRow &r : HardwareRows(o, t)) {
      const auto &[track, space, address, cpu] = *r.key;
      Json widths = Json::array();
      for (uint32_t w = 1; w <= 8; w *= 2) {
        // The bit mask becomes a list of byte widths: 0x12 gives [1, 4].
        if (r.use->widths & (1u << w)) {
          widths.push_back(w);
        }
      }
      Json row = {{"by", track},
                  {"space", SpaceName(space)},
                  {"register", RegisterText(space, address, cpu)},
                  {"address", address},
                  {"processor", cpu},
                  {"reads", r.use->reads},
                  {"writes", r.use->writes},
                  {"widths", std::move(widths)}};
      // Both keys are absent, not null, when the register was only read.
      if (r.use->writes) {
        row["first_written"] = r.use->first;
        row["last_written"] = r.use->last;
      }
      touched.push_back(std::move(row));
    }
  }
  return {{"touched", std::move(touched)}, {"untouched", UntouchedRegisters(o)}};
}

} // namespace

// Walks the blocks already collected in the report, so it holds what has been reported up to this
// call.
std::string Platform::ReportJson() {
  Impl &im = *impl_;
  Json blocks = Json::array();
  for (const Report::Block &block : im.report.blocks()) {
    Json j = {{"heading", block.heading}, {"lines", block.lines}};
    // A block whose boot is negative or has no entry in boots_ keeps just its heading and lines.
    if (block.boot >= 0 && (size_t)block.boot < boots_.size()) {
      const Boot &b = *boots_[block.boot];
      Json steps = Json::array();
      for (const StepResult &s : b.steps_) {
        steps.push_back({{"what", s.what}, {"result", s.result}, {"line", s.line}, {"notes", s.notes}});
      }
      Json drivers = Json::array();
      for (const DriverResult &d : b.drivers_) {
        Json dj = {{"name", d.name}, {"load", desc::StatusText(d.load)}};
        if (!d.refused.empty()) {
          dj["refused"] = d.refused;
        }
        // Three cases: the key is absent when the load failed, null when the driver was loaded but
        // not started, and the entry point's status when it was started.
        if (d.load == EFI_SUCCESS) {
          dj["entry_point"] = d.started ? Json(desc::StatusText(d.entry)) : Json(nullptr);
        }
        drivers.push_back(std::move(dj));
      }
      Json boot = {
          {"index", b.index_ + 1},
          {"name", im.boots[b.index_].name},
          {"boot_mode", b.boot_mode_},
          {"steps", std::move(steps)},
          {"drivers", std::move(drivers)},
          {"reset", b.reset_ ? Json{{"type", ResetTypeName(b.reset_type_)}, {"by", b.reset_by_}} : Json(nullptr)},
          {"start_ns", b.start_ns_},
          {"end_ns", b.end_ns_},
          {"virtual_time_ns", b.end_ns_ - b.start_ns_},
          {"problems", b.problems_}};
      // A boot without an observation has neither "time" nor "hardware". Both must be added before
      // `boot` is moved into the block.
      if (const BootObservation *o = b.observation()) {
        boot["time"] = TimeJson(*o, b.steps_);
        boot["hardware"] = HardwareJson(*o);
      }
      j["boot"] = std::move(boot);
    }
    blocks.push_back(std::move(j));
  }
  // The file path stands in for an empty platform name or an empty shown name. "boots" counts the
  // boot plans, which need not equal the number of blocks.
  Json doc = {{"platform", im.name.empty() ? im.file : im.name},
              {"description", im.shown_file.empty() ? im.file : im.shown_file},
              {"boots", im.boots.size()},
              {"blocks", std::move(blocks)}};
  // Bytes that are not valid UTF-8 are replaced; with the library's default handler, dump would
  // throw on them and no report would come out. The keys keep the order they were added in, since
  // Json is ordered_json.
  return doc.dump(1, ' ', false, Json::error_handler_t::replace) + "\n";
}

} // namespace sim::platform
