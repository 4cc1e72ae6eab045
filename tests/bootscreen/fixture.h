// A small machine for the screen driver: graphics output, a graphics console, SMBIOS records
// (or a Data Hub), the Boot Logo and PCD services, and the real driver image booted in it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "sim/platform/description.h"
#include "sim/core/firmware.h"
#include "sim/platform/platform.h"

namespace bstest {

// The SMBIOS structures of a small laptop: BIOS (version V1.12, a release date), processor,
// a level-1 and a level-2 cache, and 16 GB mapped at 0.
inline const char kSmbios[] = R"(smbios:
  records:
    - {type: 0, data: "01 02 00 f0 03 ff 80 98 09 0c 00 00 00 00 03 09 01 12 ff ff", strings: [Virell, V1.12, 06/01/2018]}
    - type: 4
      data: "01 03 c6 02 e9 06 08 00 ff fb eb bf 03 8b 64 00 ac 0d 8c 0a 41 01 05 00 06 00 07 00 00 00 00 02 02 04 fc 00"
      strings: [U3E1, Intel, "Intel(R) Core(TM) i7-7500U CPU @ 2.70GHz"]
    - {type: 7, data: "01 80 01 80 00 80 00 20 00 20 00 00 04 01 07", strings: [L1]}
    - {type: 7, data: "01 81 01 00 02 00 02 20 00 20 00 00 05 05 05", strings: [L2]}
    - {type: 19, data: "00 00 00 00 ff ff ff 00 00 00 01"}
)";

inline const char kMachine[] = R"(name: screen test
graphics: {modes: [[1024, 768], [640, 480]], mode: 0}
console: {modes: [[80, 25], [128, 40]]}
boot-logo: {present: true}
pcd: {tokens: [{token: 0x144, type: u8, value: 0}]}
drivers: [bootscreen]
variables:
  - {name: PlatformLang, text: en-US}
)";

struct Run {
  std::unique_ptr<sim::platform::Platform> platform;
  std::string report;

  // Rows of snapshot n (1-based) as a person sees them, trailing blanks dropped.
  std::vector<std::string> Screen(int n) const {
    std::vector<std::string> rows;
    auto it = platform->output_files().find("screen-" + std::to_string(n) + ".txt");
    if (it == platform->output_files().end()) {
      return rows;
    }
    std::stringstream in(std::string(it->second.begin(), it->second.end()));
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty() || line[0] != '|') {
        continue;
      }
      line = line.substr(1, line.size() - 2);
      while (!line.empty() && line.back() == ' ') {
        line.pop_back();
      }
      rows.push_back(line);
    }
    return rows;
  }
  bool Has(const std::string &text) const {
    return report.find(text) != std::string::npos;
  }
  sim::Firmware &fw() const {
    return *platform->firmware();
  }
};

// Boots `machine` + `sections` with the given steps; the description must be accepted.
inline Run Boot(const std::string &sections, const std::string &steps, const std::string &machine = kMachine) {
  std::string text = machine + sections + "sequence:\n" + steps;
  sim::desc::Diagnostics diag;
  Run r;
  r.platform = sim::platform::Platform::LoadText(text, "screen.yaml", diag);
  EXPECT_TRUE(r.platform) << diag.Text() << "\n" << text;
  if (!r.platform) {
    return r;
  }
  EXPECT_TRUE(r.platform->Run()) << r.platform->error();
  r.report = r.platform->ReportText();
  for (const sim::TraceRecord *p : r.fw().trace().Problems()) {
    ADD_FAILURE() << p->Text();
  }
  return r;
}

inline const char kShow[] = "  - load\n  - show-screen\n";

} // namespace bstest
