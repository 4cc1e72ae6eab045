// UEFI capsules: the capsule header and the PI HOB that hands a capsule in memory to DXE.
#pragma once

#include "uefi/base.h"
#include "uefi/hob.h"
#include "uefi/tables.h"

#define EFI_HOB_TYPE_UEFI_CAPSULE 0x000B

// Capsule request variables of the capsule runtime service.
#define EFI_CAPSULE_VENDOR_GUID                                                                                        \
  EFI_GUID_VALUE(0x711c703f, 0xc285, 0x4b10, 0xa3, 0xb0, 0x36, 0xec, 0xbd, 0x3c, 0x8b, 0xe2)

// EFI_CAPSULE_HEADER itself comes with the runtime services (UpdateCapsule).
static_assert(offsetof(EFI_CAPSULE_HEADER, HeaderSize) == 16, "capsule header layout");
static_assert(offsetof(EFI_CAPSULE_HEADER, Flags) == 20, "capsule header layout");
static_assert(offsetof(EFI_CAPSULE_HEADER, CapsuleImageSize) == 24, "capsule header layout");
static_assert(sizeof(EFI_CAPSULE_HEADER) == 28, "capsule header layout");

struct EFI_HOB_UEFI_CAPSULE {
  EFI_HOB_GENERIC_HEADER Header;
  EFI_PHYSICAL_ADDRESS BaseAddress;
  UINT64 Length; // bytes of the capsule in memory
};
static_assert(offsetof(EFI_HOB_UEFI_CAPSULE, BaseAddress) == 8, "capsule HOB layout");
static_assert(offsetof(EFI_HOB_UEFI_CAPSULE, Length) == 16, "capsule HOB layout");
static_assert(sizeof(EFI_HOB_UEFI_CAPSULE) == 24, "capsule HOB layout");
