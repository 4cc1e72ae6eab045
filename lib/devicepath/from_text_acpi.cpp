// Node parsers of the ACPI keywords (type 2).
#include "lib/devicepath/internal.h"

// Acpi(HID,UID)
FIXED_NODE_KEYWORD(AcpiFromText, ACPI_DEVICE_PATH, ACPI_DP, ACPI_HID_DEVICE_PATH, EISA_ID_FIELD(HID), NUMBER_FIELD(UID))

EFI_DEVICE_PATH_PROTOCOL *AcpiShortcutNodeFromText(CHAR16 *Params, UINT32 Hid) {
  CHAR16 *Uid = NextParam(&Params);
  EFI_DEVICE_PATH_PROTOCOL *Node = CreateTextNode(ACPI_DEVICE_PATH, ACPI_DP, sizeof(ACPI_HID_DEVICE_PATH));
  if (Node != nullptr) {
    ACPI_HID_DEVICE_PATH *Acpi = (ACPI_HID_DEVICE_PATH *)Node;
    Acpi->HID = Hid;
    Acpi->UID = TextToU32(Uid);
  }
  return Node;
}

// The PNP devices the shortcut keywords stand for.
#define ACPI_SHORTCUT_KEYWORD(Name, Product)                                                                           \
  EFI_DEVICE_PATH_PROTOCOL *Name(CHAR16 *Params) {                                                                     \
    return AcpiShortcutNodeFromText(Params, EISA_PNP_ID(Product));                                                     \
  }
ACPI_SHORTCUT_KEYWORD(PciRootFromText, 0x0A03)
ACPI_SHORTCUT_KEYWORD(PcieRootFromText, 0x0A08)
ACPI_SHORTCUT_KEYWORD(FloppyFromText, 0x0604)
ACPI_SHORTCUT_KEYWORD(KeyboardFromText, 0x0301)
ACPI_SHORTCUT_KEYWORD(SerialFromText, 0x0501)
ACPI_SHORTCUT_KEYWORD(ParallelPortFromText, 0x0401)

namespace {

// Extended ACPI node: HID, UID, CID, then the strings HIDSTR, UIDSTR, CIDSTR from byte 16,
// each with its zero byte.
EFI_DEVICE_PATH_PROTOCOL *ExtendedAcpiNode(UINT32 Hid, UINT32 Uid, UINT32 Cid, CONST CHAR16 *HidStr,
                                           CONST CHAR16 *UidStr, CONST CHAR16 *CidStr) {
  UINTN HidLength = WideStrLen(HidStr);
  UINTN UidLength = WideStrLen(UidStr);
  UINTN CidLength = WideStrLen(CidStr);
  EFI_DEVICE_PATH_PROTOCOL *Node =
      CreateTextNode(ACPI_DEVICE_PATH, ACPI_EXTENDED_DP,
                     sizeof(ACPI_EXTENDED_HID_DEVICE_PATH) + HidLength + 1 + UidLength + 1 + CidLength + 1);
  if (Node != nullptr) {
    ACPI_EXTENDED_HID_DEVICE_PATH *Acpi = (ACPI_EXTENDED_HID_DEVICE_PATH *)Node;
    Acpi->HID = Hid;
    Acpi->UID = Uid;
    Acpi->CID = Cid;
    UINT8 *Strings = (UINT8 *)Node + sizeof(ACPI_EXTENDED_HID_DEVICE_PATH);
    StoreNarrowText(Strings, HidStr, HidLength);
    Strings += HidLength + 1;
    StoreNarrowText(Strings, UidStr, UidLength);
    Strings += UidLength + 1;
    StoreNarrowText(Strings, CidStr, CidLength);
  }
  return Node;
}

} // namespace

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
  EFI_DEVICE_PATH_PROTOCOL *Node =
      CreateTextNode(ACPI_DEVICE_PATH, ACPI_ADR_DP, sizeof(EFI_DEVICE_PATH_PROTOCOL) + 4 * (Count != 0 ? Count : 1));
  if (Node != nullptr) {
    // NextParam left each value terminated in place, one behind the other.
    CONST CHAR16 *Value = Params;
    for (UINTN Index = 0; Index < Count; Index++) {
      DevPathWriteU32((UINT8 *)Node + offsetof(ACPI_ADR_DEVICE_PATH, ADR) + 4 * Index, TextToU32(Value));
      Value += WideStrLen(Value) + 1;
    }
  }
  return Node;
}
