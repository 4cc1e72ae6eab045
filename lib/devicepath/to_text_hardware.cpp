// Device path to text: hardware nodes (type 1) and the vendor nodes of every type.
#include "lib/devicepath/internal.h"

namespace devpath_text {

// Prints the fixed fields of hardware nodes, and handles vendor nodes for the hardware, messaging
// and media types alike. The simple formatters read their fields directly, since FindFormatter has
// already compared the node's Length with the size of its structure. A vendor node first gets a
// chance at a keyword form, if it is a messaging node and shortcuts are allowed; otherwise its
// GUID is printed, followed by any extra data in hexadecimal. The SAS topology text is shared with
// the SasEx formatter, which wants no comma at its end.
DEVNODE_FORMATTER(PciToText) {
  CONST PCI_DEVICE_PATH *Pci = NODE_AS(PCI_DEVICE_PATH);
  DevPathTextAppend(Buffer, u"Pci(0x%x,0x%x)", (UINT32)Pci->Device, (UINT32)Pci->Function);
}

DEVNODE_FORMATTER(PcCardToText) {
  DevPathTextAppend(Buffer, u"PcCard(0x%x)", (UINT32)NODE_AS(PCCARD_DEVICE_PATH)->FunctionNumber);
}

DEVNODE_FORMATTER(MemoryMappedToText) {
  CONST MEMMAP_DEVICE_PATH *Memory = NODE_AS(MEMMAP_DEVICE_PATH);
  DevPathTextAppend(Buffer, u"MemoryMapped(0x%x,0x%lx,0x%lx)", Memory->MemoryType, Memory->StartingAddress,
                    Memory->EndingAddress);
}

DEVNODE_FORMATTER(ControllerToText) {
  DevPathTextAppend(Buffer, u"Ctrl(0x%x)", NODE_AS(CONTROLLER_DEVICE_PATH)->ControllerNumber);
}

DEVNODE_FORMATTER(BmcToText) {
  CONST BMC_DEVICE_PATH *Bmc = NODE_AS(BMC_DEVICE_PATH);
  DevPathTextAppend(Buffer, u"BMC(0x%x,0x%lx)", (UINT32)Bmc->InterfaceType, Bmc->BaseAddress);
}

// Ties a vendor GUID to a complete text; such nodes show none of their data.
struct VENDOR_SHORTCUT {
  CONST EFI_GUID *Guid;
  CONST CHAR16 *Text;
};

namespace {

CONST VENDOR_SHORTCUT VendorShortcuts[] = {
    {&DevPathPcAnsiGuid, u"VenPcAnsi()"},       {&DevPathVt100Guid, u"VenVt100()"},
    {&DevPathVt100PlusGuid, u"VenVt100Plus()"}, {&DevPathVtUtf8Guid, u"VenUtf8()"},
    {&DevPathDebugPortGuid, u"DebugPort()"},
};

// Keyword forms of known messaging vendor nodes; FALSE when the node has none (or is too short
// for the fields its keyword shows) and takes the plain vendor form.
BOOLEAN VendorShortcutToText(DEVPATH_TEXT_BUFFER *Buffer, CONST EFI_DEVICE_PATH_PROTOCOL *Node,
                             CONST EFI_GUID *Vendor) {
  for (UINTN Index = 0; Index < sizeof(VendorShortcuts) / sizeof(VendorShortcuts[0]); Index++) {
    if (GuidEqual(Vendor, VendorShortcuts[Index].Guid)) {
      DevPathTextAppend(Buffer, VendorShortcuts[Index].Text);
      return TRUE;
    }
  }
  UINT16 Length = NodeLength(Node);
  // The table only guarantees the size of a plain vendor node, so the longer layouts need their
  // own Length test before their fields are read.
  if (GuidEqual(Vendor, &DevPathUartFlowControlGuid) && Length >= DEVPATH_UART_FLOW_CONTROL_NODE_LENGTH) {
    static CONST CHAR16 *CONST FlowControl[] = {u"None", u"Hardware", u"XonXoff"};
    UINT32 Map = NODE_AS(UART_FLOW_CONTROL_DEVICE_PATH)->FlowControlMap & 3;
    if (Map < 3) {
      DevPathTextAppend(Buffer, u"UartFlowCtrl(%s)", FlowControl[Map]);
    }
    // Both bits set has no keyword: the node writes nothing.
    return TRUE;
  }
  if (GuidEqual(Vendor, &DevPathSasGuid) && Length >= DEVPATH_SAS_NODE_LENGTH) {
    CONST SAS_DEVICE_PATH *Sas = NODE_AS(SAS_DEVICE_PATH);
    DevPathTextAppend(Buffer, u"SAS(0x%lx,0x%lx,0x%x,", Sas->SasAddress, Sas->Lun, (UINT32)Sas->RelativeTargetPort);
    // FALSE asks for the form that ends in a comma, which the Reserved field printed next relies
    // on.
    AppendSasTopology(Buffer, Sas->DeviceTopology, FALSE);
    DevPathTextAppend(Buffer, u"0x%x)", Sas->Reserved);
    return TRUE;
  }
  return FALSE;
}

} // namespace

// Listed in the table under three node types, so it looks at Type again to pick the middle of the
// name: VenHw, VenMsg or VenMedia.
DEVNODE_FORMATTER(VendorToText) {
  EFI_GUID Vendor = NODE_AS(VENDOR_DEVICE_PATH)->Guid;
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
  if (Length > sizeof(VENDOR_DEVICE_PATH)) {
    DevPathTextAppend(Buffer, u",");
    AppendHexBytes(Buffer, Bytes(Node) + sizeof(VENDOR_DEVICE_PATH), Length - sizeof(VENDOR_DEVICE_PATH), FALSE);
  }
  DevPathTextAppend(Buffer, u")");
}

// The low four bits tell how much of the topology is described: 0 nothing, 1 the connection, 2 the
// connection and a drive bay. Every branch writes four parts, so the number of parts in the text
// stays the same.
VOID AppendSasTopology(DEVPATH_TEXT_BUFFER *Buffer, UINT16 Topology, BOOLEAN SasExForm) {
  CONST CHAR16 *Comma = SasExForm ? u"" : u",";
  UINT16 Kind = Topology & 0x0F;
  if (Kind == 0 && (Topology & 0x80) == 0) {
    // Commas inside the text are fixed; only the one after the last part depends on the form.
    DevPathTextAppend(Buffer, u"NoTopology,0,0,0%s", Comma);
  } else if (Kind > 2 || (Topology & 0x80) != 0) {
    DevPathTextAppend(Buffer, u"0x%x,0,0,0%s", (UINT32)Topology, Comma);
  } else {
    DevPathTextAppend(Buffer, u"%s,%s,%s,", (Topology & 0x10) ? u"SATA" : u"SAS",
                      (Topology & 0x20) ? u"External" : u"Internal", (Topology & 0x40) ? u"Expanded" : u"Direct");
    if (Kind == 1) {
      DevPathTextAppend(Buffer, u"0%s", Comma);
    } else {
      // The high byte counts bays from zero and the text from one. 0x0372 gives
      // "SATA,External,Expanded,0x4", and a high byte of 0xFF gives 0x100.
      DevPathTextAppend(Buffer, u"0x%x%s", (UINT32)((Topology >> 8) + 1), Comma);
    }
  }
}

} // namespace devpath_text
