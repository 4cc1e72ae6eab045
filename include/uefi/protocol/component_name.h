// Component Name protocols: the EFI 1.1 one (ISO 639-2 languages) and Component Name 2 (RFC 4646).
// Both share one layout.
#pragma once

#include "uefi/base.h"

// Declares the interface through which a driver gives readable names for itself and its
// controllers. The two GUIDs differ only in how languages are written.
#define EFI_COMPONENT_NAME_PROTOCOL_GUID                                                                               \
  EFI_GUID_VALUE(0x107a772c, 0xd5e1, 0x11d4, 0x9a, 0x46, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0x4d)
#define EFI_COMPONENT_NAME2_PROTOCOL_GUID                                                                              \
  EFI_GUID_VALUE(0x6a7a5cff, 0xe8d9, 0x4f70, 0xba, 0xda, 0x75, 0xab, 0x30, 0x25, 0xce, 0x14)

struct EFI_COMPONENT_NAME2_PROTOCOL {
  EFI_STATUS(EFIAPI *GetDriverName)(EFI_COMPONENT_NAME2_PROTOCOL *This, CONST CHAR8 *Language, CHAR16 **DriverName);
  EFI_STATUS(EFIAPI *GetControllerName)
  (EFI_COMPONENT_NAME2_PROTOCOL *This, EFI_HANDLE ControllerHandle, EFI_HANDLE ChildHandle, CONST CHAR8 *Language,
   CHAR16 **ControllerName);
  // ISO 639-2 codes run together in threes, as in "engfra"; RFC 4646 tags are separated by
  // semicolons, as in "en;fr".
  CONST CHAR8 *SupportedLanguages;
};
static_assert(sizeof(EFI_COMPONENT_NAME2_PROTOCOL) == 24, "Component Name 2 layout");

// One type serves both, so only the GUID tells a caller which language format to pass.
typedef EFI_COMPONENT_NAME2_PROTOCOL EFI_COMPONENT_NAME_PROTOCOL;
