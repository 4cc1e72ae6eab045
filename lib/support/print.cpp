// The formatting engine shared by every driver: narrow or UCS-2 formats into narrow or UCS-2
// text, or only the length the text would take. One template serves all eight combinations
// so the inner loops carry no run-time width tests.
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

CONST CHAR8 kPairs[] =
    "00010203040506070809"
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
#define ERROR_TEXT_COUNT 33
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
  if (Status < WARNING_TEXT_COUNT) return kStatusTexts[Status];
  if ((Status & EFI_ERROR_BIT) != 0) {
    UINT64 Code = Status & ~EFI_ERROR_BIT;
    if (Code >= 1 && Code <= ERROR_TEXT_COUNT) return kStatusTexts[WARNING_TEXT_COUNT + Code - 1];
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
  for (UINTN i = 10; i < 16; ++i) p = HexByte(p, g[i]);
  *p = 0;
}

template <typename C>
UINTN TextLength(CONST C *Text, UINTN Limit) {
  UINTN n = 0;
  while (n < Limit && Text[n] != 0) ++n;
  return n;
}

template <typename C>
bool IsPlain(C Ch) {
  return Ch > '%' || (Ch != 0 && Ch != '%' && Ch != '\n' && Ch != '\r');
}

// Where the characters go. In counting mode nothing is stored, only the length advances.
template <typename Out, bool Count>
struct Sink {
  Out *Pos;
  Out *End;
  UINTN Counted;

  bool Full() const { return !Count && Pos >= End; }

  void Put(UINT16 Ch) {
    if (Count) {
      ++Counted;
    } else if (Pos < End) {
      *Pos++ = (Out)Ch;
    }
  }

  // The fill step of every pad: up to N copies, stopping at the buffer end.
  void Fill(UINT16 Ch, UINTN N) {
    if (Count) {
      Counted += N;
      return;
    }
    UINTN room = (UINTN)(End - Pos);
    if (N > room) N = room;
    for (UINTN i = 0; i < N; ++i) Pos[i] = (Out)Ch;
    Pos += N;
  }

  // A narrow source is zero-extended into UCS-2; a UCS-2 source keeps its low byte in narrow.
  // Plain format characters up to the next directive, line break or terminator; one pass.
  template <typename In>
  CONST In *CopyPlain(CONST In *Text) {
    if (Count) {
      CONST In *p = Text;
      while (IsPlain(*p)) ++p;
      Counted += (UINTN)(p - Text);
      return p;
    }
    Out *o = Pos;
    while (o < End && IsPlain(*Text)) *o++ = (Out)*Text++;
    Pos = o;
    return Text;
  }

  // A whole string up to its terminator; one pass.
  template <typename In>
  VOID CopyString(CONST In *Text) {
    if (Count) {
      CONST In *p = Text;
      while (*p != 0) ++p;
      Counted += (UINTN)(p - Text);
      return;
    }
    Out *o = Pos;
    while (o < End && *Text != 0) *o++ = (Out)*Text++;
    Pos = o;
  }

  template <typename In>
  void Copy(CONST In *Text, UINTN N) {
    if (Count) {
      Counted += N;
      return;
    }
    UINTN room = (UINTN)(End - Pos);
    if (N > room) N = room;
    for (UINTN i = 0; i < N; ++i) Pos[i] = (Out)Text[i];
    Pos += N;
  }
};

template <typename Out, bool Count>
void Pad(Sink<Out, Count> &S, UINTN Width, UINTN P) {
  if (Width > P) S.Fill(' ', Width - P);
}

// Every line break becomes carriage return and newline; a pair in either order is one break.
// Returns the format position after the break.
template <typename Fmt, typename Out, bool Count>
CONST Fmt *LineBreak(Sink<Out, Count> &S, CONST Fmt *F) {
  if (*F == '\n') {
    S.Put('\r');
    S.Put('\n');
    if (F[1] == '\r') ++F;
  } else if (F[1] == '\n') {
    S.Put('\r');
    S.Put('\n');
    ++F;
  } else {
    S.Put('\r');
  }
  return F + 1;
}

template <typename Fmt, typename Out, bool Count>
UINTN Engine(Out *Buffer, UINTN Size, CONST Fmt *Format, va_list &Args) {
  Sink<Out, Count> sink;
  sink.Pos = Buffer;
  sink.End = Count ? Buffer : Buffer + (Size - 1);
  sink.Counted = 0;

  CONST Fmt *f = Format;
  for (;;) {
    if (sink.Full()) break;
    UINT32 c = *f;

    // Runs of plain characters go out in one copy.
    if (IsPlain(c)) {
      f = sink.CopyPlain(f);
      continue;
    }
    if (c == 0) break;

    if (c != '%') {
      f = LineBreak(sink, f);
      continue;
    }

    // A directive: flags, width, precision and size, then the conversion.
    UINT32 flags = 0;
    UINTN width = 0;
    UINTN precision = 1;
    for (;;) {
      c = *++f;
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
        while (f[1] >= '0' && f[1] <= '9') n = n * 10 + (UINTN)(*++f - '0');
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
    CONST CHAR8 *narrow = nullptr;
    CONST CHAR16 *wide = nullptr;
    CHAR16 single[2] = {0, 0};
    bool fixedPrecision = false;  // %c, literals and fixed texts keep the default precision
    UINT64 value = 0;
    bool number = false, isSigned = false;

    switch (c) {
      case 0:
        // A lone percent sign at the end prints nothing.
        continue;
      case '\n':
      case '\r':
        f = LineBreak(sink, f);
        continue;
      case 'a': {
        narrow = va_arg(Args, CONST CHAR8 *);
        if (narrow == nullptr) {
          narrow = "<null string>";
          fixedPrecision = true;
        }
        break;
      }
      case 's':
      case 'S': {
        wide = va_arg(Args, CONST CHAR16 *);
        if (wide == nullptr) {
          narrow = "<null string>";
          fixedPrecision = true;
        }
        break;
      }
      case 'c':
        // A character of 0 is an empty text padded to the precision of 1: one blank.
        single[0] = (CHAR16)(UINT16)va_arg(Args, int);
        wide = single;
        fixedPrecision = true;
        break;
      case 'g': {
        CONST UINT8 *guid = va_arg(Args, CONST UINT8 *);
        if (guid == nullptr) {
          narrow = "<null guid>";
        } else {
          GuidText(scratch, guid);
          narrow = scratch;
        }
        fixedPrecision = true;
        break;
      }
      case 't': {
        CONST EFI_TIME *time = va_arg(Args, CONST EFI_TIME *);
        if (time == nullptr) {
          narrow = "<null time>";
        } else {
          FormatPrint(scratch, sizeof(scratch), 0, "%02d/%02d/%04d  %02d:%02d", (int)time->Month, (int)time->Day,
                      (int)time->Year, (int)time->Hour, (int)time->Minute);
          narrow = scratch;
        }
        fixedPrecision = true;
        break;
      }
      case 'r': {
        UINT64 status = va_arg(Args, UINT64);
        narrow = StatusText(status);
        if (narrow == nullptr) {
          // Unknown codes as %08X of the low 32 bits.
          CHAR8 *end = scratch + 8;
          CHAR8 *p = HexDigits((UINT32)status, end);
          while (p > scratch) *--p = '0';
          *end = 0;
          narrow = scratch;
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
        single[0] = (CHAR16)c;
        wide = single;
        fixedPrecision = true;
        break;
    }
    ++f;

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
      if (value != 0 || precision != 0) digits = (flags & kHex) ? HexDigits(value, end) : DecimalDigits(value, end);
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
      if ((flags & (kZero | kLeft | kWidth | kPrecision)) == (kZero | kWidth)) precision = width;
      UINTN p = precision > length ? precision : length;

      if ((flags & (kWidth | kLeft)) == kWidth) Pad(sink, width, p);
      if (prefix) sink.Put((UINT8)prefix);
      sink.Fill('0', p - length);
      sink.Copy((CONST UINT8 *)digits, length - (prefix ? 1 : 0));
      if ((flags & (kWidth | kLeft)) == (kWidth | kLeft)) Pad(sink, width, p);
      continue;
    }

    // Strings and the fixed texts.
    if (!(flags & (kPrecision | kWidth)) && !fixedPrecision) {
      // Nothing to pad: one pass over the string.
      if (wide)
        sink.CopyString(wide);
      else
        sink.CopyString((CONST UINT8 *)narrow);
      continue;
    }
    if (!(flags & kPrecision)) precision = fixedPrecision ? 1 : 0;
    UINTN limit = (flags & kPrecision) ? precision : ~(UINTN)0;
    UINTN length = wide ? TextLength(wide, limit) : TextLength((CONST UINT8 *)narrow, limit);
    UINTN p = precision > length ? precision : length;
    if ((flags & (kWidth | kLeft)) == kWidth) Pad(sink, width, p);
    sink.Fill(' ', p - length);
    if (wide)
      sink.Copy(wide, length);
    else
      sink.Copy((CONST UINT8 *)narrow, length);
    if ((flags & (kWidth | kLeft)) == (kWidth | kLeft)) Pad(sink, width, p);
  }

  if (Count) return sink.Counted;
  *sink.Pos = 0;
  return (UINTN)(sink.Pos - Buffer);
}

template <typename Fmt>
UINTN EngineFor(VOID *Buffer, UINTN Size, UINTN Flags, CONST Fmt *Format, va_list &Args) {
  if (Flags & FMT_COUNT_ONLY) {
    if (Flags & FMT_WIDE_OUTPUT) return Engine<Fmt, UINT16, true>(nullptr, 0, Format, Args);
    return Engine<Fmt, UINT8, true>(nullptr, 0, Format, Args);
  }
  if (Flags & FMT_WIDE_OUTPUT) return Engine<Fmt, UINT16, false>((UINT16 *)Buffer, Size, Format, Args);
  return Engine<Fmt, UINT8, false>((UINT8 *)Buffer, Size, Format, Args);
}

}  // namespace

UINTN FormatPrintV(VOID *Buffer, UINTN Size, UINTN Flags, CONST VOID *Format, va_list Arguments) {
  if (!(Flags & FMT_COUNT_ONLY) && (Size == 0 || Buffer == nullptr)) return 0;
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
  UINTN n = (Flags & FMT_WIDE_FORMAT) ? EngineFor(Buffer, Size, Flags, (CONST UINT16 *)Format, args)
                                      : EngineFor(Buffer, Size, Flags, (CONST UINT8 *)Format, args);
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
