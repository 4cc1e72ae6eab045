// The SPD bytes the description's modules carry, as the platforminfo driver reads them back.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "sim/platform/platform.h"

namespace {

// One module of the given kind in A0; the report's type 17 part number of the boot.
std::string PartNumberOf(const std::string &dram) {
  std::string text = "drivers: [platforminfo]\nplatforminfo:\n  memory:\n    dimms:\n"
                     "      A0: {maker: micron, size-mb: 4096, serial: \"01 02 03 04\", part: MT52L512M32D2PF, dram: " +
                     dram + "}\n";
  sim::desc::Diagnostics diag;
  auto p = sim::platform::Platform::LoadText(text, "spd.yaml", diag);
  EXPECT_NE(p, nullptr) << diag.Text();
  if (!p || !p->Run()) {
    return "";
  }
  std::string report = p->ReportText();
  size_t at = report.find("Part Number:");
  return at == std::string::npos ? "" : report.substr(at, report.find('\n', at) - at);
}

TEST(SpdPartNumber, EachModuleKindCarriesItWhereItsSpdLayoutSays) {
  for (const char *dram : {"ddr3", "ddr4", "lpddr3-soldered"}) {
    EXPECT_NE(PartNumberOf(dram).find("\"MT52L512M32D2PF"), std::string::npos) << dram << ": " << PartNumberOf(dram);
  }
}

} // namespace
