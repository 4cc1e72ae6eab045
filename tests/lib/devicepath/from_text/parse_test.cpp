// The argument parsers the node parsers share.
#include "fixture.h"

namespace dptest {
namespace {

TEST(ArgumentParsers, NumbersAreDecimalOrHexAfterAnX) {
  struct {
    const char16_t *Text;
    // The two readings differ wherever the 0x is absent: "12abc" stops at the a for decimal but is
    // all digits for hex. Both keep the low 64 bits on overflow.
    UINTN Dec, Hex; // TextToUintn, HexTextToUintn
  } cases[] = {
      {u"0x1F", 31, 31},
      {u"31", 31, 0x31},
      {u" 007", 7, 7},
      {u"12abc", 12, 0x12ABC},
      {u"", 0, 0},
      {u"\t0x10", 0, 16},
      {u"  0X10", 16, 16},
      {u"x10", 0, 0},
      {u" x10", 0, 0},
      {u"1f", 1, 31},
      {u"0", 0, 0},
      {u"00x5", 5, 5},
      {u"0x", 0, 0},
      {u"18446744073709551617", 1, 0x6744073709551617ull}, // wraps modulo 2^64
      {u"0x1234567890ABCDEF12", 0x34567890ABCDEF12ull, 0x34567890ABCDEF12ull},
  };
  for (auto &c : cases) {
    std::u16string t = c.Text;
    SCOPED_TRACE(std::string(t.begin(), t.end()));
    EXPECT_EQ(TextToUintn(c.Text), c.Dec);
    EXPECT_EQ(HexTextToUintn(c.Text), c.Hex);
    // Starts at 1 so that a parser leaving it untouched fails the rows that expect 0.
    UINT64 v = 1;
    TextToUint64(c.Text, &v);
    EXPECT_EQ(v, c.Dec);
  }
}

TEST(ArgumentParsers, HexTextToBytesStopsAtTheFirstNonDigit) {
  UINT8 b[4] = {0xEE, 0xEE, 0xEE, 0xEE};
  // Three digits for two bytes: C lands in the high half of the second byte, giving C0, and the
  // missing fourth digit causes the error. The EE bytes behind show that nothing is written past
  // the count.
  EXPECT_EQ(HexTextToBytes(b, 2, u"ABC"), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Show(Bytes(b, b + 4)), "AB C0 EE EE");
  EXPECT_EQ(HexTextToBytes(b, 2, u"12345678"), EFI_SUCCESS); // only 2N characters are read
  EXPECT_EQ(Show(Bytes(b, b + 4)), "12 34 EE EE");
  EXPECT_EQ(HexTextToBytes(b, 3, u"1g"), EFI_INVALID_PARAMETER);
  // The 34 is left over from the call before, so these calls depend on their order. The digit 1
  // was stored as 10 before g stopped the parse.
  EXPECT_EQ(Show(Bytes(b, b + 4)), "10 34 EE EE");
}

TEST(ArgumentParsers, GuidTextKeepsWhatParsedAndZerosElsewhere) {
  struct {
    const char16_t *Text;
    EFI_STATUS Status;
    const char *Bytes;
  } cases[] = {
      {u"8BE4DF61-93CA-11D2-AA0D-00E098032B8C", EFI_SUCCESS, "G:8BE4DF61-93CA-11D2-AA0D-00E098032B8C"},
      {u"8be4df61-93ca-11d2-aa0d-00e098032b8c", EFI_SUCCESS, "G:8BE4DF61-93CA-11D2-AA0D-00E098032B8C"},
      {u"12345678", EFI_UNSUPPORTED, "78 56 34 12 z12"},
      {u"1-2-3", EFI_UNSUPPORTED, "01 00 00 00 02 00 03 00 z8"},
      {u"1-2-3-4", EFI_UNSUPPORTED, "01 00 00 00 02 00 03 00 40 z7"},
      {u"1-2-3-4455+66", EFI_UNSUPPORTED, "01 00 00 00 02 00 03 00 44 55 z6"},
      {u"1-2-3-4455-66", EFI_SUCCESS, "01 00 00 00 02 00 03 00 44 55 66 z5"},
      {u"{8BE4DF61-93CA-11D2-AA0D-00E098032B8C}", EFI_SUCCESS, "z4 CA 93 D2 11 AA 0D 00 E0 98 03 2B 8C"},
  };
  // A missing separator is what turns the status to unsupported; a short last group still
  // succeeds, as "1-2-3-4455-66" shows. With a leading brace the first number reads as 0 and the
  // later groups parse normally.
  for (auto &c : cases) {
    std::u16string t = c.Text;
    SCOPED_TRACE(std::string(t.begin(), t.end()));
    EFI_GUID g = {};
    EXPECT_EQ(TextToGuid(c.Text, &g), c.Status);
    EXPECT_EQ(Show(Bytes((UINT8 *)&g, (UINT8 *)&g + 16)), Show(Hex(c.Bytes)));
  }
}

TEST(ArgumentParsers, AddressesArePositionalAndMissingPartsAreZero) {
  struct {
    const char16_t *Text;
    bool V6;
    const char *Bytes;
    const char16_t *Rest; // where the position stops
  } cases[] = {
      {u"192.168.0.1", false, "C0 A8 00 01", u""},
      {u"10.1", false, "0A 01 00 00", u""},
      {u"1.2.3.300.9", false, "01 02 03 2C", u"9"},
      {u"fe80:0:0:0:0:0:0:1", true, "FE 80 z12 00 01", u""},
      {u"fe80::1", true, "FE 80 00 00 00 01 z10", u""},
      {u"::ffff:1:2:3:4:5:6:7", true, "z4 FF FF 00 01 00 02 00 03 00 04 00 05", u"6:7"},
      {u"12345:0", true, "23 45 z14", u""},
  };
  // An oversized part keeps its low bits: 300 is 12C hex and becomes 2C, 12345 becomes 23 45. "::"
  // is no run of zeros, just one empty part, so fe80::1 puts the 1 in the third group.
  for (auto &c : cases) {
    std::u16string t = c.Text;
    SCOPED_TRACE(std::string(t.begin(), t.end()));
    UINT8 out[16] = {};
    // The parsers advance this pointer, so it must point into the writable copy t, not the
    // literal.
    CHAR16 *pos = t.data();
    if (c.V6) {
      TextToIpv6Address(&pos, out);
    } else {
      TextToIpv4Address(&pos, out);
    }
    EXPECT_EQ(Show(Bytes(out, out + (c.V6 ? 16 : 4))), Show(Hex(c.Bytes)));
    EXPECT_EQ(std::u16string(pos), c.Rest);
  }
}

TEST(ArgumentParsers, SplittingLeavesEmptyParametersForWhatIsMissing) {
  std::u16string t = u"a,,b";
  CHAR16 *pos = t.data();
  EXPECT_EQ(std::u16string(NextParam(&pos)), u"a");
  EXPECT_EQ(std::u16string(NextParam(&pos)), u"");
  EXPECT_EQ(std::u16string(NextParam(&pos)), u"b");
  // Past the end it keeps returning an empty string, not null, so a node parser can ask for more
  // parameters than the text has.
  EXPECT_EQ(std::u16string(NextParam(&pos)), u"");
  EXPECT_EQ(std::u16string(NextParam(&pos)), u"");
}

TEST(ArgumentParsers, EisaIdTakesFiveBitsOfThreeCharactersAndAHexNumber) {
  // P, N and P are 10, 0E and 10 hex in their low five bits; shifted by 10, 5 and 0 they make
  // 41D0, with 0A03 in the upper half.
  EXPECT_EQ(TextToEisaId(u"PNP0A03"), 0x0A0341D0u);
  EXPECT_EQ(TextToEisaId(u"pnp0a03"), 0x0A0341D0u); // letters unchecked: low five bits only
  EXPECT_EQ(TextToEisaId(u"ABC"), (1u << 10) | (2u << 5) | 3u);
  EXPECT_EQ(TextToEisaId(u"PN"), (0x10u << 10) | (0x0Eu << 5));
  EXPECT_EQ(TextToEisaId(u""), 0u);
  // 123456789 hex shifted left by 16 loses all but its last four digits, leaving 6789 above 41D0.
  EXPECT_EQ(TextToEisaId(u"PNP123456789"), 0x678941D0u); // kept to 32 bits
}

TEST(ArgumentParsers, IpProtocolWordsAreExact) {
  EXPECT_EQ(TextToIpProtocol(u"UDP"), 17u);
  EXPECT_EQ(TextToIpProtocol(u"TCP"), 6u);
  // Anything but the exact words is read as a number, and "tcp" has no leading digit, hence 0.
  EXPECT_EQ(TextToIpProtocol(u"tcp"), 0u);
  EXPECT_EQ(TextToIpProtocol(u"0x21"), 0x21u);
}

} // namespace
} // namespace dptest
