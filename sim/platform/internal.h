// Private parts of the platform framework shared by its sources.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "sim/core/firmware.h"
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
  std::unique_ptr<desc::Node> root;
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
  static std::unique_ptr<Platform> FromTree(desc::Node root, const std::string &file, desc::Diagnostics &diag,
                                            const std::string &image_dir);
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

struct BootAccess {
  static void SetMode(Boot &b, uint32_t mode) {
    b.boot_mode_ = mode;
  }
};

} // namespace sim::platform
