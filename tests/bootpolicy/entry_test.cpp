// The entry point when the core refuses what it asks for: nothing is reported, the entry still
// succeeds and every later step still runs.
#include <string>
#include <vector>

#include "tests/bootpolicy/fixture.h"

namespace bptest {
namespace {

class Entry : public PolicyBoot {
protected:
  // Events the driver created at entry, by the group or protocol they serve.
  size_t Created(const char *service, const std::string &group = "") {
    size_t n = 0;
    for (const sim::TraceRecord *r : fw_->trace().Find(service)) {
      n += r->Caller == "bootpolicy" && r->Status == EFI_SUCCESS && (group.empty() || r->Arg("Group") == group);
    }
    return n;
  }
  bool HandlerInstalled() {
    return fw_->HandlesWith(gBootEventHandlerProtocol).size() == 1;
  }
};

// The boot event handler cannot be installed: the memory type upkeep and the drop are still set up.
TEST_F(Entry, RefusedInstallationLeavesTheOtherStepsRunning) {
  PutRecord(Entries({{4, 100}, {15, 0}}));
  Layout s;
  s.platform_state = true; // the record is dropped at load
  Prepare(s);
  fw_->faults().FailProtocolInstall(1, &gBootEventHandlerProtocol);
  LoadDriver(); // the entry still returns EFI_SUCCESS
  EXPECT_FALSE(HandlerInstalled());
  EXPECT_EQ(bm_->Registrations(6), 1u);
  EXPECT_FALSE(Var(kRecordName, gPolicyVariable));
  EXPECT_EQ(Created("CreateEventEx"), 1u) << "deferred connection group";
  PutRecord(Entries({{4, 100}, {15, 0}}));
  bm_->InstallUpdateTrigger();
  EXPECT_EQ(Var(kMtiName, gMemoryTypeGuid), Entries({{4, 115}, {15, 0}}));
}

// Each event the entry creates fails in turn (the update trigger's watch, then the deferred
// connection group): only that notification is missing; the handler, the hook and the others stay.
TEST_F(Entry, EachRefusedEventCreationDropsOnlyItsNotification) {
  struct Case {
    const char *what;
    unsigned nth;
    bool trigger_watched;
    bool deferred_group;
  } cases[] = {
      {"update trigger watch", 1, false, true},
      {"deferred connection group", 2, true, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    bm_.reset();
    fw_.reset();
    nv_.Clear();
    PutRecord(Entries({{4, 100}, {15, 0}}));
    Prepare();
    fw_->faults().FailEventCreation(c.nth);
    LoadDriver();
    EXPECT_TRUE(HandlerInstalled());
    EXPECT_EQ(bm_->Registrations(6), 1u);
    EXPECT_EQ(Send(0x10022, 1), 3u);
    EXPECT_EQ(Created("CreateEventEx", "184EDE46-BD0F-4479-A871-CC2DCBA865CB") == 1, c.deferred_group);
    bm_->InstallUpdateTrigger();
    EXPECT_EQ(Var(kMtiName, gMemoryTypeGuid).has_value(), c.trigger_watched);
  }
}

// The wait for the variable write protocol cannot be set up: the record stays, nothing breaks.
TEST_F(Entry, RefusedDropWatchKeepsTheRecord) {
  PutRecord(Entries({{4, 100}, {15, 0}}));
  Layout s;
  s.platform_state = true;
  s.variable_write = false;
  Prepare(s);
  fw_->faults().FailEventCreation(2); // after the update trigger's watch
  LoadDriver();
  EXPECT_TRUE(HandlerInstalled());
  bm_->InstallVariableWrite();
  EXPECT_TRUE(Var(kRecordName, gPolicyVariable));
}

} // namespace
} // namespace bptest
