// Device path to text: messaging nodes (type 3), the vendor node excepted.
#include "lib/devicepath/internal.h"

namespace devpath_text {

// Converts messaging nodes, from disk and USB connections to network addresses and serial ports.
// Fixed fields can be read at once because FindFormatter has compared Length with the row's
// minimum; parts beyond that minimum are tested here or end in the zero padding of the node copy.
// Longer texts are built from several appends, with small helpers for IP addresses and protocols
// that also serve as pieces between the commas. A failed allocation is recorded in the buffer and
// not returned, so the formatters need no error paths after each append.
DEVNODE_FORMATTER(AtaToText) {
  CONST ATAPI_DEVICE_PATH *Ata = NODE_AS(ATAPI_DEVICE_PATH);
  UINT32 Lun = Ata->Lun;
  if (DisplayOnly) {
    DevPathTextAppend(Buffer, u"Ata(0x%x)", Lun);
    return;
  }
  // Only the value 1 selects Secondary or Slave; other values read as Primary or Master.
  DevPathTextAppend(Buffer, u"Ata(%s,%s,0x%x)", Ata->PrimarySecondary == 1 ? u"Secondary" : u"Primary",
                    Ata->SlaveMaster == 1 ? u"Slave" : u"Master", Lun);
}

DEVNODE_FORMATTER(ScsiToText) {
  CONST SCSI_DEVICE_PATH *Scsi = NODE_AS(SCSI_DEVICE_PATH);
  DevPathTextAppend(Buffer, u"Scsi(0x%x,0x%x)", (UINT32)Scsi->Pun, (UINT32)Scsi->Lun);
}

DEVNODE_FORMATTER(FibreToText) {
  CONST FIBRECHANNEL_DEVICE_PATH *Fibre = NODE_AS(FIBRECHANNEL_DEVICE_PATH);
  DevPathTextAppend(Buffer, u"Fibre(0x%lx,0x%lx)", Fibre->WWN, Fibre->Lun);
}

DEVNODE_FORMATTER(FibreExToText) {
  CONST FIBRECHANNELEX_DEVICE_PATH *Fibre = NODE_AS(FIBRECHANNELEX_DEVICE_PATH);
  DevPathTextAppend(Buffer, u"FibreEx(0x");
  // The WWN and LUN are byte arrays here, printed in stored order after a single 0x, unlike the
  // plain Fibre node, whose fields are printed as 64-bit numbers.
  AppendHexBytes(Buffer, Fibre->WWN, sizeof(Fibre->WWN), FALSE);
  DevPathTextAppend(Buffer, u",0x");
  AppendHexBytes(Buffer, Fibre->Lun, sizeof(Fibre->Lun), FALSE);
  DevPathTextAppend(Buffer, u")");
}

DEVNODE_FORMATTER(SasExToText) {
  CONST SASEX_DEVICE_PATH *SasEx = NODE_AS(SASEX_DEVICE_PATH);
  DevPathTextAppend(Buffer, u"SasEx(0x");
  AppendHexBytes(Buffer, SasEx->SasAddress, sizeof(SasEx->SasAddress), FALSE);
  DevPathTextAppend(Buffer, u",0x");
  AppendHexBytes(Buffer, SasEx->Lun, sizeof(SasEx->Lun), FALSE);
  DevPathTextAppend(Buffer, u",0x%x,", (UINT32)SasEx->RelativeTargetPort);
  // TRUE leaves out the final comma, as the closing parenthesis follows directly.
  AppendSasTopology(Buffer, SasEx->DeviceTopology, TRUE);
  DevPathTextAppend(Buffer, u")");
}

DEVNODE_FORMATTER(NvmeToText) {
  // The EUI-64 is stored last byte first.
  CONST UINT8 *Eui = Bytes(Node) + offsetof(NVME_NAMESPACE_DEVICE_PATH, NamespaceUuid);
  DevPathTextAppend(Buffer, u"NVMe(0x%x,%02x-%02x-%02x-%02x-%02x-%02x-%02x-%02x)",
                    NODE_AS(NVME_NAMESPACE_DEVICE_PATH)->NamespaceId, (UINT32)Eui[7], (UINT32)Eui[6], (UINT32)Eui[5],
                    (UINT32)Eui[4], (UINT32)Eui[3], (UINT32)Eui[2], (UINT32)Eui[1], (UINT32)Eui[0]);
}

DEVNODE_FORMATTER(UfsToText) {
  CONST UFS_DEVICE_PATH *Ufs = NODE_AS(UFS_DEVICE_PATH);
  DevPathTextAppend(Buffer, u"UFS(0x%x,0x%x)", (UINT32)Ufs->Pun, (UINT32)Ufs->Lun);
}

DEVNODE_FORMATTER(SdToText) {
  DevPathTextAppend(Buffer, u"SD(0x%x)", (UINT32)NODE_AS(SD_DEVICE_PATH)->SlotNumber);
}

DEVNODE_FORMATTER(I1394ToText) {
  // Padded to 16 digits, so leading zeros of the 64-bit id stay visible.
  DevPathTextAppend(Buffer, u"I1394(%016lx)", NODE_AS(F1394_DEVICE_PATH)->Guid);
}

DEVNODE_FORMATTER(UsbToText) {
  CONST USB_DEVICE_PATH *Usb = NODE_AS(USB_DEVICE_PATH);
  DevPathTextAppend(Buffer, u"USB(0x%x,0x%x)", (UINT32)Usb->ParentPortNumber, (UINT32)Usb->InterfaceNumber);
}

DEVNODE_FORMATTER(UsbWwidToText) {
  CONST USB_WWID_DEVICE_PATH *Wwid = NODE_AS(USB_WWID_DEVICE_PATH);
  // The subtraction can't wrap, because the table sends only nodes of at least this size here. The
  // division drops an odd last byte.
  UINTN Count = (NodeLength(Node) - sizeof(USB_WWID_DEVICE_PATH)) / 2;
  CONST CHAR16 *Serial = (CONST CHAR16 *)(Bytes(Node) + sizeof(USB_WWID_DEVICE_PATH));
  CHAR16 *Copy = nullptr;
  // The serial number carries no terminator of its own; the copy's padding would end it, but
  // an odd Length leaves a stray byte, so exactly Count characters are written.
  if (Count > 0 && U16(Node, sizeof(USB_WWID_DEVICE_PATH) + 2 * (Count - 1)) != 0) {
    Copy = (CHAR16 *)PoolAlloc((Count + 1) * sizeof(CHAR16));
    if (Copy == nullptr) {
      // Returning without the flag would leave out the node while the text still looked complete.
      Buffer->OutOfPool = TRUE;
      return;
    }
    MemCopy(Copy, Serial, Count * sizeof(CHAR16));
    Copy[Count] = 0;
    Serial = Copy;
  } else if (Count == 0) {
    // Without a whole character, a single stray byte could still be read as one, so the node's
    // memory is not used at all.
    Serial = u"";
  }
  DevPathTextAppend(Buffer, u"UsbWwid(0x%x,0x%x,0x%x,\"%s\")", (UINT32)Wwid->VendorId, (UINT32)Wwid->ProductId,
                    (UINT32)Wwid->InterfaceNumber, Serial);
  // The copy has to live until the append above has read Serial.
  PoolFree(Copy);
}

DEVNODE_FORMATTER(LogicalUnitToText) {
  DevPathTextAppend(Buffer, u"Unit(0x%x)", (UINT32)NODE_AS(DEVICE_LOGICAL_UNIT_DEVICE_PATH)->Lun);
}

// Maps a USB device class to the keyword that replaces the class number in the text.
struct USB_CLASS_NAME {
  UINT8 Class;
  CONST CHAR16 *Name;
};

namespace {

// Classes listed here drop the class from the arguments, since the keyword implies it, but keep
// the subclass.
CONST USB_CLASS_NAME UsbClassNames[] = {
    {1, u"UsbAudio"},      {2, u"UsbCDCControl"},  {3, u"UsbHID"},          {6, u"UsbImage"},
    {7, u"UsbPrinter"},    {8, u"UsbMassStorage"}, {9, u"UsbHub"},          {10, u"UsbCDCData"},
    {11, u"UsbSmartCard"}, {14, u"UsbVideo"},      {220, u"UsbDiagnostic"}, {224, u"UsbWireless"},
};

// Indexed by subclass minus one, so the order matters: 1 firmware update, 2 IrDA bridge, 3 test
// and measurement.
CONST CHAR16 *CONST UsbApplicationNames[] = {u"UsbDeviceFirmwareUpdate", u"UsbIrdaBridge", u"UsbTestAndMeasurement"};

} // namespace

// For this class the subclass decides what the device is, so it has no row in UsbClassNames.
#define USB_CLASS_APPLICATION 254

DEVNODE_FORMATTER(UsbClassToText) {
  CONST USB_CLASS_DEVICE_PATH *UsbClass = NODE_AS(USB_CLASS_DEVICE_PATH);
  UINT32 Vendor = UsbClass->VendorId;
  UINT32 Product = UsbClass->ProductId;
  UINT8 Class = UsbClass->DeviceClass;
  UINT8 SubClass = UsbClass->DeviceSubClass;
  UINT32 Protocol = UsbClass->DeviceProtocol;
  for (UINTN Index = 0; Index < sizeof(UsbClassNames) / sizeof(UsbClassNames[0]); Index++) {
    if (UsbClassNames[Index].Class == Class) {
      DevPathTextAppend(Buffer, u"%s(0x%x,0x%x,0x%x,0x%x)", UsbClassNames[Index].Name, Vendor, Product,
                        (UINT32)SubClass, Protocol);
      return;
    }
  }
  // The range test guards the index into the three names. The keyword here implies class and
  // subclass, so the text has three numbers instead of four; other subclasses fall through to the
  // general form with all five.
  if (Class == USB_CLASS_APPLICATION && SubClass >= 1 && SubClass <= 3) {
    DevPathTextAppend(Buffer, u"%s(0x%x,0x%x,0x%x)", UsbApplicationNames[SubClass - 1], Vendor, Product, Protocol);
    return;
  }
  DevPathTextAppend(Buffer, u"UsbClass(0x%x,0x%x,0x%x,0x%x,0x%x)", Vendor, Product, (UINT32)Class, (UINT32)SubClass,
                    Protocol);
}

DEVNODE_FORMATTER(SataToText) {
  CONST SATA_DEVICE_PATH *Sata = NODE_AS(SATA_DEVICE_PATH);
  DevPathTextAppend(Buffer, u"Sata(0x%x,0x%x,0x%x)", (UINT32)Sata->HBAPortNumber,
                    (UINT32)Sata->PortMultiplierPortNumber, (UINT32)Sata->Lun);
}

DEVNODE_FORMATTER(I2oToText) {
  DevPathTextAppend(Buffer, u"I2O(0x%x)", NODE_AS(I2O_DEVICE_PATH)->Tid);
}

DEVNODE_FORMATTER(MacToText) {
  CONST MAC_ADDR_DEVICE_PATH *Mac = NODE_AS(MAC_ADDR_DEVICE_PATH);
  UINT8 InterfaceType = Mac->IfType;
  // Written before the address because AppendHexBytes appends to the same buffer; the three calls
  // have to stay in this order.
  DevPathTextAppend(Buffer, u"MAC(");
  // Ethernet (0) and 802.x (1) addresses are 6 bytes; others show the whole field.
  AppendHexBytes(Buffer, Mac->MacAddress, InterfaceType <= 1 ? 6 : sizeof(Mac->MacAddress), FALSE);
  DevPathTextAppend(Buffer, u",0x%x)", (UINT32)InterfaceType);
}

namespace {

VOID AppendIpv4Address(DEVPATH_TEXT_BUFFER *Buffer, CONST UINT8 *Address) {
  DevPathTextAppend(Buffer, u"%d.%d.%d.%d", (UINT32)Address[0], (UINT32)Address[1], (UINT32)Address[2],
                    (UINT32)Address[3]);
}

// Eight groups of four hexadecimal digits, never shortened.
VOID AppendIpv6Address(DEVPATH_TEXT_BUFFER *Buffer, CONST UINT8 *Address) {
  static CONST CHAR16 Digits[] = u"0123456789ABCDEF";
  // Eight groups of four digits plus a colon or, after the last one, the terminator: 40
  // characters, filled exactly.
  CHAR16 Text[8 * 5];
  CHAR16 *Out = Text;
  for (UINTN Index = 0; Index < 16; Index++) {
    UINT8 Byte = Address[Index];
    // A colon goes before every even byte but the first, that is, between pairs of bytes.
    if (Index != 0 && Index % 2 == 0) {
      *Out++ = u':';
    }
    *Out++ = Digits[Byte >> 4];
    *Out++ = Digits[Byte & 0x0F];
  }
  *Out = 0;
  DevPathTextAppend(Buffer, u"%s", Text);
}

// 6 and 17 are the IP protocol numbers of TCP and UDP; others are shown as numbers.
VOID AppendIpProtocol(DEVPATH_TEXT_BUFFER *Buffer, UINT16 Protocol) {
  if (Protocol == 6) {
    DevPathTextAppend(Buffer, u"TCP");
  } else if (Protocol == 17) {
    DevPathTextAppend(Buffer, u"UDP");
  } else {
    DevPathTextAppend(Buffer, u"0x%x", (UINT32)Protocol);
  }
}

} // namespace

DEVNODE_FORMATTER(Ipv4ToText) {
  CONST IPv4_DEVICE_PATH *Ip = NODE_AS(IPv4_DEVICE_PATH);
  DevPathTextAppend(Buffer, u"IPv4(");
  AppendIpv4Address(Buffer, Ip->RemoteIpAddress);
  // DisplayOnly stops after the remote address.
  if (!DisplayOnly) {
    DevPathTextAppend(Buffer, u",");
    AppendIpProtocol(Buffer, Ip->Protocol);
    DevPathTextAppend(Buffer, u",%s,", Ip->StaticIpAddress != 0 ? u"Static" : u"DHCP");
    AppendIpv4Address(Buffer, Ip->LocalIpAddress);
    // The table accepts shorter nodes that end before the gateway and subnet mask. These are shown
    // only when Length is exactly that of the full structure.
    if (NodeLength(Node) == sizeof(IPv4_DEVICE_PATH)) {
      DevPathTextAppend(Buffer, u",");
      AppendIpv4Address(Buffer, Ip->GatewayIpAddress);
      DevPathTextAppend(Buffer, u",");
      AppendIpv4Address(Buffer, Ip->SubnetMask);
    }
  }
  DevPathTextAppend(Buffer, u")");
}

DEVNODE_FORMATTER(Ipv6ToText) {
  CONST IPv6_DEVICE_PATH *Ip = NODE_AS(IPv6_DEVICE_PATH);
  DevPathTextAppend(Buffer, u"IPv6(");
  AppendIpv6Address(Buffer, Ip->RemoteIpAddress);
  if (!DisplayOnly) {
    DevPathTextAppend(Buffer, u",");
    AppendIpProtocol(Buffer, Ip->Protocol);
    UINT8 Origin = Ip->IpAddressOrigin;
    // 0 and 1 have their own words, and every other origin value is shown as stateful.
    DevPathTextAppend(Buffer, Origin == 0   ? u",Static,"
                              : Origin == 1 ? u",StatelessAutoConfigure,"
                                            : u",StatefulAutoConfigure,");
    AppendIpv6Address(Buffer, Ip->LocalIpAddress);
    // As with IPv4, the prefix length and gateway appear only for a node of exactly the full size.
    if (NodeLength(Node) == sizeof(IPv6_DEVICE_PATH)) {
      DevPathTextAppend(Buffer, u",0x%x,", (UINT32)Ip->PrefixLength);
      AppendIpv6Address(Buffer, Ip->GatewayIpAddress);
    }
  }
  DevPathTextAppend(Buffer, u")");
}

DEVNODE_FORMATTER(InfinibandToText) {
  CONST INFINIBAND_DEVICE_PATH *Infiniband = NODE_AS(INFINIBAND_DEVICE_PATH);
  // The 16 bytes of the port GID are printed in GUID notation, so they are copied into a GUID
  // first.
  EFI_GUID PortGid = Guid(Node, offsetof(INFINIBAND_DEVICE_PATH, PortGid));
  DevPathTextAppend(Buffer, u"Infiniband(0x%x,%g,0x%lx,0x%lx,0x%lx)", Infiniband->ResourceFlags, &PortGid,
                    Infiniband->ServiceId, Infiniband->TargetPortId, Infiniband->DeviceId);
}

DEVNODE_FORMATTER(UartToText) {
  CONST UART_DEVICE_PATH *Uart = NODE_AS(UART_DEVICE_PATH);
  UINT64 Baud = Uart->BaudRate;
  UINT8 DataBits = Uart->DataBits;
  UINT8 ParityValue = Uart->Parity;
  UINT8 StopValue = Uart->StopBits;
  // Zero means that the port's default applies, for the baud rate and for the data bits below.
  if (Baud == 0) {
    DevPathTextAppend(Buffer, u"Uart(DEFAULT,");
  } else {
    DevPathTextAppend(Buffer, u"Uart(%ld,", Baud);
  }
  if (DataBits == 0) {
    DevPathTextAppend(Buffer, u"DEFAULT,");
  } else {
    DevPathTextAppend(Buffer, u"%d,", (UINT32)DataBits);
  }
  // Parity and stop bits are indexes into name tables, so both are checked against the range
  // first; a value outside it shows as x.
  DevPathTextAppend(Buffer, u"%c,", (UINT32)(ParityValue <= 5 ? DevPathUartParityLetters[ParityValue] : u'x'));
  DevPathTextAppend(Buffer, u"%s)",
                    StopValue < DEVPATH_UART_STOP_BITS_NAMES ? DevPathUartStopBitsNames[StopValue] : u"x");
}

DEVNODE_FORMATTER(IscsiToText) {
  CONST ISCSI_DEVICE_PATH *Iscsi = NODE_AS(ISCSI_DEVICE_PATH);
  UINT16 Options = Iscsi->LoginOption;
  // The target name is stored after the fixed fields; it ends at its zero byte or, if it has none,
  // in the padding.
  DevPathTextAppend(Buffer, u"iSCSI(%a,0x%x,0x%lx,", Narrow(Node, sizeof(ISCSI_DEVICE_PATH)),
                    (UINT32)Iscsi->TargetPortalGroupTag, Iscsi->Lun);
  // Bit 1 of the login options stands for the header digest and bit 3 for the data digest; the
  // text tells them apart only by position.
  DevPathTextAppend(Buffer, u"%s,", (Options & 0x0002) ? u"CRC32C" : u"None");
  DevPathTextAppend(Buffer, u"%s,", (Options & 0x0008) ? u"CRC32C" : u"None");
  // Bit 11 is tested first and wins: with it set there is no authentication, whatever bit 12 says.
  // With bit 11 clear, bit 12 chooses one-way CHAP, and neither bit means CHAP in both directions.
  DevPathTextAppend(Buffer, u"%s,", (Options & 0x0800) ? u"None" : (Options & 0x1000) ? u"CHAP_UNI" : u"CHAP_BI");
  DevPathTextAppend(Buffer, u"%s)", Iscsi->NetworkProtocol == 0 ? u"TCP" : u"reserved");
}

DEVNODE_FORMATTER(VlanToText) {
  DevPathTextAppend(Buffer, u"Vlan(%d)", (UINT32)NODE_AS(VLAN_DEVICE_PATH)->VlanId);
}

// The URI bytes run to the end of the node; the copy's zero padding terminates them.
DEVNODE_FORMATTER(UriToText) {
  DevPathTextAppend(Buffer, u"Uri(%a)", Narrow(Node, sizeof(URI_DEVICE_PATH)));
}

DEVNODE_FORMATTER(BluetoothToText) {
  DevPathTextAppend(Buffer, u"Bluetooth(");
  CONST BLUETOOTH_DEVICE_PATH *Bluetooth = NODE_AS(BLUETOOTH_DEVICE_PATH);
  // TRUE prints the last stored byte first: an address stored as 01 02 03 04 05 06 becomes
  // "060504030201".
  AppendHexBytes(Buffer, Bluetooth->BD_ADDR, sizeof(Bluetooth->BD_ADDR), TRUE);
  DevPathTextAppend(Buffer, u")");
}

#define WIFI_SSID_SIZE sizeof(WIFI_DEVICE_PATH::SSId)

DEVNODE_FORMATTER(WifiToText) {
  // An SSID that fills its whole field has no terminator, and the bytes behind the field are not
  // part of it. The extra element always supplies one; a shorter SSID ends at its first zero byte.
  CHAR8 Ssid[WIFI_SSID_SIZE + 1];
  MemCopy(Ssid, NODE_AS(WIFI_DEVICE_PATH)->SSId, WIFI_SSID_SIZE);
  Ssid[WIFI_SSID_SIZE] = 0;
  DevPathTextAppend(Buffer, u"Wi-Fi(%a)", Ssid);
}

} // namespace devpath_text
