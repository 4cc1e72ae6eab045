// PI hand-off block formats.
#pragma once

#include "uefi/base.h"

// Describes the hand-off block list that early firmware leaves for later phases. The GUID names
// the list in the system's configuration table; the blocks lie back to back, each opening with the
// generic header, and a reader picks a struct by type until it meets the end type.
#define HOB_LIST_GUID EFI_GUID_VALUE(0x7739f24c, 0x93d7, 0x11d4, 0x9a, 0x3a, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0x4d)

#define EFI_HOB_TYPE_HANDOFF             0x0001
#define EFI_HOB_TYPE_MEMORY_ALLOCATION   0x0002
#define EFI_HOB_TYPE_RESOURCE_DESCRIPTOR 0x0003
#define EFI_HOB_TYPE_GUID_EXTENSION      0x0004
#define EFI_HOB_TYPE_END_OF_HOB_LIST     0xFFFF

typedef UINT32 EFI_BOOT_MODE;
#define BOOT_WITH_FULL_CONFIGURATION 0x00
#define BOOT_ON_S3_RESUME            0x11
#define BOOT_ON_S4_RESUME            0x05
#define BOOT_ON_FLASH_UPDATE         0x12

struct EFI_HOB_GENERIC_HEADER {
  UINT16 HobType;
  // Bytes of the whole block, header included, so adding it to the block's address gives the next
  // one.
  UINT16 HobLength;
  UINT32 Reserved;
};
static_assert(sizeof(EFI_HOB_GENERIC_HEADER) == 8, "HOB header layout");

struct EFI_HOB_HANDOFF_INFO_TABLE {
  EFI_HOB_GENERIC_HEADER Header;
  UINT32 Version;
  EFI_BOOT_MODE BootMode;
  EFI_PHYSICAL_ADDRESS EfiMemoryTop;
  EFI_PHYSICAL_ADDRESS EfiMemoryBottom;
  EFI_PHYSICAL_ADDRESS EfiFreeMemoryTop;
  EFI_PHYSICAL_ADDRESS EfiFreeMemoryBottom;
  EFI_PHYSICAL_ADDRESS EfiEndOfHobList;
};
static_assert(offsetof(EFI_HOB_HANDOFF_INFO_TABLE, BootMode) == 12, "PHIT layout");
static_assert(sizeof(EFI_HOB_HANDOFF_INFO_TABLE) == 56, "PHIT layout");

// Name tells the blocks of this type apart; the data takes HobLength - 24 bytes.
struct EFI_HOB_GUID_TYPE {
  EFI_HOB_GENERIC_HEADER Header;
  EFI_GUID Name;
  // data follows at byte 24
};
static_assert(sizeof(EFI_HOB_GUID_TYPE) == 24, "GUID extension HOB layout");
