// The "VWO" wake boot record reader. The operating system can write the variable, so every size
// in it is checked against the bytes really read before anything points into it.
#include "bootpolicy/internal.h"
#include "lib/devicepath/devicepath.h"

BOOLEAN ParseWolBootRecord(CONST UINT8 *Record, UINTN Size, WOL_BOOT_REQUEST *Request) {
  if (Record == nullptr || Request == nullptr || Size < WOL_BOOT_RECORD_MIN_SIZE) {
    return FALSE;
  }
  UINT64 Room = (UINT64)Size - WOL_BOOT_RECORD_OVERHEAD;
  UINT64 PathSize = ReadLe64(Record);
  if (PathSize < END_DEVICE_PATH_LENGTH || PathSize > Room) {
    return FALSE;
  }
  CONST UINT8 *Path = Record + WOL_BOOT_RECORD_PATH_OFFSET;
  // Nodes (end-of-instance ones among them) up to an end node of 4 bytes, all within N bytes.
  if (DevPathSizeWithin((CONST EFI_DEVICE_PATH_PROTOCOL *)Path, PathSize, PathSize, DevPathEndOfFour) == 0) {
    return FALSE;
  }
  UINT64 DataSize = ReadLe64(Path + PathSize);
  if (DataSize > Room - PathSize) {
    return FALSE;
  }
  Request->Path = (EFI_DEVICE_PATH_PROTOCOL *)Path;
  Request->Data = DataSize != 0 ? (VOID *)(Record + WOL_BOOT_RECORD_OVERHEAD + PathSize) : nullptr;
  Request->DataSize = (UINT32)DataSize;
  return TRUE;
}
