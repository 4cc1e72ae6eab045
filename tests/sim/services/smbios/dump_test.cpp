// The dump as dmidecode reads it: every structure decoded, none reported as malformed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "sim/services/smbios/smbios.h"
#include "tests/common/dmidecode.h"
#include "tests/sim/services/smbios/helpers.h"

using namespace smbios_test;

namespace {

// Fills an SMBIOS table by two routes, writes it to a file and checks the text that dmidecode
// prints for it. The BIOS, cache and processor records go in through AddPreexisting with handles
// of their own; the others go through the protocol, which assigns theirs. The memory array has to
// be added first, because the memory device and the mapped address range store the handle it
// receives.
std::vector<uint8_t> Processor() {
  std::vector<uint8_t> f(0x30 - 4, 0);
  // Lets the code use offsets from the start of the structure: f begins after the 4-byte header,
  // so offset 0x04 is f[0]. An offset below 4 would index outside the vector.
  auto at = [&](size_t off) -> uint8_t & { return f[off - 4]; };
  // Stores the low byte first: word(0x14, 3500), with 3500 being 0x0DAC, puts AC at 0x14 and 0D at
  // 0x15.
  auto word = [&](size_t off, uint16_t v) {
    at(off) = uint8_t(v);
    at(off + 1) = uint8_t(v >> 8);
  };
  at(0x04) = 1;    // Socket Designation
  at(0x05) = 3;    // Central Processor
  at(0x06) = 0xC6; // Core i7
  at(0x07) = 2;    // Manufacturer
  // The first four bytes are the CPUID signature 0x000806E9 and the last four the feature flags
  // 0xBFEBFBFF, both low byte first.
  const uint8_t id[] = {0xE9, 0x06, 0x08, 0x00, 0xFF, 0xFB, 0xEB, 0xBF};
  for (int i = 0; i < 8; i++) {
    at(0x08 + i) = id[i];
  }
  at(0x10) = 3; // Version
  at(0x11) = 0x8B;
  word(0x12, 100);
  word(0x14, 3500);
  word(0x16, 2700);
  at(0x18) = 0x41;
  at(0x19) = 0x01;
  // The three cache handles start here, for L1, L2 and L3. 0xFFFF means none is given, and 0x0003
  // has to equal the handle set in Level2Cache, since the processor record refers to the cache by
  // it.
  word(0x1A, 0xFFFF);
  word(0x1C, 0x0003);
  word(0x1E, 0xFFFF);
  at(0x23) = 2;
  at(0x24) = 2;
  at(0x25) = 4;
  word(0x26, 0x00FC);
  word(0x28, 0x00C6);
  word(0x2A, 2);
  word(0x2C, 2);
  word(0x2E, 4);
  return Structure(4, f, {"U3E1", "Intel(R) Corporation", "Intel(R) Core(TM) i7-7500U CPU @ 2.70GHz"}, 0x0004);
}

// The configuration word is 0x0181: its low three bits hold the level minus one, so 1 means level
// 2, and bit 7 marks the cache enabled. The installed size 0x0200 is 512 in units of 1 KB. With
// the header, 23 field bytes make the 27 that dmidecode reports.
std::vector<uint8_t> Level2Cache() {
  return Structure(7, {1,    0x81, 0x01, 0x00, 0x02, 0x00, 0x02, 0x02, 0x00, 0x02, 0x00, 0x00,
                       0x05, 0x05, 0x05, 0x00, 0x02, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00},
                   {"L2 Cache"}, 0x0003);
}

std::vector<uint8_t> MemoryDevice(uint16_t array) {
  std::vector<uint8_t> f(40 - 4, 0);
  auto word = [&](size_t off, uint16_t v) {
    f[off - 4] = uint8_t(v);
    f[off - 3] = uint8_t(v >> 8);
  };
  word(0x04, array);
  // 0xFFFE says that no error information is provided, as opposed to a handle of an error record.
  word(0x06, 0xFFFE);
  word(0x08, 64);
  word(0x0A, 64);
  // The size is in megabytes, so 8192 comes out as "8 GB".
  word(0x0C, 8192);
  f[0x0E - 4] = 13; // SODIMM
  f[0x10 - 4] = 1;
  f[0x11 - 4] = 2;
  f[0x12 - 4] = 0x1A; // DDR4
  word(0x13, 0x4080);
  word(0x15, 2133);
  f[0x17 - 4] = 3;
  f[0x18 - 4] = 4;
  f[0x19 - 4] = 5;
  f[0x1A - 4] = 6;
  f[0x1B - 4] = 1;
  word(0x20, 2133);
  // The configured voltage is in millivolts; 1200 is printed as "1.2 V".
  word(0x26, 1200);
  return Structure(17, f, {"ChannelA-DIMM0", "BANK 0", "Samsung", "01A200FF", "9876543210", "M471A1K43CB1-CRC"});
}

TEST(SmbiosDmidecode, DecodesEveryStructureOfTheDump) {
  SKIP_WITHOUT_DMIDECODE();
  sim::smbios::Service service;
  sim::smbios::Table &table = service.table();
  for (std::vector<uint8_t> rec : {BiosInformation(), Level2Cache(), Processor()}) {
    // Reads the handle back from bytes 2 and 3 of the record: 34 12 gives 0x1234. The shift binds
    // tighter than the OR.
    EFI_SMBIOS_HANDLE h = rec[2] | rec[3] << 8;
    ASSERT_EQ(table.AddPreexisting(&h, rec.data(), rec.size()), EFI_SUCCESS);
  }
  // The rest as a driver adds them.
  EFI_SMBIOS_PROTOCOL *p = service.protocol();
  // Takes the record by value because Header needs bytes it may point to as non-const. The
  // reserved handle asks the table to choose one, and the chosen handle is returned.
  auto add = [&](std::vector<uint8_t> rec) {
    EFI_SMBIOS_HANDLE h = EFI_SMBIOS_HANDLE_PI_RESERVED;
    EXPECT_EQ(p->Add(p, nullptr, &h, Header(rec)), EFI_SUCCESS);
    return h;
  };
  const EFI_SMBIOS_HANDLE array =
      add(Structure(16, {3, 3, 3, 0x00, 0x00, 0x00, 0x01, 0xFE, 0xFF, 0x02, 0x00, 0, 0, 0, 0, 0, 0, 0, 0}));
  add(MemoryDevice(array));
  // The range runs from 0 to 0x007FFFFF KB inclusive, which is 8388608 KB or 8 GB. The array's
  // handle is split into two bytes, low byte first.
  add(Structure(
      19,
      {0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0x7F, 0x00, uint8_t(array), uint8_t(array >> 8), 1, 0, 0, 0, 0, 0, 0, 0, 0,
       0,    0,    0,    0,    0,    0,    0,    0}));
  add(Structure(0x80, {1, 1, 0, 3, 1, 1, 0, 0}, {"Reference Code - CPU"}));

  // mkdtemp replaces the X characters in place, so this has to be a writable array rather than a
  // pointer to a literal.
  char dir[] = "/tmp/smbios-dump-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/smbios.bin";
  std::string error;
  ASSERT_TRUE(sim::smbios::WriteDump(table, path, &error)) << error;
  const std::string out = RunDmidecode(path);
  // The file can go before the checks, since they work on the captured text.
  unlink(path.c_str());
  rmdir(dir);

  EXPECT_NE(out.find("SMBIOS 3.2.0 present."), std::string::npos) << out;
  EXPECT_TRUE(MalformedMarks(out).empty()) << testing::PrintToString(MalformedMarks(out)) << "\n" << out;

  // 0x1234 is the default handle of the Structure helper, and 26 bytes is the header plus 22
  // fields.
  const std::string bios = HandleBlock(out, "Handle 0x1234, DMI type 0, 26 bytes");
  EXPECT_NE(bios.find("Vendor: Virell"), std::string::npos) << out;
  EXPECT_NE(bios.find("Version: V1.12"), std::string::npos) << bios;
  EXPECT_NE(bios.find("Release Date: 06/01/2018"), std::string::npos) << bios;
  const std::string cpu = HandleBlock(out, "Handle 0x0004, DMI type 4, 48 bytes");
  EXPECT_NE(cpu.find("Version: Intel(R) Core(TM) i7-7500U CPU @ 2.70GHz"), std::string::npos) << out;
  EXPECT_NE(cpu.find("L2 Cache Handle: 0x0003"), std::string::npos) << cpu;
  const std::string cache = HandleBlock(out, "Handle 0x0003, DMI type 7, 27 bytes");
  EXPECT_NE(cache.find("Configuration: Enabled, Not Socketed, Level 2"), std::string::npos) << out;
  EXPECT_NE(cache.find("Installed Size: 512 kB"), std::string::npos) << cache;

  ASSERT_EQ(TypeBlocks(out, 16).size(), 1u) << out;
  ASSERT_EQ(TypeBlocks(out, 17).size(), 1u) << out;
  const std::string dimm = TypeBlocks(out, 17)[0];
  for (const char *line : {"Locator: ChannelA-DIMM0", "Bank Locator: BANK 0", "Manufacturer: Samsung",
                           "Serial Number: 01A200FF", "Part Number: M471A1K43CB1-CRC", "Size: 8 GB", "Type: DDR4",
                           "Form Factor: SODIMM", "Configured Voltage: 1.2 V"}) {
    EXPECT_NE(dimm.find(line), std::string::npos) << line << "\n" << dimm;
  }
  // at(0) throws when no such block was found, where indexing an empty vector would be undefined.
  const std::string mapped = TypeBlocks(out, 19).at(0);
  EXPECT_NE(mapped.find("Range Size: 8 GB"), std::string::npos) << mapped;
  const std::string oem = TypeBlocks(out, 128).at(0);
  EXPECT_NE(oem.find("OEM-specific Type"), std::string::npos) << oem;
  EXPECT_NE(oem.find("Reference Code - CPU"), std::string::npos) << oem;
  // The test adds no end-of-table record, so finding one shows that the table or the dump supplies
  // it.
  EXPECT_NE(out.find("End Of Table"), std::string::npos) << out;
}

} // namespace
