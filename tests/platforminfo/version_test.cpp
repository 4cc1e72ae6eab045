// Version information records at the end of DXE and the compatible revision ids they report.
#include "fixture.h"

namespace pinfo_test {
namespace {

// These tests run a whole simulated boot, or its steps one by one, and then compare the version
// records published at the end of DXE with expected ones. VersionRecord builds expected bytes from
// entries and strings, while HandleIn and EntryAt go the other way and take single values out of a
// published record. Options must be changed before the Platform is built from them, and extra
// devices, drivers and HOBs go in before Boot, which is when the driver reads them. With nothing
// left out, the records come in the order processor, ME, PCH, system agent, and the tests index
// them by that order.
struct Entry {
  // name and text are string numbers counted from 1 in the record's own string list; a text of 0
  // means the entry has no text.
  uint8_t name, text, major, minor, revision;
  uint16_t build;
};

// The length byte covers only the fixed part: three entries give 5 + 7 * 3 = 26. It is cast to one
// byte, so more than 35 entries would wrap (36 give 257, stored as 1). The handle is a parameter
// because the table assigns it; callers pass back the one they found.
std::vector<uint8_t> VersionRecord(uint8_t type, uint16_t handle, const std::vector<Entry> &entries,
                                   const std::vector<std::string> &strings) {
  Bytes e;
  e.u8(type).u8((uint8_t)(5 + 7 * entries.size())).u16(handle).u8((uint8_t)entries.size());
  for (const Entry &x : entries) {
    e.u8(x.name).u8(x.text).u8(x.major).u8(x.minor).u8(x.revision).u16(x.build);
  }
  for (const std::string &s : strings) {
    e.str(s);
  }
  // Strings bring their own terminators, so one more zero closes the list. Without strings two
  // zeros are needed, and this adds the first.
  if (strings.empty()) {
    e.u8(0);
  }
  e.u8(0);
  return e.b;
}

// Handles are stored low byte first, in bytes 2 and 3 of the record header.
uint16_t HandleIn(const std::vector<uint8_t> &r) {
  return (uint16_t)(r[2] | (r[3] << 8));
}
// The index counts from 0, so index 2 starts at byte 5 + 7 * 2 = 19. Nothing checks the record's
// length; tests assert the number of records first and ask only for entries that kind of record
// has.
Entry EntryAt(const std::vector<uint8_t> &r, size_t index) {
  const uint8_t *p = &r[5 + 7 * index];
  return {p[0], p[1], p[2], p[3], p[4], (uint16_t)(p[5] | (p[6] << 8))};
}
// Lets EXPECT_EQ compare decoded entries. A new field in Entry has to be added here as well, or
// differences in it go unnoticed.
bool operator==(const Entry &a, const Entry &b) {
  return a.name == b.name && a.text == b.text && a.major == b.major && a.minor == b.minor && a.revision == b.revision &&
         a.build == b.build;
}
std::ostream &operator<<(std::ostream &os, const Entry &e) {
  return os << (int)e.name << "/" << (int)e.text << " " << (int)e.major << "." << (int)e.minor << "." << (int)e.revision
            << "." << e.build;
}

TEST(VersionRecords, AllFourByteForByte) {
  Options o;
  // Four different bytes, so a swapped order would show: the record must read 0x8E, 0x1F, 0x02 and
  // build 0xC6.
  o.microcode = 0x8E1F02C6;
  // The last part is not zero on purpose: the memory reference code entry must keep the 8, while
  // the other reference code entries report 3.1.1 with build 0.
  o.memory.rc_version = {3, 1, 1, 8};
  o.me.corporate = false;
  Platform p(o);
  // Class bytes run from the lowest up: interface 0x00, subclass 0x04 (RAID), base class 0x01
  // (storage). Revision 0x0F05 splits into major 0x0F = 15 and minor 5.
  PciIoDevice raid(sim::Bdf(0, 0x17, 0), OptionRom(0x8086, 0x282A, {0x00, 0x04, 0x01}, 0x0F05));
  // A ROM of another class, installed after the RAID one. If class were ignored and the last ROM
  // won, the PCH record would show 1.2 instead of 15.5.
  PciIoDevice network(sim::Bdf(0, 0x1F, 6), OptionRom(0x8086, 0x15D8, {0x00, 0x00, 0x02}, 0x0102));
  raid.Install(p.fw);
  network.Install(p.fw);
  p.Boot();
  auto records = p.Records(0xDD);
  ASSERT_EQ(records.size(), 4u);

  // An entry with 0xFF in all three version bytes and 0xFFFF as build has no version; where only a
  // single value is reported, the bytes stay 0xFF and the value goes in build.
  const uint8_t F = 0xFF;
  EXPECT_EQ(records[0], VersionRecord(0xDD, HandleIn(records[0]),
                                      {{1, 0, 3, 1, 1, 0}, {2, 0, 0x8E, 0x1F, 0x02, 0xC6}, {3, 0, 0, 5, 0, 0}},
                                      {"Reference Code - CPU", "uCode Version", "TXT ACM version"}));
  // 26 bytes of fixed part, 20 + 13 + 15 characters with three terminators, and the closing zero:
  // 26 + 51 + 1 = 78.
  EXPECT_EQ(records[0].size(), 78u);

  // The third entry's text number 4 points at "Consumer SKU", which follows the three names in the
  // string list.
  EXPECT_EQ(records[1],
            VersionRecord(0xDD, HandleIn(records[1]),
                          {{1, 0, 3, 1, 1, 0}, {2, 0, 11, 0, 0, 1205}, {3, 4, 11, 8, 50, 3425}},
                          {"Reference Code - ME 11.0", "MEBx version", "ME Firmware Version", "Consumer SKU"}));

  // Names jump from 2 to 4 because string 3 is the status text of entry 2. The space in "Enabled "
  // makes it as long as "Disabled", so the status does not change the record's size.
  EXPECT_EQ(records[2],
            VersionRecord(0xDD, HandleIn(records[2]),
                          {{1, 0, 3, 1, 1, 0},
                           {2, 3, F, F, F, 0xFFFF},
                           {4, 0, F, F, F, 0x21},
                           {5, 0, F, F, F, 0x1D},
                           {6, 0, 15, 5, 0, 0},
                           {7, 0, 62, 0, 0, 0},
                           {8, 0, 52, 0, 0, 0},
                           {9, 0, 11, 0, 0, 0},
                           {10, 0, 62, 0, 0, 0},
                           {11, 0, 52, 0, 0, 0}},
                          {"Reference Code - SKL PCH", "PCH-CRID Status", "Enabled ", "PCH-CRID Original Value",
                           "PCH-CRID New Value", "OPROM - RST - RAID", "SKL PCH H Bx Hsio Version",
                           "SKL PCH H Dx Hsio Version", "KBL PCH H Ax Hsio Version", "SKL PCH LP Bx Hsio Version",
                           "SKL PCH LP Cx Hsio Version"}));

  // Here the status is string 5, so the names skip from 4 to 6. The second entry is the one place
  // where the build of 8 has to appear.
  EXPECT_EQ(records[3], VersionRecord(0xDD, HandleIn(records[3]),
                                      {{1, 0, 3, 1, 1, 0},
                                       {2, 0, 3, 1, 1, 8},
                                       {3, 0, 3, 1, 1, 0},
                                       {4, 5, F, F, F, 0xFFFF},
                                       {6, 0, F, F, F, 0x08},
                                       {7, 0, F, F, F, 0x69},
                                       {8, 0, F, F, F, 0x1043}},
                                      {"Reference Code - SA - System Agent", "Reference Code - MRC",
                                       "SA - PCIe Version", "SA-CRID Status", "Enabled ", "SA-CRID Original Value",
                                       "SA-CRID New Value", "OPROM - VBIOS"}));

  // The video BIOS was asked with AX = 5F01h and nothing else set.
  ASSERT_EQ(p.vbios->calls().size(), 1u);
  EXPECT_EQ(p.vbios->calls()[0].interrupt, 0x15);
  EXPECT_EQ(p.vbios->calls()[0].in.X.AX, 0x5F01);
  EXPECT_EQ(p.vbios->calls()[0].in.X.BX, 0);
  EXPECT_TRUE(p.fw.trace().Problems().empty());
}

// A type below 0x80 gives no version record, but the revision ids are still applied and recorded.
TEST(VersionRecords, TypeBelowOemRangeStillAppliesRevisionIds) {
  Options o;
  o.record_type = 0x7F;
  Platform p(o);
  p.Boot();
  for (const auto &r : p.smbios.table().Records()) {
    // Stricter than looking for type 0x7F alone: it also rules out a fallback to 0xDD.
    EXPECT_LT(r->Type(), 0x7F) << "type " << (int)r->Type();
  }
  EXPECT_EQ(p.fw.machine().MmioRead(0xF80FA008, 1), 0x1D);
  EXPECT_EQ(p.fw.machine().MmioRead(0xF8000008, 1), 0x69);
  // Offsets add up from the entry sizes: a header of 13 bytes, two writes of 20 and an end of 3
  // make 56. The order is also fixed, PCH before system agent.
  EXPECT_EQ(p.Script(), (std::vector<std::string>{"0x0000: header version 1, total length 56",
                                                  "0x000D: mem-write8 0xF80FA008 = 0x1D",
                                                  "0x0021: mem-write8 0xF8000008 = 0x69", "0x0035: end"}));
  // No microcode query without a processor record.
  for (const auto &w : p.fw.machine().writes()) {
    // The processor's microcode revision is read by first writing MSR 0x8B, so looking through the
    // writes is enough to see that no query took place.
    EXPECT_FALSE(w.kind == sim::MachineWrite::kMsr && w.address == 0x8B);
  }
}

// Compatible revision ids: policy bits, the value read back, the status text and the script.
TEST(VersionRecords, CompatibleRevisionIds) {
  // The status follows the value read back, not the policy. In the last case the PCH policy asks
  // for the compatible id and the write is scripted, but the register still reads 0x21, so the
  // text is "Disabled" with one script write.
  struct Case {
    const char *what;
    bool pch_policy, pch_crid, sa_policy, sa_crid;
    uint8_t pch_after; // what the PCH reports once the compatible id is written
    const char *pch_status, *sa_status;
    uint8_t pch_read_after, sa_read_after;
    size_t script_writes;
  } cases[] = {
      {"both enabled", true, true, true, true, 0x1D, "Enabled ", "Enabled ", 0x1D, 0x69, 2},
      {"both disabled", true, false, true, false, 0x1D, "Disabled", "Disabled", 0x21, 0x08, 0},
      {"no policy HOBs", false, false, false, false, 0x1D, "Disabled", "Disabled", 0x21, 0x08, 0},
      {"PCH keeps its id", true, true, true, false, 0x21, "Disabled", "Disabled", 0x21, 0x08, 1},
  };
  for (const Case &c : cases) {
    Options o;
    o.pch_policy = c.pch_policy;
    o.pch_crid = c.pch_crid;
    o.sa_policy = c.sa_policy;
    o.sa_crid = c.sa_crid;
    o.pch_after = c.pch_after;
    Platform p(o);
    p.Boot();
    auto records = p.Records(0xDD);
    ASSERT_EQ(records.size(), 4u) << c.what;
    // Looked up by handle to get at the parsed strings. The assertion above guarantees that both
    // records exist before their handles are read.
    const auto *pch = p.smbios.table().Find(HandleIn(records[2]));
    const auto *sa = p.smbios.table().Find(HandleIn(records[3]));
    // Strings() counts from 0 while the record counts from 1, so index 2 is string number 3 here
    // and index 4 below is string number 5.
    EXPECT_EQ(pch->Strings()[2], c.pch_status) << c.what;
    EXPECT_EQ(sa->Strings()[4], c.sa_status) << c.what;
    // Entry 2 holds the id from before the write and must be 0x21 in every case; entry 3 holds the
    // one read afterwards.
    EXPECT_EQ(EntryAt(records[2], 2).build, 0x21) << c.what;
    EXPECT_EQ(EntryAt(records[2], 3).build, c.pch_read_after) << c.what;
    EXPECT_EQ(EntryAt(records[3], 4).build, 0x08) << c.what;
    EXPECT_EQ(EntryAt(records[3], 5).build, c.sa_read_after) << c.what;
    auto script = p.Script();
    size_t writes = 0;
    for (const auto &line : script) {
      writes += line.find("mem-write8") != std::string::npos;
    }
    EXPECT_EQ(writes, c.script_writes) << c.what;
  }
}

// The storage option ROM version: from a RAID option ROM, else from the RST driver's version.
TEST(VersionRecords, RaidOptionRomAndDriverVersion) {
  // An empty driver name means no storage driver is installed. With component_name false the
  // driver is installed but its name cannot be looked up.
  struct Case {
    const char *what;
    std::vector<std::vector<uint8_t>> roms;
    std::u16string driver;
    bool component_name;
    Entry expected;
    // Major is the upper half and minor the lower one: 0x00100007 gives 16.7. The driver name in
    // those rows says 16.0, so the result shows that the number is used and not the name.
    uint32_t driver_version = 0x000F0005; // 15.5
  };
  auto raid = [](uint16_t rev) { return OptionRom(0x8086, 0x282A, {0x00, 0x04, 0x01}, rev); };
  std::vector<uint8_t> bad_pointer = raid(0x0F05);
  // The pointer becomes 0x03F0 = 1008. That still lies inside the 1024 bytes, but only 16 are
  // left, too few for a PCI data structure, so checking the start alone would not be enough.
  bad_pointer[0x18] = 0xF0; // data structure past the end of a 1 KB image
  bad_pointer[0x19] = 0x03;
  std::vector<uint8_t> no_signature = raid(0x0F05);
  // Everything else in this image stays valid, so the signature is the sole reason to reject it.
  no_signature[0] = 0;
  const uint8_t F = 0xFF;
  Case cases[] = {
      {"RAID option ROM", {raid(0x0F05)}, u"", true, {6, 0, 15, 5, 0, 0}},
      {"the last RAID option ROM wins", {raid(0x0E00), raid(0x1001)}, u"", true, {6, 0, 16, 1, 0, 0}},
      // The driver reports another version than the ROM, so the one that wins shows.
      {"ROM before driver", {raid(0x0F05)}, u"Intel(R) RST 16.0 RAID Driver", true, {6, 0, 15, 5, 0, 0}, 0x00100007},
      {"driver without a RAID ROM", {}, u"Intel(R) RST 16.0 RAID Driver", true, {6, 0, 16, 7, 0, 0}, 0x00100007},
      {"AHCI ROM, RST driver",
       {OptionRom(0x8086, 0x9D03, {0x01, 0x06, 0x01}, 0x0F05)},
       u"Intel(R) RST 15.5.0.2875 RAID Driver",
       true,
       {6, 0, 15, 5, 0, 0}},
      {"short driver name form", {}, u"Intel RST Premium", true, {6, 0, 15, 5, 0, 0}},
      {"other driver", {}, u"Intel Rapid Storage", true, {6, 0, F, F, F, 0xFFFF}},
      {"driver without a name", {}, u"Intel(R) RST", false, {6, 0, F, F, F, 0xFFFF}},
      {"data structure outside the ROM", {bad_pointer}, u"", true, {6, 0, F, F, F, 0xFFFF}},
      {"no ROM signature", {no_signature}, u"", true, {6, 0, F, F, F, 0xFFFF}},
  };
  for (Case &c : cases) {
    Platform p;
    // Held by pointer, so that a growing vector does not move a device that is already installed.
    std::vector<std::unique_ptr<PciIoDevice>> devices;
    for (auto &rom : c.roms) {
      // size() is evaluated before the push, so the ROMs sit at functions 0, 1 and so on,
      // installed in the order of the table.
      devices.push_back(std::make_unique<PciIoDevice>(sim::Bdf(0, 0x17, (uint32_t)devices.size()), rom));
      devices.back()->Install(p.fw);
    }
    // Present in every case to prove that drivers are picked by name; taking it by mistake would
    // report 2.49.
    NamedDriver other(u"Realtek UEFI UNDI Driver", 0x00020031);
    other.Install(p.fw);
    NamedDriver driver(c.driver, c.driver_version);
    if (!c.driver.empty()) {
      driver.Install(p.fw, c.component_name);
    }
    p.Boot();
    auto records = p.Records(0xDD);
    ASSERT_EQ(records.size(), 4u) << c.what;
    EXPECT_EQ(EntryAt(records[2], 4), c.expected) << c.what;
  }
}

// The system agent's compatible revision id is applied only for a policy byte of exactly 1.
TEST(VersionRecords, SystemAgentCridOnlyForAPolicyByteOfOne) {
  const std::pair<uint8_t, bool> cases[] = {{1, true}, {0, false}, {2, false}, {0xFF, false}};
  for (auto [byte, applied] : cases) {
    SCOPED_TRACE((int)byte);
    Options o;
    o.sa_policy = false;
    Platform p(o);
    std::vector<uint8_t> hob(95, 0);
    hob[94] = byte;
    p.AddHob(gSaPolicyHobGuid, hob);
    p.Boot();
    EXPECT_EQ(p.fw.machine().MmioRead(0xF8000008, 1), applied ? 0x69u : 0x08u);
    auto records = p.Records(0xDD);
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(p.smbios.table().Find(HandleIn(records[3]))->Strings()[4], applied ? "Enabled " : "Disabled");
  }
}

// The firmware SKU is bits 8-11 of the ME feature word (4: corporate); other bits do not count.
TEST(VersionRecords, ManagementEngineSkuFromBitsEightToEleven) {
  const std::pair<uint32_t, const char *> cases[] = {
      {0x00000400, "Corporate SKU"}, {0xFFFFF4FF, "Corporate SKU"}, {0x00000300, "Consumer SKU"},
      {0x00004300, "Consumer SKU"},  {0x00040000, "Consumer SKU"},
  };
  for (auto [features, sku] : cases) {
    SCOPED_TRACE(features);
    Options o;
    o.me_hob = false;
    Platform p(o);
    std::vector<uint8_t> hob(32, 0);
    hob[4] = 11; // firmware 11.8.50.3425
    hob[6] = 8;
    hob[8] = 50;
    hob[10] = 3425 & 0xFF;
    hob[11] = 3425 >> 8;
    for (int i = 0; i < 4; i++) {
      hob[28 + i] = (uint8_t)(features >> (8 * i));
    }
    p.AddHob(gMeInfoHobGuid, hob);
    p.Boot();
    auto records = p.Records(0xDD);
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(p.smbios.table().Find(HandleIn(records[1]))->Strings()[3], sku);
  }
}

// Missing components leave their entries unset or their record out.
TEST(VersionRecords, MissingComponents) {
  const uint8_t F = 0xFF;
  struct Case {
    const char *what;
    void (*change)(Options &);
    size_t records;
    // 0 means "do not check", which works because records[0] is the processor record and never the
    // ME one; mebx is then left empty.
    size_t me_index; // where MEBx would be checked (records[1]) when present
    Entry mebx;
    Entry vbios;
    Entry mrc;
  } cases[] = {
      {"everything there", [](Options &) {}, 4, 1, {2, 0, 11, 0, 0, 1205}, {8, 0, F, F, F, 0x1043}, {2, 0, 3, 1, 1, 0}},
      {"no MEBx protocol",
       [](Options &o) { o.mebx = false; },
       4,
       1,
       {2, 0, F, F, F, 0xFFFF},
       {8, 0, F, F, F, 0x1043},
       {2, 0, 3, 1, 1, 0}},
      {"no ME HOB", [](Options &o) { o.me_hob = false; }, 3, 0, {}, {8, 0, F, F, F, 0x1043}, {2, 0, 3, 1, 1, 0}},
      {"no legacy BIOS",
       [](Options &o) { o.legacy_bios = false; },
       4,
       0,
       {},
       {8, 0, F, F, F, 0xFFFF},
       {2, 0, 3, 1, 1, 0}},
      {"video BIOS flag clear",
       [](Options &o) { o.vbios_flag = false; },
       4,
       0,
       {},
       {8, 0, F, F, F, 0xFFFF},
       {2, 0, 3, 1, 1, 0}},
      {"no graphics policy",
       [](Options &o) { o.graphics_policy = false; },
       4,
       0,
       {},
       {8, 0, F, F, F, 0xFFFF},
       {2, 0, 3, 1, 1, 0}},
      {"video BIOS call fails",
       [](Options &o) { o.vbios.reset(); },
       4,
       0,
       {},
       {8, 0, F, F, F, 0xFFFF},
       {2, 0, 3, 1, 1, 0}},
      {"no memory HOB",
       [](Options &o) { o.memory_hob = false; },
       4,
       0,
       {},
       {8, 0, F, F, F, 0x1043},
       {2, 0, 0, 0, 0, 0}},
  };
  for (const Case &c : cases) {
    Options o;
    c.change(o);
    Platform p(o);
    p.Boot();
    auto records = p.Records(0xDD);
    ASSERT_EQ(records.size(), c.records) << c.what;
    if (c.me_index) {
      EXPECT_EQ(EntryAt(records[c.me_index], 1), c.mebx) << c.what;
    }
    // back() rather than index 3, since without the ME HOB there are three records and the system
    // agent's moves to index 2. Entry 6 is the video BIOS and entry 1 the memory reference code.
    EXPECT_EQ(EntryAt(records.back(), 6), c.vbios) << c.what;
    EXPECT_EQ(EntryAt(records.back(), 1), c.mrc) << c.what;
  }
}

// Without the record type protocol nothing happens at the end of DXE, and the event stays for a
// later signal of the group.
TEST(VersionRecords, RecordTypeProtocolArrivingLate) {
  Options o;
  o.record_type.reset();
  Platform p(o);
  // Load and the end-of-DXE signals are used in place of Boot, so that the protocol can arrive
  // between two signals.
  ASSERT_EQ(p.Load(), EFI_SUCCESS);
  p.EndOfDxe();
  EXPECT_TRUE(p.Records(0xDD).empty());
  EXPECT_EQ(p.fw.machine().MmioRead(0xF80FA008, 1), 0x21) << "no revision id applied";
  VersionRecordType late(0xDD);
  late.Install(p.fw);
  // The first signal must have left the event open, otherwise this one would produce nothing.
  p.EndOfDxe();
  EXPECT_EQ(p.Records(0xDD).size(), 4u);
  EXPECT_EQ(p.fw.machine().MmioRead(0xF80FA008, 1), 0x1D);
  // After a successful run a further signal must not add another four records.
  p.EndOfDxe();
  EXPECT_EQ(p.Records(0xDD).size(), 4u) << "once only";
}

} // namespace
} // namespace pinfo_test
