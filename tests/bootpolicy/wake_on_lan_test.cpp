// Wake-on-LAN boot: the CMOS wake mark is consumed once per boot and kept in "VirellWolInfo";
// after a LAN wake the "VWO" record (created when absent) goes to the wake boot service, and a
// record the OS wrote is used only when every size in it holds.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "sim/peers/bootpolicy/wake_boot.h"
#include "tests/bootpolicy/fixture.h"

namespace {

using sim::bootpolicy::WakeBoot;
using sim::bootpolicy::WakeBootRecord;

const EFI_GUID gWolInfoGuid = {0x0af4027f, 0x9b58, 0x41c0, {0xb6, 0x2f, 0xcd, 0x3a, 0x1c, 0xef, 0x54, 0xee}};
const EFI_GUID gPolicyGuid = {0x2a4dc6b7, 0x41f5, 0x45dd, {0xb4, 0x6f, 0x2d, 0xd3, 0x34, 0xc1, 0xcf, 0x65}};
constexpr const char16_t *kWolInfo = u"VirellWolInfo";
constexpr const char16_t *kRecord = u"VWO";
constexpr uint32_t kWakeEvent = 0x10030;

// PciRoot(0x0)/Pci(0x1F,0x6) and its end.
const std::vector<uint8_t> kLanPath = {0x02, 0x01, 0x0c, 0x00, 0xd0, 0x41, 0x03, 0x0a, 0x00, 0x00, 0x00,
                                       0x00, 0x01, 0x01, 0x06, 0x00, 0x06, 0x1f, 0x7f, 0xff, 0x04, 0x00};

// One media file path node holding the default text, then the end node.
std::vector<uint8_t> DefaultPath() {
  std::u16string text = u"BootOptionProtocol(af4aa878-2a2b-4efc-a79c-f5cc8f3d3803)";
  uint16_t len = (uint16_t)(4 + 2 * (text.size() + 1));
  std::vector<uint8_t> p = {0x04, 0x04, (uint8_t)len, (uint8_t)(len >> 8)};
  for (char16_t c : text) {
    p.push_back((uint8_t)c);
    p.push_back((uint8_t)(c >> 8));
  }
  p.insert(p.end(), {0, 0, 0x7f, 0xff, 0x04, 0x00});
  return p;
}

class WakeOnLan : public bptest::PolicyBoot {
protected:
  // Builds the platform with the wake boot service (unless `service` is false) and the driver.
  void Boot(uint8_t cmos, uint32_t boot_mode = 0, bool service = true) {
    Prepare();
    fw_->machine().SetCmos(1, 0x55, cmos);
    fw_->SetBootMode(boot_mode);
    wake_.reset();
    if (service) {
      wake_ = std::make_unique<WakeBoot>(*fw_);
      wake_->Install();
    }
    LoadDriver();
  }
  void TearDown() override {
    bptest::PolicyBoot::TearDown();
    wake_.reset();
  }
  uint8_t Cmos55() {
    return fw_->machine().Cmos(1, 0x55);
  }
  std::optional<uint8_t> WolInfo(UINT32 *attributes = nullptr) {
    auto v = Var(kWolInfo, gWolInfoGuid, attributes);
    if (!v) {
      return std::nullopt;
    }
    EXPECT_EQ(v->size(), 1u);
    return v->empty() ? 0 : (*v)[0];
  }

  std::unique_ptr<WakeBoot> wake_;
};

TEST_F(WakeOnLan, TheMarkDecidesTheStateAndAnS4ResumeKeepsTheStoredOne) {
  struct Case {
    const char *what;
    uint32_t boot_mode;
    uint8_t cmos;
    std::optional<uint8_t> stored;
    uint8_t state;
    uint8_t cmos_after;
  };
  const Case cases[] = {
      {"LAN wake: the whole register is cleared", 0, 0x06, std::nullopt, 1, 0x00},
      {"another wake source: the register stays", 0, 0x02, std::nullopt, 0, 0x02},
      {"a normal boot overrides a stored 1", 0, 0x00, 1, 0, 0x00},
      {"S4 resume takes the stored 1, CMOS untouched", 5, 0x04, 1, 1, 0x04},
      {"S4 resume takes the stored 0 despite a mark", 5, 0x04, 0, 0, 0x04},
      {"S4 resume without a stored state", 5, 0x06, std::nullopt, 0, 0x06},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    nv_.Clear();
    if (c.stored) {
      nv_.Put({kWolInfo, gWolInfoGuid, 7, {*c.stored}});
    }
    Boot(c.cmos, c.boot_mode);
    Send(kWakeEvent, 1);
    EXPECT_EQ(WolInfo(), c.state);
    EXPECT_EQ(Cmos55(), c.cmos_after);
    EXPECT_EQ(wake_->requests().size(), c.state == 1 ? 1u : 0u);
    bool cmos_touched = false;
    for (const auto &w : fw_->machine().writes()) {
      cmos_touched |= w.kind == sim::MachineWrite::kIo && w.address == 0x72;
    }
    EXPECT_EQ(cmos_touched, c.boot_mode != 5);
    TearDown();
  }
}

TEST_F(WakeOnLan, TheStateIsWrittenWithTheAttributesItHadOrSeven) {
  nv_.Put({kWolInfo, gWolInfoGuid, 3, {0}});
  Boot(0x04);
  Send(kWakeEvent, 1);
  UINT32 attributes = 0;
  EXPECT_EQ(WolInfo(&attributes), 1);
  EXPECT_EQ(attributes, 3u);
  TearDown();

  nv_.Clear();
  Boot(0x00);
  Send(kWakeEvent, 1);
  EXPECT_EQ(WolInfo(&attributes), 0);
  EXPECT_EQ(attributes, 7u);
}

TEST_F(WakeOnLan, WithoutARecordTheDefaultIsCreatedAndRequested) {
  Boot(0x06);
  Send(kWakeEvent, 1);
  std::vector<uint8_t> path = DefaultPath();
  ASSERT_EQ(path.size(), 122u);
  UINT32 attributes = 0;
  auto stored = Var(kRecord, gPolicyGuid, &attributes);
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, WakeBootRecord(path, {}));
  EXPECT_EQ(stored->size(), 138u);
  EXPECT_EQ(attributes, 7u);
  ASSERT_EQ(wake_->requests().size(), 1u);
  const WakeBoot::Request &q = wake_->requests()[0];
  EXPECT_EQ(q.path, path);
  EXPECT_EQ(q.path_text, "BootOptionProtocol(af4aa878-2a2b-4efc-a79c-f5cc8f3d3803)");
  EXPECT_TRUE(q.data_null);
  EXPECT_EQ(q.data_size, 0u);
  EXPECT_EQ(q.reserved, 0u);
  EXPECT_EQ(q.flags, 0u);
  auto traced = fw_->trace().Find("RequestBoot");
  ASSERT_EQ(traced.size(), 1u);
  EXPECT_EQ(traced[0]->Caller, "bootpolicy");
}

TEST_F(WakeOnLan, WithoutAWakeTheRecordIsStillCreatedButNothingIsRequested) {
  Boot(0x00);
  Send(kWakeEvent, 2);
  EXPECT_TRUE(Var(kRecord, gPolicyGuid));
  EXPECT_TRUE(wake_->requests().empty());
}

TEST_F(WakeOnLan, AStoredRecordIsHandedOverAsItStands) {
  // Spare bytes after the data do not matter.
  std::vector<uint8_t> padded = WakeBootRecord(kLanPath, {0x5a});
  padded.push_back(0xee);
  struct Case {
    std::vector<uint8_t> record;
    std::vector<uint8_t> data;
  };
  const Case cases[] = {{WakeBootRecord(kLanPath, {0xde, 0xad, 0xbe, 0xef}), {0xde, 0xad, 0xbe, 0xef}},
                        {WakeBootRecord(kLanPath, {}), {}},
                        {padded, {0x5a}}};
  for (const Case &c : cases) {
    nv_.Clear();
    nv_.Put({kRecord, gPolicyGuid, 7, c.record});
    Boot(0x04);
    Send(kWakeEvent, 1);
    ASSERT_EQ(wake_->requests().size(), 1u);
    const WakeBoot::Request &q = wake_->requests()[0];
    EXPECT_EQ(q.path, kLanPath);
    EXPECT_EQ(q.data, c.data);
    EXPECT_EQ(q.data_null, c.data.empty());
    EXPECT_EQ(q.data_size, c.data.size());
    EXPECT_EQ(WritesOf(kRecord), 0u);
    TearDown();
  }
}

// The OS can write "VWO": a record whose sizes do not hold asks for nothing and is kept.
TEST_F(WakeOnLan, AMalformedRecordMakesNoRequestAndStaysAsItIs) {
  auto u64 = [](std::vector<uint8_t> &r, size_t at, uint64_t v) {
    for (int i = 0; i < 8; ++i) {
      r[at + i] = (uint8_t)(v >> (8 * i));
    }
  };
  std::vector<uint8_t> good = WakeBootRecord(kLanPath, {1, 2, 3, 4}); // N = 22 at 0, M = 4 at 30
  struct Case {
    const char *what;
    std::vector<uint8_t> record;
  };
  std::vector<Case> cases;
  auto with = [&](const char *what, auto change) {
    std::vector<uint8_t> r = good;
    change(r);
    cases.push_back({what, r});
  };
  with("N past the end", [&](auto &r) { u64(r, 0, r.size()); });
  with("N one past the room", [&](auto &r) { u64(r, 0, r.size() - 15); });
  with("N huge", [&](auto &r) { u64(r, 0, ~0ull - 7); });
  with("N below a node header", [&](auto &r) { u64(r, 0, 3); });
  with("M past the end", [&](auto &r) { u64(r, 30, 5); });
  with("M huge", [&](auto &r) { u64(r, 30, 0x100000004ull); });
  with("path without an end node", [&](auto &r) { r[26] = 0x7f, r[27] = 0x01; });
  with("end node past N", [&](auto &r) { u64(r, 0, 20); });
  with("end node longer than 4", [&](auto &r) { r[28] = 0x05; });
  with("node of length 0", [&](auto &r) { r[10] = 0, r[11] = 0; });
  with("node running past N", [&](auto &r) { r[10] = 0x20; });
  // An end node of 5 bytes inside N: the path has a byte the end node swallows.
  std::vector<uint8_t> long_end = kLanPath;
  long_end[20] = 0x05;
  long_end.push_back(0x00);
  cases.push_back({"end node of 5 bytes", WakeBootRecord(long_end, {})});
  // A node whose length leads past N onto bytes that look like an end node.
  cases.push_back({"node running past N into the data", {8, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x01, 0x10, 0x00, 0x06, 0x1f,
                                                         0, 0, 4, 0, 0, 0, 0, 0, 0,    0,    0x7f, 0xff, 0x04, 0x00}});
  cases.push_back({"shorter than 20 bytes", {4, 0, 0, 0, 0, 0, 0, 0, 0x7f, 0xff, 4, 0, 0, 0, 0, 0, 0, 0, 0}});
  cases.push_back({"a size field cut short", {4, 0, 0, 0, 0, 0, 0, 0, 0x7f, 0xff, 4, 0}});

  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    nv_.Clear();
    nv_.Put({kRecord, gPolicyGuid, 7, c.record});
    Boot(0x04);
    Send(kWakeEvent, 1);
    EXPECT_TRUE(wake_->requests().empty());
    EXPECT_EQ(Var(kRecord, gPolicyGuid), c.record);
    EXPECT_EQ(WritesOf(kRecord), 0u);
    EXPECT_EQ(WolInfo(), 1); // the wake is still recorded
    TearDown();
  }
}

TEST_F(WakeOnLan, TheWorkHappensOnceWhicheverPhaseComesFirst) {
  for (uint32_t first : {1u, 2u}) {
    nv_.Clear();
    Boot(0x04);
    Send(kWakeEvent, first);
    fw_->machine().SetCmos(1, 0x55, 0x04); // marked again: not looked at a second time
    Send(kWakeEvent, 3 - first);
    Send(kWakeEvent, 1);
    EXPECT_EQ(wake_->requests().size(), 1u);
    EXPECT_EQ(WritesOf(kWolInfo), 1u);
    EXPECT_EQ(Cmos55(), 0x04);
    TearDown();
  }
}

TEST_F(WakeOnLan, WithoutTheServiceNothingHappensThisBoot) {
  Boot(0x06, 0, /*service=*/false);
  Send(kWakeEvent, 1);
  // The service comes later: the boot has already had its one attempt.
  WakeBoot late(*fw_);
  late.Install();
  Send(kWakeEvent, 2);
  EXPECT_TRUE(late.requests().empty());
  EXPECT_EQ(Cmos55(), 0x06);
  EXPECT_FALSE(WolInfo());
  EXPECT_FALSE(Var(kRecord, gPolicyGuid));
}

TEST_F(WakeOnLan, ARecordThatCannotBeStoredIsStillUsedAndOneThatCannotBeMadeIsNot) {
  // The write of the new record fails: the record in hand still goes to the service.
  Boot(0x04);
  fw_->faults().FailVariableWrite(kRecord, gPolicyGuid);
  Send(kWakeEvent, 1);
  EXPECT_EQ(wake_->requests().size(), 1u);
  EXPECT_FALSE(Var(kRecord, gPolicyGuid));
  TearDown();

  // No pool for the record (the state buffer, the converted path, then the record): no request,
  // the wake is still recorded.
  for (unsigned nth = 1; nth <= 8; ++nth) {
    SCOPED_TRACE(nth);
    nv_.Clear();
    Boot(0x04);
    fw_->faults().FailPoolAllocation(nth);
    Send(kWakeEvent, 1);
    auto stored = Var(kRecord, gPolicyGuid);
    EXPECT_EQ(wake_->requests().size(), stored ? 1u : 0u);
    if (stored) {
      EXPECT_EQ(wake_->requests()[0].path, DefaultPath());
    }
    TearDown();
  }
}

} // namespace
