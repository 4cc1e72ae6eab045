// A description the host firmware must refuse whole, its first error starting with `error`
// (usually "FILE:LINE:").
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "sim/platform/platform.h"

inline void ExpectRefused(const std::string &yaml, const std::string &error) {
  SCOPED_TRACE(yaml);
  sim::desc::Diagnostics diag;
  auto p = sim::platform::Platform::LoadText(yaml, "bad.yaml", diag);
  EXPECT_FALSE(p);
  ASSERT_FALSE(diag.ok());
  EXPECT_EQ(diag.errors()[0].rfind(error, 0), 0u) << diag.Text();
}

// A table of refused descriptions, each with the start of its first error.
struct RefusedCase {
  const char *yaml;
  const char *error;
};
inline void ExpectEachRefused(std::initializer_list<RefusedCase> cases) {
  for (const RefusedCase &c : cases) {
    ExpectRefused(c.yaml, c.error);
  }
}
