// Load option checks and the driver option record. Driver#### and Boot#### are written by the
// operating system, so every length in them is checked against the bytes actually read before
// anything behind it is touched.
#include "bootpolicy/internal.h"
#include "lib/devicepath/devicepath.h"
#include "uefi/load_option.h"

namespace {

// Size in bytes (terminator included) of the description at offset 6, or 0 when its
// terminator is not within the data.
UINTN DescriptionSize(CONST UINT8 *Data, UINTN Size) {
  for (UINTN At = EFI_LOAD_OPTION_DESCRIPTION_OFFSET; At + 2 <= Size; At += 2) {
    if (ReadLe16(Data + At) == 0) {
      return At + 2 - EFI_LOAD_OPTION_DESCRIPTION_OFFSET;
    }
  }
  return 0;
}

} // namespace

namespace {

// The part both kinds of option share: more than the attributes and FilePathListLength, and a
// description whose terminator is inside the data. Head is where the path starts.
BOOLEAN ReadOptionHead(CONST UINT8 *Data, UINTN Size, UINTN *Head, UINTN *PathLength) {
  if (Data == nullptr || Size <= EFI_LOAD_OPTION_DESCRIPTION_OFFSET) {
    return FALSE;
  }
  UINTN Description = DescriptionSize(Data, Size);
  *Head = EFI_LOAD_OPTION_DESCRIPTION_OFFSET + Description;
  *PathLength = ReadLe16(Data + 4);
  return Description != 0;
}

} // namespace

BOOLEAN IsValidDriverOption(CONST UINT8 *Data, UINTN Size) {
  UINTN Head = 0, PathLength = 0;
  if (!ReadOptionHead(Data, Size, &Head, &PathLength) || PathLength == 0 || Head + PathLength > Size) {
    return FALSE;
  }
  // Every node header and node of the path, its end node too, lies inside the list.
  return DevPathSizeWithin((CONST EFI_DEVICE_PATH_PROTOCOL *)(Data + Head), PathLength, PathLength, DevPathEndWithin) !=
         0;
}

BOOLEAN IsValidBootOption(CONST UINT8 *Data, UINTN Size) {
  UINTN Head = 0, PathLength = 0;
  if (!ReadOptionHead(Data, Size, &Head, &PathLength)) {
    return FALSE;
  }
  // The nodes before the end node start inside FilePathListLength; the end node counts wherever
  // it starts. No header is read past the bytes present.
  UINTN PathSize =
      DevPathSizeWithin((CONST EFI_DEVICE_PATH_PROTOCOL *)(Data + Head), Size - Head, PathLength, DevPathEndAnywhere);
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
    PoolFree(Part);
  }
  PoolFree(Option);
}

EFI_STATUS ParseDriverOption(UINTN Size, CONST UINT8 *Data, UINT16 OptionNumber, DRIVER_OPTION **Option) {
  *Option = nullptr;
  if (Size == 0 || !IsValidDriverOption(Data, Size)) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN Description = DescriptionSize(Data, Size);
  UINT16 PathLength = ReadLe16(Data + 4);
  UINTN OptionalAt = EFI_LOAD_OPTION_DESCRIPTION_OFFSET + Description + PathLength;
  DRIVER_OPTION *Record = (DRIVER_OPTION *)PoolAllocZero(sizeof(DRIVER_OPTION));
  if (Record == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  Record->OptionNumber = OptionNumber;
  Record->Attributes = ReadLe32(Data);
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
