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

// Status texts of %r: warnings 0 to 5, then errors 1 to 33.
#define WARNING_TEXT_COUNT 6
#define ERROR_TEXT_COUNT   33
CONST CHAR8 *CONST kStatusTexts[WARNING_TEXT_COUNT + ERROR_TEXT_COUNT] = {
    "Success",
    "Warning Unknown Glyph",
    "Warning Delete Failure",
    "Warning Write Failure",
    "Warning Buffer Too Small",
    "Warning Stale Data",
    "Load Error",
    "Invalid Parameter",
    "Unsupported",
    "Bad Buffer Size",
    "Buffer Too Small",
    "Not Ready",
    "Device Error",
    "Write Protected",
    "Out of Resources",
    "Volume Corrupt",
    "Volume Full",
    "No Media",
    "Media changed",
    "Not Found",
    "Access Denied",
    "No Response",
    "No mapping",
    "Time out",
    "Not started",
    "Already started",
    "Aborted",
    "ICMP Error",
    "TFTP Error",
    "Protocol Error",
    "Incompatible Version",
    "Security Violation",
    "CRC Error",
    "End of Media",
    "Reserved (29)",
    "Reserved (30)",
    "End of File",
    "Invalid Language",
    "Compromised Data",
};

CONST CHAR8 *StatusText(UINT64 Status) {
  if (Status < WARNING_TEXT_COUNT)
    return kStatusTexts[Status];
  if ((Status & EFI_ERROR_BIT) != 0) {
    UINT64 Code = Status & ~EFI_ERROR_BIT;
    if (Code >= 1 && Code <= ERROR_TEXT_COUNT)
      return kStatusTexts[WARNING_TEXT_COUNT + Code - 1];
  }
  return nullptr;
}

// Decimal digits of Value, most significant first, ending just before End; returns the start.
CHAR8 *DecimalDigits(UINT64 Value, CHAR8 *End) {
  CHAR8 *p = End;
  while (Value > 0xFFFFFFFFull) {
    UINT64 q = Value / 100;
    UINT32 r = (UINT32)(Value - q * 100) * 2;
    p -= 2;
    p[0] = kPairs[r];
    p[1] = kPairs[r + 1];
    Value = q;
  }
  UINT32 v = (UINT32)Value;
  while (v >= 100) {
    UINT32 q = v / 100;
    UINT32 r = (v - q * 100) * 2;
    p -= 2;
    p[0] = kPairs[r];
    p[1] = kPairs[r + 1];
    v = q;
  }
  if (v >= 10) {
    p -= 2;
    p[0] = kPairs[v * 2];
    p[1] = kPairs[v * 2 + 1];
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
  for (UINTN i = 10; i < 16; ++i)
    p = HexByte(p, g[i]);
  *p = 0;
}

UINTN NarrowLength(CONST UINT8 *Text, UINTN Limit) {
  UINTN n = 0;
  while (n < Limit && Text[n] != 0)
    ++n;
  return n;
}

UINTN WideLength(CONST UINT16 *Text, UINTN Limit) {
  UINTN n = 0;
  while (n < Limit && Text[n] != 0)
    ++n;
  return n;
}

inline bool IsPlain(UINT32 Ch) {
  return Ch > '%' || (Ch != 0 && Ch != '%' && Ch != '\n' && Ch != '\r');
}

// Where the characters go: narrow or UCS-2 characters up to End (the place kept for the
// terminator), or, in counting mode, nowhere while the length advances. Every mode runs the same
// engine; only these loops look at the widths, once per run of characters.
struct Sink {
  UINT8 *Pos;
  UINT8 *End;
  UINTN Counted;
  bool Wide;
  bool Count;

  bool Full() const {
    return !Count && Pos >= End;
  }

  // Room for N more characters, N when counting.
  UINTN Room(UINTN N) const {
    UINTN room = (UINTN)(End - Pos) >> (Wide ? 1 : 0);
    return N > room ? room : N;
  }

  void Put(UINT32 Ch) {
    if (Count) {
      ++Counted;
    } else if (Pos < End) {
      if (Wide) {
        *(UINT16 *)Pos = (UINT16)Ch;
        Pos += 2;
      } else {
        *Pos++ = (UINT8)Ch;
      }
    }
  }

  // The fill step of every pad: up to N copies, stopping at the buffer end.
  void Fill(UINT32 Ch, UINTN N) {
    if (Count) {
      Counted += N;
      return;
    }
    N = Room(N);
    if (Wide) {
      UINT16 *o = (UINT16 *)Pos;
      for (UINTN i = 0; i < N; ++i)
        o[i] = (UINT16)Ch;
      Pos += 2 * N;
    } else {
      for (UINTN i = 0; i < N; ++i)
        Pos[i] = (UINT8)Ch;
      Pos += N;
    }
  }

  // N characters of a narrow text (zero-extended into UCS-2) or of a UCS-2 text (keeping the
  // low byte in narrow output).
  void Copy(CONST UINT8 *Text, UINTN N) {
    if (Count) {
      Counted += N;
      return;
    }
    N = Room(N);
    if (Wide) {
      UINT16 *o = (UINT16 *)Pos;
      for (UINTN i = 0; i < N; ++i)
        o[i] = Text[i];
      Pos += 2 * N;
    } else {
      for (UINTN i = 0; i < N; ++i)
        Pos[i] = Text[i];
      Pos += N;
    }
  }
  void Copy(CONST UINT16 *Text, UINTN N) {
    if (Count) {
      Counted += N;
      return;
    }
    N = Room(N);
    if (Wide) {
      UINT16 *o = (UINT16 *)Pos;
      for (UINTN i = 0; i < N; ++i)
        o[i] = Text[i];
      Pos += 2 * N;
    } else {
      for (UINTN i = 0; i < N; ++i)
        Pos[i] = (UINT8)Text[i];
      Pos += N;
    }
  }

  // Characters of a text while Keep holds for them (plain format characters up to the next
  // directive or line break, a string up to its terminator), in one pass; returns where the
  // run stopped, which is at the buffer end when that came first.
  template <typename C, typename Keep> CONST C *CopyWhile(CONST C *Text, Keep keep) {
    CONST C *t = Text;
    if (Count) {
      while (keep(*t))
        ++t;
      Counted += (UINTN)(t - Text);
    } else if (Wide) {
      UINT16 *o = (UINT16 *)Pos;
      UINT16 *end = (UINT16 *)End;
      while (o < end && keep(*t))
        *o++ = *t++;
      Pos = (UINT8 *)o;
    } else {
      UINT8 *o = Pos;
      while (o < End && keep(*t))
        *o++ = (UINT8)*t++;
      Pos = o;
    }
    return t;
  }
};

void Pad(Sink &S, UINTN Width, UINTN P) {
  if (Width > P)
    S.Fill(' ', Width - P);
}

// The format string, read byte by byte or by 16-bit units.
struct FormatText {
  CONST UINT8 *Pos;
  bool Wide;

  UINT32 At(UINTN i) const {
    return Wide ? ((CONST UINT16 *)Pos)[i] : Pos[i];
  }
  void Skip(UINTN n) {
    Pos += Wide ? 2 * n : n;
  }
  // A run of plain characters goes out in one copy.
  void CopyPlain(Sink &S) {
    auto plain = [](UINT32 c) { return IsPlain(c); };
    if (Wide) {
      Pos = (CONST UINT8 *)S.CopyWhile((CONST UINT16 *)Pos, plain);
    } else {
      Pos = S.CopyWhile(Pos, plain);
    }
  }
};

// Every line break becomes carriage return and newline; a pair in either order is one break.
// F stands on the break and moves past it.
void LineBreak(Sink &S, FormatText &F) {
  if (F.At(0) == '\n') {
    S.Put('\r');
    S.Put('\n');
    if (F.At(1) == '\r')
      F.Skip(1);
  } else if (F.At(1) == '\n') {
    S.Put('\r');
    S.Put('\n');
    F.Skip(1);
  } else {
    S.Put('\r');
  }
  F.Skip(1);
}

UINTN Engine(VOID *Buffer, UINTN Size, UINTN Flags, CONST VOID *Format, va_list &Args) {
  Sink sink;
  sink.Wide = (Flags & FMT_WIDE_OUTPUT) != 0;
  sink.Count = (Flags & FMT_COUNT_ONLY) != 0;
  sink.Pos = (UINT8 *)Buffer;
  sink.End = sink.Count ? sink.Pos : sink.Pos + ((Size - 1) << (sink.Wide ? 1 : 0));
  sink.Counted = 0;
  FormatText f = {(CONST UINT8 *)Format, (Flags & FMT_WIDE_FORMAT) != 0};

  for (;;) {
    if (sink.Full())
      break;
    UINT32 c = f.At(0);

    if (IsPlain(c)) {
      f.CopyPlain(sink);
      continue;
    }
    if (c == 0)
      break;

    if (c != '%') {
      LineBreak(sink, f);
      continue;
    }

    // A directive: flags, width, precision and size, then the conversion.
    UINT32 flags = 0;
    UINTN width = 0;
    UINTN precision = 1;
    for (;;) {
      f.Skip(1);
      c = f.At(0);
      if (c == '-') {
        flags |= kLeft;
      } else if (c == '+') {
        flags |= kSign;
      } else if (c == ' ') {
        flags |= kBlank;
      } else if (c == ',') {
        flags |= kComma;
      } else if (c == '.') {
        flags |= kPrecision;
      } else if (c == '*') {
        UINTN n = va_arg(Args, UINTN);
        if (flags & kPrecision) {
          precision = n;
        } else {
          width = n;
          flags |= kWidth;
        }
      } else if (c == 'l' || c == 'L') {
        flags |= kLong;
      } else if (c == '0' && !(flags & kPrecision)) {
        flags |= kZero;
      } else if (c >= '0' && c <= '9') {
        UINTN n = c - '0';
        for (UINT32 d = f.At(1); d >= '0' && d <= '9'; d = f.At(1)) {
          n = n * 10 + (d - '0');
          f.Skip(1);
        }
        if (flags & kPrecision) {
          precision = n;
        } else {
          width = n;
          flags |= kWidth;
        }
      } else {
        break;
      }
    }

    // Texts land here as narrow or UCS-2 strings; numbers as narrow digit strings.
    CHAR8 scratch[48];
    CONST UINT8 *narrow = nullptr;
    CONST UINT16 *wide = nullptr;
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
      LineBreak(sink, f);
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
      wide = va_arg(Args, CONST UINT16 *);
      if (wide == nullptr) {
        narrow = (CONST UINT8 *)"<null string>";
        fixedPrecision = true;
      }
      break;
    }
    case 'c':
      // A character of 0 is an empty text padded to the precision of 1: one blank.
      single[0] = (UINT16)va_arg(Args, int);
      wide = single;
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
        while (p > scratch)
          *--p = '0';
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
      wide = single;
      fixedPrecision = true;
      break;
    }
    f.Skip(1);

    if (number) {
      if (flags & kLong) {
        value = va_arg(Args, UINT64);
      } else if (isSigned) {
        value = (UINT64)(INT64)va_arg(Args, INT32);
      } else {
        value = (UINT64)va_arg(Args, UINT32);
      }

      CHAR8 prefix = 0;
      if (flags & kSign)
        prefix = '+';
      else if (flags & kBlank)
        prefix = ' ';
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

      CHAR8 *end = scratch + sizeof(scratch);
      CHAR8 *digits = end;
      if (value != 0 || precision != 0)
        digits = (flags & kHex) ? HexDigits(value, end) : DecimalDigits(value, end);
      UINTN count = (UINTN)(end - digits);
      UINTN length = count;
      if (comma && count > 3) {
        digits = GroupDigits(digits, count, scratch + 26);
        length = (UINTN)(scratch + 26 - digits);
      }
      if (prefix) {
        ++length;
        ++precision;
      }
      if ((flags & (kZero | kLeft | kWidth | kPrecision)) == (kZero | kWidth))
        precision = width;
      UINTN p = precision > length ? precision : length;

      if ((flags & (kWidth | kLeft)) == kWidth)
        Pad(sink, width, p);
      if (prefix)
        sink.Put((UINT8)prefix);
      sink.Fill('0', p - length);
      sink.Copy((CONST UINT8 *)digits, length - (prefix ? 1 : 0));
      if ((flags & (kWidth | kLeft)) == (kWidth | kLeft))
        Pad(sink, width, p);
      continue;
    }

    // Strings and the fixed texts.
    if (!(flags & (kPrecision | kWidth)) && !fixedPrecision) {
      // Nothing to pad: one pass over the string.
      auto more = [](UINT32 ch) { return ch != 0; };
      if (wide) {
        sink.CopyWhile(wide, more);
      } else {
        sink.CopyWhile(narrow, more);
      }
      continue;
    }
    if (!(flags & kPrecision))
      precision = fixedPrecision ? 1 : 0;
    UINTN limit = (flags & kPrecision) ? precision : ~(UINTN)0;
    UINTN length = wide ? WideLength(wide, limit) : NarrowLength(narrow, limit);
    UINTN p = precision > length ? precision : length;
    if ((flags & (kWidth | kLeft)) == kWidth)
      Pad(sink, width, p);
    sink.Fill(' ', p - length);
    if (wide) {
      sink.Copy(wide, length);
    } else {
      sink.Copy(narrow, length);
    }
    if ((flags & (kWidth | kLeft)) == (kWidth | kLeft))
      Pad(sink, width, p);
  }

  if (sink.Count)
    return sink.Counted;
  if (sink.Wide) {
    *(UINT16 *)sink.Pos = 0;
    return (UINTN)(sink.Pos - (UINT8 *)Buffer) / 2;
  }
  *sink.Pos = 0;
  return (UINTN)(sink.Pos - (UINT8 *)Buffer);
}

} // namespace

UINTN FormatPrintV(VOID *Buffer, UINTN Size, UINTN Flags, CONST VOID *Format, va_list Arguments) {
  if (!(Flags & FMT_COUNT_ONLY) && (Size == 0 || Buffer == nullptr))
    return 0;
  if (Format == nullptr) {
    if (!(Flags & FMT_COUNT_ONLY)) {
      if (Flags & FMT_WIDE_OUTPUT)
        *(UINT16 *)Buffer = 0;
      else
        *(UINT8 *)Buffer = 0;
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
