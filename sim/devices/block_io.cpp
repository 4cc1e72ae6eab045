// Block I/O model: media of the configured size that reads as zeros and keeps no writes.
#include "sim/devices/block_io.h"

#include <cstring>

#include "sim/core/firmware.h"

namespace sim::devices {

struct BlockIoAccess {
  static BlockDevice *Self(EFI_BLOCK_IO_PROTOCOL *p) {
    return reinterpret_cast<BlockDevice::Wrap *>(p)->self;
  }
  static EFI_STATUS Check(EFI_BLOCK_IO_PROTOCOL *This, const char *member, UINT32 media_id, EFI_LBA lba, UINTN size,
                          VOID *buffer) {
    if (!This) {
      return EFI_INVALID_PARAMETER;
    }
    BlockDevice *d = Self(This);
    EFI_STATUS st;
    if (d->faults_.Failing(member, &st)) {
      return st;
    }
    if (media_id != d->media_.MediaId) {
      return EFI_MEDIA_CHANGED;
    }
    if (!buffer || size % d->media_.BlockSize) {
      return size % d->media_.BlockSize ? EFI_BAD_BUFFER_SIZE : EFI_INVALID_PARAMETER;
    }
    if (lba > d->media_.LastBlock || size / d->media_.BlockSize > d->media_.LastBlock - lba + 1) {
      return EFI_INVALID_PARAMETER;
    }
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI Reset(EFI_BLOCK_IO_PROTOCOL *This, BOOLEAN) {
    if (!This) {
      return EFI_INVALID_PARAMETER;
    }
    EFI_STATUS st;
    return Self(This)->faults_.Failing("Reset", &st) ? st : EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI Read(EFI_BLOCK_IO_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba, UINTN Size, VOID *Buffer) {
    EFI_STATUS st = Check(This, "ReadBlocks", MediaId, Lba, Size, Buffer);
    if (st == EFI_SUCCESS) {
      std::memset(Buffer, 0, Size);
    }
    return st;
  }
  static EFI_STATUS EFIAPI Write(EFI_BLOCK_IO_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba, UINTN Size, VOID *Buffer) {
    return Check(This, "WriteBlocks", MediaId, Lba, Size, Buffer);
  }
  static EFI_STATUS EFIAPI Flush(EFI_BLOCK_IO_PROTOCOL *This) {
    if (!This) {
      return EFI_INVALID_PARAMETER;
    }
    EFI_STATUS st;
    return Self(This)->faults_.Failing("FlushBlocks", &st) ? st : EFI_SUCCESS;
  }
};

BlockDevice::BlockDevice(const BlockDeviceConfig &config) : config_(config) {
  media_.MediaId = 1;
  media_.RemovableMedia = config.removable;
  media_.MediaPresent = TRUE;
  media_.LogicalPartition = config.partition;
  media_.ReadOnly = FALSE;
  media_.WriteCaching = FALSE;
  media_.BlockSize = config.block_size;
  media_.IoAlign = 1;
  media_.LastBlock = config.blocks ? config.blocks - 1 : 0;
  media_.LogicalBlocksPerPhysicalBlock = 1;
  wrap_.proto = {EFI_BLOCK_IO_PROTOCOL_REVISION3,
                 &media_,
                 BlockIoAccess::Reset,
                 BlockIoAccess::Read,
                 BlockIoAccess::Write,
                 BlockIoAccess::Flush};
  wrap_.self = this;
}

bool BlockDevice::Install(Firmware &fw) {
  if (handle_) {
    return false;
  }
  EFI_GUID g = EFI_BLOCK_IO_PROTOCOL_GUID;
  handle_ = fw.InstallProtocol(nullptr, g, protocol());
  return handle_ != nullptr;
}

} // namespace sim::devices
