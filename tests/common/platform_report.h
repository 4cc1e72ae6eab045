// The report of a platform of platforms/, booted through the framework, and one block of a
// report.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "sim/platform/platform.h"

// Boots platforms/FILE and returns its report; "" (and a failure) when it is refused or does
// not run. With `boots`, that many boots must have run.
inline std::string PlatformReport(const char *file, size_t boots = 0) {
  sim::desc::Diagnostics diag;
  auto p = sim::platform::Platform::Load(std::string(SOURCE_ROOT "/platforms/") + file, diag);
  EXPECT_TRUE(p) << diag.Text();
  if (!p) {
    return "";
  }
  EXPECT_TRUE(p->Run()) << p->error();
  if (boots) {
    EXPECT_EQ(p->boots_run(), boots);
  }
  return p->ReportText();
}

// The block of the report from `heading` ("== Boot 2 of") up to the next block; "" without it.
inline std::string ReportBlock(const std::string &report, const std::string &heading) {
  size_t at = report.find(heading);
  if (at == std::string::npos) {
    return "";
  }
  size_t end = report.find("\n== ", at + 1);
  return report.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// Boot N's block.
inline std::string BootBlock(const std::string &report, int boot) {
  return ReportBlock(report, "== Boot " + std::to_string(boot) + " of");
}
