// Node parsers of the messaging keywords (type 3) for storage buses and the vendor-defined
// messaging nodes (terminal types, debug port, UART flow control, SAS).
#include "lib/devicepath/from_text_parsers.h"

#define MSG_VENDOR_SUBTYPE 10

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

// Scsi(Pun,Lun)
FIXED_NODE_KEYWORD(ScsiFromText, MESSAGING_DEVICE_PATH, 2, 8, NUMBER_FIELD(4, 2), NUMBER_FIELD(6, 2))
// Fibre(WWN,Lun)
FIXED_NODE_KEYWORD(FibreFromText, MESSAGING_DEVICE_PATH, 3, 24, NUMBER_FIELD(8, 8), NUMBER_FIELD(16, 8))
// FibreEx(WWN,Lun), both held most significant byte first.
FIXED_NODE_KEYWORD(FibreExFromText, MESSAGING_DEVICE_PATH, 21, 24, BIG_ENDIAN_FIELD(8, 8), BIG_ENDIAN_FIELD(16, 8))
// I1394(GUID): the 64-bit GUID is always hexadecimal.
FIXED_NODE_KEYWORD(I1394FromText, MESSAGING_DEVICE_PATH, 4, 16, HEX_FIELD(8, 8))
// USB(Port,Interface)
FIXED_NODE_KEYWORD(UsbFromText, MESSAGING_DEVICE_PATH, 5, 6, NUMBER_FIELD(4, 1), NUMBER_FIELD(5, 1))
// I2O(Tid)
FIXED_NODE_KEYWORD(I2OFromText, MESSAGING_DEVICE_PATH, 6, 8, NUMBER_FIELD(4, 4))
// Infiniband(Flags,Guid,ServiceId,TargetId,DeviceId)
FIXED_NODE_KEYWORD(InfinibandFromText, MESSAGING_DEVICE_PATH, 9, 48, NUMBER_FIELD(4, 4), GUID_FIELD(8),
                   NUMBER_FIELD(24, 8), NUMBER_FIELD(32, 8), NUMBER_FIELD(40, 8))
// Unit(Lun)
FIXED_NODE_KEYWORD(UnitFromText, MESSAGING_DEVICE_PATH, 17, 5, NUMBER_FIELD(4, 1))
// Sata(HbaPort,PortMultiplierPort,Lun)
FIXED_NODE_KEYWORD(SataFromText, MESSAGING_DEVICE_PATH, 18, 10, NUMBER_FIELD(4, 2), NUMBER_FIELD(6, 2),
                   NUMBER_FIELD(8, 2))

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

// UFS(Pun,Lun)
FIXED_NODE_KEYWORD(UfsFromText, MESSAGING_DEVICE_PATH, 25, 6, NUMBER_FIELD(4, 1), NUMBER_FIELD(5, 1))
// SD(Slot)
FIXED_NODE_KEYWORD(SdFromText, MESSAGING_DEVICE_PATH, 26, 5, NUMBER_FIELD(4, 1))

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

// The parameters SAS and SasEx share, in this order: address, LUN, relative target port, and
// the device topology in four parameters.
struct SAS_TEXT {
  UINT64 Address;
  UINT64 Lun;
  UINT16 RelativeTargetPort;
  UINT16 Topology;
};

static VOID SasTextFromParams(CHAR16 **Params, SAS_TEXT *Sas) {
  CHAR16 *Address = NextParam(Params);
  CHAR16 *Lun = NextParam(Params);
  CHAR16 *Rtp = NextParam(Params);
  CHAR16 *SasSata = NextParam(Params);
  CHAR16 *Location = NextParam(Params);
  CHAR16 *Connect = NextParam(Params);
  CHAR16 *DriveBay = NextParam(Params);
  Sas->Address = TextToU64(Address);
  Sas->Lun = TextToU64(Lun);
  Sas->RelativeTargetPort = TextToU16(Rtp);
  Sas->Topology = SasTopology(SasSata, Location, Connect, DriveBay);
}

EFI_DEVICE_PATH_PROTOCOL *SasFromText(CHAR16 *Params) {
  SAS_TEXT Sas;
  SasTextFromParams(&Params, &Sas);
  CHAR16 *Reserved = NextParam(&Params);
  EFI_DEVICE_PATH_PROTOCOL *Node = MessagingVendorNode(&DevPathSasGuid, DEVPATH_SAS_NODE_LENGTH);
  if (Node != NULL) {
    UINT8 *Bytes = (UINT8 *)Node;
    DevPathWriteU32(Bytes + 20, TextToU32(Reserved));
    DevPathWriteU64(Bytes + 24, Sas.Address);
    DevPathWriteU64(Bytes + 32, Sas.Lun);
    DevPathWriteU16(Bytes + 40, Sas.Topology);
    DevPathWriteU16(Bytes + 42, Sas.RelativeTargetPort);
  }
  return Node;
}

// SasEx holds the address and LUN most significant byte first.
EFI_DEVICE_PATH_PROTOCOL *SasExFromText(CHAR16 *Params) {
  SAS_TEXT Sas;
  SasTextFromParams(&Params, &Sas);
  EFI_DEVICE_PATH_PROTOCOL *Node = CreateTextNode(MESSAGING_DEVICE_PATH, 22, 24);
  if (Node != NULL) {
    UINT8 *Bytes = (UINT8 *)Node;
    StoreUnsigned(Bytes + 4, 8, Sas.Address, TRUE);
    StoreUnsigned(Bytes + 12, 8, Sas.Lun, TRUE);
    DevPathWriteU16(Bytes + 20, Sas.Topology);
    DevPathWriteU16(Bytes + 22, Sas.RelativeTargetPort);
  }
  return Node;
}
