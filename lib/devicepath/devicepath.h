// Binary device paths, the public operations: the node model and utilities, text to device path,
// device path to text. Sizes and lengths count bytes; texts are UCS-2.
#pragma once

#include "lib/support/base.h"
#include "uefi/protocol/device_path.h"

// ---- node model and utilities ----
//
// A path is nodes back to back (4-byte header, then the node's fields, byte-packed, no
// alignment), ended by the end-of-path node 7F FF 04 00. Every path or node returned here is
// new pool memory that the caller frees with PoolFree; inputs are only read.

#define DEVICE_PATH_NODE_MAX_LENGTH 0xFFFF

// Length of a node in bytes, header included.
inline UINT16 DevPathNodeLength(CONST EFI_DEVICE_PATH_PROTOCOL *Node) {
  return ReadLe16(Node->Length);
}
inline VOID DevPathSetNodeLength(EFI_DEVICE_PATH_PROTOCOL *Node, UINT16 Length) {
  Node->Length[0] = (UINT8)Length;
  Node->Length[1] = (UINT8)(Length >> 8);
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
// The last node before the end-of-path node: of any kind, or the last of one Type and SubType.
// NULL for NULL, an invalid path, or when there is none.
CONST EFI_DEVICE_PATH_PROTOCOL *DevPathLastNode(CONST EFI_DEVICE_PATH_PROTOCOL *Path);
CONST EFI_DEVICE_PATH_PROTOCOL *DevPathFindLastNode(CONST EFI_DEVICE_PATH_PROTOCOL *Path, UINT8 Type, UINT8 SubType);
// A new copy of exactly DevPathSize bytes; NULL for NULL, an invalid path or no pool.
EFI_DEVICE_PATH_PROTOCOL *DevPathDuplicate(CONST EFI_DEVICE_PATH_PROTOCOL *Path);
EFI_DEVICE_PATH_PROTOCOL *DevPathAppend(CONST EFI_DEVICE_PATH_PROTOCOL *First, CONST EFI_DEVICE_PATH_PROTOCOL *Second);
EFI_DEVICE_PATH_PROTOCOL *DevPathAppendNode(CONST EFI_DEVICE_PATH_PROTOCOL *Path, CONST EFI_DEVICE_PATH_PROTOCOL *Node);
EFI_DEVICE_PATH_PROTOCOL *DevPathCreateNode(UINT8 Type, UINT8 SubType, UINT16 Length);
// The handle's own device path interface (firmware memory, never freed), or NULL.
EFI_DEVICE_PATH_PROTOCOL *DevPathOfHandle(EFI_HANDLE Handle);
BOOLEAN DevPathIsEqual(CONST EFI_DEVICE_PATH_PROTOCOL *A, CONST EFI_DEVICE_PATH_PROTOCOL *B);

// ---- bounded walks, for paths read from data others can write ----

// What a bounded walk asks of the end-of-path node that ends it.
enum DEVPATH_END_RULE {
  DevPathEndOfFour,   // a Length of exactly 4
  DevPathEndWithin,   // a Length of at least 4, the node within the bytes present
  DevPathEndAnywhere, // nothing: its header counts, whatever its Length
};

// Size in bytes of the path up to and including its end-of-path node (counted as 4 bytes), or
// 0. No byte at or past Present is read. Every node before the end node is at least a header
// long, lies within the Present bytes and starts below Bound (a list length the path must keep
// to; pass Present when there is none). The end node is not tested against Bound: End says what
// it must be.
UINTN DevPathSizeWithin(CONST EFI_DEVICE_PATH_PROTOCOL *Path, UINTN Present, UINTN Bound, DEVPATH_END_RULE End);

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

// ---- device path to text ----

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
