// The wireless module allow-list steps against the platform's module check services: board
// straps, the hand-over of the stored module ids, and the verdict wait with what follows it.
// The steps are called directly (the connection handlers that arm the check belong elsewhere).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "bootpolicy/internal.h"
#include "lib/support/base.h"
#include "sim/devices/pch_gpio.h"
#include "sim/core/firmware.h"
#include "sim/peers/bootpolicy/module_check.h"
#include "sim/peers/bootpolicy/status_registers.h"
#include "sim/services/pcd.h"

namespace {

using sim::peers::bootpolicy::ModuleCheck;
using sim::peers::bootpolicy::ModuleCheckConfig;

const EFI_GUID gSecurityConfig = {0xa2c1808f, 0x0d4f, 0x4cc9, {0xa6, 0x19, 0xd1, 0xe6, 0x41, 0xd3, 0x9d, 0x49}};
const EFI_GUID gWmaSupport = {0x286091ef, 0x33a8, 0x48e6, {0xaf, 0x77, 0x1e, 0x03, 0x34, 0x4c, 0x7a, 0x18}};
const EFI_GUID gWmaDescriptor = {0x5f2d721f, 0x8f08, 0x4fe2, {0x88, 0x35, 0xa2, 0x72, 0xcf, 0xec, 0x07, 0x95}};
const EFI_GUID gCorePcd = {0x11b34006, 0xd85b, 0x4d0a, {0xa2, 0x90, 0xd5, 0xa5, 0x71, 0x31, 0x0e, 0xf7}};

constexpr uint32_t kPlugged = 0x11112222, kPluggedExtra = 0x33334444;

void Put32(std::vector<uint8_t> &b, size_t at, uint32_t v) {
  memcpy(b.data() + at, &v, 4);
}

// "VirellWmaSupport": slot 1, slot 2, slot 0 and its second word, CRC-32 of bytes 0-27 at 28.
std::vector<uint8_t> WmaData(uint32_t slot1, uint32_t slot2, uint32_t slot0, uint32_t slot0_extra) {
  std::vector<uint8_t> b(32, 0);
  Put32(b, 0, slot1);
  Put32(b, 4, slot2);
  Put32(b, 8, slot0);
  Put32(b, 12, slot0_extra);
  // Goes in last because it covers the ids written above; a test that changes an id afterwards
  // leaves a CRC that no longer matches.
  Put32(b, 28, sim::Crc32(b.data(), 28));
  return b;
}

// "VirellSecurityConfig" with the switches at 22 (slot 0), 24 (check and slot 1), 25 (slot 2).
std::vector<uint8_t> Config(uint8_t slot0, uint8_t slot1, uint8_t slot2, size_t size = 139) {
  // A size below 26 leaves out the switches that would lie beyond the end: with 25 bytes the last
  // index is 24, so the slot 2 switch is dropped without a write outside the vector.
  std::vector<uint8_t> b(size, 0);
  if (size > 22) {
    b[22] = slot0;
  }
  if (size > 24) {
    b[24] = slot1;
  }
  if (size > 25) {
    b[25] = slot2;
  }
  return b;
}

class AllowList : public ::testing::Test {
public:
  void SetUp() override {
    // One boot at a time: the old one ends before the next begins.
    check_.reset();
    fw_.reset();
    config_ = ModuleCheckConfig();
    fw_ = std::make_unique<sim::Firmware>(&nv_);
    sim::devices::SetLpcBridge(fw_->machine(), 0x9D4E);
    SetStraps(0, 0, 1, 0);
    config_.status[0x26] = 0x01;
    config_.plugged = sim::peers::bootpolicy::ModuleId{kPlugged, kPluggedExtra};
    pcd_.Define(sim::platform::Pcd::gDefaultSpace, 286, sim::platform::Pcd::Type::kBool, {0});
  }
  void TearDown() override {
    for (const sim::TraceRecord *r : fw_->trace().Problems()) {
      ADD_FAILURE() << r->Text();
    }
  }
  void SetStraps(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    sim::devices::ApplyPads(
        fw_->machine(), sim::devices::PchSeries::kLp,
        {{0x02050008, 0, a, {}}, {0x02050009, 0, b, {}}, {0x0205000A, 0, c, {}}, {0x0205000B, 0, d, {}}});
  }
  // The platform's services come up and the policy's globals start as at load.
  void Start(bool pcd = true) {
    check_ = std::make_unique<ModuleCheck>(*fw_, config_);
    check_->Install();
    if (pcd) {
      fw_->InstallProtocol(nullptr, gCorePcd, pcd_.core());
    }
    StoreFirmwareServices(fw_->CoreImageHandle(), fw_->SystemTable());
    gHobList = fw_->HobList();
    AllowListStrapGate = TRUE;
    AllowListEnabled = TRUE;
    AllowListPending = TRUE;
    WmaNotApplied = TRUE;
    ResumeFromS4 = FALSE;
  }
  void Put(const char16_t *name, const EFI_GUID &guid, const std::vector<uint8_t> &data) {
    fw_->variables().Put(name, guid, 7, data);
  }
  void PutStoredIds() {
    Put(u"VirellSecurityConfig", gSecurityConfig, Config(1, 1, 1));
    Put(u"VirellWmaSupport", gWmaSupport, WmaData(kPlugged, 0x55556666, 0x77778888, 0x9999AAAA));
  }
  std::vector<uint32_t> HandedSlots() {
    std::vector<uint32_t> slots;
    for (const auto &h : check_->handed()) {
      slots.push_back(h.slot);
    }
    return slots;
  }
  size_t Stalls() {
    return fw_->trace().Find("Stall", "Microseconds", "100000").size();
  }

  sim::NvStore nv_;
  std::unique_ptr<sim::Firmware> fw_;
  ModuleCheckConfig config_;
  std::unique_ptr<ModuleCheck> check_;
  sim::platform::Pcd pcd_;
};

// One Start serves all rows: ReadBoardStrap samples the pads on each call, so changing them in
// between is enough. The row {1, 0, 1, 1} gives 8 + 2 + 1 = 11, which is unarmed.
TEST_F(AllowList, StrapValueSelectsTheBoardsThatCarryTheCheck) {
  struct Case {
    uint8_t pads[4];
    bool armed;
  };
  // Straps 8, 9, 10, 11 give bits 3 to 0 of the index; the table marks 0, 4, 11 and 15 unarmed.
  const Case cases[] = {
      {{0, 0, 0, 0}, false}, {{0, 0, 0, 1}, true}, {{0, 0, 1, 0}, true}, {{0, 0, 1, 1}, true},
      {{0, 1, 0, 0}, false}, {{0, 1, 0, 1}, true}, {{1, 0, 0, 0}, true}, {{1, 0, 1, 0}, true},
      {{1, 0, 1, 1}, false}, {{1, 1, 0, 0}, true}, {{1, 1, 1, 0}, true}, {{1, 1, 1, 1}, false},
  };
  Start();
  for (const Case &c : cases) {
    SetStraps(c.pads[0], c.pads[1], c.pads[2], c.pads[3]);
    EXPECT_EQ(ReadBoardStrap(), c.armed) << int(c.pads[0]) << int(c.pads[1]) << int(c.pads[2]) << int(c.pads[3]);
  }
}

TEST_F(AllowList, StrapPadThatCannotBeReadLeavesTheCheckOff) {
  Start();
  // Index 2 is armed while pad 11 can be read. The pad keeps its level 0 afterwards, so the FALSE
  // below comes from the lost access and not from another index.
  ASSERT_TRUE(ReadBoardStrap());
  // Pad 11 handed to the management engine: its input is not ours to read.
  sim::devices::ApplyPads(fw_->machine(), sim::devices::PchSeries::kLp, {{0x0205000B, 1, 0, {}}});
  EXPECT_FALSE(ReadBoardStrap());
}

TEST_F(AllowList, StoredIdsGoToTheirSlotsWhenTheCrcHolds) {
  PutStoredIds();
  Start();
  // FALSE means the ids were applied; the return value has the same sense as WmaNotApplied.
  EXPECT_FALSE(ApplyWmaSupport());
  ASSERT_EQ(check_->handed().size(), 3u);
  const auto &h = check_->handed();
  EXPECT_EQ(h[0].slot, 1u);
  EXPECT_EQ(h[0].module.id, kPlugged);
  // The record stores no second word for slots 1 and 2, and all ones are handed over in its place;
  // only slot 0 brings its own.
  EXPECT_EQ(h[0].module.extra, 0xFFFFFFFFu);
  EXPECT_EQ(h[1].slot, 2u);
  EXPECT_EQ(h[1].module.id, 0x55556666u);
  EXPECT_EQ(h[1].module.extra, 0xFFFFFFFFu);
  EXPECT_EQ(h[2].slot, 0u);
  EXPECT_EQ(h[2].module.id, 0x77778888u);
  EXPECT_EQ(h[2].module.extra, 0x9999AAAAu);
  EXPECT_TRUE(AllowListEnabled);
  EXPECT_EQ(check_->status_reads(), std::vector<uint8_t>{0x26});
}

TEST_F(AllowList, NothingIsHandedOverUnlessEveryInputHolds) {
  struct Case {
    const char *what;
    std::function<void(AllowList &)> change;
  };
  const Case cases[] = {
      {"CRC off by one bit",
       [](AllowList &t) {
         auto d = WmaData(kPlugged, 0, 0, 0);
         d[28] ^= 1;
         t.Put(u"VirellWmaSupport", gWmaSupport, d);
       }},
      {"ids changed after the CRC",
       [](AllowList &t) {
         auto d = WmaData(kPlugged, 0, 0, 0);
         d[3] ^= 0x80;
         t.Put(u"VirellWmaSupport", gWmaSupport, d);
       }},
      {"variable one byte short",
       [](AllowList &t) {
         auto d = WmaData(kPlugged, 0, 0, 0);
         d.pop_back();
         t.Put(u"VirellWmaSupport", gWmaSupport, d);
       }},
      {"variable one byte short whose CRC still matches once the missing byte reads as 0",
       [](AllowList &t) {
         std::vector<uint8_t> d;
         for (uint32_t id = kPlugged; d.empty() || d[31] != 0; ++id) {
           d = WmaData(id, 0, 0, 0);
         }
         d.pop_back();
         t.Put(u"VirellWmaSupport", gWmaSupport, d);
       }},
      {"variable one byte long",
       [](AllowList &t) {
         auto d = WmaData(kPlugged, 0, 0, 0);
         d.push_back(0);
         t.Put(u"VirellWmaSupport", gWmaSupport, d);
       }},
      {"no variable", [](AllowList &t) { t.fw_->variables().Erase(u"VirellWmaSupport", gWmaSupport); }},
      {"no security status service", [](AllowList &t) { t.config_.status_present = false; }},
      {"no allow-list service", [](AllowList &t) { t.config_.allow_present = false; }},
      {"port 0x406 bit 0 and status bit clear",
       [](AllowList &t) {
         t.fw_->machine().SetPlatformStatus(0x0001);
         t.config_.status[0x26] = 0xFE;
       }},
      {"CMOS 0x3D bit 2 and status bit clear",
       [](AllowList &t) {
         t.fw_->machine().SetCmos(1, 0x3D, 0x04);
         t.config_.status[0x26] = 0x00;
       }},
  };
  for (const Case &c : cases) {
    SetUp();
    PutStoredIds();
    c.change(*this);
    Start();
    EXPECT_TRUE(ApplyWmaSupport()) << c.what;
    EXPECT_TRUE(check_->handed().empty()) << c.what;
  }
}

// Bit 0 of port 0x406 and bit 2 of CMOS 0x3D each hold the ids back, and bit 0 of status 0x26
// lifts either. The rows with 0xFB and 0xFFFE set every bit except the one that counts and pass
// with a clear status; 0x0001 with 0x04 and a clear status is the one row refused.
TEST_F(AllowList, PlatformHoldsAreLiftedByTheSecurityStatus) {
  struct Case {
    uint16_t port406;
    uint8_t cmos3d;
    uint8_t status;
    bool applied;
  };
  const Case cases[] = {
      {0x0001, 0x00, 0x01, true}, {0x0000, 0x04, 0x01, true},  {0x0000, 0xFB, 0x00, true},
      {0xFFFE, 0x00, 0x00, true}, {0x0001, 0x04, 0x00, false}, {0x0000, 0x00, 0x00, true},
  };
  for (const Case &c : cases) {
    SetUp();
    PutStoredIds();
    fw_->machine().SetPlatformStatus(c.port406);
    fw_->machine().SetCmos(1, 0x3D, c.cmos3d);
    config_.status[0x26] = c.status;
    Start();
    EXPECT_EQ(!ApplyWmaSupport(), c.applied) << std::hex << c.port406 << " " << int(c.cmos3d);
  }
  // The CMOS register is read through the upper bank's index port.
  bool indexed = false;
  for (const sim::MachineWrite &w : fw_->machine().writes()) {
    indexed |= w.kind == sim::MachineWrite::kIo && w.address == 0x72 && w.value == 0x3D;
  }
  EXPECT_TRUE(indexed);
}

TEST_F(AllowList, SlotSwitchesOfTheConfigurationChooseWhatIsHanded) {
  struct Case {
    std::vector<uint8_t> config;
    std::vector<uint32_t> slots;
    bool enabled;
  };
  const Case cases[] = {
      {Config(1, 0, 0), {0}, false},       {Config(0, 1, 0), {1}, true}, {Config(0, 0, 1), {2}, false},
      {Config(1, 1, 1, 25), {1, 0}, true}, // byte 25 lies beyond a 25-byte variable: off
      {Config(1, 1, 1, 24), {0}, false},   // so does byte 24 of a 24-byte one
      {Config(1, 1, 1, 22), {}, false},
  };
  for (const Case &c : cases) {
    SetUp();
    PutStoredIds();
    Put(u"VirellSecurityConfig", gSecurityConfig, c.config);
    Start();
    EXPECT_FALSE(ApplyWmaSupport());
    EXPECT_EQ(HandedSlots(), c.slots) << c.config.size();
    EXPECT_EQ(AllowListEnabled, c.enabled) << c.config.size();
  }
}

TEST_F(AllowList, ConfigurationLargerThanItsBufferIsUnreadable) {
  PutStoredIds();
  Put(u"VirellSecurityConfig", gSecurityConfig, Config(0, 0, 0, 140));
  Start();
  EXPECT_FALSE(ApplyWmaSupport());
  // The switches were never read: the check keeps its state and no slot is switched on.
  EXPECT_TRUE(AllowListEnabled);
  EXPECT_TRUE(check_->handed().empty());
}

// ---- The verdict wait and what follows it ----

class Verdict : public AllowList {
public:
  void SetUp() override {
    AllowList::SetUp();
    PutStoredIds();
  }
  // Runs the handler as event 0x10038 does; how the boot ended, if it did.
  enum class End { kReturned, kReset, kHalted };
  // BootEnded and Halted are exceptions of the simulation that leave the handler in the middle, so
  // status is written only when it returns.
  End Run(EFI_STATUS *status = nullptr) {
    try {
      EFI_STATUS s = EnforceModuleAllowList(0x10038, 1, 0, 0);
      if (status) {
        *status = s;
      }
      return End::kReturned;
    } catch (const sim::BootEnded &e) {
      reset_type_ = e.Type;
      return End::kReset;
    } catch (const sim::Halted &) {
      return End::kHalted;
    }
  }
  uint64_t WaitedMs() {
    return Stalls() * 100;
  }
  EFI_RESET_TYPE reset_type_ = EfiResetWarm;
};

TEST_F(Verdict, SettledVerdictLetsTheBootGoOn) {
  config_.verdict_delay_ns = 300'000'000; // 300 ms after the service accepted the card
  config_.listed = {{kPlugged, kPluggedExtra}};
  Start();
  EFI_STATUS status = EFI_NOT_READY;
  ASSERT_EQ(Run(&status), End::kReturned);
  EXPECT_EQ(status, EFI_SUCCESS);
  EXPECT_EQ(WaitedMs(), 300u);
  EXPECT_FALSE(AllowListPending);
  EXPECT_FALSE(WmaNotApplied);
  EXPECT_TRUE(check_->reports().empty());
  // Once finished, a repeated event does nothing.
  size_t calls = fw_->trace().Records().size();
  ASSERT_EQ(Run(), End::kReturned);
  EXPECT_EQ(fw_->trace().Records().size(), calls);
}

// The ids were applied, but no verdict ever comes and status bit 0 is clear: after 70 polls of 100
// ms the boot ends in a cold reset. AllowListPending is still TRUE, as the handler never got to
// its end.
TEST_F(Verdict, NoVerdictWithoutSecurityClearanceResetsColdAfterSevenSeconds) {
  config_.verdict_delay_ns.reset();
  config_.status[0x26] = 0x00;
  Start();
  ASSERT_EQ(Run(), End::kReset);
  EXPECT_EQ(reset_type_, EfiResetCold);
  EXPECT_EQ(Stalls(), 70u);
  EXPECT_EQ(WaitedMs(), 7000u);
  EXPECT_TRUE(AllowListPending);
}

TEST_F(Verdict, UnlistedCardIsReportedWithTheMessage) {
  // This id is neither stored nor listed. Status bit 0 is still set from SetUp, which is why the
  // run ends in a report and not in a cold reset.
  config_.plugged = sim::peers::bootpolicy::ModuleId{0xDEADBEEF, 0};
  Start();
  EFI_STATUS status = EFI_NOT_READY;
  ASSERT_EQ(Run(&status), End::kReturned);
  EXPECT_EQ(status, EFI_SUCCESS);
  ASSERT_EQ(check_->reports().size(), 1u);
  const auto &r = check_->reports()[0];
  EXPECT_EQ(r.type, 0x90000002u);
  EXPECT_EQ(r.value, 0x018C1802u);
  EXPECT_EQ(r.argument3, 2u);
  EXPECT_EQ(r.argument4, 20u);
  EXPECT_EQ(r.reporter, fw_->ImageName(fw_->CoreImageHandle()));
  EXPECT_EQ(r.code, "1010");
  EXPECT_EQ(r.message, u"1802: Unauthorized network card is plugged in - Power off and remove the network card.");
  EXPECT_EQ(r.extra, 0u);
  EXPECT_EQ(WaitedMs(), 7000u);
  // The stored ids were handed over again after the wait.
  EXPECT_EQ(HandedSlots(), (std::vector<uint32_t>{1, 2, 0}));
  EXPECT_FALSE(AllowListPending);
}

// The handler goes on only after a report that was made and came back. In each row it stops
// instead, before AllowListPending is cleared.
TEST_F(Verdict, ReportThatCannotBeMadeOrStopsTheBootHalts) {
  struct Case {
    const char *what;
    std::function<void(ModuleCheckConfig &)> change;
  };
  const Case cases[] = {
      {"report fails", [](ModuleCheckConfig &c) { c.faults.Fail("ReportError", EFI_DEVICE_ERROR); }},
      {"no report service", [](ModuleCheckConfig &c) { c.report_present = false; }},
      {"report stops the boot", [](ModuleCheckConfig &c) { c.report_halts = true; }},
  };
  for (const Case &c : cases) {
    SetUp();
    config_.plugged = sim::peers::bootpolicy::ModuleId{0xDEADBEEF, 0};
    c.change(config_);
    Start();
    EXPECT_EQ(Run(), End::kHalted) << c.what;
    EXPECT_TRUE(AllowListPending) << c.what;
  }
}

TEST_F(Verdict, PcdTokenSkipsTheReport) {
  config_.plugged = sim::peers::bootpolicy::ModuleId{0xDEADBEEF, 0};
  pcd_.Define(sim::platform::Pcd::gDefaultSpace, 286, sim::platform::Pcd::Type::kBool, {1});
  Start();
  ASSERT_EQ(Run(), End::kReturned);
  EXPECT_TRUE(check_->reports().empty());
  EXPECT_FALSE(AllowListPending);
}

TEST_F(Verdict, DescriptorModuleEndsTheWaitAtOnce) {
  Put(u"VirellWmaSupportMalFormedDescriptor", gWmaDescriptor, {0x44, 0x33, 0x22, 0x11});
  config_.plugged = sim::peers::bootpolicy::ModuleId{0x11223344, 7};
  config_.verdict_delay_ns = 0;
  Start();
  ASSERT_EQ(Run(), End::kReturned);
  EXPECT_EQ(Stalls(), 0u);
  ASSERT_FALSE(check_->handed().empty());
  EXPECT_EQ(check_->handed()[0].slot, 1u);
  EXPECT_EQ(check_->handed()[0].module.id, 0x11223344u);
  EXPECT_EQ(check_->handed()[0].module.extra, 0xFFFFFFFFu);
  EXPECT_TRUE(check_->reports().empty());
}

TEST_F(Verdict, DescriptorOfZeroOrOfTheWrongSizeIsNoModule) {
  for (const std::vector<uint8_t> &d : {std::vector<uint8_t>{0, 0, 0, 0}, std::vector<uint8_t>{0x44, 0x33, 0x22},
                                        std::vector<uint8_t>{0x44, 0x33, 0x22, 0x11, 0}}) {
    SetUp();
    Put(u"VirellWmaSupportMalFormedDescriptor", gWmaDescriptor, d);
    config_.verdict_delay_ns.reset();
    pcd_.Define(sim::platform::Pcd::gDefaultSpace, 286, sim::platform::Pcd::Type::kBool, {1});
    Start();
    ASSERT_EQ(Run(), End::kReturned);
    EXPECT_EQ(Stalls(), 70u) << d.size();
  }
}

TEST_F(Verdict, ResumeFromHibernationWithTheIdsAppliedSkipsTheVerdict) {
  fw_->SetBootMode(5);
  config_.verdict_delay_ns.reset();
  config_.status[0x26] = 0x00;
  Start();
  ASSERT_EQ(Run(), End::kReturned);
  EXPECT_TRUE(ResumeFromS4);
  EXPECT_FALSE(WmaNotApplied);
  EXPECT_FALSE(AllowListPending);
  // Without the ids the same resume is judged as any boot.
  SetUp();
  fw_->SetBootMode(5);
  fw_->variables().Erase(u"VirellWmaSupport", gWmaSupport);
  config_.verdict_delay_ns.reset();
  config_.status[0x26] = 0x00;
  Start();
  EXPECT_EQ(Run(), End::kReset);
}

TEST_F(Verdict, DisarmedOrSwitchedOffCheckDoesNothing) {
  for (int which = 0; which < 3; ++which) {
    SetUp();
    Start();
    // Start has just set all three to TRUE, so each round clears exactly one: 0 the strap gate, 1
    // the enable, 2 the pending flag.
    AllowListStrapGate = which != 0;
    AllowListEnabled = which != 1;
    AllowListPending = which != 2;
    size_t calls = fw_->trace().Records().size();
    EFI_STATUS status = EFI_NOT_READY;
    ASSERT_EQ(Run(&status), End::kReturned);
    EXPECT_EQ(status, EFI_SUCCESS);
    EXPECT_EQ(fw_->trace().Records().size(), calls) << which;
  }
}

TEST_F(Verdict, MissingServicesReturnTheirStatusAndTryAgainLater) {
  config_.config_present = false;
  Start();
  EFI_STATUS status = EFI_SUCCESS;
  ASSERT_EQ(Run(&status), End::kReturned);
  EXPECT_EQ(status, EFI_NOT_FOUND);
  EXPECT_TRUE(AllowListPending);

  SetUp();
  config_.verdict_delay_ns.reset();
  config_.status_present = false;
  Start();
  ASSERT_EQ(Run(&status), End::kReturned);
  EXPECT_EQ(status, EFI_NOT_FOUND);
  EXPECT_TRUE(AllowListPending);

  // An interface whose block pointer is null is no interface either: nothing waited, read or reset.
  SetUp();
  config_.config_present = false;
  Start();
  sim::bootpolicy::PlatformConfig empty(*fw_, {}, true);
  empty.Install();
  ASSERT_EQ(Run(&status), End::kReturned);
  EXPECT_EQ(status, EFI_NOT_FOUND);
  EXPECT_TRUE(AllowListPending);
  EXPECT_EQ(Stalls(), 0u);
}

} // namespace
