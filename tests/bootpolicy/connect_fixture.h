// Boots a small described platform with the real bootpolicy image and reads what happened:
// the report, the variables after the last boot, the trace of the last boot.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/core/firmware.h"
#include "sim/platform/platform.h"

namespace bptest {

inline const EFI_GUID gGlobal = {0x8be4df61, 0x93ca, 0x11d2, {0xaa, 0x0d, 0x00, 0xe0, 0x98, 0x03, 0x2b, 0x8c}};

struct Booted {
  std::unique_ptr<sim::platform::Platform> platform;
  std::string report;

  sim::Firmware &fw() {
    return *platform->firmware();
  }
  std::optional<std::vector<uint8_t>> Var(const char16_t *name) {
    return fw().variables().Get(name, gGlobal);
  }
  // Option numbers of an order variable; nullopt when it is absent.
  std::optional<std::vector<uint16_t>> Order(const char16_t *name) {
    auto v = Var(name);
    if (!v) {
      return std::nullopt;
    }
    std::vector<uint16_t> out;
    for (size_t i = 0; i + 1 < v->size(); i += 2) {
      out.push_back(static_cast<uint16_t>((*v)[i] | ((*v)[i + 1] << 8)));
    }
    return out;
  }
  // Names of the images started in the last boot, in order.
  std::vector<std::string> Started() {
    std::vector<std::string> out;
    for (const sim::TraceRecord *r : fw().trace().Find("StartImage")) {
      if (r->Arg("Image") != "bootpolicy") {
        out.push_back(r->Arg("Image"));
      }
    }
    return out;
  }
  size_t Count(const char *service) {
    return fw().trace().Count(service);
  }
  bool Has(const std::string &text) const {
    return report.find(text) != std::string::npos;
  }
};

inline Booted Boot(const std::string &yaml) {
  Booted b;
  sim::desc::Diagnostics diag;
  b.platform = sim::platform::Platform::LoadText(yaml, "test.yaml", diag);
  EXPECT_TRUE(b.platform) << diag.Text() << "\n" << yaml;
  if (!b.platform) {
    return b;
  }
  EXPECT_TRUE(b.platform->Run()) << b.platform->error();
  b.report = b.platform->ReportText();
  for (const sim::TraceRecord *r : b.fw().trace().Problems()) {
    ADD_FAILURE() << r->Text();
  }
  return b;
}

// Bytes as the description's hex string form.
inline std::string HexString(const std::vector<uint8_t> &bytes) {
  std::string out;
  char b[4];
  for (uint8_t v : bytes) {
    snprintf(b, sizeof b, "%02x ", v);
    out += b;
  }
  if (!out.empty()) {
    out.pop_back();
  }
  return out;
}

} // namespace bptest
