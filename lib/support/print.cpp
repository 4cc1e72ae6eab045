// The formatting engine shared by every driver: narrow or UCS-2 formats into narrow or UCS-2
// text, or only the length the text would take. One body serves all eight combinations; the
// widths are looked at once per run of characters, not per character, so it stays fast and
// small (firmware flash is counted per module).
#include "lib/support/print.h"

namespace {

// Per-directive state; reset at the start of every directive. The comma, zero-fill and
// hexadecimal bits keep the values number text uses.
enum : UINT32 {
  kLeft = 0x0001,
  kSign = 0x0002,
  kBlank = 0x0004,
  kComma = FMT_COMMA,
  kLong = 0x0010,
  kZero = FMT_ZERO_FILL,
  kHex = FMT_HEX,
  kWidth = 0x0200,
  kPrecision = 0x0400,
};

CONST CHAR8 kDigits[] = "0123456789ABCDEF";

// Status texts of %r: warnings 0 to 5, then errors 1 to 33, one after another, each ended by its
// terminator (a table of pointers would cost more image than the walk).
#define WARNING_TEXT_COUNT 6
#define ERROR_TEXT_COUNT   33
CONST CHAR8 kStatusTexts[] = "Success\0"
                             "Warning Unknown Glyph\0"
                             "Warning Delete Failure\0"
                             "Warning Write Failure\0"
                             "Warning Buffer Too Small\0"
                             "Warning Stale Data\0"
                             "Load Error\0"
                             "Invalid Parameter\0"
                             "Unsupported\0"
                             "Bad Buffer Size\0"
                             "Buffer Too Small\0"
                             "Not Ready\0"
                             "Device Error\0"
                             "Write Protected\0"
                             "Out of Resources\0"
                             "Volume Corrupt\0"
                             "Volume Full\0"
                             "No Media\0"
                             "Media changed\0"
                             "Not Found\0"
                             "Access Denied\0"
                             "No Response\0"
                             "No mapping\0"
                             "Time out\0"
                             "Not started\0"
                             "Already started\0"
                             "Aborted\0"
                             "ICMP Error\0"
                             "TFTP Error\0"
                             "Protocol Error\0"
                             "Incompatible Version\0"
                             "Security Violation\0"
                             "CRC Error\0"
                             "End of Media\0"
                             "Reserved (29)\0"
                             "Reserved (30)\0"
                             "End of File\0"
                             "Invalid Language\0"
                             "Compromised Data\0";

CONST CHAR8 *StatusText(UINT64 Status) {
  UINTN index;
  if (Status < WARNING_TEXT_COUNT) {
    index = (UINTN)Status;
  } else if ((Status & EFI_ERROR_BIT) != 0 && (Status & ~EFI_ERROR_BIT) >= 1 &&
             (Status & ~EFI_ERROR_BIT) <= ERROR_TEXT_COUNT) {
    index = WARNING_TEXT_COUNT + (UINTN)(Status & ~EFI_ERROR_BIT) - 1;
  } else {
    return nullptr;
  }
  CONST CHAR8 *text = kStatusTexts;
  while (index-- > 0) {
    while (*text++ != 0) {
    }
  }
  return text;
}

// The two-digit texts of 0 to 99, for decimal digits two at a time.
CONST CHAR8 kPairs[] = "00010203040506070809"
                       "10111213141516171819"
                       "20212223242526272829"
                       "30313233343536373839"
                       "40414243444546474849"
                       "50515253545556575859"
                       "60616263646566676869"
                       "70717273747576777879"
                       "80818283848586878889"
                       "90919293949596979899";

// Two decimal digits of D (below 100) at P.
inline VOID DigitPair(CHAR8 *P, UINT32 D) {
  __builtin_memcpy(P, kPairs + 2 * D, 2);
}

// Decimal digits of Value, most significant first, ending just before End; returns the start.
// Two digits a step, so the chain of divisions is half as long; a 64-bit division is paid once
// per nine digits, the rest is 32-bit arithmetic.
inline CHAR8 *DecimalDigits(UINT64 Value, CHAR8 *End) {
  CHAR8 *p = End;
  while (Value > 0xFFFFFFFFull) {
    UINT64 q = Value / 1000000000u;
    UINT32 r = (UINT32)(Value - q * 1000000000u);
    for (UINTN i = 0; i < 4; ++i) {
      p -= 2;
      DigitPair(p, r % 100);
      r /= 100;
    }
    *--p = (CHAR8)('0' + r);
    Value = q;
  }
  UINT32 v = (UINT32)Value;
  while (v >= 100) {
    p -= 2;
    DigitPair(p, v % 100);
    v /= 100;
  }
  if (v >= 10) {
    p -= 2;
    DigitPair(p, v);
  } else {
    *--p = (CHAR8)('0' + v);
  }
  return p;
}

CHAR8 *HexDigits(UINT64 Value, CHAR8 *End) {
  CHAR8 *p = End;
  do {
    *--p = kDigits[Value & 0xF];
    Value >>= 4;
  } while (Value != 0);
  return p;
}

// Places a comma after every third digit from the right of Digits[0..Count); the grouped
// text ends at End. Returns its start.
CHAR8 *GroupDigits(CONST CHAR8 *Digits, UINTN Count, CHAR8 *End) {
  CHAR8 *p = End;
  UINTN i = Count;
  UINTN group = 0;
  while (i > 0) {
    if (group == 3) {
      *--p = ',';
      group = 0;
    }
    *--p = Digits[--i];
    ++group;
  }
  return p;
}

CHAR8 *HexByte(CHAR8 *p, UINT8 Value) {
  p[0] = kDigits[Value >> 4];
  p[1] = kDigits[Value & 0xF];
  return p + 2;
}

// The GUID layout %08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x, 36 characters.
VOID GuidText(CHAR8 *Text, CONST UINT8 *g) {
  CHAR8 *p = Text;
  p = HexByte(p, g[3]);
  p = HexByte(p, g[2]);
  p = HexByte(p, g[1]);
  p = HexByte(p, g[0]);
  *p++ = '-';
  p = HexByte(p, g[5]);
  p = HexByte(p, g[4]);
  *p++ = '-';
  p = HexByte(p, g[7]);
  p = HexByte(p, g[6]);
  *p++ = '-';
  p = HexByte(p, g[8]);
  p = HexByte(p, g[9]);
  *p++ = '-';
  for (UINTN i = 10; i < 16; ++i) {
    p = HexByte(p, g[i]);
  }
  *p = 0;
}

// Without a limit, strlen: the fastest the build has (a word at a time where it can).
UINTN NarrowLength(CONST UINT8 *Text, UINTN Limit) {
  if (Limit == ~(UINTN)0) {
    return __builtin_strlen((CONST CHAR8 *)Text);
  }
  UINTN n = 0;
  while (n < Limit && Text[n] != 0) {
    ++n;
  }
  return n;
}

UINTN WideLength(CONST UINT16 *Text, UINTN Limit) {
  UINTN n = 0;
  while (n < Limit && Text[n] != 0) {
    ++n;
  }
  return n;
}

// The characters that end a run of plain text: the terminator, a directive and line breaks.
constexpr UINT64 kRunEnds = 1ull << 0 | 1ull << '\n' | 1ull << '\r' | 1ull << '%';

// Letters, digits and most punctuation sort above the last end ('%'): one test for them.
inline bool IsPlain(UINT32 Ch) {
  return __builtin_expect(Ch > '%', 1) || ((kRunEnds >> Ch) & 1) == 0;
}

// Where the characters go: narrow or UCS-2 characters up to End (the place kept for the
// terminator). Counting writes nothing: Pos counts characters from 0 toward an End it never
// reaches, so the end test is the same in every mode.
struct Sink {
  UINTN Pos;
  UINTN End;
  UINTN Shift; // 1 for UCS-2 output
  bool Narrow; // narrow output that is written, not counted
  bool Count;

  // Every write: up to N characters read from Source, Step bytes apart (1: a narrow text, 2: a
  // UCS-2 text, 0: one narrow character repeated, the fill step of every pad), stopping at the
  // buffer end. A narrow character written to UCS-2 gets a zero high byte; a UCS-2 character
  // written to narrow output keeps its low byte, the first of its two (little endian).
  void Emit(CONST VOID *Source, UINTN Step, UINTN N) {
    UINTN room = (End - Pos) >> Shift;
    if (N > room) {
      N = room;
    }
    CONST UINT8 *s = (CONST UINT8 *)Source;
    if (Step == 1 && Narrow) {
      // Narrow into narrow, the common case: one test. Up to 32 characters as two moves that
      // may overlap in the middle, each within the text; longer texts as one block copy. The
      // short texts (most literal runs, digits and pads) are tested first.
      UINT8 *o = (UINT8 *)Pos;
      if (N <= 8) {
        if (N >= 4) {
          UINT32 a, b;
          __builtin_memcpy(&a, s, 4);
          __builtin_memcpy(&b, s + N - 4, 4);
          __builtin_memcpy(o, &a, 4);
          __builtin_memcpy(o + N - 4, &b, 4);
        } else if (N >= 2) {
          UINT16 a, b;
          __builtin_memcpy(&a, s, 2);
          __builtin_memcpy(&b, s + N - 2, 2);
          __builtin_memcpy(o, &a, 2);
          __builtin_memcpy(o + N - 2, &b, 2);
        } else if (N == 1) {
          o[0] = s[0];
        }
      } else if (N <= 16) {
        UINT64 a, b;
        __builtin_memcpy(&a, s, 8);
        __builtin_memcpy(&b, s + N - 8, 8);
        __builtin_memcpy(o, &a, 8);
        __builtin_memcpy(o + N - 8, &b, 8);
      } else if (N <= 32) {
        struct Block {
          UINT64 W[2];
        } a, b;
        __builtin_memcpy(&a, s, 16);
        __builtin_memcpy(&b, s + N - 16, 16);
        __builtin_memcpy(o, &a, 16);
        __builtin_memcpy(o + N - 16, &b, 16);
      } else {
        __builtin_memmove(o, s, N);
      }
    } else if (!Count) {
      if (Shift == 0) {
        UINT8 *o = (UINT8 *)Pos;
        for (UINTN i = 0; i < N; ++i, s += Step) {
          o[i] = *s;
        }
      } else if (Step == 2) {
        UINT16 *o = (UINT16 *)Pos;
        CONST UINT16 *w = (CONST UINT16 *)s;
        for (UINTN i = 0; i < N; ++i) {
          o[i] = w[i];
        }
      } else {
        UINT16 *o = (UINT16 *)Pos;
        for (UINTN i = 0; i < N; ++i, s += Step) {
          o[i] = *s;
        }
      }
    }
    Pos += N << Shift;
  }

  void Put(UINT8 Ch) {
    Emit(&Ch, 0, 1);
  }
  // Run holds 16 of the pad character: a short pad is copied like a text.
  void Fill(CONST CHAR8 *Run, UINTN N) {
    Emit(Run, N <= 16 ? 1 : 0, N);
  }
  void Copy(CONST UINT8 *Text, UINTN N) {
    Emit(Text, 1, N);
  }
  void Copy(CONST UINT16 *Text, UINTN N) {
    Emit(Text, 2, N);
  }
};

// The runs of the two pad characters, for pads of up to 16 in one copy.
CONST CHAR8 kBlanks[] = "                ";
CONST CHAR8 kZeros[] = "0000000000000000";

void Pad(Sink &S, UINTN Width, UINTN P) {
  if (Width > P) {
    S.Fill(kBlanks, Width - P);
  }
}

// Every line break becomes carriage return and newline; a pair in either order is one break.
// C is the break in the format and Next the character after it; returns how many of the two
// the break takes.
UINTN LineBreak(Sink &S, UINT32 C, UINT32 Next) {
  if (C == '\n' || Next == '\n') {
    S.Copy((CONST UINT8 *)"\r\n", 2);
    return C == '\n' && Next != '\r' ? 1 : 2;
  }
  S.Put('\r');
  return 1;
}

UINTN Engine(VOID *Buffer, UINTN Size, UINTN Flags, CONST VOID *Format, va_list &Args) {
  Sink sink;
  sink.Count = (Flags & FMT_COUNT_ONLY) != 0;
  if (sink.Count) {
    sink.Shift = 0;
    sink.Narrow = false;
    sink.Pos = 0;
    sink.End = ~(UINTN)0;
  } else {
    sink.Shift = (Flags & FMT_WIDE_OUTPUT) != 0 ? 1 : 0;
    sink.Narrow = sink.Shift == 0;
    sink.Pos = (UINTN)Buffer;
    sink.End = sink.Pos + ((Size - 1) << sink.Shift);
  }
  // The format, read byte by byte or by 16-bit units (wide is 1, the shift of a unit).
  CONST UINT8 *f = (CONST UINT8 *)Format;
  CONST UINTN wide = (Flags & FMT_WIDE_FORMAT) != 0 ? 1 : 0;
  auto at = [&](UINTN i) -> UINT32 { return wide ? ((CONST UINT16 *)f)[i] : f[i]; };

  for (;;) {
    // The run of plain characters up to the next directive, line break or the end, in one copy.
    UINTN n = 0;
    if (wide) {
      while (IsPlain(((CONST UINT16 *)f)[n])) {
        ++n;
      }
    } else if (sink.Narrow) {
      // Narrow into narrow: copied as it is read, up to the buffer's end.
      UINT8 *o = (UINT8 *)sink.Pos;
      UINTN room = sink.End - sink.Pos;
      for (UINT32 ch; n < room && IsPlain(ch = f[n]); ++n) {
        o[n] = (UINT8)ch;
      }
      sink.Pos += n;
      f += n;
      n = 0;
    } else {
      while (IsPlain(f[n])) {
        ++n;
      }
    }
    if (n != 0) {
      sink.Emit(f, wide + 1, n);
      f += n << wide;
    }
    // The walk ends at the output's end: no directive past it takes an argument.
    if (sink.Pos >= sink.End) {
      break;
    }
    UINT32 c = at(0);
    if (c != '%') {
      if (c == 0) {
        break;
      }
      f += LineBreak(sink, c, at(1)) << wide;
      continue;
    }

    // A directive: flags, width, precision and size, then the conversion. Every flag and digit
    // sorts below the letters, so a conversion letter ends the loop at the first test.
    UINT32 flags = 0;
    UINTN width = 0;
    UINTN precision = 1;
    for (;;) {
      f += wide + 1;
      c = at(0);
      UINTN n;
      if (c >= '0') {
        if (c > '9') {
          if ((c | 0x20) != 'l') {
            break;
          }
          flags |= kLong;
          continue;
        }
        if (c == '0' && !(flags & kPrecision)) {
          flags |= kZero;
          continue;
        }
        n = c - '0';
        for (UINT32 d = at(1); d >= '0' && d <= '9'; d = at(1)) {
          n = n * 10 + (d - '0');
          f += wide + 1;
        }
      } else if (c == '*') {
        n = va_arg(Args, UINTN);
      } else {
        UINT32 bit = c == '-'   ? (UINT32)kLeft
                     : c == '+' ? (UINT32)kSign
                     : c == ' ' ? (UINT32)kBlank
                     : c == ',' ? (UINT32)kComma
                     : c == '.' ? (UINT32)kPrecision
                                : 0;
        if (bit == 0) {
          break;
        }
        flags |= bit;
        continue;
      }
      if (flags & kPrecision) {
        precision = n;
      } else {
        width = n;
        flags |= kWidth;
      }
    }

    // Texts land here as narrow or UCS-2 strings; numbers as narrow digit strings.
    CHAR8 scratch[64];
    CONST UINT8 *narrow = nullptr;
    CONST UINT16 *text = nullptr;
    UINT16 single[2] = {0, 0};
    bool fixedPrecision = false; // %c, literals and fixed texts keep the default precision
    UINT64 value = 0;
    bool number = false, isSigned = false;

    switch (c) {
    case 0:
      // A lone percent sign at the end prints nothing.
      continue;
    case '\n':
    case '\r':
      f += LineBreak(sink, c, at(1)) << wide;
      continue;
    case 'a': {
      narrow = va_arg(Args, CONST UINT8 *);
      if (narrow == nullptr) {
        narrow = (CONST UINT8 *)"<null string>";
        fixedPrecision = true;
      }
      break;
    }
    case 's':
    case 'S': {
      text = va_arg(Args, CONST UINT16 *);
      if (text == nullptr) {
        narrow = (CONST UINT8 *)"<null string>";
        fixedPrecision = true;
      }
      break;
    }
    case 'c':
      // A character of 0 is an empty text padded to the precision of 1: one blank.
      single[0] = (UINT16)va_arg(Args, int);
      text = single;
      fixedPrecision = true;
      break;
    case 'g': {
      CONST UINT8 *guid = va_arg(Args, CONST UINT8 *);
      if (guid == nullptr) {
        narrow = (CONST UINT8 *)"<null guid>";
      } else {
        GuidText(scratch, guid);
        narrow = (CONST UINT8 *)scratch;
      }
      fixedPrecision = true;
      break;
    }
    case 't': {
      CONST EFI_TIME *time = va_arg(Args, CONST EFI_TIME *);
      if (time == nullptr) {
        narrow = (CONST UINT8 *)"<null time>";
      } else {
        FormatPrint(scratch, sizeof(scratch), 0, "%02d/%02d/%04d  %02d:%02d", (int)time->Month, (int)time->Day,
                    (int)time->Year, (int)time->Hour, (int)time->Minute);
        narrow = (CONST UINT8 *)scratch;
      }
      fixedPrecision = true;
      break;
    }
    case 'r': {
      UINT64 status = va_arg(Args, UINT64);
      narrow = (CONST UINT8 *)StatusText(status);
      if (narrow == nullptr) {
        // Unknown codes as %08X of the low 32 bits.
        CHAR8 *end = scratch + 8;
        CHAR8 *p = HexDigits((UINT32)status, end);
        while (p > scratch) {
          *--p = '0';
        }
        *end = 0;
        narrow = (CONST UINT8 *)scratch;
      }
      fixedPrecision = true;
      break;
    }
    case 'd':
      number = isSigned = true;
      break;
    case 'u':
      number = true;
      flags &= ~kSign;
      break;
    case 'X':
      flags |= kZero;
      [[fallthrough]];
    case 'x':
      number = true;
      flags |= kHex;
      break;
    case 'p':
      number = true;
      flags = (flags | kHex | kZero | kLong) & ~(kSign | kBlank);
      break;
    default:
      // Anything else, '%' included, prints itself.
      single[0] = (UINT16)c;
      text = single;
      fixedPrecision = true;
      break;
    }
    f += wide + 1;

    if (number) {
      if (flags & kLong) {
        value = va_arg(Args, UINT64);
      } else if (isSigned) {
        value = (UINT64)(INT64)va_arg(Args, INT32);
      } else {
        value = (UINT64)va_arg(Args, UINT32);
      }

      CHAR8 *end = scratch + sizeof(scratch);
      if (!(flags & (kSign | kBlank | kComma | kPrecision | kLeft))) {
        // The common number: its digits and a minus sign, right-aligned with up to 16 zeros or
        // blanks, put together in front of the digits (there is room for 16 and the sign) and
        // written in one copy. Wider fields take the general way below.
        bool minus = isSigned && (INT64)value < 0;
        if (minus) {
          value = 0 - value;
        }
        CHAR8 *digits = (flags & kHex) ? HexDigits(value, end) : DecimalDigits(value, end);
        UINTN n = (UINTN)(end - digits) + (minus ? 1 : 0);
        UINTN pad = width > n ? width - n : 0;
        if (pad <= 16) {
          if (flags & kZero) {
            __builtin_memcpy(digits - 16, kZeros, 16);
            digits -= pad;
          }
          if (minus) {
            *--digits = '-';
          }
          if (!(flags & kZero)) {
            __builtin_memcpy(digits - 16, kBlanks, 16);
            digits -= pad;
          }
          sink.Copy((CONST UINT8 *)digits, (UINTN)(end - digits));
          continue;
        }
        if (minus) {
          value = 0 - value;
        }
      }

      CHAR8 prefix = 0;
      if (flags & kSign) {
        prefix = '+';
      } else if (flags & kBlank) {
        prefix = ' ';
      }
      bool comma = false;
      if (!(flags & kHex) && (flags & kComma)) {
        comma = true;
        flags &= ~kZero;
        precision = 1;
      }
      if (isSigned && (INT64)value < 0) {
        prefix = '-';
        value = 0 - value;
      }

      CHAR8 *digits = end;
      if (value != 0 || precision != 0) {
        digits = (flags & kHex) ? HexDigits(value, end) : DecimalDigits(value, end);
      }
      UINTN count = (UINTN)(end - digits);
      if (comma && count > 3) {
        end = scratch + 44; // in front of the 20 digits a value can have, room for 26
        digits = GroupDigits(digits, count, end);
      }
      UINTN length = (UINTN)(end - digits);
      if (prefix) {
        ++length;
        ++precision;
      }
      if ((flags & (kZero | kLeft | kWidth | kPrecision)) == (kZero | kWidth)) {
        precision = width;
      }
      UINTN p = precision > length ? precision : length;

      if ((flags & (kWidth | kLeft)) == kWidth) {
        Pad(sink, width, p);
      }
      if (prefix) {
        sink.Put((UINT8)prefix);
      }
      if (p > length) {
        sink.Fill(kZeros, p - length);
      }
      sink.Copy((CONST UINT8 *)digits, (UINTN)(end - digits));
      if ((flags & (kWidth | kLeft)) == (kWidth | kLeft)) {
        Pad(sink, width, p);
      }
      continue;
    }

    // Strings and the fixed texts.
    if (!(flags & kPrecision)) {
      precision = fixedPrecision ? 1 : 0;
    }
    UINTN limit = (flags & kPrecision) ? precision : ~(UINTN)0;
    UINTN length = text ? WideLength(text, limit) : NarrowLength(narrow, limit);
    UINTN p = precision > length ? precision : length;
    if ((flags & (kWidth | kLeft)) == kWidth) {
      Pad(sink, width, p);
    }
    if (p > length) {
      sink.Fill(kBlanks, p - length);
    }
    if (text) {
      sink.Copy(text, length);
    } else {
      sink.Copy(narrow, length);
    }
    if ((flags & (kWidth | kLeft)) == (kWidth | kLeft)) {
      Pad(sink, width, p);
    }
  }

  if (sink.Count) {
    return sink.Pos;
  }
  if (sink.Shift) {
    *(UINT16 *)sink.Pos = 0;
  } else {
    *(UINT8 *)sink.Pos = 0;
  }
  return (sink.Pos - (UINTN)Buffer) >> sink.Shift;
}

} // namespace

UINTN FormatPrintV(VOID *Buffer, UINTN Size, UINTN Flags, CONST VOID *Format, va_list Arguments) {
  if (!(Flags & FMT_COUNT_ONLY) && (Size == 0 || Buffer == nullptr)) {
    return 0;
  }
  if (Format == nullptr) {
    if (!(Flags & FMT_COUNT_ONLY)) {
      if (Flags & FMT_WIDE_OUTPUT) {
        *(UINT16 *)Buffer = 0;
      } else {
        *(UINT8 *)Buffer = 0;
      }
    }
    return 0;
  }
  va_list args;
  va_copy(args, Arguments);
  UINTN n = Engine(Buffer, Size, Flags, Format, args);
  va_end(args);
  return n;
}

UINTN FormatPrint(VOID *Buffer, UINTN Size, UINTN Flags, CONST VOID *Format, ...) {
  va_list args;
  va_start(args, Format);
  UINTN n = FormatPrintV(Buffer, Size, Flags, Format, args);
  va_end(args);
  return n;
}

UINTN AsciiFormatPrint(CHAR8 *Buffer, UINTN BufferSize, CONST CHAR8 *Format, ...) {
  va_list args;
  va_start(args, Format);
  UINTN n = FormatPrintV(Buffer, BufferSize, 0, Format, args);
  va_end(args);
  return n;
}

UINTN WideFormatPrint(CHAR16 *Buffer, UINTN BufferSize, CONST CHAR16 *Format, ...) {
  va_list args;
  va_start(args, Format);
  UINTN n = FormatPrintV(Buffer, BufferSize / 2, FMT_WIDE_FORMAT | FMT_WIDE_OUTPUT, Format, args);
  va_end(args);
  return n;
}
