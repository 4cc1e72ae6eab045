// Number text, bounded strings, memory helpers and the HOB walk: routines that need no firmware.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "lib/support/base.h"
#include "lib/support/print.h"

namespace {

// One call of ValueToWideText and the text it must leave. Expected is narrow so that it can also
// serve as the trace message; a Width of 0 sets no field width.
struct NumberCase {
  UINTN Flags;
  INT64 Value;
  UINTN Width;
  const char *Expected;
};

TEST(ValueToWideText, FlagsWidthsAndCutting) {
  const NumberCase kCases[] = {
      {FMT_ZERO_FILL, 2017, 4, "2017"},
      {FMT_ZERO_FILL, 7, 4, "0007"},
      {FMT_ZERO_FILL, -5, 4, "-005"},
      {FMT_ZERO_FILL, 7, 0, "7"}, // no width, no fill
      {0, 7, 4, "7"},
      {FMT_COMMA, 1234567, 0, "1,234,567"},
      {FMT_COMMA, -1234567, 0, "-1,234,567"},
      {FMT_COMMA, 123, 0, "123"},
      {FMT_COMMA, 1234, 0, "1,234"},
      {FMT_COMMA | FMT_ZERO_FILL, 1234, 8, "1,234"}, // commas drop the fill
      {FMT_COMMA, 1234567, 5, "1,234"},              // cut at the width, no trailing comma
      {0, -5, 0, "-5"},
      {0, 0, 0, "0"},
      {0, 123456, 3, "123"},
      {0, INT64_MIN, 0, "-9223372036854775808"},
      {FMT_HEX, 255, 0, "FF"},
      {FMT_HEX | FMT_ZERO_FILL, 0xA, 4, "000A"},
      {FMT_HEX, -1, 0, "FFFFFFFFFFFFFFFF"},
      {FMT_HEX | FMT_COMMA, 0x123456, 0, "123,456"},
  };
  for (const NumberCase &c : kCases) {
    SCOPED_TRACE(c.Expected);
    char16_t buffer[48];
    // A nonzero pattern shows every character the routine touches, which a zeroed buffer would
    // hide.
    for (auto &ch : buffer) {
      ch = 0x5A5A;
    }
    UINTN n = ValueToWideText(buffer, c.Flags, c.Value, c.Width);
    std::string text;
    for (UINTN i = 0; buffer[i] != 0 && i < 48; ++i) {
      text += (char)buffer[i];
    }
    EXPECT_EQ(text, c.Expected);
    // The return value counts characters without the terminator: "0007" gives 4.
    EXPECT_EQ(n, text.size());
    // Nothing beyond the limit and its terminator.
    UINTN limit = c.Width ? c.Width : 37;
    // With width 4 the terminator may sit at index 4, so the untouched part starts at 5. Without a
    // width, 37 characters are allowed for and the check starts at 38.
    for (UINTN i = limit + 1; i < 48; ++i) {
      EXPECT_EQ(buffer[i], 0x5A5A) << i;
    }
  }
}

TEST(ValueToWideText, ZeroFillBoundedByWidth) {
  char16_t buffer[8];
  for (auto &ch : buffer) {
    ch = 0x5A5A;
  }
  // Zero fill must not lift the cut: 123456 at width 3 keeps its first three digits. The uncut
  // text would still fit the 8 characters, so it takes the check of buffer[4] to show writing past
  // the terminator at index 3.
  EXPECT_EQ(ValueToWideText(buffer, FMT_ZERO_FILL, 123456, 3), 3u);
  EXPECT_EQ(std::u16string(buffer), u"123");
  EXPECT_EQ(buffer[4], 0x5A5A);
}

TEST(ByteToHexText, TwoUpperCaseDigits) {
  char buffer[4] = {'Z', 'Z', 'Z', 'Z'};
  EXPECT_EQ(ByteToHexText(buffer, 0x0A), 2u);
  EXPECT_STREQ(buffer, "0A");
  // Two digits and the terminator take indexes 0 to 2, so the byte after them must survive.
  EXPECT_EQ(buffer[3], 'Z');
  ByteToHexText(buffer, 0xFF);
  EXPECT_STREQ(buffer, "FF");
  ByteToHexText(buffer, 0);
  EXPECT_STREQ(buffer, "00");
}

TEST(BoundedStrings, CopyStatuses) {
  char dst[8];
  // The size includes the terminator: "abcde" needs 6, so 5 is one too few.
  EXPECT_EQ(NarrowStrCopyBounded(dst, 5, "abcde"), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(NarrowStrCopyBounded(dst, 6, "abcde"), EFI_SUCCESS);
  EXPECT_STREQ(dst, "abcde");
  EXPECT_EQ(NarrowStrCopyBounded(nullptr, 6, "a"), EFI_INVALID_PARAMETER);
  EXPECT_EQ(NarrowStrCopyBounded(dst, 6, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(NarrowStrCopyBounded(dst, 0, "a"), EFI_INVALID_PARAMETER);
  // The limit itself is still a valid size; one above it is refused even though the source is a
  // single character.
  EXPECT_EQ(NarrowStrCopyBounded(dst, BOUNDED_STRING_MAX + 1, "a"), EFI_INVALID_PARAMETER);
  EXPECT_EQ(NarrowStrCopyBounded(dst, BOUNDED_STRING_MAX, "a"), EFI_SUCCESS);

  // A source inside the destination range is refused before anything is written.
  char text[16] = "0123456789";
  EXPECT_EQ(NarrowStrCopyBounded(text, 16, text + 4), EFI_ACCESS_DENIED);
  EXPECT_STREQ(text, "0123456789");
  // The terminator counts: a source ending right before the destination overlaps it.
  char16_t wide[16] = u"abc";
  EXPECT_EQ(WideStrCopyBounded(wide + 3, 4, wide), EFI_ACCESS_DENIED);
  // One character further on, the source's four characters at indexes 0 to 3 share nothing with
  // the destination, which starts at 4.
  EXPECT_EQ(WideStrCopyBounded(wide + 4, 4, wide), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(wide + 4), u"abc");
}

TEST(BoundedStrings, AppendStatuses) {
  char full[4] = {'a', 'b', 'c', 'd'};
  // All four characters are in use with no terminator among them, so there is no end to append at.
  // That has its own status, apart from a lack of room.
  EXPECT_EQ(NarrowStrAppendBounded(full, 4, "x"), EFI_BAD_BUFFER_SIZE);
  char dst[8] = "abc";
  // "abc", "de" and the terminator need 6. At 5 the append fails and must leave the old text
  // whole, not a cut one.
  EXPECT_EQ(NarrowStrAppendBounded(dst, 5, "de"), EFI_BUFFER_TOO_SMALL);
  EXPECT_STREQ(dst, "abc");
  EXPECT_EQ(NarrowStrAppendBounded(dst, 6, "de"), EFI_SUCCESS);
  EXPECT_STREQ(dst, "abcde");
  char16_t wide[8] = u"ab";
  EXPECT_EQ(WideStrAppendBounded(wide, 8, u"cd"), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(wide), u"abcd");
  EXPECT_EQ(WideStrAppendBounded(wide, 8, wide + 1), EFI_ACCESS_DENIED);
  EXPECT_EQ(WideStrAppendBounded(wide, 0, u"x"), EFI_INVALID_PARAMETER);

  // The copy's checks come before the destination's: a source that can never fit, then an
  // overlap, then an unterminated destination, then the room left.
  EXPECT_EQ(NarrowStrAppendBounded(full, 4, "wxyz"), EFI_BUFFER_TOO_SMALL);
  char partly[8] = {'a', 'b', 'c', 'd', 0};
  // With size 4 the terminator at index 4 lies outside, so partly counts as unterminated too. The
  // source "cd" would fit by itself, which leaves the overlap as the first failure.
  EXPECT_EQ(NarrowStrAppendBounded(partly, 4, partly + 2), EFI_ACCESS_DENIED);
  char16_t six[8] = u"abcdef";
  // The joined text would need 6 + 5 + 1 = 12 of 8 characters, yet the overlap is reported and not
  // the missing room.
  EXPECT_EQ(WideStrAppendBounded(six, 8, six + 1), EFI_ACCESS_DENIED);
  EXPECT_EQ(std::u16string(six), u"abcdef");
}

TEST(BoundedStrings, CountedCopyAndAppend) {
  char16_t dst[8];
  // Three characters and the added terminator fill the size of 4 exactly; a count of 4 would need
  // 5.
  EXPECT_EQ(WideStrCopyBoundedN(dst, 4, u"abcdef", 3), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(dst), u"abc");
  EXPECT_EQ(WideStrCopyBoundedN(dst, 4, u"abcdef", 4), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(WideStrCopyBoundedN(dst, 4, u"ab", 10), EFI_SUCCESS); // a large count is fine for a short source
  EXPECT_EQ(std::u16string(dst), u"ab");
  // The count has the same upper limit as the size and is checked even when the source is short.
  EXPECT_EQ(WideStrCopyBoundedN(dst, 4, u"ab", BOUNDED_STRING_MAX + 1), EFI_INVALID_PARAMETER);

  char16_t app[5] = u"ab";
  // "ab" and the terminator leave room for two characters out of 5, so taking three fails and
  // taking two fits.
  EXPECT_EQ(WideStrAppendBoundedN(app, 5, u"cdef", 3), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(std::u16string(app), u"ab");
  EXPECT_EQ(WideStrAppendBoundedN(app, 5, u"cdef", 2), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(app), u"abcd");
  char16_t app2[5] = u"ab";
  // The count exceeds the room left, but only the one character really present in the source
  // matters.
  EXPECT_EQ(WideStrAppendBoundedN(app2, 5, u"c", 5), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(app2), u"abc");
  char16_t unterminated[3] = {'x', 'y', 'z'};
  EXPECT_EQ(WideStrAppendBoundedN(unterminated, 3, u"c", 1), EFI_BAD_BUFFER_SIZE);
  // An overlap is refused before the destination's text is looked at.
  EXPECT_EQ(WideStrAppendBoundedN(unterminated, 3, unterminated + 1, 1), EFI_ACCESS_DENIED);
  char16_t six[8] = u"abcdef";
  EXPECT_EQ(WideStrAppendBoundedN(six, 8, six + 1, 5), EFI_ACCESS_DENIED);
  EXPECT_EQ(std::u16string(six), u"abcdef");
}

TEST(BoundedStrings, NarrowToWide) {
  char16_t dst[4];
  // The literal is split because a hex escape takes in all the hex digits that follow it, and c is
  // one. The byte 0xE9 must widen to U+00E9 without sign extension, which would give 0xFFE9.
  EXPECT_EQ(NarrowToWideBounded("a\xE9"
                                "c",
                                dst, 4),
            EFI_SUCCESS);
  EXPECT_EQ(std::u16string(dst), u"a\u00E9c");
  EXPECT_EQ(NarrowToWideBounded("abc", dst, 3), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(NarrowToWideBounded(nullptr, dst, 3), EFI_INVALID_PARAMETER);
}

TEST(WideStrings, CompareFindAndLength) {
  EXPECT_LT(WideStrCompareN(u"abc", u"abd", 3), 0);
  EXPECT_EQ(WideStrCompareN(u"abc", u"abd", 2), 0);
  EXPECT_EQ(WideStrCompareN(u"abc", u"xyz", 0), 0);
  // The result is the difference of the first unequal characters, here the terminator of the
  // shorter string minus 'c'.
  EXPECT_EQ(WideStrCompareN(u"ab", u"abc", 5), -(INTN)'c');
  EXPECT_EQ(WideStrCompareN(u"ab", u"ab", 5), 0);

  const char16_t *text = u"PciRoot(0x0)/Pci(0x1F,0x2)";
  // The "Pci" at the start is followed by "Root", so the search has to go on past a partial match
  // to index 13.
  EXPECT_EQ(WideStrFind(text, u"Pci("), text + 13);
  EXPECT_EQ(WideStrFind(text, u""), text);
  EXPECT_EQ(WideStrFind(text, u"Usb"), nullptr);
  // The text ends in the middle of this match; its terminator must count as a mismatch.
  EXPECT_EQ(WideStrFind(text, u"0x2)x"), nullptr);
  EXPECT_EQ(WideStrLen(text), 26u);
  EXPECT_EQ(NarrowStrLen(""), 0u);
}

TEST(Memory, CopyHandlesOverlapInBothDirections) {
  std::vector<UINT8> pattern(64);
  for (size_t i = 0; i < pattern.size(); ++i) {
    pattern[i] = (UINT8)i;
  }
  // Pairs whose length exceeds the shift overlap, the others do not. The largest reach is 13 + 40
  // = 53, inside the 64 bytes.
  for (size_t shift : {1, 3, 8, 13}) {
    for (size_t length : {0, 1, 7, 8, 9, 31, 40}) {
      SCOPED_TRACE(std::to_string(shift) + " " + std::to_string(length));
      // Each direction gets its own copy and a reference made by memmove. Comparing all 64 bytes
      // also catches writes outside the copied range.
      std::vector<UINT8> up = pattern, down = pattern, expect_up = pattern, expect_down = pattern;
      std::memmove(expect_up.data() + shift, expect_up.data(), length);
      std::memmove(expect_down.data(), expect_down.data() + shift, length);
      EXPECT_EQ(MemCopy(up.data() + shift, up.data(), length), up.data() + shift);
      MemCopy(down.data(), down.data() + shift, length);
      EXPECT_EQ(up, expect_up);
      EXPECT_EQ(down, expect_down);
    }
  }
}

TEST(Memory, ZeroCompareAndGuids) {
  UINT8 bytes[19];
  std::memset(bytes, 0xCC, sizeof(bytes));
  // Starts at offset 1 with a length that is no multiple of a word, and clears indexes 1 to 17.
  // Bytes 0 and 18 are the guards on either side.
  MemZero(bytes + 1, 17);
  EXPECT_EQ(bytes[0], 0xCC);
  EXPECT_EQ(bytes[18], 0xCC);
  for (int i = 1; i < 18; ++i) {
    EXPECT_EQ(bytes[i], 0);
  }

  const UINT8 a[] = {1, 2, 0x01}, b[] = {1, 2, 0xFF};
  // Signed bytes would turn 0xFF into -1 and give 1 - (-1) = 2, reversing the order.
  EXPECT_EQ(MemCompare(a, b, 3), 1 - 255); // bytes compare unsigned
  EXPECT_EQ(MemCompare(b, a, 3), 255 - 1);
  EXPECT_EQ(MemCompare(a, b, 2), 0);
  EXPECT_EQ(MemCompare(a, b, 0), 0);

  EFI_GUID g1 = EFI_GLOBAL_VARIABLE_GUID, g2 = EFI_GLOBAL_VARIABLE_GUID;
  EXPECT_TRUE(GuidEqual(&g1, &g2));
  // Changes the very last byte; the later change is to the first field, so a comparison that
  // leaves out either end fails here.
  g2.Data4[7] ^= 1;
  EXPECT_FALSE(GuidEqual(&g1, &g2));
  g2 = g1;
  g2.Data1 ^= 0x80000000u;
  EXPECT_FALSE(GuidEqual(&g1, &g2));
}

// A HOB list laid out by hand: u16 type, u16 length, u32 reserved, then the body.
class HobList {
public:
  // Appends one HOB with its reserved field zero, the GUID at byte 8 and the tag at byte 24. A
  // length other than 0 must cover the 8 byte header, and at least 24 bytes when a GUID is given.
  void Add(UINT16 type, UINT16 length, const EFI_GUID *guid = nullptr, UINT8 tag = 0) {
    size_t at = bytes_.size();
    // A HOB of stated length 0 still takes 8 bytes, so that its header can be written and the next
    // HOB has a place of its own.
    bytes_.resize(at + (length ? length : 8), 0);
    std::memcpy(&bytes_[at], &type, 2);
    std::memcpy(&bytes_[at + 2], &length, 2);
    if (guid) {
      std::memcpy(&bytes_[at + 8], guid, 16);
    }
    // Byte 24 is the first one after the GUID and exists only in longer HOBs; one of 32 bytes has
    // 8 bytes of data there.
    if (length > 24) {
      bytes_[at + 24] = tag;
    }
  }
  void End() {
    Add(EFI_HOB_TYPE_END_OF_HOB_LIST, 8);
  }
  // The pointer holds only until the next Add, which may move the vector's storage.
  UINT8 *Data() {
    return bytes_.data();
  }

private:
  std::vector<UINT8> bytes_;
};

TEST(FindGuidHobIn, FirstMatchingGuidHobWins) {
  const EFI_GUID wanted = {0x11111111, 0x2222, 0x3333, {4, 4, 4, 4, 4, 4, 4, 4}};
  const EFI_GUID other = {0x99999999, 0x2222, 0x3333, {4, 4, 4, 4, 4, 4, 4, 4}};
  HobList list;
  list.Add(EFI_HOB_TYPE_HANDOFF, 56);
  list.Add(EFI_HOB_TYPE_RESOURCE_DESCRIPTOR, 48, &wanted); // a GUID at byte 8, but not a GUID HOB
  list.Add(EFI_HOB_TYPE_GUID_EXTENSION, 32, &other, 1);
  list.Add(EFI_HOB_TYPE_GUID_EXTENSION, 32, &wanted, 2);
  list.Add(EFI_HOB_TYPE_GUID_EXTENSION, 32, &wanted, 3);
  list.End();
  UINT8 *hob = (UINT8 *)FindGuidHobIn(list.Data(), &wanted);
  ASSERT_NE(hob, nullptr);
  // Tag 2 tells the first wanted HOB from the later one with tag 3. Reading it at byte 24 also
  // shows that the result points at the HOB's header, not at its data.
  EXPECT_EQ(hob[24], 2);
  const EFI_GUID absent = {0x5, 0x5, 0x5, {5, 5, 5, 5, 5, 5, 5, 5}};
  EXPECT_EQ(FindGuidHobIn(list.Data(), &absent), nullptr);
}

TEST(FindGuidHobIn, HobOfLengthZeroEndsTheWalk) {
  const EFI_GUID wanted = {0x11111111, 0x2222, 0x3333, {4, 4, 4, 4, 4, 4, 4, 4}};
  HobList list;
  list.Add(EFI_HOB_TYPE_HANDOFF, 56);
  // A walk that advances by the stated length would stay on this HOB for good. The match placed
  // after it must therefore stay unfound.
  list.Add(EFI_HOB_TYPE_MEMORY_ALLOCATION, 0);
  list.Add(EFI_HOB_TYPE_GUID_EXTENSION, 32, &wanted, 2);
  list.End();
  EXPECT_EQ(FindGuidHobIn(list.Data(), &wanted), nullptr);
}

} // namespace
