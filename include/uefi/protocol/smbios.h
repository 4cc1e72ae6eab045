// SMBIOS protocol (PI) and the configuration table GUIDs of the entry points; the structures
// themselves are in industry/smbios.h.
#pragma once

#include "industry/smbios.h"
#include "uefi/tables.h"

#define EFI_SMBIOS_PROTOCOL_GUID                                                                                       \
  EFI_GUID_VALUE(0x03583ff6, 0xcb36, 0x4940, 0x94, 0x7e, 0xb9, 0xb3, 0x9f, 0x4a, 0xfa, 0xf7)
// Configuration tables pointing at the 32-bit ("_SM_") and the 64-bit ("_SM3_") entry point.
#define SMBIOS_TABLE_GUID  EFI_GUID_VALUE(0xeb9d2d31, 0x2d88, 0x11d3, 0x9a, 0x16, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0x4d)
#define SMBIOS3_TABLE_GUID EFI_GUID_VALUE(0xf2fd1544, 0x9794, 0x4a2c, 0x99, 0x2e, 0xe5, 0xbb, 0xcf, 0x20, 0xe3, 0x94)

typedef UINT16 EFI_SMBIOS_HANDLE;
typedef UINT8 EFI_SMBIOS_TYPE;
typedef SMBIOS_TABLE_STRING EFI_SMBIOS_STRING;

// Add with this handle asks for a new one; GetNext starts from it and returns it at the end.
#define EFI_SMBIOS_HANDLE_PI_RESERVED ((EFI_SMBIOS_HANDLE)0xFFFE)
#define SMBIOS_HANDLE_PI_RESERVED     EFI_SMBIOS_HANDLE_PI_RESERVED
#define SMBIOS_HANDLE_RESERVED        ((EFI_SMBIOS_HANDLE)0xFFFF)
// Longest string (without its terminator) Add and UpdateString accept.
#define SMBIOS_STRING_MAX_LENGTH 64
#define SMBIOS_TYPE_END_OF_TABLE 127
#define SMBIOS_OEM_BEGIN         128

#pragma pack(push, 1)
typedef SMBIOS_STRUCTURE EFI_SMBIOS_TABLE_HEADER;

#pragma pack(pop)

struct EFI_SMBIOS_PROTOCOL;

typedef EFI_STATUS(EFIAPI *EFI_SMBIOS_ADD)(CONST EFI_SMBIOS_PROTOCOL *This, EFI_HANDLE ProducerHandle,
                                           EFI_SMBIOS_HANDLE *SmbiosHandle, EFI_SMBIOS_TABLE_HEADER *Record);
typedef EFI_STATUS(EFIAPI *EFI_SMBIOS_UPDATE_STRING)(CONST EFI_SMBIOS_PROTOCOL *This, EFI_SMBIOS_HANDLE *SmbiosHandle,
                                                     UINTN *StringNumber, CHAR8 *String);
typedef EFI_STATUS(EFIAPI *EFI_SMBIOS_REMOVE)(CONST EFI_SMBIOS_PROTOCOL *This, EFI_SMBIOS_HANDLE SmbiosHandle);
typedef EFI_STATUS(EFIAPI *EFI_SMBIOS_GET_NEXT)(CONST EFI_SMBIOS_PROTOCOL *This, EFI_SMBIOS_HANDLE *SmbiosHandle,
                                                EFI_SMBIOS_TYPE *Type, EFI_SMBIOS_TABLE_HEADER **Record,
                                                EFI_HANDLE *ProducerHandle);

struct EFI_SMBIOS_PROTOCOL {
  EFI_SMBIOS_ADD Add;
  EFI_SMBIOS_UPDATE_STRING UpdateString;
  EFI_SMBIOS_REMOVE Remove;
  EFI_SMBIOS_GET_NEXT GetNext;
  UINT8 MajorVersion;
  UINT8 MinorVersion;
};
static_assert(offsetof(EFI_SMBIOS_PROTOCOL, GetNext) == 24, "SMBIOS protocol layout");
static_assert(offsetof(EFI_SMBIOS_PROTOCOL, MajorVersion) == 32, "SMBIOS protocol layout");
static_assert(offsetof(EFI_SMBIOS_PROTOCOL, MinorVersion) == 33, "SMBIOS protocol layout");
