// Device path to text: ACPI nodes (type 2).
#include "lib/devicepath/internal.h"

namespace devpath_text {

// Turns ACPI nodes into text, with the device named by a compressed EISA id, by strings stored
// after the fixed fields, or by a list of address values. Plain nodes with a PNP id are looked up
// in a small table of keyword formats, and others show their numbers. Extended nodes carry three
// strings in a row, which must be read in their stored order because each read moves the offset to
// the next one. Which of the numbers and strings are shown then depends on which are zero or empty
// and on AllowShortcuts.
struct PNP_SHORTCUT {
  UINT16 Product;
  CONST CHAR16 *Format;
};

namespace {

// Each format takes exactly one argument, the UID. A new row must keep to that, since AcpiToText
// passes nothing else.
CONST PNP_SHORTCUT PnpShortcuts[] = {
    {0x0A03, u"PciRoot(0x%x)"},  {0x0A08, u"PcieRoot(0x%x)"}, {0x0604, u"Floppy(0x%x)"},
    {0x0301, u"Keyboard(0x%x)"}, {0x0501, u"Serial(0x%x)"},   {0x0401, u"ParallelPort(0x%x)"},
};

} // namespace

DEVNODE_FORMATTER(AcpiToText) {
  UINT32 Hid = NODE_AS(ACPI_HID_DEVICE_PATH)->HID;
  UINT32 Uid = NODE_AS(ACPI_HID_DEVICE_PATH)->UID;
  // The low half of the id holds the vendor letters and the high half the product. 0x0A0341D0 has
  // the PNP half 0x41D0 and product 0x0A03, so with UID 0 it becomes "PciRoot(0x0)".
  if ((Hid & 0xFFFF) != PNP_EISA_ID_CONST) {
    DevPathTextAppend(Buffer, u"Acpi(0x%08x,0x%x)", Hid, Uid);
    return;
  }
  UINT16 Product = (UINT16)(Hid >> 16);
  for (UINTN Index = 0; Index < sizeof(PnpShortcuts) / sizeof(PnpShortcuts[0]); Index++) {
    if (PnpShortcuts[Index].Product == Product) {
      DevPathTextAppend(Buffer, PnpShortcuts[Index].Format, Uid);
      return;
    }
  }
  DevPathTextAppend(Buffer, u"Acpi(PNP%04x,0x%x)", (UINT32)Product, Uid);
}

namespace {

// Three letters and four hexadecimal digits of a compressed EISA id, e.g. PNP0A03.
VOID EisaIdText(UINT32 Id, CHAR16 Text[11]) {
  // The size is in bytes, 22 for 11 characters; the text uses 8 with its terminator. Each letter
  // is 5 bits, with 1 standing for A: 0x41D0 splits into 16, 14 and 16, which gives P, N and P.
  WideFormatPrint(Text, 22, u"%c%c%c%04X", (UINT32)(0x40 + ((Id >> 10) & 0x1F)), (UINT32)(0x40 + ((Id >> 5) & 0x1F)),
                  (UINT32)(0x40 + (Id & 0x1F)), (UINT32)(Id >> 16));
}

// The string that starts at Offset, and the offset after its zero byte. A string that runs to
// the end of the node ends there (the copy's padding is zero); strings after it are empty.
CONST CHAR8 *NextString(CONST EFI_DEVICE_PATH_PROTOCOL *Node, UINTN *Offset) {
  UINTN Length = NodeLength(Node);
  // After a string without a zero byte the offset is one past Length. Moving it back makes the
  // next string start in the zero padding, so it reads as empty.
  if (*Offset > Length) {
    *Offset = Length;
  }
  CONST CHAR8 *Text = Narrow(Node, *Offset);
  while (*Offset < Length && Bytes(Node)[*Offset] != 0) {
    (*Offset)++;
  }
  (*Offset)++;
  return Text;
}

} // namespace

DEVNODE_FORMATTER(AcpiExToText) {
  CONST ACPI_EXTENDED_HID_DEVICE_PATH *Acpi = NODE_AS(ACPI_EXTENDED_HID_DEVICE_PATH);
  UINT32 Hid = Acpi->HID;
  UINT32 Uid = Acpi->UID;
  UINT32 Cid = Acpi->CID;
  UINTN Offset = sizeof(ACPI_EXTENDED_HID_DEVICE_PATH);
  // These three calls depend on their order: HID string, UID string, CID string, as they lie in
  // the node.
  CONST CHAR8 *HidStr = NextString(Node, &Offset);
  CONST CHAR8 *UidStr = NextString(Node, &Offset);
  CONST CHAR8 *CidStr = NextString(Node, &Offset);
  CHAR16 HidText[11];
  CHAR16 CidText[11];
  EisaIdText(Hid, HidText);
  EisaIdText(Cid, CidText);

  if (HidStr[0] == 0 && CidStr[0] == 0 && Uid == 0) {
    DevPathTextAppend(Buffer, u"AcpiExp(%s,%s,%a)", HidText, CidText, UidStr);
  } else if (AllowShortcuts) {
    // In the short form each part appears once: the number if it is not zero, otherwise its
    // string.
    if (Hid == 0) {
      DevPathTextAppend(Buffer, u"AcpiEx(%a,", HidStr);
    } else {
      DevPathTextAppend(Buffer, u"AcpiEx(%s,", HidText);
    }
    if (Uid == 0) {
      DevPathTextAppend(Buffer, u"%a,", UidStr);
    } else {
      DevPathTextAppend(Buffer, u"0x%x,", Uid);
    }
    if (Cid == 0) {
      DevPathTextAppend(Buffer, u"%a)", CidStr);
    } else {
      DevPathTextAppend(Buffer, u"%s)", CidText);
    }
  } else {
    DevPathTextAppend(Buffer, u"AcpiEx(%s,%s,0x%x,%a,%a,%a)", HidText, CidText, Uid, HidStr, CidStr, UidStr);
  }
}

DEVNODE_FORMATTER(AcpiAdrToText) {
  UINT16 Length = NodeLength(Node);
  DevPathTextAppend(Buffer, u"AcpiAdr(0x%x", NODE_AS(ACPI_ADR_DEVICE_PATH)->ADR);
  // Further addresses follow the fixed part, 4 bytes each. One to three bytes left over at the end
  // are not shown.
  for (UINTN Offset = sizeof(ACPI_ADR_DEVICE_PATH); Offset + 4 <= Length; Offset += 4) {
    DevPathTextAppend(Buffer, u",0x%x", U32(Node, Offset));
  }
  DevPathTextAppend(Buffer, u")");
}

} // namespace devpath_text
