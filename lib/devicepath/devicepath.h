// Binary device paths: the node model and utilities, text to device path, device path to text.
#pragma once

#include "lib/support/base.h"

// ---- node model and utilities ----
//
// A path is nodes back to back (4-byte header, then the node's fields, byte-packed, no
// alignment), ended by the end-of-path node 7F FF 04 00. Every path or node returned here is
// new pool memory that the caller frees with PoolFree; inputs are only read.

#define HARDWARE_DEVICE_PATH 0x01
#define ACPI_DEVICE_PATH 0x02
#define MESSAGING_DEVICE_PATH 0x03
#define MEDIA_DEVICE_PATH 0x04
#define BBS_DEVICE_PATH 0x05
#define END_DEVICE_PATH_TYPE 0x7F
#define END_INSTANCE_DEVICE_PATH_SUBTYPE 0x01
#define END_ENTIRE_DEVICE_PATH_SUBTYPE 0xFF
#define END_DEVICE_PATH_LENGTH 4
#define DEVICE_PATH_NODE_MAX_LENGTH 0xFFFF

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
#define DEVPATH_UART_FLOW_CONTROL_NODE_LENGTH 24
#define DEVPATH_SAS_NODE_LENGTH 44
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

inline UINT16 DevPathNodeLength(CONST EFI_DEVICE_PATH_PROTOCOL *Node) { return DevPathReadU16(Node->Length); }
inline VOID DevPathSetNodeLength(EFI_DEVICE_PATH_PROTOCOL *Node, UINT16 Length) {
  DevPathWriteU16(Node->Length, Length);
}
inline EFI_DEVICE_PATH_PROTOCOL *DevPathNextNode(CONST EFI_DEVICE_PATH_PROTOCOL *Node) {
  return (EFI_DEVICE_PATH_PROTOCOL *)((CONST UINT8 *)Node + DevPathNodeLength(Node));
}
inline BOOLEAN DevPathIsEndOfPath(CONST EFI_DEVICE_PATH_PROTOCOL *Node) {
  return Node->Type == END_DEVICE_PATH_TYPE && Node->SubType == END_ENTIRE_DEVICE_PATH_SUBTYPE;
}
inline BOOLEAN DevPathIsEndOfInstance(CONST EFI_DEVICE_PATH_PROTOCOL *Node) {
  return Node->Type == END_DEVICE_PATH_TYPE && Node->SubType == END_INSTANCE_DEVICE_PATH_SUBTYPE;
}

// The walks trust the path to end with an end-of-path node; paths read from data others can
// write are bounded by their reader before they get here.
BOOLEAN DevPathIsValid(CONST EFI_DEVICE_PATH_PROTOCOL *Path);
UINTN DevPathSize(CONST EFI_DEVICE_PATH_PROTOCOL *Path);
// A new copy of exactly DevPathSize bytes; NULL for NULL, an invalid path or no pool.
EFI_DEVICE_PATH_PROTOCOL *DevPathDuplicate(CONST EFI_DEVICE_PATH_PROTOCOL *Path);
EFI_DEVICE_PATH_PROTOCOL *DevPathAppend(CONST EFI_DEVICE_PATH_PROTOCOL *First, CONST EFI_DEVICE_PATH_PROTOCOL *Second);
EFI_DEVICE_PATH_PROTOCOL *DevPathAppendNode(CONST EFI_DEVICE_PATH_PROTOCOL *Path, CONST EFI_DEVICE_PATH_PROTOCOL *Node);
EFI_DEVICE_PATH_PROTOCOL *DevPathCreateNode(UINT8 Type, UINT8 SubType, UINT16 Length);
// The handle's own device path interface (firmware memory, never freed), or NULL.
EFI_DEVICE_PATH_PROTOCOL *DevPathOfHandle(EFI_HANDLE Handle);
BOOLEAN DevPathIsEqual(CONST EFI_DEVICE_PATH_PROTOCOL *A, CONST EFI_DEVICE_PATH_PROTOCOL *B);

// ---- text to device path ----
//
// UCS-2 device path text ("PciRoot(0x0)/Pci(0x1F,0x2)/Ata(Primary,Master,0x0)") to binary.
// Nothing is reported: unknown keywords become file path nodes, missing parameters read as
// empty texts (0 for numbers), malformed numbers end at the first character that does not fit.
// A conversion that runs out of pool, or would need a node longer than 0xFFFF bytes, frees
// what it built and returns NULL.

// "/" separates nodes, "," instances; unpaired parentheses end the conversion with the nodes
// made so far. NULL or an empty text gives NULL.
EFI_DEVICE_PATH_PROTOCOL *DevPathFromText(CONST CHAR16 *Text);
// One node; a text that names no keyword becomes a media file path node.
EFI_DEVICE_PATH_PROTOCOL *DevNodeFromText(CONST CHAR16 *Text);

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
// Ended by a row with no parser.
extern CONST DEVNODE_FROM_TEXT_ROW DevNodeFromTextTable[];

// ---- device path to text ----

// The text being built by one conversion. Text is pool memory, terminated after every append.
struct DEVPATH_TEXT_BUFFER {
  CHAR16 *Text;      // NULL until the first append
  UINT64 Used;       // characters written, terminator excluded
  UINT64 Capacity;   // bytes allocated for Text
  BOOLEAN OutOfPool; // an allocation failed: the conversion yields no text
};

// Appends the text of one node (a private copy, zero-padded past its Length) to the buffer.
typedef VOID (*DEVNODE_TO_TEXT)(DEVPATH_TEXT_BUFFER *Buffer, CONST EFI_DEVICE_PATH_PROTOCOL *Node,
                                BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts);

// A node shorter than MinLength lacks fields its formatter reads; it is written in the generic
// form instead, which shows its bytes as they are.
struct DEVNODE_TO_TEXT_ENTRY {
  UINT8 Type;
  UINT8 SubType;
  UINT16 MinLength;
  DEVNODE_TO_TEXT Formatter;
};

#define DEVNODE_TO_TEXT_ROWS 46
extern CONST DEVNODE_TO_TEXT_ENTRY DevNodeToTextTable[DEVNODE_TO_TEXT_ROWS + 1];

// Paths bigger than this are refused by DevPathToText, which has no length to go by.
#define DEVPATH_TO_TEXT_MAX_SIZE 0x100000u

// Text of a path in pool memory (the caller frees it); NULL for a NULL path, for a path that is
// not well formed (a node shorter than its header, no end-of-path node within the size limit, an
// end-of-path node whose Length is not 4) and when the pool runs out. The empty path gives "".
// A partial text is never returned: callers compare texts and a prefix would match wrongly.
CHAR16 *DevPathToText(CONST EFI_DEVICE_PATH_PROTOCOL *Path, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts);

// The same for a path read from outside (a load option): no byte at or past MaxSize is read.
CHAR16 *DevPathToTextBounded(CONST EFI_DEVICE_PATH_PROTOCOL *Path, UINTN MaxSize, BOOLEAN DisplayOnly,
                             BOOLEAN AllowShortcuts);

// Text of one node; NULL for NULL, a Length below 4, or when the pool runs out.
CHAR16 *DevNodeToText(CONST EFI_DEVICE_PATH_PROTOCOL *Node, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts);

// Appends formatted UCS-2 text; returns Text after the append, NULL once the pool has run out.
CHAR16 *DevPathTextAppend(DEVPATH_TEXT_BUFFER *Buffer, CONST CHAR16 *Format, ...);

// The generic form for nodes without a formatter: Type name (SubType, data bytes in hexadecimal).
VOID UnknownNodeToText(DEVPATH_TEXT_BUFFER *Buffer, CONST EFI_DEVICE_PATH_PROTOCOL *Node, BOOLEAN DisplayOnly,
                       BOOLEAN AllowShortcuts);
