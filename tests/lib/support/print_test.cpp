// The formatting engine: every conversion and flag, each case checked with a narrow and a UCS-2
// format, into narrow and UCS-2 output, and against the counting mode.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <sys/mman.h>

#include "lib/support/print.h"

namespace {

// Keeps the low byte of each unit, so it hides a wrong high byte; CheckAll tests for those before
// it calls this.
std::string Narrowed(const std::u16string &Text) {
  std::string s;
  for (char16_t c : Text) {
    s += (char)c;
  }
  return s;
}

// Prints the same directives through all four format/output combinations and the counting mode.
void CheckAll(const char *Expected, const char *NarrowFormat, const char16_t *WideFormat, ...) {
  const std::string expected = Expected;
  // FMT_WIDE_FORMAT also decides which of the two format pointers is handed over, so flag and
  // pointer must change together.
  const UINTN kFlags[] = {0, FMT_WIDE_OUTPUT, FMT_WIDE_FORMAT, FMT_WIDE_FORMAT | FMT_WIDE_OUTPUT};
  va_list args;
  va_start(args, WideFormat);
  for (UINTN flags : kFlags) {
    SCOPED_TRACE("flags " + std::to_string(flags));
    const void *format = (flags & FMT_WIDE_FORMAT) ? (const void *)WideFormat : (const void *)NarrowFormat;
    va_list a;
    // FormatPrintV uses up the list it is given, so each call gets its own copy; args itself is
    // not read and stays at the first argument for all eight calls.
    va_copy(a, args);
    UINTN counted = FormatPrintV(nullptr, 0, flags | FMT_COUNT_ONLY, format, a);
    va_end(a);
    EXPECT_EQ(counted, expected.size());

    va_copy(a, args);
    UINTN written;
    std::string got;
    if (flags & FMT_WIDE_OUTPUT) {
      char16_t buffer[256];
      // The fill is non-zero in both bytes, so a unit written with its low byte alone would keep
      // 0x5A on top and fail the check below.
      for (auto &c : buffer) {
        c = 0x5A5A;
      }
      // The size is in characters of the output width: 256 here stands for 512 bytes, and for 256
      // bytes in the narrow case.
      written = FormatPrintV(buffer, 256, flags, format, a);
      std::u16string text(buffer);
      EXPECT_EQ(text.size(), written);
      for (char16_t c : text) {
        EXPECT_LT(c, 0x100) << "stray high byte";
      }
      got = Narrowed(text);
    } else {
      char buffer[256];
      for (auto &c : buffer) {
        c = 0x5A;
      }
      written = FormatPrintV(buffer, 256, flags, format, a);
      got = buffer;
      EXPECT_EQ(got.size(), written);
    }
    va_end(a);
    EXPECT_EQ(got, expected);
  }
  va_end(args);
}

// u"" next to the format makes the UCS-2 twin by literal concatenation, so the format must be a
// string literal. The arguments are shared by both formats: %a takes a narrow string and %s a
// UCS-2 one whatever the format's width. __VA_OPT__ drops the comma when there are no arguments.
#define EXPECT_PRINTS(expected, format, ...)                                                                           \
  do {                                                                                                                 \
    SCOPED_TRACE(format);                                                                                              \
    CheckAll(expected, format, u"" format __VA_OPT__(, ) __VA_ARGS__);                                                 \
  } while (0)

TEST(FormatPrint, HexadecimalDigitsAreUpperCaseForBothConversions) {
  EXPECT_PRINTS("FF", "%x", 255);
  EXPECT_PRINTS("ABC", "%X", 0xabc);
  EXPECT_PRINTS("05", "%02x", 5);
  EXPECT_PRINTS("00001234", "%08X", 0x1234);
  EXPECT_PRINTS("Boot000A", "Boot%04x", 10);
  // Without the l flag 32 bits are printed, so -1 gives eight digits; the next case has it and
  // gives sixteen.
  EXPECT_PRINTS("FFFFFFFF", "%x", -1);
  EXPECT_PRINTS("FFFFFFFFFFFFFFFF", "%lx", (INT64)-1);
  EXPECT_PRINTS("+FF", "%+x", 255);
  // Left alignment wins over the zero flag: the fill goes behind the digits and is blank.
  EXPECT_PRINTS("12      |", "%-08X|", 0x12);
  EXPECT_PRINTS("1234", "%p", (void *)0x1234);
  EXPECT_PRINTS("00000000DEADBEEF", "%016p", (void *)0xdeadbeefull);
  // %p drops the '+' and blank flags that %x keeps.
  EXPECT_PRINTS("1234", "%+p", (void *)0x1234);
  EXPECT_PRINTS("1234", "% p", (void *)0x1234);
  EXPECT_PRINTS("0", "%x", 0);
}

TEST(FormatPrint, DecimalSignsWidthsAndPrecision) {
  EXPECT_PRINTS("0", "%d", 0);
  // A zero printed with precision 0 has no digits at all, while plain %d has a default of one
  // digit.
  EXPECT_PRINTS("", "%.0d", 0);
  EXPECT_PRINTS("-1", "%d", -1);
  EXPECT_PRINTS("4294967295", "%u", -1);
  // The magnitude of INT64_MIN does not fit an INT64, so this is the edge case for taking the sign
  // off.
  EXPECT_PRINTS("-9223372036854775808", "%ld", INT64_MIN);
  EXPECT_PRINTS("18446744073709551615", "%lu", UINT64_MAX);
  EXPECT_PRINTS("  -42", "%5d", -42);
  // The sign counts towards the width and stands before the zeros: one sign, two zeros and two
  // digits make five.
  EXPECT_PRINTS("-0042", "%05d", -42);
  EXPECT_PRINTS("-42  ", "%-5d", -42);
  EXPECT_PRINTS("+5", "%+d", 5);
  EXPECT_PRINTS(" 5", "% d", 5);
  EXPECT_PRINTS("-5", "%+d", -5);
  // Unsigned conversion drops the '+' flag but keeps the blank flag, as the next case shows.
  EXPECT_PRINTS("5", "%+u", 5);
  EXPECT_PRINTS(" 5", "% u", 5);
  EXPECT_PRINTS("      0042", "%10.4d", 42);
  // A given precision turns zero fill off: three digits make 042, and five blanks bring it to
  // width 8.
  EXPECT_PRINTS("     042", "%08.3d", 42);
  EXPECT_PRINTS("+0042", "%+05d", 42);
  // The value for a star comes before the number and is passed as a UINTN, not as an int.
  EXPECT_PRINTS("    42", "%*d", (UINTN)6, 42);
  EXPECT_PRINTS("42    |", "%-*d|", (UINTN)6, 42);
  EXPECT_PRINTS("00042", "%.*d", (UINTN)5, 42);
  EXPECT_PRINTS("1234567", "%5d", 1234567);
}

TEST(FormatPrint, PadsOfEveryWidthAroundSixteen) {
  // Up to 16 pad characters are put together with the digits; wider fields are padded apart.
  EXPECT_PRINTS("0000000000000042", "%016d", 42);
  EXPECT_PRINTS("000000000000000042", "%018d", 42);
  EXPECT_PRINTS("0000000000000000042", "%019d", 42);
  EXPECT_PRINTS("-000000000000000042", "%019d", -42);
  EXPECT_PRINTS("-0000000000000000042", "%020d", -42);
  EXPECT_PRINTS("                42", "%18d", 42);
  EXPECT_PRINTS("                 42", "%19d", 42);
  EXPECT_PRINTS("                -42", "%19d", -42);
  EXPECT_PRINTS("                 -42", "%20d", -42);
  EXPECT_PRINTS("00000000000000000000DEADBEEFCAFEF00D", "%036lx", (UINT64)0xdeadbeefcafef00dull);
  EXPECT_PRINTS("                 BE", "%19x", 0xbe);
  EXPECT_PRINTS("0000000000000000BE", "%018X", 0xbe);
}

TEST(FormatPrint, TextsOfEveryShortLengthAreCopiedWhole) {
  // Literal runs and string arguments of 0 to 40 characters, whole and cut one short by the
  // buffer; nothing is written past the terminator.
  const std::string letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMN";
  for (size_t n = 0; n <= letters.size(); ++n) {
    SCOPED_TRACE("length " + std::to_string(n));
    const std::string text = letters.substr(0, n);
    const std::string expected = "<" + text + ">";
    for (bool literal : {false, true}) {
      const std::string format = literal ? expected : "<%a>";
      char buffer[64];
      memset(buffer, 'Z', sizeof(buffer));
      EXPECT_EQ(AsciiFormatPrint(buffer, sizeof(buffer), format.c_str(), text.c_str()), n + 2);
      EXPECT_EQ(std::string(buffer), expected);
      memset(buffer, 'Z', sizeof(buffer));
      EXPECT_EQ(AsciiFormatPrint(buffer, n + 2, format.c_str(), text.c_str()), n + 1);
      EXPECT_EQ(std::string(buffer), expected.substr(0, n + 1));
      EXPECT_EQ(buffer[n + 2], 'Z');
    }
  }
}

TEST(FormatPrint, CommaGroupingDropsZeroFill) {
  EXPECT_PRINTS("1,234,567", "%,d", 1234567);
  EXPECT_PRINTS("123,456", "%,d", 123456);
  EXPECT_PRINTS("999", "%,d", 999);
  EXPECT_PRINTS("-1,234", "%,d", -1234);
  // Grouping turns the zero flag into blank fill: 1,000 has five characters, so three blanks lead
  // up to width 8.
  EXPECT_PRINTS("   1,000", "%,08d", 1000);
  // The longest decimal result without padding: 20 digits and 6 commas.
  EXPECT_PRINTS("18,446,744,073,709,551,615", "%,lu", UINT64_MAX);
  // The comma flag groups decimal digits only; hexadecimal output ignores it.
  EXPECT_PRINTS("12345", "%,x", 0x12345);
  // Commas reset the precision to 1: a given precision neither pads nor hides a zero.
  EXPECT_PRINTS("42", "%,.5d", 42);
  EXPECT_PRINTS("0", "%,.0d", 0);
  EXPECT_PRINTS("00042", "%.5d", 42);
}

TEST(FormatPrint, StringsCharactersAndPrecision) {
  EXPECT_PRINTS("abc", "%a", "abc");
  EXPECT_PRINTS("wide", "%s", u"wide");
  EXPECT_PRINTS("wide", "%S", u"wide");
  // Unlike in C's printf, a precision longer than the string pads it on the left; a shorter one
  // cuts it, as the next case shows.
  EXPECT_PRINTS("  abc", "%.5a", "abc");
  EXPECT_PRINTS("ab", "%.2a", "abcdef");
  EXPECT_PRINTS("ab", "%.*s", (UINTN)2, u"abcdef");
  EXPECT_PRINTS("  abc", "%5a", "abc");
  EXPECT_PRINTS("ab    |", "%-6a|", "ab");
  EXPECT_PRINTS("", "%a", "");
  EXPECT_PRINTS("<null string>", "%a", (const char *)nullptr);
  EXPECT_PRINTS("<null string>", "%s", (const char16_t *)nullptr);
  EXPECT_PRINTS("A", "%c", 'A');
  // A zero character prints as a blank, so it cannot end the text early.
  EXPECT_PRINTS(" ", "%c", 0);
  EXPECT_PRINTS("  A", "%3c", 'A');
  EXPECT_PRINTS("A  |", "%-3c|", 'A');
}

TEST(FormatPrint, LiteralsLineBreaksAndUnknownDirectives) {
  // A lone percent sign at the end of the format prints nothing.
  EXPECT_PRINTS("100", "100%");
  EXPECT_PRINTS("%", "%%");
  EXPECT_PRINTS("    %", "%5%");
  // An unknown conversion prints its own character and takes no argument.
  EXPECT_PRINTS("q", "%q");
  EXPECT_PRINTS("a\r\nb", "a\nb");
  // A line feed and carriage return in either order make one line break, and a lone line feed
  // gains its carriage return; a lone carriage return stays as it is.
  EXPECT_PRINTS("a\r\nb", "a\n\rb");
  EXPECT_PRINTS("a\r\nb", "a\r\nb");
  EXPECT_PRINTS("a\rb", "a\rb");
  EXPECT_PRINTS("a\r\n\r\nb", "a\n\nb");
  // A percent sign before a line feed vanishes, and the break is still expanded to two characters.
  EXPECT_PRINTS("a\r\nb", "a%\nb");
}

TEST(FormatPrint, StatusTexts) {
  EXPECT_PRINTS("Success", "%r", EFI_SUCCESS);
  EXPECT_PRINTS("Warning Unknown Glyph", "%r", EFI_WARN_UNKNOWN_GLYPH);
  EXPECT_PRINTS("Warning Stale Data", "%r", EFI_WARN_STALE_DATA);
  // A warning code without a text is printed as eight hexadecimal digits.
  EXPECT_PRINTS("00000006", "%r", (EFI_STATUS)6);
  EXPECT_PRINTS("Load Error", "%r", EFI_LOAD_ERROR);
  EXPECT_PRINTS("Buffer Too Small", "%r", EFI_BUFFER_TOO_SMALL);
  EXPECT_PRINTS("Not Found", "%r", EFI_NOT_FOUND);
  EXPECT_PRINTS("Media changed", "%r", EFI_MEDIA_CHANGED);
  EXPECT_PRINTS("Reserved (29)", "%r", EFI_ENCODE_ERROR(29));
  EXPECT_PRINTS("End of File", "%r", EFI_END_OF_FILE);
  EXPECT_PRINTS("Compromised Data", "%r", EFI_COMPROMISED_DATA);
  // Only the low 32 bits of an error without a text are shown: 34 is 0x22, and the error bit at
  // the top is lost.
  EXPECT_PRINTS("00000022", "%r", EFI_ENCODE_ERROR(34));
  EXPECT_PRINTS("00000000", "%r", EFI_ENCODE_ERROR(0));
  EXPECT_PRINTS("[   Not Found]", "[%12r]", EFI_NOT_FOUND);
  // The argument is 64 bits wide: the directive after it reads the right value.
  EXPECT_PRINTS("Unsupported 7", "%r %d", EFI_UNSUPPORTED, 7);
}

TEST(FormatPrint, GuidsAndTimes) {
  const EFI_GUID guid = {0x8be4df61, 0x93ca, 0x11d2, {0xaa, 0x0d, 0x00, 0xe0, 0x98, 0x03, 0x2b, 0x8c}};
  // The first three fields print as numbers and the last eight bytes in memory order; the argument
  // is a pointer to the GUID.
  EXPECT_PRINTS("8BE4DF61-93CA-11D2-AA0D-00E098032B8C", "%g", &guid);
  EXPECT_PRINTS("<null guid>", "%g", (const EFI_GUID *)nullptr);
  EFI_TIME time = {};
  time.Year = 2017;
  time.Month = 3;
  time.Day = 7;
  time.Hour = 9;
  time.Minute = 5;
  EXPECT_PRINTS("03/07/2017  09:05", "%t", &time);
  EXPECT_PRINTS("<null time>", "%t", (const EFI_TIME *)nullptr);
}

TEST(FormatPrint, NarrowAndUcs2CharactersCrossWidths) {
  // A UCS-2 character keeps its low byte in narrow output and all of it in UCS-2 output.
  char narrow[8];
  // U+2641 has the low byte 0x41, so the narrow text reads xAy.
  FormatPrint(narrow, 8, FMT_WIDE_FORMAT, u"x\u2641y");
  EXPECT_STREQ(narrow, "x\x41y");
  char16_t wide[8];
  FormatPrint(wide, 8, FMT_WIDE_FORMAT | FMT_WIDE_OUTPUT, u"%c%s", 0x263A, u"\u2641");
  EXPECT_EQ(std::u16string(wide), u"\u263A\u2641");
  // A narrow byte above 0x7F gets a zero high byte, not a sign extension.
  FormatPrint(wide, 8, FMT_WIDE_OUTPUT, "\xE9%a", "\xE8");
  EXPECT_EQ(std::u16string(wide), u"\u00E9\u00E8");
  // The conversion of a UCS-2 format is the whole 16-bit unit: U+0164 is not 'd'.
  FormatPrint(wide, 8, FMT_WIDE_FORMAT | FMT_WIDE_OUTPUT, u"%\u0164", 5);
  // The low byte of U+0164 is 0x64, which is 'd': matching on that byte alone would print 5 here.
  EXPECT_EQ(std::u16string(wide), u"\u0164");
}

TEST(FormatPrint, TruncatesAtTheBufferEndAndAlwaysTerminates) {
  char narrow[8];
  memset(narrow, 'Z', sizeof(narrow));
  // The size includes the terminator but the result does not: size 4 leaves room for three
  // characters.
  EXPECT_EQ(AsciiFormatPrint(narrow, 4, "abcdef"), 3u);
  EXPECT_STREQ(narrow, "abc");
  EXPECT_EQ(narrow[4], 'Z');

  EXPECT_EQ(AsciiFormatPrint(narrow, 4, "%d", 123456), 3u);
  EXPECT_STREQ(narrow, "123");
  EXPECT_EQ(AsciiFormatPrint(narrow, 4, "%8d", 1), 3u);
  EXPECT_STREQ(narrow, "   ");
  // The line feed expands to two characters and only the first still fits, so a cut can split a
  // line break.
  EXPECT_EQ(AsciiFormatPrint(narrow, 4, "ab\n"), 3u);
  EXPECT_STREQ(narrow, "ab\r");

  char16_t wide[8];
  for (auto &c : wide) {
    c = 0x5A5A;
  }
  // This wrapper takes its size in bytes, unlike FormatPrint, which counts characters.
  EXPECT_EQ(WideFormatPrint(wide, 8, u"%s", u"abcdef"), 3u); // 8 bytes are 4 characters
  EXPECT_EQ(std::u16string(wide), u"abc");
  EXPECT_EQ(wide[4], 0x5A5A);

  narrow[0] = 'Z';
  EXPECT_EQ(AsciiFormatPrint(narrow, 1, "abc"), 0u);
  EXPECT_EQ(narrow[0], 0);
  narrow[0] = 'Z';
  // With size 0 there is no room even for the terminator, so the buffer stays untouched.
  EXPECT_EQ(AsciiFormatPrint(narrow, 0, "abc"), 0u);
  EXPECT_EQ(narrow[0], 'Z');
}

TEST(FormatPrint, AFullBufferTakesNothingFromTheDirectivesAfterIt) {
  // Once the buffer is full, every later text, pad, number and line break writes nothing: the
  // result stays the text that fitted, terminated, with nothing past it. Every format takes
  // the same arguments: 5, "x", a GUID, "y".
  static const EFI_GUID guid = {0x8be4df61, 0x93ca, 0x11d2, {0xaa, 0x0d, 0x00, 0xe0, 0x98, 0x03, 0x2b, 0x8c}};
  struct Case {
    const char *format;
    const char *expected;
  } cases[] = {
      {"abc%d%a%g%a", "abc"},      {"abcd%d%-9a|%g%a", "abc"},
      {"ab%5dxyz%-9a%g%a", "ab "}, {"abc\n%d\n%a%g%a", "abc"},
      {"a%08x%a%g%a", "a00"},      {"%d%40a%g%a", "5  "},
      {"%017d%a%g%a", "000"},      {"abcdefghijklmnopqrst%d%a%g%a", "abc"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.format);
    char narrow[16];
    memset(narrow, 'Z', sizeof(narrow));
    EXPECT_EQ(AsciiFormatPrint(narrow, 4, c.format, 5, "x", &guid, "y"), 3u);
    EXPECT_STREQ(narrow, c.expected);
    for (size_t i = 4; i < sizeof(narrow); ++i) {
      EXPECT_EQ(narrow[i], 'Z') << "at " << i;
    }
    char16_t wide[8];
    for (auto &w : wide) {
      w = 0x5A5A;
    }
    EXPECT_EQ(FormatPrint(wide, 4, FMT_WIDE_OUTPUT, c.format, 5, "x", &guid, "y"), 3u);
    EXPECT_EQ(std::u16string(wide), std::u16string(c.expected, c.expected + 3));
    for (size_t i = 4; i < 8; ++i) {
      EXPECT_EQ(wide[i], 0x5A5A) << "at " << i;
    }
  }
}

// The walk of the format ends when the output reaches its end: the directives after it take no
// argument, so a pointer past that point is never read (here one to a page that cannot be read).
TEST(FormatPrint, AFullBufferEndsTheWalkBeforeTheNextArgumentIsRead) {
  void *page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(page, MAP_FAILED);
  const char *unreadable = static_cast<const char *>(page);
  char narrow[8];
  EXPECT_EQ(AsciiFormatPrint(narrow, 4, "abc%a", unreadable), 3u);
  EXPECT_STREQ(narrow, "abc");
  EXPECT_EQ(AsciiFormatPrint(narrow, 4, "%d%a", 12345, unreadable), 3u);
  EXPECT_STREQ(narrow, "123");
  char16_t wide[8];
  EXPECT_EQ(FormatPrint(wide, 3, FMT_WIDE_OUTPUT, "ab%g", page), 2u);
  EXPECT_EQ(std::u16string(wide), u"ab");
  munmap(page, 4096);
}

TEST(FormatPrint, CountingModeIgnoresTheBufferAndCountsEveryPad) {
  char narrow[4] = {'Z', 'Z', 'Z', 'Z'};
  EXPECT_EQ(FormatPrint(narrow, 4, FMT_COUNT_ONLY, "%5d", 1234567), 7u);
  // Ten for the padded x, one for the bar and nine for 1,234,567 make 20.
  EXPECT_EQ(FormatPrint(nullptr, 0, FMT_COUNT_ONLY, "%-10a|%,d", "x", 1234567), 20u);
  EXPECT_EQ(narrow[0], 'Z');
}

} // namespace
