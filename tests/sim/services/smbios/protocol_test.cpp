// EFI_SMBIOS_PROTOCOL rules as a driver meets them: handles, structure checks, GetNext, Remove,
// UpdateString, and the table published through the configuration tables.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "sim/services/smbios/smbios.h"
#include "tests/sim/services/smbios/helpers.h"

using namespace smbios_test;
using sim::smbios::Service;

namespace {

// Drives the SMBIOS service through the function pointers of its protocol, then checks the bytes
// it publishes and dumps. Tests on this fixture get a fresh Service each, so handles and records
// never carry over between them. They add records built as byte vectors and read them back by
// walking GetNext, which shows both what was stored and that a refused call left the table as it
// was. The later tests install the service into a fake set of boot services, or build the table
// directly, and parse the raw result: entry points, checksums and the closing structure.
class SmbiosProtocol : public ::testing::Test {
protected:
  // rec is taken by value and dies on return, so whatever later walks find must be the service's
  // own copy. handle is both input and output: the reserved value asks for a free handle, any
  // other value asks for that one.
  EFI_STATUS Add(std::vector<uint8_t> rec, EFI_SMBIOS_HANDLE *handle, EFI_HANDLE producer = nullptr) {
    return p->Add(p, producer, handle, Header(rec));
  }
  EFI_SMBIOS_HANDLE AddNew(std::vector<uint8_t> rec) {
    EFI_SMBIOS_HANDLE h = EFI_SMBIOS_HANDLE_PI_RESERVED;
    // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and cannot be
    // used in a function that returns one.
    EXPECT_EQ(Add(rec, &h), EFI_SUCCESS);
    return h;
  }
  // Starts from the reserved handle, which means "before the first record", and lets GetNext
  // advance h in place. A null type visits every record. The cast is there because the protocol
  // takes a non-const pointer, though the filter is input.
  std::vector<EFI_SMBIOS_HANDLE> Walk(const EFI_SMBIOS_TYPE *type = nullptr) {
    std::vector<EFI_SMBIOS_HANDLE> out;
    EFI_SMBIOS_HANDLE h = EFI_SMBIOS_HANDLE_PI_RESERVED;
    EFI_SMBIOS_TABLE_HEADER *rec = nullptr;
    while (p->GetNext(p, &h, const_cast<EFI_SMBIOS_TYPE *>(type), &rec, nullptr) == EFI_SUCCESS) {
      EXPECT_EQ(rec->Handle, h);
      out.push_back(h);
    }
    // The call that finds nothing more must put the handle back to the reserved value, so that
    // another call would start over.
    EXPECT_EQ(h, EFI_SMBIOS_HANDLE_PI_RESERVED);
    return out;
  }
  // Searches from the first record, as GetNext can only return the record after a given handle.
  // Gives null if want is not in the table.
  EFI_SMBIOS_TABLE_HEADER *Get(EFI_SMBIOS_HANDLE want) {
    EFI_SMBIOS_HANDLE h = EFI_SMBIOS_HANDLE_PI_RESERVED;
    EFI_SMBIOS_TABLE_HEADER *rec = nullptr;
    while (p->GetNext(p, &h, nullptr, &rec, nullptr) == EFI_SUCCESS) {
      if (h == want) {
        return rec;
      }
    }
    return nullptr;
  }
  // The strings begin Length bytes after the start of the header and end at an empty string. A
  // record without strings has a zero there at once and gives an empty vector.
  static std::vector<std::string> Strings(const EFI_SMBIOS_TABLE_HEADER *rec) {
    std::vector<std::string> out;
    const char *s = reinterpret_cast<const char *>(rec) + rec->Length;
    while (*s) {
      out.emplace_back(s);
      // The extra 1 steps over the string's own terminator.
      s += out.back().size() + 1;
    }
    return out;
  }

  Service service;
  // Must stay declared after service: members are initialised in declaration order, and this one
  // calls into service.
  EFI_SMBIOS_PROTOCOL *p = service.protocol();
};

TEST_F(SmbiosProtocol, ReportsItsVersionAndAssignsFreshHandlesToReservedRequests) {
  EXPECT_EQ(p->MajorVersion, 3);
  EXPECT_EQ(p->MinorVersion, 2);

  std::vector<uint8_t> rec = BiosInformation();
  const std::vector<uint8_t> original = rec;
  EFI_SMBIOS_HANDLE a = EFI_SMBIOS_HANDLE_PI_RESERVED, b = EFI_SMBIOS_HANDLE_PI_RESERVED;
  ASSERT_EQ(p->Add(p, nullptr, &a, Header(rec)), EFI_SUCCESS);
  ASSERT_EQ(p->Add(p, nullptr, &b, Header(rec)), EFI_SUCCESS);
  EXPECT_NE(a, b);
  EXPECT_NE(a, EFI_SMBIOS_HANDLE_PI_RESERVED);
  // The same buffer was added twice, so a handle written into it by either call would show here.
  EXPECT_EQ(rec, original) << "the caller's structure is not written";
  EXPECT_EQ(Get(a)->Handle, a) << "the stored copy carries its assigned handle";
  EXPECT_NE(static_cast<void *>(Get(a)), static_cast<void *>(rec.data()));

  // A chosen handle is kept; one in use is refused and nothing is added.
  EFI_SMBIOS_HANDLE chosen = 0x0040;
  ASSERT_EQ(Add(BiosInformation(), &chosen), EFI_SUCCESS);
  EXPECT_EQ(chosen, 0x0040);
  EFI_SMBIOS_HANDLE again = 0x0040;
  EXPECT_EQ(Add(BiosInformation(), &again), EFI_ALREADY_STARTED);
  EXPECT_EQ(again, 0x0040);
  // The two ends of the range 0xFF00 to 0xFFFF, which callers may not choose from. The value that
  // asks for a free handle, 0xFFFE, lies inside it and is the exception.
  for (EFI_SMBIOS_HANDLE reserved : {EFI_SMBIOS_HANDLE(0xFFFF), EFI_SMBIOS_HANDLE(0xFF00)}) {
    EFI_SMBIOS_HANDLE h = reserved;
    EXPECT_EQ(Add(BiosInformation(), &h), EFI_INVALID_PARAMETER) << std::hex << reserved;
  }
  // Two assigned handles plus 0x0040; the three refused calls left nothing behind.
  EXPECT_EQ(Walk().size(), 3u);

  // A removed structure's handle is not handed out again at once.
  ASSERT_EQ(p->Remove(p, chosen), EFI_SUCCESS);
  const EFI_SMBIOS_HANDLE next = AddNew(BiosInformation());
  EXPECT_NE(next, chosen);
}

struct Malformed {
  const char *what;
  std::vector<uint8_t> bytes;
};

// Every case goes through Add with a reserved handle. A refusal must leave that handle unassigned
// as well as the table empty, and the last part adds records just inside the limits to show that
// the checks are not too strict.
TEST_F(SmbiosProtocol, RefusesMalformedStructuresAndAddsNothing) {
  const std::string s64(64, 'x'), s65(65, 'x');
  std::vector<uint8_t> many = {0x80, 4, 0, 0}; // 256 strings, each short: the set never closes in time
  for (int i = 0; i < 256; i++) {
    many.insert(many.end(), {'a', 0});
  }
  many.push_back(0);
  // Offsets in the SMBIOS specification count from the start of the header, while these vectors
  // hold only what follows its 4 bytes, hence the "- 4" in each size and index.
  std::vector<uint8_t> processor(0x2A - 4, 0);
  processor[0x10 - 4] = 2; // Version refers to string 2 of 1
  std::vector<uint8_t> memory(0x28 - 4, 0);
  memory[0x1A - 4] = 7; // Part Number refers to string 7 of 6
  // The SKU number follows the contained elements, so its offset depends on their count. With none
  // it sits at 0x15, the last byte of this 0x16-byte structure.
  std::vector<uint8_t> chassis(0x16 - 4, 0);
  chassis[0x13 - 4] = 0; // no contained elements: the SKU number sits at 0x15
  chassis[0x15 - 4] = 1; // SKU refers to string 1 of none

  // The cases break three kinds of rule: a Length smaller than the 4-byte header, a string set
  // that is badly formed or too large, and a field naming a string that the set does not hold. In
  // the BIOS case, for example, the second byte asks for string 2 where one string exists.
  const std::vector<Malformed> cases = {
      {"Length 0", {0x01, 0x00, 0, 0, 0, 0}},
      {"Length 3", {0x01, 0x03, 0, 0, 0, 0}},
      {"empty first string", {0x80, 0x04, 0, 0, 0, 'a', 0, 0}},
      {"string of 65 characters", Structure(0x80, {}, {s65})},
      {"string of 65 characters after a good one", Structure(0x80, {}, {"ok", s65})},
      {"more than 255 strings", many},
      {"BIOS version string beyond the set", Structure(0, {1, 2, 0, 0xF0, 0}, {"Virell"})},
      {"processor version string beyond the set", Structure(4, processor, {"U3E1"})},
      {"memory part number beyond the set", Structure(17, memory, {"1", "2", "3", "4", "5", "6"})},
      {"chassis SKU beyond the set", Structure(3, chassis)},
      {"OEM strings count beyond the set", Structure(11, {3}, {"one", "two"})},
  };
  for (const Malformed &c : cases) {
    std::vector<uint8_t> rec = c.bytes;
    EFI_SMBIOS_HANDLE h = EFI_SMBIOS_HANDLE_PI_RESERVED;
    EXPECT_EQ(p->Add(p, nullptr, &h, Header(rec)), EFI_INVALID_PARAMETER) << c.what;
    EXPECT_EQ(h, EFI_SMBIOS_HANDLE_PI_RESERVED) << c.what;
  }
  EXPECT_TRUE(Walk().empty());
  // Four header bytes and the two zeros that close an empty string set.
  EXPECT_EQ(service.table().Build().size(), 6u) << "only the end-of-table structure";

  // The limits themselves are fine, and so are string references of unknown and OEM types.
  AddNew(Structure(0x80, {}, {s64}));
  // The layout of an OEM type is unknown to the service, so a 9 in it cannot be taken for a string
  // number even though only one string follows.
  AddNew(Structure(0x85, {9, 9, 9}, {"only one"}));
  AddNew(Structure(11, {2}, {"one", "two"}));
  // 4 + 0x0C gives Length 0x10, so the Version field at offset 0x10 would start just past the
  // formatted area and must not be looked at.
  AddNew(Structure(4, std::vector<uint8_t>(0x0C, 0))); // an old short layout: Version not present
  EXPECT_EQ(Walk().size(), 4u);
}

TEST(SmbiosStructureCheck, NeverReadsPastWhatIsThere) {
  // The last byte of each buffer is the end of what may be read.
  const std::vector<std::pair<const char *, std::vector<uint8_t>>> cases = {
      {"header cut", {0x01, 0x04, 0}},
      {"formatted area cut", {0x01, 0x08, 0, 0, 1, 2}},
      {"no string set", {0x01, 0x04, 0, 0, 0}},
      {"string not closed", {0x80, 0x04, 0, 0, 'a', 'b'}},
      {"string set not closed", {0x80, 0x04, 0, 0, 'a', 0}},
      {"second string not closed", {0x80, 0x04, 0, 0, 'a', 0, 'b'}},
  };
  // Each buffer stops one step short of a complete structure: 3 of 4 header bytes, 6 bytes where
  // Length says 8, one closing zero instead of two, and so on. The check must notice this from the
  // size it is given.
  for (const auto &[what, bytes] : cases) {
    std::vector<uint8_t> exact(bytes); // ASan catches a read past the end
    std::string why;
    EXPECT_EQ(sim::smbios::CheckStructure(exact.data(), exact.size(), 64, nullptr, &why), EFI_INVALID_PARAMETER)
        << what;
    EXPECT_FALSE(why.empty()) << what;
  }
  sim::smbios::StructureShape shape;
  const std::vector<uint8_t> good = Structure(0x80, {1}, {"a", "bc"});
  ASSERT_EQ(sim::smbios::CheckStructure(good.data(), good.size(), 64, &shape), EFI_SUCCESS);
  // The size spans the whole structure: 4 header bytes, 1 formatted byte, 2 for "a", 3 for "bc"
  // and 1 closing zero, 11 in all.
  EXPECT_EQ(shape.size, good.size());
  EXPECT_EQ(shape.strings, 2u);
}

TEST_F(SmbiosProtocol, GetNextWalksInOrderWithTypeFilterAndProducer) {
  // Only the addresses of these two serve, as distinct producer handles; their values are not
  // used.
  int producer_a = 0, producer_b = 0;
  std::vector<EFI_SMBIOS_HANDLE> added;
  const uint8_t types[] = {0, 17, 4, 17, 19};
  for (size_t i = 0; i < sizeof types; i++) {
    EFI_SMBIOS_HANDLE h = EFI_SMBIOS_HANDLE_PI_RESERVED;
    std::vector<uint8_t> rec = types[i] == 0 ? BiosInformation() : Structure(types[i], {0, 0});
    // Odd positions get producer_b and even ones producer_a, so added[2] below must report
    // producer_a.
    ASSERT_EQ(Add(rec, &h, i % 2 ? &producer_b : &producer_a), EFI_SUCCESS);
    added.push_back(h);
  }
  EXPECT_EQ(Walk(), added);
  const EFI_SMBIOS_TYPE memory = 17, missing = 7;
  EXPECT_EQ(Walk(&memory), (std::vector<EFI_SMBIOS_HANDLE>{added[1], added[3]}));
  EXPECT_TRUE(Walk(&missing).empty());

  // Continuing from a handle, the producer comes back.
  EFI_SMBIOS_HANDLE h = added[1];
  EFI_SMBIOS_TABLE_HEADER *rec = nullptr;
  EFI_HANDLE producer = nullptr;
  ASSERT_EQ(p->GetNext(p, &h, nullptr, &rec, &producer), EFI_SUCCESS);
  // GetNext returns the record after the handle passed in, so starting from added[1] yields
  // added[2], the type 4 record.
  EXPECT_EQ(h, added[2]);
  EXPECT_EQ(rec->Type, 4);
  EXPECT_EQ(producer, &producer_a);

  // After a removal the walk goes on with the structure that followed it.
  ASSERT_EQ(p->Remove(p, added[2]), EFI_SUCCESS);
  EXPECT_EQ(p->Remove(p, added[2]), EFI_INVALID_PARAMETER);
  h = added[1];
  ASSERT_EQ(p->GetNext(p, &h, nullptr, &rec, nullptr), EFI_SUCCESS);
  EXPECT_EQ(h, added[3]);

  // A start handle that is not in the table, and missing arguments.
  h = 0x0777;
  EXPECT_EQ(p->GetNext(p, &h, nullptr, &rec, nullptr), EFI_NOT_FOUND);
  // An unknown start handle is reset too, just as at the end of a walk.
  EXPECT_EQ(h, EFI_SMBIOS_HANDLE_PI_RESERVED);
  // The handle and record pointers are required, while type and producer may be null, as the calls
  // above show.
  EXPECT_EQ(p->GetNext(p, nullptr, nullptr, &rec, nullptr), EFI_INVALID_PARAMETER);
  h = EFI_SMBIOS_HANDLE_PI_RESERVED;
  EXPECT_EQ(p->GetNext(p, &h, nullptr, nullptr, nullptr), EFI_INVALID_PARAMETER);
}

// String numbers count from 1, so number 2 is the version between vendor and date. The new text is
// longer than the old one, which means the string after it has to move and still be intact.
TEST_F(SmbiosProtocol, UpdateStringReplacesOneStringAndKeepsTheOthers) {
  const EFI_SMBIOS_HANDLE h = AddNew(BiosInformation());
  EFI_SMBIOS_HANDLE handle = h;
  UINTN number = 2;
  char version[] = "V1.13 with a longer text";
  ASSERT_EQ(p->UpdateString(p, &handle, &number, version), EFI_SUCCESS);
  EFI_SMBIOS_TABLE_HEADER *rec = Get(h);
  ASSERT_NE(rec, nullptr);
  // 26 is the formatted area, 4 header bytes plus 22. It must not grow with the strings, because
  // Length is where readers start looking for them.
  EXPECT_EQ(rec->Length, 26);
  EXPECT_EQ(Strings(rec), (std::vector<std::string>{"Virell", "V1.13 with a longer text", "06/01/2018"}));

  std::string s65(65, 'y'), s64(64, 'y');
  const struct {
    const char *what;
    EFI_SMBIOS_HANDLE handle;
    UINTN number;
    const char *text;
    EFI_STATUS status;
  } cases[] = {
      {"string 0", h, 0, "x", EFI_NOT_FOUND},
      {"string past the set", h, 4, "x", EFI_NOT_FOUND},
      {"too long", h, 1, s65.c_str(), EFI_UNSUPPORTED},
      {"empty", h, 1, "", EFI_INVALID_PARAMETER},
      {"no such structure", static_cast<EFI_SMBIOS_HANDLE>(h + 1), 1, "x", EFI_INVALID_PARAMETER},
      {"at the limit", h, 3, s64.c_str(), EFI_SUCCESS},
  };
  // The refused updates run first and the accepted one last. The final comparison then shows that
  // strings 1 and 2 survived the refusals and that only string 3 changed.
  for (const auto &c : cases) {
    EFI_SMBIOS_HANDLE ch = c.handle;
    UINTN n = c.number;
    EXPECT_EQ(p->UpdateString(p, &ch, &n, const_cast<CHAR8 *>(c.text)), c.status) << c.what;
  }
  EXPECT_EQ(Strings(Get(h)), (std::vector<std::string>{"Virell", "V1.13 with a longer text", s64}));
}

TEST_F(SmbiosProtocol, FailedAddsLeaveTheTableAlone) {
  // Makes the second add from here fail, and that one alone: the first and third succeed, leaving
  // two records.
  service.table().FailAdd(2);
  AddNew(BiosInformation());
  EFI_SMBIOS_HANDLE h = EFI_SMBIOS_HANDLE_PI_RESERVED;
  EXPECT_EQ(Add(BiosInformation(), &h), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(h, EFI_SMBIOS_HANDLE_PI_RESERVED);
  AddNew(BiosInformation());
  EXPECT_EQ(Walk().size(), 2u);
}

// ---- The published table --------------------------------------------------------------------

struct FakeCore {
  // Zeroed in the constructor with two services then filled in, so a call to any other service
  // would go through a null pointer.
  EFI_BOOT_SERVICES bs;
  std::vector<std::pair<EFI_GUID, void *>> protocols;
  std::vector<std::pair<EFI_GUID, void *>> tables; // as installed, in order
  int table_installs = 0;

  static FakeCore *self;
  // The firmware callbacks get no context argument and find their object through self. The object
  // built last receives the calls, so a test should keep one at a time.
  FakeCore() {
    memset(&bs, 0, sizeof bs);
    self = this;
    bs.InstallProtocolInterface = InstallProtocolInterface;
    bs.InstallConfigurationTable = InstallConfigurationTable;
  }
  static EFI_STATUS EFIAPI InstallProtocolInterface(EFI_HANDLE *handle, const EFI_GUID *guid, EFI_INTERFACE_TYPE,
                                                    void *iface) {
    self->protocols.push_back({*guid, iface});
    *handle = &self->protocols;
    return EFI_SUCCESS;
  }
  // Follows the UEFI rules: a known GUID has its pointer replaced, or its entry removed if table
  // is null, and an unknown one is appended. Removing an unknown GUID gives EFI_NOT_FOUND.
  static EFI_STATUS EFIAPI InstallConfigurationTable(const EFI_GUID *guid, void *table) {
    self->table_installs++;
    for (auto it = self->tables.begin(); it != self->tables.end(); ++it) {
      if (!memcmp(&it->first, guid, sizeof *guid)) {
        if (table) {
          it->second = table;
        } else {
          // erase invalidates the iterator, so the loop must be left right afterwards, as the
          // return below does.
          self->tables.erase(it);
        }
        return EFI_SUCCESS;
      }
    }
    if (!table) {
      return EFI_NOT_FOUND;
    }
    self->tables.push_back({*guid, table});
    return EFI_SUCCESS;
  }
  void *Table(const EFI_GUID &guid) const {
    for (const auto &t : tables) {
      if (!memcmp(&t.first, &guid, sizeof guid)) {
        return t.second;
      }
    }
    return nullptr;
  }
};
FakeCore *FakeCore::self;

// Sums the bytes modulo 256. An entry point is valid when the sum over it, checksum byte included,
// is 0; for example 0xF0 + 0x10 wraps to 0.
uint8_t Sum(const void *p, size_t n) {
  uint8_t s = 0;
  for (size_t i = 0; i < n; i++) {
    s = static_cast<uint8_t>(s + static_cast<const uint8_t *>(p)[i]);
  }
  return s;
}

// Walks a published structure table: the handles in order, up to and including the end structure.
std::vector<std::pair<uint8_t, uint16_t>> Structures(const uint8_t *table, size_t size) {
  std::vector<std::pair<uint8_t, uint16_t>> out;
  size_t p = 0;
  while (p + 4 <= size) {
    const uint8_t type = table[p];
    out.push_back({type, static_cast<uint16_t>(table[p + 2] | table[p + 3] << 8)});
    // Skips the formatted area, then looks for the two zeros that close the string set. For the
    // end structure, with Length 4 and no strings, p goes from 0 to 4, finds the zeros at once and
    // moves on to 6.
    p += table[p + 1];
    while (p + 1 < size && (table[p] || table[p + 1])) {
      p++;
    }
    p += 2;
    if (type == 127) {
      break;
    }
  }
  EXPECT_EQ(p, size) << "the structures fill the announced length exactly";
  return out;
}

// core is declared before service and so outlives it. One record is added before Install and must
// appear in the first published table; after that an add, an update and a removal each have to be
// visible through the installed entry points.
TEST(SmbiosPublishedTable, EntryPointsAreInstalledAndFollowEveryChange) {
  FakeCore core;
  Service service;
  EFI_SMBIOS_HANDLE pre = EFI_SMBIOS_HANDLE_PI_RESERVED;
  std::vector<uint8_t> bios = BiosInformation();
  ASSERT_EQ(service.table().AddPreexisting(&pre, bios.data(), bios.size()), EFI_SUCCESS);
  EXPECT_TRUE(core.tables.empty()) << "nothing is published before the driver is there";

  ASSERT_EQ(service.Install(&core.bs), EFI_SUCCESS);
  ASSERT_EQ(core.protocols.size(), 1u);
  const EFI_GUID protocol_guid = EFI_SMBIOS_PROTOCOL_GUID;
  EXPECT_EQ(memcmp(&core.protocols[0].first, &protocol_guid, sizeof protocol_guid), 0);
  EXPECT_EQ(core.protocols[0].second, service.protocol());
  EXPECT_EQ(service.Install(&core.bs), EFI_ALREADY_STARTED);

  // Looks the entry points up afresh on every call, since a change may publish the table at
  // another address. structures leaves out the closing type 127 record, hence the + 1.
  auto check = [&](size_t structures) {
    SCOPED_TRACE(structures);
    const auto *ep = static_cast<const SMBIOS_TABLE_3_0_ENTRY_POINT *>(core.Table(SMBIOS3_TABLE_GUID));
    ASSERT_NE(ep, nullptr);
    EXPECT_EQ(memcmp(ep->AnchorString, "_SM3_", 5), 0);
    EXPECT_EQ(ep->EntryPointLength, 0x18);
    EXPECT_EQ(ep->MajorVersion, 3);
    EXPECT_EQ(ep->MinorVersion, 2);
    EXPECT_EQ(ep->EntryPointRevision, 1);
    EXPECT_EQ(Sum(ep, ep->EntryPointLength), 0);
    const auto *table = reinterpret_cast<const uint8_t *>(ep->TableAddress);
    const auto found = Structures(table, ep->TableMaximumSize);
    ASSERT_EQ(found.size(), structures + 1);
    EXPECT_EQ(found.back().first, 127);

    const auto *ep32 = static_cast<const SMBIOS_TABLE_ENTRY_POINT *>(core.Table(SMBIOS_TABLE_GUID));
    ASSERT_NE(ep32, nullptr);
    EXPECT_EQ(memcmp(ep32->AnchorString, "_SM_", 4), 0);
    EXPECT_EQ(memcmp(ep32->IntermediateAnchorString, "_DMI_", 5), 0);
    EXPECT_EQ(Sum(ep32, ep32->EntryPointLength), 0);
    // The older entry point has a second checksum over its intermediate part, 0x0F bytes from
    // "_DMI_" at 0x10, besides the one over the whole.
    EXPECT_EQ(Sum(reinterpret_cast<const uint8_t *>(ep32) + 0x10, 0x0F), 0);
    // The older entry point holds a 32-bit address, so the two can agree only while the table lies
    // below 4 GB.
    EXPECT_EQ(ep32->TableAddress, ep->TableAddress);
    EXPECT_EQ(ep32->TableLength, ep->TableMaximumSize);
    EXPECT_EQ(ep32->NumberOfSmbiosStructures, structures + 1);
    EXPECT_EQ(ep32->SmbiosBcdRevision, 0x32);
  };
  check(1);

  EFI_SMBIOS_PROTOCOL *p = service.protocol();
  std::vector<uint8_t> rec = Structure(0x80, {1, 2, 3}, {"added"});
  EFI_SMBIOS_HANDLE h = EFI_SMBIOS_HANDLE_PI_RESERVED;
  ASSERT_EQ(p->Add(p, nullptr, &h, Header(rec)), EFI_SUCCESS);
  check(2);
  EFI_SMBIOS_HANDLE uh = h;
  UINTN n = 1;
  char longer[] = "a longer string than before";
  ASSERT_EQ(p->UpdateString(p, &uh, &n, longer), EFI_SUCCESS);
  check(2);
  ASSERT_EQ(p->Remove(p, pre), EFI_SUCCESS);
  check(1);
}

// In a dump the entry point's address is an offset into the file, 0x20, and not a memory address.
// This is the form dmidecode reads from a file.
TEST(SmbiosDump, EntryPointAtZeroPointsAtTheTableAt0x20) {
  sim::smbios::Table table;
  EFI_SMBIOS_HANDLE h = EFI_SMBIOS_HANDLE_PI_RESERVED;
  std::vector<uint8_t> bios = BiosInformation();
  ASSERT_EQ(table.AddPreexisting(&h, bios.data(), bios.size()), EFI_SUCCESS);
  const std::vector<uint8_t> dump = table.Dump();
  ASSERT_GE(dump.size(), 0x20u);
  SMBIOS_TABLE_3_0_ENTRY_POINT ep;
  memcpy(&ep, dump.data(), sizeof ep);
  EXPECT_EQ(memcmp(ep.AnchorString, "_SM3_", 5), 0);
  EXPECT_EQ(Sum(dump.data(), 0x18), 0);
  EXPECT_EQ(ep.TableAddress, 0x20u);
  EXPECT_EQ(ep.TableMaximumSize, dump.size() - 0x20);
  // The dump adds just the generated end structure, 6 bytes, to the one record.
  EXPECT_EQ(ep.TableMaximumSize, bios.size() + 6);
  // Type and Length only: the handle in the next two bytes is assigned on adding and may differ
  // from the source.
  EXPECT_EQ(memcmp(dump.data() + 0x20, bios.data(), 2), 0);
}

} // namespace

namespace {

// The end structure is added first and the OEM record second, yet Build has to emit them the other
// way round, because readers stop at type 127.
TEST(SmbiosPublishedTable, EndOfTableStructureAlwaysComesLast) {
  sim::smbios::Service service;
  EFI_SMBIOS_PROTOCOL *p = service.protocol();
  std::vector<uint8_t> end = Structure(127, {});
  std::vector<uint8_t> oem = Structure(0x80, {7}, {"after the end"});
  for (auto *rec : {&end, &oem}) {
    EFI_SMBIOS_HANDLE h = EFI_SMBIOS_HANDLE_PI_RESERVED;
    ASSERT_EQ(p->Add(p, nullptr, &h, Header(*rec)), EFI_SUCCESS);
  }
  unsigned count = 0;
  const std::vector<uint8_t> table = service.table().Build(&count);
  EXPECT_EQ(count, 2u) << "the driver's own end structure stands in for the generated one";
  // The sizes add up exactly, so no second, generated end structure was appended.
  ASSERT_EQ(table.size(), end.size() + oem.size());
  EXPECT_EQ(table[0], 0x80);
  EXPECT_EQ(table[oem.size()], 127);
}

} // namespace
