// Node parsers of the messaging keywords (type 3) for storage buses and the vendor-defined
// messaging nodes (terminal types, debug port, UART flow control, SAS).
#include "lib/devicepath/from_text_parsers.h"

#define MSG_VENDOR_SUBTYPE 10

static VOID StoreBigEndian64(UINT8 *Destination, UINT64 Value) {
  for (UINTN Index = 0; Index < 8; Index++) {
    Destination[7 - Index] = (UINT8)(Value >> (8 * Index));
  }
}

EFI_DEVICE_PATH_PROTOCOL *AtaFromText(CHAR16 *Params) {
  CHAR16 *PrimarySecondary = NextParam(&Params);
  CHAR16 *SlaveMaster = NextParam(&Params);
  CHAR16 *Lun = NextParam(&Params);
  EFI_DEVICE_PATH_PROTOCOL *Node = CreateTextNode(MESSAGING_DEVICE_PATH, 1, 8);
  if (Node != NULL) {
    UINT8 *Bytes = (UINT8 *)Node;
    Bytes[4] = TextIs(PrimarySecondary, u"Primary")     ? 0
               : TextIs(PrimarySecondary, u"Secondary") ? 1
                                                        : TextToU8(PrimarySecondary);
    Bytes[5] = TextIs(SlaveMaster, u"Master") ? 0 : TextIs(SlaveMaster, u"Slave") ? 1 : TextToU8(SlaveMaster);
    DevPathWriteU16(Bytes + 6, TextToU16(Lun));
  }
  return Node;
}

EFI_DEVICE_PATH_PROTOCOL *ScsiFromText(CHAR16 *Params) {
  CHAR16 *Pun = NextParam(&Params);
  CHAR16 *Lun = NextParam(&Params);
  EFI_DEVICE_PATH_PROTOCOL *Node = CreateTextNode(MESSAGING_DEVICE_PATH, 2, 8);
  if (Node != NULL) {
    DevPathWriteU16((UINT8 *)Node + 4, TextToU16(Pun));
    DevPathWriteU16((UINT8 *)Node + 6, TextToU16(Lun));
  }
  return Node;
}

EFI_DEVICE_PATH_PROTOCOL *FibreFromText(CHAR16 *Params) {
  CHAR16 *Wwn = NextParam(&Params);
  CHAR16 *Lun = NextParam(&Params);
  EFI_DEVICE_PATH_PROTOCOL *Node = CreateTextNode(MESSAGING_DEVICE_PATH, 3, 24);
  if (Node != NULL) {
    DevPathWriteU64((UINT8 *)Node + 8, TextToU64(Wwn));
    DevPathWriteU64((UINT8 *)Node + 16, TextToU64(Lun));
  }
  return Node;
}

EFI_DEVICE_PATH_PROTOCOL *FibreExFromText(CHAR16 *Params) {
  CHAR16 *Wwn = NextParam(&Params);
  CHAR16 *Lun = NextParam(&Params);
  EFI_DEVICE_PATH_PROTOCOL *Node = CreateTextNode(MESSAGING_DEVICE_PATH, 21, 24);
  if (Node != NULL) {
    StoreBigEndian64((UINT8 *)Node + 8, TextToU64(Wwn));
    StoreBigEndian64((UINT8 *)Node + 16, TextToU64(Lun));
  }
  return Node;
}

EFI_DEVICE_PATH_PROTOCOL *I1394FromText(CHAR16 *Params) {
  CHAR16 *Guid = NextParam(&Params);
  EFI_DEVICE_PATH_PROTOCOL *Node = CreateTextNode(MESSAGING_DEVICE_PATH, 4, 16);
  if (Node != NULL) {
    DevPathWriteU64((UINT8 *)Node + 8, HexTextToUint64(Guid));
  }
  return Node;
}

EFI_DEVICE_PATH_PROTOCOL *UsbFromText(CHAR16 *Params) {
  CHAR16 *Port = NextParam(&Params);
  CHAR16 *Interface = NextParam(&Params);
  EFI_DEVICE_PATH_PROTOCOL *Node = CreateTextNode(MESSAGING_DEVICE_PATH, 5, 6);
  if (Node != NULL) {
    ((UINT8 *)Node)[4] = TextToU8(Port);
    ((UINT8 *)Node)[5] = TextToU8(Interface);
  }
  return Node;
}

EFI_DEVICE_PATH_PROTOCOL *I2OFromText(CHAR16 *Params) {
  CHAR16 *Tid = NextParam(&Params);
  EFI_DEVICE_PATH_PROTOCOL *Node = CreateTextNode(MESSAGING_DEVICE_PATH, 6, 8);
  if (Node != NULL) {
    DevPathWriteU32((UINT8 *)Node + 4, TextToU32(Tid));
  }
  return Node;
}

EFI_DEVICE_PATH_PROTOCOL *InfinibandFromText(CHAR16 *Params) {
  CHAR16 *Flags = NextParam(&Params);
  CHAR16 *Guid = NextParam(&Params);
  CHAR16 *ServiceId = NextParam(&Params);
  CHAR16 *TargetId = NextParam(&Params);
  CHAR16 *DeviceId = NextParam(&Params);
  EFI_DEVICE_PATH_PROTOCOL *Node = CreateTextNode(MESSAGING_DEVICE_PATH, 9, 48);
  if (Node != NULL) {
    UINT8 *Bytes = (UINT8 *)Node;
    DevPathWriteU32(Bytes + 4, TextToU32(Flags));
    StoreGuidText(Bytes + 8, Guid);
    DevPathWriteU64(Bytes + 24, TextToU64(ServiceId));
    DevPathWriteU64(Bytes + 32, TextToU64(TargetId));
    DevPathWriteU64(Bytes + 40, TextToU64(DeviceId));
  }
  return Node;
}

EFI_DEVICE_PATH_PROTOCOL *UnitFromText(CHAR16 *Params) {
  CHAR16 *Lun = NextParam(&Params);
  EFI_DEVICE_PATH_PROTOCOL *Node = CreateTextNode(MESSAGING_DEVICE_PATH, 17, 5);
  if (Node != NULL) {
    ((UINT8 *)Node)[4] = TextToU8(Lun);
  }
  return Node;
}

EFI_DEVICE_PATH_PROTOCOL *SataFromText(CHAR16 *Params) {
  CHAR16 *HbaPort = NextParam(&Params);
  CHAR16 *PortMultiplierPort = NextParam(&Params);
  CHAR16 *Lun = NextParam(&Params);
  EFI_DEVICE_PATH_PROTOCOL *Node = CreateTextNode(MESSAGING_DEVICE_PATH, 18, 10);
  if (Node != NULL) {
    UINT8 *Bytes = (UINT8 *)Node;
    DevPathWriteU16(Bytes + 4, TextToU16(HbaPort));
    DevPathWriteU16(Bytes + 6, TextToU16(PortMultiplierPort));
    DevPathWriteU16(Bytes + 8, TextToU16(Lun));
  }
  return Node;
}

EFI_DEVICE_PATH_PROTOCOL *NvmeFromText(CHAR16 *Params) {
  CHAR16 *NamespaceId = NextParam(&Params);
  CHAR16 *Eui = NextParam(&Params);
  EFI_DEVICE_PATH_PROTOCOL *Node = CreateTextNode(MESSAGING_DEVICE_PATH, 23, 16);
  if (Node != NULL) {
    UINT8 *Bytes = (UINT8 *)Node;
    DevPathWriteU32(Bytes + 4, TextToU32(NamespaceId));
    // The EUI-64 text is written first byte first; the node holds it the other way round.
    for (UINTN Index = 0; Index < 8; Index++) {
      Bytes[15 - Index] = (UINT8)HexTextToUintn(SplitText(&Eui, u'-'));
    }
  }
  return Node;
}

EFI_DEVICE_PATH_PROTOCOL *UfsFromText(CHAR16 *Params) {
  CHAR16 *Pun = NextParam(&Params);
  CHAR16 *Lun = NextParam(&Params);
  EFI_DEVICE_PATH_PROTOCOL *Node = CreateTextNode(MESSAGING_DEVICE_PATH, 25, 6);
  if (Node != NULL) {
    ((UINT8 *)Node)[4] = TextToU8(Pun);
    ((UINT8 *)Node)[5] = TextToU8(Lun);
  }
  return Node;
}

EFI_DEVICE_PATH_PROTOCOL *SdFromText(CHAR16 *Params) {
  CHAR16 *Slot = NextParam(&Params);
  EFI_DEVICE_PATH_PROTOCOL *Node = CreateTextNode(MESSAGING_DEVICE_PATH, 26, 5);
  if (Node != NULL) {
    ((UINT8 *)Node)[4] = TextToU8(Slot);
  }
  return Node;
}

EFI_DEVICE_PATH_PROTOCOL *VenMsgFromText(CHAR16 *Params) {
  return VendorNodeFromText(Params, MESSAGING_DEVICE_PATH, MSG_VENDOR_SUBTYPE);
}

static EFI_DEVICE_PATH_PROTOCOL *MessagingVendorNode(CONST EFI_GUID *Guid, UINTN Length) {
  EFI_DEVICE_PATH_PROTOCOL *Node = CreateTextNode(MESSAGING_DEVICE_PATH, MSG_VENDOR_SUBTYPE, Length);
  if (Node != NULL) {
    StoreGuid((UINT8 *)Node + 4, Guid);
  }
  return Node;
}

EFI_DEVICE_PATH_PROTOCOL *VenPcAnsiFromText(CHAR16 *Params) { return MessagingVendorNode(&DevPathPcAnsiGuid, 20); }
EFI_DEVICE_PATH_PROTOCOL *VenVt100FromText(CHAR16 *Params) { return MessagingVendorNode(&DevPathVt100Guid, 20); }
EFI_DEVICE_PATH_PROTOCOL *VenVt100PlusFromText(CHAR16 *Params) {
  return MessagingVendorNode(&DevPathVt100PlusGuid, 20);
}
EFI_DEVICE_PATH_PROTOCOL *VenUtf8FromText(CHAR16 *Params) { return MessagingVendorNode(&DevPathVtUtf8Guid, 20); }
EFI_DEVICE_PATH_PROTOCOL *DebugPortFromText(CHAR16 *Params) { return MessagingVendorNode(&DevPathDebugPortGuid, 20); }

EFI_DEVICE_PATH_PROTOCOL *UartFlowCtrlFromText(CHAR16 *Params) {
  CHAR16 *Mode = NextParam(&Params);
  EFI_DEVICE_PATH_PROTOCOL *Node =
      MessagingVendorNode(&DevPathUartFlowControlGuid, DEVPATH_UART_FLOW_CONTROL_NODE_LENGTH);
  if (Node != NULL) {
    UINT32 FlowControlMap = TextIs(Mode, u"XonXoff") ? 2 : TextIs(Mode, u"Hardware") ? 1 : 0;
    DevPathWriteU32((UINT8 *)Node + 20, FlowControlMap);
  }
  return Node;
}

// Device topology of SAS and SAS Ex nodes.
static UINT16 SasTopology(CONST CHAR16 *SasSata, CONST CHAR16 *Location, CONST CHAR16 *Connect,
                          CONST CHAR16 *DriveBay) {
  if (TextIs(SasSata, u"NoTopology")) {
    return 0;
  }
  BOOLEAN Sata = TextIs(SasSata, u"SATA");
  if (!Sata && !TextIs(SasSata, u"SAS")) {
    return TextToU16(SasSata);
  }
  UINT16 Bay = TextToU16(DriveBay);
  UINTN Topology = Bay == 0 ? 0x0001 : 0x0002 | ((UINTN)(Bay - 1) << 8);
  if (Sata) {
    Topology |= 0x0010;
  }
  if (TextIs(Location, u"External")) {
    Topology |= 0x0020;
  } else if (!TextIs(Location, u"Internal")) {
    Topology |= (TextToUintn(Location) & 1) << 5;
  }
  if (TextIs(Connect, u"Expanded")) {
    Topology |= 0x0040;
  } else if (!TextIs(Connect, u"Direct")) {
    Topology |= (TextToUintn(Connect) & 3) << 6;
  }
  return (UINT16)Topology;
}

EFI_DEVICE_PATH_PROTOCOL *SasFromText(CHAR16 *Params) {
  CHAR16 *Address = NextParam(&Params);
  CHAR16 *Lun = NextParam(&Params);
  CHAR16 *Rtp = NextParam(&Params);
  CHAR16 *SasSata = NextParam(&Params);
  CHAR16 *Location = NextParam(&Params);
  CHAR16 *Connect = NextParam(&Params);
  CHAR16 *DriveBay = NextParam(&Params);
  CHAR16 *Reserved = NextParam(&Params);
  EFI_DEVICE_PATH_PROTOCOL *Node = MessagingVendorNode(&DevPathSasGuid, DEVPATH_SAS_NODE_LENGTH);
  if (Node != NULL) {
    UINT8 *Bytes = (UINT8 *)Node;
    DevPathWriteU32(Bytes + 20, TextToU32(Reserved));
    DevPathWriteU64(Bytes + 24, TextToU64(Address));
    DevPathWriteU64(Bytes + 32, TextToU64(Lun));
    DevPathWriteU16(Bytes + 40, SasTopology(SasSata, Location, Connect, DriveBay));
    DevPathWriteU16(Bytes + 42, TextToU16(Rtp));
  }
  return Node;
}

EFI_DEVICE_PATH_PROTOCOL *SasExFromText(CHAR16 *Params) {
  CHAR16 *Address = NextParam(&Params);
  CHAR16 *Lun = NextParam(&Params);
  CHAR16 *Rtp = NextParam(&Params);
  CHAR16 *SasSata = NextParam(&Params);
  CHAR16 *Location = NextParam(&Params);
  CHAR16 *Connect = NextParam(&Params);
  CHAR16 *DriveBay = NextParam(&Params);
  EFI_DEVICE_PATH_PROTOCOL *Node = CreateTextNode(MESSAGING_DEVICE_PATH, 22, 24);
  if (Node != NULL) {
    UINT8 *Bytes = (UINT8 *)Node;
    StoreBigEndian64(Bytes + 4, TextToU64(Address));
    StoreBigEndian64(Bytes + 12, TextToU64(Lun));
    DevPathWriteU16(Bytes + 20, SasTopology(SasSata, Location, Connect, DriveBay));
    DevPathWriteU16(Bytes + 22, TextToU16(Rtp));
  }
  return Node;
}
