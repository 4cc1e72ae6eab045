// Support routines that stand on the firmware: pool, variable reads, configuration tables and
// HOBs, events, HII, the TSC table and console printing, run against the host firmware.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

#include "lib/support/base.h"
#include "lib/support/print.h"
#include "sim/core/firmware.h"
#include "sim/machine/machine.h"
#include "uefi/protocol/hii.h"

namespace {

const EFI_GUID gGlobal = EFI_GLOBAL_VARIABLE_GUID;

// Gives each test its own firmware and points the library's globals at it. Those globals outlive a
// test, so SetUp must store the services again each time. TearDown turns every problem the
// firmware traced into a failure, so a test can fail there although its own checks passed.
class SupportOnFirmware : public ::testing::Test {
protected:
  void SetUp() override {
    StoreFirmwareServices(nullptr, fw_.SystemTable());
  }
  void TearDown() override {
    for (const sim::TraceRecord *r : fw_.trace().Problems()) {
      ADD_FAILURE() << r->Text();
    }
  }

  // The leak check of these tests: they compare it with 0 at their end, so storing the services
  // must not leave an allocation of its own.
  size_t LiveCount() const {
    return fw_.LiveAllocations().size();
  }

  // Matches the start address of a live allocation only; 0 means that p is not one, for example
  // after it was freed.
  size_t PoolSize(const void *p) const {
    for (const sim::Allocation &a : fw_.LiveAllocations()) {
      if (a.Address == p) {
        return a.Size;
      }
    }
    return 0;
  }

  sim::Firmware fw_;
};

// ---- Pool ----

TEST_F(SupportOnFirmware, PoolReallocKeepsTheSmallerSizeAndFreesTheOld) {
  UINT8 *old = (UINT8 *)PoolAlloc(16);
  ASSERT_NE(old, nullptr);
  // The values start at 1, so no copied byte can be mistaken for the zero fill checked further
  // down.
  for (int i = 0; i < 16; ++i) {
    old[i] = (UINT8)(i + 1);
  }
  // The old size comes first, then the new one. The smaller of the two is what gets copied: 8 of
  // 16 bytes here, and 8 of 24 when growing.
  UINT8 *shrunk = (UINT8 *)PoolRealloc(16, 8, old);
  ASSERT_NE(shrunk, nullptr);
  EXPECT_FALSE(fw_.IsPool(old));
  EXPECT_EQ(PoolSize(shrunk), 8u);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(shrunk[i], i + 1);
  }

  UINT8 *grown = (UINT8 *)PoolRealloc(8, 24, shrunk);
  ASSERT_NE(grown, nullptr);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(grown[i], i + 1);
  }
  for (int i = 8; i < 24; ++i) {
    EXPECT_EQ(grown[i], 0) << i;
  }

  // Without a new buffer the old one stays as it is and still belongs to the caller.
  fw_.faults().FailPoolAllocation(1);
  EXPECT_EQ(PoolRealloc(24, 48, grown), nullptr);
  EXPECT_TRUE(fw_.IsPool(grown));
  EXPECT_EQ(grown[0], 1);
  PoolFree(grown);
  EXPECT_EQ(LiveCount(), 0u);
}

TEST_F(SupportOnFirmware, PoolHelpersUseBootServicesDataAndReportFailureAsNone) {
  const char text[] = "copy me";
  char *copy = (char *)PoolAllocCopy(sizeof(text), text);
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy, text);
  for (const sim::Allocation &a : fw_.LiveAllocations()) {
    EXPECT_EQ(a.Type, EfiBootServicesData);
  }
  PoolFree(copy);
  // The number counts allocations from this point on, so 1 makes the very next one fail. It is set
  // anew before each call under test.
  fw_.faults().FailPoolAllocation(1);
  EXPECT_EQ(PoolAllocZero(32), nullptr);
  fw_.faults().FailPoolAllocation(1);
  EXPECT_EQ(PoolAllocCopy(sizeof(text), text), nullptr);
  EXPECT_EQ(LiveCount(), 0u);
}

// ---- Variable reads ----

// Counts GetVariable calls by standing in front of the firmware's service.
EFI_RUNTIME_SERVICES gCountingRuntime;
EFI_RUNTIME_SERVICES *gRealRuntime;
int gGetVariableCalls;
// Passes everything through unchanged, so the library sees the firmware's own status and size and
// only the count is added.
EFI_STATUS EFIAPI CountingGetVariable(CONST CHAR16 *Name, CONST EFI_GUID *Guid, UINT32 *Attributes, UINTN *Size,
                                      VOID *Data) {
  ++gGetVariableCalls;
  return gRealRuntime->GetVariable(Name, Guid, Attributes, Size, Data);
}

class VariableReads : public SupportOnFirmware {
protected:
  void SetUp() override {
    SupportOnFirmware::SetUp();
    gRealRuntime = fw_.RuntimeServices();
    gCountingRuntime = *gRealRuntime;
    gCountingRuntime.GetVariable = CountingGetVariable;
    gRuntimeServices = &gCountingRuntime;
    gGetVariableCalls = 0;
  }
  void Put(std::u16string_view name, size_t size, UINT32 attributes = EFI_VARIABLE_BOOTSERVICE_ACCESS) {
    std::vector<uint8_t> data(size);
    for (size_t i = 0; i < size; ++i) {
      data[i] = (uint8_t)(i * 7);
    }
    fw_.variables().Put(name, gGlobal, attributes, data);
  }
};

TEST_F(VariableReads, GlobalVariableBiggerThanTheFirstTryIsReadTwice) {
  Put(u"Big", 3000, EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS);
  UINT32 attributes = 0;
  UINTN size = 0;
  VOID *data = nullptr;
  ASSERT_EQ(ReadGlobalVariable(u"Big", &attributes, &size, &data), EFI_SUCCESS);
  // The first call finds its buffer too small and learns the size; the second reads into a buffer
  // of 3000 bytes.
  EXPECT_EQ(gGetVariableCalls, 2);
  EXPECT_EQ(size, 3000u);
  EXPECT_EQ(PoolSize(data), 3000u);
  EXPECT_EQ(attributes, EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS);
  EXPECT_EQ(((UINT8 *)data)[2999], (UINT8)(2999 * 7));
  PoolFree(data);
  EXPECT_EQ(LiveCount(), 0u);
}

TEST_F(VariableReads, SmallGlobalVariableIsReadOnceIntoAnExactCopy) {
  Put(u"Small", 10);
  UINTN size = 0;
  VOID *data = nullptr;
  ASSERT_EQ(ReadGlobalVariable(u"Small", nullptr, &size, &data), EFI_SUCCESS);
  EXPECT_EQ(gGetVariableCalls, 1);
  EXPECT_EQ(size, 10u);
  // The caller's buffer has the size of the data, not that of the first try, and LiveCount below
  // shows that nothing else stays allocated.
  EXPECT_EQ(PoolSize(data), 10u);
  EXPECT_EQ(((UINT8 *)data)[9], 63);
  PoolFree(data);
  EXPECT_EQ(LiveCount(), 0u);
}

TEST_F(VariableReads, FailedReadsReturnTheStatusAndKeepNothing) {
  // A stale non-null value, so that the check after the call proves that a failed read clears the
  // pointer.
  VOID *data = (VOID *)1;
  UINTN size = 0;
  EXPECT_EQ(ReadGlobalVariable(u"Absent", nullptr, &size, &data), EFI_NOT_FOUND);
  EXPECT_EQ(data, nullptr);
  Put(u"Big", 3000);
  fw_.faults().FailPoolAllocation(2); // the exact-size buffer after the probe
  EXPECT_EQ(ReadGlobalVariable(u"Big", nullptr, &size, &data), EFI_OUT_OF_RESOURCES);
  // Now the buffer of the first try itself is refused. Both failures must leave no allocation, so
  // the case above also proves that the first buffer is freed.
  fw_.faults().FailPoolAllocation(1);
  EXPECT_EQ(ReadGlobalVariable(u"Big", nullptr, &size, &data), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(LiveCount(), 0u);
}

TEST_F(VariableReads, PlatformLangIsReadWithAProbeAndAlwaysTerminated) {
  CHAR8 *lang = (CHAR8 *)1;
  EXPECT_EQ(ReadPlatformLang(&lang), EFI_NOT_FOUND);
  EXPECT_EQ(lang, nullptr);

  fw_.variables().Put(u"PlatformLang", gGlobal, EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS,
                      {'f', 'r', '-', 'F', 'R', 0});
  ASSERT_EQ(ReadPlatformLang(&lang), EFI_SUCCESS);
  EXPECT_STREQ(lang, "fr-FR");
  PoolFree(lang);

  // Written by the OS without its terminator.
  fw_.variables().Put(u"PlatformLang", gGlobal, EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS,
                      {'e', 'n', '-', 'U', 'S'});
  ASSERT_EQ(ReadPlatformLang(&lang), EFI_SUCCESS);
  EXPECT_STREQ(lang, "en-US");
  PoolFree(lang);
  EXPECT_EQ(LiveCount(), 0u);
}

// The size-probe reader: no buffer first, then a zeroed buffer of exactly the size reported.
TEST_F(VariableReads, ProbedReadOfAnyVendorTakesTwoCallsAndAnExactBuffer) {
  const EFI_GUID vendor = {0x5a5a5a5a, 0x1, 0x2, {3, 4, 5, 6, 7, 8, 9, 10}};
  fw_.variables().Put(u"Probed", vendor, EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS,
                      std::vector<uint8_t>(1500, 0x5C));
  UINT32 attributes = 0;
  VOID *data = nullptr;
  UINTN size = 0;
  // The data pointer comes before the size here, the other way round from ReadGlobalVariable.
  ASSERT_EQ(ReadVariableProbed(u"Probed", &vendor, &attributes, &data, &size), EFI_SUCCESS);
  EXPECT_EQ(gGetVariableCalls, 2);
  EXPECT_EQ(size, 1500u);
  EXPECT_EQ(PoolSize(data), 1500u);
  EXPECT_EQ(((UINT8 *)data)[1499], 0x5C);
  EXPECT_EQ(attributes, EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS);
  PoolFree(data);

  // Absent, or no pool: no buffer and size 0; only the pool gives EFI_OUT_OF_RESOURCES.
  data = (VOID *)1;
  EXPECT_EQ(ReadVariableProbed(u"Absent", &vendor, nullptr, &data, &size), EFI_NOT_FOUND);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(size, 0u);
  // The probe needs no pool, so the first allocation is already the data buffer; in
  // ReadGlobalVariable that was the second.
  fw_.faults().FailPoolAllocation(1);
  EXPECT_EQ(ReadVariableProbed(u"Probed", &vendor, nullptr, &data, &size), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(LiveCount(), 0u);
}

// ---- Configuration tables and HOBs ----

TEST_F(SupportOnFirmware, ConfigurationTablesAndGuidHobsAreFoundByGuid) {
  const EFI_GUID table_guid = {0x12345678, 0x1, 0x2, {3, 4, 5, 6, 7, 8, 9, 10}};
  VOID *table = nullptr;
  EXPECT_EQ(FindConfigTable(&table_guid, &table), EFI_NOT_FOUND);
  // Static because the table holds this address and not a copy, and the firmware outlives the test
  // body.
  static UINT64 payload = 42;
  ASSERT_EQ(fw_.InstallConfigTable(table_guid, &payload), EFI_SUCCESS);
  ASSERT_EQ(FindConfigTable(&table_guid, &table), EFI_SUCCESS);
  EXPECT_EQ(table, &payload);

  const EFI_GUID hob_guid = {0xaabbccdd, 0x1, 0x2, {3, 4, 5, 6, 7, 8, 9, 10}};
  EXPECT_EQ(FindGuidHob(&hob_guid), nullptr);
  const UINT32 first = 0x11111111, second = 0x22222222;
  fw_.AddGuidHob(hob_guid, &first, sizeof(first));
  // A second HOB with the same GUID: the search must stop at the one added first.
  fw_.AddGuidHob(hob_guid, &second, sizeof(second));
  UINT8 *hob = (UINT8 *)FindGuidHob(&hob_guid);
  ASSERT_NE(hob, nullptr);
  UINT32 data;
  // The data starts at byte 24, after the 8-byte HOB header and the 16-byte GUID.
  std::memcpy(&data, hob + 24, sizeof(data));
  EXPECT_EQ(data, first);
}

// GuidHobData reads the HOB list kept when the services were stored: the data of the first HOB
// of the GUID (byte 24 on) and its size, or none when it holds fewer bytes than asked for.
TEST_F(SupportOnFirmware, GuidHobDataIsBoundedByTheHobLength) {
  const EFI_GUID hob_guid = {0xaabbccee, 0x1, 0x2, {3, 4, 5, 6, 7, 8, 9, 10}};
  // Eight bytes make a HOB of 24 + 8 = 32 bytes, a multiple of 8 as HOB lengths must be, so no
  // padding blurs the size.
  const UINT8 bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  fw_.AddGuidHob(hob_guid, bytes, sizeof(bytes));
  // The HOB was added after SetUp had stored the services, so they are stored again for gHobList
  // to be the list that holds it.
  StoreFirmwareServices(nullptr, fw_.SystemTable());
  ASSERT_EQ(gHobList, fw_.HobList());
  UINTN size = 0;
  UINT8 *data = (UINT8 *)GuidHobData(&hob_guid, 8, &size);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data, (UINT8 *)FindGuidHob(&hob_guid) + 24);
  EXPECT_EQ(size, 8u);
  EXPECT_EQ(data[7], 8);
  EXPECT_EQ(GuidHobData(&hob_guid, 9, nullptr), nullptr);
  const EFI_GUID absent = {0x0, 0x1, 0x2, {3, 4, 5, 6, 7, 8, 9, 10}};
  // Asking for 0 bytes rules out the length check, so the null result comes from the missing GUID,
  // and below from the missing list.
  EXPECT_EQ(GuidHobData(&absent, 0, nullptr), nullptr);
  gHobList = nullptr;
  EXPECT_EQ(GuidHobData(&hob_guid, 0, nullptr), nullptr);
}

// ---- TSC frequency table ----

TEST_F(SupportOnFirmware, TscFrequencyIsMeasuredAgainstThePmTimerOnce) {
  sim::ScopedMachine machine(fw_.machine());
  // The measured span is 3580 / 3579545 s, about 1.000127 ms, but is scaled as one full
  // millisecond. For 2.4 GHz the table thus reads about 2,400,305,000, and the check allows 1.2
  // MHz either way.
  fw_.machine().SetTscHz(2400000000ull);
  const EFI_GUID guid = TSC_FREQUENCY_TABLE_GUID;
  EnsureTscFrequencyTable();
  UINT64 *hz = (UINT64 *)fw_.FindConfigTable(guid);
  ASSERT_NE(hz, nullptr);
  // 3580 timer ticks are a little over a millisecond.
  EXPECT_NEAR((double)*hz, 2400000000.0 * 3580 / 3579545 * 1000, 2400000000.0 * 0.0005);

  // A second measurement would now give about 1 GHz. The value staying above 2 GHz, at the same
  // address, shows that an existing table is kept.
  fw_.machine().SetTscHz(1000000000ull);
  EnsureTscFrequencyTable();
  EXPECT_EQ(fw_.FindConfigTable(guid), hz);
  EXPECT_GT(*hz, 2000000000ull);
}

// The wait for the timer is bounded by the TSC: a working timer is timed at any plausible TSC
// frequency, one that never moves (its port reads all ones) gives no table and the boot goes on
// after tens of milliseconds, not never.
TEST_F(SupportOnFirmware, TscFrequencyWaitEndsWithoutATableWhenThePmTimerIsStuck) {
  // Spelled out here instead of using the macro, so this test also fails if the table is published
  // under another GUID.
  const EFI_GUID guid = {0xdba6a7e3, 0xbb57, 0x4be7, {0x8a, 0xf8, 0xd5, 0x78, 0xdb, 0x7e, 0x56, 0x87}};
  // 40 GHz is the tight case for a working timer: its 3580 ticks last about 40.0 million TSC
  // ticks, still below the limit of 2^26, about 67.1 million.
  const struct {
    uint64_t tsc_hz;
    bool stuck;
  } cases[] = {{100000000ull, false},
               {2400000000ull, false},
               {40000000000ull, false},
               {2400000000ull, true},
               {40000000000ull, true}};
  for (const auto &c : cases) {
    // A table left by an earlier case would be kept and nothing measured, so each case needs a
    // firmware of its own.
    sim::Firmware fw;
    sim::ScopedMachine machine(fw.machine());
    StoreFirmwareServices(nullptr, fw.SystemTable());
    fw.machine().SetTscHz(c.tsc_hz);
    fw.machine().SetPmTimerStuck(c.stuck);
    // Taken after the services are stored, so the comparison for a stuck timer covers just what
    // EnsureTscFrequencyTable allocates.
    size_t live = fw.LiveAllocations().size();
    uint64_t start = fw.machine().NowNs();
    EnsureTscFrequencyTable();
    uint64_t waited = fw.machine().NowNs() - start;
    UINT64 *hz = (UINT64 *)fw.FindConfigTable(guid);
    SCOPED_TRACE(std::to_string(c.tsc_hz) + (c.stuck ? " stuck" : " counting"));
    if (c.stuck) {
      EXPECT_EQ(hz, nullptr);
      EXPECT_EQ(fw.LiveAllocations().size(), live);
      // 2^26 ticks of the TSC, read every 256 timer reads (each pause waits at most a timer tick).
      EXPECT_GE(waited, (uint64_t)((1ull << 26) * 1e9 / c.tsc_hz));
      // At 2.4 GHz the limit of 2^26 ticks is about 27.96 ms. The slack is 256 pauses of one timer
      // tick each, 279.4 ns rounded up to 280, and 1000 ns for the rest.
      EXPECT_LE(waited, (uint64_t)((1ull << 26) * 1e9 / c.tsc_hz) + 256 * 280 + 1000);
    } else {
      ASSERT_NE(hz, nullptr);
      EXPECT_NEAR((double)*hz, c.tsc_hz * 3580.0 / 3579545 * 1000, c.tsc_hz * 0.0005);
    }
    // TearDown looks only at the fixture's firmware, so the problems of this local one are
    // collected before it goes away.
    for (const sim::TraceRecord *r : fw.trace().Problems()) {
      ADD_FAILURE() << r->Text();
    }
  }
  // The library's globals still point at the last local firmware, which is destroyed by now, so
  // they go back to the fixture's.
  StoreFirmwareServices(nullptr, fw_.SystemTable());
}

TEST_F(SupportOnFirmware, TscFrequencyTableIsSkippedWithoutPool) {
  sim::ScopedMachine machine(fw_.machine());
  fw_.faults().FailPoolAllocation(1);
  EnsureTscFrequencyTable();
  const EFI_GUID guid = TSC_FREQUENCY_TABLE_GUID;
  // A missing table is the whole effect of the failed allocation: the routine returns no status,
  // and TearDown checks that the firmware saw no problem.
  EXPECT_EQ(fw_.FindConfigTable(guid), nullptr);
}

// ---- Events ----

int gNotified;
// Looks at neither event nor context; the count is global, so each test sets it to 0 before it
// makes its watch.
VOID EFIAPI CountNotify(EFI_EVENT, VOID *) {
  ++gNotified;
}

TEST_F(SupportOnFirmware, WatchedProtocolNotifiesAtOnceAndOnEveryInstallation) {
  const EFI_GUID protocol = {0x0badf00d, 0x1, 0x2, {3, 4, 5, 6, 7, 8, 9, 10}};
  gNotified = 0;
  VOID *registration = nullptr;
  EFI_EVENT event = WatchProtocol(&protocol, TPL_CALLBACK, CountNotify, &registration);
  ASSERT_NE(event, nullptr);
  EXPECT_NE(registration, nullptr);
  // Nothing is installed yet, so this first call comes from the watch itself. A callback used with
  // WatchProtocol must therefore cope with the protocol being absent.
  EXPECT_EQ(gNotified, 1);
  static int iface;
  ASSERT_NE(fw_.InstallProtocol(nullptr, protocol, &iface), nullptr);
  EXPECT_EQ(gNotified, 2);
}

// Without the initial signal only installations made after the watch notify.
TEST_F(SupportOnFirmware, WatchFromNowIgnoresEarlierInstallations) {
  const EFI_GUID protocol = {0x0badf00e, 0x1, 0x2, {3, 4, 5, 6, 7, 8, 9, 10}};
  static int iface;
  // Installed before the watch exists; the count must still be 0 after the watch is made.
  ASSERT_NE(fw_.InstallProtocol(nullptr, protocol, &iface), nullptr);
  gNotified = 0;
  VOID *registration = nullptr;
  ASSERT_NE(WatchProtocolFromNow(&protocol, TPL_CALLBACK, CountNotify, &registration), nullptr);
  EXPECT_EQ(gNotified, 0);
  // A null handle asks for a new one, so the same interface can be installed a second time.
  ASSERT_NE(fw_.InstallProtocol(nullptr, protocol, &iface), nullptr);
  EXPECT_EQ(gNotified, 1);
  // A watch that cannot be made leaves nothing behind.
  fw_.faults().FailEventCreation(1);
  EXPECT_EQ(WatchProtocolFromNow(&protocol, TPL_CALLBACK, CountNotify, &registration), nullptr);
}

TEST_F(SupportOnFirmware, ReadyToBootNeedsARevisionTwoSystemTable) {
  gNotified = 0;
  EFI_EVENT event = nullptr;
  // The major revision is in the upper 16 bits, so this is 1.10. Event groups came with UEFI 2.0,
  // and an older table must be refused before they are used.
  fw_.SetSystemTableRevision((1u << 16) | 10u);
  EXPECT_EQ(OnReadyToBoot(CountNotify, &event), EFI_UNSUPPORTED);
  fw_.SetSystemTableRevision(EFI_2_70_SYSTEM_TABLE_REVISION);
  ASSERT_EQ(OnReadyToBoot(CountNotify, &event), EFI_SUCCESS);
  // Creating the event does not signal it, unlike WatchProtocol; only the event group does.
  EXPECT_EQ(gNotified, 0);
  fw_.SignalGroup(EFI_EVENT_GROUP_READY_TO_BOOT_GUID);
  EXPECT_EQ(gNotified, 1);
}

// ---- HII ----
// The library keeps the protocols it found in module globals, so the fakes live as long as the
// test program and are configured per test.

struct FakeHii {
  EFI_HII_DATABASE_PROTOCOL Database;
  EFI_HII_STRING_PROTOCOL Strings;
  // A copy of the last list registered, since the library has freed its own by the time a test
  // looks.
  std::vector<UINT8> List;
  EFI_HANDLE ListDevice = nullptr;
  EFI_STATUS NewListStatus = EFI_SUCCESS;
  int NewListCalls = 0;
  std::string Supported;
  // The language of each size query made to FakeGetString, in order.
  std::vector<std::string> Requested;
};
FakeHii gHii;
// Only its address matters: it is the one HII handle the fakes accept and hand out.
int gHandleTag;

EFI_STATUS EFIAPI FakeNewPackageList(CONST EFI_HII_DATABASE_PROTOCOL *, CONST EFI_HII_PACKAGE_LIST_HEADER *List,
                                     EFI_HANDLE Device, EFI_HII_HANDLE *Handle) {
  // Counted before the status is looked at, so refused calls are counted too.
  ++gHii.NewListCalls;
  if (EFI_ERROR(gHii.NewListStatus)) {
    return gHii.NewListStatus;
  }
  const UINT8 *bytes = (const UINT8 *)List;
  gHii.List.assign(bytes, bytes + List->PackageLength);
  gHii.ListDevice = Device;
  *Handle = &gHandleTag;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeGetLanguages(CONST EFI_HII_STRING_PROTOCOL *, EFI_HII_HANDLE Handle, CHAR8 *Languages,
                                   UINTN *Size) {
  if (Handle != &gHandleTag) {
    return EFI_INVALID_PARAMETER;
  }
  // The size includes the zero byte. A buffer that is too small gets this size back, so the caller
  // can allocate and call again.
  UINTN need = gHii.Supported.size() + 1;
  if (*Size < need) {
    *Size = need;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(Languages, gHii.Supported.c_str(), need);
  *Size = need;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeGetString(CONST EFI_HII_STRING_PROTOCOL *, CONST CHAR8 *Language, EFI_HII_HANDLE Handle,
                                EFI_STRING_ID Id, EFI_STRING String, UINTN *Size, EFI_FONT_INFO **) {
  // String 7 is the only one that exists; any other identifier fails like an unknown handle.
  if (Handle != &gHandleTag || Id != 7) {
    return EFI_NOT_FOUND;
  }
  // A fetch calls twice, first without a buffer to learn the size. Recording only that call gives
  // one entry per fetch.
  if (String == nullptr) {
    gHii.Requested.push_back(Language);
  }
  // The text names the language it was asked for, so a test can read the library's choice from the
  // result.
  std::u16string text = u"text in " + std::u16string(Language, Language + std::strlen(Language));
  // HII string sizes are in bytes, terminator included.
  UINTN need = (text.size() + 1) * 2;
  if (*Size < need) {
    *Size = need;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(String, text.c_str(), need);
  return EFI_SUCCESS;
}

// Puts both fakes into the firmware and makes gHandleTag the library's own package list. The fakes
// are global, so SetUp resets what an earlier test may have changed, and TearDown clears
// gHiiHandle so that it does not reach the next test.
class Hii : public SupportOnFirmware {
protected:
  void SetUp() override {
    SupportOnFirmware::SetUp();
    gHii.Database = {};
    gHii.Database.NewPackageList = FakeNewPackageList;
    gHii.Strings = {};
    gHii.Strings.GetLanguages = FakeGetLanguages;
    gHii.Strings.GetString = FakeGetString;
    gHii.List.clear();
    gHii.NewListCalls = 0;
    gHii.NewListStatus = EFI_SUCCESS;
    gHii.Supported = "en-US;fr-FR";
    gHii.Requested.clear();
    const EFI_GUID db = EFI_HII_DATABASE_PROTOCOL_GUID, str = EFI_HII_STRING_PROTOCOL_GUID;
    fw_.InstallProtocol(nullptr, db, &gHii.Database);
    fw_.InstallProtocol(nullptr, str, &gHii.Strings);
    gHiiHandle = &gHandleTag;
  }
  void TearDown() override {
    gHiiHandle = nullptr;
    SupportOnFirmware::TearDown();
  }

  std::string Fetch(const char *requested) {
    CHAR16 *text = HiiFetchString(7, requested);
    // ASSERT_NE needs a function that returns void, so the failure is recorded here and the null
    // case is left by hand below.
    EXPECT_NE(text, nullptr);
    if (text == nullptr) {
      return "";
    }
    std::string s;
    for (const CHAR16 *p = text; *p; ++p) {
      s += (char)*p;
    }
    PoolFree(text);
    return s;
  }
};

TEST_F(Hii, PackagesAreJoinedIntoOneListWithAnEndPackage) {
  // Each package as the driver carries it: a u32 total length, then the package itself.
  const UINT8 first[] = {10, 0, 0, 0, 6, 0, 0, 0x04, 0xA1, 0xA2};
  const UINT8 second[] = {8, 0, 0, 0, 4, 0, 0, 0x04};
  const EFI_GUID list_guid = {0xfeedface, 0x1, 0x2, {3, 4, 5, 6, 7, 8, 9, 10}};
  EFI_HANDLE device = (EFI_HANDLE)0x1234;
  // The packages are variable arguments ended by a null pointer; the cast makes sure that a full
  // pointer is passed.
  EXPECT_EQ(HiiRegisterPackages(&list_guid, device, first, second, (VOID *)nullptr), &gHandleTag);
  // 24 bytes are the 20-byte list header and the 4-byte end package. The packages add 6 and 4
  // without their u32 prefixes, 34 in all.
  ASSERT_EQ(gHii.List.size(), 24u + 6 + 4);
  EXPECT_EQ(std::memcmp(gHii.List.data(), &list_guid, 16), 0);
  UINT32 length;
  std::memcpy(&length, &gHii.List[16], 4);
  EXPECT_EQ(length, 34u);
  // Skips the list header, which is the 16-byte GUID and the 4-byte total length.
  const std::vector<UINT8> body(gHii.List.begin() + 20, gHii.List.end());
  // The last four bytes are the end package: a 24-bit length of 4, then the type 0xDF.
  EXPECT_EQ(body, (std::vector<UINT8>{6, 0, 0, 0x04, 0xA1, 0xA2, 4, 0, 0, 0x04, 0x04, 0x00, 0x00, 0xDF}));
  EXPECT_EQ(gHii.ListDevice, device);
  EXPECT_EQ(LiveCount(), 0u);
}

TEST_F(Hii, RegistrationWithoutPackagesOrRefusedGivesNone) {
  const EFI_GUID list_guid = {0xfeedface, 0x1, 0x2, {3, 4, 5, 6, 7, 8, 9, 10}};
  EXPECT_EQ(HiiRegisterPackages(&list_guid, nullptr, (VOID *)nullptr), nullptr);
  // A total length of 4 covers just the prefix, so this package is empty and counts as none; the
  // database is not called for it.
  const UINT8 empty[] = {4, 0, 0, 0};
  EXPECT_EQ(HiiRegisterPackages(&list_guid, nullptr, empty, (VOID *)nullptr), nullptr);
  EXPECT_EQ(gHii.NewListCalls, 0);
  const UINT8 one[] = {8, 0, 0, 0, 4, 0, 0, 0x04};
  gHii.NewListStatus = EFI_OUT_OF_RESOURCES;
  EXPECT_EQ(HiiRegisterPackages(&list_guid, nullptr, one, (VOID *)nullptr), nullptr);
  // The joined list is freed when the database refuses it as well.
  EXPECT_EQ(LiveCount(), 0u);
}

TEST_F(Hii, SupportedLanguagesAreANewString) {
  CHAR8 *languages = HiiSupportedLanguages(&gHandleTag);
  ASSERT_NE(languages, nullptr);
  EXPECT_STREQ(languages, "en-US;fr-FR");
  PoolFree(languages);
  EXPECT_EQ(HiiSupportedLanguages(nullptr), nullptr);
  EXPECT_EQ(LiveCount(), 0u);
}

TEST_F(Hii, BestLanguageShortensCandidatesAtTheirHyphens) {
  struct Case {
    const char *Supported;
    const char *First;
    const char *Second;
    const char *Expected; // nullptr: none
  };
  // Each candidate is tried in full, then cut at its last hyphen until something matches. en-GB
  // becomes en, which fits en-US. zh-Hans-CN becomes zh-Hans and matches before the bare zh could
  // pick zh-Hant-TW.
  const Case kCases[] = {
      {"en-US;fr-FR", "en-GB", nullptr, "en-US"},
      {"en-US;fr-FR", "de", nullptr, nullptr},
      {"en-US;fr-FR", "de", "fr-CA;en-US", "fr-FR"}, // only the first code of a candidate counts
      {"en-US;fr-FR", "", "fr", "fr-FR"},            // empty candidates are skipped
      {";;fr-FR;", "fr-FR", nullptr, "fr-FR"},       // so are empty supported codes
      {"zh-Hant-TW;zh-Hans", "zh-Hans-CN", nullptr, "zh-Hans"},
      {"en-US", "en-US-x-private", nullptr, "en-US"},
      {"en-US;fr-FR", "fr-FR", "en-US", "fr-FR"}, // candidates in order
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(std::string(c.Supported) + " <- " + c.First);
    // A null pointer ends the candidates, so a null Second ends them early; an empty string is
    // only skipped.
    CHAR8 *best = BestLanguage(c.Supported, c.First, c.Second, (const CHAR8 *)nullptr);
    if (c.Expected == nullptr) {
      EXPECT_EQ(best, nullptr);
    } else {
      ASSERT_NE(best, nullptr);
      EXPECT_STREQ(best, c.Expected);
      // The result is a new string holding one code, not a pointer into the supported list.
      EXPECT_EQ(PoolSize(best), std::strlen(c.Expected) + 1);
      PoolFree(best);
    }
  }
  EXPECT_EQ(LiveCount(), 0u);
}

TEST_F(Hii, FetchedStringFollowsRequestThenPlatformLanguageThenFirstSupported) {
  EXPECT_EQ(Fetch(nullptr), "text in en-US");
  fw_.variables().Put(u"PlatformLang", gGlobal, EFI_VARIABLE_BOOTSERVICE_ACCESS, {'f', 'r', '-', 'F', 'R', 0});
  EXPECT_EQ(Fetch(nullptr), "text in fr-FR");
  EXPECT_EQ(Fetch("en"), "text in en-US");
  EXPECT_EQ(Fetch("de-DE"), "text in fr-FR");
  EXPECT_EQ(gHii.Requested, (std::vector<std::string>{"en-US", "fr-FR", "en-US", "fr-FR"}));
  EXPECT_EQ(LiveCount(), 0u);
}

TEST_F(Hii, UnknownStringGivesNoneAndLeaksNothing) {
  EXPECT_EQ(HiiFetchString(99, nullptr), nullptr);
  gHiiHandle = nullptr;
  // The identifier is valid this time; the missing package list alone makes the fetch fail.
  EXPECT_EQ(HiiFetchString(7, nullptr), nullptr);
  EXPECT_EQ(LiveCount(), 0u);
}

// ---- Console position printing ----

struct RecordingConsole {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL Protocol;
  SIMPLE_TEXT_OUTPUT_MODE Mode;
  std::vector<std::string> Calls;
};
RecordingConsole gConsole;

EFI_STATUS EFIAPI RecordOutput(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, CONST CHAR16 *Text) {
  std::string s = "Out:";
  for (const CHAR16 *p = Text; *p; ++p) {
    // Characters outside ASCII are recorded as a question mark, so a marker that leaked into the
    // output would show in the comparison.
    s += *p < 0x80 ? (char)*p : '?';
  }
  gConsole.Calls.push_back(s);
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI RecordAttribute(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, UINTN Attribute) {
  // Kept in Mode as a real console does, since the printing code works from the current attribute
  // there.
  gConsole.Mode.Attribute = (INT32)Attribute;
  char s[32];
  snprintf(s, sizeof(s), "Attr:%02llX", (unsigned long long)Attribute);
  gConsole.Calls.push_back(s);
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI RecordCursor(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, UINTN Column, UINTN Row) {
  gConsole.Calls.push_back("At:" + std::to_string(Column) + "," + std::to_string(Row));
  return EFI_SUCCESS;
}

class ConsolePrinting : public SupportOnFirmware {
protected:
  void SetUp() override {
    SupportOnFirmware::SetUp();
    gConsole.Protocol = {};
    gConsole.Protocol.OutputString = RecordOutput;
    gConsole.Protocol.SetAttribute = RecordAttribute;
    gConsole.Protocol.SetCursorPosition = RecordCursor;
    gConsole.Protocol.Mode = &gConsole.Mode;
    gConsole.Mode = {};
    gConsole.Mode.Attribute = 0x9F; // wide glyphs left on by an earlier line
    gConsole.Calls.clear();
  }
  // ConsolePrintAt takes a va_list, so this wrapper lets the tests pass plain arguments.
  static EFI_STATUS Print(UINTN Column, UINTN Row, const CHAR16 *Format, ...) {
    va_list args;
    va_start(args, Format);
    EFI_STATUS status = ConsolePrintAt(Column, Row, &gConsole.Protocol, Format, args);
    va_end(args);
    return status;
  }
};

TEST_F(ConsolePrinting, PlainLineIsOneOutputInNarrowGlyphs) {
  EXPECT_EQ(Print(3, 4, u"CPU %a at %d MHz", "i7", 2600), EFI_SUCCESS);
  // 0x1F is 0x9F without the wide-glyph bit 0x80: the colours stay, and the line does not inherit
  // the width left by an earlier one.
  EXPECT_EQ(gConsole.Calls, (std::vector<std::string>{"At:3,4", "Attr:1F", "Out:CPU i7 at 2600 MHz"}));
  EXPECT_EQ(LiveCount(), 0u);
}

TEST_F(ConsolePrinting, MarkersSwitchGlyphWidthBetweenSegments) {
  // A column of all ones leaves the cursor where it is, so no At entry is recorded. 0xFFF1
  // switches to wide glyphs and 0xFFF0 back to narrow ones.
  EXPECT_EQ(Print(~(UINTN)0, 0,
                  u"\xFFF1"
                  "wide\xFFF0narrow%d",
                  5),
            EFI_SUCCESS);
  // The text before the first marker is empty but is still sent as a segment, which gives the bare
  // Out entry.
  EXPECT_EQ(gConsole.Calls,
            (std::vector<std::string>{"Attr:1F", "Out:", "Attr:9F", "Out:wide", "Attr:1F", "Out:narrow5"}));
  EXPECT_EQ(LiveCount(), 0u);
}

TEST_F(ConsolePrinting, WithoutEitherBufferNothingIsPrinted) {
  for (unsigned nth : {1u, 2u}) {
    gConsole.Calls.clear();
    fw_.faults().FailPoolAllocation(nth);
    EXPECT_EQ(Print(0, 0, u"lost"), EFI_OUT_OF_RESOURCES) << nth;
    EXPECT_TRUE(gConsole.Calls.empty()) << nth;
    EXPECT_EQ(LiveCount(), 0u) << nth;
  }
}

// Two buffers of 10240 UCS-2 characters; a line longer than that is cut to 10239, and what each
// segment sends is exactly the text (no byte of the fresh pool shows through).
TEST_F(ConsolePrinting, BuffersHoldTenThousandCharactersAndShowOnlyTheText) {
  std::u16string line(10300, u'x');
  line[5000] = 0xFFF1;
  EXPECT_EQ(Print(0, 0, u"%s", line.c_str()), EFI_SUCCESS);
  ASSERT_EQ(gConsole.Calls.size(), 5u);
  EXPECT_EQ(gConsole.Calls[2], "Out:" + std::string(5000, 'x'));
  EXPECT_EQ(gConsole.Calls[4], "Out:" + std::string(10239 - 5001, 'x'));
  std::vector<std::string> sizes;
  for (const sim::TraceRecord *r : fw_.trace().Find("AllocatePool")) {
    sizes.push_back(r->Arg("Size"));
  }
  EXPECT_EQ(sizes, (std::vector<std::string>{"20480", "20480"}));
  EXPECT_EQ(LiveCount(), 0u);
}

} // namespace
