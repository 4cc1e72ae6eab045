// Binary device paths: the node model and utilities, text to device path, device path to text.
#pragma once

#include "lib/support/base.h"

// ---- node model and utilities ----

// ---- text to device path ----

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
