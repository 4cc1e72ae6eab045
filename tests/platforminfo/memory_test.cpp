// SMBIOS memory records (types 16, 17, 19) as the driver adds them, checked byte for byte.
#include <fstream>

#include "fixture.h"
#include "tests/common/dmidecode.h"

namespace pinfo_test {
namespace {

constexpr uint64_t kGiBInKb = 1024ull * 1024ull;

std::vector<uint8_t> Type17Populated(uint16_t handle, uint16_t array, uint16_t data_width, uint16_t total_width,
                                     uint32_t size_mb, uint8_t form, uint8_t type, uint16_t detail, uint16_t speed,
                                     uint8_t ranks, uint16_t mv, const std::string &locator, const std::string &bank,
                                     const std::string &maker, const std::string &serial, const std::string &part) {
  Bytes e;
  bool ext = size_mb >= 0x7FFF;
  e.u8(17).u8(40).u16(handle).u16(array).u16(0xFFFE).u16(total_width).u16(data_width);
  e.u16(ext ? 0x7FFF : (uint16_t)size_mb).u8(form).u8(0).u8(1).u8(2).u8(type).u16(detail).u16(speed);
  e.u8(3).u8(4).u8(5).u8(6).u8(ranks).u32(ext ? size_mb : 0).u16(speed).u16(0).u16(0).u16(mv);
  e.str(locator).str(bank).str(maker).str(serial).str("9876543210").str(part).u8(0);
  return e.b;
}

std::vector<uint8_t> Type17Empty(uint16_t handle, uint16_t array, const std::string &locator, const std::string &bank) {
  Bytes e;
  e.u8(17).u8(40).u16(handle).u16(array).u16(0xFFFE).u16(0).u16(0).u16(0).u8(2).u8(0).u8(1).u8(2).u8(2);
  e.u16(0).u16(0).u8(0).u8(0).u8(0).u8(0).u8(0).u32(0).u16(0).u16(0).u16(0).u16(0);
  e.str(locator).str(bank).u8(0);
  return e.b;
}

uint16_t HandleIn(const std::vector<uint8_t> &r) {
  return (uint16_t)(r[2] | (r[3] << 8));
}
uint16_t U16At(const std::vector<uint8_t> &r, size_t at) {
  return (uint16_t)(r[at] | (r[at + 1] << 8));
}
uint32_t U32At(const std::vector<uint8_t> &r, size_t at) {
  return U16At(r, at) | ((uint32_t)U16At(r, at + 2) << 16);
}
uint64_t U64At(const std::vector<uint8_t> &r, size_t at) {
  return U32At(r, at) | ((uint64_t)U32At(r, at + 4) << 32);
}

// Populated, empty and absent sockets on two channels, two makers, one module above 0x7FFF MB.
TEST(MemoryRecords, PopulatedEmptyAndAbsentSocketsByteForByte) {
  Options o;
  o.slot_a = 0x03; // A0 and A1 sockets
  o.slot_b = 0x01; // B0 socket only
  o.memory = MemoryInfo{};
  o.memory.speed = 2400;
  o.memory.vdd_mv = {1200, 1350};
  o.memory.vdd_index = 1;
  o.memory.dimm[0] = Module(kSamsung, 8192, {0x3A, 0x41, 0x7C, 0x02}, "M471A1K43CB1-CRC");
  o.memory.dimm[2] =
      Module(kSkHynix, 32768, {0x21, 0x9B, 0x44, 0x10}, "HMA84GS6AFR8N-UH", kSpdDdr4, kSpdModuleSoDimm, 2);
  o.memory.dimm[3] = Module(kMicron, 8192, {1, 2, 3, 4}, "8ATF1G64HZ-2G3B1"); // found, but no socket there
  Platform p(o);
  ASSERT_EQ(p.Load(), EFI_SUCCESS);

  // Produced during the entry point, the SMBIOS protocol being there already.
  auto t16 = p.Records(16);
  ASSERT_EQ(t16.size(), 1u);
  uint16_t array = HandleIn(t16[0]);
  Bytes e16;
  e16.u8(16).u8(23).u16(array).u8(3).u8(3).u8(3).u32((uint32_t)(3 * 16 * kGiBInKb)).u16(0xFFFE).u16(3).u64(0);
  e16.u8(0).u8(0);
  EXPECT_EQ(t16[0], e16.b);

  auto t17 = p.Records(17);
  ASSERT_EQ(t17.size(), 3u);
  EXPECT_EQ(t17[0], Type17Populated(HandleIn(t17[0]), array, 64, 64, 8192, 0x0D, 0x1A, 0x4080, 2400, 1, 1350,
                                    "ChannelA-DIMM0", "BANK 0", "Samsung", "3A417C02", "M471A1K43CB1-CRC    "));
  EXPECT_EQ(t17[1], Type17Empty(HandleIn(t17[1]), array, "ChannelA-DIMM1", "BANK 1"));
  EXPECT_EQ(t17[2], Type17Populated(HandleIn(t17[2]), array, 64, 64, 32768, 0x0D, 0x1A, 0x4080, 2400, 2, 1350,
                                    "ChannelB-DIMM0", "BANK 2", "SK Hynix", "219B4410", "HMA84GS6AFR8N-UH    "));

  auto t19 = p.Records(19);
  ASSERT_EQ(t19.size(), 1u);
  Bytes e19;
  uint32_t total_mb = 8192 + 32768 + 8192;
  e19.u8(19).u8(31).u16(HandleIn(t19[0])).u32(0).u32(total_mb * 1024 - 1).u16(array).u8(3).u64(0).u64(0);
  e19.u8(0).u8(0);
  EXPECT_EQ(t19[0], e19.b);

  EXPECT_TRUE(p.fw.trace().Problems().empty());
}

// Unknown makers as hexadecimal, serial digits in stored order, DDR3 part numbers from byte 11 with
// a zero byte shown as a blank; bank-1 makers; ECC, width extension and registered modules.
TEST(MemoryRecords, MakerSerialAndPartNumberTexts) {
  Options o;
  o.memory = MemoryInfo{};
  o.memory.ecc = true;
  o.memory.dimm[0] = Module({0x80, 0x13}, 4096, {0x01, 0xA2, 0x00, 0xFF}, "RMT3170EB68F9W", kSpdDdr3, kSpdModuleUdimm);
  o.memory.dimm[0].spd[11 + 4] = 0;  // a zero inside the part number
  o.memory.dimm[0].bus_width = 0x0B; // 64 bits + 8 bits of ECC
  o.memory.dimm[1] = Module(kKingston, 4096, {0xDE, 0xAD, 0xBE, 0xEF}, "9965525-155.A00LF", kSpdDdr3, kSpdModuleRdimm);
  o.memory.dimm[2] = Module(kTranscend, 4096, {0, 0, 0, 1}, "TS512MLK64V6H", kSpdDdr3, 0x07);
  o.memory.dimm[3] = Module(kElpida, 4096, {0, 0, 0, 2}, "EBJ41UF8BDU0-GN-F", kSpdDdr3, kSpdModuleSoDimm);
  Platform p(o);
  ASSERT_EQ(p.Load(), EFI_SUCCESS);

  const sim::smbios::Record *t16 = p.Find(16);
  ASSERT_NE(t16, nullptr);
  EXPECT_EQ(t16->bytes[6], 5) << "single-bit ECC";

  std::vector<const sim::smbios::Record *> t17;
  for (const auto &r : p.smbios.table().Records()) {
    if (r->Type() == 17) {
      t17.push_back(r.get());
    }
  }
  ASSERT_EQ(t17.size(), 4u);
  auto s0 = t17[0]->Strings();
  ASSERT_EQ(s0.size(), 6u);
  EXPECT_EQ(s0[2], "8013");
  EXPECT_EQ(s0[3], "01A200FF");
  EXPECT_EQ(s0[5], "RMT3 70EB68F9W    ");
  EXPECT_EQ(t17[0]->bytes[18], 0x18) << "DDR3";
  EXPECT_EQ(U16At(t17[0]->bytes, 10), 64);
  EXPECT_EQ(U16At(t17[0]->bytes, 8), 72);
  EXPECT_EQ(t17[0]->bytes[14], 0x09);
  EXPECT_EQ(U16At(t17[0]->bytes, 19), 0x4080);

  EXPECT_EQ(t17[1]->Strings()[2], "Kingston");
  EXPECT_EQ(t17[1]->bytes[14], 0x0C);
  EXPECT_EQ(U16At(t17[1]->bytes, 19), 0x2080) << "registered, synchronous";
  EXPECT_EQ(t17[2]->Strings()[2], "Transcend");
  EXPECT_EQ(t17[2]->bytes[14], 0x09) << "other module types";
  EXPECT_EQ(U16At(t17[2]->bytes, 19), 0x0080);
  EXPECT_EQ(t17[3]->Strings()[2], "Elpida");
  EXPECT_EQ(t17[3]->Strings()[5], "EBJ41UF8BDU0-GN-F ");
}

// The Size field defers to Extended Size from 0x7FFF MB on.
TEST(MemoryRecords, SizeAndExtendedSize) {
  struct Case {
    uint32_t mb;
    uint16_t size;
    uint32_t extended;
  } cases[] = {{16384, 16384, 0},
               {0x7FFE, 0x7FFE, 0},
               {0x7FFF, 0x7FFF, 0x7FFF},
               {32768, 0x7FFF, 32768},
               {262144, 0x7FFF, 262144}};
  for (const Case &c : cases) {
    Options o;
    o.memory = MemoryInfo{};
    o.memory.dimm[0] = Module(kMicron, c.mb, {1, 2, 3, 4}, "MTA16ATF2G64HZ");
    Platform p(o);
    ASSERT_EQ(p.Load(), EFI_SUCCESS);
    auto t17 = p.Records(17);
    ASSERT_EQ(t17.size(), 4u);
    EXPECT_EQ(U16At(t17[0], 12), c.size) << c.mb;
    EXPECT_EQ(U32At(t17[0], 28), c.extended) << c.mb;
  }
}

// Soldered memory counts with its own size in the array's capacity, and never as a socket.
TEST(MemoryRecords, SolderedMemoryCapacityAndForm) {
  struct Case {
    const char *what;
    uint8_t slot_a, slot_b;
    bool limit_8gb;
    uint32_t expected_kb;
    uint16_t devices;
    size_t records;
  } cases[] = {
      {"soldered in both channels, socket bits set", 0x01, 0x01, false, 8192 * 1024, 2, 2},
      {"soldered plus an open socket of 8 GiB", 0x03, 0x01, true, 8192 * 1024 + 8 * kGiBInKb, 3, 3},
      {"soldered without socket bits", 0x00, 0x00, false, 8192 * 1024, 0, 0},
  };
  for (const Case &c : cases) {
    Options o;
    o.memory = MemoryInfo{};
    o.memory.socket_limit_8gb = c.limit_8gb;
    o.memory.speed = 1866;
    o.memory.dimm[0] = Module(kSamsung, 4096, {1, 1, 1, 1}, "K4E6E304EB-EGCF", kSpdLpddr3Alt, kSpdModuleSoldered, 2);
    o.memory.dimm[2] = Module(kSkHynix, 4096, {2, 2, 2, 2}, "H9CCNNNBJTALAR", kSpdLpddr3Alt, kSpdModuleSoDimm, 2);
    o.slot_a = c.slot_a;
    o.slot_b = c.slot_b;
    Platform p(o);
    ASSERT_EQ(p.Load(), EFI_SUCCESS);
    auto t16 = p.Records(16);
    ASSERT_EQ(t16.size(), 1u) << c.what;
    EXPECT_EQ(U32At(t16[0], 7), c.expected_kb) << c.what;
    EXPECT_EQ(U16At(t16[0], 13), c.devices) << c.what;
    auto t17 = p.Records(17);
    ASSERT_EQ(t17.size(), c.records) << c.what;
    if (!t17.empty()) {
      EXPECT_EQ(t17[0][14], 0x0B) << "row of chips";
      EXPECT_EQ(t17[0][18], 0x1D) << "LPDDR3";
    }
  }
}

// Capacities and address ranges beyond the 32-bit fields use the extended fields.
TEST(MemoryRecords, LargeTotalsUseExtendedFields) {
  struct Case {
    uint64_t total_mb;
    uint32_t end_kb;
    uint64_t ext_end;
  } cases[] = {
      {4ull * 1024 * 1024 - 1, 0xFFFFFBFFu, 0},
      {4ull * 1024 * 1024, 0xFFFFFFFFu, 4ull * 1024 * 1024 * 1024 * 1024 - 1},
      {6ull * 1024 * 1024, 0xFFFFFFFFu, 6ull * 1024 * 1024 * 1024 * 1024 - 1},
  };
  for (const Case &c : cases) {
    Options o;
    o.memory = MemoryInfo{};
    o.memory.dimm[0] = Module(kMicron, 65536, {1, 2, 3, 4}, "MTA36ASF8G72PZ");
    o.memory.total_mb = (uint32_t)c.total_mb;
    Platform p(o);
    ASSERT_EQ(p.Load(), EFI_SUCCESS);
    auto t19 = p.Records(19);
    ASSERT_EQ(t19.size(), 1u);
    bool extended = c.ext_end != 0;
    EXPECT_EQ(U32At(t19[0], 4), extended ? 0xFFFFFFFFu : 0u) << c.total_mb;
    EXPECT_EQ(U32At(t19[0], 8), c.end_kb) << c.total_mb;
    EXPECT_EQ(U64At(t19[0], 15), 0u);
    EXPECT_EQ(U64At(t19[0], 23), c.ext_end) << c.total_mb;
  }

  // Maximum Capacity holds KB below 0x80000000 (2 TB); from exactly 2 TB on it is 0x80000000 and the
  // capacity in bytes goes to Extended Maximum Capacity.
  struct Capacity {
    uint32_t soldered_mb;
    uint32_t maximum;
    uint64_t extended;
  } capacities[] = {
      {2u * 1024 * 1024 - 1, 0x7FFFFC00u, 0},
      {2u * 1024 * 1024, 0x80000000u, 2ull << 40},
      {3u * 1024 * 1024, 0x80000000u, 3ull << 40},
  };
  for (const Capacity &c : capacities) {
    SCOPED_TRACE(c.soldered_mb);
    Options o;
    o.memory = MemoryInfo{};
    o.memory.dimm[0] = Module(kMicron, c.soldered_mb, {1, 2, 3, 4}, "MT40A", kSpdDdr4, kSpdModuleSoldered);
    o.slot_a = 0x01;
    o.slot_b = 0x00;
    Platform p(o);
    ASSERT_EQ(p.Load(), EFI_SUCCESS);
    auto t16 = p.Records(16);
    ASSERT_EQ(t16.size(), 1u);
    EXPECT_EQ(U32At(t16[0], 7), c.maximum);
    EXPECT_EQ(U64At(t16[0], 15), c.extended);
  }
}

// One part number start for every position: byte 9 when any populated module is DDR4 (0x0C) or
// LPDDR3 (0x0F), else byte 11 (DDR3, and the other LPDDR3 code 0xF1).
TEST(MemoryRecords, PartNumberStartFollowsTheModulesFitted) {
  // Bytes 9 to 28 of the SPD block: "ABCDEFGHIJKLMNOPQRST".
  auto module = [](uint8_t dram) {
    DimmInfo d = Module(kMicron, 4096, {1, 2, 3, 4}, "", dram, kSpdModuleSoDimm);
    for (int i = 0; i < 20; i++) {
      d.spd[9 + i] = (uint8_t)('A' + i);
    }
    return d;
  };
  struct Case {
    const char *what;
    std::vector<uint8_t> drams; // device types of positions 0, 1, ...
    const char *part;           // of position 0
  } cases[] = {
      {"DDR4", {kSpdDdr4}, "ABCDEFGHIJKLMNOPQRST"},
      {"LPDDR3 (0x0F)", {kSpdLpddr3}, "ABCDEFGHIJKLMNOPQRST"},
      {"LPDDR3 (0xF1)", {kSpdLpddr3Alt}, "CDEFGHIJKLMNOPQRST"},
      {"DDR3", {kSpdDdr3}, "CDEFGHIJKLMNOPQRST"},
      {"DDR3 beside LPDDR3 (0x0F)", {kSpdDdr3, kSpdLpddr3}, "ABCDEFGHIJKLMNOPQRST"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Options o;
    o.memory = MemoryInfo{};
    for (size_t i = 0; i < c.drams.size(); i++) {
      o.memory.dimm[i] = module(c.drams[i]);
    }
    Platform p(o);
    ASSERT_EQ(p.Load(), EFI_SUCCESS);
    const sim::smbios::Record *t17 = p.Find(17);
    ASSERT_NE(t17, nullptr);
    ASSERT_EQ(t17->Strings().size(), 6u);
    EXPECT_EQ(t17->Strings()[5], c.part);
  }
}

// Configured Voltage is the entry the HOB's voltage index names among its 48; an index past them
// gives none (0) rather than bytes of the channel data behind the table.
TEST(MemoryRecords, ConfiguredVoltageOfTheActiveEntry) {
  const std::pair<uint8_t, uint16_t> cases[] = {{0, 1100}, {47, 1147}, {48, 0}, {0xFF, 0}};
  for (auto [index, millivolts] : cases) {
    SCOPED_TRACE((int)index);
    Options o;
    o.memory.vdd_mv.clear();
    for (int i = 0; i < 48; i++) {
      o.memory.vdd_mv.push_back((uint16_t)(1100 + i));
    }
    o.memory.vdd_index = index;
    Platform p(o);
    ASSERT_EQ(p.Load(), EFI_SUCCESS);
    const sim::smbios::Record *t17 = p.Find(17);
    ASSERT_NE(t17, nullptr);
    EXPECT_EQ(U16At(t17->bytes, 38), millivolts);
  }
}

// The walk of the policy's configuration blocks stays inside the table size it gives: a memory
// block lying behind that size (or whose slot maps do) is not used, and every position counts.
TEST(MemoryRecords, PolicyTableWalkStaysInsideTheTableSize) {
  const EFI_GUID other = {0x11111111, 0x2222, 0x3333, {4, 4, 4, 4, 4, 4, 4, 4}};
  auto table = [&](uint16_t table_size) {
    Bytes t;
    t.u16(0).u16(table_size).u32(0);
    t.b.resize(30, 0);
    t.u16(2).u16(0).u16(0); // two blocks
    // A 28-byte block of another kind, then the memory block: 40 bytes, slot maps at 36 and 37.
    for (const auto &[guid, size] : {std::pair<EFI_GUID, uint16_t>{other, 28}, {gMemoryConfigBlockGuid, 40}}) {
      size_t start = t.b.size();
      t.u16(0).u16(size).u32(0);
      t.b.resize(start + 8);
      const uint8_t *g = (const uint8_t *)&guid;
      t.b.insert(t.b.end(), g, g + 16);
      t.b.resize(start + size, 0);
    }
    t.b[36 + 28 + 36] = 0x01; // channel A: DIMM 0 only
    t.b[36 + 28 + 37] = 0x00; // channel B: none
    return t.b;
  };
  const uint16_t full = 36 + 28 + 40;
  struct Case {
    const char *what;
    uint16_t table_size;
    size_t records;
  } cases[] = {
      {"memory block inside the table", full, 1},
      {"memory block header past the table size", 36 + 28 + 27, 4},
      {"slot maps past the table size", 36 + 28 + 36, 4},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Options o;
    o.policy = false;
    Platform p(o);
    static std::vector<uint8_t> bytes;
    bytes = table(c.table_size);
    bytes.resize(full + 64, 0);
    p.fw.InstallProtocol(nullptr, gMemoryPolicyProtocolGuid, bytes.data());
    ASSERT_EQ(p.Load(), EFI_SUCCESS);
    EXPECT_EQ(p.Records(17).size(), c.records);
  }
}

// Slot maps decide which positions get records; without the configuration block every position does.
TEST(MemoryRecords, SlotMapsAndMissingConfigurationBlock) {
  struct Case {
    const char *what;
    uint8_t slot_a, slot_b;
    bool config_block;
    size_t records;
    uint32_t capacity_kb;
  } cases[] = {
      {"single channel, two 16 GiB sockets", 0x03, 0x00, true, 2, 0x2000000},
      {"no sockets", 0x00, 0x00, true, 0, 0},
      {"no memory configuration block", 0x00, 0x00, false, 4, 4 * 0x1000000},
  };
  for (const Case &c : cases) {
    Options o;
    o.memory = MemoryInfo{};
    o.memory.dimm[0] = Module(kSamsung, 8192, {1, 2, 3, 4}, "M471A1K43CB1-CRC");
    o.slot_a = c.slot_a;
    o.slot_b = c.slot_b;
    o.config_block = c.config_block;
    Platform p(o);
    ASSERT_EQ(p.Load(), EFI_SUCCESS);
    EXPECT_EQ(p.Records(17).size(), c.records) << c.what;
    auto t16 = p.Records(16);
    ASSERT_EQ(t16.size(), 1u);
    EXPECT_EQ(U32At(t16[0], 7), c.capacity_kb) << c.what;
    EXPECT_EQ(p.Records(19).size(), 1u);
  }
}

// What an OS tool reads back: the extended fields of a 4 TB range, a 32 GB module, and an array of
// 3 TB soldered plus three open 16 GB sockets.
TEST(MemoryRecords, DmidecodeReadsExtendedFields) {
  SKIP_WITHOUT_DMIDECODE();
  Options o;
  o.memory = MemoryInfo{};
  o.memory.dimm[0] = Module(kMicron, 32768, {1, 2, 3, 4}, "MTA16ATF4G64HZ-3G2");
  o.memory.dimm[1] = Module(kMicron, 3u * 1024 * 1024, {1, 2, 3, 5}, "MT40A", kSpdDdr4, kSpdModuleSoldered);
  o.memory.total_mb = 4u * 1024 * 1024;
  Platform p(o);
  ASSERT_EQ(p.Load(), EFI_SUCCESS);
  std::string path = testing::TempDir() + "platforminfo-4tb.bin";
  std::vector<uint8_t> dump = p.smbios.table().Dump();
  std::ofstream(path, std::ios::binary).write((const char *)dump.data(), (std::streamsize)dump.size());
  std::string out = smbios_test::RunDmidecode(path, "-t 16,17,19");
  EXPECT_TRUE(smbios_test::MalformedMarks(out).empty()) << out;
  EXPECT_NE(out.find("Range Size: 4 TB"), std::string::npos) << out;
  EXPECT_NE(out.find("Size: 32 GB"), std::string::npos) << out;
  EXPECT_NE(out.find("Maximum Capacity: 3120 GB"), std::string::npos) << out;
}

// A memory HOB is used when it holds every field read, up to the last position's SPD bytes; the
// rest of the last channel's record is not needed.
TEST(MemoryRecords, HobHoldingTheFieldsReadIsEnough) {
  const size_t kLastSpdEnd = 222 + 293 + 61 + 61;
  // HOB lengths come in steps of 8 bytes, so the short case is a whole step short.
  for (size_t size : {kMemoryInfoSize, kLastSpdEnd, kLastSpdEnd - 8}) {
    Options o;
    o.memory_hob = false;
    o.memory.dimm[3] = Module(kMicron, 8192, {1, 2, 3, 4}, "8ATF1G64HZ-2G3B1");
    Platform p(o);
    std::vector<uint8_t> hob = MemoryInfoHob(o.memory);
    hob.resize(size);
    p.AddHob(gMemoryInfoHobGuid, hob);
    ASSERT_EQ(p.Load(), EFI_SUCCESS);
    bool whole = size >= kLastSpdEnd;
    EXPECT_EQ(p.Records(16).size(), whole ? 1u : 0u) << size;
    auto t17 = p.Records(17);
    ASSERT_EQ(t17.size(), whole ? 4u : 0u) << size;
    if (whole) {
      const auto *last = p.smbios.table().Find(HandleIn(t17[3]));
      ASSERT_NE(last, nullptr);
      EXPECT_EQ(last->Strings()[5], "8ATF1G64HZ-2G3B1    ") << size;
    }
  }
}

// A failed addition ends the type 17 loop; the array and the mapped address still come.
TEST(MemoryRecords, FailedAdditionEndsTheDeviceLoop) {
  Platform p;
  p.smbios.table().FailAdd(3); // type 16, first type 17, then this one fails
  ASSERT_EQ(p.Load(), EFI_SUCCESS);
  EXPECT_EQ(p.Records(16).size(), 1u);
  EXPECT_EQ(p.Records(17).size(), 1u);
  EXPECT_EQ(p.Records(19).size(), 1u);
}

} // namespace
} // namespace pinfo_test
