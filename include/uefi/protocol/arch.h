// PI architectural protocols: the core installs them as they become usable; their interfaces
// are empty where only the installation matters.
#pragma once

#include "uefi/base.h"

// Installed once non-volatile variables can be written; interface is NULL.
#define EFI_VARIABLE_WRITE_ARCH_PROTOCOL_GUID                                                                          \
  EFI_GUID_VALUE(0x6441f818, 0x6362, 0x4e44, 0xb5, 0x70, 0x7d, 0xba, 0x31, 0xdd, 0x24, 0x53)

// Installed once variables can be read; interface is NULL.
#define EFI_VARIABLE_ARCH_PROTOCOL_GUID                                                                                \
  EFI_GUID_VALUE(0x1e5668e2, 0x8481, 0x11d4, 0xbc, 0xf1, 0x00, 0x80, 0xc7, 0x3c, 0x88, 0x81)
