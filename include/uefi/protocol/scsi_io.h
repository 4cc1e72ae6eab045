// SCSI I/O protocol of a SCSI device (only its presence is used here).
#pragma once

#include "uefi/base.h"

#define EFI_SCSI_IO_PROTOCOL_GUID                                                                                      \
  EFI_GUID_VALUE(0x932f47e6, 0x2362, 0x4002, 0x80, 0x3e, 0x3c, 0xd5, 0x4b, 0x13, 0x8f, 0x85)

struct EFI_SCSI_IO_PROTOCOL {
  VOID *GetDeviceType;
  VOID *GetDeviceLocation;
  VOID *ResetBus;
  VOID *ResetDevice;
  VOID *ExecuteScsiCommand;
  UINT32 IoAlign;
};
static_assert(sizeof(EFI_SCSI_IO_PROTOCOL) == 48, "SCSI I/O layout");
