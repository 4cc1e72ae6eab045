// Parsing of a flash-update capsule: capsule header, firmware volume, FFS files, the "$TFH"
// package and its regions. Nothing is trusted: every offset and size is checked in 64-bit
// arithmetic against the bytes that are really there before anything is read through it.
#include "bootpolicy/internal.h"
#include "lib/support/base.h"
#include "uefi/capsule.h"
#include "uefi/firmware_volume.h"

namespace {

CONST EFI_GUID gFirmwareImageFileGuid = FIRMWARE_IMAGE_FILE_GUID;
CONST EFI_GUID gPackagedImageFileGuid = PACKAGED_IMAGE_FILE_GUID;
CONST EFI_GUID gContentsSignedGuid = EFI_FIRMWARE_CONTENTS_SIGNED_GUID;
CONST EFI_GUID gRsa2048Sha256Guid = EFI_CERT_TYPE_RSA2048_SHA256_GUID;

#define FFS_ALIGNMENT       8u
#define VOLUME_FIXED_HEADER offsetof(EFI_FIRMWARE_VOLUME_HEADER, BlockMap)

UINT64 AlignUp8(UINT64 Value) {
  return (Value + (FFS_ALIGNMENT - 1)) & ~(UINT64)(FFS_ALIGNMENT - 1);
}

// The volume's length and where its first file begins, both within `Available` bytes.
EFI_STATUS CheckVolume(CONST UINT8 *Volume, UINT64 Available, UINT64 *Length, UINT64 *FirstFile) {
  if (Available < VOLUME_FIXED_HEADER) {
    return EFI_VOLUME_CORRUPTED;
  }
  UINT64 FvLength = ReadLe64(Volume + offsetof(EFI_FIRMWARE_VOLUME_HEADER, FvLength));
  UINT64 HeaderLength = ReadLe16(Volume + offsetof(EFI_FIRMWARE_VOLUME_HEADER, HeaderLength));
  UINT64 ExtOffset = ReadLe16(Volume + offsetof(EFI_FIRMWARE_VOLUME_HEADER, ExtHeaderOffset));
  if (FvLength > Available || HeaderLength < VOLUME_FIXED_HEADER || HeaderLength > FvLength) {
    return EFI_VOLUME_CORRUPTED;
  }
  UINT64 First = HeaderLength;
  if (ExtOffset != 0) {
    if (ExtOffset + sizeof(EFI_FIRMWARE_VOLUME_EXT_HEADER) > FvLength) {
      return EFI_VOLUME_CORRUPTED;
    }
    UINT64 ExtSize = ReadLe32(Volume + ExtOffset + offsetof(EFI_FIRMWARE_VOLUME_EXT_HEADER, ExtHeaderSize));
    if (ExtSize < sizeof(EFI_FIRMWARE_VOLUME_EXT_HEADER) || ExtOffset + ExtSize > FvLength) {
      return EFI_VOLUME_CORRUPTED;
    }
    First = ExtOffset + ExtSize;
  }
  *Length = FvLength;
  *FirstFile = AlignUp8(First);
  return EFI_SUCCESS;
}

} // namespace

EFI_STATUS FindFfsFile(CONST VOID *Volume, UINT64 Available, CONST EFI_GUID *Name, CONST UINT8 **File, UINT32 *Size) {
  if (Volume == nullptr || File == nullptr || Size == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  CONST UINT8 *Base = (CONST UINT8 *)Volume;
  UINT64 FvLength = 0, Offset = 0;
  if (EFI_ERROR(CheckVolume(Base, Available, &FvLength, &Offset))) {
    return EFI_NOT_FOUND;
  }
  // Every file, the first one too, must have its whole header and body inside the volume; a
  // size below the header's would never move on.
  while (Offset + sizeof(EFI_FFS_FILE_HEADER) <= FvLength) {
    CONST UINT8 *Header = Base + Offset;
    CONST UINT8 *SizeBytes = Header + offsetof(EFI_FFS_FILE_HEADER, Size);
    UINT32 FileSize = ReadLe24(SizeBytes);
    if (FileSize < sizeof(EFI_FFS_FILE_HEADER) || Offset + FileSize > FvLength) {
      return EFI_NOT_FOUND;
    }
    EFI_GUID FileName;
    MemCopy(&FileName, Header, sizeof(FileName));
    if (Name == nullptr || GuidEqual(&FileName, Name)) {
      *File = Header;
      *Size = FileSize;
      return EFI_SUCCESS;
    }
    Offset = AlignUp8(Offset + FileSize);
  }
  return EFI_NOT_FOUND;
}

namespace {

// A "$TFH" candidate at `At`: valid when its fields hold and its region table lies inside the
// package with the regions' sizes, summed for it alone, no larger than the package.
BOOLEAN ValidFlashHeader(CONST UINT8 *Package, UINT64 Length, UINT64 At, UINT64 *Table, UINT32 *Count) {
  if (At + sizeof(FLASH_IMAGE_HEADER) > Length) {
    return FALSE;
  }
  CONST UINT8 *Header = Package + At;
  UINT32 Bound = ReadLe32(Header + offsetof(FLASH_IMAGE_HEADER, HeaderBound));
  UINT32 Entries = ReadLe32(Header + offsetof(FLASH_IMAGE_HEADER, RegionCount));
  UINT64 TableOffset = ReadLe32(Header + offsetof(FLASH_IMAGE_HEADER, RegionTable));
  if (ReadLe32(Header) != FLASH_IMAGE_SIGNATURE || Bound < 240 || Bound > 4096 ||
      ReadLe32(Header + offsetof(FLASH_IMAGE_HEADER, UpperBound)) <= Bound || Entries >= FLASH_IMAGE_MAX_REGIONS) {
    return FALSE;
  }
  if (TableOffset < FLASH_IMAGE_DEFAULT_TABLE || TableOffset >= Length) {
    TableOffset = At + FLASH_IMAGE_DEFAULT_TABLE;
  }
  if (TableOffset + (UINT64)Entries * sizeof(FLASH_REGION_ENTRY) > Length) {
    return FALSE;
  }
  UINT64 Total = 0;
  for (UINT32 Index = 0; Index < Entries; ++Index) {
    Total += ReadLe32(Package + TableOffset + (UINT64)Index * sizeof(FLASH_REGION_ENTRY) +
                      offsetof(FLASH_REGION_ENTRY, Size));
  }
  if (Total > Length) {
    return FALSE;
  }
  *Table = TableOffset;
  *Count = Entries;
  return TRUE;
}

// Whether the zero-terminated name at `At` is exactly "Bios", reading only inside the package.
BOOLEAN IsBiosName(CONST UINT8 *Package, UINT64 Length, UINT64 At) {
  static CONST CHAR8 kBios[] = "Bios";
  if (At + sizeof(kBios) > Length) {
    return FALSE;
  }
  return MemCompare(Package + At, kBios, sizeof(kBios)) == 0;
}

} // namespace

EFI_STATUS FindFlashRegion(CONST VOID *Package, UINT64 Length, CONST UINT8 **Region, UINT64 *Size) {
  if (Package == nullptr || Length == 0 || Region == nullptr || Size == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Region = nullptr;
  *Size = 0;
  CONST UINT8 *Base = (CONST UINT8 *)Package;
  UINT64 Table = 0;
  UINT32 Count = 0;
  UINT64 At = 0;
  for (; At < Length; At += FLASH_IMAGE_HEADER_ALIGN) {
    if (ValidFlashHeader(Base, Length, At, &Table, &Count)) {
      break;
    }
  }
  if (At >= Length) {
    return EFI_NOT_FOUND;
  }
  for (UINT32 Index = 0; Index < Count; ++Index) {
    CONST UINT8 *Entry = Base + Table + (UINT64)Index * sizeof(FLASH_REGION_ENTRY);
    if (!IsBiosName(Base, Length, ReadLe32(Entry + offsetof(FLASH_REGION_ENTRY, NameOffset)))) {
      continue;
    }
    UINT64 Offset = ReadLe32(Entry + offsetof(FLASH_REGION_ENTRY, Offset));
    UINT64 RegionSize = ReadLe32(Entry + offsetof(FLASH_REGION_ENTRY, Size));
    // The first "Bios" entry is the image: one that reaches past the package is no image at all.
    if (Offset + RegionSize > Length) {
      return EFI_NOT_FOUND;
    }
    *Region = Base + Offset;
    *Size = RegionSize;
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

namespace {

// The signed-contents entry, when the extension header carries one that the volume holds whole.
CONST UINT8 *FindSignature(CONST UINT8 *Volume, UINT64 FvLength) {
  UINT64 ExtOffset = ReadLe16(Volume + offsetof(EFI_FIRMWARE_VOLUME_HEADER, ExtHeaderOffset));
  if (ExtOffset == 0 || ExtOffset + SIGNATURE_DATA_OFFSET + SIGNATURE_DATA_SIZE > FvLength) {
    return nullptr;
  }
  CONST UINT8 *Ext = Volume + ExtOffset;
  EFI_GUID Format, CertType;
  MemCopy(&Format, Ext + SIGNATURE_FORMAT_OFFSET, sizeof(Format));
  MemCopy(&CertType, Ext + SIGNATURE_CERT_GUID_OFFSET, sizeof(CertType));
  if (ReadLe16(Ext + SIGNATURE_ENTRY_TYPE_OFFSET) != EFI_FV_EXT_TYPE_GUID_TYPE ||
      !GuidEqual(&Format, &gContentsSignedGuid) ||
      ReadLe16(Ext + SIGNATURE_CERT_TYPE_OFFSET) != WIN_CERT_TYPE_EFI_GUID ||
      !GuidEqual(&CertType, &gRsa2048Sha256Guid)) {
    return nullptr;
  }
  return Ext + SIGNATURE_DATA_OFFSET;
}

} // namespace

EFI_STATUS ParseFlashCapsule(CONST VOID *Capsule, UINT64 Length, FLASH_CAPSULE_VIEW *View) {
  if (Capsule == nullptr || View == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  MemZero(View, sizeof(*View));
  CONST UINT8 *Base = (CONST UINT8 *)Capsule;
  if (Length < sizeof(EFI_CAPSULE_HEADER)) {
    return EFI_VOLUME_CORRUPTED;
  }
  UINT64 HeaderSize = ReadLe32(Base + offsetof(EFI_CAPSULE_HEADER, HeaderSize));
  UINT64 ImageSize = ReadLe32(Base + offsetof(EFI_CAPSULE_HEADER, CapsuleImageSize));
  if (ImageSize > Length || HeaderSize < sizeof(EFI_CAPSULE_HEADER) || HeaderSize > ImageSize) {
    return EFI_VOLUME_CORRUPTED;
  }
  CONST UINT8 *Volume = Base + HeaderSize;
  UINT64 Available = ImageSize - HeaderSize;
  UINT64 FvLength = 0, FirstFile = 0;
  if (EFI_ERROR(CheckVolume(Volume, Available, &FvLength, &FirstFile))) {
    return EFI_VOLUME_CORRUPTED;
  }

  CONST UINT8 *File = nullptr;
  UINT32 FileSize = 0;
  CONST UINT8 *Image = nullptr;
  UINT64 Size = 0;
  if (!EFI_ERROR(FindFfsFile(Volume, FvLength, &gFirmwareImageFileGuid, &File, &FileSize))) {
    Image = File + sizeof(EFI_FFS_FILE_HEADER);
    Size = FileSize - sizeof(EFI_FFS_FILE_HEADER);
  } else if (EFI_ERROR(FindFfsFile(Volume, FvLength, &gPackagedImageFileGuid, &File, &FileSize)) ||
             FileSize == sizeof(EFI_FFS_FILE_HEADER) ||
             EFI_ERROR(FindFlashRegion(File + sizeof(EFI_FFS_FILE_HEADER), FileSize - sizeof(EFI_FFS_FILE_HEADER),
                                       &Image, &Size))) {
    return EFI_NOT_FOUND;
  }
  // The image describes itself at a fixed offset: an image too short to hold that is none.
  if (Size < (UINT64)IMAGE_INFO_OFFSET + sizeof(IMAGE_INFO)) {
    return EFI_NOT_FOUND;
  }
  View->ImageInfo = (CONST IMAGE_INFO *)(Image + IMAGE_INFO_OFFSET);
  View->Signature = FindSignature(Volume, FvLength);
  return EFI_SUCCESS;
}
