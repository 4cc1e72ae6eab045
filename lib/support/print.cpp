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

// Decimal digits of Value, most significant first, ending just before End; returns the start.
// A 64-bit division is paid once per nine digits, the rest is 32-bit arithmetic.
CHAR8 *DecimalDigits(UINT64 Value, CHAR8 *End) {
  CHAR8 *p = End;
  while (Value > 0xFFFFFFFFull) {
    UINT64 q = Value / 1000000000u;
    UINT32 r = (UINT32)(Value - q * 1000000000u);
    for (UINTN i = 0; i < 9; ++i) {
      *--p = (CHAR8)('0' + r % 10);
      r /= 10;
    }
    Value = q;
  }
  UINT32 v = (UINT32)Value;
  do {
    *--p = (CHAR8)('0' + v % 10);
    v /= 10;
  } while (v != 0);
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

UINTN NarrowLength(CONST UINT8 *Text, UINTN Limit) {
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

inline bool IsPlain(UINT32 Ch) {
  return Ch > '%' || (Ch != 0 && Ch != '%' && Ch != '\n' && Ch != '\r');
}

// Where the characters go: narrow or UCS-2 characters up to End (the place kept for the
// terminator), or, in counting mode, nowhere while the length advances.
struct Sink {
  UINT8 *Pos;
  UINT8 *End;
  UINTN Counted;
  bool Wide;
  bool Count;

  bool Full() const {
    return !Count && Pos >= End;
  }

  // Every write: up to N characters read from Source, Step bytes apart (1: a narrow text, 2: a
  // UCS-2 text, 0: one narrow character repeated, the fill step of every pad), stopping at the
  // buffer end. A narrow character written to UCS-2 gets a zero high byte; a UCS-2 character
  // written to narrow output keeps its low byte.
  void Emit(CONST VOID *Source, UINTN Step, UINTN N) {
    if (Count) {
      Counted += N;
      return;
    }
    UINTN room = (UINTN)(End - Pos) >> (Wide ? 1 : 0);
    if (N > room) {
      N = room;
    }
    CONST UINT8 *s = (CONST UINT8 *)Source;
    if (Wide && Step != 0) {
      // Into UCS-2, from UCS-2 (format runs, strings) or narrow text (digits, narrow strings).
      UINT16 *o = (UINT16 *)Pos;
      if (Step == 2) {
        CONST UINT16 *w = (CONST UINT16 *)s;
        for (UINTN i = 0; i < N; ++i) {
          o[i] = w[i];
        }
      } else {
        for (UINTN i = 0; i < N; ++i) {
          o[i] = s[i];
        }
      }
    } else if (Step == 1) {
      // Narrow into narrow, the common case, as a plain copy.
      for (UINTN i = 0; i < N; ++i) {
        Pos[i] = s[i];
      }
    } else {
      for (UINTN i = 0; i < N; ++i, s += Step) {
        UINT16 c = Step == 2 ? *(CONST UINT16 *)s : *s;
        if (Wide) {
          ((UINT16 *)Pos)[i] = c;
        } else {
          Pos[i] = (UINT8)c;
        }
      }
    }
    Pos += Wide ? 2 * N : N;
  }

  // Narrow into narrow in one pass, the common case: characters while Keep holds for them,
  // stopping at the buffer end; returns where the text stopped.
  template <typename Keep> CONST UINT8 *CopyNarrowWhile(CONST UINT8 *Text, Keep keep) {
    UINT8 *o = Pos;
    while (o < End && keep(*Text)) {
      *o++ = *Text++;
    }
    Pos = o;
    return Text;
  }

  void Put(UINT8 Ch) {
    Emit(&Ch, 0, 1);
  }
  void Fill(UINT8 Ch, UINTN N) {
    Emit(&Ch, 0, N);
  }
  void Copy(CONST UINT8 *Text, UINTN N) {
    Emit(Text, 1, N);
  }
  void Copy(CONST UINT16 *Text, UINTN N) {
    Emit(Text, 2, N);
  }
};

void Pad(Sink &S, UINTN Width, UINTN P) {
  if (Width > P) {
    S.Fill(' ', Width - P);
  }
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
    if (!Wide && !S.Wide && !S.Count) {
      Pos = S.CopyNarrowWhile(Pos, [](UINT8 c) { return IsPlain(c); });
      return;
    }
    UINTN n = 1;
    while (IsPlain(At(n))) {
      ++n;
    }
    S.Emit(Pos, Wide ? 2 : 1, n);
    Skip(n);
  }
};

// Every line break becomes carriage return and newline; a pair in either order is one break.
// F stands on the break and moves past it.
void LineBreak(Sink &S, FormatText &F) {
  if (F.At(0) == '\n') {
    S.Put('\r');
    S.Put('\n');
    if (F.At(1) == '\r') {
      F.Skip(1);
    }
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
    if (sink.Full()) {
      break;
    }
    UINT32 c = f.At(0);

    if (IsPlain(c)) {
      f.CopyPlain(sink);
      continue;
    }
    if (c == 0) {
      break;
    }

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

      CHAR8 *end = scratch + sizeof(scratch);
      CHAR8 *digits = end;
      if (value != 0 || precision != 0) {
        digits = (flags & kHex) ? HexDigits(value, end) : DecimalDigits(value, end);
      }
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
      sink.Fill('0', p - length);
      sink.Copy((CONST UINT8 *)digits, length - (prefix ? 1 : 0));
      if ((flags & (kWidth | kLeft)) == (kWidth | kLeft)) {
        Pad(sink, width, p);
      }
      continue;
    }

    // Strings and the fixed texts.
    if (!(flags & (kPrecision | kWidth)) && !fixedPrecision && narrow && !sink.Wide && !sink.Count) {
      sink.CopyNarrowWhile(narrow, [](UINT8 ch) { return ch != 0; });
      continue;
    }
    if (!(flags & kPrecision)) {
      precision = fixedPrecision ? 1 : 0;
    }
    UINTN limit = (flags & kPrecision) ? precision : ~(UINTN)0;
    UINTN length = wide ? WideLength(wide, limit) : NarrowLength(narrow, limit);
    UINTN p = precision > length ? precision : length;
    if ((flags & (kWidth | kLeft)) == kWidth) {
      Pad(sink, width, p);
    }
    sink.Fill(' ', p - length);
    if (wide) {
      sink.Copy(wide, length);
    } else {
      sink.Copy(narrow, length);
    }
    if ((flags & (kWidth | kLeft)) == (kWidth | kLeft)) {
      Pad(sink, width, p);
    }
  }

  if (sink.Count) {
    return sink.Counted;
  }
  if (sink.Wide) {
    *(UINT16 *)sink.Pos = 0;
    return (UINTN)(sink.Pos - (UINT8 *)Buffer) / 2;
  }
  *sink.Pos = 0;
  return (UINTN)(sink.Pos - (UINT8 *)Buffer);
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
