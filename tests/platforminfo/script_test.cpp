// The shared S3 resume script and its hand-off to the SMM lock box.
#include <optional>

#include "fixture.h"
#include "platforminfo/internal.h"

namespace pinfo_test {
namespace {

uint64_t U64(const uint8_t *p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

// The first write creates a 4-page table; ready-to-lock closes it and saves it with its base.
TEST(ResumeScript, FirstWriteCreatesTableAndLockBoxKeepsIt) {
  Options o;
  o.sa_crid = false;
  Platform p(o);
  ASSERT_EQ(p.Load(), EFI_SUCCESS);
  uint64_t state_address = p.StateAddress();
  ASSERT_NE(state_address, 0u);
  EXPECT_LT(state_address, 1ull << 32);
  EXPECT_EQ(p.State().table_base, 0u) << "no table before the first write";

  p.EndOfDxe();
  ScriptState s = p.State();
  ASSERT_NE(s.table_base, 0u);
  EXPECT_LT(s.table_base + 4 * 4096, 1ull << 32);
  EXPECT_EQ(s.table_pages, 4);
  EXPECT_EQ(s.table_length, 33u);
  EXPECT_FALSE(s.locked);

  p.ReadyToLock();
  s = p.State();
  EXPECT_TRUE(s.locked);
  std::vector<uint8_t> table = p.ScriptBytes();
  std::vector<uint8_t> expected = {0xAA, 0x00, 0x0D, 0x01, 0x00, 0x24, 0x00, 0x00, 0x00};
  ASSERT_EQ(table.size(), 36u);
  EXPECT_EQ(std::vector<uint8_t>(table.begin(), table.begin() + 9), expected);
  Bytes entry;
  entry.u16(2).u8(20).u32(0).u32(1).u64(0xF80FA008).u8(0x1D).u8(0xFF).u8(0x00).u8(0x03);
  EXPECT_EQ(std::vector<uint8_t>(table.begin() + 13, table.end()), entry.b);

  // Save and set-attributes for the table's pages, then for the 8-byte base.
  const auto &requests = p.lockbox.requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].command, kLockBoxSave);
  EXPECT_TRUE(sim::GuidEq(requests[0].guid, gBootScriptDataLockBoxGuid));
  EXPECT_EQ(requests[0].length, 4u * 4096);
  EXPECT_EQ(requests[1].command, kLockBoxSetAttributes);
  EXPECT_EQ(requests[1].attributes, kLockBoxRestoreInPlace);
  EXPECT_EQ(requests[2].command, kLockBoxSave);
  EXPECT_TRUE(sim::GuidEq(requests[2].guid, gBootScriptBaseLockBoxGuid));
  EXPECT_EQ(requests[2].address, state_address);
  EXPECT_EQ(requests[3].command, kLockBoxSetAttributes);
  for (const auto &r : requests) {
    EXPECT_EQ(r.status, EFI_SUCCESS);
  }

  const auto *data = p.lockbox.Find(gBootScriptDataLockBoxGuid);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->address, s.table_base);
  ASSERT_EQ(data->data.size(), 4u * 4096);
  EXPECT_EQ(std::vector<uint8_t>(data->data.begin(), data->data.begin() + 36), table);
  EXPECT_EQ(data->attributes, kLockBoxRestoreInPlace);
  const auto *base = p.lockbox.Find(gBootScriptBaseLockBoxGuid);
  ASSERT_NE(base, nullptr);
  ASSERT_EQ(base->data.size(), 8u);
  EXPECT_EQ(U64(base->data.data()), s.table_base);
  EXPECT_EQ(base->attributes, kLockBoxRestoreInPlace);
}

// Another writer created the state and filled its 4-page table. The table takes an entry while
// TableLength + entry + 3 (terminator) stays within (4 - 2) x 4096 = 8192 bytes; the entry after
// that moves it into 6 pages; a move that gets no pages keeps the old table whole.
TEST(ResumeScript, TableGrowthBoundary) {
  struct Case {
    const char *what;
    uint32_t used;  // TableLength the other writer left
    bool sa_entry;  // a second entry (the system agent's) after the PCH's
    bool no_pages;  // page allocations fail from the start of the writes
    uint16_t pages; // afterwards
    bool moved;
    uint32_t length; // afterwards
  } cases[] = {
      {"one entry fits to the brim", 8192 - 20 - 3, false, false, 4, false, 8192 - 3},
      {"one byte over the brim", 8192 - 20 - 2, false, false, 6, true, 8192 - 2},
      {"brim, then the next entry moves", 8192 - 20 - 3, true, false, 6, true, 8192 - 3 + 20},
      {"no pages for the move", 8192 - 20 - 2, false, true, 4, false, 8192 - 20 - 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Options o;
    o.sa_crid = c.sa_entry;
    o.pcd = false; // defined here instead
    Platform p(o);
    EFI_BOOT_SERVICES *bs = p.fw.BootServices();
    EFI_PHYSICAL_ADDRESS state = 0xFFFFFFFF, table = 0xFFFFFFFF;
    ASSERT_EQ(bs->AllocatePages(AllocateMaxAddress, EfiReservedMemoryType, 1, &state), EFI_SUCCESS);
    ASSERT_EQ(bs->AllocatePages(AllocateMaxAddress, EfiReservedMemoryType, 4, &table), EFI_SUCCESS);
    uint8_t *t = (uint8_t *)(uintptr_t)table;
    for (uint32_t i = 0; i < c.used; i++) {
      t[i] = (uint8_t)(i * 7);
    }
    Bytes header;
    header.u16(0xAA).u8(13).u16(1).u32(0);
    std::memcpy(t, header.b.data(), header.b.size());
    Bytes st;
    st.u64(table).u32(c.used).u16(4).u8(0).u8(0).u32(0).u8(0).u8(0).u16(0);
    std::memcpy((void *)(uintptr_t)state, st.b.data(), 24);
    p.pcd.SetFirmware(&p.fw);
    p.pcd.Define(gCorePcdTokenSpaceGuid, kBootScriptStateToken, sim::platform::Pcd::Type::kU64, Bytes().u64(state).b);
    p.fw.InstallProtocol(nullptr, EFI_PCD_PROTOCOL_GUID, p.pcd.pi());
    std::vector<uint8_t> before(t, t + c.used);

    ASSERT_EQ(p.Load(), EFI_SUCCESS);
    EXPECT_EQ(p.StateAddress(), state) << "the existing state is used";
    if (c.no_pages) {
      p.fw.faults().FailPageAllocations(true);
    }
    p.EndOfDxe();
    p.fw.faults().FailPageAllocations(false);
    ScriptState s = p.State();
    EXPECT_EQ(s.table_pages, c.pages);
    EXPECT_EQ(s.table_base != table, c.moved);
    EXPECT_EQ(s.table_length, c.length);
    const uint8_t *now = (const uint8_t *)(uintptr_t)s.table_base;
    EXPECT_EQ(std::vector<uint8_t>(now, now + c.used), before);
    if (c.length > c.used) {
      EXPECT_EQ(now[c.used + 11], 0x08) << "first entry: PCH register";
      EXPECT_EQ(now[c.used + 19], 0x1D);
    }
    if (c.sa_entry) {
      EXPECT_EQ(now[c.used + 20 + 11], 0x08) << "second entry: system agent register";
      EXPECT_EQ(now[c.used + 20 + 19], 0x69);
    }
    bool old_pages_live = false;
    for (const auto &a : p.fw.LiveAllocations()) {
      old_pages_live |= (uint64_t)(uintptr_t)a.Address == table;
    }
    EXPECT_EQ(old_pages_live, !c.moved) << "old pages freed only after a move";
    EXPECT_EQ(p.fw.machine().MmioRead(0xF80FA008, 1), 0x1D) << "the register write itself always happens";

    // Only the writer that created the state hands the table to the lock box.
    p.ReadyToLock();
    EXPECT_TRUE(p.lockbox.requests().empty());
  }
}

// Ready-to-lock runs once; writes after it fail and leave the table as it was.
TEST(ResumeScript, ReadyToLockTwiceAndWritesAfterIt) {
  Platform p;
  p.Boot();
  std::vector<uint8_t> closed = p.ScriptBytes();
  ASSERT_EQ(p.lockbox.requests().size(), 4u);
  p.ReadyToLock();
  EXPECT_EQ(p.lockbox.requests().size(), 4u);
  EXPECT_EQ(p.ScriptBytes(), closed);

  // Ready-to-lock before any write: locked with no table; the data save is refused before it is
  // sent, the base lock box holds a zero address, and the later revision id writes are not kept.
  Platform q;
  ASSERT_EQ(q.Load(), EFI_SUCCESS);
  q.ReadyToLock();
  EXPECT_TRUE(q.State().locked);
  EXPECT_EQ(q.lockbox.Find(gBootScriptDataLockBoxGuid), nullptr);
  const auto *base = q.lockbox.Find(gBootScriptBaseLockBoxGuid);
  ASSERT_NE(base, nullptr);
  EXPECT_EQ(U64(base->data.data()), 0u);
  q.EndOfDxe();
  EXPECT_EQ(q.State().table_base, 0u);
  EXPECT_EQ(q.fw.machine().MmioRead(0xF80FA008, 1), 0x1D) << "the register write itself still happens";
  EXPECT_EQ(q.Records(0xDD).size(), 4u);
}

// Without a state (no page for it, or no PCD) the script writes fail and nothing is locked.
TEST(ResumeScript, NoStateMeansNoScript) {
  for (bool no_pcd : {false, true}) {
    Options o;
    o.pcd = !no_pcd;
    Platform p(o);
    if (!no_pcd) {
      p.fw.faults().FailPageAllocations(true);
    }
    ASSERT_EQ(p.Load(), EFI_SUCCESS);
    p.fw.faults().FailPageAllocations(false);
    EXPECT_EQ(p.StateAddress(), 0u);
    p.EndOfDxe();
    p.ReadyToLock();
    EXPECT_EQ(p.fw.machine().MmioRead(0xF80FA008, 1), 0x1D) << no_pcd;
    EXPECT_EQ(p.Records(0xDD).size(), 4u) << no_pcd;
    EXPECT_TRUE(p.lockbox.requests().empty()) << no_pcd;
  }
}

// No room for the table: the write fails, the next one may still succeed once memory is back.
TEST(ResumeScript, NoRoomForTheTable) {
  Platform p;
  ASSERT_EQ(p.Load(), EFI_SUCCESS);
  p.fw.faults().FailPageAllocations(true);
  p.EndOfDxe();
  p.fw.faults().FailPageAllocations(false);
  EXPECT_EQ(p.State().table_base, 0u);
  EXPECT_EQ(p.fw.machine().MmioRead(0xF8000008, 1), 0x69);
}

// A lock-box service that is missing or refuses leaves the table locked all the same.
TEST(ResumeScript, LockBoxMissingOrFailing) {
  Options o;
  o.lockbox = false;
  Platform p(o);
  p.Boot();
  EXPECT_TRUE(p.State().locked);
  EXPECT_EQ(p.ScriptBytes().size(), 56u);

  Platform q;
  q.lockbox.FailCommand(kLockBoxSave, EFI_OUT_OF_RESOURCES);
  q.Boot();
  EXPECT_TRUE(q.State().locked);
  EXPECT_TRUE(q.lockbox.boxes().empty());
  ASSERT_EQ(q.lockbox.requests().size(), 4u);
  EXPECT_EQ(q.lockbox.requests()[0].status, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(q.lockbox.requests()[1].status, EFI_NOT_FOUND);
}

} // namespace

// ---- The lock-box requests as the SMM side receives them (the driver's routines, called directly) ----

struct Captured {
  std::vector<uint8_t> bytes;
  UINTN size;
};
std::vector<Captured> gCaptured;
std::optional<uint64_t> gAnswer; // the status the service writes back; nullopt: it writes nothing

EFI_STATUS EFIAPI CaptureCommunicate(CONST EFI_SMM_COMMUNICATION_PROTOCOL *, VOID *buffer, UINTN *size) {
  uint8_t *b = (uint8_t *)buffer;
  gCaptured.push_back({std::vector<uint8_t>(b, b + *size), *size});
  if (gAnswer) {
    std::memcpy(b + 32, &*gAnswer, 8);
  }
  return EFI_SUCCESS;
}

TEST(LockBoxRequests, ByteForByteWithTheReturnStatusPresetToAllOnes) {
  static sim::Firmware fw;
  static EFI_SMM_COMMUNICATION_PROTOCOL communication = {CaptureCommunicate};
  StoreFirmwareServices(nullptr, fw.SystemTable());
  const EFI_GUID box = {0x01020304, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}};

  // No communication protocol yet; then arguments refused before anything is sent.
  EXPECT_EQ(LockBoxSave(&box, 0x1000, 0x2000), EFI_NOT_STARTED);
  const EFI_GUID smm_communication = {0xC68ED8E2, 0x9DC6, 0x4CBD, {0x9D, 0x94, 0xDB, 0x65, 0xAC, 0xC5, 0xC3, 0x32}};
  fw.InstallProtocol(nullptr, smm_communication, &communication);
  EXPECT_EQ(LockBoxSave(nullptr, 0x1000, 0x2000), EFI_INVALID_PARAMETER);
  EXPECT_EQ(LockBoxSave(&box, 0, 0x2000), EFI_INVALID_PARAMETER);
  EXPECT_EQ(LockBoxSave(&box, 0x1000, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ(LockBoxSetAttributes(nullptr), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(gCaptured.empty());

  gAnswer = EFI_SUCCESS;
  EXPECT_EQ(LockBoxSave(&box, 0x123456789A, 0x6000), EFI_SUCCESS);
  EXPECT_EQ(LockBoxSetAttributes(&box), EFI_SUCCESS);
  gAnswer = EFI_ACCESS_DENIED;
  EXPECT_EQ(LockBoxSave(&box, 0x1000, 0x10), EFI_ACCESS_DENIED);
  // A service that never writes its status leaves the all-ones the request was sent with: a failure.
  gAnswer.reset();
  EXPECT_EQ(LockBoxSetAttributes(&box), ~0ull);
  ASSERT_EQ(gCaptured.size(), 4u);

  const std::vector<uint8_t> header_guid = {0xBD, 0xFE, 0x3C, 0x2A, 0xE8, 0x27, 0x0A, 0x4D,
                                            0x8B, 0x79, 0xD6, 0x88, 0xC2, 0xA3, 0xE1, 0xC0};
  const std::vector<uint8_t> box_bytes((const uint8_t *)&box, (const uint8_t *)&box + 16);
  Bytes save;
  save.b = header_guid;
  save.u64(48).u32(1).u32(48).u64(~0ull);
  save.b.insert(save.b.end(), box_bytes.begin(), box_bytes.end());
  save.u64(0x123456789A).u64(0x6000);
  Bytes attributes;
  attributes.b = header_guid;
  attributes.u64(40).u32(4).u32(40).u64(~0ull);
  attributes.b.insert(attributes.b.end(), box_bytes.begin(), box_bytes.end());
  attributes.u64(1);
  EXPECT_EQ(gCaptured[0].size, 72u);
  EXPECT_EQ(gCaptured[0].bytes, save.b);
  EXPECT_EQ(gCaptured[1].size, 64u);
  EXPECT_EQ(gCaptured[1].bytes, attributes.b);
  EXPECT_EQ(gCaptured[3].bytes, attributes.b);
}

} // namespace pinfo_test
