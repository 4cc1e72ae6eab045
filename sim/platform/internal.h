// Private parts of the platform framework shared by its sources.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "sim/core/firmware.h"
#include "sim/core/observe.h"
#include "sim/platform/platform.h"

namespace sim::platform {

struct BootPlan {
  const desc::Node *node = nullptr;
  std::string name;
  bool has_sequence = false;
  std::vector<std::unique_ptr<Step>> sequence;
};

struct NamedSection {
  std::string key;
  unsigned scope;
  std::unique_ptr<Section> section;
};

struct Platform::Impl {
  std::string file;
  std::string shown_file; // the report's name for it, when not the path
  std::string name;
  std::shared_ptr<const desc::Node> root;   // shared with later loads of the same text
  std::vector<NamedSection> sections;       // in the order they run
  std::vector<NamedSection *> report_order; // in the order the description names them
  void Mention(NamedSection *s) {
    for (NamedSection *r : report_order) {
      if (r == s) {
        return;
      }
    }
    report_order.push_back(s);
  }
  std::set<std::pair<std::string, int>> present;
  std::vector<BootPlan> boots;
  bool has_default_sequence = false;
  std::vector<std::unique_ptr<Step>> default_sequence;
  NvStore nv;
  Report report;
  // Each distinct native load's report lines and the boots (from 1) that made it.
  std::vector<std::pair<std::vector<std::string>, std::vector<int>>> native_loads;

  bool Build(Platform &p, desc::Diagnostics &diag);
  // The platform of a parsed description; nullptr when the description had errors.
  static std::unique_ptr<Platform> FromTree(std::shared_ptr<const desc::Node> root, const std::string &file,
                                            desc::Diagnostics &diag, const std::string &image_dir);
  void ReportBoot(Platform &p, Boot &b);
  void ReportSummary(Platform &p);
  void NoteNativeLoads(Firmware &fw, int boot);
  void ReportNativeLoads();
};

// The registries the sections and steps enter themselves in at load time.
struct SectionReg {
  std::string key;
  unsigned scope;
  SectionFactory factory;
};
std::vector<SectionReg> &Sections();
// Keys registered more than once: the description framework refuses to run until they are gone.
std::vector<std::string> &Refused();
std::map<std::string, StepParser> &Steps();
// The order sections run in: general ones first, then the rest, the peers, the last ones.
unsigned Stage(unsigned scope);

std::vector<std::string> StepKinds();
const std::vector<std::string> *DriversOf(Platform &p, int boot);

// The virtual time of a boot shared out by track (then activity) and by step (then track).
struct ActivityTime {
  std::string activity;
  uint64_t ns = 0, waited_ns = 0;
};
struct TrackTime {
  std::string track;
  uint64_t ns = 0, waited_ns = 0;
  std::vector<ActivityTime> activities;
};
struct StepTime {
  int step = -1; // -1: before the first step
  std::string what;
  uint64_t ns = 0;
  std::vector<TimeShare> parts;
};
std::vector<TrackTime> TimeByTrack(const BootObservation &o);
std::vector<StepTime> TimeByStep(const BootObservation &o, const std::vector<StepResult> &steps);
std::string DurationText(uint64_t ns); // "7000.000000 ms"
std::string ActivityText(const std::string &activity);
// The report's blocks of a boot: where the time went, the hardware touched.
void ReportTime(Report &rep, const Boot &b);
void ReportHardware(Report &rep, const Boot &b);

// The resets, variable writes, signalled groups and other calls of a boot's trace, as timeline
// moments.
std::vector<TimelineInstant> TimelineInstants(const Trace &trace);

// The hardware table's pieces, shared by the text and the JSON report.
struct HardwareRow {
  const HardwareKey *key;
  const HardwareUse *use;
};
std::vector<HardwareRow> HardwareRows(const BootObservation &o, const std::string &track);
std::string RegisterText(int space, uint64_t address, uint32_t cpu); // "PCI 00:1F.0 +0x008"
std::vector<std::string> UntouchedRegisters(const BootObservation &o);

struct BootAccess {
  static void SetMode(Boot &b, uint32_t mode) {
    b.boot_mode_ = mode;
  }
};

} // namespace sim::platform
