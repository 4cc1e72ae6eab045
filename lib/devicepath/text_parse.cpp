// Argument parsing for text-to-path conversion: parameter splitting, numbers, bytes, GUIDs,
// addresses and EISA ids. Every scan stops at the text's terminator; numbers wrap modulo 2^64
// and each node field keeps the low bits that fit it.
#include "lib/devicepath/internal.h"

VOID StoreNarrowText(UINT8 *Destination, CONST CHAR16 *Text, UINTN Length) {
  for (UINTN Index = 0; Index < Length; Index++) {
    Destination[Index] = (UINT8)Text[Index];
  }
  Destination[Length] = 0;
}

VOID StoreUnsigned(UINT8 *Destination, UINTN Size, UINT64 Value, BOOLEAN BigEndian) {
  for (UINTN Index = 0; Index < Size; Index++) {
    Destination[BigEndian ? Size - 1 - Index : Index] = (UINT8)(Value >> (8 * Index));
  }
}

VOID StoreGuid(VOID *Destination, CONST EFI_GUID *Guid) {
  UINT8 *Bytes = (UINT8 *)Destination;
  DevPathWriteU32(Bytes, Guid->Data1);
  DevPathWriteU16(Bytes + 4, Guid->Data2);
  DevPathWriteU16(Bytes + 6, Guid->Data3);
  for (UINTN Index = 0; Index < 8; Index++) {
    Bytes[8 + Index] = Guid->Data4[Index];
  }
}

VOID StoreGuidText(VOID *Destination, CONST CHAR16 *Text) {
  EFI_GUID Guid = {};
  TextToGuid(Text, &Guid);
  StoreGuid(Destination, &Guid);
}

CHAR16 *SplitText(CHAR16 **Position, CHAR16 Separator) {
  CHAR16 *Start = *Position;
  if (*Start == 0) {
    return Start;
  }
  CHAR16 *Scan = Start;
  while (*Scan != 0 && *Scan != Separator) {
    Scan++;
  }
  if (*Scan == Separator) {
    *Scan = 0;
    *Position = Scan + 1;
  } else {
    *Position = Scan;
  }
  return Start;
}

CHAR16 *NextParam(CHAR16 **Position) {
  return SplitText(Position, u',');
}

namespace {

INTN HexDigitValue(CHAR16 Character) {
  if (Character >= u'0' && Character <= u'9') {
    return Character - u'0';
  }
  if (Character >= u'A' && Character <= u'F') {
    return Character - u'A' + 10;
  }
  if (Character >= u'a' && Character <= u'f') {
    return Character - u'a' + 10;
  }
  return -1;
}

} // namespace

UINTN HexTextToUintn(CONST CHAR16 *Text) {
  CONST CHAR16 *Scan = Text;
  while (*Scan == u' ' || *Scan == u'\t') {
    Scan++;
  }
  while (*Scan == u'0') {
    Scan++;
  }
  if (*Scan == u'x' || *Scan == u'X') {
    // A prefix only right behind a "0"; a bare "x" is no number.
    if (Scan == Text || Scan[-1] != u'0') {
      return 0;
    }
    Scan++;
  }
  UINTN Value = 0;
  for (INTN Digit = HexDigitValue(*Scan); Digit >= 0; Digit = HexDigitValue(*++Scan)) {
    Value = Value * 16 + (UINTN)Digit;
  }
  return Value;
}

UINT64 HexTextToUint64(CONST CHAR16 *Text) {
  return HexTextToUintn(Text);
}

UINTN TextToUintn(CONST CHAR16 *Text) {
  // Hexadecimal when an "x" follows blanks (spaces only) and zeros.
  CONST CHAR16 *Scan = Text;
  while (*Scan == u' ') {
    Scan++;
  }
  while (*Scan == u'0') {
    Scan++;
  }
  if (*Scan == u'x' || *Scan == u'X') {
    return HexTextToUintn(Text);
  }
  Scan = Text;
  while (*Scan == u' ' || *Scan == u'\t') {
    Scan++;
  }
  while (*Scan == u'0') {
    Scan++;
  }
  UINTN Value = 0;
  while (*Scan >= u'0' && *Scan <= u'9') {
    Value = Value * 10 + (UINTN)(*Scan - u'0');
    Scan++;
  }
  return Value;
}

VOID TextToUint64(CONST CHAR16 *Text, UINT64 *Value) {
  *Value = TextToUintn(Text);
}

EFI_STATUS HexTextToBytes(UINT8 *Destination, UINTN Count, CONST CHAR16 *Text) {
  for (UINTN Index = 0; Index < 2 * Count; Index++) {
    INTN Digit = HexDigitValue(Text[Index]);
    if (Digit < 0) {
      return EFI_INVALID_PARAMETER;
    }
    if ((Index & 1) == 0) {
      Destination[Index / 2] = (UINT8)(Digit << 4);
    } else {
      Destination[Index / 2] = (UINT8)(Destination[Index / 2] | Digit);
    }
  }
  return EFI_SUCCESS;
}

namespace {

CONST CHAR16 *FindCharacter(CONST CHAR16 *Text, CHAR16 Character) {
  while (*Text != 0 && *Text != Character) {
    Text++;
  }
  return *Text == Character ? Text : nullptr;
}

} // namespace

EFI_STATUS TextToGuid(CONST CHAR16 *Text, EFI_GUID *Guid) {
  Guid->Data1 = (UINT32)HexTextToUint64(Text);
  CONST CHAR16 *Part = FindCharacter(Text, u'-');
  if (Part == nullptr) {
    return EFI_UNSUPPORTED;
  }
  Part++;
  Guid->Data2 = (UINT16)HexTextToUintn(Part);
  Part = FindCharacter(Part, u'-');
  if (Part == nullptr) {
    return EFI_UNSUPPORTED;
  }
  Part++;
  Guid->Data3 = (UINT16)HexTextToUintn(Part);
  Part = FindCharacter(Part, u'-');
  if (Part == nullptr) {
    return EFI_UNSUPPORTED;
  }
  Part++;
  HexTextToBytes(&Guid->Data4[0], 2, Part);
  // The separator is looked for only when the four characters before it are there.
  for (UINTN Index = 0; Index < 4; Index++) {
    if (Part[Index] == 0) {
      return EFI_UNSUPPORTED;
    }
  }
  if (Part[4] != u'-') {
    return EFI_UNSUPPORTED;
  }
  HexTextToBytes(&Guid->Data4[2], 6, Part + 5);
  return EFI_SUCCESS;
}

VOID TextToIpv4Address(CHAR16 **Position, UINT8 *Address) {
  for (UINTN Index = 0; Index < 4; Index++) {
    Address[Index] = (UINT8)TextToUintn(SplitText(Position, u'.'));
  }
}

VOID TextToIpv6Address(CHAR16 **Position, UINT8 *Address) {
  // Eight positional groups; "::" is no shorthand here, an empty group is 0.
  for (UINTN Index = 0; Index < 8; Index++) {
    UINTN Group = HexTextToUintn(SplitText(Position, u':'));
    Address[2 * Index] = (UINT8)(Group >> 8);
    Address[2 * Index + 1] = (UINT8)Group;
  }
}

UINTN TextToIpProtocol(CONST CHAR16 *Text) {
  if (TextIs(Text, u"UDP")) {
    return 17;
  }
  if (TextIs(Text, u"TCP")) {
    return 6;
  }
  return TextToUintn(Text);
}

UINT32 TextToEisaId(CONST CHAR16 *Text) {
  // Each of the first three characters gives its low five bits, unchecked; a text shorter
  // than three characters has no number part.
  UINT32 Letters[3] = {0, 0, 0};
  CONST CHAR16 *Scan = Text;
  UINTN Count = 0;
  while (Count < 3 && *Scan != 0) {
    Letters[Count++] = *Scan++ & 0x1F;
  }
  UINTN Number = Count == 3 ? HexTextToUintn(Scan) : 0;
  return (UINT32)((Letters[0] << 10) | (Letters[1] << 5) | Letters[2] | (Number << 16));
}
