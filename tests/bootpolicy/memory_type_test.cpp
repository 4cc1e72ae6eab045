// Memory type information upkeep: the record hook 6 writes, the raised copy the update trigger
// writes, and the drop of the record at load.
#include <cstring>
#include <string>
#include <vector>

#include "tests/bootpolicy/fixture.h"

namespace bptest {
namespace {

using sim::bootpolicy::MemoryTypesOf;

constexpr UINTN kHookMemoryMap = 6; // hook 6: the memory-map service

// ---- Hook 6 --------------------------------------------------------------------------------

class MemoryTypeHook : public PolicyBoot {};

TEST_F(MemoryTypeHook, RecordsLivePagesOfTheBootStartTypesThenRunsTheService) {
  Layout s;
  s.live = {{4, 900}, {5, 60}, {6, 70}, {9, 5}}; // no type 3
  s.boot_start = {{3, 30}, {4, 800}, {5, 50}, {6, 60}};
  Start(s);
  ASSERT_EQ(bm_->Registrations(kHookMemoryMap), 1u);
  sim::bootpolicy::HookCall call = bm_->CallService(kHookMemoryMap, {0xABCDEF0123456789ull});
  EXPECT_EQ(call.status, EFI_SUCCESS);
  EXPECT_TRUE(call.service_ran);
  ASSERT_EQ(bm_->service_calls(kHookMemoryMap).size(), 1u);
  EXPECT_EQ(bm_->service_calls(kHookMemoryMap)[0], std::vector<uint64_t>{0xABCDEF0123456789ull});

  UINT32 attributes = 0;
  auto record = Var(kRecordName, gPolicyVariable, &attributes);
  ASSERT_TRUE(record);
  EXPECT_EQ(*record, Entries({{4, 900}, {5, 60}, {6, 70}, {15, 0}}));
  EXPECT_EQ(record->size(), 32u);
  EXPECT_EQ(attributes, 3u);

  // Once per boot: later calls only forward.
  bm_->live_table()[0].NumberOfPages = 1234;
  size_t writes = WritesOf(kRecordName);
  bm_->CallService(kHookMemoryMap, {7});
  EXPECT_EQ(WritesOf(kRecordName), writes);
  EXPECT_EQ(bm_->service_calls(kHookMemoryMap).size(), 2u);
}

TEST_F(MemoryTypeHook, KeepsTheAttributesOfAnExistingRecord) {
  PutRecord(Entries({{4, 1}, {15, 0}}),
            EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS);
  Start();
  bm_->CallService(kHookMemoryMap, {0});
  UINT32 attributes = 0;
  auto record = Var(kRecordName, gPolicyVariable, &attributes);
  ASSERT_TRUE(record);
  EXPECT_EQ(attributes, 7u);
  EXPECT_EQ(MemoryTypesOf(*record).size(), 4u);
}

TEST_F(MemoryTypeHook, StoresAtMostNinetyNineTypes) {
  Layout s;
  std::vector<MemoryType> many;
  for (uint32_t i = 0; i < 120; ++i) {
    many.push_back({0x70000000u + i, i});
  }
  s.live = many;
  s.boot_start = many;
  Start(s);
  bm_->CallService(kHookMemoryMap, {0});
  auto record = Var(kRecordName, gPolicyVariable);
  ASSERT_TRUE(record);
  ASSERT_EQ(record->size(), 100u * 8);
  std::vector<MemoryType> first(many.begin(), many.begin() + 99);
  EXPECT_EQ(MemoryTypesOf(*record), first);
  EXPECT_EQ(std::vector<uint8_t>(record->end() - 8, record->end()), Entries({{15, 0}}));
}

// The boot-start array ends with its HOB even without a terminator: the bytes of the next HOB
// (here a GUID HOB whose first GUID field reads as type 5) are not taken as entries.
TEST_F(MemoryTypeHook, BootStartArrayEndsWithItsHob) {
  Layout s;
  s.boot_start.reset();
  s.live = {{4, 900}, {5, 60}};
  Prepare(s);
  std::vector<uint8_t> unterminated = Entries({{4, 1}});
  fw_->AddGuidHob(gMemoryTypeGuid, unterminated.data(), unterminated.size());
  const EFI_GUID next = {5, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
  fw_->AddGuidHob(next, unterminated.data(), unterminated.size());
  LoadDriver();
  bm_->CallService(kHookMemoryMap, {0});
  auto record = Var(kRecordName, gPolicyVariable);
  ASSERT_TRUE(record);
  EXPECT_EQ(*record, Entries({{4, 900}, {15, 0}}));
}

TEST_F(MemoryTypeHook, GivesUpWithoutTableOrHobAndTriesAgainLater) {
  struct Case {
    const char *what;
    bool table;
    bool null_table;
    bool hob;
    EFI_STATUS status;
  };
  const Case cases[] = {
      {"no live table", false, false, true, EFI_NOT_FOUND},
      {"no boot-start HOB", true, false, false, EFI_SUCCESS},
      {"null live table", true, true, true, EFI_SUCCESS},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    nv_.Clear();
    Layout s;
    s.no_live_table = !c.table;
    if (!c.hob) {
      s.boot_start.reset();
    }
    Start(s);
    if (c.null_table) {
      bm_->InstallNullMemoryTypeTable();
    }
    sim::bootpolicy::HookCall call = bm_->CallService(kHookMemoryMap, {0});
    EXPECT_EQ(call.status, c.status);
    EXPECT_FALSE(call.service_ran);
    EXPECT_FALSE(Var(kRecordName, gPolicyVariable));
  }
  // The flag stayed clear: once the live table is there, the next call records.
  bm_->InstallMemoryTypeTable({{4, 10}});
  EXPECT_TRUE(bm_->CallService(kHookMemoryMap, {0}).service_ran);
}

// No pool for reading the old record: the service does not run, nothing is written, and the
// next call of hook 6 does the work.
TEST_F(MemoryTypeHook, NoPoolForTheOldRecordGivesUpUntilTheNextCall) {
  PutRecord(Entries({{4, 1}, {15, 0}}));
  Start();
  fw_->faults().FailPoolAllocation(1);
  EXPECT_FALSE(bm_->CallService(kHookMemoryMap, {0}).service_ran);
  EXPECT_EQ(Var(kRecordName, gPolicyVariable), Entries({{4, 1}, {15, 0}}));
  EXPECT_TRUE(bm_->CallService(kHookMemoryMap, {0}).service_ran);
  EXPECT_EQ(MemoryTypesOf(*Var(kRecordName, gPolicyVariable)).size(), 4u);
}

TEST_F(MemoryTypeHook, ArmedWhenTheHookServiceArrivesAfterLoad) {
  Layout s;
  s.hook_service = false;
  Start(s);
  EXPECT_EQ(bm_->Registrations(kHookMemoryMap), 0u);
  bm_->InstallHookService();
  EXPECT_EQ(bm_->Registrations(kHookMemoryMap), 1u);
  bm_->CallService(kHookMemoryMap, {0});
  EXPECT_TRUE(Var(kRecordName, gPolicyVariable));
  // The watch closed itself: a second hook service gets no registration.
  bm_->InstallHookService();
  EXPECT_EQ(bm_->Registrations(kHookMemoryMap), 1u);
}

// A hook service that is there but refuses the first registration: the arming is not retried
// (only a missing service is watched for), so a later hook service gets no registration either.
struct RefusingHookService {
  sim::bootpolicy::BootHookProtocol proto;
  sim::bootpolicy::BootHookProtocol *real;
  int calls;
};
RefusingHookService *gRefusing;
EFI_STATUS EFIAPI RefuseFirstRegistration(sim::bootpolicy::BootHookProtocol *, UINTN number, VOID *hook, VOID *context,
                                          VOID **registration) {
  if (gRefusing->calls++ == 0) {
    return EFI_OUT_OF_RESOURCES;
  }
  return gRefusing->real->RegisterHook(gRefusing->real, number, hook, context, registration);
}

TEST_F(MemoryTypeHook, RefusedRegistrationIsNotRetried) {
  Layout s;
  s.hook_service = false;
  Prepare(s);
  static RefusingHookService refusing;
  // The boot manager's service as the driver sees it: the same layout, spelled by each side.
  auto *real = reinterpret_cast<sim::bootpolicy::BootHookProtocol *>(bm_->hook_service());
  refusing = {{RefuseFirstRegistration, real->CallNext}, real, 0};
  gRefusing = &refusing;
  const EFI_GUID hook_guid = {0x0C817335, 0x77C3, 0x4743, {0x99, 0xA1, 0x94, 0x26, 0xCF, 0x17, 0xA4, 0x95}};
  fw_->InstallProtocol(nullptr, hook_guid, &refusing.proto);
  LoadDriver();
  EXPECT_EQ(refusing.calls, 1);
  bm_->InstallHookService();
  EXPECT_EQ(refusing.calls, 1);
  EXPECT_EQ(bm_->Registrations(kHookMemoryMap), 0u);
}

// ---- The update trigger --------------------------------------------------------------------

class MemoryTypeUpdate : public PolicyBoot {
protected:
  // Boots with `record` stored (or none) and "MemoryTypeInformation" stored with `mti_attributes`
  // (0: absent), fires the trigger and returns "MemoryTypeInformation" and its attributes.
  std::optional<std::vector<uint8_t>> Raise(const std::optional<std::vector<uint8_t>> &record,
                                            UINT32 mti_attributes = kNvBs, UINT32 *attributes = nullptr) {
    bm_.reset();
    fw_.reset();
    nv_.Clear();
    if (mti_attributes != 0) {
      PutVar(kMtiName, gMemoryTypeGuid, Entries({{4, 1}, {15, 0}}), mti_attributes);
    }
    if (record) {
      PutRecord(*record);
    }
    Start();
    bm_->InstallUpdateTrigger();
    return Var(kMtiName, gMemoryTypeGuid, attributes);
  }
};

TEST_F(MemoryTypeUpdate, RaisesEveryCountByFifteenPercent) {
  auto mti = Raise(Entries({{3, 200}, {4, 7}, {5, 0}, {6, 100}, {9, 286331153}, {15, 0}}));
  ASSERT_TRUE(mti);
  // 200 + 30; 7 + 7 x 15 / 100 (1, truncated); 0 stays 0; 286331153 x 15 is the largest product
  // that fits 32 bits.
  EXPECT_EQ(*mti, Entries({{3, 230}, {4, 8}, {5, 0}, {6, 115}, {9, 329280825}, {15, 0}}));
}

// The 32-bit product of the raise wraps above 286331153 pages, which would make a large bucket
// smaller than the pages it needed; the raise is worked out wide and capped at 0xFFFFFFFF instead.
TEST_F(MemoryTypeUpdate, LargeCountsAreCappedNotWrappedSoABucketNeverShrinks) {
  auto mti = Raise(Entries({{9, 286331154}, {10, 0x20000000}, {11, 0xF0000000}, {12, 0xFFFFFFFF}, {15, 0}}));
  ASSERT_TRUE(mti);
  EXPECT_EQ(*mti, Entries({{9, 329280827}, {10, 617401548}, {11, 0xFFFFFFFF}, {12, 0xFFFFFFFF}, {15, 0}}));
}

// A new "MemoryTypeInformation" is NV+BS; an existing one keeps the attributes it is stored with.
TEST_F(MemoryTypeUpdate, WritesWithTheStoredAttributesOrNvBs) {
  const std::pair<UINT32, UINT32> cases[] = {{0, kNvBs}, {kNvBs, kNvBs}, {kNvBsRt, kNvBsRt}};
  for (auto [stored, written] : cases) {
    SCOPED_TRACE(stored);
    UINT32 attributes = 0;
    EXPECT_EQ(Raise(Entries({{4, 100}, {15, 0}}), stored, &attributes), Entries({{4, 115}, {15, 0}}));
    EXPECT_EQ(attributes, written);
  }
}

// A record without a terminator within its bytes, or no record at all, deletes "MemoryTypeInformation".
TEST_F(MemoryTypeUpdate, UsesTheRecordUpToItsTerminatorOnly) {
  struct Case {
    const char *what;
    std::optional<std::vector<uint8_t>> record; // nullopt: absent
    std::optional<std::vector<uint8_t>> mti;    // nullopt: deleted
  };
  std::vector<uint8_t> odd = Entries({{4, 100}, {15, 0}});
  odd.insert(odd.end(), {1, 2, 3, 4});
  std::vector<uint8_t> half = Entries({{4, 100}});
  half.insert(half.end(), {15, 0, 0, 0});
  const Case cases[] = {
      {"bytes after the terminator", Entries({{4, 100}, {15, 0}, {5, 9}, {15, 0}}), Entries({{4, 115}, {15, 0}})},
      {"odd size, terminated", odd, Entries({{4, 115}, {15, 0}})},
      {"no terminator", Entries({{4, 100}, {5, 100}}), std::nullopt},
      {"odd size, terminator cut in half", half, std::nullopt},
      {"shorter than one entry", std::vector<uint8_t>{15, 0, 0}, std::nullopt},
      {"terminator only", Entries({{15, 0}}), Entries({{15, 0}})},
      {"no record", std::nullopt, std::nullopt},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Raise(c.record), c.mti);
  }
}

// No pool for either read (the record, then "MemoryTypeInformation"): nothing is written and
// the next installation of the trigger does the work.
TEST_F(MemoryTypeUpdate, NoPoolLeavesTheUpdateForTheNextTrigger) {
  for (unsigned nth : {1u, 2u}) {
    SCOPED_TRACE(nth);
    bm_.reset();
    fw_.reset();
    nv_.Clear();
    PutVar(kMtiName, gMemoryTypeGuid, Entries({{4, 1}, {15, 0}}));
    PutRecord(Entries({{4, 100}, {15, 0}}));
    Start();
    fw_->faults().FailPoolAllocation(nth);
    bm_->InstallUpdateTrigger();
    EXPECT_EQ(Var(kMtiName, gMemoryTypeGuid), Entries({{4, 1}, {15, 0}}));
    bm_->InstallUpdateTrigger();
    EXPECT_EQ(Var(kMtiName, gMemoryTypeGuid), Entries({{4, 115}, {15, 0}}));
  }
}

TEST_F(MemoryTypeUpdate, OncePerBootAndOnlyOnInstallationAfterLoad) {
  PutRecord(Entries({{4, 100}, {15, 0}}));
  Prepare();
  bm_->InstallUpdateTrigger(); // before the driver: no initial signal
  LoadDriver();
  EXPECT_FALSE(Var(kMtiName, gMemoryTypeGuid));
  bm_->InstallUpdateTrigger();
  EXPECT_EQ(Var(kMtiName, gMemoryTypeGuid), Entries({{4, 115}, {15, 0}}));
  PutRecord(Entries({{4, 1000}, {15, 0}}));
  bm_->InstallUpdateTrigger();
  EXPECT_EQ(Var(kMtiName, gMemoryTypeGuid), Entries({{4, 115}, {15, 0}}));
}

// ---- The drop at load ----------------------------------------------------------------------

class MemoryMapDrop : public PolicyBoot {};

// Data byte 24 of the platform state HOB decides; a HOB too short to hold it counts as absent,
// whatever the byte behind it (the next HOB's type) holds.
TEST_F(MemoryMapDrop, PlatformStateDecidesAtLoad) {
  std::vector<uint8_t> keep(25, 0), drop(25, 0);
  drop[24] = 0x04;
  std::vector<uint8_t> other_bits = keep;
  other_bits[24] = 0xFB;
  std::vector<uint8_t> short_hob(24, 0);
  struct Case {
    const char *what;
    std::optional<std::vector<uint8_t>> hob; // data of the HOB; nullopt: no HOB
    bool kept;
  };
  const Case cases[] = {
      {"HOB without the request", keep, true},
      {"HOB with every other bit set", other_bits, true},
      {"HOB asking for the drop", drop, false},
      {"no HOB", std::nullopt, false},
      {"HOB ending before data byte 24", short_hob, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    bm_.reset();
    fw_.reset();
    nv_.Clear();
    PutRecord(Entries({{4, 100}, {15, 0}}));
    Layout s;
    s.platform_state.reset();
    Prepare(s);
    if (c.hob) {
      fw_->AddGuidHob(gPlatformStateHob, c.hob->data(), c.hob->size());
      // A HOB behind it whose first byte (its type, 3: resource descriptor) has bit 2 clear.
      std::vector<uint8_t> filler(8, 0);
      const EFI_GUID other = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
      fw_->AddGuidHob(other, filler.data(), filler.size());
      uint8_t *hob = (uint8_t *)fw_->HobList();
      while (!(hob[0] == 4 && std::memcmp(hob + 8, &other, 16) == 0)) {
        hob += hob[2] | (hob[3] << 8);
      }
      hob[0] = 3;
    }
    LoadDriver();
    EXPECT_EQ(Var(kRecordName, gPolicyVariable).has_value(), c.kept);
  }
}

// A deletion must name the attributes the record is stored with: the variable store refuses
// one with NV+BS for a record stored as NV+BS+RT, and the request would be lost.
TEST_F(MemoryMapDrop, DeletesTheRecordWhateverAttributesItIsStoredWith) {
  const UINT32 cases[] = {EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS,
                          EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS};
  for (UINT32 attributes : cases) {
    SCOPED_TRACE(attributes);
    for (bool write_protocol_late : {false, true}) {
      SCOPED_TRACE(write_protocol_late ? "variable write protocol after load" : "at load");
      bm_.reset();
      fw_.reset();
      PutRecord(Entries({{4, 100}, {15, 0}}), attributes);
      Layout s;
      s.platform_state = true;
      s.variable_write = !write_protocol_late;
      Start(s);
      if (write_protocol_late) {
        EXPECT_TRUE(Var(kRecordName, gPolicyVariable));
        bm_->InstallVariableWrite();
      }
      EXPECT_FALSE(Var(kRecordName, gPolicyVariable));
    }
  }
}

TEST_F(MemoryMapDrop, WaitsForTheVariableWriteProtocol) {
  PutRecord(Entries({{4, 100}, {15, 0}}));
  Layout s;
  s.platform_state = true;
  s.variable_write = false;
  Start(s);
  EXPECT_TRUE(Var(kRecordName, gPolicyVariable));
  EXPECT_EQ(WritesOf(kRecordName), 0u);
  bm_->InstallVariableWrite();
  EXPECT_FALSE(Var(kRecordName, gPolicyVariable));
  EXPECT_EQ(WritesOf(kRecordName), 1u);
  // The watch closed itself once the drop went through.
  PutRecord(Entries({{4, 100}, {15, 0}}));
  fw_->InstallProtocol(nullptr, gVariableWrite, nullptr);
  EXPECT_TRUE(Var(kRecordName, gPolicyVariable));
}

} // namespace
} // namespace bptest
