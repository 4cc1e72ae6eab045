// Texts read back from what the path-to-text side writes: the binary path survives the trip.
// (A HID that is no PNP id, written Acpi(0x12345678,...), does not: the reader takes an EISA id
// from the first three characters whatever they are.)
#include "fixture.h"

namespace dptest {
namespace {

// The check is on bytes, so a case need not be spelled the way the writer spells it. The IPv6
// prefix 64 comes back as 0x40 and VenPcAnsi() as a VenMsg with its GUID, and both still read to
// the same nodes.
TEST_F(FromTextTest, PathsSurviveATripThroughTheirText) {
  // Adjacent literals with no comma between them join into one text, so a comma missed at the end
  // of a case silently merges it with the next.
  const char16_t *cases[] = {
      u"PciRoot(0x0)/Pci(0x1F,0x2)/Ata(Primary,Master,0x0)",
      u"PciRoot(0x0)/Pci(0x1C,0x4)/Pci(0x0,0x0)/NVMe(0x1,00-11-22-33-44-55-66-77)/"
      u"HD(1,GPT,8BE4DF61-93CA-11D2-AA0D-00E098032B8C,0x800,0x100000)/\\EFI\\BOOT\\BOOTX64.EFI",
      u"PciRoot(0x0)/Pci(0x14,0x0)/USB(0x2,0x0)/USB(0x1,0x1)/HD(2,MBR,0x12345678,0x800,0x1000)",
      u"PciRoot(0x0)/Pci(0x17,0x0)/Sata(0x0,0xFFFF,0x0),PcieRoot(0x1)/Pci(0x1F,0x6)/MAC(001122334455,0x1)/"
      u"IPv4(192.168.0.1,TCP,Static,192.168.0.2,192.168.0.254,255.255.255.0)",
      u"Path(6,1,0102)/HardwarePath(128,1234)/MediaPath(99,AB)/Msg(200)/AcpiPath(9,00)/BbsPath(7,ABCD)",
      u"MemoryMapped(0xB,0x1000,0x1FFF)/VenHw(8BE4DF61-93CA-11D2-AA0D-00E098032B8C,ABCD)/Ctrl(0x5)/BMC(0x1,0xFED40000)/"
      u"PcCard(0x3)",
      u"Acpi(PNP0A05,0x2)/Floppy(0x0)/Keyboard(0x1)/Serial(0x2)/ParallelPort(0x0)",
      u"AcpiEx(PNP0A03,PNP0A08,0x7,HID1,CID22,UID333)/AcpiExp(PNP0D40,PNP0A03,ABC)/AcpiAdr(0x80010100,0x80010200)",
      u"Scsi(0x2,0x3)/Fibre(0x1122334455667788,0x1)/FibreEx(0x0102030405060708,0x1)/I1394(0123456789ABCDEF)/I2O(0x12)",
      u"Infiniband(0x1,8BE4DF61-93CA-11D2-AA0D-00E098032B8C,0x2,0x3,0x4)/Unit(0x5)/UFS(0x1,0x2)/SD(0x3)",
      u"VenMsg(8BE4DF61-93CA-11D2-AA0D-00E098032B8C,01)/VenPcAnsi()/VenVt100()/VenVt100Plus()/VenUtf8()/DebugPort()",
      u"UartFlowCtrl(XonXoff)/UartFlowCtrl(Hardware)/UartFlowCtrl(None)/Uart(115200,8,N,1)/Uart(9600,7,E,1.5)",
      u"SAS(0x5000C500AABBCCDD,0x0,0x1,SATA,External,Expanded,3,0x0)/"
      u"SasEx(0x0102030405060708,0x1,0x2,SAS,Internal,Direct,0)",
      u"IPv6(fe80:0:0:0:0:0:0:1,UDP,StatelessAutoConfigure,fe80:0:0:0:0:0:0:2,64,fe80:0:0:0:0:0:0:fe)/Vlan(100)",
      u"iSCSI(iqn.x,1,0x0,CRC32C,None,CHAP_UNI,TCP)/iSCSI(n,0x2,0x10,None,CRC32C,None,reserved)/Uri(http:x)",
      u"Bluetooth(001122334455)/Wi-Fi(home)/UsbWwid(0x1234,0x5678,0x0,\"ABC\")/UsbClass(0x1234,0x5678,0xFE,0x4,0x2)",
      u"UsbAudio(0x1,0x2,0x3,0x4)/UsbMassStorage(0x1,0x2,0x6,0x50)/UsbDeviceFirmwareUpdate(0x1,0x2,0x3)/"
      u"UsbTestAndMeasurement(0x1,0x2,0x3)",
      u"CDROM(0x1,0x10,0x20)/VenMedia(8BE4DF61-93CA-11D2-AA0D-00E098032B8C)/"
      u"Media(8BE4DF61-93CA-11D2-AA0D-00E098032B8C)",
      u"Fv(8BE4DF61-93CA-11D2-AA0D-00E098032B8C)/FvFile(8BE4DF61-93CA-11D2-AA0D-00E098032B8C)/Offset(0x10,0x20)",
      u"RamDisk(0x1000,0x1FFF,1,8BE4DF61-93CA-11D2-AA0D-00E098032B8C)/VirtualDisk(0x1,0x2,0)/VirtualCD(0x1,0x2,0)/"
      u"PersistentVirtualDisk(0x1,0x2,0)/PersistentVirtualCD(0x1,0x2,0)",
      u"BBS(CDROM,Boot Disk,0x0)/BBS(0x80,X,0x101)",
  };
  for (const char16_t *c : cases) {
    std::u16string t = c;
    // Each UTF-16 unit is narrowed to one char, which keeps the trace readable as long as the
    // cases stay ASCII.
    SCOPED_TRACE(std::string(t.begin(), t.end()));
    EFI_DEVICE_PATH_PROTOCOL *first = DevPathFromText(c);
    ASSERT_NE(first, nullptr);
    // Neither flag may be set here. DisplayOnly leaves fields out, as in BBS(CDROM,Boot Disk)
    // without its 0x0, so the bytes could not be rebuilt from the text.
    CHAR16 *text = DevPathToText(first, FALSE, FALSE);
    // A null must end the test here, since building a std::u16string from a null pointer is
    // undefined.
    ASSERT_NE(text, nullptr);
    // The string is a copy, so it does not depend on the pool block that is freed at the end of
    // the pass.
    std::u16string written = text;
    SCOPED_TRACE(std::string(written.begin(), written.end()));
    Bytes again = Path(written);
    EXPECT_EQ(Show(again), Show(Take(first, TRUE)));
    PoolFree(text);
  }
}

} // namespace
} // namespace dptest
