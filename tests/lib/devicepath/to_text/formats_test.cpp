// The text of every node format, by family: given bytes, the exact text in each flag mode.
#include <string>
#include <vector>

#include "tests/lib/devicepath/to_text/helpers.h"

namespace {

// A row may stop after text, because the last two fields have defaults. A row with only a shortcut
// text must still pass "" for display to hold its place. Since "" means "same as text", a row
// cannot expect an empty text in either flag mode; UartFlowControlBothBitsWritesNothing checks
// such a case by itself.
struct FormatCase {
  const char *name;
  Bytes node;
  const char *text;          // canonical: neither flag
  const char *display = "";  // with DisplayOnly, when it differs ("" = same as text)
  const char *shortcut = ""; // with AllowShortcuts, when it differs
};

// Runs each node through the whole path conversion three times: no flag, DisplayOnly alone,
// AllowShortcuts alone. A row that gives no display or shortcut text therefore still asserts that
// the flag changes nothing.
void CheckFormats(const std::vector<FormatCase> &cases) {
  for (const FormatCase &c : cases) {
    SCOPED_TRACE(c.name);
    Bytes path = PathOf({c.node});
    EXPECT_EQ(ToText(path), c.text);
    // The first character decides whether the row has its own text, so the pointer may be empty
    // but not null.
    EXPECT_EQ(ToText(path, true, false), *c.display ? c.display : c.text);
    EXPECT_EQ(ToText(path, false, true), *c.shortcut ? c.shortcut : c.text);
  }
}

// The signature field of a hard drive node is 16 bytes whatever its kind. An MBR signature uses
// the first four, low byte first, so 78 56 34 12 reads as 0x12345678 and twelve zero bytes fill
// the rest.
const Bytes kMbrSignature = Hex("78563412 000000000000000000000000");
const Bytes kZero8 = Hex("0000000000000000");

// Numbers are stored low byte first, and the stored order is not always the order of the text: the
// PCI bytes 06 1F hold the function and then the device, giving Pci(0x1F,0x6). The BMC address
// starts right after a single type byte, so it is not aligned within the node.
TEST_F(ToTextTest, HardwareNodes) {
  CheckFormats({
      {"pci", Node(1, 1, Hex("06 1F")), "Pci(0x1F,0x6)"},
      {"pccard", Node(1, 2, Hex("05")), "PcCard(0x5)"},
      {"memory mapped", Node(1, 3, Hex("0B000000 0010000000000000 FF1F000000000000")),
       "MemoryMapped(0xB,0x1000,0x1FFF)"},
      {"vendor without data", Node(1, 4, kGuid), "VenHw(12345678-9ABC-DEF0-0123-456789ABCDEF)"},
      {"vendor with data", Node(1, 4, Cat({kGuid, Hex("AB CD")})), "VenHw(12345678-9ABC-DEF0-0123-456789ABCDEF,ABCD)"},
      {"controller", Node(1, 5, Hex("02000000")), "Ctrl(0x2)"},
      {"bmc", Node(1, 6, Hex("01 0030ECFE00000000")), "BMC(0x1,0xFEEC3000)"},
  });
}

// The low half of a HID, 0x41D0, marks a PNP id and the high half is its number: D0 41 03 0A is
// 0x0A0341D0, or PNP0A03. Six such ids have names of their own, another PNP id is written as
// Acpi(PNP0A05,...), and a HID with a different low half is written as a plain number.
TEST_F(ToTextTest, AcpiNodes) {
  // The extended node stores HID, UID, CID and then three strings in that same order, while the
  // canonical AcpiEx text puts each CID before its UID: the strings H, U, C come out as H,C,U. The
  // shortcut form keeps the stored order and shows the strings where the ids are zero. An AcpiAdr
  // node holds 4-byte values, so of its 6 bytes in the last row only the first four give a value.
  CheckFormats({
      {"pci root", Node(2, 1, Hex("D041030A 00000000")), "PciRoot(0x0)"},
      {"pcie root", Node(2, 1, Hex("D041080A 01000000")), "PcieRoot(0x1)"},
      {"floppy", Node(2, 1, Hex("D0410406 00000000")), "Floppy(0x0)"},
      {"keyboard", Node(2, 1, Hex("D0410103 00000000")), "Keyboard(0x0)"},
      {"serial", Node(2, 1, Hex("D0410105 02000000")), "Serial(0x2)"},
      {"parallel", Node(2, 1, Hex("D0410104 00000000")), "ParallelPort(0x0)"},
      {"other pnp id", Node(2, 1, Hex("D041050A 00000000")), "Acpi(PNP0A05,0x0)"},
      {"not a pnp id", Node(2, 1, Hex("78563412 00000000")), "Acpi(0x12345678,0x0)"},
      {"acpi ex, only a uid string", Node(2, 2, Cat({Hex("D041400D 00000000 D041030A"), Str(""), Str("ABC"), Str("")})),
       "AcpiExp(PNP0D40,PNP0A03,ABC)"},
      {"acpi ex, numbers", Node(2, 2, Cat({Hex("D041030A 01000000 D041080A"), Str("H"), Str("U"), Str("C")})),
       "AcpiEx(PNP0A03,PNP0A08,0x1,H,C,U)", "", "AcpiEx(PNP0A03,0x1,PNP0A08)"},
      {"acpi ex, strings", Node(2, 2, Cat({Hex("00000000 00000000 00000000"), Str("HS"), Str("US"), Str("CS")})),
       "AcpiEx(@@@0000,@@@0000,0x0,HS,CS,US)", "", "AcpiEx(HS,US,CS)"},
      // The strings are read within the node: one that runs to the end stops there.
      {"acpi ex, unterminated", Node(2, 2, Cat({Hex("00000000 00000000 00000000"), Bytes{'A', 'B', 'C'}})),
       "AcpiEx(@@@0000,@@@0000,0x0,ABC,,)", "", "AcpiEx(ABC,,)"},
      {"acpi adr, two", Node(2, 3, Hex("00010180 00020180")), "AcpiAdr(0x80010100,0x80010200)"},
      {"acpi adr, stray bytes", Node(2, 3, Hex("00010180 0002")), "AcpiAdr(0x80010100)"},
  });
}

// Byte order differs between look-alike formats. Fibre holds 64-bit numbers, low byte first and
// written without leading zeros, whereas FibreEx and SasEx hold byte arrays written in stored
// order with all 16 digits. NVMe prints its eight bytes from last to first.
TEST_F(ToTextTest, StorageAndBusNodes) {
  // Only the value 1 in the first ATA byte means Secondary: 05 has its lowest bit set and still
  // gives Primary. In the SasEx topology 72 02, the low digit 2 says that a bay number follows in
  // the next byte, which is stored from zero, so 02 is written as 0x3.
  CheckFormats({
      {"ata", Node(3, 1, Hex("00 01 0000")), "Ata(Primary,Slave,0x0)", "Ata(0x0)"},
      {"ata, odd byte", Node(3, 1, Hex("05 00 0300")), "Ata(Primary,Master,0x3)", "Ata(0x3)"},
      {"ata secondary", Node(3, 1, Hex("01 00 0100")), "Ata(Secondary,Master,0x1)", "Ata(0x1)"},
      {"scsi", Node(3, 2, Hex("0200 0100")), "Scsi(0x2,0x1)"},
      {"fibre", Node(3, 3, Hex("00000000 0807060504030201 0100000000000000")), "Fibre(0x102030405060708,0x1)"},
      {"fibre ex", Node(3, 21, Hex("00000000 0102030405060708 0000000000000001")),
       "FibreEx(0x0102030405060708,0x0000000000000001)"},
      {"sas ex", Node(3, 22, Hex("0102030405060708 0000000000000001 7202 0100")),
       "SasEx(0x0102030405060708,0x0000000000000001,0x1,SATA,External,Expanded,0x3)"},
      {"sas ex, no topology", Node(3, 22, Hex("0000000000000000 0000000000000000 0000 0000")),
       "SasEx(0x0000000000000000,0x0000000000000000,0x0,NoTopology,0,0,0)"},
      {"nvme", Node(3, 23, Hex("01000000 7766554433221100")), "NVMe(0x1,00-11-22-33-44-55-66-77)"},
      {"ufs", Node(3, 25, Hex("01 02")), "UFS(0x1,0x2)"},
      {"sd", Node(3, 26, Hex("03")), "SD(0x3)"},
      {"1394", Node(3, 4, Hex("00000000 EFCDAB8967452301")), "I1394(0123456789ABCDEF)"},
      {"1394 keeps leading zeros", Node(3, 4, Hex("00000000 0100000000000000")), "I1394(0000000000000001)"},
      {"usb", Node(3, 5, Hex("02 00")), "USB(0x2,0x0)"},
      {"logical unit", Node(3, 17, Hex("05")), "Unit(0x5)"},
      {"sata", Node(3, 18, Hex("0000 FFFF 0000")), "Sata(0x0,0xFFFF,0x0)"},
      // One field short of the 10 bytes the format reads: the generic form.
      {"sata without its lun", Node(3, 18, Hex("0100 FFFF")), "Msg(18,0100FFFF)"},
      {"sata one byte short", Node(3, 18, Hex("0100 FFFF 00")), "Msg(18,0100FFFF00)"},
      {"i2o", Node(3, 6, Hex("07000000")), "I2O(0x7)"},
  });
}

// The class byte picks the name and is then left out of the text. Class FE also needs subclass 1,
// 2 or 3 for a name, and drops both: FE 01 02 leaves just the protocol, 0x2. With subclass 4
// nothing matches, so UsbClass writes all three numbers.
TEST_F(ToTextTest, UsbNodes) {
  // A WWID node stores the interface number before the vendor and product ids, but the text puts
  // it after them. The serial takes the rest of the node: it ends at a terminator or at the last
  // whole 16-bit character, so the stray byte 43 is dropped.
  CheckFormats({
      {"wwid, serial without terminator", Node(3, 16, Cat({Hex("0000 3412 7856"), Wide(u"ABC")})),
       "UsbWwid(0x1234,0x5678,0x0,\"ABC\")"},
      {"wwid, serial with terminator", Node(3, 16, Cat({Hex("0100 3412 7856"), Wide(u"AB"), Hex("0000")})),
       "UsbWwid(0x1234,0x5678,0x1,\"AB\")"},
      {"wwid, no serial", Node(3, 16, Hex("0000 3412 7856")), "UsbWwid(0x1234,0x5678,0x0,\"\")"},
      {"wwid, odd length", Node(3, 16, Cat({Hex("0000 3412 7856"), Wide(u"AB"), Hex("43")})),
       "UsbWwid(0x1234,0x5678,0x0,\"AB\")"},
      {"mass storage", Node(3, 15, Hex("3412 7856 08 06 50")), "UsbMassStorage(0x1234,0x5678,0x6,0x50)"},
      {"audio", Node(3, 15, Hex("3412 7856 01 02 03")), "UsbAudio(0x1234,0x5678,0x2,0x3)"},
      {"wireless", Node(3, 15, Hex("3412 7856 E0 01 01")), "UsbWireless(0x1234,0x5678,0x1,0x1)"},
      {"firmware update", Node(3, 15, Hex("3412 7856 FE 01 02")), "UsbDeviceFirmwareUpdate(0x1234,0x5678,0x2)"},
      {"irda", Node(3, 15, Hex("3412 7856 FE 02 00")), "UsbIrdaBridge(0x1234,0x5678,0x0)"},
      {"test and measurement", Node(3, 15, Hex("3412 7856 FE 03 01")), "UsbTestAndMeasurement(0x1234,0x5678,0x1)"},
      {"application, other subclass", Node(3, 15, Hex("3412 7856 FE 04 50")), "UsbClass(0x1234,0x5678,0xFE,0x4,0x50)"},
      {"vendor class", Node(3, 15, Hex("3412 7856 FF 00 00")), "UsbClass(0x1234,0x5678,0xFF,0x0,0x0)"},
  });
}

// Builds a MAC node, whose address field is 32 bytes long however short the address is. The
// interface type that follows decides how much is shown: type 1 gives six bytes, type 6 gives all
// 32.
Bytes MacNode(const std::string &address, uint8_t if_type) {
  Bytes mac = Hex(address);
  // The padding must come before the type is appended, as the type belongs at offset 32. An
  // address of more than 32 bytes would be cut here.
  mac.resize(32);
  mac.push_back(if_type);
  return Node(3, 11, mac);
}

const Bytes kIpv4Addresses = Hex("C0A80002 C0A80001 0000 0000"); // local, remote, ports
// IPv6 addresses are stored in the order they are written. The text keeps all eight groups at four
// digits, with no "::" for a run of zeros.
const Bytes kLocal6 = Hex("FE800000000000000000000000000001");
const Bytes kRemote6 = Hex("20010DB8000000000000000000000002");

// IP nodes come in a short and a long layout. The short one ends after the address origin, so its
// text has no gateway, mask or prefix; the long one writes them even when they are zero.
TEST_F(ToTextTest, NetworkNodes) {
  // The iSCSI options are one 16-bit number. 02 10 is 0x1002: bit 0x0002 gives CRC32C for the
  // header digest and 0x1000 gives CHAP_UNI. 0x0008 sets the data digest instead and, with no
  // authentication bits, means CHAP_BI; 0x1800 means None. Bluetooth bytes print from last to
  // first, and a Wi-Fi name ends at a zero byte or after 32 characters.
  CheckFormats({
      {"mac, ethernet", MacNode("001122334455", 1), "MAC(001122334455,0x1)"},
      {"mac, other type shows 32 bytes", MacNode("001122334455", 6),
       "MAC(0011223344550000000000000000000000000000000000000000000000000000,0x6)"},
      {"ipv4 with gateway and mask", Node(3, 12, Cat({kIpv4Addresses, Hex("0600 01 00000000 00000000")})),
       "IPv4(192.168.0.1,TCP,Static,192.168.0.2,0.0.0.0,0.0.0.0)", "IPv4(192.168.0.1)"},
      {"ipv4, short node", Node(3, 12, Cat({kIpv4Addresses, Hex("1100 00")})), "IPv4(192.168.0.1,UDP,DHCP,192.168.0.2)",
       "IPv4(192.168.0.1)"},
      {"ipv4, other protocol", Node(3, 12, Cat({kIpv4Addresses, Hex("2900 00 0A000001 FFFFFF00")})),
       "IPv4(192.168.0.1,0x29,DHCP,192.168.0.2,10.0.0.1,255.255.255.0)", "IPv4(192.168.0.1)"},
      {"ipv6 full", Node(3, 13, Cat({kLocal6, kRemote6, Hex("0000 0000 0600 05 40"), kLocal6})),
       "IPv6(2001:0DB8:0000:0000:0000:0000:0000:0002,TCP,StatefulAutoConfigure,"
       "FE80:0000:0000:0000:0000:0000:0000:0001,0x40,FE80:0000:0000:0000:0000:0000:0000:0001)",
       "IPv6(2001:0DB8:0000:0000:0000:0000:0000:0002)"},
      {"ipv6 short node", Node(3, 13, Cat({kLocal6, kRemote6, Hex("0000 0000 1100 01")})),
       "IPv6(2001:0DB8:0000:0000:0000:0000:0000:0002,UDP,StatelessAutoConfigure,"
       "FE80:0000:0000:0000:0000:0000:0000:0001)",
       "IPv6(2001:0DB8:0000:0000:0000:0000:0000:0002)"},
      {"ipv6 static", Node(3, 13, Cat({kLocal6, kRemote6, Hex("0000 0000 0600 00")})),
       "IPv6(2001:0DB8:0000:0000:0000:0000:0000:0002,TCP,Static,FE80:0000:0000:0000:0000:0000:0000:0001)",
       "IPv6(2001:0DB8:0000:0000:0000:0000:0000:0002)"},
      {"infiniband",
       Node(3, 9, Cat({Hex("01000000"), kGuid, Hex("0100000000000000 0200000000000000 0300000000000000")})),
       "Infiniband(0x1,12345678-9ABC-DEF0-0123-456789ABCDEF,0x1,0x2,0x3)"},
      {"iscsi", Node(3, 19, Cat({Hex("1E00 0210 0000000000000000 0100"), Str("iqn.x")})),
       "iSCSI(iqn.x,0x1,0x0,CRC32C,None,CHAP_UNI,reserved)"},
      {"iscsi, chap bi", Node(3, 19, Cat({Hex("0000 0800 0200000000000000 0000"), Str("t")})),
       "iSCSI(t,0x0,0x2,None,CRC32C,CHAP_BI,TCP)"},
      {"iscsi, no authentication", Node(3, 19, Cat({Hex("0000 0018 0000000000000000 0000"), Str("t")})),
       "iSCSI(t,0x0,0x0,None,None,None,TCP)"},
      {"vlan", Node(3, 20, Hex("6400")), "Vlan(100)"},
      {"uri", Node(3, 24, Bytes{'h', 't', 't', 'p', ':', '/', '/', 'a', '/', 'b'}), "Uri(http://a/b)"},
      {"empty uri", Node(3, 24, Bytes{}), "Uri()"},
      {"bluetooth", Node(3, 27, Hex("554433221100")), "Bluetooth(001122334455)"},
      {"wifi", Node(3, 28, Cat({Bytes{'N', 'e', 't'}, Bytes(29, 0)})), "Wi-Fi(Net)"},
      {"wifi, 32 characters", Node(3, 28, Bytes(32, 'A')), "Wi-Fi(AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA)"},
  });
}

// Four unshown bytes come first, then an 8-byte baud rate: 00 C2 01 is 0x1C200, or 115200. A zero
// rate or data bit count is written DEFAULT. Parity 5 is the last one with a letter, so 6 checks
// the edge of the range, where a limit off by one would show.
TEST_F(ToTextTest, UartNodes) {
  CheckFormats({
      {"defaults", Node(3, 14, Hex("00000000 0000000000000000 00 01 02")), "Uart(DEFAULT,DEFAULT,N,1.5)"},
      {"values", Node(3, 14, Hex("00000000 00C2010000000000 08 00 01")), "Uart(115200,8,D,1)"},
      {"even, two stop bits", Node(3, 14, Hex("00000000 8025000000000000 07 02 03")), "Uart(9600,7,E,2)"},
      {"mark, default stop", Node(3, 14, Hex("00000000 8025000000000000 07 04 00")), "Uart(9600,7,M,D)"},
      {"space parity, the last letter", Node(3, 14, Hex("00000000 8025000000000000 07 05 00")), "Uart(9600,7,S,D)"},
      {"parity just past the letters", Node(3, 14, Hex("00000000 8025000000000000 07 06 00")), "Uart(9600,7,x,D)"},
      {"unknown parity and stop bits", Node(3, 14, Hex("00000000 8025000000000000 07 09 07")), "Uart(9600,7,x,x)"},
  });
}

Bytes VendorMsg(const std::string &guid_bytes, const Bytes &data = {}) {
  return Node(3, 10, Cat({Hex(guid_bytes), data}));
}

// GUIDs are given as stored: the first three fields have their low byte first, so D6A015AD EC8B
// CF4A reads as AD15A0D6-8BEC-4ACF, while the last eight bytes keep their order.
const char kVtUtf8[] = "D6A015AD EC8B CF4A A073D01DE77E2D88";
const char kFlowControl[] = "9D9A4937 2F54 894C A02635DA142094E4";
const char kSas[] = "B4DD87D4 8B00 D911 AFDC001083FFCA4D";

// The named forms need AllowShortcuts; the canonical text of these nodes is VenMsg with the GUID
// and any data in hex. A known GUID is not enough, as the data must also be long enough for the
// fields of the named form.
TEST_F(ToTextTest, MessagingVendorShortcuts) {
  const Bytes sas_fields = Hex("00000000 0807060504030201 0500000000000000");
  // Only the low two bits of the flow control map count: 6 & 3 is 2, which is XonXoff. For SAS,
  // the low digit of the first topology byte selects the form: 0 is NoTopology, 1 has no bay
  // number, 2 takes the next byte plus one as the bay, and 3 has no named form, so 0x83 is written
  // raw.
  CheckFormats({
      {"pc ansi", VendorMsg("5347C1E0 BEF9 D211 9A0C0090273FC14D"), "VenMsg(E0C14753-F9BE-11D2-9A0C-0090273FC14D)", "",
       "VenPcAnsi()"},
      {"vt100", VendorMsg("6560A6DF 19B4 D311 9A2D0090273FC14D"), "VenMsg(DFA66065-B419-11D3-9A2D-0090273FC14D)", "",
       "VenVt100()"},
      {"vt100 plus", VendorMsg("0BC7AE7B E057 764C 8E872F9E28088343"), "VenMsg(7BAEC70B-57E0-4C76-8E87-2F9E28088343)",
       "", "VenVt100Plus()"},
      {"vt utf8", VendorMsg(kVtUtf8), "VenMsg(AD15A0D6-8BEC-4ACF-A073-D01DE77E2D88)", "", "VenUtf8()"},
      {"debug port", VendorMsg("D2E8A4EB 5838 EC41 A2812647BA9660D0"), "VenMsg(EBA4E8D2-3858-41EC-A281-2647BA9660D0)",
       "", "DebugPort()"},
      {"flow control none", VendorMsg(kFlowControl, Hex("00000000")),
       "VenMsg(37499A9D-542F-4C89-A026-35DA142094E4,00000000)", "", "UartFlowCtrl(None)"},
      {"flow control hardware", VendorMsg(kFlowControl, Hex("01000000")),
       "VenMsg(37499A9D-542F-4C89-A026-35DA142094E4,01000000)", "", "UartFlowCtrl(Hardware)"},
      {"flow control xon/xoff, high bits ignored", VendorMsg(kFlowControl, Hex("06000000")),
       "VenMsg(37499A9D-542F-4C89-A026-35DA142094E4,06000000)", "", "UartFlowCtrl(XonXoff)"},
      // Too short for the flow control map: the plain vendor form, not a read past the node.
      {"flow control without its map", VendorMsg(kFlowControl), "VenMsg(37499A9D-542F-4C89-A026-35DA142094E4)", "",
       "VenMsg(37499A9D-542F-4C89-A026-35DA142094E4)"},
      {"sas, no topology", VendorMsg(kSas, Cat({sas_fields, Hex("0000 0200")})),
       "VenMsg(D487DDB4-008B-11D9-AFDC-001083FFCA4D,0000000008070605040302010500000000000000"
       "00000200)",
       "", "SAS(0x102030405060708,0x5,0x2,NoTopology,0,0,0,0x0)"},
      {"sas, direct bay", VendorMsg(kSas, Cat({sas_fields, Hex("7100 0000")})),
       "VenMsg(D487DDB4-008B-11D9-AFDC-001083FFCA4D,0000000008070605040302010500000000000000"
       "71000000)",
       "", "SAS(0x102030405060708,0x5,0x0,SATA,External,Expanded,0,0x0)"},
      {"sas, bay 3", VendorMsg(kSas, Cat({sas_fields, Hex("0202 0000")})),
       "VenMsg(D487DDB4-008B-11D9-AFDC-001083FFCA4D,0000000008070605040302010500000000000000"
       "02020000)",
       "", "SAS(0x102030405060708,0x5,0x0,SAS,Internal,Direct,0x3,0x0)"},
      {"sas, raw topology", VendorMsg(kSas, Cat({sas_fields, Hex("8300 0000")})),
       "VenMsg(D487DDB4-008B-11D9-AFDC-001083FFCA4D,0000000008070605040302010500000000000000"
       "83000000)",
       "", "SAS(0x102030405060708,0x5,0x0,0x83,0,0,0,0x0)"},
      {"sas, too short", VendorMsg(kSas, Hex("00000000")), "VenMsg(D487DDB4-008B-11D9-AFDC-001083FFCA4D,00000000)", "",
       "VenMsg(D487DDB4-008B-11D9-AFDC-001083FFCA4D,00000000)"},
  });
}

// A map of 3 sets both bits and matches no named setting, so the shortcut text of the node is
// empty. The nodes around it make this visible.
TEST_F(ToTextTest, UartFlowControlBothBitsWritesNothing) {
  Bytes path = PathOf(
      {Node(2, 1, Hex("D041030A 00000000")), VendorMsg(kFlowControl, Hex("03000000")), Node(1, 1, Hex("06 1F"))});
  // The separators stay although the node wrote nothing. The text reader skips empty nodes between
  // slashes, so this text would read back as a path without the vendor node.
  EXPECT_EQ(ToText(path, false, true), "PciRoot(0x0)//Pci(0x1F,0x6)");
  EXPECT_EQ(ToText(path, false, false),
            "PciRoot(0x0)/VenMsg(37499A9D-542F-4C89-A026-35DA142094E4,03000000)/Pci(0x1F,0x6)");
}

// Start 0x1000 and end 0x1FFF. The rows below add a type GUID and a 2-byte instance number, and
// the GUID picks the name; an unlisted one gives RamDisk with the GUID written last.
const Bytes kRamDiskRange = Hex("0010000000000000 FF1F000000000000");

TEST_F(ToTextTest, MediaNodes) {
  // Partition number 1, start 0x800 and size 0x100000, since 00 00 10 00 is read low byte first.
  const Bytes partition = Hex("01000000 0008000000000000 0000100000000000");
  // The last byte of a hard drive node is the signature type and decides how the 16 signature
  // bytes are read: 1 is MBR, 2 is GPT. Another type is written as its number, with 0 for the
  // signature. The partition number is signed, so FFFFFFFF gives -1.
  CheckFormats({
      {"hd mbr", Node(4, 1, Cat({partition, kMbrSignature, Hex("01 01")})), "HD(1,MBR,0x12345678,0x800,0x100000)"},
      {"hd gpt", Node(4, 1, Cat({partition, kGuid, Hex("02 02")})),
       "HD(1,GPT,12345678-9ABC-DEF0-0123-456789ABCDEF,0x800,0x100000)"},
      {"hd other signature", Node(4, 1, Cat({Hex("03000000"), kZero8, kZero8, Bytes(16, 0), Hex("00 07")})),
       "HD(3,7,0,0x0,0x0)"},
      {"hd partition as signed decimal", Node(4, 1, Cat({Hex("FFFFFFFF"), kZero8, kZero8, Bytes(16, 0), Hex("00 00")})),
       "HD(-1,0,0,0x0,0x0)"},
      {"cdrom", Node(4, 2, Hex("01000000 1000000000000000 2000000000000000")), "CDROM(0x1,0x10,0x20)", "CDROM(0x1)"},
      {"vendor media", Node(4, 3, Cat({kGuid, Hex("01")})), "VenMedia(12345678-9ABC-DEF0-0123-456789ABCDEF,01)"},
      {"file path", Node(4, 4, Cat({Wide(u"\\EFI\\BOOT\\BOOTX64.EFI"), Hex("0000")})), "\\EFI\\BOOT\\BOOTX64.EFI"},
      {"file path without terminator", Node(4, 4, Wide(u"\\a.efi")), "\\a.efi"},
      {"media protocol", Node(4, 5, kGuid), "Media(12345678-9ABC-DEF0-0123-456789ABCDEF)"},
      {"fv file", Node(4, 6, kGuid), "FvFile(12345678-9ABC-DEF0-0123-456789ABCDEF)"},
      {"fv", Node(4, 7, kGuid), "Fv(12345678-9ABC-DEF0-0123-456789ABCDEF)"},
      {"offset", Node(4, 8, Hex("00000000 0001000000000000 FF01000000000000")), "Offset(0x100,0x1FF)"},
      {"virtual disk", Node(4, 9, Cat({kRamDiskRange, Hex("5A53AB77 FC45 4B62 5560F7B281D1F96E"), Hex("0100")})),
       "VirtualDisk(0x1000,0x1FFF,1)"},
      {"virtual cd", Node(4, 9, Cat({kRamDiskRange, Hex("30BD5A3D 7541 CE87 6D64D2ADE523C4BB"), Hex("0000")})),
       "VirtualCD(0x1000,0x1FFF,0)"},
      {"persistent virtual disk",
       Node(4, 9, Cat({kRamDiskRange, Hex("C902EA5C 074D D369 269F4496FBE096F9"), Hex("0200")})),
       "PersistentVirtualDisk(0x1000,0x1FFF,2)"},
      {"persistent virtual cd",
       Node(4, 9, Cat({kRamDiskRange, Hex("88810108 CD42 48BB 100F5387D53DED3D"), Hex("0300")})),
       "PersistentVirtualCD(0x1000,0x1FFF,3)"},
      {"other ram disk", Node(4, 9, Cat({kRamDiskRange, kGuid, Hex("0100")})),
       "RamDisk(0x1000,0x1FFF,1,12345678-9ABC-DEF0-0123-456789ABCDEF)"},
  });
}

// The status flag is stored before the description but written after it, and DisplayOnly leaves it
// out. A device type without a name is written in hex. The description ends at its terminator or
// at the end of the node.
TEST_F(ToTextTest, BbsNodes) {
  CheckFormats({
      {"cdrom", Node(5, 1, Cat({Hex("0300 0000"), Str("Boot Disk")})), "BBS(CDROM,Boot Disk,0x0)",
       "BBS(CDROM,Boot Disk)"},
      {"network", Node(5, 1, Cat({Hex("0600 0100"), Str("PXE")})), "BBS(Network,PXE,0x1)", "BBS(Network,PXE)"},
      {"numbered type", Node(5, 1, Cat({Hex("8000 0000"), Str("x")})), "BBS(0x80,x,0x0)", "BBS(0x80,x)"},
      {"unterminated description", Node(5, 1, Cat({Hex("0200 0000"), Bytes{'H', 'D', 'D'}})), "BBS(HD,HDD,0x0)",
       "BBS(HD,HDD)"},
  });
}

// The generic form takes its name from the type and writes the subtype in decimal, so 0x80 becomes
// 128. Types without a name use Path and put the type first. The data follows in hex, and a node
// with no data gets no comma either.
TEST_F(ToTextTest, NodesWithoutFormatterUseGenericForm) {
  CheckFormats({
      {"hardware subtype 0x80", Node(1, 0x80, Hex("1234")), "HardwarePath(128,1234)"},
      {"acpi subtype 9", Node(2, 9, Bytes{}), "AcpiPath(9)"},
      {"messaging subtype 0x7F", Node(3, 0x7F, Hex("00FF")), "Msg(127,00FF)"},
      {"media subtype 0x20", Node(4, 0x20, Hex("AB")), "MediaPath(32,AB)"},
      {"bbs subtype 2", Node(5, 2, Bytes{}), "BbsPath(2)"},
      {"type without a name", Node(6, 1, Bytes{}), "Path(6,1)"},
      {"other end subtype", Node(0x7F, 2, Bytes{}), "Path(127,2)"},
      // Shorter than the fields its formatter reads: written as the bytes it has.
      {"pci without fields", Node(1, 1, Bytes{}), "HardwarePath(1)"},
      {"pci with one byte", Node(1, 1, Hex("06")), "HardwarePath(1,06)"},
      {"acpi short", Node(2, 1, Hex("D041030A")), "AcpiPath(1,D041030A)"},
      {"hd short", Node(4, 1, Hex("01000000")), "MediaPath(1,01000000)"},
      {"mac short", Node(3, 11, Hex("001122334455")), "Msg(11,001122334455)"},
      {"vendor without a whole guid", Node(3, 10, Hex("D6A015AD")), "Msg(10,D6A015AD)"},
  });
}

} // namespace
