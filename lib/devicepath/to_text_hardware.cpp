// Device path to text: hardware nodes (type 1) and the vendor nodes of every type.
#include "lib/devicepath/to_text_internal.h"

namespace devpath_text {

DEVNODE_FORMATTER(PciToText) { DevPathTextAppend(Buffer, u"Pci(0x%x,0x%x)", (UINT32)U8(Node, 5), (UINT32)U8(Node, 4)); }

DEVNODE_FORMATTER(PcCardToText) { DevPathTextAppend(Buffer, u"PcCard(0x%x)", (UINT32)U8(Node, 4)); }

DEVNODE_FORMATTER(MemoryMappedToText) {
  DevPathTextAppend(Buffer, u"MemoryMapped(0x%x,0x%lx,0x%lx)", U32(Node, 4), U64(Node, 8), U64(Node, 16));
}

DEVNODE_FORMATTER(ControllerToText) { DevPathTextAppend(Buffer, u"Ctrl(0x%x)", U32(Node, 4)); }

DEVNODE_FORMATTER(BmcToText) { DevPathTextAppend(Buffer, u"BMC(0x%x,0x%lx)", (UINT32)U8(Node, 4), U64(Node, 5)); }

// Messaging vendor GUIDs that have keywords of their own.
static CONST EFI_GUID PcAnsiGuid = {0xE0C14753, 0xF9BE, 0x11D2, {0x9A, 0x0C, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};
static CONST EFI_GUID Vt100Guid = {0xDFA66065, 0xB419, 0x11D3, {0x9A, 0x2D, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};
static CONST EFI_GUID Vt100PlusGuid = {0x7BAEC70B, 0x57E0, 0x4C76, {0x8E, 0x87, 0x2F, 0x9E, 0x28, 0x08, 0x83, 0x43}};
static CONST EFI_GUID VtUtf8Guid = {0xAD15A0D6, 0x8BEC, 0x4ACF, {0xA0, 0x73, 0xD0, 0x1D, 0xE7, 0x7E, 0x2D, 0x88}};
static CONST EFI_GUID DebugPortGuid = {0xEBA4E8D2, 0x3858, 0x41EC, {0xA2, 0x81, 0x26, 0x47, 0xBA, 0x96, 0x60, 0xD0}};
static CONST EFI_GUID UartFlowControlGuid = {0x37499A9D, 0x542F, 0x4C89, {0xA0, 0x26, 0x35, 0xDA, 0x14, 0x20, 0x94, 0xE4}};
static CONST EFI_GUID SasGuid = {0xD487DDB4, 0x008B, 0x11D9, {0xAF, 0xDC, 0x00, 0x10, 0x83, 0xFF, 0xCA, 0x4D}};

struct VENDOR_SHORTCUT {
  CONST EFI_GUID *Guid;
  CONST CHAR16 *Text;
};

static CONST VENDOR_SHORTCUT VendorShortcuts[] = {
    {&PcAnsiGuid, u"VenPcAnsi()"}, {&Vt100Guid, u"VenVt100()"},     {&Vt100PlusGuid, u"VenVt100Plus()"},
    {&VtUtf8Guid, u"VenUtf8()"},   {&DebugPortGuid, u"DebugPort()"},
};

#define UART_FLOW_CONTROL_NODE_SIZE 24
#define SAS_NODE_SIZE 44

// Keyword forms of known messaging vendor nodes; FALSE when the node has none (or is too short
// for the fields its keyword shows) and takes the plain vendor form.
static BOOLEAN VendorShortcutToText(DEVPATH_TEXT_BUFFER *Buffer, CONST EFI_DEVICE_PATH_PROTOCOL *Node,
                                    CONST EFI_GUID *Vendor) {
  for (UINTN Index = 0; Index < sizeof(VendorShortcuts) / sizeof(VendorShortcuts[0]); Index++) {
    if (GuidEqual(Vendor, VendorShortcuts[Index].Guid)) {
      DevPathTextAppend(Buffer, VendorShortcuts[Index].Text);
      return TRUE;
    }
  }
  UINT16 Length = NodeLength(Node);
  if (GuidEqual(Vendor, &UartFlowControlGuid) && Length >= UART_FLOW_CONTROL_NODE_SIZE) {
    static CONST CHAR16 *CONST FlowControl[] = {u"None", u"Hardware", u"XonXoff"};
    UINT32 Map = U32(Node, 20) & 3;
    if (Map < 3) {
      DevPathTextAppend(Buffer, u"UartFlowCtrl(%s)", FlowControl[Map]);
    }
    // Both bits set has no keyword: the node writes nothing.
    return TRUE;
  }
  if (GuidEqual(Vendor, &SasGuid) && Length >= SAS_NODE_SIZE) {
    DevPathTextAppend(Buffer, u"SAS(0x%lx,0x%lx,0x%x,", U64(Node, 24), U64(Node, 32), (UINT32)U16(Node, 42));
    AppendSasTopology(Buffer, U16(Node, 40), FALSE);
    DevPathTextAppend(Buffer, u"0x%x)", U32(Node, 20));
    return TRUE;
  }
  return FALSE;
}

DEVNODE_FORMATTER(VendorToText) {
  EFI_GUID Vendor = Guid(Node, 4);
  CONST CHAR16 *TypeName = u"Hw";
  if (Node->Type == MESSAGING_DEVICE_PATH) {
    if (AllowShortcuts && VendorShortcutToText(Buffer, Node, &Vendor)) {
      return;
    }
    TypeName = u"Msg";
  } else if (Node->Type == MEDIA_DEVICE_PATH) {
    TypeName = u"Media";
  }
  DevPathTextAppend(Buffer, u"Ven%s(%g", TypeName, &Vendor);
  UINT16 Length = NodeLength(Node);
  if (Length > 20) {
    DevPathTextAppend(Buffer, u",");
    AppendHexBytes(Buffer, Bytes(Node) + 20, Length - 20, FALSE);
  }
  DevPathTextAppend(Buffer, u")");
}

VOID AppendSasTopology(DEVPATH_TEXT_BUFFER *Buffer, UINT16 Topology, BOOLEAN SasExForm) {
  CONST CHAR16 *Comma = SasExForm ? u"" : u",";
  UINT16 Kind = Topology & 0x0F;
  if (Kind == 0 && (Topology & 0x80) == 0) {
    DevPathTextAppend(Buffer, u"NoTopology,0,0,0%s", Comma);
  } else if (Kind > 2 || (Topology & 0x80) != 0) {
    DevPathTextAppend(Buffer, u"0x%x,0,0,0%s", (UINT32)Topology, Comma);
  } else {
    DevPathTextAppend(Buffer, u"%s,%s,%s,", (Topology & 0x10) ? u"SATA" : u"SAS",
                      (Topology & 0x20) ? u"External" : u"Internal", (Topology & 0x40) ? u"Expanded" : u"Direct");
    if (Kind == 1) {
      DevPathTextAppend(Buffer, u"0%s", Comma);
    } else {
      DevPathTextAppend(Buffer, u"0x%x%s", (UINT32)((Topology >> 8) + 1), Comma);
    }
  }
}

}  // namespace devpath_text
