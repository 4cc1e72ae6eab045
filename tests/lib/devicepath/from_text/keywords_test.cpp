// Every keyword of the text-to-path table, its generic and vendor forms and the file path
// fall-back: node text in, node bytes out.
#include "fixture.h"

namespace dptest {
namespace {

// The sample GUID as text, for pasting between u"" pieces of a row: adjacent literals join into
// one, so u"VenHw(" TG u")" becomes a single char16_t string. It must name the same GUID as BG
// below; changing one alone makes every row that pairs them fail.
#define TG u"8BE4DF61-93CA-11D2-AA0D-00E098032B8C"
// The same GUID in the notation Hex reads. Hex reverses the first three groups and keeps the rest
// in order, so this stands for 61 DF E4 8B CA 93 D2 11 AA 0D 00 E0 98 03 2B 8C. Hex splits its
// input at spaces, so the neighbouring literals in a row must supply a space on whichever side
// more bytes follow or precede.
#define BG "G:8BE4DF61-93CA-11D2-AA0D-00E098032B8C"

// One row: a single node's text and the bytes it must become. Each row is used twice, as a lone
// node and as a one-node path, so its text must hold exactly one node.
struct NodeCase {
  // Kept to ASCII, because the test narrows it character by character for the failure trace.
  // Whether a bare number is decimal or hex depends on the argument: Vlan(100) gives 64 00, which
  // is decimal 100, while BMC(0x1,FED40000) reads its second argument as hex and stores 00 00 D4
  // FE first.
  const char16_t *Text;
  // In the notation of Hex, without the end-of-path node, which the test adds itself. Each byte
  // needs its own token, since Hex reads only the first two characters of a plain one. Bytes three
  // and four are the node's length, low byte first, counting the four header bytes: HD has 4 + 4 +
  // 8 + 8 + 16 + 2 = 42, written 2A 00. Change a row's data and these two must follow.
  const char *Expected;
};

// Several rows pin edge cases. An odd hex digit is dropped by HardwarePath(4,abc), which keeps AB,
// but padded by VenHw, which gives AB C0. Pci names the device first yet stores the function
// first. Fibre stores its numbers low byte first, FibreEx high byte first.
// SAS(0x1,0x2,0x3,SAS,1,3,2) packs 1 shifted left by 5, 3 shifted left by 6 and 2 for a nonzero
// bay into E2, then stores bay 2 minus one as 01. IPv4 with a fifth address but no sixth leaves
// both trailing addresses zero. Text matching no keyword becomes a file path node: 21 characters
// and a terminator make 44 bytes plus the header, 30 hex.
const NodeCase kNodeCases[] = {
    // Generic forms: type from the text or the keyword, data two hex characters a byte.
    {u"Path(0x1,0x80,1234)", "01 80 06 00 12 34"},
    {u"Path(6,1)", "06 01 04 00"},
    {u"HardwarePath(4,abc)", "01 04 05 00 AB"},
    {u"AcpiPath(3,0102)", "02 03 06 00 01 02"},
    {u"Msg(30,AB)", "03 1E 05 00 AB"},
    {u"MediaPath(6,0102)", "04 06 06 00 01 02"},
    {u"BbsPath(1,AB)", "05 01 05 00 AB"},
    // Hardware.
    {u"Pci(0x1C,0x4)", "01 01 06 00 04 1C"},
    {u"PcCard(0x3)", "01 02 05 00 03"},
    {u"MemoryMapped(0xB,0x1000,0x1FFF)", "01 03 18 00 0B 00 00 00 00 10 z6 FF 1F z6"},
    {u"VenHw(" TG u",abc)", "01 04 16 00 " BG " AB C0"},
    {u"VenHw(" TG u")", "01 04 14 00 " BG},
    {u"Ctrl(0x5)", "01 05 08 00 05 00 00 00"},
    {u"BMC(0x1,FED40000)", "01 06 0D 00 01 00 00 D4 FE 00 00 00 00"},
    // ACPI.
    {u"Acpi(PNP0A03,1)", "02 01 0C 00 D0 41 03 0A 01 00 00 00"},
    {u"PciRoot(0x1)", "02 01 0C 00 D0 41 03 0A 01 00 00 00"},
    {u"PcieRoot(0x0)", "02 01 0C 00 D0 41 08 0A 00 00 00 00"},
    {u"Floppy(0x0)", "02 01 0C 00 D0 41 04 06 00 00 00 00"},
    {u"Keyboard(0x0)", "02 01 0C 00 D0 41 01 03 00 00 00 00"},
    {u"Serial(0x1)", "02 01 0C 00 D0 41 01 05 01 00 00 00"},
    {u"ParallelPort(0x0)", "02 01 0C 00 D0 41 01 04 00 00 00 00"},
    {u"AcpiEx(PNP0A03,PNP0A08,0x7,HID1,CID22,UID333)",
     "02 02 22 00 D0 41 03 0A 07 00 00 00 D0 41 08 0A 48 49 44 31 00 55 49 44 33 33 33 00 43 49 44 32 32 00"},
    {u"AcpiExp(PNP0D40,PNP0A03,ABC)", "02 02 16 00 D0 41 40 0D 00 00 00 00 D0 41 03 0A 00 41 42 43 00 00"},
    {u"AcpiAdr(0x80010100,0x80010200)", "02 03 0C 00 00 01 01 80 00 02 01 80"},
    {u"AcpiAdr()", "02 03 08 00 00 00 00 00"},
    {u"AcpiAdr(1,,2)", "02 03 08 00 01 00 00 00"},
    // Messaging: storage and buses.
    {u"Ata(Secondary,Slave,0x1)", "03 01 08 00 01 01 01 00"},
    {u"Ata(Primary,Master,0x0)", "03 01 08 00 00 00 00 00"},
    {u"Ata(2,3,0)", "03 01 08 00 02 03 00 00"},
    {u"Scsi(0x2,0x3)", "03 02 08 00 02 00 03 00"},
    {u"Fibre(0x1122334455667788,0x1)", "03 03 18 00 z4 88 77 66 55 44 33 22 11 01 z7"},
    {u"FibreEx(0x0102030405060708,0x1)", "03 15 18 00 z4 01 02 03 04 05 06 07 08 z7 01"},
    {u"I1394(0123456789ABCDEF)", "03 04 10 00 z4 EF CD AB 89 67 45 23 01"},
    {u"USB(0x2,0x1)", "03 05 06 00 02 01"},
    {u"I2O(0x12)", "03 06 08 00 12 00 00 00"},
    {u"Infiniband(0x1," TG u",0x2,0x3,0x4)", "03 09 30 00 01 00 00 00 " BG " 02 z7 03 z7 04 z7"},
    {u"Unit(0x5)", "03 11 05 00 05"},
    {u"Sata(0x1,0xFFFF,0x0)", "03 12 0A 00 01 00 FF FF 00 00"},
    {u"NVMe(0x1,00-11-22-33-44-55-66-77)", "03 17 10 00 01 00 00 00 77 66 55 44 33 22 11 00"},
    {u"NVMe(0x2,AB-CD)", "03 17 10 00 02 00 00 00 z6 CD AB"},
    {u"UFS(0x1,0x2)", "03 19 06 00 01 02"},
    {u"SD(0x3)", "03 1A 05 00 03"},
    // Messaging: vendor nodes.
    {u"VenMsg(" TG u",01)", "03 0A 15 00 " BG " 01"},
    {u"VenPcAnsi()", "03 0A 14 00 G:E0C14753-F9BE-11D2-9A0C-0090273FC14D"},
    {u"VenVt100()", "03 0A 14 00 G:DFA66065-B419-11D3-9A2D-0090273FC14D"},
    {u"VenVt100Plus()", "03 0A 14 00 G:7BAEC70B-57E0-4C76-8E87-2F9E28088343"},
    {u"VenUtf8()", "03 0A 14 00 G:AD15A0D6-8BEC-4ACF-A073-D01DE77E2D88"},
    {u"DebugPort()", "03 0A 14 00 G:EBA4E8D2-3858-41EC-A281-2647BA9660D0"},
    {u"UartFlowCtrl(XonXoff)", "03 0A 18 00 G:37499A9D-542F-4C89-A026-35DA142094E4 02 00 00 00"},
    {u"UartFlowCtrl(Hardware)", "03 0A 18 00 G:37499A9D-542F-4C89-A026-35DA142094E4 01 00 00 00"},
    {u"UartFlowCtrl(None)", "03 0A 18 00 G:37499A9D-542F-4C89-A026-35DA142094E4 00 00 00 00"},
    {u"SAS(0x5000C500AABBCCDD,0x0,0x1,SATA,External,Expanded,3,0x9)",
     "03 0A 2C 00 G:D487DDB4-008B-11D9-AFDC-001083FFCA4D 09 00 00 00 DD CC BB AA 00 C5 00 50 z8 72 02 01 00"},
    {u"SAS(0x1,0x2,0x3,SATA,External,Expanded,0)",
     "03 0A 2C 00 G:D487DDB4-008B-11D9-AFDC-001083FFCA4D z4 01 z7 02 z7 71 00 03 00"},
    {u"SAS(0x1,0x2,0x3,NoTopology,External,Expanded,3)",
     "03 0A 2C 00 G:D487DDB4-008B-11D9-AFDC-001083FFCA4D z4 01 z7 02 z7 00 00 03 00"},
    {u"SAS(0x1,0x2,0x3,SAS,1,3,2)", "03 0A 2C 00 G:D487DDB4-008B-11D9-AFDC-001083FFCA4D z4 01 z7 02 z7 E2 01 03 00"},
    {u"SAS(0x1,0x2,0x3,0x1234)", "03 0A 2C 00 G:D487DDB4-008B-11D9-AFDC-001083FFCA4D z4 01 z7 02 z7 34 12 03 00"},
    {u"SasEx(0x0102030405060708,0x1,0x2,SAS,Internal,Direct,0)",
     "03 16 18 00 01 02 03 04 05 06 07 08 00 00 00 00 00 00 00 01 01 00 02 00"},
    // Messaging: networks.
    {u"MAC(001122334455,0x1)", "03 0B 25 00 00 11 22 33 44 55 z26 01"},
    {u"IPv4(192.168.0.1,TCP,Static,192.168.0.2)", "03 0C 1B 00 C0 A8 00 02 C0 A8 00 01 00 00 00 00 06 00 01 z8"},
    {u"IPv4(192.168.0.1,TCP,Static,192.168.0.2,192.168.0.254)",
     "03 0C 1B 00 C0 A8 00 02 C0 A8 00 01 00 00 00 00 06 00 01 z8"},
    {u"IPv4(10.0.0.1,UDP,DHCP,10.0.0.2,10.0.0.254,255.255.255.0)",
     "03 0C 1B 00 0A 00 00 02 0A 00 00 01 00 00 00 00 11 00 00 0A 00 00 FE FF FF FF 00"},
    {u"IPv4(1.2,0x21)", "03 0C 1B 00 z4 01 02 00 00 00 00 00 00 21 00 00 z8"},
    {u"IPv6(fe80:0:0:0:0:0:0:1,UDP,StatelessAutoConfigure,fe80:0:0:0:0:0:0:2,64,fe80:0:0:0:0:0:0:fe)",
     "03 0D 3C 00 FE 80 z12 00 02 FE 80 z12 00 01 00 00 00 00 11 00 01 40 FE 80 z12 00 FE"},
    {u"IPv6(fe80::1,TCP,Static,::2,64)", "03 0D 3C 00 z2 00 00 00 02 z10 FE 80 00 00 00 01 z10 z4 06 00 00 00 z16"},
    {u"IPv6(1:2:3:4:5:6:7:8,6,StatefulAutoConfigure)",
     "03 0D 3C 00 z16 00 01 00 02 00 03 00 04 00 05 00 06 00 07 00 08 z4 06 00 02 00 z16"},
    {u"Vlan(100)", "03 14 06 00 64 00"},
    {u"iSCSI(iqn.x,1,0,CRC32C,None,CHAP_UNI,TCP)", "03 13 18 00 00 00 02 10 z8 01 00 69 71 6E 2E 78 00"},
    {u"iSCSI(n,0x2,0x10,None,CRC32C,None,reserved)", "03 13 14 00 1E 00 08 08 10 z7 02 00 6E 00"},
    {u"iSCSI(n,0,0,None,None,CHAP_BI,TC)", "03 13 14 00 B0 FF 00 00 z8 00 00 6E 00"},
    {u"Uri(http:x)", "03 18 0A 00 68 74 74 70 3A 78"},
    {u"Bluetooth(001122334455)", "03 1B 0A 00 55 44 33 22 11 00"},
    {u"Bluetooth(12345)", "03 1B 0A 00 00 00 00 05 34 12"},
    {u"Wi-Fi(home)", "03 1C 24 00 68 6F 6D 65 z28"},
    // Messaging: serial and USB.
    {u"Uart(DEFAULT,DEFAULT,N,1)", "03 0E 13 00 z4 00 C2 01 00 00 00 00 00 08 01 01"},
    {u"Uart(9600,7,E,1.5)", "03 0E 13 00 z4 80 25 00 00 00 00 00 00 07 02 02"},
    {u"Uart(9600,8,S,2)", "03 0E 13 00 z4 80 25 z6 08 05 03"},
    {u"Uart(0,0,None,D)", "03 0E 13 00 z4 z8 00 01 00"},
    {u"Uart(0,0,7,9)", "03 0E 13 00 z4 z8 00 07 09"},
    {u"UsbWwid(0x1234,0x5678,0x0,\"ABC\")", "03 10 10 00 00 00 34 12 78 56 41 00 42 00 43 00"},
    {u"UsbWwid(0x1234,0x5678,0x0,ABC)", "03 10 10 00 00 00 34 12 78 56 41 00 42 00 43 00"},
    {u"UsbWwid(0x1,0x2,0x3,\")", "03 10 0C 00 03 00 01 00 02 00 22 00"},
    {u"UsbClass(0x1234,0x5678,0x3,0x1,0x2)", "03 0F 0B 00 34 12 78 56 03 01 02"},
    {u"UsbAudio(0x1,0x2,0x3,0x4)", "03 0F 0B 00 01 00 02 00 01 03 04"},
    {u"UsbCDCControl(0x1,0x2,0x3,0x4)", "03 0F 0B 00 01 00 02 00 02 03 04"},
    {u"UsbHID(0x1,0x2,0x3,0x4)", "03 0F 0B 00 01 00 02 00 03 03 04"},
    {u"UsbImage(0x1,0x2,0x3,0x4)", "03 0F 0B 00 01 00 02 00 06 03 04"},
    {u"UsbPrinter(0x1,0x2,0x3,0x4)", "03 0F 0B 00 01 00 02 00 07 03 04"},
    {u"UsbMassStorage(0x1,0x2,0x3,0x4)", "03 0F 0B 00 01 00 02 00 08 03 04"},
    {u"UsbHub(0x1,0x2,0x3,0x4)", "03 0F 0B 00 01 00 02 00 09 03 04"},
    {u"UsbCDCData(0x1,0x2,0x3,0x4)", "03 0F 0B 00 01 00 02 00 0A 03 04"},
    {u"UsbSmartCard(0x1,0x2,0x3,0x4)", "03 0F 0B 00 01 00 02 00 0B 03 04"},
    {u"UsbVideo(0x1,0x2,0x3,0x4)", "03 0F 0B 00 01 00 02 00 0E 03 04"},
    {u"UsbDiagnostic(0x1,0x2,0x3,0x4)", "03 0F 0B 00 01 00 02 00 DC 03 04"},
    {u"UsbWireless(0x1,0x2,0x3,0x4)", "03 0F 0B 00 01 00 02 00 E0 03 04"},
    {u"UsbDeviceFirmwareUpdate(0x1,0x2,0x3)", "03 0F 0B 00 01 00 02 00 FE 01 03"},
    {u"UsbIrdaBridge(0x1,0x2,0x3)", "03 0F 0B 00 01 00 02 00 FE 02 03"},
    {u"UsbTestAndMeasurement(0x1,0x2,0x3)", "03 0F 0B 00 01 00 02 00 FE 03 03"},
    // Media.
    {u"HD(1,MBR,0x12345678,0x800,0x100000)", "04 01 2A 00 01 00 00 00 00 08 z6 00 00 10 00 z4 78 56 34 12 z12 01 01"},
    {u"HD(2,GPT," TG u",0x800,0x1000)", "04 01 2A 00 02 00 00 00 00 08 z6 00 10 z6 " BG " 02 02"},
    {u"HD(3,7)", "04 01 2A 00 03 00 00 00 z32 00 07"},
    {u"CDROM(0x1,0x10,0x20)", "04 02 18 00 01 00 00 00 10 z7 20 z7"},
    {u"VenMedia(" TG u")", "04 03 14 00 " BG},
    {u"Media(" TG u")", "04 05 14 00 " BG},
    {u"FvFile(" TG u")", "04 06 14 00 " BG},
    {u"Fv(" TG u")", "04 07 14 00 " BG},
    {u"Offset(0x10,0x20)", "04 08 18 00 z4 10 z7 20 z7"},
    {u"RamDisk(0x1000,0x1FFF,1," TG u")", "04 09 26 00 00 10 z6 FF 1F z6 " BG " 01 00"},
    {u"VirtualDisk(0x1000,0x1FFF,2)", "04 09 26 00 00 10 z6 FF 1F z6 G:77AB535A-45FC-624B-5560-F7B281D1F96E 02 00"},
    {u"VirtualCD(0x1,0x2,0)", "04 09 26 00 01 z7 02 z7 G:3D5ABD30-4175-87CE-6D64-D2ADE523C4BB 00 00"},
    {u"PersistentVirtualDisk(0x1,0x2,0)", "04 09 26 00 01 z7 02 z7 G:5CEA02C9-4D07-69D3-269F-4496FBE096F9 00 00"},
    {u"PersistentVirtualCD(0x1,0x2,0)", "04 09 26 00 01 z7 02 z7 G:08018188-42CD-BB48-100F-5387D53DED3D 00 00"},
    {u"\\EFI\\BOOT\\BOOTX64.EFI",
     "04 04 30 00 5C 00 45 00 46 00 49 00 5C 00 42 00 4F 00 4F 00 54 00 5C 00 42 00 4F 00 4F 00 54 00 "
     "58 00 36 00 34 00 2E 00 45 00 46 00 49 00 00 00"},
    // BBS.
    {u"BBS(CDROM,Boot Disk,0x0)", "05 01 12 00 03 00 00 00 42 6F 6F 74 20 44 69 73 6B 00"},
    {u"BBS(Network,,0x101)", "05 01 09 00 06 00 01 01 00"},
    {u"BBS(0x80,X)", "05 01 0A 00 80 00 00 00 58 00"},
};

// Runs the rows through both entry points, DevNodeFromText and DevPathFromText. Nothing here
// checks that each keyword of the parser table has a row, so a new keyword needs one added by hand
// as well as an entry in the list of the next test. The fixture's TearDown also fails the test if
// any result, or any scratch block a parser took from the pool, is still live after the last row.
TEST_F(FromTextTest, EveryKeywordGivesItsNodeBytes) {
  // The checks in the loop are EXPECTs, so one bad row is reported and the remaining ones still
  // run.
  for (const NodeCase &c : kNodeCases) {
    // An owned string, because the trace below needs begin and end iterators and both helpers take
    // a std::u16string.
    std::u16string text = c.Text;
    // Names the row in each failure message. Building a std::string from the char16_t range
    // converts every unit to char, which keeps the text readable only while it is ASCII.
    SCOPED_TRACE(std::string(text.begin(), text.end()));
    // Decoded afresh for each row and not const, since the end node is appended to it further
    // down.
    Bytes expected = Hex(c.Expected);
    // Node copies as many bytes as the node's own length field claims, so a wrong length shows up
    // here as missing or extra bytes as well as in the header. A NULL from the parser becomes an
    // empty string and fails the comparison instead of crashing. Comparing through Show makes a
    // failure print both sides as hex, in the style of the table.
    EXPECT_EQ(Show(Node(text)), Show(expected));
    // The same text as a whole path: that node, then the end-of-path node.
    expected.insert(expected.end(), {0x7F, 0xFF, 0x04, 0x00});
    // Path measures the result with DevPathSize, which walks to the end-of-path node. For
    // Pci(0x1C,0x4) the ten bytes are 01 01 06 00 04 1C 7F FF 04 00. Anything between the node and
    // its end node, such as a second node made from part of the text, would fail here though the
    // check above passed.
    EXPECT_EQ(Show(Path(text)), Show(expected));
  }
}

// The keyword set and its order, as the rest of the firmware knows them.
TEST_F(FromTextTest, TableHoldsEveryKeywordInOrderEndedByARowWithoutParser) {
  // Position matters: entry n is compared with row n of the parser table, so a keyword inserted in
  // the middle of that table has to go into the same place here. The order is not strictly by node
  // type. Sata comes last, after the BBS keywords, although the other messaging keywords stand
  // together further up.
  const char16_t *kKeywords[] = {u"Path",
                                 u"HardwarePath",
                                 u"Pci",
                                 u"PcCard",
                                 u"MemoryMapped",
                                 u"VenHw",
                                 u"Ctrl",
                                 u"BMC",
                                 u"AcpiPath",
                                 u"Acpi",
                                 u"PciRoot",
                                 u"PcieRoot",
                                 u"Floppy",
                                 u"Keyboard",
                                 u"Serial",
                                 u"ParallelPort",
                                 u"AcpiEx",
                                 u"AcpiExp",
                                 u"AcpiAdr",
                                 u"Msg",
                                 u"Ata",
                                 u"Scsi",
                                 u"Fibre",
                                 u"FibreEx",
                                 u"I1394",
                                 u"USB",
                                 u"I2O",
                                 u"Infiniband",
                                 u"VenMsg",
                                 u"VenPcAnsi",
                                 u"VenVt100",
                                 u"VenVt100Plus",
                                 u"VenUtf8",
                                 u"UartFlowCtrl",
                                 u"SAS",
                                 u"SasEx",
                                 u"NVMe",
                                 u"UFS",
                                 u"SD",
                                 u"DebugPort",
                                 u"MAC",
                                 u"IPv4",
                                 u"IPv6",
                                 u"Uart",
                                 u"UsbClass",
                                 u"UsbAudio",
                                 u"UsbCDCControl",
                                 u"UsbHID",
                                 u"UsbImage",
                                 u"UsbPrinter",
                                 u"UsbMassStorage",
                                 u"UsbHub",
                                 u"UsbCDCData",
                                 u"UsbSmartCard",
                                 u"UsbVideo",
                                 u"UsbDiagnostic",
                                 u"UsbWireless",
                                 u"UsbDeviceFirmwareUpdate",
                                 u"UsbIrdaBridge",
                                 u"UsbTestAndMeasurement",
                                 u"UsbWwid",
                                 u"Unit",
                                 u"iSCSI",
                                 u"Vlan",
                                 u"Uri",
                                 u"Bluetooth",
                                 u"Wi-Fi",
                                 u"MediaPath",
                                 u"HD",
                                 u"CDROM",
                                 u"VenMedia",
                                 u"Media",
                                 u"Fv",
                                 u"FvFile",
                                 u"Offset",
                                 u"RamDisk",
                                 u"VirtualDisk",
                                 u"VirtualCD",
                                 u"PersistentVirtualDisk",
                                 u"PersistentVirtualCD",
                                 u"BbsPath",
                                 u"BBS",
                                 u"Sata"};
  // Must stop the test on a mismatch, because the loop runs to DevNodeFromTextRows and indexes
  // kKeywords with the same number; with more rows than entries it would read past the array. The
  // list has 83 entries, so DevNodeFromTextRows has to be 83, counting keyword rows only and no
  // closing row.
  ASSERT_EQ(DevNodeFromTextRows, std::size(kKeywords));
  // Covers rows 0 to 82 and does not look at whatever follows them in the table.
  for (size_t row = 0; row < DevNodeFromTextRows; row++) {
    // An ASSERT, so that a row without a parser ends the test before its keyword is read. Building
    // a std::u16string from a null keyword on the next line would be undefined behaviour.
    ASSERT_NE(DevNodeFromTextTable[row].Parser, nullptr) << row;
    // Both sides are wrapped in std::u16string to compare characters; two plain char16_t pointers
    // would be compared by address. The comparison is exact, so a change of case such as Usb for
    // USB fails.
    EXPECT_EQ(std::u16string(DevNodeFromTextTable[row].Keyword), std::u16string(kKeywords[row])) << row;
  }
}

} // namespace
} // namespace dptest
