// Drives without Disk Info named from the BIOS boot table, and optical drives hidden behind a
// RAID-mode controller.
#include "fixture.h"

namespace {

using bstest::Boot;
using bstest::kShow;
using bstest::kSmbios;

// The RAID-mode SATA controller at 17.0 (class 01, subclass 04, BAR5) and the IDE one at 1F.2.
std::string Machine(const std::string &raid_class = "21 00 04 01", const std::string &bar5 = "0xDF100000") {
  // Offset 8 of PCI configuration space holds revision, programming interface, subclass and base
  // class in that order, so "21 00 04 01" is class 01, subclass 04. Offset 0x24 is BAR5.
  return std::string(bstest::kMachine) +
         "devices:\n"
         "  - {pci: 0x17.0, vendor: 0x8086, id: 0x282A, set: [{offset: 8, bytes: \"" +
         raid_class + "\"}, {offset: 0x24, u32: " + bar5 + "}]}\n";
}

// A case that leaves out `machine` gets the default RAID-mode one, so only the cases about the
// controller itself need to name another.
struct Case {
  const char *what;
  std::string sections;
  std::vector<std::string> lines; // body lines after the summary (rows 13 on)
  std::string machine = Machine();
};

void Check(const Case &c) {
  auto r = Boot(std::string(kSmbios) + c.sections, kShow, c.machine);
  std::vector<std::string> s = r.Screen(1);
  // Fatal, because the loop below indexes rows 13 to 16, and Screen() returns no rows when the
  // snapshot is missing.
  ASSERT_EQ(s.size(), 25u) << c.what << "\n" << r.report;
  // All four rows are compared whatever the number of expected lines, and the rest must be blank.
  // An empty list thus asserts that the drive gets no line, and an unexpected extra line fails.
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(s[13 + i], i < c.lines.size() ? c.lines[i] : "") << c.what << ", body line " << i + 7 << "\n" << r.report;
  }
}

// Entries are pasted under the "entries" key, so each needs a four-space indent and a closing
// newline. Keys of the table itself, such as "fail", can follow at two spaces.
std::string Table(const std::string &entries) {
  return "legacy-boot-table:\n  entries:\n" + entries;
}

// Without Disk Info the drive cannot supply its own name, which is what brings the boot table into
// play. Table entries belong to this drive when they too say "channel: secondary".
const char kBbsDisk[] = "block-devices:\n  - {name: d, kind: ide, channel: secondary, disk-info: false}\n";

TEST(LegacyTables, BootTableNamesDrivesWithoutDiskInfo) {
  // The two long names bracket the limit of the line. 27 characters after the 12 of "Fixed Disk: "
  // make 39 and are shown; the 35-character description is cut to 32 and is still too long. A name
  // that does not fit is dropped whole, not shortened on screen.
  const Case cases[] = {
      {"a description, its blanks stripped",
       std::string(kBbsDisk) + Table("    - {description: \"  QEMU HARDDISK  \", channel: secondary}\n"),
       {"Fixed Disk: QEMU HARDDISK"}},
      {"segment 0: the fallback text",
       std::string(kBbsDisk) + Table("    - {description: none, channel: secondary}\n"),
       {"Fixed Disk: Unknow Device"}},
      {"not a hard disk: the optical label",
       std::string(kBbsDisk) + Table("    - {device-type: 3, description: DVD-ROM, channel: secondary}\n"),
       {"ATAPI CD-ROM: DVD-ROM"}},
      {"32 characters and no terminator in the table: cut there, too long for the line: the label alone",
       std::string(kBbsDisk) +
           Table("    - {description: \"ABCDEFGHIJKLMNOPQRSTUVWXYZ012345678\", channel: secondary}\n"),
       {"Fixed Disk:"}},
      {"27 characters still fit",
       std::string(kBbsDisk) + Table("    - {description: \"ABCDEFGHIJKLMNOPQRSTUVWXYZ0\", "
                                     "channel: secondary}\n"),
       {"Fixed Disk: ABCDEFGHIJKLMNOPQRSTUVWXYZ0"}},
      {"the first entry with the drive's path wins; entries without a path are passed over",
       std::string(kBbsDisk) + Table("    - {description: NOPATH, path: none}\n"
                                     "    - {description: FIRST, channel: secondary}\n"
                                     "    - {description: SECOND, channel: secondary}\n"),
       {"Fixed Disk: FIRST"}},
      {"no entry for the drive: the controller's name, none here",
       std::string(kBbsDisk) + Table("    - {description: OTHER}\n"),
       {"Fixed Disk:"}},
      {"no compatibility module: the label alone", kBbsDisk, {"Fixed Disk:"}},
  };
  for (const Case &c : cases) {
    Check(c);
  }
}

// A drive with neither Disk Info nor a pass-through controller (the compatibility module's own
// disk) is an ATA drive only when its boot table entry says mass storage and hard disk.
TEST(LegacyTables, ADriveWithoutPassThroughIsAFixedDiskOnlyByItsTableEntry) {
  // With pass-through off as well, nothing but the table can say what the drive is. The same
  // optical entry that gave a label in the test above gives no line here.
  const std::string drive =
      "block-devices:\n  - {name: d, kind: ide, channel: secondary, disk-info: false, pass-through: false}\n";
  // In the last case, drive e brings the pass-through to the controller both drives share, so d is
  // recognised before the table is read, and the table then only labels and names it. Drive e has
  // no entry of its own and shows the bare label.
  const Case cases[] = {
      {"a hard disk entry",
       drive + Table("    - {description: QEMU HARDDISK, channel: secondary}\n"),
       {"Fixed Disk: QEMU HARDDISK"}},
      {"any subclass of mass storage",
       drive + Table("    - {subclass: 4, description: RAID VOLUME, channel: secondary}\n"),
       {"Fixed Disk: RAID VOLUME"}},
      {"an optical entry: not recognised, no line",
       drive + Table("    - {device-type: 3, description: DVD-ROM, channel: secondary}\n"),
       {}},
      {"another class: no line", drive + Table("    - {class: 2, description: NIC, channel: secondary}\n"), {}},
      {"no entry for the drive: no line", drive + Table("    - {description: OTHER}\n"), {}},
      {"no compatibility module: no line", drive, {}},
      // The controller's pass-through, from another drive on it, comes first: the optical label.
      {"a pass-through on the controller decides before the table",
       drive + "  - {name: e, kind: ide, channel: primary, disk-info: false}\n" +
           Table("    - {device-type: 3, description: DVD-ROM, channel: secondary}\n"),
       {"ATAPI CD-ROM: DVD-ROM", "Fixed Disk:"}},
  };
  for (const Case &c : cases) {
    Check(c);
  }
  // Index 2 is the optical entry, so a case inserted before it would change what is booted here.
  // The drive is still found and classed, only not shown, and the report text is matched
  // literally, with its spelling and trailing blank.
  auto r = Boot(std::string(kSmbios) + cases[2].sections, kShow, Machine());
  EXPECT_TRUE(r.Has(": Class 10 (not recognised), name \"UnKnown Block Io Device \"\n")) << r.report;
}

TEST(LegacyTables, WithoutATableEntryTheManagingDriverNamesTheController) {
  // Gives the controller PCI I/O for a driver to hold. The marker and ATA Pass Thru are off, so it
  // does not count as a RAID controller that hides drives.
  const std::string ide_pci = "raid-controllers: [{pci: 0x1f.2, marker: false, ata-pass-thru: false}]\n";
  // The sources are tried in order: the boot table, the driver holding the ATA controller, then
  // one holding PCI I/O. The agent that is no driver is listed last in one case and first in the
  // other, so that simply taking the last or the first holder would fail one of them.
  const Case cases[] = {
      {"Component Name 2 of the driver holding the ATA controller",
       std::string(kBbsDisk) + "controller-drivers: [{name: Intel SATA Controller}]\n",
       {"Fixed Disk: Intel SATA Controller"}},
      {"the driver cannot name it, and there is no PCI I/O to ask: the label alone",
       std::string(kBbsDisk) + "controller-drivers: [{name: X, fail: {GetControllerName: EFI_UNSUPPORTED}}]\n",
       {"Fixed Disk:"}},
      {"a name too long for the line: the label alone",
       std::string(kBbsDisk) + "controller-drivers: [{name: Intel(R) 100 Series SATA Controller}]\n",
       {"Fixed Disk:"}},
      {"a driver with only the older Component Name, asked in en-US, through PCI I/O",
       std::string(kBbsDisk) + ide_pci + "controller-drivers: [{name: Legacy IDE, opens: pci-io, component-name: 1}]\n",
       {"Fixed Disk: Legacy IDE"}},
      {"an older driver that knows only eng gives no name",
       std::string(kBbsDisk) + ide_pci +
           "controller-drivers: [{name: Legacy IDE, opens: pci-io, component-name: 1, languages: [eng]}]\n",
       {"Fixed Disk:"}},
      {"only drivers are asked: an agent that merely got the protocol, after the driver, gives no name",
       std::string(kBbsDisk) +
           "controller-drivers: [{name: Intel SATA Controller}, {name: Tool, open-as: get-protocol}]\n",
       {"Fixed Disk: Intel SATA Controller"}},
      {"only drivers are asked through PCI I/O: an agent that merely got it, first, gives no name",
       std::string(kBbsDisk) + ide_pci +
           "controller-drivers: [{name: Tool, opens: pci-io, open-as: get-protocol}, "
           "{name: Legacy IDE, opens: pci-io, component-name: 1}]\n",
       {"Fixed Disk: Legacy IDE"}},
      {"a boot table entry wins over the driver's name",
       std::string(kBbsDisk) + Table("    - {description: FROM TABLE, channel: secondary}\n") +
           "controller-drivers: [{name: Intel SATA Controller}]\n",
       {"Fixed Disk: FROM TABLE"}},
  };
  for (const Case &c : cases) {
    Check(c);
  }
}

TEST(LegacyTables, OpticalDrivesBehindARaidControllerGetNoLine) {
  // An optical drive is used because only those are hidden; the last case puts a disk on the same
  // port and expects its line.
  const std::string dvd =
      "block-devices:\n  - {name: dvd, kind: sata, sata-port: 1, atapi: true, model: DVDRAM GUE1N}\n";
  // The first case meets every condition for hiding: the RAID class, a nonzero BAR5, the marker
  // and ATA Pass Thru. Each of the next four takes away just one, and the drive's line comes back.
  const Case cases[] = {
      {"RAID with its marker and ATA Pass Thru", dvd + "raid-controllers: [{pci: 0x17.0}]\n", {}},
      {"the marker without ATA Pass Thru",
       dvd + "raid-controllers: [{pci: 0x17.0, ata-pass-thru: false}]\n",
       {"ATAPI CD-ROM: DVDRAM GUE1N"}},
      {"no marker", dvd + "raid-controllers: [{pci: 0x17.0, marker: false}]\n", {"ATAPI CD-ROM: DVDRAM GUE1N"}},
      {"an AHCI controller never counts",
       dvd + "raid-controllers: [{pci: 0x17.0}]\n",
       {"ATAPI CD-ROM: DVDRAM GUE1N"},
       Machine("21 01 06 01")},
      {"no BAR5",
       dvd + "raid-controllers: [{pci: 0x17.0}]\n",
       {"ATAPI CD-ROM: DVDRAM GUE1N"},
       Machine("21 00 04 01", "0")},
      {"a disk behind the RAID controller is shown",
       "block-devices:\n  - {name: d, kind: sata, sata-port: 1, model: ST1000LM035}\nraid-controllers: [{pci: "
       "0x17.0}]\n",
       {"Fixed Disk: ST1000LM035"}},
  };
  for (const Case &c : cases) {
    Check(c);
  }
}

} // namespace

namespace {

// A failing GetBbsInfo leaves the table unknown: the drive falls back to its controller's name
// (none here, so the label alone), and the table is asked for again at the next showing. A
// table once given is kept.
TEST(LegacyTables, AFailedBootTableRequestIsMadeAgainAtTheNextShowing) {
  struct Case {
    const char *what, *fail;
    const char *first, *second;
    int requests;
  };
  // The request counts separate a kept table from one asked for again. A success at the first
  // showing serves the second, giving 1. A failure is not remembered as an answer, so the second
  // showing asks again, giving 2 whether or not that request succeeds.
  const Case cases[] = {
      {"no failure: asked once", "", "Fixed Disk: QEMU HARDDISK", "Fixed Disk: QEMU HARDDISK", 1},
      {"the first request fails", "  fail: {GetBbsInfo: {nth: 1}}\n", "Fixed Disk:", "Fixed Disk: QEMU HARDDISK", 2},
      {"every request fails", "  fail: {GetBbsInfo: EFI_OUT_OF_RESOURCES}\n", "Fixed Disk:", "Fixed Disk:", 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // The failure text continues the table's section, so it has to come directly after Table().
    // Restoring the screen between the two showings makes the second a fresh one within the same
    // boot.
    auto r = Boot(std::string(kSmbios) + kBbsDisk + Table("    - {description: QEMU HARDDISK, channel: secondary}\n") +
                      c.fail,
                  "  - load\n  - show-screen\n  - restore-screen\n  - show-screen\n", Machine());
    ASSERT_EQ(r.Screen(1).size(), 25u) << r.report;
    ASSERT_EQ(r.Screen(2).size(), 25u) << r.report;
    EXPECT_EQ(r.Screen(1)[13], c.first);
    EXPECT_EQ(r.Screen(2)[13], c.second);
    // The newline after the count keeps "x1" from also matching a longer number such as "x10".
    EXPECT_TRUE(r.Has("BIOS boot table: GetBbsInfo x" + std::to_string(c.requests) + "\n")) << r.report;
  }
}

} // namespace
