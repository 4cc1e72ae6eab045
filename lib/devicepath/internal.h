// Inside the device path library: field access at any alignment, the names and GUIDs shared by
// both directions, the argument parsers and node parsers of text to path, and the text buffer
// and formatter table of path to text. Not for the drivers: they use devicepath.h.
#pragma once

#include "lib/devicepath/devicepath.h"
#include "lib/support/print.h"

// The end-of-path node, copied wherever a path is started or terminated.
extern CONST EFI_DEVICE_PATH_PROTOCOL EndDevicePathTemplate;

// Vendor GUIDs of the messaging vendor nodes that have keywords of their own: the terminal
// types, the debug port, UART flow control and SAS.
extern CONST EFI_GUID DevPathPcAnsiGuid;
extern CONST EFI_GUID DevPathVt100Guid;
extern CONST EFI_GUID DevPathVt100PlusGuid;
extern CONST EFI_GUID DevPathVtUtf8Guid;
extern CONST EFI_GUID DevPathDebugPortGuid;
extern CONST EFI_GUID DevPathUartFlowControlGuid;
extern CONST EFI_GUID DevPathSasGuid;
// Lengths of the UART flow control and SAS vendor nodes.
#define DEVPATH_UART_FLOW_CONTROL_NODE_LENGTH sizeof(UART_FLOW_CONTROL_DEVICE_PATH)
#define DEVPATH_SAS_NODE_LENGTH               sizeof(SAS_DEVICE_PATH)
// Disk type GUIDs of the RAM disk node: virtual disk and CD, volatile and persistent.
extern CONST EFI_GUID DevPathVirtualDiskGuid;
extern CONST EFI_GUID DevPathVirtualCdGuid;
extern CONST EFI_GUID DevPathPersistentVirtualDiskGuid;
extern CONST EFI_GUID DevPathPersistentVirtualCdGuid;
// Names of field values, the same in text read and text written: BBS device types 1 to 6 (at
// type - 1), UART parity 0 to 5 (one letter each) and UART stop bits 0 to 3.
#define DEVPATH_BBS_DEVICE_TYPE_NAMES 6
extern CONST CHAR16 *CONST DevPathBbsDeviceTypeNames[DEVPATH_BBS_DEVICE_TYPE_NAMES];
extern CONST CHAR16 DevPathUartParityLetters[7];
#define DEVPATH_UART_STOP_BITS_NAMES 4
extern CONST CHAR16 *CONST DevPathUartStopBitsNames[DEVPATH_UART_STOP_BITS_NAMES];

// Multi-byte node fields lie at any alignment: read and write them byte by byte, little-endian.
inline UINT16 DevPathReadU16(CONST VOID *At) {
  CONST UINT8 *B = (CONST UINT8 *)At;
  return (UINT16)(B[0] | (B[1] << 8));
}
inline UINT32 DevPathReadU32(CONST VOID *At) {
  CONST UINT8 *B = (CONST UINT8 *)At;
  return (UINT32)B[0] | ((UINT32)B[1] << 8) | ((UINT32)B[2] << 16) | ((UINT32)B[3] << 24);
}
inline UINT64 DevPathReadU64(CONST VOID *At) {
  return (UINT64)DevPathReadU32(At) | ((UINT64)DevPathReadU32((CONST UINT8 *)At + 4) << 32);
}
inline VOID DevPathWriteU16(VOID *At, UINT16 Value) {
  UINT8 *B = (UINT8 *)At;
  B[0] = (UINT8)Value;
  B[1] = (UINT8)(Value >> 8);
}
inline VOID DevPathWriteU32(VOID *At, UINT32 Value) {
  DevPathWriteU16(At, (UINT16)Value);
  DevPathWriteU16((UINT8 *)At + 2, (UINT16)(Value >> 16));
}
inline VOID DevPathWriteU64(VOID *At, UINT64 Value) {
  DevPathWriteU32(At, (UINT32)Value);
  DevPathWriteU32((UINT8 *)At + 4, (UINT32)(Value >> 32));
}

// ---- text to device path ----

// Argument parsers shared by the node parsers. The splitters write terminators into the text.
CHAR16 *SplitText(CHAR16 **Position, CHAR16 Separator);
CHAR16 *NextParam(CHAR16 **Position);
UINTN TextToUintn(CONST CHAR16 *Text);
VOID TextToUint64(CONST CHAR16 *Text, UINT64 *Value);
UINTN HexTextToUintn(CONST CHAR16 *Text);
UINT64 HexTextToUint64(CONST CHAR16 *Text);
EFI_STATUS HexTextToBytes(UINT8 *Destination, UINTN Count, CONST CHAR16 *Text);
EFI_STATUS TextToGuid(CONST CHAR16 *Text, EFI_GUID *Guid);
VOID TextToIpv4Address(CHAR16 **Position, UINT8 *Address);
VOID TextToIpv6Address(CHAR16 **Position, UINT8 *Address);
UINTN TextToIpProtocol(CONST CHAR16 *Text);
UINT32 TextToEisaId(CONST CHAR16 *Text);

// A node parser gets a private, terminated copy of the text between the node's parentheses,
// which it may split in place, and returns a new node (NULL when none can be made).
typedef EFI_DEVICE_PATH_PROTOCOL *(*DEVNODE_FROM_TEXT_PARSER)(CHAR16 *Params);
struct DEVNODE_FROM_TEXT_ROW {
  CONST CHAR16 *Keyword;
  DEVNODE_FROM_TEXT_PARSER Parser;
};
extern CONST DEVNODE_FROM_TEXT_ROW DevNodeFromTextTable[];
extern CONST UINTN DevNodeFromTextRows;

// Exact, case-sensitive equality.
inline BOOLEAN TextIs(CONST CHAR16 *Text, CONST CHAR16 *Word) {
  return WideStrCompareN(Text, Word, ~(UINTN)0) == 0;
}
// A zero-filled node, or NULL when the length cannot be held by the 16-bit Length field (a
// length that depends on a text is checked here, never cut, so no field outgrows its node).
EFI_DEVICE_PATH_PROTOCOL *CreateTextNode(UINT8 Type, UINT8 SubType, UINTN Length);
// The low byte of each of Length characters, then a zero byte.
VOID StoreNarrowText(UINT8 *Destination, CONST CHAR16 *Text, UINTN Length);
// TextToGuid into a field at any alignment.
VOID StoreGuidText(VOID *Destination, CONST CHAR16 *Text);
VOID StoreGuid(VOID *Destination, CONST EFI_GUID *Guid);
// Kept to the low 8 / 16 / 32 bits of TextToUintn.
inline UINT8 TextToU8(CONST CHAR16 *Text) {
  return (UINT8)TextToUintn(Text);
}
inline UINT16 TextToU16(CONST CHAR16 *Text) {
  return (UINT16)TextToUintn(Text);
}
inline UINT32 TextToU32(CONST CHAR16 *Text) {
  return (UINT32)TextToUintn(Text);
}
inline UINT64 TextToU64(CONST CHAR16 *Text) {
  UINT64 Value;
  TextToUint64(Text, &Value);
  return Value;
}

// Value into Size (at most 8) bytes at any alignment: least significant byte first, or most
// significant first when BigEndian.
VOID StoreUnsigned(UINT8 *Destination, UINTN Size, UINT64 Value, BOOLEAN BigEndian);

// Nodes of fixed length whose parameters each fill one field, in order. A field says where the
// parameter's value goes and how its text is read; the first field of Size 0 ends the list.
enum TEXT_FIELD_FORM : UINT8 {
  TEXT_FIELD_NUMBER,     // TextToUintn, little-endian
  TEXT_FIELD_HEX,        // HexTextToUintn (hexadecimal with or without 0x), little-endian
  TEXT_FIELD_BIG_ENDIAN, // TextToUintn, most significant byte first
  TEXT_FIELD_GUID,       // TextToGuid, 16 bytes
  TEXT_FIELD_EISA_ID,    // TextToEisaId, 4 bytes
};
struct TEXT_NODE_FIELD {
  UINT8 Offset;
  UINT8 Size;
  UINT8 Form;
};
#define TEXT_NODE_FIELDS_MAX 5
struct TEXT_NODE_LAYOUT {
  UINT8 Type;
  UINT8 SubType;
  UINT8 Length;
  TEXT_NODE_FIELD Fields[TEXT_NODE_FIELDS_MAX];
};
EFI_DEVICE_PATH_PROTOCOL *FixedNodeFromText(CHAR16 *Params, CONST TEXT_NODE_LAYOUT *Layout);

// Fields name a member of the node's layout (include/uefi/protocol/device_path.h), which gives
// their offset and size.
#define NUMBER_FIELD(Member)                                                                                           \
  { offsetof(NodeLayout, Member), sizeof(NodeLayout::Member), TEXT_FIELD_NUMBER }
#define HEX_FIELD(Member)                                                                                              \
  { offsetof(NodeLayout, Member), sizeof(NodeLayout::Member), TEXT_FIELD_HEX }
#define BIG_ENDIAN_FIELD(Member)                                                                                       \
  { offsetof(NodeLayout, Member), sizeof(NodeLayout::Member), TEXT_FIELD_BIG_ENDIAN }
#define GUID_FIELD(Member)                                                                                             \
  { offsetof(NodeLayout, Member), sizeof(EFI_GUID), TEXT_FIELD_GUID }
#define EISA_ID_FIELD(Member)                                                                                          \
  { offsetof(NodeLayout, Member), sizeof(UINT32), TEXT_FIELD_EISA_ID }

// The parser of one such keyword: a node of Layout's size.
#define FIXED_NODE_KEYWORD(Name, Type, SubType, Layout, ...)                                                           \
  EFI_DEVICE_PATH_PROTOCOL *Name(CHAR16 *Params) {                                                                     \
    typedef Layout NodeLayout;                                                                                         \
    static CONST TEXT_NODE_LAYOUT ThisLayout = {Type, SubType, sizeof(Layout), {__VA_ARGS__}};                         \
    return FixedNodeFromText(Params, &ThisLayout);                                                                     \
  }

// Shared forms.
EFI_DEVICE_PATH_PROTOCOL *GenericNodeFromText(CHAR16 *Params, UINT8 Type);
EFI_DEVICE_PATH_PROTOCOL *VendorNodeFromText(CHAR16 *Params, UINT8 Type, UINT8 SubType);
EFI_DEVICE_PATH_PROTOCOL *FilePathNodeFromText(CHAR16 *Text);
EFI_DEVICE_PATH_PROTOCOL *AcpiShortcutNodeFromText(CHAR16 *Params, UINT32 Hid);

struct USB_CLASS_PRESET {
  BOOLEAN ClassGiven;
  UINT8 Class;
  BOOLEAN SubClassGiven;
  UINT8 SubClass;
};
EFI_DEVICE_PATH_PROTOCOL *UsbClassNodeFromText(CHAR16 *Params, CONST USB_CLASS_PRESET *Preset);

// Generic forms.
EFI_DEVICE_PATH_PROTOCOL *PathFromText(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *HardwarePathFromText(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *AcpiPathFromText(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *MsgFromText(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *MediaPathFromText(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *BbsPathFromText(CHAR16 *Params);

// Hardware.
EFI_DEVICE_PATH_PROTOCOL *PciFromText(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *PcCardFromText(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *MemoryMappedFromText(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *VenHwFromText(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *CtrlFromText(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *BmcFromText(CHAR16 *Params);

// ACPI.
EFI_DEVICE_PATH_PROTOCOL *AcpiFromText(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *PciRootFromText(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *PcieRootFromText(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *FloppyFromText(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *KeyboardFromText(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *SerialFromText(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *ParallelPortFromText(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *AcpiExFromText(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *AcpiExpFromText(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *AcpiAdrFromText(CHAR16 *Params);

// Messaging: storage and buses.
EFI_DEVICE_PATH_PROTOCOL *AtaFromText(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *ScsiFromText(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *FibreFromText(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *FibreExFromText(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *I1394FromText(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *UsbFromText(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *I2OFromText(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *InfinibandFromText(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *UnitFromText(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *SataFromText(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *NvmeFromText(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *UfsFromText(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *SdFromText(CHAR16 *Params);

// Messaging: vendor nodes.
EFI_DEVICE_PATH_PROTOCOL *VenMsgFromText(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *VenPcAnsiFromText(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *VenVt100FromText(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *VenVt100PlusFromText(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *VenUtf8FromText(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *DebugPortFromText(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *UartFlowCtrlFromText(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *SasFromText(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *SasExFromText(CHAR16 *Params);

// Messaging: networks.
EFI_DEVICE_PATH_PROTOCOL *MacFromText(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *Ipv4FromText(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *Ipv6FromText(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *VlanFromText(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *IscsiFromText(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *UriFromText(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *BluetoothFromText(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *WiFiFromText(CHAR16 *Params);

// Messaging: serial and USB.
EFI_DEVICE_PATH_PROTOCOL *UartFromText(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *UsbWwidFromText(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *UsbClassFromText(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *UsbAudioFromText(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *UsbCdcControlFromText(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *UsbHidFromText(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *UsbImageFromText(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *UsbPrinterFromText(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *UsbMassStorageFromText(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *UsbHubFromText(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *UsbCdcDataFromText(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *UsbSmartCardFromText(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *UsbVideoFromText(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *UsbDiagnosticFromText(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *UsbWirelessFromText(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *UsbDeviceFirmwareUpdateFromText(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *UsbIrdaBridgeFromText(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *UsbTestAndMeasurementFromText(CHAR16 *Params);

// Media.
EFI_DEVICE_PATH_PROTOCOL *HdFromText(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *CdromFromText(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *VenMediaFromText(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *MediaFromText(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *FvFromText(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *FvFileFromText(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *OffsetFromText(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *RamDiskFromText(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *VirtualDiskFromText(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *VirtualCdFromText(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *PersistentVirtualDiskFromText(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *PersistentVirtualCdFromText(CHAR16 *Params);

// BBS.
EFI_DEVICE_PATH_PROTOCOL *BbsFromText(CHAR16 *Params);

// ---- device path to text ----

// The text being built by one conversion. Text is pool memory, terminated after every append.
struct DEVPATH_TEXT_BUFFER {
  CHAR16 *Text;      // NULL until the first append
  UINT64 Used;       // characters written, terminator excluded
  UINT64 Capacity;   // bytes allocated for Text
  BOOLEAN OutOfPool; // an allocation failed: the conversion yields no text
};

// Appends the text of one node (a private copy, zero-padded past its Length) to the buffer.
typedef VOID (*DEVNODE_TO_TEXT)(DEVPATH_TEXT_BUFFER *Buffer, CONST EFI_DEVICE_PATH_PROTOCOL *Node, BOOLEAN DisplayOnly,
                                BOOLEAN AllowShortcuts);

// A node shorter than MinLength lacks fields its formatter reads; it is written in the generic
// form instead, which shows its bytes as they are.
struct DEVNODE_TO_TEXT_ENTRY {
  UINT8 Type;
  UINT8 SubType;
  UINT16 MinLength;
  DEVNODE_TO_TEXT Formatter;
};

extern CONST DEVNODE_TO_TEXT_ENTRY DevNodeToTextTable[];
extern CONST UINTN DevNodeToTextRows;

// Appends formatted UCS-2 text; returns Text after the append, NULL once the pool has run out.
CHAR16 *DevPathTextAppend(DEVPATH_TEXT_BUFFER *Buffer, CONST CHAR16 *Format, ...);

// The generic form for nodes without a formatter: Type name (SubType, data bytes in hexadecimal).
VOID UnknownNodeToText(DEVPATH_TEXT_BUFFER *Buffer, CONST EFI_DEVICE_PATH_PROTOCOL *Node, BOOLEAN DisplayOnly,
                       BOOLEAN AllowShortcuts);

// Node copies are zero-padded by this many bytes past their Length, so any string a formatter
// reads inside the node is terminated within the copy.
#define DEVNODE_COPY_PAD 4u

namespace devpath_text {

inline CONST UINT8 *Bytes(CONST EFI_DEVICE_PATH_PROTOCOL *Node) {
  return (CONST UINT8 *)Node;
}
inline UINT16 NodeLength(CONST EFI_DEVICE_PATH_PROTOCOL *Node) {
  return DevPathNodeLength(Node);
}

// Fields of a node copy, by offset.
inline UINT8 U8(CONST EFI_DEVICE_PATH_PROTOCOL *Node, UINTN Offset) {
  return Bytes(Node)[Offset];
}
inline UINT16 U16(CONST EFI_DEVICE_PATH_PROTOCOL *Node, UINTN Offset) {
  return DevPathReadU16(Bytes(Node) + Offset);
}
inline UINT32 U32(CONST EFI_DEVICE_PATH_PROTOCOL *Node, UINTN Offset) {
  return DevPathReadU32(Bytes(Node) + Offset);
}
inline UINT64 U64(CONST EFI_DEVICE_PATH_PROTOCOL *Node, UINTN Offset) {
  return DevPathReadU64(Bytes(Node) + Offset);
}
inline EFI_GUID Guid(CONST EFI_DEVICE_PATH_PROTOCOL *Node, UINTN Offset) {
  EFI_GUID G;
  MemCopy(&G, Bytes(Node) + Offset, sizeof(G));
  return G;
}
inline CONST CHAR8 *Narrow(CONST EFI_DEVICE_PATH_PROTOCOL *Node, UINTN Offset) {
  return (CONST CHAR8 *)(Bytes(Node) + Offset);
}
// The node copy seen through its layout (packed, so its fields are read at any alignment).
#define NODE_AS(Layout) ((CONST Layout *)(CONST VOID *)Node)

// Appends Count bytes as two upper-case hexadecimal digits each ("%02x" per byte), in order,
// or in reverse order when Reverse is set.
VOID AppendHexBytes(DEVPATH_TEXT_BUFFER *Buffer, CONST UINT8 *Data, UINTN Count, BOOLEAN Reverse);

// The device topology text of SAS and SasEx nodes; the SAS form ends every part with a comma.
VOID AppendSasTopology(DEVPATH_TEXT_BUFFER *Buffer, UINT16 Topology, BOOLEAN SasExForm);

// Formatters, by node type.
#define DEVNODE_FORMATTER(Name)                                                                                        \
  VOID Name(DEVPATH_TEXT_BUFFER *Buffer, CONST EFI_DEVICE_PATH_PROTOCOL *Node, BOOLEAN DisplayOnly,                    \
            BOOLEAN AllowShortcuts)

DEVNODE_FORMATTER(PciToText);
DEVNODE_FORMATTER(PcCardToText);
DEVNODE_FORMATTER(MemoryMappedToText);
DEVNODE_FORMATTER(VendorToText);
DEVNODE_FORMATTER(ControllerToText);
DEVNODE_FORMATTER(BmcToText);

DEVNODE_FORMATTER(AcpiToText);
DEVNODE_FORMATTER(AcpiExToText);
DEVNODE_FORMATTER(AcpiAdrToText);

DEVNODE_FORMATTER(AtaToText);
DEVNODE_FORMATTER(ScsiToText);
DEVNODE_FORMATTER(FibreToText);
DEVNODE_FORMATTER(FibreExToText);
DEVNODE_FORMATTER(SasExToText);
DEVNODE_FORMATTER(NvmeToText);
DEVNODE_FORMATTER(UfsToText);
DEVNODE_FORMATTER(SdToText);
DEVNODE_FORMATTER(I1394ToText);
DEVNODE_FORMATTER(UsbToText);
DEVNODE_FORMATTER(UsbWwidToText);
DEVNODE_FORMATTER(LogicalUnitToText);
DEVNODE_FORMATTER(UsbClassToText);
DEVNODE_FORMATTER(SataToText);
DEVNODE_FORMATTER(I2oToText);
DEVNODE_FORMATTER(MacToText);
DEVNODE_FORMATTER(Ipv4ToText);
DEVNODE_FORMATTER(Ipv6ToText);
DEVNODE_FORMATTER(InfinibandToText);
DEVNODE_FORMATTER(UartToText);
DEVNODE_FORMATTER(IscsiToText);
DEVNODE_FORMATTER(VlanToText);
DEVNODE_FORMATTER(UriToText);
DEVNODE_FORMATTER(BluetoothToText);
DEVNODE_FORMATTER(WifiToText);

DEVNODE_FORMATTER(HardDriveToText);
DEVNODE_FORMATTER(CdromToText);
DEVNODE_FORMATTER(FilePathToText);
DEVNODE_FORMATTER(MediaProtocolToText);
DEVNODE_FORMATTER(FvFileToText);
DEVNODE_FORMATTER(FvToText);
DEVNODE_FORMATTER(OffsetToText);
DEVNODE_FORMATTER(RamDiskToText);
DEVNODE_FORMATTER(BbsToText);

DEVNODE_FORMATTER(EndInstanceToText);

} // namespace devpath_text
