// Driver Supported EFI Version protocol: the UEFI revision a driver was written for.
#pragma once

#include "uefi/base.h"

#define EFI_DRIVER_SUPPORTED_EFI_VERSION_PROTOCOL_GUID                                                                 \
  EFI_GUID_VALUE(0x5c198761, 0x16a8, 0x4e69, 0x97, 0x2c, 0x89, 0xd6, 0x79, 0x54, 0xf8, 0x1d)

struct EFI_DRIVER_SUPPORTED_EFI_VERSION_PROTOCOL {
  UINT32 Length; // size of this structure
  UINT32 FirmwareVersion;
};
static_assert(sizeof(EFI_DRIVER_SUPPORTED_EFI_VERSION_PROTOCOL) == 8, "Driver Supported EFI Version layout");
