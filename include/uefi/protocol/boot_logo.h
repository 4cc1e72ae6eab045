// Boot Logo protocol: tells the platform which logo, if any, is on the screen.
#pragma once

#include <stddef.h>

#include "uefi/protocol/graphics_output.h"

#define EFI_BOOT_LOGO_PROTOCOL_GUID                                                                                    \
  EFI_GUID_VALUE(0xcdea2bd3, 0xfc25, 0x4c1c, 0xb9, 0x7c, 0xb3, 0x11, 0x86, 0x06, 0x49, 0x90)

struct EFI_BOOT_LOGO_PROTOCOL {
  // A null BltBuffer says that no logo is shown.
  EFI_STATUS(EFIAPI *SetBootLogo)
  (EFI_BOOT_LOGO_PROTOCOL *This, EFI_GRAPHICS_OUTPUT_BLT_PIXEL *BltBuffer, UINTN DestinationX, UINTN DestinationY,
   UINTN Width, UINTN Height);
};
static_assert(sizeof(EFI_BOOT_LOGO_PROTOCOL) == 8, "Boot Logo layout");
