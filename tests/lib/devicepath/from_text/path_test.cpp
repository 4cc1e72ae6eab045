// Whole texts: node and instance splitting, keyword matching, unpaired parentheses, and texts
// that are too big for their nodes or meet an exhausted pool.
#include <cstdio>
#include <cstring>

#include "fixture.h"

namespace dptest {
namespace {

const char *kRoot = "02 01 0C 00 D0 41 03 0A 00 00 00 00";

// The UCS-2 of a text as a file path node, terminator included.
std::string FileNode(const std::u16string &Text) {
  size_t length = 4 + 2 * (Text.size() + 1);
  char head[16];
  snprintf(head, sizeof head, "04 04 %02X %02X", (unsigned)(length & 0xFF), (unsigned)(length >> 8));
  std::string s = head;
  for (char16_t c : Text) {
    char b[8];
    snprintf(b, sizeof b, " %02X %02X", c & 0xFF, c >> 8);
    s += b;
  }
  return s + " 00 00";
}

TEST_F(FromTextTest, NullAndEmptyTextsGiveNull) {
  EXPECT_EQ(DevPathFromText(nullptr), nullptr);
  EXPECT_EQ(DevPathFromText(u""), nullptr);
  EXPECT_EQ(DevNodeFromText(nullptr), nullptr);
  EXPECT_EQ(DevNodeFromText(u""), nullptr);
}

TEST_F(FromTextTest, TextsSplitIntoNodesAndInstances) {
  struct {
    const char16_t *Text;
    std::string Expected;
  } cases[] = {
      {u"PciRoot(0x0)/Pci(0x1f,0x2)/Ata(Primary,Master,0x0)",
       std::string(kRoot) + " 01 01 06 00 02 1F 03 01 08 00 00 00 00 00 end"},
      {u"/PciRoot(0x0)/", std::string(kRoot) + " end"},
      {u"PciRoot(0x0)//Pci(0x1C,0x4)", std::string(kRoot) + " 01 01 06 00 04 1C end"},
      {u"PciRoot(0x0)/Pci(0x1C,0x4),PciRoot(0x0)",
       std::string(kRoot) + " 01 01 06 00 04 1C 7F 01 04 00 " + kRoot + " end"},
      {u"Pci(0x1,0x2),,Pci(0x3,0x4)", "01 01 06 00 02 01 7F 01 04 00 01 01 06 00 04 03 end"},
      {u"Pci(0x1,0x2),", "01 01 06 00 02 01 7F 01 04 00 end"},
      {u"((Pci(0x1,0x2)", "01 01 06 00 02 01 end"},
      {u"/", "end"},
      // Separators inside parentheses belong to the node; parameters end at the first ")".
      {u"Pci(1,(2))/Pci(3,4)", "01 01 06 00 00 01 01 01 06 00 04 03 end"},
      {u"Pci(0x1F,0x2)tail", "01 01 06 00 02 1F end"},
      // Unpaired parentheses end the conversion with what was made.
      {u"Pci(0x1F,0x2", "end"},
      {u"PciRoot(0x0)/Pci(0x1F", std::string(kRoot) + " end"},
      {u"Pci(0x1,0x2)/a)b,c", "01 01 06 00 02 01 end"},
      // The generic form can write end nodes: an end-of-path node of Length 4 adds nothing, an
      // end-of-instance node starts an instance.
      {u"Pci(1,2)/Path(0x7F,0xFF)/Pci(3,4)", "01 01 06 00 02 01 01 01 06 00 04 03 end"},
      {u"Pci(1,2)/Path(0x7F,0x1)/Pci(3,4)", "01 01 06 00 02 01 7F 01 04 00 01 01 06 00 04 03 end"},
  };
  for (auto &c : cases) {
    std::u16string t = c.Text;
    SCOPED_TRACE(std::string(t.begin(), t.end()));
    EXPECT_EQ(Show(Path(t)), Show(Hex(c.Expected)));
  }
}

TEST_F(FromTextTest, TextsNamingNoKeywordBecomeFilePathNodes) {
  const char16_t *cases[] = {
      u"pci(0,0)",
      u"Pci (0,0)",
      u"\\EFI\\BOOT\\BOOTX64.EFI",
      u"Pci)(",
      u"PciRoot",
      u"AcpiExx(1)",
      u"BootOptionProtocol(af4aa878-2a2b-4efc-a79c-f5cc8f3d3803)",
  };
  for (const char16_t *c : cases) {
    std::u16string t = c;
    SCOPED_TRACE(std::string(t.begin(), t.end()));
    EXPECT_EQ(Show(Path(t)), Show(Hex(FileNode(t) + " end")));
    EXPECT_EQ(Show(Node(t)), Show(Hex(FileNode(t))));
  }
  // A keyword whose ")" is missing is a file path too when converted as a node on its own.
  EXPECT_EQ(Show(Node(u"Pci(0x1F")), Show(Hex(FileNode(u"Pci(0x1F"))));
}

TEST_F(FromTextTest, TheCallersTextIsNeverWritten) {
  std::u16string text = u"PciRoot(0x0)/Pci(0x1C,0x4),Ata(Primary,Master,0x0)";
  std::u16string before = text;
  EXPECT_FALSE(Path(text).empty());
  EXPECT_FALSE(Node(text).empty());
  EXPECT_EQ(text, before);
}

TEST_F(FromTextTest, LongPathsKeepEveryNode) {
  std::u16string text;
  std::string expected;
  for (int i = 0; i < 5000; i++) {
    char node[64];
    snprintf(node, sizeof node, "Pci(0x%X,0x%X)%s", i % 32, i % 8, i % 100 == 99 ? "," : "/");
    text += std::u16string(node, node + strlen(node));
    snprintf(node, sizeof node, "01 01 06 00 %02X %02X %s", i % 8, i % 32, i % 100 == 99 ? "7F 01 04 00 " : "");
    expected += node;
  }
  EXPECT_EQ(Show(Path(text)), Show(Hex(expected + "end")));
}

// Node lengths that depend on the text must fit the 16-bit Length field: a text that would need
// more gives no node (and no path), never a node shorter than what is written into it.
TEST_F(FromTextTest, NodesThatWouldOutgrowTheLengthFieldAreRefused) {
  struct {
    std::u16string Text;
    size_t Length; // 0: refused
  } cases[] = {
      {std::u16string(32764, u'a'), 65534}, // file path: 4 + 2 x 32765
      {std::u16string(32765, u'a'), 0},
      {u"Path(1,1," + std::u16string(131062, u'a') + u")", 65535},
      {u"Path(1,1," + std::u16string(131064, u'a') + u")", 0},
      {u"VenHw(0-0-0-0-0," + std::u16string(131029, u'a') + u")", 65535},
      {u"VenHw(0-0-0-0-0," + std::u16string(131031, u'a') + u")", 0},
      {u"UsbWwid(1,2,3," + std::u16string(32762, u'a') + u")", 65534},
      {u"UsbWwid(1,2,3," + std::u16string(32763, u'a') + u")", 0},
      {u"BBS(HD," + std::u16string(65526, u'a') + u")", 65535},
      {u"BBS(HD," + std::u16string(65527, u'a') + u")", 0},
      {u"iSCSI(" + std::u16string(65516, u'a') + u")", 65535},
      {u"iSCSI(" + std::u16string(65517, u'a') + u")", 0},
      {u"AcpiEx(,,," + std::u16string(65000, u'a') + u"," + std::u16string(516, u'b') + u")", 65535},
      {u"AcpiEx(,,," + std::u16string(65000, u'a') + u"," + std::u16string(517, u'b') + u")", 0},
      {u"Uri(" + std::u16string(70000, u'a') + u")", 65535}, // cut to fit
  };
  // AcpiAdr grows by 4 bytes a value.
  std::u16string adr = u"AcpiAdr(";
  for (int i = 0; i < 16383; i++) {
    adr += u"1,";
  }
  struct {
    std::u16string Text;
    size_t Length;
  } adrCases[] = {{adr.substr(0, adr.size() - 1) + u")", 0},      // 16383 values
                  {adr.substr(0, adr.size() - 3) + u")", 65532}}; // 16382 values
  auto check = [&](const std::u16string &text, size_t length) {
    SCOPED_TRACE(std::string(text.begin(), text.begin() + 12) + " " + std::to_string(text.size()));
    Bytes node = Node(text);
    EXPECT_EQ(node.size(), length);
    Bytes path = Path(u"Pci(0,0)/" + text);
    EXPECT_EQ(path.size(), length == 0 ? 0 : 6 + length + 4);
  };
  for (auto &c : cases) {
    check(c.Text, c.Length);
  }
  for (auto &c : adrCases) {
    check(c.Text, c.Length);
  }
}

TEST_F(FromTextTest, FieldsTakeNoMoreThanTheyHold) {
  // Hex strings longer than the field, texts longer than the SSID, numbers longer than 64 bits.
  Bytes mac = Node(u"MAC(" + std::u16string(100, u'1') + u",0x6)");
  ASSERT_EQ(mac.size(), 37u);
  EXPECT_EQ(Show(mac), Show(Hex("03 0B 25 00 " + [] {
              std::string s;
              for (int i = 0; i < 32; i++) {
                s += "11 ";
              }
              return s;
            }() + "06")));
  Bytes wifi = Node(u"Wi-Fi(" + std::u16string(40, u'S') + u")");
  ASSERT_EQ(wifi.size(), 36u);
  EXPECT_EQ(wifi[35], 'S');
  EXPECT_EQ(Show(Node(u"Pci(0x123456789ABCDEF0123,99999999999999999999999)")), "01 01 06 00 FF 23");
  EXPECT_EQ(Show(Node(u"HD(1,GPT,8BE4DF61-93CA-11D2-AA0D-00E098032B8C00112233,1,2)")),
            Show(Hex("04 01 2A 00 01 00 00 00 01 z7 02 z7 G:8BE4DF61-93CA-11D2-AA0D-00E098032B8C 02 02")));
}

// A scan must stop at the terminator. Each text is converted with two different tails behind its
// terminator, which give different results if anything past it is read (seen in every build),
// and once in a buffer of exactly its size (an overread is caught by the address sanitizer).
TEST_F(FromTextTest, ScansStopAtTheTerminator) {
  const char16_t *cases[] = {
      u"Pci(",
      u"HD(1,GPT,1-2-3-4",
      u"HD(1,GPT,1-2-3-44",
      u"Bluetooth(123)",
      u"VenHw(1-2-3-4455-66,a)",
      u"Acpi(P)",
      u"AcpiEx(PN,P,,,,)",
      u"UsbWwid(1,2,3,\")",
      u"IPv6(1:2,TCP,Static,fe80::)",
      u"x",
      u"Uart(,,,)",
      u"NVMe(1,-)",
      u"SAS(,,,SATA)",
      u"iSCSI(,,,,,,TC)",
  };
  for (const char16_t *c : cases) {
    size_t n = std::char_traits<char16_t>::length(c) + 1;
    CHAR16 *exact = (CHAR16 *)std::malloc(n * sizeof(CHAR16));
    std::memcpy(exact, c, n * sizeof(CHAR16));
    EFI_DEVICE_PATH_PROTOCOL *p = DevPathFromText(exact);
    EXPECT_NE(p, nullptr);
    PoolFree(p);
    EFI_DEVICE_PATH_PROTOCOL *node = DevNodeFromText(exact);
    EXPECT_NE(node, nullptr);
    PoolFree(node);
    std::free(exact);

    std::string converted[2];
    const char16_t *tails[2] = {u"0123)/,Pci(1,2)", u"FEDC(,/Ata(0)"};
    for (int t = 0; t < 2; t++) {
      std::u16string text(c);
      text.push_back(0);
      text += tails[t];
      EFI_DEVICE_PATH_PROTOCOL *q = DevPathFromText((const CHAR16 *)text.c_str());
      EFI_DEVICE_PATH_PROTOCOL *one = DevNodeFromText((const CHAR16 *)text.c_str());
      converted[t] = Show(Bytes((const uint8_t *)q, (const uint8_t *)q + DevPathSize(q))) + " | " +
                     Show(Bytes((const uint8_t *)one, (const uint8_t *)one + DevPathNodeLength(one)));
      PoolFree(q);
      PoolFree(one);
    }
    EXPECT_EQ(converted[0], converted[1]) << std::string(c, c + std::char_traits<char16_t>::length(c));
  }
}

// Every allocation of a conversion is made to fail in turn: the result is then NULL, never a
// path with nodes missing, and nothing is leaked (checked as the fixture ends).
TEST_F(FromTextTest, PoolExhaustionEndsTheConversionWithNull) {
  std::u16string text = u"PciRoot(0x0)/Pci(0x1C,0x4)/" + std::u16string(200, u'a') + u",Pci(0x1,0x2)/";
  for (int i = 0; i < 40; i++) {
    text += u"Pci(0x1,0x2)/";
  }
  Bytes whole = Path(text);
  ASSERT_FALSE(whole.empty());
  Bytes node = Node(u"AcpiEx(PNP0A03,PNP0A03,0,a,b,c)");
  ASSERT_FALSE(node.empty());
  bool pathFailed = true, nodeFailed = true;
  for (unsigned n = 1; pathFailed || nodeFailed; n++) {
    ASSERT_LT(n, 1000u);
    pool.FailAt = n;
    Bytes got = Path(text);
    pathFailed = pool.FailAt == 0; // the nth allocation was reached and failed
    if (pathFailed) {
      EXPECT_TRUE(got.empty()) << n;
    } else {
      EXPECT_EQ(got, whole) << n;
    }
    pool.FailAt = n;
    got = Node(u"AcpiEx(PNP0A03,PNP0A03,0,a,b,c)");
    nodeFailed = pool.FailAt == 0;
    if (nodeFailed) {
      EXPECT_TRUE(got.empty()) << n;
    } else {
      EXPECT_EQ(got, node) << n;
    }
  }
  pool.FailAt = 0;
}

// An end-of-path node written in the generic form with another Length makes the path invalid:
// the conversion refuses it rather than drop the nodes before it.
TEST_F(FromTextTest, AnInvalidEndNodeInTheTextGivesNull) {
  EXPECT_TRUE(Path(u"Pci(1,2)/Path(0x7F,0xFF,00)/Pci(3,4)").empty());
  EXPECT_EQ(Show(Node(u"Path(0x7F,0xFF,00)")), "7F FF 05 00 00");
}

} // namespace
} // namespace dptest
