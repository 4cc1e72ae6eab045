// Load option checks and the driver option record. Driver#### and Boot#### are written by the
// operating system, so every length in them is checked against the bytes actually read before
// anything behind it is touched.
#include "bootpolicy/internal.h"
#include "lib/devicepath/devicepath.h"
#include "uefi/load_option.h"

namespace {

UINT16 ReadU16(CONST UINT8 *At) {
  return (UINT16)(At[0] | (At[1] << 8));
}

// Size in bytes (terminator included) of the description at offset 6, or 0 when its
// terminator is not within the data.
UINTN DescriptionSize(CONST UINT8 *Data, UINTN Size) {
  for (UINTN At = EFI_LOAD_OPTION_DESCRIPTION_OFFSET; At + 2 <= Size; At += 2) {
    if (ReadU16(Data + At) == 0) {
      return At + 2 - EFI_LOAD_OPTION_DESCRIPTION_OFFSET;
    }
  }
  return 0;
}

} // namespace

UINTN BoundedPathSize(CONST EFI_DEVICE_PATH_PROTOCOL *Path, UINTN Bound, UINTN Present) {
  if (Path == nullptr) {
    return 0;
  }
  CONST UINT8 *Start = (CONST UINT8 *)Path;
  UINTN Offset = 0;
  for (;;) {
    if (Offset + END_DEVICE_PATH_LENGTH > Present) {
      return 0;
    }
    CONST EFI_DEVICE_PATH_PROTOCOL *Node = (CONST EFI_DEVICE_PATH_PROTOCOL *)(Start + Offset);
    // The end node counts wherever it starts; every other node must start below the bound.
    if (DevPathIsEndOfPath(Node)) {
      return Offset + END_DEVICE_PATH_LENGTH;
    }
    if (Offset >= Bound) {
      return 0;
    }
    UINT16 Length = DevPathNodeLength(Node);
    if (Length < END_DEVICE_PATH_LENGTH) {
      return 0;
    }
    Offset += Length;
  }
}

BOOLEAN IsValidDriverOption(CONST UINT8 *Data, UINTN Size) {
  if (Data == nullptr || Size <= EFI_LOAD_OPTION_DESCRIPTION_OFFSET) {
    return FALSE;
  }
  UINTN Description = DescriptionSize(Data, Size);
  if (Description == 0) {
    return FALSE;
  }
  UINTN PathLength = ReadU16(Data + 4);
  if (PathLength == 0 || EFI_LOAD_OPTION_DESCRIPTION_OFFSET + Description + PathLength > Size) {
    return FALSE;
  }
  CONST UINT8 *Path = Data + EFI_LOAD_OPTION_DESCRIPTION_OFFSET + Description;
  UINTN Sum = 0;
  for (;;) {
    // The header itself must lie inside the list before its length is read.
    if (Sum + END_DEVICE_PATH_LENGTH > PathLength) {
      return FALSE;
    }
    CONST EFI_DEVICE_PATH_PROTOCOL *Node = (CONST EFI_DEVICE_PATH_PROTOCOL *)(Path + Sum);
    UINT16 Length = DevPathNodeLength(Node);
    if (Length < END_DEVICE_PATH_LENGTH || Sum + Length > PathLength) {
      return FALSE;
    }
    Sum += Length;
    if (DevPathIsEndOfPath(Node)) {
      return TRUE;
    }
  }
}

BOOLEAN IsValidBootOption(CONST UINT8 *Data, UINTN Size) {
  if (Data == nullptr || Size <= EFI_LOAD_OPTION_DESCRIPTION_OFFSET) {
    return FALSE;
  }
  UINTN Description = DescriptionSize(Data, Size);
  if (Description == 0) {
    return FALSE;
  }
  UINTN PathLength = ReadU16(Data + 4);
  UINTN Head = EFI_LOAD_OPTION_DESCRIPTION_OFFSET + Description;
  // The walk follows FilePathListLength but never reads a header past the bytes present.
  UINTN PathSize = BoundedPathSize((CONST EFI_DEVICE_PATH_PROTOCOL *)(Data + Head), PathLength, Size - Head);
  if (PathSize == 0) {
    return FALSE;
  }
  return Size >= Head + (PathSize > PathLength ? PathSize : PathLength);
}

VOID FreeDriverOption(DRIVER_OPTION *Option) {
  if (Option == nullptr) {
    return;
  }
  VOID *Parts[] = {Option->Description, Option->FilePath, Option->OptionalData};
  for (VOID *Part : Parts) {
    if (Part != nullptr) {
      PoolFree(Part);
    }
  }
  PoolFree(Option);
}

EFI_STATUS ParseDriverOption(UINTN Size, CONST UINT8 *Data, UINT16 OptionNumber, DRIVER_OPTION **Option) {
  *Option = nullptr;
  if (Size == 0 || !IsValidDriverOption(Data, Size)) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN Description = DescriptionSize(Data, Size);
  UINT16 PathLength = ReadU16(Data + 4);
  UINTN OptionalAt = EFI_LOAD_OPTION_DESCRIPTION_OFFSET + Description + PathLength;
  DRIVER_OPTION *Record = (DRIVER_OPTION *)PoolAllocZero(sizeof(DRIVER_OPTION));
  if (Record == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  Record->OptionNumber = OptionNumber;
  Record->Attributes = (UINT32)Data[0] | ((UINT32)Data[1] << 8) | ((UINT32)Data[2] << 16) | ((UINT32)Data[3] << 24);
  Record->DescriptionSize = Description;
  Record->Description = (CHAR16 *)PoolAllocCopy(Description, Data + EFI_LOAD_OPTION_DESCRIPTION_OFFSET);
  Record->FilePathListLength = PathLength;
  Record->FilePath =
      (EFI_DEVICE_PATH_PROTOCOL *)PoolAllocCopy(PathLength, Data + EFI_LOAD_OPTION_DESCRIPTION_OFFSET + Description);
  Record->OptionalDataSize = (UINT32)(Size - OptionalAt);
  if (Record->OptionalDataSize != 0) {
    Record->OptionalData = PoolAllocCopy(Record->OptionalDataSize, Data + OptionalAt);
  }
  if (Record->Description == nullptr || Record->FilePath == nullptr ||
      (Record->OptionalDataSize != 0 && Record->OptionalData == nullptr)) {
    FreeDriverOption(Record);
    return EFI_OUT_OF_RESOURCES;
  }
  *Option = Record;
  return EFI_SUCCESS;
}
