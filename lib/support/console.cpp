// Number text for the summary lines and memory records, and formatted lines at a console position.
#include "lib/support/base.h"
#include "lib/support/print.h"

namespace {

CONST CHAR8 kDigits[] = "0123456789ABCDEF";

#define CONSOLE_LINE_CHARS   10240
#define NARROW_GLYPHS        0xFFF0
#define WIDE_GLYPHS          0xFFF1
#define WIDE_GLYPH_ATTRIBUTE 0x80

} // namespace

// Width is both the zero-fill width and a hard limit on the characters written, with 37 standing
// in for 0. Leading digits win when space runs out: 12345 at width 3 gives "123". The terminator
// comes on top, so Buffer must hold one CHAR16 more than the limit.
UINTN ValueToWideText(CHAR16 *Buffer, UINTN Flags, INT64 Value, UINTN Width) {
  if (Width == 0 || (Flags & FMT_COMMA)) {
    Flags &= ~(UINTN)FMT_ZERO_FILL;
  }
  UINTN limit = Width != 0 ? Width : 37;
  CHAR16 *p = Buffer;
  CHAR16 *end = Buffer + limit;

  UINT64 v = (UINT64)Value;
  UINTN signWidth = 0;
  if (Value < 0 && !(Flags & FMT_HEX)) {
    if (p < end) {
      *p++ = '-';
    }
    // Unsigned negation gives the right magnitude even for the most negative INT64, which has no
    // positive counterpart.
    v = 0 - v;
    signWidth = 1;
  }

  // Least significant first.
  CHAR8 digits[24];
  UINTN count = 0;
  UINT64 radix = (Flags & FMT_HEX) ? 16 : 10;
  do {
    digits[count++] = kDigits[v % radix];
    v /= radix;
  } while (v != 0);

  if (Flags & FMT_ZERO_FILL) {
    // The sign counts towards the width and is already written, so the zeros land behind it: -42
    // at width 6 becomes "-00042".
    for (UINTN n = count + signWidth; n < limit && p < end; ++n) {
      *p++ = '0';
    }
  }

  // Starting the counter part-way makes the first group the short one. For 1234567 the count is 7
  // and group starts at 2, so a comma follows the first digit: "1,234,567".
  UINTN group = (3 - count % 3) % 3;
  for (UINTN i = count; i > 0 && p < end; --i) {
    *p++ = (CHAR16)digits[i - 1];
    if (Flags & FMT_COMMA) {
      if (++group == 3) {
        group = 0;
        if (i > 1 && p < end) {
          *p++ = ',';
        }
      }
    }
  }
  *p = 0;
  return (UINTN)(p - Buffer);
}

UINTN ByteToHexText(CHAR8 *Buffer, UINT8 Value) {
  Buffer[0] = kDigits[Value >> 4];
  Buffer[1] = kDigits[Value & 0xF];
  Buffer[2] = 0;
  return 2;
}

EFI_STATUS ConsolePrintAt(UINTN Column, UINTN Row, EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Console, CONST CHAR16 *Format,
                          va_list Arguments) {
  // Headless boots have no console output.
  if (Console == nullptr || Console->Mode == nullptr) {
    return EFI_UNSUPPORTED;
  }

  CHAR16 *text = (CHAR16 *)PoolAlloc(CONSOLE_LINE_CHARS * sizeof(CHAR16));
  CHAR16 *segment = (CHAR16 *)PoolAlloc(CONSOLE_LINE_CHARS * sizeof(CHAR16));
  if (text == nullptr || segment == nullptr) {
    PoolFree(text);
    PoolFree(segment);
    return EFI_OUT_OF_RESOURCES;
  }

  if (Column != ~(UINTN)0) {
    Console->SetCursorPosition(Console, Column, Row);
  }
  FormatPrintV(text, CONSOLE_LINE_CHARS, FMT_WIDE_FORMAT | FMT_WIDE_OUTPUT, Format, Arguments);
  Console->SetAttribute(Console, (UINTN)(UINT32)Console->Mode->Attribute & ~(UINTN)WIDE_GLYPH_ATTRIBUTE);

  // Segments between glyph-width markers go out one by one, each in its own glyph width.
  UINTN start = 0;
  for (UINTN i = 0;; ++i) {
    CHAR16 c = text[i];
    if (c == 0) {
      segment[i] = 0;
      Console->OutputString(Console, segment + start);
      break;
    }
    if (c == NARROW_GLYPHS || c == WIDE_GLYPHS) {
      segment[i] = 0;
      Console->OutputString(Console, segment + start);
      UINTN attribute = (UINTN)(UINT32)Console->Mode->Attribute;
      if (c == WIDE_GLYPHS) {
        attribute |= WIDE_GLYPH_ATTRIBUTE;
      } else {
        attribute &= ~(UINTN)WIDE_GLYPH_ATTRIBUTE;
      }
      Console->SetAttribute(Console, attribute);
      start = i + 1;
      continue;
    }
    segment[i] = c;
  }

  PoolFree(text);
  PoolFree(segment);
  return EFI_SUCCESS;
}

EFI_STATUS PrintAt(UINTN Column, UINTN Row, CONST CHAR16 *Format, ...) {
  va_list args;
  va_start(args, Format);
  EFI_STATUS status = ConsolePrintAt(Column, Row, gSystemTable->ConOut, Format, args);
  va_end(args);
  return status;
}
