// Entry and event wiring: the SMBIOS protocol at load or later, and each service missing.
#include "fixture.h"

namespace pinfo_test {
namespace {

const EFI_GUID gTscFrequencyTableGuid = {0xdba6a7e3, 0xbb57, 0x4be7, {0x8a, 0xf8, 0xd5, 0x78, 0xdb, 0x7e, 0x56, 0x87}};

TEST(Entry, SmbiosLaterGivesMemoryRecordsOnce) {
  Options o;
  o.smbios_at_load = false;
  Platform p(o);
  ASSERT_EQ(p.Load(), EFI_SUCCESS);
  EXPECT_NE(p.fw.FindConfigTable(gTscFrequencyTableGuid), nullptr);
  EXPECT_TRUE(p.smbios.table().Records().empty());
  p.InstallSmbios();
  EXPECT_EQ(p.Records(16).size(), 1u);
  EXPECT_EQ(p.Records(17).size(), 4u);
  EXPECT_EQ(p.Records(19).size(), 1u);

  sim::smbios::Service second;
  second.Install(p.fw.BootServices());
  EXPECT_TRUE(second.table().Records().empty()) << "the notification ran once";
  EXPECT_EQ(p.Records(17).size(), 4u);
}

// With SMBIOS there at load the records come during the entry point and no notification stays;
// with SMBIOS later, the notification closes its own event.
TEST(Entry, SmbiosNotificationIsOneShot) {
  const EFI_GUID smbios_guid = EFI_SMBIOS_PROTOCOL_GUID;
  const std::string guid = sim::GuidText(smbios_guid);
  Platform now;
  ASSERT_EQ(now.Load(), EFI_SUCCESS);
  EXPECT_EQ(now.Records(17).size(), 4u);
  EXPECT_TRUE(now.fw.trace().Find("RegisterProtocolNotify", "Protocol", guid).empty());

  Options o;
  o.smbios_at_load = false;
  Platform later(o);
  ASSERT_EQ(later.Load(), EFI_SUCCESS);
  auto registered = later.fw.trace().Find("RegisterProtocolNotify", "Protocol", guid);
  ASSERT_EQ(registered.size(), 1u);
  std::string event = registered[0]->Arg("Event");
  EXPECT_TRUE(later.fw.trace().Find("CloseEvent", "Event", event).empty());
  later.InstallSmbios();
  EXPECT_EQ(later.fw.trace().Find("CloseEvent", "Event", event).size(), 1u);
}

// Each missing service drops only what depends on it.
TEST(Entry, EachServiceMissing) {
  struct Case {
    const char *what;
    void (*change)(Options &);
    size_t memory_records; // types 16, 17 and 19 together
    size_t version_records;
    uint8_t pch_revision_after;
    size_t lock_box_requests; // 3: no table, so the data save is refused before it is sent
  } cases[] = {
      {"all there", [](Options &) {}, 6, 4, 0x1D, 4},
      {"no SMBIOS", [](Options &o) { o.smbios = false; }, 0, 0, 0x1D, 4},
      {"no memory information HOB", [](Options &o) { o.memory_hob = false; }, 0, 4, 0x1D, 4},
      {"no memory policy", [](Options &o) { o.policy = false; }, 0, 4, 0x1D, 4},
      {"no version record type", [](Options &o) { o.record_type.reset(); }, 6, 0, 0x21, 3},
      {"no PCH policy HOB", [](Options &o) { o.pch_policy = false; }, 6, 4, 0x21, 4},
      {"no PCD", [](Options &o) { o.pcd = false; }, 6, 4, 0x1D, 0},
      {"no lock box", [](Options &o) { o.lockbox = false; }, 6, 4, 0x1D, 0},
      {"no ME HOB", [](Options &o) { o.me_hob = false; }, 6, 3, 0x1D, 4},
  };
  for (const Case &c : cases) {
    Options o;
    c.change(o);
    Platform p(o);
    p.Boot();
    size_t memory = p.Records(16).size() + p.Records(17).size() + p.Records(19).size();
    EXPECT_EQ(memory, c.memory_records) << c.what;
    EXPECT_EQ(p.Records(0xDD).size(), c.version_records) << c.what;
    EXPECT_EQ(p.fw.machine().MmioRead(0xF80FA008, 1), c.pch_revision_after) << c.what;
    EXPECT_EQ(p.lockbox.requests().size(), c.lock_box_requests) << c.what;
    EXPECT_TRUE(p.fw.trace().Problems().empty()) << c.what;
  }
}

// The end-of-DXE registration is the result of the entry. When it fails the entry returns that
// status and undoes what it set up (the image is unloaded): the script state page is freed and
// the PCD token back to 0, the ready-to-lock and SMBIOS notifications are closed. A failed
// ready-to-lock watch only leaves the table unsaved.
TEST(Entry, RefusedEventCreationAtEntry) {
  struct Case {
    const char *what;
    bool smbios_at_load;
    unsigned nth; // CreateEvent / CreateEventEx calls of the entry: ready-to-lock, (SMBIOS,) end of DXE
    EFI_STATUS entry;
  } cases[] = {
      {"end of DXE, SMBIOS there", true, 2, EFI_OUT_OF_RESOURCES},
      {"end of DXE, SMBIOS watched", false, 3, EFI_OUT_OF_RESOURCES},
      {"SMBIOS watch", false, 2, EFI_SUCCESS},
      {"ready-to-lock watch", true, 1, EFI_SUCCESS},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Options o;
    o.smbios_at_load = c.smbios_at_load;
    Platform p(o);
    p.fw.faults().FailEventCreation(c.nth, EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(p.Load(), c.entry);
    // Whatever the driver created and did not close is reported by the core when the image goes.
    EXPECT_TRUE(p.fw.trace().Problems().empty());
    if (EFI_ERROR(c.entry)) {
      EXPECT_EQ(p.StateAddress(), 0u) << "PCD token back to 0";
      // Only the TSC frequency table stays: it is a configuration table others read.
      EXPECT_EQ(p.fw.LiveBytes("platforminfo"), 8u);
      for (const auto &a : p.fw.LiveAllocations()) {
        EXPECT_FALSE(a.Pages && a.Owner == "platforminfo") << "state page freed";
      }
      size_t before = p.fw.trace().Records().size();
      p.InstallSmbios();
      p.ReadyToLock();
      p.EndOfDxe();
      size_t calls = 0;
      for (size_t i = before; i < p.fw.trace().Records().size(); i++) {
        calls += p.fw.trace().Records()[i].Caller == "platforminfo";
      }
      EXPECT_EQ(calls, 0u) << "no notification of the unloaded image runs";
      EXPECT_EQ(p.Records(16).size(), c.smbios_at_load ? 1u : 0u) << "records made before the failure stay";
      continue;
    }
    if (!c.smbios_at_load) {
      p.InstallSmbios();
    }
    p.EndOfDxe();
    p.ReadyToLock();
    EXPECT_EQ(p.Records(16).size(), c.nth == 2 ? 0u : 1u);
    EXPECT_EQ(p.Records(0xDD).size(), 4u);
    EXPECT_EQ(p.lockbox.requests().size(), c.nth == 1 ? 0u : 4u);
  }
}

// Every pool allocation of a whole boot fails in turn: the driver never crashes, keeps no pool
// it does not hand over, and loses at most what that allocation was for.
TEST(Entry, PoolExhaustionAtEachAllocation) {
  Platform full;
  full.Boot();
  size_t allocations = 0;
  for (const sim::TraceRecord *r : full.fw.trace().Find("AllocatePool")) {
    allocations += r->Caller == "platforminfo";
  }
  ASSERT_GT(allocations, 5u);
  size_t all_records = full.smbios.table().Records().size();
  size_t kept = full.fw.LiveBytes("platforminfo"); // the TSC frequency table, handed to the firmware
  EXPECT_EQ(kept, 8u);
  for (unsigned nth = 1; nth <= allocations; nth++) {
    SCOPED_TRACE(nth);
    Platform p;
    p.fw.faults().FailPoolAllocation(nth);
    p.Boot();
    EXPECT_LE(p.fw.LiveBytes("platforminfo"), kept);
    EXPECT_LT(p.smbios.table().Records().size(), all_records + 1);
    EXPECT_TRUE(p.State().locked);
    EXPECT_TRUE(p.fw.trace().Problems().empty());
  }
}

} // namespace
} // namespace pinfo_test
