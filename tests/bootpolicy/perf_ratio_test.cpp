// Boot performance ratio: the status registers choose one of three ratio bytes of the platform
// configuration block, which goes into IA32_PERF_CTL bits 8-14 on every enabled processor, with
// Enhanced SpeedStep enabled on the boot processor only while it is written.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

#include "sim/peers/bootpolicy/status_registers.h"
#include "sim/services/mp.h"
#include "tests/bootpolicy/fixture.h"

namespace {

using sim::bootpolicy::PlatformConfig;
using sim::bootpolicy::StatusRegisters;
using sim::services::MpServices;

constexpr uint32_t kRatioEvent = 0x10037;
constexpr uint32_t kPerfCtl = 0x199;
constexpr uint32_t kMiscEnable = 0x1A0;
// The Enhanced SpeedStep enable bit of IA32_MISC_ENABLE.
constexpr uint64_t kEist = 1ull << 16;

struct Board {
  std::map<uint8_t, uint8_t> status;
  uint8_t ratio_dfc = 0x11, ratio_dfd = 0x22, ratio_dfe = 0x33;
  uint64_t perf_ctl = 0x1E00;
  uint64_t misc_enable = 0x850089;  // bit 16 set
  uint32_t cpuid1_ecx = 0x7FFAFBBF; // bit 7 set
  size_t processors = 4;
  std::vector<size_t> disabled;
  bool status_service = true, mp = true, config = true;
  bool null_block = false; // the configuration interface holds a null block pointer
};

class PerfRatio : public bptest::PolicyBoot {
protected:
  void Boot(const Board &s) {
    Prepare();
    sim::Machine &m = fw_->machine();
    m.SetProcessorCount(s.processors);
    m.SetMsrAll(kPerfCtl, s.perf_ctl);
    m.SetMsrAll(kMiscEnable, s.misc_enable);
    m.SetCpuid(1, sim::Machine::kAnySubleaf, sim::CpuidRegs{0x000806E9, 0x00100800, s.cpuid1_ecx, 0xBFEBFBFF});
    status_.reset();
    mp_.reset();
    config_.reset();
    if (s.status_service) {
      status_ = std::make_unique<StatusRegisters>(*fw_);
      for (auto [i, v] : s.status) {
        status_->Set(i, v);
      }
      status_->Install();
    }
    if (s.mp) {
      mp_ = std::make_unique<MpServices>(*fw_);
      for (size_t cpu : s.disabled) {
        mp_->SetEnabled(cpu, false);
      }
      mp_->Install();
    }
    if (s.config) {
      std::vector<uint8_t> block(4096, 0);
      block[0xDFC] = s.ratio_dfc;
      block[0xDFD] = s.ratio_dfd;
      block[0xDFE] = s.ratio_dfe;
      config_ = std::make_unique<PlatformConfig>(*fw_, block, s.null_block);
      config_->Install();
    }
    LoadDriver();
    fw_->machine().ClearWrites();
  }
  void TearDown() override {
    bptest::PolicyBoot::TearDown();
    status_.reset();
    mp_.reset();
    config_.reset();
  }
  uint64_t Msr(size_t cpu, uint32_t index) {
    return fw_->machine().Cpu(cpu).msrs[index];
  }
  size_t MsrWrites() {
    size_t n = 0;
    for (const auto &w : fw_->machine().writes()) {
      n += w.kind == sim::MachineWrite::kMsr;
    }
    return n;
  }

  std::unique_ptr<StatusRegisters> status_;
  std::unique_ptr<MpServices> mp_;
  std::unique_ptr<PlatformConfig> config_;
};

// The checks run in order. 0x46 with bit 4 clear takes 0xDFD even though 0x34 has bit 7 set.
// Otherwise 0x34 bit 7 takes 0xDFE, whatever 0xC9 and 0x38 hold. After that 0xC9 must be below 90,
// and neither 0x38 nor 0x39 may fail: 0x82 has bit 7 set, bit 4 clear and low bits 2, which fails,
// while 0x92 differs only in bit 4 and passes.
TEST_F(PerfRatio, TheStatusRegistersChooseTheRatioByte) {
  struct Case {
    const char *what;
    std::map<uint8_t, uint8_t> status;
    uint8_t ratio;
  };
  const Case cases[] = {
      {"0x46 without bit 4: byte 0xDFD", {{0x46, 0xEF}, {0x34, 0x80}}, 0x22},
      {"0x34 bit 7 settles it: byte 0xDFE", {{0x46, 0x10}, {0x34, 0x80}, {0xC9, 0xFF}, {0x38, 0x82}}, 0x33},
      {"0xC9 = 95: byte 0xDFC", {{0x46, 0x10}, {0xC9, 95}}, 0x11},
      {"0xC9 = 90 is too much: byte 0xDFC", {{0x46, 0x10}, {0xC9, 90}}, 0x11},
      {"0xC9 = 89 and nothing fails: byte 0xDFE", {{0x46, 0x10}, {0xC9, 89}}, 0x33},
      {"0x38 = 0x82 fails: byte 0xDFC", {{0x46, 0x10}, {0xC9, 0x40}, {0x38, 0x82}}, 0x11},
      {"0x39 = 0x87 fails: byte 0xDFC", {{0x46, 0x10}, {0xC9, 0x40}, {0x39, 0x87}}, 0x11},
      {"0x38 with bit 4 set does not fail", {{0x46, 0x10}, {0xC9, 0x40}, {0x38, 0x92}}, 0x33},
      {"0x38 with low bits 1 does not fail", {{0x46, 0x10}, {0xC9, 0x40}, {0x38, 0x81}}, 0x33},
      {"0x39 without bit 7 does not fail", {{0x46, 0x10}, {0xC9, 0x40}, {0x39, 0x07}}, 0x33},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Board s;
    s.status = c.status;
    Boot(s);
    EXPECT_EQ(Send(kRatioEvent, 1), 1u);
    for (size_t cpu = 0; cpu < 4; ++cpu) {
      // The register starts as 0x1E00, with nothing outside the ratio field, so the whole value is
      // the ratio shifted: 0x22 gives 0x2200.
      EXPECT_EQ(Msr(cpu, kPerfCtl), (uint64_t)c.ratio << 8) << "cpu " << cpu;
    }
    TearDown();
  }
}

TEST_F(PerfRatio, EveryEnabledProcessorGetsTheRatioAndOtherBitsStay) {
  Board s;
  s.ratio_dfd = 0x18;
  // Bit 32, bit 15 and the low byte surround the field and must survive. The old ratio 0x1E
  // contains all the bits of the new 0x18, so a write that only ORs the ratio in would leave 0x1E.
  s.perf_ctl = 0x0000000100008000ull | 0x1E00 | 0xFF;
  s.disabled = {2};
  Boot(s);
  Send(kRatioEvent, 1);
  const uint64_t want = 0x0000000100008000ull | 0x1800 | 0xFF;
  EXPECT_EQ(Msr(0, kPerfCtl), want);
  EXPECT_EQ(Msr(1, kPerfCtl), want);
  EXPECT_EQ(Msr(2, kPerfCtl), s.perf_ctl); // disabled: skipped
  EXPECT_EQ(Msr(3, kPerfCtl), want);
  // Each processor wrote its own register once; only the boot processor's went through the BSP.
  for (size_t cpu : {0u, 1u, 3u}) {
    ASSERT_EQ(fw_->machine().Cpu(cpu).msr_writes.size(), 1u) << cpu;
    EXPECT_EQ(fw_->machine().Cpu(cpu).msr_writes[0].first, kPerfCtl);
  }
  EXPECT_TRUE(fw_->machine().Cpu(2).msr_writes.empty());
  // One call covers the APs, one processor after another. Without a wait event StartupAllAPs
  // blocks, so the APs are done when it returns.
  ASSERT_EQ(mp_->calls().size(), 1u);
  EXPECT_TRUE(mp_->calls()[0].single_thread);
  EXPECT_FALSE(mp_->calls()[0].wait_event);
  auto traced = fw_->trace().Find("StartupAllAPs");
  ASSERT_EQ(traced.size(), 1u);
  EXPECT_EQ(traced[0]->Caller, "bootpolicy");
  EXPECT_EQ(traced[0]->Arg("Processors"), "1,3");
}

TEST_F(PerfRatio, SpeedStepIsEnabledOnlyWhileTheRatioIsWritten) {
  Board s;
  s.ratio_dfd = 0x18;
  // Starts with SpeedStep off: 0x840089 instead of 0x850089. With the bit already on, as in the
  // test above, the boot processor writes the ratio alone.
  s.misc_enable = 0x850089 & ~kEist;
  Boot(s);
  Send(kRatioEvent, 1);
  EXPECT_EQ(Msr(0, kPerfCtl), 0x1800u);
  EXPECT_EQ(Msr(0, kMiscEnable), s.misc_enable);
  // On the boot processor: enable, the ratio, then disable again after the APs ran.
  const auto &w = fw_->machine().Cpu(0).msr_writes;
  ASSERT_EQ(w.size(), 3u);
  EXPECT_EQ(w[0], std::make_pair(kMiscEnable, s.misc_enable | kEist));
  EXPECT_EQ(w[1], std::make_pair(kPerfCtl, (uint64_t)0x1800));
  EXPECT_EQ(w[2], std::make_pair(kMiscEnable, s.misc_enable));
  size_t last_ap_write = 0, disable_at = 0, i = 0;
  for (const auto &x : fw_->machine().writes()) {
    // Positions count from 1, so 0 means that no such write was seen, and a missing disable fails
    // the comparison below.
    ++i;
    if (x.kind != sim::MachineWrite::kMsr) {
      continue;
    }
    if (x.cpu != 0) {
      last_ap_write = i;
    }
    if (x.cpu == 0 && x.address == kMiscEnable && !(x.value & kEist)) {
      disable_at = i;
    }
  }
  EXPECT_LT(last_ap_write, disable_at);
  // The APs get the ratio although their own SpeedStep bit stays off; only the boot processor's is
  // switched.
  for (size_t cpu = 1; cpu < 4; ++cpu) {
    EXPECT_EQ(Msr(cpu, kMiscEnable), s.misc_enable);
    EXPECT_EQ(Msr(cpu, kPerfCtl), 0x1800u);
  }
}

// The field holds seven bits: a ratio byte of 0x80 or more must not set bit 15 and above.
TEST_F(PerfRatio, ARatioWiderThanTheFieldKeepsToItsSevenBits) {
  Board s;
  // 0x9C is binary 1001 1100. Its low seven bits are 0x1C, hence 0x1C00; shifted whole it would
  // give 0x9C00 and set bit 15.
  s.ratio_dfd = 0x9C;
  s.perf_ctl = 0x1E00;
  Boot(s);
  Send(kRatioEvent, 1);
  for (size_t cpu = 0; cpu < 4; ++cpu) {
    EXPECT_EQ(Msr(cpu, kPerfCtl), 0x1C00u) << cpu;
  }
}

TEST_F(PerfRatio, NothingIsWrittenWithoutARatioSpeedStepOrAService) {
  struct Case {
    const char *what;
    Board setup;
  };
  std::vector<Case> cases;
  auto add = [&](const char *what, auto change) {
    Board s;
    change(s);
    cases.push_back({what, s});
  };
  add("selected byte 0", [](Board &s) { s.ratio_dfd = 0; });
  add("no Enhanced SpeedStep", [](Board &s) { s.cpuid1_ecx &= ~0x80u; });
  add("no status register service", [](Board &s) { s.status_service = false; });
  add("no MP services", [](Board &s) { s.mp = false; });
  add("no configuration block", [](Board &s) { s.config = false; });
  add("a configuration interface without its block", [](Board &s) { s.null_block = true; });
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Boot(c.setup);
    EXPECT_EQ(Send(kRatioEvent, 1), 1u);
    EXPECT_EQ(MsrWrites(), 0u);
    if (mp_) {
      EXPECT_TRUE(mp_->calls().empty());
    }
    // A missing service is found before any status register is read.
    if (!c.setup.mp || !c.setup.config || c.setup.null_block) {
      EXPECT_TRUE(status_->reads().empty());
    }
    TearDown();
  }
}

TEST_F(PerfRatio, EachEventRunsAgainWithTheRatioOfTheMoment) {
  Board s;
  Boot(s);
  Send(kRatioEvent, 1);
  EXPECT_EQ(Msr(3, kPerfCtl), 0x2200u);
  // Bit 4 of 0x46 now passes the first check and 95 in 0xC9 is too much, so the choice moves from
  // 0xDFD (0x22) to 0xDFC (0x11). The handler must read the registers at each event rather than
  // keep its first answer.
  status_->Set(0x46, 0x10);
  status_->Set(0xC9, 95);
  Send(kRatioEvent, 1);
  EXPECT_EQ(Msr(3, kPerfCtl), 0x1100u);
  Send(kRatioEvent, 2); // no phase-2 handler
  // Still the two calls of the phase-1 events.
  EXPECT_EQ(mp_->calls().size(), 2u);
}

} // namespace
