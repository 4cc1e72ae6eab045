// EFI_LOAD_OPTION: the value of a Boot#### or Driver#### variable.
#pragma once

#include "uefi/base.h"

// Attributes.
#define LOAD_OPTION_ACTIVE          0x00000001u
#define LOAD_OPTION_FORCE_RECONNECT 0x00000002u
#define LOAD_OPTION_HIDDEN          0x00000008u
#define LOAD_OPTION_CATEGORY        0x00001F00u
#define LOAD_OPTION_CATEGORY_BOOT   0x00000000u
#define LOAD_OPTION_CATEGORY_APP    0x00000100u

// The fixed head. Packed fields follow it, none aligned: Description (UCS-2, terminated),
// FilePathList (FilePathListLength bytes of device path instances), OptionalData (the rest).
#pragma pack(push, 1)
struct EFI_LOAD_OPTION {
  UINT32 Attributes;
  UINT16 FilePathListLength;
};
#pragma pack(pop)
static_assert(sizeof(EFI_LOAD_OPTION) == 6, "load option layout");
static_assert(offsetof(EFI_LOAD_OPTION, FilePathListLength) == 4, "load option layout");

#define EFI_LOAD_OPTION_DESCRIPTION_OFFSET 6u
