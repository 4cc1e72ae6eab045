// The module check services: the verdict comes the described time after the card is accepted,
// never for a card nobody vouched for, and the error report can stop the boot.
#include <gtest/gtest.h>

#include <cstring>

#include "sim/core/firmware.h"
#include "sim/peers/bootpolicy/module_check.h"

namespace {

using sim::peers::bootpolicy::ModuleCheck;
using sim::peers::bootpolicy::ModuleCheckConfig;
using sim::peers::bootpolicy::ModuleId;

// Drives one ModuleCheck per test through the protocols it installs, so Install has to run before
// the protocols are located by GUID. The structs here are hand-written views that the located
// pointers are cast to, so field order and types must match what the model installs. Time is
// virtual: Stall moves it forward, and the verdict is read out of the configuration block.
struct Allow {
  EFI_STATUS(EFIAPI *Add)(void *This, UINT32 Slot, const UINT32 *Entry);
};
struct Config {
  UINT8 *Block;
};
struct Report {
  // Keeps ReportError in the second pointer slot.
  void *Reserved;
  EFI_STATUS(EFIAPI *ReportError)(UINT32, UINT32, UINT32, UINT32, EFI_HANDLE, const char *, const char16_t *, void *);
};

const EFI_GUID gAllow = {0x4212a9d4, 0x4a92, 0x4bfb, {0xb4, 0x7f, 0x27, 0x34, 0x35, 0x5f, 0x54, 0xac}};
const EFI_GUID gConfig = {0xe6f014ab, 0xcb0e, 0x456e, {0x8a, 0xf7, 0x72, 0x21, 0xed, 0xb7, 0x02, 0xf7}};
const EFI_GUID gReport = {0xaf4cf576, 0x30a9, 0x4412, {0x9b, 0x66, 0xae, 0x7e, 0x8d, 0xb1, 0xa7, 0x5a}};

UINT32 Verdict(Config *c) {
  UINT32 v;
  // Copying the bytes avoids an unaligned or wrongly typed read of the block.
  memcpy(&v, c->Block + 0x808, 4);
  return v;
}

TEST(ModuleCheckService, VerdictFollowsTheHandOverOfAMatchingId) {
  sim::Firmware fw;
  ModuleCheckConfig cfg;
  cfg.plugged = ModuleId{0x1111, 0x22};
  cfg.verdict_delay_ns = 250'000'000;
  ModuleCheck check(fw, cfg);
  check.Install();
  Allow *a = nullptr;
  Config *c = nullptr;
  ASSERT_EQ(fw.BootServices()->LocateProtocol(&gAllow, nullptr, (VOID **)&a), EFI_SUCCESS);
  ASSERT_EQ(fw.BootServices()->LocateProtocol(&gConfig, nullptr, (VOID **)&c), EFI_SUCCESS);
  const UINT32 other[2] = {0x1111, 0x23}, any[2] = {0x1111, 0xFFFFFFFF};
  EXPECT_EQ(a->Add(a, 1, other), EFI_SUCCESS);
  fw.BootServices()->Stall(1'000'000);
  EXPECT_EQ(Verdict(c), 0u);
  EXPECT_EQ(a->Add(a, 1, any), EFI_SUCCESS);
  fw.BootServices()->Stall(200'000);
  EXPECT_EQ(Verdict(c), 0u);
  fw.BootServices()->Stall(100'000);
  EXPECT_EQ(Verdict(c), 1u);
  ASSERT_TRUE(check.settled_at());
  EXPECT_EQ(check.handed().size(), 2u);
}

TEST(ModuleCheckService, ErrorReportReturnsFailsOrStopsTheBoot) {
  for (int mode = 0; mode < 3; ++mode) {
    sim::Firmware fw;
    ModuleCheckConfig cfg;
    if (mode == 1) {
      cfg.faults.Fail("ReportError", EFI_DEVICE_ERROR);
    }
    cfg.report_halts = mode == 2;
    ModuleCheck check(fw, cfg);
    check.Install();
    Report *r = nullptr;
    ASSERT_EQ(fw.BootServices()->LocateProtocol(&gReport, nullptr, (VOID **)&r), EFI_SUCCESS);
    if (mode == 2) {
      EXPECT_THROW(r->ReportError(1, 2, 3, 4, nullptr, "1010", u"text", nullptr), sim::Halted);
    } else {
      EXPECT_EQ(r->ReportError(1, 2, 3, 4, nullptr, "1010", u"text", nullptr), mode ? EFI_DEVICE_ERROR : EFI_SUCCESS);
    }
    ASSERT_EQ(check.reports().size(), 1u);
    EXPECT_EQ(check.reports()[0].code, "1010");
    EXPECT_EQ(check.reports()[0].message, u"text");
  }
}

} // namespace
