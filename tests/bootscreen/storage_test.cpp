// Storage devices of each kind and the body lines the screen gives them.
#include "fixture.h"

namespace {

using bstest::Boot;
using bstest::kShow;
using bstest::kSmbios;

// One machine and the device lines it should give. Most cases leave out the steps and get the
// plain load-and-show script from the default.
struct Case {
  const char *what;
  std::string devices;            // entries of block-devices
  std::vector<std::string> lines; // body lines after the summary (rows 13 on)
  std::string steps = kShow;
};

// Boots the case and compares rows 13 to 22 of the first captured screen. Rows beyond the expected
// lines must be empty, so a surplus line fails as surely as a missing one. A case can expect at
// most ten lines, as later ones would not be compared.
void Check(const Case &c) {
  auto r = Boot(std::string(kSmbios) + "block-devices:\n" + c.devices, c.steps);
  std::vector<std::string> s = r.Screen(1);
  ASSERT_EQ(s.size(), 25u) << c.what << "\n" << r.report;
  for (size_t i = 0; i < 10; ++i) {
    std::string want = i < c.lines.size() ? c.lines[i] : "";
    EXPECT_EQ(s[13 + i], want) << c.what << ", body line " << i + 7 << "\n" << r.report;
  }
}

// A disk on an AHCI port whose IDENTIFY data holds these bytes from word 27 (the model) on.
std::string ModelBytes(int port, const char *bytes) {
  return "  - {name: p" + std::to_string(port) + ", kind: sata, sata-port: " + std::to_string(port) +
         ", identify: {size: 512, set: [{offset: 54, bytes: \"" + bytes + "\"}]}}\n";
}

TEST(StorageLines, AtaDrivesOnAhciPortsAndTheLegacyIdeChannels) {
  const Case cases[] = {
      {"AHCI disk on port 2: label and 24 model characters",
       "  - {name: d, kind: sata, sata-port: 2, model: Samsung SSD 860 EVO M.2 500GB}\n",
       {"Fixed Disk: Samsung SSD 860 EVO M.2"}},
      {"17 characters and blanks",
       "  - {name: d, kind: sata, sata-port: 5, model: ST1000LM035-1RK1}\n",
       {"Fixed Disk: ST1000LM035-1RK1"}},
      {"port 6 is past the ports shown", "  - {name: d, kind: sata, sata-port: 6, model: ST1000LM035-1RK1}\n", {}},
      {"ATAPI drive",
       "  - {name: d, kind: sata, sata-port: 1, atapi: true, model: HL-DT-ST DVDRAM GUE1N}\n",
       {"ATAPI CD-ROM: HL-DT-ST DVDRAM GUE1N"}},
      {"IDE channels on the fixed paths, in order found",
       "  - {name: a, kind: ide, model: PRIMARY MASTER}\n"
       "  - {name: b, kind: ide, channel: secondary, drive: slave, model: SECONDARY SLAVE}\n"
       "  - {name: c, kind: ide, pci: 0x1f.5, channel: secondary, model: SECOND CONTROLLER}\n",
       {"Fixed Disk: PRIMARY MASTER", "Fixed Disk: SECONDARY SLAVE", "Fixed Disk: SECOND CONTROLLER"}},
      {"an IDE drive on another path", "  - {name: d, kind: ide, pci: 0x1f.1, model: ELSEWHERE}\n", {}},
      {"IDENTIFY of 512 non-zero bytes: only the model words are read",
       "  - {name: d, kind: sata, identify: {size: 512, set: [{offset: 0, bytes: \"40 40\"}, {offset: 2, text: "
       "\"" +
           std::string(509, 'A') + "\"}, {offset: 511, bytes: \"41\"}]}}\n",
       {"Fixed Disk: AAAAAAAAAAAAAAAAAAAAAAAA"}},
      {"CompactFlash word 0 values with bit 15 set are disks",
       "  - {name: a, kind: sata, sata-port: 1, identify: {size: 512, set: [{offset: 0, bytes: \"4a 84\"}, "
       "{offset: 54, text: \"FC\"}]}}\n"
       "  - {name: b, kind: sata, sata-port: 2, identify: {size: 512, set: [{offset: 0, bytes: \"8a 84\"}, "
       "{offset: 54, text: \"DC\"}]}}\n",
       {"Fixed Disk: CF", "Fixed Disk: CD"}},
      {"the swap stops before a model word with a zero byte: the first byte of (C, 0) shows, (0, C) ends it",
       ModelBytes(1, "42 41 43 00 45 44") + ModelBytes(2, "42 41 00 43 45 44"),
       {"Fixed Disk: ABC", "Fixed Disk: AB"}},
      {"Identify fails", "  - {name: d, kind: sata, model: X, disk-info-fail: {Identify: EFI_DEVICE_ERROR}}\n", {}},
  };
  for (const Case &c : cases) {
    Check(c);
  }
}

TEST(StorageLines, NvmeUsbAndTheKindsWithoutALine) {
  const std::string stick = "usb: {manufacturer: SanDisk, product-name: Ultra}";
  const Case cases[] = {
      {"NVMe model from Identify Controller",
       "  - {name: n, kind: nvme, model: WDC PC SN720 SDAPNTW-512G-1006}\n",
       {"NVMe Device: WDC PC SN720 SDAPNTW-512G-1006"}},
      {"NVMe Pass Thru fails", "  - {name: n, kind: nvme, model: X, nvme-fail: {PassThru: EFI_DEVICE_ERROR}}\n", {}},
      {"USB stick: maker, blank, product", "  - {name: u, kind: usb, " + stick + "}\n", {"USB Device: SanDisk Ultra"}},
      {"an empty maker string: the product follows the label",
       "  - {name: u, kind: usb, usb: {manufacturer: \"\", product-name: Ultra}}\n",
       {"USB Device: Ultra"}},
      {"no maker string at all: the descriptor cannot be read, no line",
       "  - {name: u, kind: usb, usb: {product-name: Ultra}}\n",
       {}},
      {"no language: no strings to ask, no line",
       "  - {name: u, kind: usb, usb: {product-name: Ultra, languages: []}}\n",
       {}},
      {"a name pointer without the signature is not followed",
       "  - {name: u, kind: usb, private-name: Stale, private-signature: false, " + stick + "}\n",
       {"USB Device: SanDisk Ultra"}},
      {"another driver changed DIAGSPLSHSCRN: USB storage not shown",
       "  - {name: u, kind: usb, " + stick + "}\n",
       {},
       "  - load\n  - set-variable: {name: DIAGSPLSHSCRN, guid: BOOT_SCREEN_VARIABLE_GUID, attributes: 6, u16: 0}\n"
       "  - show-screen\n"},
      {"SCSI disk, floppy, plain Block I/O and a partition: no lines",
       "  - {name: s, kind: scsi}\n  - {name: f, kind: floppy}\n  - {name: p, kind: plain}\n"
       "  - {name: q, kind: sata, partition: true, model: PART}\n",
       {}},
      {"plugged while shown: its line comes at once", "  - {name: u, kind: usb, present: plug, " + stick + "}\n", {}},
  };
  for (const Case &c : cases) {
    Check(c);
  }
  auto r = Boot(std::string(kSmbios) + "block-devices:\n  - {name: u, kind: usb, present: plug, " + stick + "}\n",
                "  - load\n  - show-screen\n  - plug: u\n  - restore-screen\n  - show-screen\n");
  EXPECT_EQ(r.Screen(2)[13], "USB Device: SanDisk Ultra");
  // Shown again: listed again, once.
  EXPECT_EQ(r.Screen(3)[13], "USB Device: SanDisk Ultra");
  EXPECT_EQ(r.Screen(3)[14], "");
}

// Disk Info that names neither IDE nor AHCI does not make an ATA drive: the later rules decide,
// and an ATA drive found by its controller gets no line from such a Disk Info.
TEST(StorageLines, DiskInfoOfAnotherInterface) {
  const Case cases[] = {
      {"an NVMe drive's own Disk Info",
       "  - {name: n, kind: nvme, disk-info: nvme, model: WDC PC SN720}\n",
       {"NVMe Device: WDC PC SN720"}},
      {"a USB stick's",
       "  - {name: u, kind: usb, disk-info: usb, usb: {manufacturer: SanDisk, product-name: Ultra}}\n",
       {"USB Device: SanDisk Ultra"}},
      {"a SATA drive behind ATA Pass Thru whose Disk Info names another interface",
       "  - {name: d, kind: sata, sata-port: 1, disk-info: 08F74BAA-EA36-41D9-9521-21A70F8780BC, model: SCSI "
       "BRIDGE}\n  - {name: e, kind: sata, sata-port: 2, disk-info: ahci, model: AHCI DISK}\n",
       {"Fixed Disk: AHCI DISK"}},
      {"an IDE drive's Disk Info on an AHCI port",
       "  - {name: d, kind: sata, sata-port: 3, disk-info: ide, model: X}\n",
       {}},
  };
  for (const Case &c : cases) {
    Check(c);
  }
  auto r = Boot(std::string(kSmbios) + "block-devices:\n" + cases[2].devices, kShow);
  EXPECT_TRUE(r.Has("    d (sata port 1 at 17.0), no line on the screen\n")) << r.report;
  EXPECT_TRUE(r.Has(": Class 0 (ATA or ATAPI drive), name \"UnKnown Block Io Device \"\n")) << r.report;
}

// A unit without USB I/O of its own is named only by the storage driver's record: the built-in
// "USB Device: " and the name, in an 80-character line a name that does not fit stays out of.
// With USB I/O the record is read only for a handle whose device path the unit's path names.
TEST(StorageLines, UsbUnitsAndTheStorageDriversRecord) {
  const std::string stick = "usb: {manufacturer: SanDisk, product-name: Ultra}";
  const std::string fits(67, 'N');
  const std::string long_name(68, 'L');
  const Case cases[] = {
      {"a unit with the record",
       "  - {name: u, kind: usb-unit, private-name: Kingston DT 101, " + stick + "}\n",
       {"USB Device: Kingston DT 101"}},
      {"a unit without the record: not the device's descriptors, no line",
       "  - {name: u, kind: usb-unit, " + stick + "}\n",
       {}},
      {"a unit whose record holds no name: the text alone",
       "  - {name: u, kind: usb-unit, private-signature: true, " + stick + "}\n",
       {"USB Device:"}},
      {"a name of 67 characters fills the line",
       "  - {name: u, kind: usb-unit, private-name: " + fits + "}\n",
       {"USB Device: " + fits}},
      {"a name of 68 characters does not fit: the text alone",
       "  - {name: u, kind: usb-unit, private-name: " + long_name + "}\n",
       {"USB Device:"}},
      {"USB I/O and no device path: no line, not even from the record",
       "  - {name: u, kind: usb, device-path: false, private-name: Kingston DT 101, " + stick + "}\n",
       {}},
  };
  for (const Case &c : cases) {
    Check(c);
  }
  // The unit's line does not depend on the package's label: with every string fetch failing it
  // is still shown (below the version text, the one summary line left).
  auto r = Boot(std::string(kSmbios) +
                    "hii: {fail: {GetString: EFI_NOT_FOUND}}\nblock-devices:\n"
                    "  - {name: u, kind: usb-unit, private-name: Kingston DT 101}\n  - {name: s, kind: usb, " +
                    stick + "}\n",
                kShow);
  std::vector<std::string> s = r.Screen(1);
  ASSERT_EQ(s.size(), 25u) << r.report;
  EXPECT_EQ(s[7], "V1.12") << r.report;
  EXPECT_EQ(s[8], "USB Device: Kingston DT 101") << r.report;
  EXPECT_EQ(s[9], "") << "the stick's line needs the label";
}

} // namespace

namespace {

// The report names the row of every line each device got, on every showing and when it came
// while the screen was up, whatever its name (a drive the boot table describes without a text
// too), and lists the driver's device records with what each was recognised as and its name.
TEST(StorageReport, EveryLineOfADeviceAndEveryRecordOfTheDriver) {
  auto r = Boot(std::string(bstest::kSmbios) +
                    "block-devices:\n"
                    "  - {name: d, kind: ide, channel: secondary, disk-info: false}\n"
                    "  - {name: s, kind: sata, sata-port: 2, model: WDC BLUE}\n"
                    "  - {name: f, kind: floppy}\n"
                    "  - {name: u, kind: usb, present: plug, usb: {manufacturer: SanDisk, product-name: Ultra}}\n"
                    "input-devices:\n  - {name: k, kind: usb-keyboard, present: plug}\n"
                    "legacy-boot-table:\n  entries:\n    - {description: none, channel: secondary}\n",
                "  - load\n  - show-screen\n  - plug: [u, k]\n  - restore-screen\n  - show-screen\n");
  std::vector<std::string> first = r.Screen(1), again = r.Screen(3);
  ASSERT_EQ(first.size(), 25u);
  EXPECT_EQ(first[13], "Fixed Disk: Unknow Device");
  EXPECT_EQ(again[15], "USB Device: SanDisk Ultra");
  EXPECT_TRUE(r.Has("    d (ide secondary master at 1F.2), row 13: \"Fixed Disk: Unknow Device\"; "
                    "row 13: \"Fixed Disk: Unknow Device\"\n"))
      << r.report;
  EXPECT_TRUE(r.Has("    s (sata port 2 at 17.0), asked: Identify x2, row 14: \"Fixed Disk: WDC BLUE\"; "
                    "row 14: \"Fixed Disk: WDC BLUE\"\n"))
      << r.report;
  EXPECT_TRUE(r.Has("    f (floppy at 1F.0), no line on the screen\n")) << r.report;
  EXPECT_TRUE(r.Has("    u (usb at 14.0), asked: string descriptors x4, row 15: \"USB Device: SanDisk Ultra\"; "
                    "row 15: \"USB Device: SanDisk Ultra\"\n"))
      << r.report;
  const char *records[] = {
      "  screen driver's device records:\n",
      ": Class 0 (ATA or ATAPI drive), name \"UnKnown Block Io Device \"\n",
      ": Class 0 (ATA or ATAPI drive), name \"Fixed Disk: WDC BLUE                \"\n",
      ": Class 3 (ISA floppy drive), name \"ISA Floppy \"\n",
      ": Class 1 (USB mass storage), name \"USB Device: SanDisk Ultra\"\n",
      ": Class 5 (USB keyboard), name \"USB Keyboard Device\"\n",
  };
  size_t at = 0;
  for (const char *line : records) {
    size_t found = r.report.find(line, at);
    EXPECT_NE(found, std::string::npos) << line << "\n" << r.report;
    at = found == std::string::npos ? at : found;
  }
}

} // namespace
