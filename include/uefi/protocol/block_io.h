// Block I/O protocol: a whole disk or one logical partition of it.
#pragma once

#include <stddef.h>

#include "uefi/base.h"

// Declares block-level access to a disk or partition: a media record describes the blocks, and the
// functions move whole blocks by address. A caller reads Media first, then passes its MediaId and
// buffers sized in multiples of BlockSize.
#define EFI_BLOCK_IO_PROTOCOL_GUID                                                                                     \
  EFI_GUID_VALUE(0x964e5b21, 0x6459, 0x11d2, 0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b)

#define EFI_BLOCK_IO_PROTOCOL_REVISION2 0x00020001ull
#define EFI_BLOCK_IO_PROTOCOL_REVISION3 0x0002001full

struct EFI_BLOCK_IO_MEDIA {
  // Changes when the medium is swapped, so a request with an old value fails instead of reaching
  // the wrong disk.
  UINT32 MediaId;
  BOOLEAN RemovableMedia;
  BOOLEAN MediaPresent;
  BOOLEAN LogicalPartition; // TRUE for a partition, FALSE for the whole device
  BOOLEAN ReadOnly;
  BOOLEAN WriteCaching;
  // The five flags end at byte 9, and three padding bytes put this on byte 12.
  UINT32 BlockSize; // bytes
  UINT32 IoAlign;
  // The last address, not a count: 2047 with 512-byte blocks means 2048 * 512 bytes, 1 MiB.
  EFI_LBA LastBlock;
  // This and the next field are valid from REVISION2 on, the last one from REVISION3.
  EFI_LBA LowestAlignedLba;
  UINT32 LogicalBlocksPerPhysicalBlock;
  UINT32 OptimalTransferLengthGranularity;
};
static_assert(sizeof(EFI_BLOCK_IO_MEDIA) == 48, "Block I/O media layout");
static_assert(offsetof(EFI_BLOCK_IO_MEDIA, LogicalPartition) == 6, "Block I/O media layout");
static_assert(offsetof(EFI_BLOCK_IO_MEDIA, BlockSize) == 12, "Block I/O media layout");
static_assert(offsetof(EFI_BLOCK_IO_MEDIA, LastBlock) == 24, "Block I/O media layout");

struct EFI_BLOCK_IO_PROTOCOL {
  UINT64 Revision;
  EFI_BLOCK_IO_MEDIA *Media;
  EFI_STATUS(EFIAPI *Reset)(EFI_BLOCK_IO_PROTOCOL *This, BOOLEAN ExtendedVerification);
  EFI_STATUS(EFIAPI *ReadBlocks)
  (EFI_BLOCK_IO_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize, VOID *Buffer);
  EFI_STATUS(EFIAPI *WriteBlocks)
  (EFI_BLOCK_IO_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize, VOID *Buffer);
  EFI_STATUS(EFIAPI *FlushBlocks)(EFI_BLOCK_IO_PROTOCOL *This);
};
static_assert(sizeof(EFI_BLOCK_IO_PROTOCOL) == 48, "Block I/O layout");
static_assert(offsetof(EFI_BLOCK_IO_PROTOCOL, Media) == 8, "Block I/O layout");
