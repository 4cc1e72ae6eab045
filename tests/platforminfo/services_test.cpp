// Entry and event wiring: the SMBIOS protocol at load or later, and each service missing.
#include "fixture.h"

namespace pinfo_test {
namespace {

const EFI_GUID kTscFrequencyTableGuid = {0xdba6a7e3, 0xbb57, 0x4be7, {0x8a, 0xf8, 0xd5, 0x78, 0xdb, 0x7e, 0x56, 0x87}};

TEST(Entry, SmbiosLaterGivesMemoryRecordsOnce) {
  Options o;
  o.smbios_at_load = false;
  Platform p(o);
  ASSERT_EQ(p.Load(), EFI_SUCCESS);
  EXPECT_NE(p.fw.FindConfigTable(kTscFrequencyTableGuid), nullptr);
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
    size_t memory_records;  // types 16, 17 and 19 together
    size_t version_records;
    uint8_t pch_revision_after;
    size_t lock_box_requests;  // 3: no table, so the data save is refused before it is sent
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

}  // namespace
}  // namespace pinfo_test
