// Node parsers of the ACPI keywords (type 2).
#include "lib/devicepath/from_text_parsers.h"

// Compressed EISA ids of the PNP devices the shortcut keywords stand for.
#define PNP_EISA_ID(Number) ((UINT32)(0x41D0 | ((UINT32)(Number) << 16)))

// Acpi(HID,UID)
FIXED_NODE_KEYWORD(AcpiFromText, ACPI_DEVICE_PATH, 1, 12, EISA_ID_FIELD(4), NUMBER_FIELD(8, 4))

EFI_DEVICE_PATH_PROTOCOL *AcpiShortcutNodeFromText(CHAR16 *Params, UINT32 Hid) {
  CHAR16 *Uid = NextParam(&Params);
  EFI_DEVICE_PATH_PROTOCOL *Node = CreateTextNode(ACPI_DEVICE_PATH, 1, 12);
  if (Node != NULL) {
    DevPathWriteU32((UINT8 *)Node + 4, Hid);
    DevPathWriteU32((UINT8 *)Node + 8, TextToU32(Uid));
  }
  return Node;
}

EFI_DEVICE_PATH_PROTOCOL *PciRootFromText(CHAR16 *Params) { return AcpiShortcutNodeFromText(Params, PNP_EISA_ID(0x0A03)); }
EFI_DEVICE_PATH_PROTOCOL *PcieRootFromText(CHAR16 *Params) { return AcpiShortcutNodeFromText(Params, PNP_EISA_ID(0x0A08)); }
EFI_DEVICE_PATH_PROTOCOL *FloppyFromText(CHAR16 *Params) { return AcpiShortcutNodeFromText(Params, PNP_EISA_ID(0x0604)); }
EFI_DEVICE_PATH_PROTOCOL *KeyboardFromText(CHAR16 *Params) { return AcpiShortcutNodeFromText(Params, PNP_EISA_ID(0x0301)); }
EFI_DEVICE_PATH_PROTOCOL *SerialFromText(CHAR16 *Params) { return AcpiShortcutNodeFromText(Params, PNP_EISA_ID(0x0501)); }
EFI_DEVICE_PATH_PROTOCOL *ParallelPortFromText(CHAR16 *Params) {
  return AcpiShortcutNodeFromText(Params, PNP_EISA_ID(0x0401));
}

// Extended ACPI node: HID, UID, CID, then the strings HIDSTR, UIDSTR, CIDSTR from byte 16,
// each with its zero byte.
static EFI_DEVICE_PATH_PROTOCOL *ExtendedAcpiNode(UINT32 Hid, UINT32 Uid, UINT32 Cid, CONST CHAR16 *HidStr,
                                                  CONST CHAR16 *UidStr, CONST CHAR16 *CidStr) {
  UINTN HidLength = WideStrLen(HidStr);
  UINTN UidLength = WideStrLen(UidStr);
  UINTN CidLength = WideStrLen(CidStr);
  EFI_DEVICE_PATH_PROTOCOL *Node = CreateTextNode(ACPI_DEVICE_PATH, 2, 19 + HidLength + UidLength + CidLength);
  if (Node != NULL) {
    UINT8 *Bytes = (UINT8 *)Node;
    DevPathWriteU32(Bytes + 4, Hid);
    DevPathWriteU32(Bytes + 8, Uid);
    DevPathWriteU32(Bytes + 12, Cid);
    UINT8 *Strings = Bytes + 16;
    StoreNarrowText(Strings, HidStr, HidLength);
    Strings += HidLength + 1;
    StoreNarrowText(Strings, UidStr, UidLength);
    Strings += UidLength + 1;
    StoreNarrowText(Strings, CidStr, CidLength);
  }
  return Node;
}

EFI_DEVICE_PATH_PROTOCOL *AcpiExFromText(CHAR16 *Params) {
  CHAR16 *Hid = NextParam(&Params);
  CHAR16 *Cid = NextParam(&Params);
  CHAR16 *Uid = NextParam(&Params);
  CHAR16 *HidStr = NextParam(&Params);
  CHAR16 *CidStr = NextParam(&Params);
  CHAR16 *UidStr = NextParam(&Params);
  return ExtendedAcpiNode(TextToEisaId(Hid), TextToU32(Uid), TextToEisaId(Cid), HidStr, UidStr, CidStr);
}

EFI_DEVICE_PATH_PROTOCOL *AcpiExpFromText(CHAR16 *Params) {
  CHAR16 *Hid = NextParam(&Params);
  CHAR16 *Cid = NextParam(&Params);
  CHAR16 *UidStr = NextParam(&Params);
  return ExtendedAcpiNode(TextToEisaId(Hid), 0, TextToEisaId(Cid), u"", UidStr, u"");
}

EFI_DEVICE_PATH_PROTOCOL *AcpiAdrFromText(CHAR16 *Params) {
  // The values run up to the first empty parameter. They are counted first, so the node is
  // made once at its final size rather than grown value by value.
  CHAR16 *Cursor = Params;
  UINTN Count = 0;
  while (*NextParam(&Cursor) != 0) {
    Count++;
  }
  EFI_DEVICE_PATH_PROTOCOL *Node = CreateTextNode(ACPI_DEVICE_PATH, 3, 4 + 4 * (Count != 0 ? Count : 1));
  if (Node != NULL) {
    // NextParam left each value terminated in place, one behind the other.
    CONST CHAR16 *Value = Params;
    for (UINTN Index = 0; Index < Count; Index++) {
      DevPathWriteU32((UINT8 *)Node + 4 + 4 * Index, TextToU32(Value));
      Value += WideStrLen(Value) + 1;
    }
  }
  return Node;
}
