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

struct VENDOR_SHORTCUT {
  CONST EFI_GUID *Guid;
  CONST CHAR16 *Text;
};

static CONST VENDOR_SHORTCUT VendorShortcuts[] = {
    {&DevPathPcAnsiGuid, u"VenPcAnsi()"}, {&DevPathVt100Guid, u"VenVt100()"},
    {&DevPathVt100PlusGuid, u"VenVt100Plus()"}, {&DevPathVtUtf8Guid, u"VenUtf8()"},
    {&DevPathDebugPortGuid, u"DebugPort()"},
};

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
  if (GuidEqual(Vendor, &DevPathUartFlowControlGuid) && Length >= DEVPATH_UART_FLOW_CONTROL_NODE_LENGTH) {
    static CONST CHAR16 *CONST FlowControl[] = {u"None", u"Hardware", u"XonXoff"};
    UINT32 Map = U32(Node, 20) & 3;
    if (Map < 3) {
      DevPathTextAppend(Buffer, u"UartFlowCtrl(%s)", FlowControl[Map]);
    }
    // Both bits set has no keyword: the node writes nothing.
    return TRUE;
  }
  if (GuidEqual(Vendor, &DevPathSasGuid) && Length >= DEVPATH_SAS_NODE_LENGTH) {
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
