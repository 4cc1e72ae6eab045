// Binary device path node model: validity, size, copies, appends and node creation.
#include "lib/devicepath/devicepath.h"

#include "uefi/protocol/loaded_image.h"

CONST EFI_DEVICE_PATH_PROTOCOL EndDevicePathTemplate = {
    END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {END_DEVICE_PATH_LENGTH, 0}};

CONST EFI_GUID DevPathPcAnsiGuid = {0xE0C14753, 0xF9BE, 0x11D2, {0x9A, 0x0C, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};
CONST EFI_GUID DevPathVt100Guid = {0xDFA66065, 0xB419, 0x11D3, {0x9A, 0x2D, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};
CONST EFI_GUID DevPathVt100PlusGuid = {0x7BAEC70B, 0x57E0, 0x4C76, {0x8E, 0x87, 0x2F, 0x9E, 0x28, 0x08, 0x83, 0x43}};
CONST EFI_GUID DevPathVtUtf8Guid = {0xAD15A0D6, 0x8BEC, 0x4ACF, {0xA0, 0x73, 0xD0, 0x1D, 0xE7, 0x7E, 0x2D, 0x88}};
CONST EFI_GUID DevPathDebugPortGuid = {0xEBA4E8D2, 0x3858, 0x41EC, {0xA2, 0x81, 0x26, 0x47, 0xBA, 0x96, 0x60, 0xD0}};
CONST EFI_GUID DevPathUartFlowControlGuid = {0x37499A9D, 0x542F, 0x4C89, {0xA0, 0x26, 0x35, 0xDA, 0x14, 0x20, 0x94, 0xE4}};
CONST EFI_GUID DevPathSasGuid = {0xD487DDB4, 0x008B, 0x11D9, {0xAF, 0xDC, 0x00, 0x10, 0x83, 0xFF, 0xCA, 0x4D}};
CONST EFI_GUID DevPathVirtualDiskGuid = {0x77AB535A, 0x45FC, 0x624B, {0x55, 0x60, 0xF7, 0xB2, 0x81, 0xD1, 0xF9, 0x6E}};
CONST EFI_GUID DevPathVirtualCdGuid = {0x3D5ABD30, 0x4175, 0x87CE, {0x6D, 0x64, 0xD2, 0xAD, 0xE5, 0x23, 0xC4, 0xBB}};
CONST EFI_GUID DevPathPersistentVirtualDiskGuid = {
    0x5CEA02C9, 0x4D07, 0x69D3, {0x26, 0x9F, 0x44, 0x96, 0xFB, 0xE0, 0x96, 0xF9}};
CONST EFI_GUID DevPathPersistentVirtualCdGuid = {
    0x08018188, 0x42CD, 0xBB48, {0x10, 0x0F, 0x53, 0x87, 0xD5, 0x3D, 0xED, 0x3D}};

CONST CHAR16 *CONST DevPathBbsDeviceTypeNames[DEVPATH_BBS_DEVICE_TYPE_NAMES] = {u"Floppy", u"HD",  u"CDROM",
                                                                                u"PCMCIA", u"USB", u"Network"};
CONST CHAR16 DevPathUartParityLetters[7] = u"DNEOMS";
CONST CHAR16 *CONST DevPathUartStopBitsNames[DEVPATH_UART_STOP_BITS_NAMES] = {u"D", u"1", u"1.5", u"2"};

BOOLEAN DevPathIsValid(CONST EFI_DEVICE_PATH_PROTOCOL *Path) {
  CONST EFI_DEVICE_PATH_PROTOCOL *Node = Path;
  while (!DevPathIsEndOfPath(Node)) {
    if (DevPathNodeLength(Node) < END_DEVICE_PATH_LENGTH) {
      return FALSE;
    }
    Node = DevPathNextNode(Node);
  }
  return DevPathNodeLength(Node) == END_DEVICE_PATH_LENGTH;
}

UINTN DevPathSize(CONST EFI_DEVICE_PATH_PROTOCOL *Path) {
  if (Path == NULL || !DevPathIsValid(Path)) {
    return 0;
  }
  CONST EFI_DEVICE_PATH_PROTOCOL *Node = Path;
  while (!DevPathIsEndOfPath(Node)) {
    Node = DevPathNextNode(Node);
  }
  return (UINTN)((CONST UINT8 *)Node - (CONST UINT8 *)Path) + END_DEVICE_PATH_LENGTH;
}

EFI_DEVICE_PATH_PROTOCOL *DevPathDuplicate(CONST EFI_DEVICE_PATH_PROTOCOL *Path) {
  UINTN Size = DevPathSize(Path);
  if (Size == 0) {
    return NULL;
  }
  return (EFI_DEVICE_PATH_PROTOCOL *)PoolAllocCopy(Size, Path);
}

EFI_DEVICE_PATH_PROTOCOL *DevPathAppend(CONST EFI_DEVICE_PATH_PROTOCOL *First,
                                        CONST EFI_DEVICE_PATH_PROTOCOL *Second) {
  if (First == NULL) {
    return DevPathDuplicate(Second != NULL ? Second : &EndDevicePathTemplate);
  }
  if (Second == NULL) {
    return DevPathDuplicate(First);
  }
  UINTN FirstSize = DevPathSize(First);
  UINTN SecondSize = DevPathSize(Second);
  if (FirstSize == 0 || SecondSize == 0) {
    return NULL;
  }
  // Only the first path's final end node goes; its end-of-instance nodes stay, so the second
  // path continues the first one's last instance.
  UINT8 *Result = (UINT8 *)PoolAlloc(FirstSize + SecondSize - END_DEVICE_PATH_LENGTH);
  if (Result == NULL) {
    return NULL;
  }
  MemCopy(Result, First, FirstSize);
  MemCopy(Result + FirstSize - END_DEVICE_PATH_LENGTH, Second, SecondSize);
  return (EFI_DEVICE_PATH_PROTOCOL *)Result;
}

EFI_DEVICE_PATH_PROTOCOL *DevPathAppendNode(CONST EFI_DEVICE_PATH_PROTOCOL *Path,
                                            CONST EFI_DEVICE_PATH_PROTOCOL *Node) {
  if (Node == NULL) {
    return DevPathDuplicate(Path != NULL ? Path : &EndDevicePathTemplate);
  }
  // The node behaves as the one-node path "node, end": a node shorter than its header makes
  // that path invalid, and an end-of-path node ends it at once (valid only with Length 4).
  UINT16 NodeLength = DevPathNodeLength(Node);
  if (NodeLength < END_DEVICE_PATH_LENGTH) {
    return NULL;
  }
  if (DevPathIsEndOfPath(Node)) {
    if (NodeLength != END_DEVICE_PATH_LENGTH) {
      return NULL;
    }
    return DevPathDuplicate(Path != NULL ? Path : &EndDevicePathTemplate);
  }
  UINTN PathSize = END_DEVICE_PATH_LENGTH;
  if (Path != NULL) {
    PathSize = DevPathSize(Path);
    if (PathSize == 0) {
      return NULL;
    }
  }
  UINTN Prefix = PathSize - END_DEVICE_PATH_LENGTH;
  UINT8 *Result = (UINT8 *)PoolAlloc(Prefix + NodeLength + END_DEVICE_PATH_LENGTH);
  if (Result == NULL) {
    return NULL;
  }
  if (Prefix != 0) {
    MemCopy(Result, Path, Prefix);
  }
  MemCopy(Result + Prefix, Node, NodeLength);
  MemCopy(Result + Prefix + NodeLength, &EndDevicePathTemplate, END_DEVICE_PATH_LENGTH);
  return (EFI_DEVICE_PATH_PROTOCOL *)Result;
}

EFI_DEVICE_PATH_PROTOCOL *DevPathCreateNode(UINT8 Type, UINT8 SubType, UINT16 Length) {
  if (Length < END_DEVICE_PATH_LENGTH) {
    return NULL;
  }
  EFI_DEVICE_PATH_PROTOCOL *Node = (EFI_DEVICE_PATH_PROTOCOL *)PoolAllocZero(Length);
  if (Node == NULL) {
    return NULL;
  }
  Node->Type = Type;
  Node->SubType = SubType;
  DevPathSetNodeLength(Node, Length);
  return Node;
}

EFI_DEVICE_PATH_PROTOCOL *DevPathOfHandle(EFI_HANDLE Handle) {
  static CONST EFI_GUID DevicePathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;
  VOID *Interface = NULL;
  if (EFI_ERROR(gBootServices->HandleProtocol(Handle, &DevicePathGuid, &Interface))) {
    return NULL;
  }
  return (EFI_DEVICE_PATH_PROTOCOL *)Interface;
}

BOOLEAN DevPathIsEqual(CONST EFI_DEVICE_PATH_PROTOCOL *A, CONST EFI_DEVICE_PATH_PROTOCOL *B) {
  UINTN SizeA = DevPathSize(A);
  UINTN SizeB = DevPathSize(B);
  if (SizeA != SizeB) {
    return FALSE;
  }
  if (SizeA == 0 || A == B) {
    return TRUE;
  }
  return MemCompare(A, B, SizeA) == 0;
}
