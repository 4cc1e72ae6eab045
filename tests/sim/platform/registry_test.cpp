// The section registry: one owner per key, and a report in the order of the description.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "sim/platform/platform.h"

namespace {

using sim::desc::Diagnostics;
using sim::platform::Platform;

// Drives the section registry through Platform::LoadText and judges it by the returned pointer and
// the diagnostics text. One test registers a section that ignores its node, registers its key
// again, then removes it; the other runs a platform and compares where two sections' lines land in
// the report. Registration goes through free functions rather than a Platform, so it outlives a
// load, and the key has to be unregistered before later loads can succeed.
class Quiet : public sim::platform::Section {
public:
  void Parse(const sim::desc::Node &, int, Diagnostics &) override {}
};

TEST(SectionRegistry, ASecondRegistrationOfAKeyIsRefusedAndStopsDescriptionsUntilRemoved) {
  auto factory = [] { return std::make_unique<Quiet>(); };
  ASSERT_TRUE(sim::platform::RegisterSection("registry-test", sim::platform::kTopLevel, factory));
  EXPECT_FALSE(sim::platform::RegisterSection("registry-test", sim::platform::kTopLevel, factory));
  Diagnostics diag;
  // The description does not name the duplicated key, yet loading fails: a refused registration
  // blocks unrelated descriptions too.
  EXPECT_EQ(Platform::LoadText("name: x\n", "dup.yaml", diag), nullptr);
  EXPECT_NE(diag.Text().find("registers the description section 'registry-test' twice"), std::string::npos)
      << diag.Text();

  // One call undoes both registrations' effects: the key becomes unknown and the duplicate no
  // longer blocks loading.
  sim::platform::UnregisterSection("registry-test");
  Diagnostics diag2;
  EXPECT_EQ(Platform::LoadText("registry-test: 1\n", "gone.yaml", diag2), nullptr) << "the removed key is unknown";
  EXPECT_NE(diag2.Text().find("unknown section 'registry-test'"), std::string::npos) << diag2.Text();
  Diagnostics diag3;
  EXPECT_NE(Platform::LoadText("name: x\n", "ok.yaml", diag3), nullptr) << diag3.Text();
}

TEST(SectionReport, FollowsTheOrderOfTheDescription) {
  auto order = [](const std::string &text) {
    Diagnostics diag;
    auto p = Platform::LoadText(text, "order.yaml", diag);
    EXPECT_NE(p, nullptr) << diag.Text();
    // EXPECT_NE does not leave the lambda, so a failed load has to return before p is
    // dereferenced; the empty result then fails the comparison as well.
    if (!p) {
      return std::string();
    }
    EXPECT_TRUE(p->Run()) << p->error();
    std::string report = p->ReportText();
    size_t console = report.find("console: mode");
    size_t smbios = report.find("smbios: protocol");
    EXPECT_NE(console, std::string::npos);
    EXPECT_NE(smbios, std::string::npos);
    return std::string(console < smbios ? "console" : "smbios");
  };
  EXPECT_EQ(order("smbios: {}\nconsole: {}\ndrivers: []\n"), "smbios");
  EXPECT_EQ(order("console: {}\nsmbios: {}\ndrivers: []\n"), "console");
  // A key first named inside a boot takes its place there.
  EXPECT_EQ(order("console: {}\ndrivers: []\nboots:\n  - smbios: {}\n"), "console");
}

} // namespace
