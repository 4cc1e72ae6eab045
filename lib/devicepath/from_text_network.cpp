// Node parsers of the network messaging keywords: MAC, IPv4, IPv6, VLAN, iSCSI, URI,
// Bluetooth and Wi-Fi.
#include "lib/devicepath/internal.h"

// Converts the text of network keywords, from MAC and IP addresses to iSCSI targets, URIs,
// Bluetooth and Wi-Fi, into messaging nodes. Parameters are taken in text order with NextParam
// before the node is created, because for iSCSI and URI the node's length depends on the text.
// CreateTextNode returns the node zero-filled, so fields that a parser leaves alone read as zero,
// and a null node is returned unchanged. Text too long for its node is treated differently: an
// iSCSI name makes the parser fail, while a URI or SSID is cut.
#define URI_TEXT_MAX  (DEVICE_PATH_NODE_MAX_LENGTH - sizeof(URI_DEVICE_PATH))
// Taken from the member itself, so the loop bound in WiFiFromText follows the size of the SSId
// array.
#define WIFI_SSID_MAX sizeof(WIFI_DEVICE_PATH::SSId)

EFI_DEVICE_PATH_PROTOCOL *MacFromText(CHAR16 *Params) {
  CHAR16 *Address = NextParam(&Params);
  CHAR16 *IfType = NextParam(&Params);
  EFI_DEVICE_PATH_PROTOCOL *Node = CreateTextNode(MESSAGING_DEVICE_PATH, MSG_MAC_ADDR_DP, sizeof(MAC_ADDR_DEVICE_PATH));
  if (Node != nullptr) {
    MAC_ADDR_DEVICE_PATH *Mac = (MAC_ADDR_DEVICE_PATH *)Node;
    // As many bytes as the text holds, up to the 32 of the field.
    HexTextToBytes(Mac->MacAddress, sizeof(Mac->MacAddress), Address);
    Mac->IfType = TextToU8(IfType);
  }
  return Node;
}

// The text gives the remote address first and the local one fourth, so the parameter order is not
// the order in which the fields are written.
EFI_DEVICE_PATH_PROTOCOL *Ipv4FromText(CHAR16 *Params) {
  CHAR16 *Remote = NextParam(&Params);
  CHAR16 *Protocol = NextParam(&Params);
  CHAR16 *Type = NextParam(&Params);
  CHAR16 *Local = NextParam(&Params);
  CHAR16 *Gateway = NextParam(&Params);
  CHAR16 *Subnet = NextParam(&Params);
  EFI_DEVICE_PATH_PROTOCOL *Node = CreateTextNode(MESSAGING_DEVICE_PATH, MSG_IPv4_DP, sizeof(IPv4_DEVICE_PATH));
  if (Node != nullptr) {
    IPv4_DEVICE_PATH *Ip = (IPv4_DEVICE_PATH *)Node;
    TextToIpv4Address(&Local, Ip->LocalIpAddress);
    TextToIpv4Address(&Remote, Ip->RemoteIpAddress);
    Ip->Protocol = (UINT16)TextToIpProtocol(Protocol);
    // Any word but the exact "Static" gives 0.
    Ip->StaticIpAddress = TextIs(Type, u"Static") ? 1 : 0;
    // Gateway and subnet mask are stored only as a pair; if either is empty, both fields stay
    // zero.
    if (*Gateway != 0 && *Subnet != 0) {
      TextToIpv4Address(&Gateway, Ip->GatewayIpAddress);
      TextToIpv4Address(&Subnet, Ip->SubnetMask);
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
  EFI_DEVICE_PATH_PROTOCOL *Node = CreateTextNode(MESSAGING_DEVICE_PATH, MSG_IPv6_DP, sizeof(IPv6_DEVICE_PATH));
  if (Node != nullptr) {
    IPv6_DEVICE_PATH *Ip = (IPv6_DEVICE_PATH *)Node;
    TextToIpv6Address(&Local, Ip->LocalIpAddress);
    TextToIpv6Address(&Remote, Ip->RemoteIpAddress);
    Ip->Protocol = (UINT16)TextToIpProtocol(Protocol);
    // Here "Static" is 0, the reverse of the IPv4 flag. "StatelessAutoConfigure" is 1, and any
    // other text, an empty one included, becomes 2.
    Ip->IpAddressOrigin = TextIs(Origin, u"Static") ? 0 : TextIs(Origin, u"StatelessAutoConfigure") ? 1 : 2;
    // As with the IPv4 gateway, one empty text of the two leaves both fields zero.
    if (*PrefixLength != 0 && *Gateway != 0) {
      Ip->PrefixLength = TextToU8(PrefixLength);
      TextToIpv6Address(&Gateway, Ip->GatewayIpAddress);
    }
  }
  return Node;
}

// Vlan(VlanId)
FIXED_NODE_KEYWORD(VlanFromText, MESSAGING_DEVICE_PATH, MSG_VLAN_DP, VLAN_DEVICE_PATH, NUMBER_FIELD(VlanId))

namespace {

// The network protocol field: 0 for "TCP", otherwise the difference at the first character
// where the text and "TCP" part (the terminator counting as 0), so "reserved" gives 30.
UINT16 IscsiNetworkProtocol(CONST CHAR16 *Text) {
  return (UINT16)WideStrCompareN(Text, u"TCP", ~(UINTN)0);
}

} // namespace

EFI_DEVICE_PATH_PROTOCOL *IscsiFromText(CHAR16 *Params) {
  CHAR16 *Name = NextParam(&Params);
  CHAR16 *PortalGroup = NextParam(&Params);
  CHAR16 *Lun = NextParam(&Params);
  CHAR16 *HeaderDigest = NextParam(&Params);
  CHAR16 *DataDigest = NextParam(&Params);
  CHAR16 *Authentication = NextParam(&Params);
  CHAR16 *Protocol = NextParam(&Params);
  UINTN NameLength = WideStrLen(Name);
  // The name follows the fixed part, and the extra byte is for its terminator. A name too long for
  // the 16-bit node length gives a null node instead of a shortened name.
  EFI_DEVICE_PATH_PROTOCOL *Node =
      CreateTextNode(MESSAGING_DEVICE_PATH, MSG_ISCSI_DP, sizeof(ISCSI_DEVICE_PATH) + NameLength + 1);
  if (Node != nullptr) {
    ISCSI_DEVICE_PATH *Iscsi = (ISCSI_DEVICE_PATH *)Node;
    // Each recognised word adds its own bit and other words add none. A CRC32C header digest, no
    // data digest and CHAP_UNI give 0x0002 | 0x1000 = 0x1002.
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
    Iscsi->NetworkProtocol = IscsiNetworkProtocol(Protocol);
    Iscsi->LoginOption = LoginOptions;
    Iscsi->Lun = TextToU64(Lun);
    Iscsi->TargetPortalGroupTag = TextToU16(PortalGroup);
    // Writes NameLength characters and a zero byte, exactly the space added to the node's length
    // above.
    StoreNarrowText((UINT8 *)Node + sizeof(ISCSI_DEVICE_PATH), Name, NameLength);
  }
  return Node;
}

EFI_DEVICE_PATH_PROTOCOL *UriFromText(CHAR16 *Params) {
  CHAR16 *Uri = NextParam(&Params);
  UINTN Length = WideStrLen(Uri);
  // Cutting here keeps the total within DEVICE_PATH_NODE_MAX_LENGTH, so an overlong URI yields a
  // shortened node.
  if (Length > URI_TEXT_MAX) {
    Length = URI_TEXT_MAX;
  }
  // No terminator is reserved: the URI's length follows from the node's length minus the fixed
  // part.
  EFI_DEVICE_PATH_PROTOCOL *Node = CreateTextNode(MESSAGING_DEVICE_PATH, MSG_URI_DP, sizeof(URI_DEVICE_PATH) + Length);
  if (Node != nullptr) {
    UINT8 *Bytes = (UINT8 *)Node + sizeof(URI_DEVICE_PATH);
    for (UINTN Index = 0; Index < Length; Index++) {
      Bytes[Index] = (UINT8)Uri[Index];
    }
  }
  return Node;
}

EFI_DEVICE_PATH_PROTOCOL *BluetoothFromText(CHAR16 *Params) {
  CHAR16 *Address = NextParam(&Params);
  EFI_DEVICE_PATH_PROTOCOL *Node =
      CreateTextNode(MESSAGING_DEVICE_PATH, MSG_BLUETOOTH_DP, sizeof(BLUETOOTH_DEVICE_PATH));
  if (Node != nullptr) {
    // Each pair of characters is read as the number "0x" followed by them; the first pair
    // is the last address byte. A last single character is read alone.
    CHAR16 Pair[5] = {u'0', u'x', 0, 0, 0};
    CONST CHAR16 *Scan = Address;
    // For 001122334455, BD_ADDR[5] gets 0x00 and BD_ADDR[0] gets 0x55. Shorter text leaves the
    // lower-indexed bytes zero, and characters after the sixth pair are ignored.
    for (UINTN Index = 0; Index < 6 && *Scan != 0; Index++) {
      Pair[2] = Scan[0];
      // With a single character left this copies the terminator, which ends Pair early; the step
      // below then moves by one so that Scan does not pass the end.
      Pair[3] = Scan[1];
      ((BLUETOOTH_DEVICE_PATH *)Node)->BD_ADDR[5 - Index] = (UINT8)TextToUintn(Pair);
      Scan += Scan[1] != 0 ? 2 : 1;
    }
  }
  return Node;
}

EFI_DEVICE_PATH_PROTOCOL *WiFiFromText(CHAR16 *Params) {
  CHAR16 *Ssid = NextParam(&Params);
  EFI_DEVICE_PATH_PROTOCOL *Node = CreateTextNode(MESSAGING_DEVICE_PATH, MSG_WIFI_DP, sizeof(WIFI_DEVICE_PATH));
  if (Node != nullptr) {
    UINT8 *Bytes = ((WIFI_DEVICE_PATH *)Node)->SSId;
    // A shorter name is followed by the field's zeros, but one that fills the whole field has no
    // terminator.
    for (UINTN Index = 0; Index < WIFI_SSID_MAX && Ssid[Index] != 0; Index++) {
      Bytes[Index] = (UINT8)Ssid[Index];
    }
  }
  return Node;
}
