// The hostile descriptions of tests/sim/platform/hostile/: each says on a line `# expect: runs`
// or `# expect: refused TEXT`, and is booted (or refused) whole, under the sanitizers too.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "sim/platform/platform.h"

namespace {

// Loads each .yaml file of the directory and holds it to the expectation written in the file
// itself. One marked `runs` must load, run and reach the summary of its report; one marked
// `refused` must give no platform and an error holding the text after that word.
TEST(HostileDescriptions, EachIsRefusedCleanlyOrRunsToItsReport) {
  const std::filesystem::path dir = std::filesystem::path(SOURCE_ROOT) / "tests/sim/platform/hostile";
  std::vector<std::filesystem::path> files;
  for (const auto &e : std::filesystem::directory_iterator(dir)) {
    if (e.path().extension() == ".yaml") {
      files.push_back(e.path());
    }
  }
  // Directory order is unspecified; sorting makes the files run in the same order everywhere.
  std::sort(files.begin(), files.end());
  // Without this, an empty directory would pass with nothing checked.
  ASSERT_FALSE(files.empty());
  for (const auto &f : files) {
    std::ifstream in(f);
    std::string line, expect;
    while (std::getline(in, line) && expect.empty()) {
      if (line.rfind("# expect: ", 0) == 0) {
        // 10 is the length of "# expect: ".
        expect = line.substr(10);
      }
    }
    ASSERT_FALSE(expect.empty()) << f << " says nothing of what to expect";
    sim::desc::Diagnostics diag;
    std::unique_ptr<sim::platform::Platform> p = sim::platform::Platform::Load(f.string(), diag);
    if (expect == "runs") {
      ASSERT_NE(p, nullptr) << f << "\n" << diag.Text();
      EXPECT_TRUE(p->Run()) << f;
      EXPECT_NE(p->ReportText().find("== Summary =="), std::string::npos) << f;
    } else {
      // Anything but `runs` or `refused TEXT` is a mistake in the file and stops the test.
      ASSERT_EQ(expect.rfind("refused ", 0), 0u) << f;
      EXPECT_EQ(p, nullptr) << f;
      EXPECT_NE(diag.Text().find(expect.substr(8)), std::string::npos) << f << "\n" << diag.Text();
    }
  }
}

} // namespace
