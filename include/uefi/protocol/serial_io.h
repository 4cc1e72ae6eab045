// Serial I/O protocol of a UART (only its presence is used here).
#pragma once

#include "uefi/base.h"

#define EFI_SERIAL_IO_PROTOCOL_GUID                                                                                    \
  EFI_GUID_VALUE(0xbb25cf6f, 0xf1d4, 0x11d2, 0x9a, 0x0c, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0xfd)

struct EFI_SERIAL_IO_PROTOCOL {
  UINT32 Revision;
  VOID *Reset;
  VOID *SetAttributes;
  VOID *SetControl;
  VOID *GetControl;
  VOID *Write;
  VOID *Read;
  VOID *Mode;
};
static_assert(sizeof(EFI_SERIAL_IO_PROTOCOL) == 64, "Serial I/O layout");
