// The hostile descriptions of tests/tools/bootsim/hostile/, each booted by bootsim (under the
// sanitizers too, in the sanitized build). Each says on a line what it expects:
//   # expect: runs          exit 0 and the whole report, no sanitizer report
//   # expect: runs clean    the same, and no problem found by the firmware
//   # expect: refused N:    exit 2, nothing run, the first error at FILE:N:
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/tools/bootsim/run_bootsim.h"

namespace {

using bootsim_test::Bootsim;
using bootsim_test::Outcome;

std::vector<std::string> HostileFiles() {
  const std::string dir = "tests/tools/bootsim/hostile";
  std::vector<std::string> files;
  for (const auto &e : std::filesystem::directory_iterator(std::filesystem::path(SOURCE_ROOT) / dir)) {
    if (e.path().extension() == ".yaml") {
      files.push_back(dir + "/" + e.path().filename().string());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

// One test a file, so the slow ones run beside the others.
class HostileDescriptions : public ::testing::TestWithParam<std::string> {};

TEST_P(HostileDescriptions, IsRefusedAtItsLineOrRunsToItsReport) {
  const std::string &f = GetParam();
  std::ifstream in(std::filesystem::path(SOURCE_ROOT) / f, std::ios::binary);
  std::string line, expect;
  while (std::getline(in, line) && expect.empty()) {
    if (line.rfind("# expect: ", 0) == 0) {
      expect = line.substr(10);
    }
  }
  ASSERT_FALSE(expect.empty()) << "says nothing of what to expect";
  Outcome r = Bootsim(f);
  for (const char *report : {"runtime error:", "AddressSanitizer", "LeakSanitizer"}) {
    EXPECT_EQ(r.err.find(report), std::string::npos) << r.err;
  }
  if (expect == "runs" || expect == "runs clean") {
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("== Summary =="), std::string::npos) << r.err;
    if (expect == "runs clean") {
      EXPECT_NE(r.out.find("  problems the firmware found: 0\n"), std::string::npos) << r.out;
    }
  } else {
    ASSERT_EQ(expect.rfind("refused ", 0), 0u);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.err.rfind(f + ":" + expect.substr(8), 0), 0u) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

INSTANTIATE_TEST_SUITE_P(Files, HostileDescriptions, ::testing::ValuesIn(HostileFiles()),
                         [](const ::testing::TestParamInfo<std::string> &info) {
                           std::string name = info.param.substr(info.param.rfind('/') + 1);
                           name = name.substr(0, name.size() - 5);
                           for (char &c : name) {
                             if (!isalnum((unsigned char)c)) {
                               c = '_';
                             }
                           }
                           return name;
                         });

TEST(HostileDescriptionsFolder, HoldsTheHostileKinds) {
  EXPECT_GT(HostileFiles().size(), 10u);
}

} // namespace
