// The "VWO" wake boot record reader. The operating system can write the variable, so every size
// in it is checked against the bytes really read before anything points into it.
#include "bootpolicy/internal.h"
#include "lib/devicepath/devicepath.h"

// A path of nodes that ends with an end-of-entire-path node inside Limit bytes; end-of-instance
// nodes may separate instances.
static BOOLEAN PathEndsWithin(CONST UINT8 *Path, UINT64 Limit) {
  UINT64 Offset = 0;
  while (Limit - Offset >= END_DEVICE_PATH_LENGTH) {
    CONST EFI_DEVICE_PATH_PROTOCOL *Node = (CONST EFI_DEVICE_PATH_PROTOCOL *)(Path + Offset);
    UINT16 Length = DevPathNodeLength(Node);
    if (Length < END_DEVICE_PATH_LENGTH || Length > Limit - Offset) {
      return FALSE;
    }
    if (DevPathIsEndOfPath(Node)) {
      return Length == END_DEVICE_PATH_LENGTH;
    }
    Offset += Length;
  }
  return FALSE;
}

BOOLEAN ParseWolBootRecord(CONST UINT8 *Record, UINTN Size, WOL_BOOT_REQUEST *Request) {
  if (Record == nullptr || Request == nullptr || Size < WOL_BOOT_RECORD_MIN_SIZE) {
    return FALSE;
  }
  UINT64 Room = (UINT64)Size - WOL_BOOT_RECORD_OVERHEAD;
  UINT64 PathSize = WolRecordReadU64(Record);
  if (PathSize < END_DEVICE_PATH_LENGTH || PathSize > Room) {
    return FALSE;
  }
  CONST UINT8 *Path = Record + WOL_BOOT_RECORD_PATH_OFFSET;
  if (!PathEndsWithin(Path, PathSize)) {
    return FALSE;
  }
  UINT64 DataSize = WolRecordReadU64(Path + PathSize);
  if (DataSize > Room - PathSize) {
    return FALSE;
  }
  Request->Path = (EFI_DEVICE_PATH_PROTOCOL *)Path;
  Request->Data = DataSize != 0 ? (VOID *)(Record + WOL_BOOT_RECORD_OVERHEAD + PathSize) : nullptr;
  Request->DataSize = (UINT32)DataSize;
  return TRUE;
}
