// PI firmware volumes: the volume header, its extension header and entries, the FFS file
// header, and the signed-contents entry with its certificate (UEFI WIN_CERTIFICATE_UEFI_GUID).
#pragma once

#include "uefi/base.h"

// Describes how a firmware volume is laid out in memory, from its header down to files and
// signatures. A reader checks the signature in the volume header, follows ExtHeaderOffset to the
// extension header when it is not zero, and steps through the entries after it by their sizes. A
// GUID-typed entry can carry a certificate, whose own type GUID says how its data is laid out. The
// structs hold only the fixed parts, so variable data is reached by adding the sizes asserted
// here.
#define EFI_FVH_SIGNATURE 0x4856465Fu // "_FVH"

// One run of NumBlocks blocks of Length bytes each; an entry with both fields zero ends the map.
struct EFI_FV_BLOCK_MAP_ENTRY {
  UINT32 NumBlocks;
  UINT32 Length;
};
static_assert(sizeof(EFI_FV_BLOCK_MAP_ENTRY) == 8, "block map layout");

struct EFI_FIRMWARE_VOLUME_HEADER {
  UINT8 ZeroVector[16];
  EFI_GUID FileSystemGuid;
  UINT64 FvLength; // bytes of the whole volume, header included
  UINT32 Signature;
  UINT32 Attributes;
  // The fixed part is 56 bytes and each map entry adds 8, so a volume with one run and the ending
  // entry has 56 + 2 * 8 = 72.
  UINT16 HeaderLength; // bytes of this header with its block map
  // Chosen so that the 16-bit words of the header, over HeaderLength bytes, add up to zero modulo
  // 65536.
  UINT16 Checksum;
  // Counted in bytes from the start of the volume.
  UINT16 ExtHeaderOffset; // 0: no extension header
  UINT8 Reserved[1];
  UINT8 Revision;
  // Declared with one element but really as long as HeaderLength allows, so sizeof this struct is
  // not the header's length.
  EFI_FV_BLOCK_MAP_ENTRY BlockMap[1];
};
static_assert(offsetof(EFI_FIRMWARE_VOLUME_HEADER, FileSystemGuid) == 16, "volume header layout");
static_assert(offsetof(EFI_FIRMWARE_VOLUME_HEADER, FvLength) == 32, "volume header layout");
static_assert(offsetof(EFI_FIRMWARE_VOLUME_HEADER, Signature) == 40, "volume header layout");
static_assert(offsetof(EFI_FIRMWARE_VOLUME_HEADER, Attributes) == 44, "volume header layout");
static_assert(offsetof(EFI_FIRMWARE_VOLUME_HEADER, HeaderLength) == 48, "volume header layout");
static_assert(offsetof(EFI_FIRMWARE_VOLUME_HEADER, Checksum) == 50, "volume header layout");
static_assert(offsetof(EFI_FIRMWARE_VOLUME_HEADER, ExtHeaderOffset) == 52, "volume header layout");
static_assert(offsetof(EFI_FIRMWARE_VOLUME_HEADER, Revision) == 55, "volume header layout");
static_assert(offsetof(EFI_FIRMWARE_VOLUME_HEADER, BlockMap) == 56, "volume header layout");
static_assert(sizeof(EFI_FIRMWARE_VOLUME_HEADER) == 64, "volume header layout");

// The first entry starts at byte 20, directly after this struct, and ExtHeaderSize marks where the
// last one ends.
struct EFI_FIRMWARE_VOLUME_EXT_HEADER {
  EFI_GUID FvName;
  UINT32 ExtHeaderSize; // bytes of the extension header with all its entries
};
static_assert(offsetof(EFI_FIRMWARE_VOLUME_EXT_HEADER, ExtHeaderSize) == 16, "extension header layout");
static_assert(sizeof(EFI_FIRMWARE_VOLUME_EXT_HEADER) == 20, "extension header layout");

struct EFI_FIRMWARE_VOLUME_EXT_ENTRY {
  // Bytes of the entry with this header, hence the distance to the next one; a walk has to refuse
  // values below 4, as 0 would never advance.
  UINT16 ExtEntrySize;
  UINT16 ExtEntryType;
};
static_assert(sizeof(EFI_FIRMWARE_VOLUME_EXT_ENTRY) == 4, "extension entry layout");

#define EFI_FV_EXT_TYPE_OEM_TYPE  0x01
#define EFI_FV_EXT_TYPE_GUID_TYPE 0x02

struct EFI_FIRMWARE_VOLUME_EXT_ENTRY_GUID_TYPE {
  EFI_FIRMWARE_VOLUME_EXT_ENTRY Hdr;
  EFI_GUID FormatType;
  // data follows at byte 20
};
static_assert(offsetof(EFI_FIRMWARE_VOLUME_EXT_ENTRY_GUID_TYPE, FormatType) == 4, "GUID entry layout");
static_assert(sizeof(EFI_FIRMWARE_VOLUME_EXT_ENTRY_GUID_TYPE) == 20, "GUID entry layout");

#define EFI_FIRMWARE_CONTENTS_SIGNED_GUID                                                                              \
  EFI_GUID_VALUE(0x0f9d89e8, 0x9259, 0x4f76, 0xa5, 0xaf, 0x0c, 0x89, 0xe3, 0x40, 0x23, 0xdf)

// Authenticode-style certificates (UEFI).
#define WIN_CERT_TYPE_EFI_GUID 0x0EF1u

struct WIN_CERTIFICATE {
  // Counts the header as well as the certificate data: a GUID certificate holding an RSA block
  // takes 24 + 528 = 552 bytes.
  UINT32 dwLength;
  UINT16 wRevision;
  UINT16 wCertificateType;
};
static_assert(sizeof(WIN_CERTIFICATE) == 8, "certificate header layout");

// Applies when the header's wCertificateType is WIN_CERT_TYPE_EFI_GUID; CertType then selects the
// layout of the data.
struct WIN_CERTIFICATE_UEFI_GUID {
  WIN_CERTIFICATE Hdr;
  EFI_GUID CertType;
  // CertData follows at byte 24
};
static_assert(offsetof(WIN_CERTIFICATE_UEFI_GUID, CertType) == 8, "GUID certificate layout");
static_assert(sizeof(WIN_CERTIFICATE_UEFI_GUID) == 24, "GUID certificate layout");

#define EFI_CERT_TYPE_RSA2048_SHA256_GUID                                                                              \
  EFI_GUID_VALUE(0xa7717414, 0xc616, 0x4977, 0x94, 0x20, 0x84, 0x47, 0x12, 0xa7, 0x35, 0xbf)

// Certificate data for EFI_CERT_TYPE_RSA2048_SHA256_GUID. A 2048-bit modulus and its signature
// take 256 bytes each.
struct EFI_CERT_BLOCK_RSA_2048_SHA256 {
  EFI_GUID HashType;
  UINT8 PublicKey[256];
  UINT8 Signature[256];
};
static_assert(offsetof(EFI_CERT_BLOCK_RSA_2048_SHA256, PublicKey) == 16, "RSA block layout");
static_assert(offsetof(EFI_CERT_BLOCK_RSA_2048_SHA256, Signature) == 272, "RSA block layout");
static_assert(sizeof(EFI_CERT_BLOCK_RSA_2048_SHA256) == 528, "RSA block layout");

// FFS file header (the 24-byte form; Size is 24 bits, header included).
struct EFI_FFS_FILE_HEADER {
  EFI_GUID Name;
  UINT8 IntegrityCheck[2];
  UINT8 Type;
  UINT8 Attributes;
  // Three little-endian bytes, as no integer type is that wide: 34 12 00 means 0x1234 bytes.
  UINT8 Size[3];
  UINT8 State;
};
static_assert(offsetof(EFI_FFS_FILE_HEADER, Type) == 18, "FFS file header layout");
static_assert(offsetof(EFI_FFS_FILE_HEADER, Size) == 20, "FFS file header layout");
static_assert(offsetof(EFI_FFS_FILE_HEADER, State) == 23, "FFS file header layout");
static_assert(sizeof(EFI_FFS_FILE_HEADER) == 24, "FFS file header layout");

#define EFI_FV_FILETYPE_RAW      0x01
#define EFI_FV_FILETYPE_FREEFORM 0x02
