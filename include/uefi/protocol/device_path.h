// Device Path protocol: the node header, node types and subtypes, and the byte-packed layouts of
// the nodes read or built here. Nodes lie at any alignment, so every layout is packed (alignment
// 1) and is read through a pointer to it or byte by byte, never as a naturally aligned record.
#pragma once

#include "uefi/base.h"

// Describes device paths, the chains of nodes by which firmware names a device, partition or file.
// A reader takes the four-byte header, picks a layout from Type and SubType together, checks that
// Length covers the fields it wants, and moves on by Length until the node that ends the whole
// path. Some structs cover only the fixed start of a node, and the remaining bytes belong to a
// string or a list. The assertions at the end hold each layout to its byte offsets, since a
// shifted field would silently misread every path.
#define EFI_DEVICE_PATH_PROTOCOL_GUID                                                                                  \
  EFI_GUID_VALUE(0x09576e91, 0x6d3f, 0x11d2, 0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b)

struct EFI_DEVICE_PATH_PROTOCOL {
  UINT8 Type;
  UINT8 SubType;
  // Two bytes instead of a UINT16, combined as Length[0] | Length[1] << 8: 2A 00 is 42, a hard
  // drive node. A value below 4 cannot be valid, and 0 would stop a walk from advancing.
  UINT8 Length[2]; // little-endian, bytes, this header included
};
static_assert(sizeof(EFI_DEVICE_PATH_PROTOCOL) == 4, "device path node header");

// Node types.
#define HARDWARE_DEVICE_PATH  0x01
// Subtype numbers start again under each type, so 0x01 is PCI under hardware but a hard drive
// under media; compare both bytes.
#define ACPI_DEVICE_PATH      0x02
#define MESSAGING_DEVICE_PATH 0x03
#define MEDIA_DEVICE_PATH     0x04
#define BBS_DEVICE_PATH       0x05
#define END_DEVICE_PATH_TYPE  0x7F

// End nodes.
#define END_INSTANCE_DEVICE_PATH_SUBTYPE 0x01
// Ends the whole path. The instance subtype only separates alternatives within a multi-instance
// path, and another instance follows it.
#define END_ENTIRE_DEVICE_PATH_SUBTYPE   0xFF
// End nodes are a bare header.
#define END_DEVICE_PATH_LENGTH           4

// Hardware subtypes.
#define HW_PCI_DP        0x01
#define HW_PCCARD_DP     0x02
#define HW_MEMMAP_DP     0x03
#define HW_VENDOR_DP     0x04
#define HW_CONTROLLER_DP 0x05
#define HW_BMC_DP        0x06

// ACPI subtypes.
#define ACPI_DP          0x01
#define ACPI_EXTENDED_DP 0x02
#define ACPI_ADR_DP      0x03

// Messaging subtypes.
#define MSG_ATAPI_DP               0x01
#define MSG_SCSI_DP                0x02
#define MSG_FIBRECHANNEL_DP        0x03
#define MSG_1394_DP                0x04
#define MSG_USB_DP                 0x05
#define MSG_I2O_DP                 0x06
#define MSG_INFINIBAND_DP          0x09
// The vendor GUID in the node decides what it means, so this subtype alone does not identify a
// layout.
#define MSG_VENDOR_DP              0x0A
#define MSG_MAC_ADDR_DP            0x0B
#define MSG_IPv4_DP                0x0C
#define MSG_IPv6_DP                0x0D
#define MSG_UART_DP                0x0E
#define MSG_USB_CLASS_DP           0x0F
#define MSG_USB_WWID_DP            0x10
#define MSG_DEVICE_LOGICAL_UNIT_DP 0x11
#define MSG_SATA_DP                0x12
#define MSG_ISCSI_DP               0x13
#define MSG_VLAN_DP                0x14
#define MSG_FIBRECHANNELEX_DP      0x15
#define MSG_SASEX_DP               0x16
#define MSG_NVME_NAMESPACE_DP      0x17
#define MSG_URI_DP                 0x18
#define MSG_UFS_DP                 0x19
#define MSG_SD_DP                  0x1A
#define MSG_BLUETOOTH_DP           0x1B
#define MSG_WIFI_DP                0x1C

// Media subtypes.
#define MEDIA_HARDDRIVE_DP             0x01
#define MEDIA_CDROM_DP                 0x02
#define MEDIA_VENDOR_DP                0x03
#define MEDIA_FILEPATH_DP              0x04
#define MEDIA_PROTOCOL_DP              0x05
#define MEDIA_PIWG_FW_FILE_DP          0x06
#define MEDIA_PIWG_FW_VOL_DP           0x07
#define MEDIA_RELATIVE_OFFSET_RANGE_DP 0x08
#define MEDIA_RAM_DISK_DP              0x09

// BIOS boot specification subtype.
#define BBS_BBS_DP 0x01

// Compressed EISA ids: the vendor "PNP" in the low 16 bits, the product number above.
#define PNP_EISA_ID_CONST    0x41D0u
// EISA_PNP_ID(0x0A03) gives 0x0A0341D0, the id of a PCI root bridge. The cast before the shift
// keeps products from 0x8000 up out of the sign bit of an int.
#define EISA_PNP_ID(Product) ((UINT32)(PNP_EISA_ID_CONST | ((UINT32)(Product) << 16)))

// GUIDs of vendor nodes with meanings of their own (messaging vendor nodes) and of RAM disk types.
#define EFI_PC_ANSI_GUID     EFI_GUID_VALUE(0xe0c14753, 0xf9be, 0x11d2, 0x9a, 0x0c, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0x4d)
// A terminal type GUID has no data after it; its vendor node follows the UART node and says how
// the terminal behaves.
#define EFI_VT_100_GUID      EFI_GUID_VALUE(0xdfa66065, 0xb419, 0x11d3, 0x9a, 0x2d, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0x4d)
#define EFI_VT_100_PLUS_GUID EFI_GUID_VALUE(0x7baec70b, 0x57e0, 0x4c76, 0x8e, 0x87, 0x2f, 0x9e, 0x28, 0x08, 0x83, 0x43)
#define EFI_VT_UTF8_GUID     EFI_GUID_VALUE(0xad15a0d6, 0x8bec, 0x4acf, 0xa0, 0x73, 0xd0, 0x1d, 0xe7, 0x7e, 0x2d, 0x88)
#define EFI_DEBUGPORT_PROTOCOL_GUID                                                                                    \
  EFI_GUID_VALUE(0xeba4e8d2, 0x3858, 0x41ec, 0xa2, 0x81, 0x26, 0x47, 0xba, 0x96, 0x60, 0xd0)
#define EFI_UART_DEVICE_PATH_GUID                                                                                      \
  EFI_GUID_VALUE(0x37499a9d, 0x542f, 0x4c89, 0xa0, 0x26, 0x35, 0xda, 0x14, 0x20, 0x94, 0xe4)
#define EFI_SAS_DEVICE_PATH_GUID                                                                                       \
  EFI_GUID_VALUE(0xd487ddb4, 0x008b, 0x11d9, 0xaf, 0xdc, 0x00, 0x10, 0x83, 0xff, 0xca, 0x4d)
// This and the next three are values for the TypeGuid of a RAM disk node, not for vendor nodes.
#define EFI_VIRTUAL_DISK_GUID EFI_GUID_VALUE(0x77ab535a, 0x45fc, 0x624b, 0x55, 0x60, 0xf7, 0xb2, 0x81, 0xd1, 0xf9, 0x6e)
#define EFI_VIRTUAL_CD_GUID   EFI_GUID_VALUE(0x3d5abd30, 0x4175, 0x87ce, 0x6d, 0x64, 0xd2, 0xad, 0xe5, 0x23, 0xc4, 0xbb)
#define EFI_PERSISTENT_VIRTUAL_DISK_GUID                                                                               \
  EFI_GUID_VALUE(0x5cea02c9, 0x4d07, 0x69d3, 0x26, 0x9f, 0x44, 0x96, 0xfb, 0xe0, 0x96, 0xf9)
#define EFI_PERSISTENT_VIRTUAL_CD_GUID                                                                                 \
  EFI_GUID_VALUE(0x08018188, 0x42cd, 0xbb48, 0x10, 0x0f, 0x53, 0x87, 0xd5, 0x3d, 0xed, 0x3d)

#pragma pack(push, 1)

// ---- hardware ----

struct PCI_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  // The function comes before the device, the reverse of the usual device.function notation.
  UINT8 Function;
  UINT8 Device;
};

struct PCCARD_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 FunctionNumber;
};

struct MEMMAP_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 MemoryType;
  UINT64 StartingAddress;
  UINT64 EndingAddress;
};

// Hardware, messaging and media vendor nodes alike; vendor data follows the GUID.
struct VENDOR_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  // Selects the meaning of the data behind it, which takes Length - 20 bytes; a Length of 20 means
  // there is none.
  EFI_GUID Guid;
};

struct CONTROLLER_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 ControllerNumber;
};

struct BMC_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 InterfaceType;
  // Lies at byte 5, right behind the one-byte type, so it is unaligned.
  UINT64 BaseAddress;
};

// ---- ACPI ----

struct ACPI_HID_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  // Compressed EISA form, as EISA_PNP_ID builds it for PNP devices.
  UINT32 HID;
  // Tells apart devices that share a HID, such as several root bridges.
  UINT32 UID;
};

// The fixed part; HIDSTR, UIDSTR and CIDSTR follow, each with its zero byte.
struct ACPI_EXTENDED_HID_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 HID;
  UINT32 UID;
  // The strings start at byte 16. Each keeps its zero byte even when empty, so the shortest
  // complete node has 16 + 3 = 19 bytes.
  UINT32 CID;
};

// One _ADR value; further 4-byte values may follow up to the node's Length.
struct ACPI_ADR_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  // The count of values is (Length - 4) / 4, so a Length of 12 holds two.
  UINT32 ADR;
};

// ---- messaging ----

struct ATAPI_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  // 0 is the primary channel and 1 the secondary.
  UINT8 PrimarySecondary;
  // 0 is the master and 1 the slave, despite the order of the words in the name.
  UINT8 SlaveMaster;
  UINT16 Lun;
};

struct SCSI_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT16 Pun;
  UINT16 Lun;
};

struct FIBRECHANNEL_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 Reserved;
  // A little-endian integer here, unlike the byte array of the Ex node, so the two cannot be
  // compared byte for byte.
  UINT64 WWN;
  UINT64 Lun;
};

// World-wide name and LUN as byte arrays, most significant byte first.
struct FIBRECHANNELEX_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 Reserved;
  UINT8 WWN[8];
  UINT8 Lun[8];
};

struct F1394_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 Reserved;
  UINT64 Guid;
};

struct USB_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  // The port on the parent hub, so a device behind hubs has one USB node for each port on the way.
  UINT8 ParentPortNumber;
  UINT8 InterfaceNumber;
};

struct I2O_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 Tid;
};

struct INFINIBAND_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 ResourceFlags;
  UINT8 PortGid[16];
  UINT64 ServiceId;
  UINT64 TargetPortId;
  UINT64 DeviceId;
};

struct MAC_ADDR_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  // Fixed at 32 bytes whatever the address length; an Ethernet address uses the first 6 and the
  // rest is padding.
  UINT8 MacAddress[32];
  UINT8 IfType;
};

struct IPv4_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 LocalIpAddress[4];
  UINT8 RemoteIpAddress[4];
  UINT16 LocalPort;
  UINT16 RemotePort;
  UINT16 Protocol;
  // Byte 18, the last one present in a node of the minimum length of 19.
  BOOLEAN StaticIpAddress;
  // Read this and the mask only when Length is 27; in a 19-byte node these bytes already belong to
  // the next node.
  UINT8 GatewayIpAddress[4];
  UINT8 SubnetMask[4];
};
// Nodes of earlier revisions end before the gateway address.
#define IPv4_DEVICE_PATH_MIN_LENGTH 19

struct IPv6_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 LocalIpAddress[16];
  UINT8 RemoteIpAddress[16];
  UINT16 LocalPort;
  UINT16 RemotePort;
  UINT16 Protocol;
  // Byte 42, which makes 43 the length of the short form.
  UINT8 IpAddressOrigin;
  // This and the gateway exist only when Length reaches 60.
  UINT8 PrefixLength;
  UINT8 GatewayIpAddress[16];
};
// Nodes of earlier revisions end after the address origin.
#define IPv6_DEVICE_PATH_MIN_LENGTH 43

struct UART_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 Reserved;
  // 0 stands for the default rate, so it is not a fault in the node; DataBits, Parity and StopBits
  // use 0 the same way.
  UINT64 BaudRate;
  UINT8 DataBits;
  UINT8 Parity;
  // A code, not a count: 1 is one stop bit, 2 is one and a half, 3 is two.
  UINT8 StopBits;
};

// Messaging vendor node of EFI_UART_DEVICE_PATH_GUID.
struct UART_FLOW_CONTROL_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_GUID Guid;
  // A bit map: bit 0 is hardware flow control and bit 1 is XON/XOFF.
  UINT32 FlowControlMap;
};

// Messaging vendor node of EFI_SAS_DEVICE_PATH_GUID.
struct SAS_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  // Has to equal EFI_SAS_DEVICE_PATH_GUID before the fields below mean anything, as other vendor
  // nodes share the type and subtype.
  EFI_GUID Guid;
  UINT32 Reserved;
  UINT64 SasAddress;
  UINT64 Lun;
  UINT16 DeviceTopology;
  UINT16 RelativeTargetPort;
};

struct USB_CLASS_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  // 0xFFFF in this or the product field matches any device.
  UINT16 VendorId;
  UINT16 ProductId;
  // 0xFF in the class, subclass or protocol field matches any value.
  UINT8 DeviceClass;
  UINT8 DeviceSubClass;
  UINT8 DeviceProtocol;
};

// The serial number (UCS-2, no terminator) fills the rest of the node.
struct USB_WWID_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT16 InterfaceNumber;
  UINT16 VendorId;
  // The serial number starts at byte 10 and has (Length - 10) / 2 characters; with no terminator,
  // the node length is its only bound.
  UINT16 ProductId;
};

struct DEVICE_LOGICAL_UNIT_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 Lun;
};

struct SATA_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT16 HBAPortNumber;
  // 0xFFFF when the device is attached directly, without a port multiplier.
  UINT16 PortMultiplierPortNumber;
  UINT16 Lun;
};

// The fixed part; the target name (narrow, no terminator) fills the rest of the node.
struct ISCSI_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT16 NetworkProtocol;
  UINT16 LoginOption;
  UINT64 Lun;
  // The target name starts at byte 18 and takes Length - 18 bytes.
  UINT16 TargetPortalGroupTag;
};

struct VLAN_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT16 VlanId;
};

// SAS address and LUN as byte arrays, most significant byte first.
struct SASEX_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  // The same address as in the SAS vendor node, but in the opposite byte order, so comparing the
  // two needs a byte swap.
  UINT8 SasAddress[8];
  UINT8 Lun[8];
  UINT16 DeviceTopology;
  UINT16 RelativeTargetPort;
};

struct NVME_NAMESPACE_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 NamespaceId;
  // Printing it in the usual order therefore starts at byte 15 of the node and goes down to byte
  // 8.
  UINT64 NamespaceUuid; // the IEEE EUI-64, stored last byte first
};

// The URI (narrow, no terminator) fills the rest of the node.
struct URI_DEVICE_PATH {
  // The text takes Length - 4 bytes; a Length of 4 is an empty URI, which is allowed.
  EFI_DEVICE_PATH_PROTOCOL Header;
};

struct UFS_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 Pun;
  UINT8 Lun;
};

struct SD_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 SlotNumber;
};

struct BLUETOOTH_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 BD_ADDR[6];
};

struct WIFI_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  // A 32-byte name fills the array and leaves no terminating zero, so reading must stop at 32.
  UINT8 SSId[32];
};

// ---- media ----

struct HARDDRIVE_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  // Counted from 1; 0 stands for the whole disk.
  UINT32 PartitionNumber;
  // Start and size are in logical blocks, not bytes.
  UINT64 PartitionStart;
  UINT64 PartitionSize;
  // SignatureType decides how to read this: a partition GUID fills all 16 bytes, an MBR signature
  // only the first 4.
  UINT8 Signature[16];
  // The partition table format, a separate question from the kind of signature; both use 1 for MBR
  // and 2 for GPT.
  UINT8 MBRType;
  UINT8 SignatureType;
};
#define MBR_TYPE_PCAT                       0x01
#define MBR_TYPE_EFI_PARTITION_TABLE_HEADER 0x02
#define SIGNATURE_TYPE_MBR                  0x01
#define SIGNATURE_TYPE_GUID                 0x02

struct CDROM_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 BootEntry;
  // Start and size are in blocks of the disc, not bytes.
  UINT64 PartitionStart;
  UINT64 PartitionSize;
};

// The path name (UCS-2, terminated) fills the rest of the node.
struct FILEPATH_DEVICE_PATH {
  // The name takes (Length - 4) / 2 characters including its terminator. One path may be split
  // over several such nodes in a row, to be joined in order.
  EFI_DEVICE_PATH_PROTOCOL Header;
};

struct MEDIA_PROTOCOL_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_GUID Protocol;
};

struct MEDIA_FW_VOL_FILEPATH_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  // The name of a file inside a firmware volume, as found in its FFS file header; the volume
  // itself is named by the node before it.
  EFI_GUID FvFileName;
};

struct MEDIA_FW_VOL_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_GUID FvName;
};

struct MEDIA_RELATIVE_OFFSET_RANGE_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  // Puts the two offsets on bytes 8 and 16.
  UINT32 Reserved;
  UINT64 StartingOffset;
  UINT64 EndingOffset;
};

struct MEDIA_RAM_DISK_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT64 StartingAddr;
  UINT64 EndingAddr;
  // One of the virtual disk or CD GUIDs above; it follows two unaligned 8-byte addresses and so
  // starts at byte 20.
  EFI_GUID TypeGuid;
  UINT16 Instance;
};

// ---- BIOS boot specification ----

// The fixed part; the description (narrow, terminated) follows.
struct BBS_BBS_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  // Holds one of the BBS_TYPE values below.
  UINT16 DeviceType;
  UINT16 StatusFlag;
};
#define BBS_TYPE_FLOPPY           0x01
#define BBS_TYPE_HARDDRIVE        0x02
#define BBS_TYPE_CDROM            0x03
#define BBS_TYPE_PCMCIA           0x04
#define BBS_TYPE_USB              0x05
#define BBS_TYPE_EMBEDDED_NETWORK 0x06

#pragma pack(pop)

// Layouts as the UEFI specification gives them (byte offsets within the node).
static_assert(sizeof(PCI_DEVICE_PATH) == 6 && offsetof(PCI_DEVICE_PATH, Device) == 5, "PCI node");
static_assert(sizeof(PCCARD_DEVICE_PATH) == 5, "PC card node");
static_assert(sizeof(MEMMAP_DEVICE_PATH) == 24 && offsetof(MEMMAP_DEVICE_PATH, StartingAddress) == 8 &&
                  offsetof(MEMMAP_DEVICE_PATH, EndingAddress) == 16,
              "memory mapped node");
static_assert(sizeof(VENDOR_DEVICE_PATH) == 20 && offsetof(VENDOR_DEVICE_PATH, Guid) == 4, "vendor node");
static_assert(sizeof(CONTROLLER_DEVICE_PATH) == 8, "controller node");
// Without packing, BaseAddress would move to byte 8 and the node would grow to 16 bytes.
static_assert(sizeof(BMC_DEVICE_PATH) == 13 && offsetof(BMC_DEVICE_PATH, BaseAddress) == 5, "BMC node");
static_assert(sizeof(ACPI_HID_DEVICE_PATH) == 12 && offsetof(ACPI_HID_DEVICE_PATH, UID) == 8, "ACPI node");
static_assert(sizeof(ACPI_EXTENDED_HID_DEVICE_PATH) == 16 && offsetof(ACPI_EXTENDED_HID_DEVICE_PATH, CID) == 12,
              "extended ACPI node");
static_assert(sizeof(ACPI_ADR_DEVICE_PATH) == 8, "ACPI _ADR node");
static_assert(sizeof(ATAPI_DEVICE_PATH) == 8 && offsetof(ATAPI_DEVICE_PATH, Lun) == 6, "ATAPI node");
static_assert(sizeof(SCSI_DEVICE_PATH) == 8 && offsetof(SCSI_DEVICE_PATH, Lun) == 6, "SCSI node");
static_assert(sizeof(FIBRECHANNEL_DEVICE_PATH) == 24 && offsetof(FIBRECHANNEL_DEVICE_PATH, WWN) == 8 &&
                  offsetof(FIBRECHANNEL_DEVICE_PATH, Lun) == 16,
              "Fibre Channel node");
static_assert(sizeof(FIBRECHANNELEX_DEVICE_PATH) == 24 && offsetof(FIBRECHANNELEX_DEVICE_PATH, Lun) == 16,
              "Fibre Channel Ex node");
static_assert(sizeof(F1394_DEVICE_PATH) == 16 && offsetof(F1394_DEVICE_PATH, Guid) == 8, "1394 node");
static_assert(sizeof(USB_DEVICE_PATH) == 6, "USB node");
static_assert(sizeof(I2O_DEVICE_PATH) == 8, "I2O node");
static_assert(sizeof(INFINIBAND_DEVICE_PATH) == 48 && offsetof(INFINIBAND_DEVICE_PATH, ServiceId) == 24 &&
                  offsetof(INFINIBAND_DEVICE_PATH, DeviceId) == 40,
              "InfiniBand node");
static_assert(sizeof(MAC_ADDR_DEVICE_PATH) == 37 && offsetof(MAC_ADDR_DEVICE_PATH, IfType) == 36, "MAC node");
// Ties the short length to the layout: a field added before the gateway would break the build here
// instead of misreading old nodes.
static_assert(sizeof(IPv4_DEVICE_PATH) == 27 && offsetof(IPv4_DEVICE_PATH, Protocol) == 16 &&
                  offsetof(IPv4_DEVICE_PATH, GatewayIpAddress) == IPv4_DEVICE_PATH_MIN_LENGTH &&
                  offsetof(IPv4_DEVICE_PATH, SubnetMask) == 23,
              "IPv4 node");
static_assert(sizeof(IPv6_DEVICE_PATH) == 60 && offsetof(IPv6_DEVICE_PATH, Protocol) == 40 &&
                  offsetof(IPv6_DEVICE_PATH, PrefixLength) == IPv6_DEVICE_PATH_MIN_LENGTH &&
                  offsetof(IPv6_DEVICE_PATH, GatewayIpAddress) == 44,
              "IPv6 node");
static_assert(sizeof(UART_DEVICE_PATH) == 19 && offsetof(UART_DEVICE_PATH, BaudRate) == 8 &&
                  offsetof(UART_DEVICE_PATH, StopBits) == 18,
              "UART node");
static_assert(sizeof(UART_FLOW_CONTROL_DEVICE_PATH) == 24, "UART flow control node");
static_assert(sizeof(SAS_DEVICE_PATH) == 44 && offsetof(SAS_DEVICE_PATH, SasAddress) == 24 &&
                  offsetof(SAS_DEVICE_PATH, DeviceTopology) == 40,
              "SAS node");
static_assert(sizeof(USB_CLASS_DEVICE_PATH) == 11 && offsetof(USB_CLASS_DEVICE_PATH, DeviceClass) == 8,
              "USB class node");
static_assert(sizeof(USB_WWID_DEVICE_PATH) == 10, "USB WWID node");
static_assert(sizeof(DEVICE_LOGICAL_UNIT_DEVICE_PATH) == 5, "logical unit node");
static_assert(sizeof(SATA_DEVICE_PATH) == 10 && offsetof(SATA_DEVICE_PATH, Lun) == 8, "SATA node");
static_assert(sizeof(ISCSI_DEVICE_PATH) == 18 && offsetof(ISCSI_DEVICE_PATH, TargetPortalGroupTag) == 16, "iSCSI node");
static_assert(sizeof(VLAN_DEVICE_PATH) == 6, "VLAN node");
static_assert(sizeof(SASEX_DEVICE_PATH) == 24 && offsetof(SASEX_DEVICE_PATH, DeviceTopology) == 20, "SAS Ex node");
static_assert(sizeof(NVME_NAMESPACE_DEVICE_PATH) == 16 && offsetof(NVME_NAMESPACE_DEVICE_PATH, NamespaceUuid) == 8,
              "NVMe namespace node");
static_assert(sizeof(URI_DEVICE_PATH) == 4, "URI node");
static_assert(sizeof(UFS_DEVICE_PATH) == 6, "UFS node");
static_assert(sizeof(SD_DEVICE_PATH) == 5, "SD node");
static_assert(sizeof(BLUETOOTH_DEVICE_PATH) == 10, "Bluetooth node");
static_assert(sizeof(WIFI_DEVICE_PATH) == 36, "Wi-Fi node");
// 4 + 4 + 8 + 8 + 16 + 1 + 1 = 42. Natural alignment would round this up to 48 and no longer match
// the Length stored in real nodes.
static_assert(sizeof(HARDDRIVE_DEVICE_PATH) == 42 && offsetof(HARDDRIVE_DEVICE_PATH, Signature) == 24 &&
                  offsetof(HARDDRIVE_DEVICE_PATH, SignatureType) == 41,
              "hard drive node");
static_assert(sizeof(CDROM_DEVICE_PATH) == 24 && offsetof(CDROM_DEVICE_PATH, PartitionSize) == 16, "CD-ROM node");
static_assert(sizeof(FILEPATH_DEVICE_PATH) == 4, "file path node");
static_assert(sizeof(MEDIA_PROTOCOL_DEVICE_PATH) == 20, "media protocol node");
static_assert(sizeof(MEDIA_FW_VOL_FILEPATH_DEVICE_PATH) == 20, "firmware file node");
static_assert(sizeof(MEDIA_FW_VOL_DEVICE_PATH) == 20, "firmware volume node");
static_assert(sizeof(MEDIA_RELATIVE_OFFSET_RANGE_DEVICE_PATH) == 24 &&
                  offsetof(MEDIA_RELATIVE_OFFSET_RANGE_DEVICE_PATH, StartingOffset) == 8,
              "relative offset range node");
// 4 + 8 + 8 + 16 + 2 = 38.
static_assert(sizeof(MEDIA_RAM_DISK_DEVICE_PATH) == 38 && offsetof(MEDIA_RAM_DISK_DEVICE_PATH, TypeGuid) == 20 &&
                  offsetof(MEDIA_RAM_DISK_DEVICE_PATH, Instance) == 36,
              "RAM disk node");
static_assert(sizeof(BBS_BBS_DEVICE_PATH) == 8 && offsetof(BBS_BBS_DEVICE_PATH, StatusFlag) == 6, "BBS node");
