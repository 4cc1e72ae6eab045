// Device path to text: messaging nodes (type 3), the vendor node excepted.
#include "lib/devicepath/to_text_internal.h"

namespace devpath_text {

DEVNODE_FORMATTER(AtaToText) {
  UINT32 Lun = U16(Node, 6);
  if (DisplayOnly) {
    DevPathTextAppend(Buffer, u"Ata(0x%x)", Lun);
    return;
  }
  DevPathTextAppend(Buffer, u"Ata(%s,%s,0x%x)", U8(Node, 4) == 1 ? u"Secondary" : u"Primary",
                    U8(Node, 5) == 1 ? u"Slave" : u"Master", Lun);
}

DEVNODE_FORMATTER(ScsiToText) {
  DevPathTextAppend(Buffer, u"Scsi(0x%x,0x%x)", (UINT32)U16(Node, 4), (UINT32)U16(Node, 6));
}

DEVNODE_FORMATTER(FibreToText) { DevPathTextAppend(Buffer, u"Fibre(0x%lx,0x%lx)", U64(Node, 8), U64(Node, 16)); }

DEVNODE_FORMATTER(FibreExToText) {
  DevPathTextAppend(Buffer, u"FibreEx(0x");
  AppendHexBytes(Buffer, Bytes(Node) + 8, 8, FALSE);
  DevPathTextAppend(Buffer, u",0x");
  AppendHexBytes(Buffer, Bytes(Node) + 16, 8, FALSE);
  DevPathTextAppend(Buffer, u")");
}

DEVNODE_FORMATTER(SasExToText) {
  DevPathTextAppend(Buffer, u"SasEx(0x");
  AppendHexBytes(Buffer, Bytes(Node) + 4, 8, FALSE);
  DevPathTextAppend(Buffer, u",0x");
  AppendHexBytes(Buffer, Bytes(Node) + 12, 8, FALSE);
  DevPathTextAppend(Buffer, u",0x%x,", (UINT32)U16(Node, 22));
  AppendSasTopology(Buffer, U16(Node, 20), TRUE);
  DevPathTextAppend(Buffer, u")");
}

DEVNODE_FORMATTER(NvmeToText) {
  // The EUI-64 is stored last byte first.
  DevPathTextAppend(Buffer, u"NVMe(0x%x,%02x-%02x-%02x-%02x-%02x-%02x-%02x-%02x)", U32(Node, 4), (UINT32)U8(Node, 15),
                    (UINT32)U8(Node, 14), (UINT32)U8(Node, 13), (UINT32)U8(Node, 12), (UINT32)U8(Node, 11),
                    (UINT32)U8(Node, 10), (UINT32)U8(Node, 9), (UINT32)U8(Node, 8));
}

DEVNODE_FORMATTER(UfsToText) {
  DevPathTextAppend(Buffer, u"UFS(0x%x,0x%x)", (UINT32)U8(Node, 4), (UINT32)U8(Node, 5));
}

DEVNODE_FORMATTER(SdToText) { DevPathTextAppend(Buffer, u"SD(0x%x)", (UINT32)U8(Node, 4)); }

DEVNODE_FORMATTER(I1394ToText) { DevPathTextAppend(Buffer, u"I1394(%016lx)", U64(Node, 8)); }

DEVNODE_FORMATTER(UsbToText) {
  DevPathTextAppend(Buffer, u"USB(0x%x,0x%x)", (UINT32)U8(Node, 4), (UINT32)U8(Node, 5));
}

DEVNODE_FORMATTER(UsbWwidToText) {
  UINTN Count = (NodeLength(Node) - 10) / 2;
  CONST CHAR16 *Serial = (CONST CHAR16 *)(Bytes(Node) + 10);
  CHAR16 *Copy = nullptr;
  // The serial number carries no terminator of its own; the copy's padding would end it, but
  // an odd Length leaves a stray byte, so exactly Count characters are written.
  if (Count > 0 && U16(Node, 10 + 2 * (Count - 1)) != 0) {
    Copy = (CHAR16 *)PoolAlloc((Count + 1) * sizeof(CHAR16));
    if (Copy == nullptr) {
      Buffer->OutOfPool = TRUE;
      return;
    }
    MemCopy(Copy, Serial, Count * sizeof(CHAR16));
    Copy[Count] = 0;
    Serial = Copy;
  } else if (Count == 0) {
    Serial = u"";
  }
  DevPathTextAppend(Buffer, u"UsbWwid(0x%x,0x%x,0x%x,\"%s\")", (UINT32)U16(Node, 6), (UINT32)U16(Node, 8),
                    (UINT32)U16(Node, 4), Serial);
  if (Copy != nullptr) {
    PoolFree(Copy);
  }
}

DEVNODE_FORMATTER(LogicalUnitToText) { DevPathTextAppend(Buffer, u"Unit(0x%x)", (UINT32)U8(Node, 4)); }

struct USB_CLASS_NAME {
  UINT8 Class;
  CONST CHAR16 *Name;
};

static CONST USB_CLASS_NAME UsbClassNames[] = {
    {1, u"UsbAudio"},     {2, u"UsbCDCControl"}, {3, u"UsbHID"},        {6, u"UsbImage"},
    {7, u"UsbPrinter"},   {8, u"UsbMassStorage"}, {9, u"UsbHub"},       {10, u"UsbCDCData"},
    {11, u"UsbSmartCard"}, {14, u"UsbVideo"},    {220, u"UsbDiagnostic"}, {224, u"UsbWireless"},
};

static CONST CHAR16 *CONST UsbApplicationNames[] = {u"UsbDeviceFirmwareUpdate", u"UsbIrdaBridge",
                                                   u"UsbTestAndMeasurement"};

#define USB_CLASS_APPLICATION 254

DEVNODE_FORMATTER(UsbClassToText) {
  UINT32 Vendor = U16(Node, 4);
  UINT32 Product = U16(Node, 6);
  UINT8 Class = U8(Node, 8);
  UINT8 SubClass = U8(Node, 9);
  UINT32 Protocol = U8(Node, 10);
  for (UINTN Index = 0; Index < sizeof(UsbClassNames) / sizeof(UsbClassNames[0]); Index++) {
    if (UsbClassNames[Index].Class == Class) {
      DevPathTextAppend(Buffer, u"%s(0x%x,0x%x,0x%x,0x%x)", UsbClassNames[Index].Name, Vendor, Product,
                        (UINT32)SubClass, Protocol);
      return;
    }
  }
  if (Class == USB_CLASS_APPLICATION && SubClass >= 1 && SubClass <= 3) {
    DevPathTextAppend(Buffer, u"%s(0x%x,0x%x,0x%x)", UsbApplicationNames[SubClass - 1], Vendor, Product, Protocol);
    return;
  }
  DevPathTextAppend(Buffer, u"UsbClass(0x%x,0x%x,0x%x,0x%x,0x%x)", Vendor, Product, (UINT32)Class, (UINT32)SubClass,
                    Protocol);
}

DEVNODE_FORMATTER(SataToText) {
  DevPathTextAppend(Buffer, u"Sata(0x%x,0x%x,0x%x)", (UINT32)U16(Node, 4), (UINT32)U16(Node, 6),
                    (UINT32)U16(Node, 8));
}

DEVNODE_FORMATTER(I2oToText) { DevPathTextAppend(Buffer, u"I2O(0x%x)", U32(Node, 4)); }

DEVNODE_FORMATTER(MacToText) {
  UINT8 InterfaceType = U8(Node, 36);
  DevPathTextAppend(Buffer, u"MAC(");
  AppendHexBytes(Buffer, Bytes(Node) + 4, InterfaceType <= 1 ? 6 : 32, FALSE);
  DevPathTextAppend(Buffer, u",0x%x)", (UINT32)InterfaceType);
}

static VOID AppendIpv4Address(DEVPATH_TEXT_BUFFER *Buffer, CONST EFI_DEVICE_PATH_PROTOCOL *Node, UINTN Offset) {
  DevPathTextAppend(Buffer, u"%d.%d.%d.%d", (UINT32)U8(Node, Offset), (UINT32)U8(Node, Offset + 1),
                    (UINT32)U8(Node, Offset + 2), (UINT32)U8(Node, Offset + 3));
}

// Eight groups of four hexadecimal digits, never shortened.
static VOID AppendIpv6Address(DEVPATH_TEXT_BUFFER *Buffer, CONST EFI_DEVICE_PATH_PROTOCOL *Node, UINTN Offset) {
  static CONST CHAR16 Digits[] = u"0123456789ABCDEF";
  CHAR16 Text[8 * 5];
  CHAR16 *Out = Text;
  for (UINTN Index = 0; Index < 16; Index++) {
    UINT8 Byte = U8(Node, Offset + Index);
    if (Index != 0 && Index % 2 == 0) {
      *Out++ = u':';
    }
    *Out++ = Digits[Byte >> 4];
    *Out++ = Digits[Byte & 0x0F];
  }
  *Out = 0;
  DevPathTextAppend(Buffer, u"%s", Text);
}

static VOID AppendIpProtocol(DEVPATH_TEXT_BUFFER *Buffer, UINT16 Protocol) {
  if (Protocol == 6) {
    DevPathTextAppend(Buffer, u"TCP");
  } else if (Protocol == 17) {
    DevPathTextAppend(Buffer, u"UDP");
  } else {
    DevPathTextAppend(Buffer, u"0x%x", (UINT32)Protocol);
  }
}

#define IPV4_NODE_SIZE 27
#define IPV6_NODE_SIZE 60

DEVNODE_FORMATTER(Ipv4ToText) {
  DevPathTextAppend(Buffer, u"IPv4(");
  AppendIpv4Address(Buffer, Node, 8);
  if (!DisplayOnly) {
    DevPathTextAppend(Buffer, u",");
    AppendIpProtocol(Buffer, U16(Node, 16));
    DevPathTextAppend(Buffer, u",%s,", U8(Node, 18) != 0 ? u"Static" : u"DHCP");
    AppendIpv4Address(Buffer, Node, 4);
    if (NodeLength(Node) == IPV4_NODE_SIZE) {
      DevPathTextAppend(Buffer, u",");
      AppendIpv4Address(Buffer, Node, 19);
      DevPathTextAppend(Buffer, u",");
      AppendIpv4Address(Buffer, Node, 23);
    }
  }
  DevPathTextAppend(Buffer, u")");
}

DEVNODE_FORMATTER(Ipv6ToText) {
  DevPathTextAppend(Buffer, u"IPv6(");
  AppendIpv6Address(Buffer, Node, 20);
  if (!DisplayOnly) {
    DevPathTextAppend(Buffer, u",");
    AppendIpProtocol(Buffer, U16(Node, 40));
    UINT8 Origin = U8(Node, 42);
    DevPathTextAppend(Buffer, Origin == 0   ? u",Static,"
                              : Origin == 1 ? u",StatelessAutoConfigure,"
                                            : u",StatefulAutoConfigure,");
    AppendIpv6Address(Buffer, Node, 4);
    if (NodeLength(Node) == IPV6_NODE_SIZE) {
      DevPathTextAppend(Buffer, u",0x%x,", (UINT32)U8(Node, 43));
      AppendIpv6Address(Buffer, Node, 44);
    }
  }
  DevPathTextAppend(Buffer, u")");
}

DEVNODE_FORMATTER(InfinibandToText) {
  EFI_GUID PortGid = Guid(Node, 8);
  DevPathTextAppend(Buffer, u"Infiniband(0x%x,%g,0x%lx,0x%lx,0x%lx)", U32(Node, 4), &PortGid, U64(Node, 24),
                    U64(Node, 32), U64(Node, 40));
}

DEVNODE_FORMATTER(UartToText) {
  UINT64 Baud = U64(Node, 8);
  UINT8 DataBits = U8(Node, 16);
  UINT8 ParityValue = U8(Node, 17);
  UINT8 StopValue = U8(Node, 18);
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
  DevPathTextAppend(Buffer, u"%c,", (UINT32)(ParityValue <= 5 ? DevPathUartParityLetters[ParityValue] : u'x'));
  DevPathTextAppend(Buffer, u"%s)",
                    StopValue < DEVPATH_UART_STOP_BITS_NAMES ? DevPathUartStopBitsNames[StopValue] : u"x");
}

DEVNODE_FORMATTER(IscsiToText) {
  UINT16 Options = U16(Node, 6);
  DevPathTextAppend(Buffer, u"iSCSI(%a,0x%x,0x%lx,", Narrow(Node, 18), (UINT32)U16(Node, 16), U64(Node, 8));
  DevPathTextAppend(Buffer, u"%s,", (Options & 0x0002) ? u"CRC32C" : u"None");
  DevPathTextAppend(Buffer, u"%s,", (Options & 0x0008) ? u"CRC32C" : u"None");
  DevPathTextAppend(Buffer, u"%s,", (Options & 0x0800)   ? u"None"
                                    : (Options & 0x1000) ? u"CHAP_UNI"
                                                         : u"CHAP_BI");
  DevPathTextAppend(Buffer, u"%s)", U16(Node, 4) == 0 ? u"TCP" : u"reserved");
}

DEVNODE_FORMATTER(VlanToText) { DevPathTextAppend(Buffer, u"Vlan(%d)", (UINT32)U16(Node, 4)); }

// The URI bytes run to the end of the node; the copy's zero padding terminates them.
DEVNODE_FORMATTER(UriToText) { DevPathTextAppend(Buffer, u"Uri(%a)", Narrow(Node, 4)); }

DEVNODE_FORMATTER(BluetoothToText) {
  DevPathTextAppend(Buffer, u"Bluetooth(");
  AppendHexBytes(Buffer, Bytes(Node) + 4, 6, TRUE);
  DevPathTextAppend(Buffer, u")");
}

#define WIFI_SSID_SIZE 32

DEVNODE_FORMATTER(WifiToText) {
  CHAR8 Ssid[WIFI_SSID_SIZE + 1];
  MemCopy(Ssid, Bytes(Node) + 4, WIFI_SSID_SIZE);
  Ssid[WIFI_SSID_SIZE] = 0;
  DevPathTextAppend(Buffer, u"Wi-Fi(%a)", Ssid);
}

}  // namespace devpath_text
