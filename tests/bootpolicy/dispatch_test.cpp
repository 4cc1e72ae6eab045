// The boot event table as the boot manager sees it: results, groups signalled, and when the
// members of those groups run.
#include <cstring>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "tests/bootpolicy/fixture.h"

namespace bptest {
namespace {

const EFI_GUID gGroups[] = {
    gGroup10011Phase2, gGroup10021Phase2, gGroup10030Phase1, gGroup10020Phase2, gGroup10012Phase2, gGroup10018Phase1,
};
const char *const kGroupNames[] = {
    "BOOT_EVENT_10011_PHASE2", "BOOT_EVENT_10021_PHASE2", "BOOT_EVENT_10030_PHASE1",
    "BOOT_EVENT_10020_PHASE2", "BOOT_EVENT_10012_PHASE2", "BOOT_EVENT_10018_PHASE1",
};

class Dispatch : public PolicyBoot {
protected:
  void SetUp() override {
    Start();
    for (size_t i = 0; i < std::size(gGroups); i++) {
      bm_->JoinGroup(gGroups[i], TPL_CALLBACK, kGroupNames[i]);
    }
  }
  // Names of the groups whose members ran inside the last DispatchBootEvent call.
  std::vector<std::string> GroupsOfLastCall() {
    std::vector<std::string> out;
    for (size_t i : bm_->results().back().group_runs) {
      out.push_back(bm_->group_runs()[i].member);
    }
    return out;
  }
  // Events the driver created since `from` and has not closed.
  size_t EventsLeftOpenSince(size_t from) {
    std::set<std::string> open;
    const auto &records = fw_->trace().Records();
    for (size_t i = from; i < records.size(); ++i) {
      const sim::TraceRecord &r = records[i];
      if (r.Caller != "bootpolicy") {
        continue;
      }
      if ((r.Service == "CreateEvent" || r.Service == "CreateEventEx") && r.Status == EFI_SUCCESS) {
        open.insert(r.Arg("Event"));
      }
      if (r.Service == "CloseEvent") {
        open.erase(r.Arg("Event"));
      }
    }
    return open.size();
  }
  // Trace records the driver image made since `from`.
  size_t DriverCallsSince(size_t from) {
    size_t n = 0;
    const auto &records = fw_->trace().Records();
    for (size_t i = from; i < records.size(); ++i) {
      n += records[i].Caller == "bootpolicy";
    }
    return n;
  }
};

struct Row {
  uint32_t code;
  uint32_t phase;
  uint64_t result;
  std::vector<std::string> groups;
};

TEST_F(Dispatch, EachRowRunsItsPhaseListAndReturnsItsResult) {
  const Row rows[] = {
      {0x10011, 1, 1, {}},
      {0x10011, 2, 1, {"BOOT_EVENT_10011_PHASE2"}},
      {0x10021, 1, 1, {}},
      {0x10021, 2, 1, {"BOOT_EVENT_10021_PHASE2"}},
      {0x10022, 1, 3, {}},
      {0x10022, 2, 1, {}},
      {0x10030, 1, 1, {"BOOT_EVENT_10030_PHASE1"}},
      {0x10030, 2, 1, {}},
      {0x10020, 1, 1, {}},
      {0x10020, 2, 1, {"BOOT_EVENT_10020_PHASE2"}},
      {0x10012, 1, 1, {}},
      {0x10012, 2, 1, {"BOOT_EVENT_10012_PHASE2"}},
      {0x10029, 2, 1, {}},
      {0x10037, 1, 1, {}},
      {0x10015, 1, 1, {}},
      {0x10018, 1, 1, {"BOOT_EVENT_10018_PHASE1"}},
      {0x10018, 2, 1, {}},
      {0x10038, 1, 1, {}},
      {0x10045, 1, 1, {}},
      {0x10045, 2, 1, {}},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(testing::Message() << std::hex << "event 0x" << r.code << " phase " << r.phase);
    size_t before = fw_->trace().Records().size();
    EXPECT_EQ(Send(r.code, r.phase), r.result);
    EXPECT_EQ(GroupsOfLastCall(), r.groups);
    // The event that signalled the group was only a handle on it.
    EXPECT_EQ(EventsLeftOpenSince(before), 0u);
  }
  // Every group ran exactly once, each inside its own call: nothing was left queued.
  EXPECT_EQ(bm_->group_runs().size(), 6u);
}

TEST_F(Dispatch, UnknownCodesAndOtherPhasesCallNothing) {
  const std::pair<uint32_t, uint32_t> calls[] = {
      {0x10013, 1}, {0x10013, 2}, {0x10046, 1},          {0x10046, 2}, {0, 1},       {0, 2},
      {0x10030, 0}, {0x10030, 3}, {0x10011, 0xFFFFFFFF}, {0x10018, 2}, {0x10022, 2},
  };
  for (auto [code, phase] : calls) {
    SCOPED_TRACE(testing::Message() << std::hex << "event 0x" << code << " phase " << phase);
    size_t before = fw_->trace().Records().size();
    EXPECT_EQ(Send(code, phase), 1u);
    EXPECT_EQ(DriverCallsSince(before), 0u);
  }
  EXPECT_TRUE(bm_->group_runs().empty());
  // The count sees the driver's calls when there are some.
  size_t before = fw_->trace().Records().size();
  Send(0x10018, 1);
  EXPECT_GT(DriverCallsSince(before), 0u);
}

TEST_F(Dispatch, RepeatedEventsSignalEveryTime) {
  Send(0x10018, 1);
  Send(0x10018, 1);
  ASSERT_EQ(bm_->group_runs().size(), 2u);
  EXPECT_EQ(bm_->group_runs()[0].dispatch, 0);
  EXPECT_EQ(bm_->group_runs()[1].dispatch, 1);
}

// The boot manager may call at a raised TPL; members queued at TPL_CALLBACK still run inside the
// call, at their own TPL, and the caller gets its TPL back.
TEST_F(Dispatch, GroupMembersRunBeforeDispatchReturnsAtAnyCallerTpl) {
  bm_->JoinGroup(gGroup10030Phase1, TPL_NOTIFY, "notify member");
  for (EFI_TPL caller : {TPL_APPLICATION, TPL_CALLBACK, TPL_NOTIFY}) {
    SCOPED_TRACE(sim::TplName(caller));
    size_t first = bm_->group_runs().size();
    int call = static_cast<int>(bm_->results().size());
    EXPECT_EQ(Send(0x10030, 1, caller), 1u);
    EXPECT_EQ(fw_->Tpl(), TPL_APPLICATION);
    ASSERT_EQ(bm_->group_runs().size(), first + 2);
    for (size_t i = first; i < first + 2; ++i) {
      const sim::bootpolicy::GroupRun &run = bm_->group_runs()[i];
      EXPECT_EQ(run.dispatch, call) << run.member;
      EXPECT_EQ(run.ran_at, run.member_tpl) << run.member;
    }
  }
}

// Read as the boot manager reads it: HandlerId at byte 0, HandlerLevel at 16, Dispatch at 24.
TEST_F(Dispatch, InterfaceRecordAsInstalled) {
  auto handles = fw_->HandlesWith(gBootEventHandlerProtocol);
  ASSERT_EQ(handles.size(), 1u);
  auto *rec = static_cast<const uint8_t *>(fw_->Interface(handles[0], gBootEventHandlerProtocol));
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(std::memcmp(rec, &gBootEventHandlerId, 16), 0);
  uint64_t level;
  std::memcpy(&level, rec + 16, 8);
  EXPECT_EQ(level, 31u);
  typedef uint64_t(EFIAPI * Dispatcher)(uint32_t, uint32_t, uint64_t, uint32_t);
  Dispatcher dispatch;
  std::memcpy(&dispatch, rec + 24, 8);
  EXPECT_EQ(dispatch(0x10022, 1, 0, 0), 3u);
}

} // namespace
} // namespace bptest
