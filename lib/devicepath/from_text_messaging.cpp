// Node parsers of the messaging keywords (type 3) for storage buses and the vendor-defined
// messaging nodes (terminal types, debug port, UART flow control, SAS).
#include "lib/devicepath/internal.h"

// Builds messaging nodes for storage buses and for vendor-defined devices from the text between a
// keyword's parentheses. Parsers take their parameters in text order with NextParam, obtain a
// zero-filled node and write the converted values, returning null when no node could be made.
// Plain one-parameter-per-field keywords go through FIXED_NODE_KEYWORD, while terminal types,
// debug port, UART flow control and SAS start from MessagingVendorNode, which stamps the GUID that
// tells them apart. SAS and SasEx share SasTextFromParams and SasTopology, and differ in node type
// and byte order.
EFI_DEVICE_PATH_PROTOCOL *AtaFromText(CHAR16 *Params) {
  CHAR16 *PrimarySecondary = NextParam(&Params);
  CHAR16 *SlaveMaster = NextParam(&Params);
  CHAR16 *Lun = NextParam(&Params);
  EFI_DEVICE_PATH_PROTOCOL *Node = CreateTextNode(MESSAGING_DEVICE_PATH, MSG_ATAPI_DP, sizeof(ATAPI_DEVICE_PATH));
  if (Node != nullptr) {
    ATAPI_DEVICE_PATH *Ata = (ATAPI_DEVICE_PATH *)Node;
    // Either the exact word or a number is accepted: "Secondary" and "1" both store 1. The
    // comparison is case-sensitive, so "secondary" is handed to the number reader.
    Ata->PrimarySecondary = TextIs(PrimarySecondary, u"Primary")     ? 0
                            : TextIs(PrimarySecondary, u"Secondary") ? 1
                                                                     : TextToU8(PrimarySecondary);
    Ata->SlaveMaster = TextIs(SlaveMaster, u"Master") ? 0 : TextIs(SlaveMaster, u"Slave") ? 1 : TextToU8(SlaveMaster);
    Ata->Lun = TextToU16(Lun);
  }
  return Node;
}

// Scsi(Pun,Lun)
FIXED_NODE_KEYWORD(ScsiFromText, MESSAGING_DEVICE_PATH, MSG_SCSI_DP, SCSI_DEVICE_PATH, NUMBER_FIELD(Pun),
                   NUMBER_FIELD(Lun))
// Fibre(WWN,Lun)
FIXED_NODE_KEYWORD(FibreFromText, MESSAGING_DEVICE_PATH, MSG_FIBRECHANNEL_DP, FIBRECHANNEL_DEVICE_PATH,
                   NUMBER_FIELD(WWN), NUMBER_FIELD(Lun))
// FibreEx(WWN,Lun), both held most significant byte first.
FIXED_NODE_KEYWORD(FibreExFromText, MESSAGING_DEVICE_PATH, MSG_FIBRECHANNELEX_DP, FIBRECHANNELEX_DEVICE_PATH,
                   BIG_ENDIAN_FIELD(WWN), BIG_ENDIAN_FIELD(Lun))
// I1394(GUID): the 64-bit GUID is always hexadecimal.
FIXED_NODE_KEYWORD(I1394FromText, MESSAGING_DEVICE_PATH, MSG_1394_DP, F1394_DEVICE_PATH, HEX_FIELD(Guid))
// USB(Port,Interface)
FIXED_NODE_KEYWORD(UsbFromText, MESSAGING_DEVICE_PATH, MSG_USB_DP, USB_DEVICE_PATH, NUMBER_FIELD(ParentPortNumber),
                   NUMBER_FIELD(InterfaceNumber))
// I2O(Tid)
FIXED_NODE_KEYWORD(I2OFromText, MESSAGING_DEVICE_PATH, MSG_I2O_DP, I2O_DEVICE_PATH, NUMBER_FIELD(Tid))
// Infiniband(Flags,Guid,ServiceId,TargetId,DeviceId)
FIXED_NODE_KEYWORD(InfinibandFromText, MESSAGING_DEVICE_PATH, MSG_INFINIBAND_DP, INFINIBAND_DEVICE_PATH,
                   NUMBER_FIELD(ResourceFlags), GUID_FIELD(PortGid), NUMBER_FIELD(ServiceId),
                   NUMBER_FIELD(TargetPortId), NUMBER_FIELD(DeviceId))
// Unit(Lun)
FIXED_NODE_KEYWORD(UnitFromText, MESSAGING_DEVICE_PATH, MSG_DEVICE_LOGICAL_UNIT_DP, DEVICE_LOGICAL_UNIT_DEVICE_PATH,
                   NUMBER_FIELD(Lun))
// Sata(HbaPort,PortMultiplierPort,Lun)
FIXED_NODE_KEYWORD(SataFromText, MESSAGING_DEVICE_PATH, MSG_SATA_DP, SATA_DEVICE_PATH, NUMBER_FIELD(HBAPortNumber),
                   NUMBER_FIELD(PortMultiplierPortNumber), NUMBER_FIELD(Lun))

EFI_DEVICE_PATH_PROTOCOL *NvmeFromText(CHAR16 *Params) {
  CHAR16 *NamespaceId = NextParam(&Params);
  CHAR16 *Eui = NextParam(&Params);
  EFI_DEVICE_PATH_PROTOCOL *Node =
      CreateTextNode(MESSAGING_DEVICE_PATH, MSG_NVME_NAMESPACE_DP, sizeof(NVME_NAMESPACE_DEVICE_PATH));
  if (Node != nullptr) {
    ((NVME_NAMESPACE_DEVICE_PATH *)Node)->NamespaceId = TextToU32(NamespaceId);
    // The EUI-64 text is written first byte first; the node holds it the other way round.
    UINT8 *Uuid = (UINT8 *)Node + offsetof(NVME_NAMESPACE_DEVICE_PATH, NamespaceUuid);
    // Exactly eight pieces are split off at the dashes, and each is read as hexadecimal without
    // needing 0x. For 00-11-22-33-44-55-66-77 the first piece goes to Uuid[7] and the last, 0x77,
    // to Uuid[0].
    for (UINTN Index = 0; Index < 8; Index++) {
      Uuid[7 - Index] = (UINT8)HexTextToUintn(SplitText(&Eui, u'-'));
    }
  }
  return Node;
}

// UFS(Pun,Lun)
FIXED_NODE_KEYWORD(UfsFromText, MESSAGING_DEVICE_PATH, MSG_UFS_DP, UFS_DEVICE_PATH, NUMBER_FIELD(Pun),
                   NUMBER_FIELD(Lun))
// SD(Slot)
FIXED_NODE_KEYWORD(SdFromText, MESSAGING_DEVICE_PATH, MSG_SD_DP, SD_DEVICE_PATH, NUMBER_FIELD(SlotNumber))

EFI_DEVICE_PATH_PROTOCOL *VenMsgFromText(CHAR16 *Params) {
  return VendorNodeFromText(Params, MESSAGING_DEVICE_PATH, MSG_VENDOR_DP);
}

namespace {

EFI_DEVICE_PATH_PROTOCOL *MessagingVendorNode(CONST EFI_GUID *Guid, UINTN Length) {
  EFI_DEVICE_PATH_PROTOCOL *Node = CreateTextNode(MESSAGING_DEVICE_PATH, MSG_VENDOR_DP, Length);
  if (Node != nullptr) {
    StoreGuid((UINT8 *)Node + offsetof(VENDOR_DEVICE_PATH, Guid), Guid);
  }
  return Node;
}

} // namespace

// The GUID alone identifies this node and the four that follow, so Params is not read and whatever
// it holds has no effect.
EFI_DEVICE_PATH_PROTOCOL *VenPcAnsiFromText(CHAR16 *Params) {
  return MessagingVendorNode(&DevPathPcAnsiGuid, sizeof(VENDOR_DEVICE_PATH));
}
EFI_DEVICE_PATH_PROTOCOL *VenVt100FromText(CHAR16 *Params) {
  return MessagingVendorNode(&DevPathVt100Guid, sizeof(VENDOR_DEVICE_PATH));
}
EFI_DEVICE_PATH_PROTOCOL *VenVt100PlusFromText(CHAR16 *Params) {
  return MessagingVendorNode(&DevPathVt100PlusGuid, sizeof(VENDOR_DEVICE_PATH));
}
EFI_DEVICE_PATH_PROTOCOL *VenUtf8FromText(CHAR16 *Params) {
  return MessagingVendorNode(&DevPathVtUtf8Guid, sizeof(VENDOR_DEVICE_PATH));
}
EFI_DEVICE_PATH_PROTOCOL *DebugPortFromText(CHAR16 *Params) {
  return MessagingVendorNode(&DevPathDebugPortGuid, sizeof(VENDOR_DEVICE_PATH));
}

EFI_DEVICE_PATH_PROTOCOL *UartFlowCtrlFromText(CHAR16 *Params) {
  CHAR16 *Mode = NextParam(&Params);
  EFI_DEVICE_PATH_PROTOCOL *Node =
      MessagingVendorNode(&DevPathUartFlowControlGuid, DEVPATH_UART_FLOW_CONTROL_NODE_LENGTH);
  if (Node != nullptr) {
    // Only the two exact words give a nonzero map; other text, a number included, gives 0.
    UINT32 FlowControlMap = TextIs(Mode, u"XonXoff") ? 2 : TextIs(Mode, u"Hardware") ? 1 : 0;
    ((UART_FLOW_CONTROL_DEVICE_PATH *)Node)->FlowControlMap = FlowControlMap;
  }
  return Node;
}

namespace {

// Device topology of SAS and SAS Ex nodes.
UINT16 SasTopology(CONST CHAR16 *SasSata, CONST CHAR16 *Location, CONST CHAR16 *Connect, CONST CHAR16 *DriveBay) {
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

} // namespace

// The parameters SAS and SasEx share, in this order: address, LUN, relative target port, and
// the device topology in four parameters.
struct SAS_TEXT {
  UINT64 Address;
  UINT64 Lun;
  // These are kept as plain numbers; byte order is decided only when SasFromText or SasExFromText
  // writes its node.
  UINT16 RelativeTargetPort;
  UINT16 Topology;
};

namespace {

VOID SasTextFromParams(CHAR16 **Params, SAS_TEXT *Sas) {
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

} // namespace

EFI_DEVICE_PATH_PROTOCOL *SasFromText(CHAR16 *Params) {
  SAS_TEXT Sas;
  SasTextFromParams(&Params, &Sas);
  // The eighth parameter exists only for SAS, and must be taken after SasTextFromParams has moved
  // Params past the shared seven.
  CHAR16 *Reserved = NextParam(&Params);
  EFI_DEVICE_PATH_PROTOCOL *Node = MessagingVendorNode(&DevPathSasGuid, DEVPATH_SAS_NODE_LENGTH);
  if (Node != nullptr) {
    SAS_DEVICE_PATH *SasNode = (SAS_DEVICE_PATH *)Node;
    SasNode->Reserved = TextToU32(Reserved);
    SasNode->SasAddress = Sas.Address;
    SasNode->Lun = Sas.Lun;
    SasNode->DeviceTopology = Sas.Topology;
    SasNode->RelativeTargetPort = Sas.RelativeTargetPort;
  }
  return Node;
}

// SasEx holds the address and LUN most significant byte first.
EFI_DEVICE_PATH_PROTOCOL *SasExFromText(CHAR16 *Params) {
  SAS_TEXT Sas;
  SasTextFromParams(&Params, &Sas);
  // Unlike SAS, which is a vendor node marked by a GUID, SasEx has a subtype of its own and thus
  // no GUID to store.
  EFI_DEVICE_PATH_PROTOCOL *Node = CreateTextNode(MESSAGING_DEVICE_PATH, MSG_SASEX_DP, sizeof(SASEX_DEVICE_PATH));
  if (Node != nullptr) {
    SASEX_DEVICE_PATH *SasEx = (SASEX_DEVICE_PATH *)Node;
    // The node has byte arrays here, filled from the top byte down: address 0x1234 ends in the
    // bytes 12 34 after six zeros. The topology and port below are ordinary 16-bit fields and are
    // not reversed.
    StoreUnsigned(SasEx->SasAddress, 8, Sas.Address, TRUE);
    StoreUnsigned(SasEx->Lun, 8, Sas.Lun, TRUE);
    SasEx->DeviceTopology = Sas.Topology;
    SasEx->RelativeTargetPort = Sas.RelativeTargetPort;
  }
  return Node;
}
