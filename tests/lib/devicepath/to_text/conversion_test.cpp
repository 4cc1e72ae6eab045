// The conversion loop: separators, instances, malformed paths, pool exhaustion, long texts, and
// round trips through the text-to-path side.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tests/lib/devicepath/to_text/helpers.h"

namespace {

const Bytes kPciRoot = Node(2, 1, Hex("D041030A 00000000"));
const Bytes kPci1F6 = Node(1, 1, Hex("06 1F"));
const Bytes kPci1C4 = Node(1, 1, Hex("04 1C"));

TEST_F(ToTextTest, PathTextJoinsNodesWithSlashes) {
  EXPECT_EQ(ToText(PathOf({kPciRoot, kPci1F6})), "PciRoot(0x0)/Pci(0x1F,0x6)");
  EXPECT_EQ(TextOf(DevPathToText((const EFI_DEVICE_PATH_PROTOCOL *)PathOf({kPciRoot, kPci1F6}).data(), TRUE, TRUE)),
            "PciRoot(0x0)/Pci(0x1F,0x6)");
  EXPECT_EQ(Leaked(), 0u);
}

TEST_F(ToTextTest, EmptyPathGivesEmptyTextAndNullGivesNull) {
  EXPECT_EQ(ToText(kEndOfPath), "");
  EXPECT_EQ(DevPathToText(nullptr, FALSE, FALSE), nullptr);
  EXPECT_EQ(DevPathToTextBounded(nullptr, 100, FALSE, FALSE), nullptr);
  EXPECT_EQ(Leaked(), 0u);
}

TEST_F(ToTextTest, InstancesAreSeparatedByCommasWithoutSlash) {
  EXPECT_EQ(ToText(PathOf({kPciRoot, kPci1C4, kEndOfInstance, kPciRoot})), "PciRoot(0x0)/Pci(0x1C,0x4),PciRoot(0x0)");
  // An empty instance leaves two commas; a leading one stands alone.
  EXPECT_EQ(ToText(PathOf({kPciRoot, kEndOfInstance, kEndOfInstance, kPciRoot})), "PciRoot(0x0),,PciRoot(0x0)");
  EXPECT_EQ(ToText(PathOf({kEndOfInstance, kPciRoot})), ",PciRoot(0x0)");
}

TEST_F(ToTextTest, BytesAfterTheEndOfPathAreNotRead) {
  Bytes path = Cat({PathOf({kPciRoot}), Hex("FFFF")});
  EXPECT_EQ(ToText(path), "PciRoot(0x0)");
}

// Paths from load options are written by the OS: a bad one gives no text at all, never a text
// that begins like a good path, and no read outside the bytes given.
TEST_F(ToTextTest, MalformedPathsGiveNull) {
  struct Case {
    const char *name;
    Bytes bytes;
  } cases[] = {
      {"no bytes", {}},
      {"shorter than a node header", Hex("7FFF04")},
      {"no end-of-path node", Cat({kPciRoot, kPci1F6})},
      {"node Length 0", Cat({kPciRoot, Hex("01010000 061F"), kEndOfPath})},
      {"node Length 3", Cat({kPciRoot, Hex("010103 00"), kEndOfPath})},
      {"node running past the bytes", Cat({kPciRoot, Hex("01010800 061F")})},
      {"end node cut short", Cat({kPciRoot, Hex("7FFF04")})},
      {"end-of-path node of Length 5", Cat({kPciRoot, Hex("7FFF0500 00")})},
      {"end-of-instance node only", Cat({kPciRoot, kEndOfInstance})},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // A heap block of exactly the bytes, so that a read past them is caught by the sanitizers.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[c.bytes.size() + (c.bytes.empty() ? 1 : 0)]);
    std::copy(c.bytes.begin(), c.bytes.end(), exact.get());
    EXPECT_EQ(DevPathToTextBounded((const EFI_DEVICE_PATH_PROTOCOL *)exact.get(), c.bytes.size(), FALSE, FALSE),
              nullptr);
  }
  EXPECT_EQ(Leaked(), 0u);
}

TEST_F(ToTextTest, UnboundedConversionStopsOnShortNodes) {
  // Without a size the walk still refuses a node Length below 4 rather than looping on it.
  Bytes zero_length = Cat({kPciRoot, Hex("01010000"), kEndOfPath});
  EXPECT_EQ(DevPathToText((const EFI_DEVICE_PATH_PROTOCOL *)zero_length.data(), FALSE, FALSE), nullptr);
  Bytes bad_end = Cat({kPciRoot, Hex("7FFF0600 0000")});
  EXPECT_EQ(DevPathToText((const EFI_DEVICE_PATH_PROTOCOL *)bad_end.data(), FALSE, FALSE), nullptr);
}

TEST_F(ToTextTest, NodeToText) {
  EXPECT_EQ(TextOf(DevNodeToText((const EFI_DEVICE_PATH_PROTOCOL *)kPci1F6.data(), FALSE, FALSE)), "Pci(0x1F,0x6)");
  Bytes ata = Node(3, 1, Hex("01 01 0200"));
  EXPECT_EQ(TextOf(DevNodeToText((const EFI_DEVICE_PATH_PROTOCOL *)ata.data(), TRUE, FALSE)), "Ata(0x2)");
  EXPECT_EQ(TextOf(DevNodeToText((const EFI_DEVICE_PATH_PROTOCOL *)kEndOfInstance.data(), FALSE, FALSE)), ",");
  Bytes short_node = Hex("01010200");
  EXPECT_EQ(DevNodeToText((const EFI_DEVICE_PATH_PROTOCOL *)short_node.data(), FALSE, FALSE), nullptr);
  EXPECT_EQ(DevNodeToText(nullptr, FALSE, FALSE), nullptr);
  EXPECT_EQ(Leaked(), 0u);
}

// Many nodes: the text grows through many reallocations and keeps every earlier character.
TEST_F(ToTextTest, LongPathKeepsEveryNode) {
  std::string expected;
  Bytes path;
  for (int i = 0; i < 1000; i++) {
    Bytes pci = Node(1, 1, Bytes{(uint8_t)(i % 8), (uint8_t)(i % 32)});
    path.insert(path.end(), pci.begin(), pci.end());
    char text[32];
    snprintf(text, sizeof text, "%sPci(0x%X,0x%X)", i ? "/" : "", i % 32, i % 8);
    expected += text;
  }
  path.insert(path.end(), kEndOfPath.begin(), kEndOfPath.end());
  EXPECT_EQ(ToText(path), expected);
  EXPECT_EQ(Leaked(), 0u);
}

// The biggest node there is: its copy and its text are far bigger than any stack buffer.
TEST_F(ToTextTest, LargestVendorNode) {
  Bytes data = kGuid;
  data.resize(0xFFFF - 4, 0xA5);
  std::string text = ToText(PathOf({Node(4, 3, data)}));
  ASSERT_EQ(text.size(), std::string("VenMedia(,)").size() + 36 + 2 * (0xFFFF - 20));
  EXPECT_EQ(text.substr(0, 46), std::string("VenMedia(") + kGuidText + ",");
  EXPECT_EQ(text.substr(text.size() - 5), "A5A5)");
  EXPECT_EQ(Leaked(), 0u);
}

// Each allocation of a conversion in turn fails: the result is the whole text or no text, and
// nothing is left allocated either way.
TEST_F(ToTextTest, PoolExhaustionGivesNullAndLeaksNothing) {
  Bytes serial = Wide(u"SERIAL0123456789");
  Bytes path =
      PathOf({kPciRoot, kPci1C4, Node(3, 16, Cat({Hex("0000 3412 7856"), serial})),
              Node(4, 3, Cat({kGuid, Bytes(400, 0x11)})), Node(4, 4, Cat({Wide(u"\\EFI\\x.efi"), Hex("0000")}))});
  const std::string full = ToText(path);
  ASSERT_NE(full, "<null>");
  bool completed = false;
  for (unsigned nth = 1; nth < 50 && !completed; nth++) {
    SCOPED_TRACE(nth);
    fw_.faults().FailPoolAllocation(nth);
    std::string text = ToText(path);
    if (text == "<null>") {
      EXPECT_EQ(Leaked(), 0u);
    } else {
      EXPECT_EQ(text, full);
      completed = true;
    }
  }
  EXPECT_TRUE(completed);
}

// Canonical texts read back by the text-to-path side give the same text again.
TEST_F(ToTextTest, CanonicalTextsRoundTrip) {
  const char16_t *texts[] = {
      u"PciRoot(0x0)/Pci(0x1F,0x2)/Ata(Primary,Master,0x0)",
      u"PciRoot(0x0)/Pci(0x17,0x0)/Sata(0x0,0x0,0x0)/HD(1,GPT,12345678-9ABC-DEF0-0123-456789ABCDEF,0x800,0x100000)",
      u"PciRoot(0x0)/Pci(0x1C,0x4)/Pci(0x0,0x0)/NVMe(0x1,00-11-22-33-44-55-66-77)/HD(2,MBR,0x12345678,0x800,0x1000)",
      u"PcieRoot(0x1)/Pci(0x14,0x0)/USB(0x2,0x0)/USB(0x1,0x0)/\\EFI\\BOOT\\BOOTX64.EFI",
      u"PciRoot(0x0)/Pci(0x1F,0x6)/MAC(001122334455,0x1)/"
      u"IPv4(192.168.0.1,TCP,Static,192.168.0.2,10.0.0.1,255.255.255.0)",
      u"PciRoot(0x0)/Pci(0x1F,0x6)/MAC(001122334455,0x1)/IPv6(2001:0DB8:0000:0000:0000:0000:0000:0002,UDP,Static,"
      u"FE80:0000:0000:0000:0000:0000:0000:0001,0x40,FE80:0000:0000:0000:0000:0000:0000:0001)",
      u"PciRoot(0x0)/Pci(0x1F,0x0)/Serial(0x0)/Uart(115200,8,N,1)/VenMsg(AD15A0D6-8BEC-4ACF-A073-D01DE77E2D88)",
      u"VenHw(12345678-9ABC-DEF0-0123-456789ABCDEF,ABCD)/Ctrl(0x2)/MemoryMapped(0xB,0x1000,0x1FFF)/BMC(0x1,0xFEEC3000)",
      u"Acpi(PNP0A05,0x0)/AcpiAdr(0x80010100,0x80010200)/AcpiExp(PNP0D40,PNP0A03,ABC)",
      u"AcpiEx(PNP0A03,PNP0A08,0x1,H,C,U)/Floppy(0x0)/Keyboard(0x1)/ParallelPort(0x0)/PcCard(0x5)",
      u"Scsi(0x2,0x1)/Fibre(0x102030405060708,0x1)/FibreEx(0x0102030405060708,0x0000000000000001)/"
      u"I1394(0123456789ABCDEF)",
      u"SasEx(0x0102030405060708,0x0000000000000001,0x1,SATA,External,Expanded,0x3)/UFS(0x1,0x2)/SD(0x3)/Unit(0x5)",
      u"UsbWwid(0x1234,0x5678,0x0,\"ABC\")/UsbMassStorage(0x1234,0x5678,0x6,0x50)/UsbClass(0x1234,0x5678,0xFF,0x0,0x0)",
      u"UsbDeviceFirmwareUpdate(0x1234,0x5678,0x2)/UsbHID(0x1,0x2,0x1,0x1)/I2O(0x7)",
      u"Infiniband(0x1,12345678-9ABC-DEF0-0123-456789ABCDEF,0x1,0x2,0x3)/Vlan(100)/Bluetooth(001122334455)/Wi-Fi(Net)",
      u"iSCSI(iqn.x,0x1,0x0,CRC32C,None,CHAP_UNI,TCP)/Uri(http://a/b)",
      u"CDROM(0x1,0x10,0x20)/VenMedia(12345678-9ABC-DEF0-0123-456789ABCDEF,01)/"
      u"Media(12345678-9ABC-DEF0-0123-456789ABCDEF)",
      u"Fv(12345678-9ABC-DEF0-0123-456789ABCDEF)/FvFile(12345678-9ABC-DEF0-0123-456789ABCDEF)/Offset(0x100,0x1FF)",
      u"VirtualDisk(0x1000,0x1FFF,1)/VirtualCD(0x1000,0x1FFF,0)/PersistentVirtualDisk(0x1000,0x1FFF,2)",
      u"PersistentVirtualCD(0x1000,0x1FFF,3)/RamDisk(0x1000,0x1FFF,1,12345678-9ABC-DEF0-0123-456789ABCDEF)",
      u"BBS(CDROM,Boot Disk,0x0)/BBS(0x80,x,0x1)",
      u"HardwarePath(128,1234)/Msg(127,00FF)/Path(6,1)/HD(3,7,0,0x0,0x0)",
      u"PciRoot(0x0)/Pci(0x1C,0x4),PciRoot(0x1)/Pci(0x0,0x0)",
  };
  for (const char16_t *text : texts) {
    std::string expected = Narrow((const CHAR16 *)text);
    SCOPED_TRACE(expected);
    EFI_DEVICE_PATH_PROTOCOL *path = DevPathFromText((const CHAR16 *)text);
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(TextOf(DevPathToText(path, FALSE, FALSE)), expected);
    PoolFree(path);
  }
  EXPECT_EQ(Leaked(), 0u);
}

// The shortcut forms read back to the same bytes.
TEST_F(ToTextTest, ShortcutTextsRoundTrip) {
  const char16_t *texts[] = {
      u"VenPcAnsi()/VenVt100()/VenVt100Plus()/VenUtf8()/DebugPort()",
      u"UartFlowCtrl(None)/UartFlowCtrl(Hardware)/UartFlowCtrl(XonXoff)",
      u"SAS(0x102030405060708,0x5,0x2,NoTopology,0,0,0,0x0)/SAS(0x1,0x0,0x0,SATA,External,Expanded,0x3,0x0)",
  };
  for (const char16_t *text : texts) {
    std::string expected = Narrow((const CHAR16 *)text);
    SCOPED_TRACE(expected);
    EFI_DEVICE_PATH_PROTOCOL *path = DevPathFromText((const CHAR16 *)text);
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(TextOf(DevPathToText(path, FALSE, TRUE)), expected);
    PoolFree(path);
  }
}

} // namespace
