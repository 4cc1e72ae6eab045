// Node parsers of the network messaging keywords: MAC, IPv4, IPv6, VLAN, iSCSI, URI,
// Bluetooth and Wi-Fi.
#include "lib/devicepath/from_text_parsers.h"

#define URI_TEXT_MAX (DEVICE_PATH_NODE_MAX_LENGTH - 4)
#define WIFI_SSID_MAX 32

EFI_DEVICE_PATH_PROTOCOL *MacFromText(CHAR16 *Params) {
  CHAR16 *Address = NextParam(&Params);
  CHAR16 *IfType = NextParam(&Params);
  EFI_DEVICE_PATH_PROTOCOL *Node = CreateTextNode(MESSAGING_DEVICE_PATH, 11, 37);
  if (Node != NULL) {
    // As many bytes as the text holds, up to the 32 of the field.
    HexTextToBytes((UINT8 *)Node + 4, 32, Address);
    ((UINT8 *)Node)[36] = TextToU8(IfType);
  }
  return Node;
}

EFI_DEVICE_PATH_PROTOCOL *Ipv4FromText(CHAR16 *Params) {
  CHAR16 *Remote = NextParam(&Params);
  CHAR16 *Protocol = NextParam(&Params);
  CHAR16 *Type = NextParam(&Params);
  CHAR16 *Local = NextParam(&Params);
  CHAR16 *Gateway = NextParam(&Params);
  CHAR16 *Subnet = NextParam(&Params);
  EFI_DEVICE_PATH_PROTOCOL *Node = CreateTextNode(MESSAGING_DEVICE_PATH, 12, 27);
  if (Node != NULL) {
    UINT8 *Bytes = (UINT8 *)Node;
    TextToIpv4Address(&Local, Bytes + 4);
    TextToIpv4Address(&Remote, Bytes + 8);
    DevPathWriteU16(Bytes + 16, (UINT16)TextToIpProtocol(Protocol));
    Bytes[18] = TextIs(Type, u"Static") ? 1 : 0;
    if (*Gateway != 0 && *Subnet != 0) {
      TextToIpv4Address(&Gateway, Bytes + 19);
      TextToIpv4Address(&Subnet, Bytes + 23);
    }
  }
  return Node;
}

EFI_DEVICE_PATH_PROTOCOL *Ipv6FromText(CHAR16 *Params) {
  CHAR16 *Remote = NextParam(&Params);
  CHAR16 *Protocol = NextParam(&Params);
  CHAR16 *Origin = NextParam(&Params);
  CHAR16 *Local = NextParam(&Params);
  CHAR16 *PrefixLength = NextParam(&Params);
  CHAR16 *Gateway = NextParam(&Params);
  EFI_DEVICE_PATH_PROTOCOL *Node = CreateTextNode(MESSAGING_DEVICE_PATH, 13, 60);
  if (Node != NULL) {
    UINT8 *Bytes = (UINT8 *)Node;
    TextToIpv6Address(&Local, Bytes + 4);
    TextToIpv6Address(&Remote, Bytes + 20);
    DevPathWriteU16(Bytes + 40, (UINT16)TextToIpProtocol(Protocol));
    Bytes[42] = TextIs(Origin, u"Static") ? 0 : TextIs(Origin, u"StatelessAutoConfigure") ? 1 : 2;
    if (*PrefixLength != 0 && *Gateway != 0) {
      Bytes[43] = TextToU8(PrefixLength);
      TextToIpv6Address(&Gateway, Bytes + 44);
    }
  }
  return Node;
}

// Vlan(VlanId)
FIXED_NODE_KEYWORD(VlanFromText, MESSAGING_DEVICE_PATH, 20, 6, NUMBER_FIELD(4, 2))

// The network protocol field: 0 for "TCP", otherwise the difference at the first character
// where the text and "TCP" part (the terminator counting as 0), so "reserved" gives 30.
static UINT16 IscsiNetworkProtocol(CONST CHAR16 *Text) { return (UINT16)WideStrCompareN(Text, u"TCP", ~(UINTN)0); }

EFI_DEVICE_PATH_PROTOCOL *IscsiFromText(CHAR16 *Params) {
  CHAR16 *Name = NextParam(&Params);
  CHAR16 *PortalGroup = NextParam(&Params);
  CHAR16 *Lun = NextParam(&Params);
  CHAR16 *HeaderDigest = NextParam(&Params);
  CHAR16 *DataDigest = NextParam(&Params);
  CHAR16 *Authentication = NextParam(&Params);
  CHAR16 *Protocol = NextParam(&Params);
  UINTN NameLength = WideStrLen(Name);
  EFI_DEVICE_PATH_PROTOCOL *Node = CreateTextNode(MESSAGING_DEVICE_PATH, 19, 19 + NameLength);
  if (Node != NULL) {
    UINT8 *Bytes = (UINT8 *)Node;
    UINT16 LoginOptions = 0;
    if (TextIs(HeaderDigest, u"CRC32C")) {
      LoginOptions |= 0x0002;
    }
    if (TextIs(DataDigest, u"CRC32C")) {
      LoginOptions |= 0x0008;
    }
    if (TextIs(Authentication, u"None")) {
      LoginOptions |= 0x0800;
    } else if (TextIs(Authentication, u"CHAP_UNI")) {
      LoginOptions |= 0x1000;
    }
    DevPathWriteU16(Bytes + 4, IscsiNetworkProtocol(Protocol));
    DevPathWriteU16(Bytes + 6, LoginOptions);
    DevPathWriteU64(Bytes + 8, TextToU64(Lun));
    DevPathWriteU16(Bytes + 16, TextToU16(PortalGroup));
    StoreNarrowText(Bytes + 18, Name, NameLength);
  }
  return Node;
}

EFI_DEVICE_PATH_PROTOCOL *UriFromText(CHAR16 *Params) {
  CHAR16 *Uri = NextParam(&Params);
  UINTN Length = WideStrLen(Uri);
  if (Length > URI_TEXT_MAX) {
    Length = URI_TEXT_MAX;
  }
  EFI_DEVICE_PATH_PROTOCOL *Node = CreateTextNode(MESSAGING_DEVICE_PATH, 24, 4 + Length);
  if (Node != NULL) {
    UINT8 *Bytes = (UINT8 *)Node + 4;
    for (UINTN Index = 0; Index < Length; Index++) {
      Bytes[Index] = (UINT8)Uri[Index];
    }
  }
  return Node;
}

EFI_DEVICE_PATH_PROTOCOL *BluetoothFromText(CHAR16 *Params) {
  CHAR16 *Address = NextParam(&Params);
  EFI_DEVICE_PATH_PROTOCOL *Node = CreateTextNode(MESSAGING_DEVICE_PATH, 27, 10);
  if (Node != NULL) {
    // Each pair of characters is read as the number "0x" followed by them; the first pair
    // is the last address byte. A last single character is read alone.
    CHAR16 Pair[5] = {u'0', u'x', 0, 0, 0};
    CONST CHAR16 *Scan = Address;
    for (UINTN Index = 0; Index < 6 && *Scan != 0; Index++) {
      Pair[2] = Scan[0];
      Pair[3] = Scan[1];
      ((UINT8 *)Node)[9 - Index] = (UINT8)TextToUintn(Pair);
      Scan += Scan[1] != 0 ? 2 : 1;
    }
  }
  return Node;
}

EFI_DEVICE_PATH_PROTOCOL *WiFiFromText(CHAR16 *Params) {
  CHAR16 *Ssid = NextParam(&Params);
  EFI_DEVICE_PATH_PROTOCOL *Node = CreateTextNode(MESSAGING_DEVICE_PATH, 28, 36);
  if (Node != NULL) {
    UINT8 *Bytes = (UINT8 *)Node + 4;
    for (UINTN Index = 0; Index < WIFI_SSID_MAX && Ssid[Index] != 0; Index++) {
      Bytes[Index] = (UINT8)Ssid[Index];
    }
  }
  return Node;
}
