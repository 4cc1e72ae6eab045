// The SMBIOS driver inside the host firmware: installed later, its watchers find the table ready.
#include <gtest/gtest.h>

#include <vector>

#include "sim/core/firmware.h"
#include "sim/services/smbios/smbios.h"
#include "tests/sim/services/smbios/helpers.h"

using namespace smbios_test;

namespace {

// Checks what a driver waiting for the SMBIOS protocol finds at the moment it is woken. The test
// registers a watcher, fills the service's table and then installs the service; OnSmbios runs
// during Install and stores its findings here through the event's context. Looking up the same
// things after Install would not reveal a wrong publishing order, which is why the callback
// records them itself. A later Add then shows that the published table follows changes.
struct Seen {
  sim::Firmware *fw;
  int notified = 0;
  bool table_there = false;
  bool structure_there = false;
};

VOID EFIAPI OnSmbios(EFI_EVENT, VOID *context) {
  auto *seen = static_cast<Seen *>(context);
  seen->notified++;
  // Sampled inside the notification: if the protocol were installed before the configuration
  // table, this would be false.
  seen->table_there = seen->fw->FindConfigTable(SMBIOS3_TABLE_GUID) != nullptr;
  EFI_GUID guid = EFI_SMBIOS_PROTOCOL_GUID;
  EFI_SMBIOS_PROTOCOL *p = nullptr;
  if (seen->fw->BootServices()->LocateProtocol(&guid, nullptr, reinterpret_cast<void **>(&p)) != EFI_SUCCESS) {
    return;
  }
  // The reserved handle starts the search at the beginning of the table, and the type pointer
  // limits it to type 0.
  EFI_SMBIOS_HANDLE h = EFI_SMBIOS_HANDLE_PI_RESERVED;
  EFI_SMBIOS_TYPE bios = 0;
  EFI_SMBIOS_TABLE_HEADER *rec = nullptr;
  seen->structure_there = p->GetNext(p, &h, &bios, &rec, nullptr) == EFI_SUCCESS;
}

TEST(SmbiosInFirmware, InstalledLaterWakesWatchersWithTheTableAlreadyPublished) {
  sim::Firmware fw;
  EFI_BOOT_SERVICES *bs = fw.BootServices();
  EFI_GUID guid = EFI_SMBIOS_PROTOCOL_GUID;
  Seen seen{&fw};
  EFI_EVENT event = nullptr;
  ASSERT_EQ(bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnSmbios, &seen, &event), EFI_SUCCESS);
  void *registration = nullptr;
  // Has to come before Install, because the event is signalled by installations that follow the
  // registration.
  ASSERT_EQ(bs->RegisterProtocolNotify(&guid, event, &registration), EFI_SUCCESS);

  sim::smbios::Service service;
  std::vector<uint8_t> bios = BiosInformation();
  EFI_SMBIOS_HANDLE h = 0;
  // The record goes in before Install so that the callback can already find a type 0 structure.
  ASSERT_EQ(service.table().AddPreexisting(&h, bios.data(), bios.size()), EFI_SUCCESS);
  void *iface = nullptr;
  EXPECT_EQ(bs->LocateProtocol(&guid, nullptr, &iface), EFI_NOT_FOUND) << "absent until installed";
  EXPECT_EQ(fw.FindConfigTable(SMBIOS3_TABLE_GUID), nullptr);

  ASSERT_EQ(service.Install(bs), EFI_SUCCESS);
  EXPECT_EQ(seen.notified, 1);
  EXPECT_TRUE(seen.table_there);
  EXPECT_TRUE(seen.structure_there);
  ASSERT_EQ(bs->LocateProtocol(&guid, nullptr, &iface), EFI_SUCCESS);
  EXPECT_EQ(iface, service.protocol());
  EXPECT_EQ(fw.FindConfigTable(SMBIOS3_TABLE_GUID), service.entry_point());
  EXPECT_EQ(fw.FindConfigTable(SMBIOS_TABLE_GUID), service.entry_point_32());

  // A change is published under the same GUIDs at once.
  const void *before = service.entry_point();
  std::vector<uint8_t> rec = Structure(0x81, {1}, {"x"});
  EFI_SMBIOS_HANDLE added = EFI_SMBIOS_HANDLE_PI_RESERVED;
  EFI_SMBIOS_PROTOCOL *p = service.protocol();
  ASSERT_EQ(p->Add(p, nullptr, &added, Header(rec)), EFI_SUCCESS);
  const auto *ep = static_cast<const SMBIOS_TABLE_3_0_ENTRY_POINT *>(fw.FindConfigTable(SMBIOS3_TABLE_GUID));
  ASSERT_NE(ep, nullptr);
  // Adding a structure moved the entry point, so a pointer fetched earlier does not describe the
  // new table; look it up again after a change.
  EXPECT_NE(static_cast<const void *>(ep), before);
  // The last 6 bytes are the end-of-table structure, a 4-byte header and two NULs. Here the BIOS
  // record is 26 + 25 = 51 bytes and the added one 4 + 1 + 3 = 8, giving 65.
  EXPECT_EQ(ep->TableMaximumSize, bios.size() + rec.size() + 6);
}

} // namespace
