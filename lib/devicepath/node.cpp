// Binary device path node model: validity, size, copies, appends and node creation.
#include "lib/devicepath/internal.h"

#include "uefi/protocol/loaded_image.h"

// Measures, copies, joins and compares packed device paths: runs of variable-length nodes closed
// by an end node. DevPathSize is the gate for whole paths: it runs DevPathIsValid and gives 0 for
// NULL or malformed input, which the copying and joining functions turn into NULL. Their results
// are new pool blocks, and the inputs stay unchanged. DevPathOfHandle differs in handing out an
// existing interface instead of a copy. The constants up front serve the two text conversions.
CONST EFI_DEVICE_PATH_PROTOCOL EndDevicePathTemplate = {
    END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {END_DEVICE_PATH_LENGTH, 0}};

CONST EFI_GUID DevPathPcAnsiGuid = EFI_PC_ANSI_GUID;
CONST EFI_GUID DevPathVt100Guid = EFI_VT_100_GUID;
CONST EFI_GUID DevPathVt100PlusGuid = EFI_VT_100_PLUS_GUID;
CONST EFI_GUID DevPathVtUtf8Guid = EFI_VT_UTF8_GUID;
CONST EFI_GUID DevPathDebugPortGuid = EFI_DEBUGPORT_PROTOCOL_GUID;
CONST EFI_GUID DevPathUartFlowControlGuid = EFI_UART_DEVICE_PATH_GUID;
CONST EFI_GUID DevPathSasGuid = EFI_SAS_DEVICE_PATH_GUID;
CONST EFI_GUID DevPathVirtualDiskGuid = EFI_VIRTUAL_DISK_GUID;
CONST EFI_GUID DevPathVirtualCdGuid = EFI_VIRTUAL_CD_GUID;
CONST EFI_GUID DevPathPersistentVirtualDiskGuid = EFI_PERSISTENT_VIRTUAL_DISK_GUID;
CONST EFI_GUID DevPathPersistentVirtualCdGuid = EFI_PERSISTENT_VIRTUAL_CD_GUID;

CONST CHAR16 *CONST DevPathBbsDeviceTypeNames[DEVPATH_BBS_DEVICE_TYPE_NAMES] = {u"Floppy", u"HD",  u"CDROM",
                                                                                u"PCMCIA", u"USB", u"Network"};
// Six letters and the terminator fill the seven elements.
CONST CHAR16 DevPathUartParityLetters[7] = u"DNEOMS";
CONST CHAR16 *CONST DevPathUartStopBitsNames[DEVPATH_UART_STOP_BITS_NAMES] = {u"D", u"1", u"1.5", u"2"};

// Path must not be NULL here; DevPathSize tests that before calling. The walk takes no buffer size
// and stops at the end-of-path node or at the first node too short for its header.
BOOLEAN DevPathIsValid(CONST EFI_DEVICE_PATH_PROTOCOL *Path) {
  CONST EFI_DEVICE_PATH_PROTOCOL *Node = Path;
  while (!DevPathIsEndOfPath(Node)) {
    // A length of 0 would otherwise keep the walk on the same node forever.
    if (DevPathNodeLength(Node) < END_DEVICE_PATH_LENGTH) {
      return FALSE;
    }
    Node = DevPathNextNode(Node);
  }
  // The end node must be exactly 4 bytes, because sizes and appends count it as that.
  return DevPathNodeLength(Node) == END_DEVICE_PATH_LENGTH;
}

// Validation comes first, so the second walk can step without checks. Nodes of 12 and 6 bytes plus
// the end node give 18 + 4 = 22. A lone end node gives 4, so 0 is free to mean failure.
UINTN DevPathSize(CONST EFI_DEVICE_PATH_PROTOCOL *Path) {
  if (Path == nullptr || !DevPathIsValid(Path)) {
    return 0;
  }
  CONST EFI_DEVICE_PATH_PROTOCOL *Node = Path;
  while (!DevPathIsEndOfPath(Node)) {
    Node = DevPathNextNode(Node);
  }
  return (UINTN)((CONST UINT8 *)Node - (CONST UINT8 *)Path) + END_DEVICE_PATH_LENGTH;
}

CONST EFI_DEVICE_PATH_PROTOCOL *DevPathFindLastNode(CONST EFI_DEVICE_PATH_PROTOCOL *Path, UINT8 Type, UINT8 SubType) {
  if (Path == nullptr || !DevPathIsValid(Path)) {
    return nullptr;
  }
  CONST EFI_DEVICE_PATH_PROTOCOL *Last = nullptr;
  for (CONST EFI_DEVICE_PATH_PROTOCOL *Node = Path; !DevPathIsEndOfPath(Node); Node = DevPathNextNode(Node)) {
    if (Node->Type == Type && Node->SubType == SubType) {
      Last = Node;
    }
  }
  return Last;
}

CONST EFI_DEVICE_PATH_PROTOCOL *DevPathLastNode(CONST EFI_DEVICE_PATH_PROTOCOL *Path) {
  if (Path == nullptr || !DevPathIsValid(Path)) {
    return nullptr;
  }
  CONST EFI_DEVICE_PATH_PROTOCOL *Last = nullptr;
  for (CONST EFI_DEVICE_PATH_PROTOCOL *Node = Path; !DevPathIsEndOfPath(Node); Node = DevPathNextNode(Node)) {
    Last = Node;
  }
  return Last;
}

UINTN DevPathSizeWithin(CONST EFI_DEVICE_PATH_PROTOCOL *Path, UINTN Present, UINTN Bound, DEVPATH_END_RULE End) {
  if (Path == nullptr) {
    return 0;
  }
  CONST UINT8 *Start = (CONST UINT8 *)Path;
  UINTN Offset = 0;
  for (;;) {
    // The header itself must be there before its Length is read.
    if (Offset > Present || Present - Offset < END_DEVICE_PATH_LENGTH) {
      return 0;
    }
    CONST EFI_DEVICE_PATH_PROTOCOL *Node = (CONST EFI_DEVICE_PATH_PROTOCOL *)(Start + Offset);
    UINTN Length = DevPathNodeLength(Node);
    if (DevPathIsEndOfPath(Node)) {
      BOOLEAN Holds = End == DevPathEndAnywhere || (End == DevPathEndOfFour && Length == END_DEVICE_PATH_LENGTH) ||
                      (End == DevPathEndWithin && Length >= END_DEVICE_PATH_LENGTH && Length <= Present - Offset);
      return Holds ? Offset + END_DEVICE_PATH_LENGTH : 0;
    }
    if (Offset >= Bound || Length < END_DEVICE_PATH_LENGTH) {
      return 0;
    }
    Offset += Length;
  }
}

EFI_DEVICE_PATH_PROTOCOL *DevPathDuplicate(CONST EFI_DEVICE_PATH_PROTOCOL *Path) {
  UINTN Size = DevPathSize(Path);
  if (Size == 0) {
    return nullptr;
  }
  return (EFI_DEVICE_PATH_PROTOCOL *)PoolAllocCopy(Size, Path);
}

// A NULL side counts as an empty path; two NULLs give a copy of the lone end node.
EFI_DEVICE_PATH_PROTOCOL *DevPathAppend(CONST EFI_DEVICE_PATH_PROTOCOL *First, CONST EFI_DEVICE_PATH_PROTOCOL *Second) {
  if (First == nullptr) {
    return DevPathDuplicate(Second != nullptr ? Second : &EndDevicePathTemplate);
  }
  if (Second == nullptr) {
    return DevPathDuplicate(First);
  }
  UINTN FirstSize = DevPathSize(First);
  UINTN SecondSize = DevPathSize(Second);
  if (FirstSize == 0 || SecondSize == 0) {
    return nullptr;
  }
  // Only the first path's final end node goes; its end-of-instance nodes stay, so the second
  // path continues the first one's last instance.
  UINT8 *Result = (UINT8 *)PoolAlloc(FirstSize + SecondSize - END_DEVICE_PATH_LENGTH);
  if (Result == nullptr) {
    return nullptr;
  }
  MemCopy(Result, First, FirstSize);
  // Starts on the first path's end node and overwrites it: sizes 22 and 10 need 28 bytes, with the
  // second path copied to offset 18.
  MemCopy(Result + FirstSize - END_DEVICE_PATH_LENGTH, Second, SecondSize);
  return (EFI_DEVICE_PATH_PROTOCOL *)Result;
}

EFI_DEVICE_PATH_PROTOCOL *DevPathAppendNode(CONST EFI_DEVICE_PATH_PROTOCOL *Path,
                                            CONST EFI_DEVICE_PATH_PROTOCOL *Node) {
  if (Node == nullptr) {
    return DevPathDuplicate(Path != nullptr ? Path : &EndDevicePathTemplate);
  }
  // The node behaves as the one-node path "node, end": a node shorter than its header makes
  // that path invalid, and an end-of-path node ends it at once (valid only with Length 4).
  UINT16 NodeLength = DevPathNodeLength(Node);
  if (NodeLength < END_DEVICE_PATH_LENGTH) {
    return nullptr;
  }
  if (DevPathIsEndOfPath(Node)) {
    if (NodeLength != END_DEVICE_PATH_LENGTH) {
      return nullptr;
    }
    return DevPathDuplicate(Path != nullptr ? Path : &EndDevicePathTemplate);
  }
  // Without a Path the size is that of a bare end node, so Prefix becomes 0 and Path is not read.
  UINTN PathSize = END_DEVICE_PATH_LENGTH;
  if (Path != nullptr) {
    PathSize = DevPathSize(Path);
    if (PathSize == 0) {
      return nullptr;
    }
  }
  UINTN Prefix = PathSize - END_DEVICE_PATH_LENGTH;
  UINT8 *Result = (UINT8 *)PoolAlloc(Prefix + NodeLength + END_DEVICE_PATH_LENGTH);
  if (Result == nullptr) {
    return nullptr;
  }
  if (Prefix != 0) {
    MemCopy(Result, Path, Prefix);
  }
  MemCopy(Result + Prefix, Node, NodeLength);
  // The terminator comes from the template since Path may be NULL. A 22-byte path and an 8-byte
  // node give 18 + 8 + 4 = 30 bytes.
  MemCopy(Result + Prefix + NodeLength, &EndDevicePathTemplate, END_DEVICE_PATH_LENGTH);
  return (EFI_DEVICE_PATH_PROTOCOL *)Result;
}

// Fills in the header and leaves the remaining bytes zero for the caller. No end node follows, so
// the result must go through DevPathAppendNode before it can be walked as a path.
EFI_DEVICE_PATH_PROTOCOL *DevPathCreateNode(UINT8 Type, UINT8 SubType, UINT16 Length) {
  if (Length < END_DEVICE_PATH_LENGTH) {
    return nullptr;
  }
  EFI_DEVICE_PATH_PROTOCOL *Node = (EFI_DEVICE_PATH_PROTOCOL *)PoolAllocZero(Length);
  if (Node == nullptr) {
    return nullptr;
  }
  Node->Type = Type;
  Node->SubType = SubType;
  DevPathSetNodeLength(Node, Length);
  return Node;
}

namespace {

CONST EFI_GUID gDevicePathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;

} // namespace

EFI_DEVICE_PATH_PROTOCOL *DevPathOfHandle(EFI_HANDLE Handle) {
  VOID *Interface = nullptr;
  if (EFI_ERROR(gBootServices->HandleProtocol(Handle, &gDevicePathGuid, &Interface))) {
    return nullptr;
  }
  return (EFI_DEVICE_PATH_PROTOCOL *)Interface;
}

BOOLEAN DevPathIsEqual(CONST EFI_DEVICE_PATH_PROTOCOL *A, CONST EFI_DEVICE_PATH_PROTOCOL *B) {
  UINTN SizeA = DevPathSize(A);
  UINTN SizeB = DevPathSize(B);
  // Comparing sizes first keeps MemCompare within both paths.
  if (SizeA != SizeB) {
    return FALSE;
  }
  // Two sizes of 0 mean that each side is NULL or malformed, and such a pair counts as equal.
  if (SizeA == 0 || A == B) {
    return TRUE;
  }
  return MemCompare(A, B, SizeA) == 0;
}
