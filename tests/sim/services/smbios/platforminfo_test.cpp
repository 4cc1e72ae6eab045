// platforminfo's structures in the published table, read back the way a user reads them: dmidecode
// on the smbios.bin of a boot.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "sim/core/firmware.h"
#include "sim/platform/platform.h"
#include "tests/common/dmidecode.h"

using sim::platform::Platform;
using namespace smbios_test;

namespace {

// Four sockets: A0 Samsung 8 GB, A1 empty, B0 Kingston 16 GB, B1 Micron 32 GB.
std::string Description(const char *protocol, const char *sequence) {
  // The raw string is closed and reopened around the two inserted values, so the boots differ in
  // protocol and sequence alone. sequence must be a YAML flow list such as "[load, end-of-dxe]",
  // since it lands unquoted after its key.
  return std::string("smbios:\n  protocol: ") + protocol + R"(
  records:
    - {type: 0, handle: 0, data: "01 02 00 f0 03 ff 80 98 09 0c 00 00 00 00 03 09 01 12 ff ff 10 00",
       strings: ["Virell", "V1.12", "06/01/2018"]}
drivers: [platforminfo]
platforminfo:
  memory:
    speed: 2400
    vdd-mv: [1200]
    policy: {slot-map-a: 3, slot-map-b: 3}
    dimms:
      A0: {maker: samsung, size-mb: 8192, serial: "01 A2 00 FF", part: M471A1K43CB1-CRC, dram: ddr4, module: so-dimm}
      B0: {maker: kingston, size-mb: 16384, serial: "11 22 33 44", part: KCP424SD8-16, dram: ddr4, module: so-dimm, ranks: 2}
      B1: {maker: micron, size-mb: 32768, serial: "AA BB CC DD", part: MTA16ATF4G64HZ-2G6, dram: ddr4, module: so-dimm}
  me: {firmware: 11.8.50.3425, sku: consumer, mebx: 11.0.0.0012}
  version-record-type: 0xDD
sequence: )" +
         sequence + "\n";
}

// What the dmidecode block of one socket must contain. lines stays empty for an empty socket,
// which is then checked by locator, bank and size only.
struct Expected {
  const char *locator, *bank, *size;
  std::vector<const char *> lines;
};

// Each boot goes from description to run, to a temporary file holding smbios.bin, to dmidecode's
// text, which is then cut into blocks by structure type. Both boots are held to the same
// expectations, so the moment the protocol appears must not change the table.
TEST(SmbiosWithPlatforminfo, DmidecodeListsTheMemoryAndVersionStructures) {
  SKIP_WITHOUT_DMIDECODE();
  const struct {
    const char *protocol, *sequence;
  } boots[] = {
      {"at-load", "[load, end-of-dxe]"},
      {"later", "[load, install-smbios, end-of-dxe]"}, // the records wait for the protocol
  };
  for (const auto &b : boots) {
    SCOPED_TRACE(b.protocol);
    sim::desc::Diagnostics diag;
    auto p = Platform::LoadText(Description(b.protocol, b.sequence), "small.yaml", diag);
    ASSERT_TRUE(p) << diag.Text();
    ASSERT_TRUE(p->Run()) << p->error();
    // Asserted here because at("smbios.bin") below would throw if the boot had written no such
    // file.
    ASSERT_EQ(p->output_files().count("smbios.bin"), 1u) << p->ReportText();
    const auto adds = p->firmware()->trace().Find("SmbiosAdd");
    // The sum is 10. The type 0 record from the description is not among these calls, although it
    // must show up in the dump.
    ASSERT_EQ(adds.size(), 1u + 4 + 1 + 4) << "types 16, 17 per socket, 19 and four version records";
    for (const auto *add : adds) {
      EXPECT_EQ(add->Caller, "platforminfo") << add->Text();
    }
    char path[] = "/tmp/smbios-pi-XXXXXX";
    // mkstemp writes the chosen name over the X characters, so path has to be a writable array and
    // not a literal.
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    const std::vector<uint8_t> &dump = p->output_files().at("smbios.bin");
    ASSERT_EQ(write(fd, dump.data(), dump.size()), static_cast<ssize_t>(dump.size()));
    close(fd);
    // dmidecode opens the file by name, so it must be fully written before this call and may be
    // unlinked only after it.
    const std::string out = RunDmidecode(path);
    unlink(path);

    EXPECT_TRUE(MalformedMarks(out).empty()) << testing::PrintToString(MalformedMarks(out)) << "\n" << out;
    EXPECT_NE(out.find("BIOS Information"), std::string::npos) << "the structures from before the drivers stay";

    const std::vector<std::string> arrays = TypeBlocks(out, 16);
    ASSERT_EQ(arrays.size(), 1u) << out;
    for (const char *line : {"Physical Memory Array", "Use: System Memory", "Number Of Devices: 4"}) {
      EXPECT_NE(arrays[0].find(line), std::string::npos) << line << "\n" << arrays[0];
    }

    // In socket order A0, A1, B0, B1, which gives banks 0 to 3. Values are the description's in
    // dmidecode's form: 8192 MB reads 8 GB, 1200 mV reads 1.2 V, and the serial loses its spaces.
    // A0 gives no ranks and must read as rank 1.
    const std::vector<Expected> dimms = {
        {"ChannelA-DIMM0",
         "BANK 0",
         "Size: 8 GB",
         {"Manufacturer: Samsung", "Serial Number: 01A200FF", "Part Number: M471A1K43CB1-CRC", "Speed: 2400 MT/s",
          "Configured Voltage: 1.2 V", "Type: DDR4", "Rank: 1"}},
        {"ChannelA-DIMM1", "BANK 1", "Size: No Module Installed", {}},
        {"ChannelB-DIMM0",
         "BANK 2",
         "Size: 16 GB",
         {"Manufacturer: Kingston", "Serial Number: 11223344", "Part Number: KCP424SD8-16", "Speed: 2400 MT/s",
          "Configured Voltage: 1.2 V", "Rank: 2"}},
        {"ChannelB-DIMM1",
         "BANK 3",
         "Size: 32 GB",
         {"Manufacturer: Micron", "Serial Number: AABBCCDD", "Part Number: MTA16ATF4G64HZ-2G6", "Speed: 2400 MT/s",
          "Configured Voltage: 1.2 V"}},
    };
    const std::vector<std::string> devices = TypeBlocks(out, 17);
    // Blocks are matched with sockets by position, so the counts must agree before devices[i] is
    // used.
    ASSERT_EQ(devices.size(), dimms.size()) << out;
    for (size_t i = 0; i < dimms.size(); i++) {
      const std::string &block = devices[i];
      EXPECT_NE(block.find("DMI type 17, 40 bytes"), std::string::npos) << block;
      // The leading tab ties the match to the start of the line, since "Locator: " also occurs
      // inside "Bank Locator: ".
      EXPECT_NE(block.find(std::string("\tLocator: ") + dimms[i].locator), std::string::npos) << block;
      EXPECT_NE(block.find(std::string("Bank Locator: ") + dimms[i].bank), std::string::npos) << block;
      EXPECT_NE(block.find(dimms[i].size), std::string::npos) << block;
      for (const char *line : dimms[i].lines) {
        EXPECT_NE(block.find(line), std::string::npos) << line << "\n" << block;
      }
    }

    const std::vector<std::string> mapped = TypeBlocks(out, 19);
    ASSERT_EQ(mapped.size(), 1u) << out;
    // 8 + 16 + 32 GB; the empty socket adds nothing. The partition width equals the three fitted
    // modules, not the four sockets.
    EXPECT_NE(mapped[0].find("Range Size: 56 GB"), std::string::npos) << mapped[0];
    EXPECT_NE(mapped[0].find("Partition Width: 3"), std::string::npos) << mapped[0];

    // Processor, management engine, PCH and system agent, in that order, with their lengths.
    const std::vector<std::string> versions = TypeBlocks(out, 0xDD);
    // 0xDD, set by version-record-type, is the 221 in the headings below. The count is asserted
    // first because the loop indexes four blocks.
    ASSERT_EQ(versions.size(), 4u) << out;
    const char *const kHeads[] = {"DMI type 221, 26 bytes", "DMI type 221, 26 bytes", "DMI type 221, 75 bytes",
                                  "DMI type 221, 54 bytes"};
    const char *const kFirst[] = {"Reference Code - CPU", "Reference Code - ME 11.0", "Reference Code - SKL PCH",
                                  "Reference Code - SA - System Agent"};
    for (size_t i = 0; i < 4; i++) {
      EXPECT_NE(versions[i].find(kHeads[i]), std::string::npos) << versions[i];
      EXPECT_NE(versions[i].find("OEM-specific Type"), std::string::npos) << versions[i];
      EXPECT_NE(versions[i].find(kFirst[i]), std::string::npos) << versions[i];
    }
  }
}

} // namespace
