// HII database and HII string protocols, and the package formats they carry.
#pragma once

#include "uefi/base.h"

// Declares the interfaces to the firmware's store of user interface resources, and the binary
// formats put into it. A driver builds a package list, which is a list header followed by packages
// that each start with their own length and type, and hands it to NewPackageList. The handle that
// comes back then names the list in the other database calls and in the string calls. A string is
// found by handle, string id and language together.
#define EFI_HII_DATABASE_PROTOCOL_GUID                                                                                 \
  EFI_GUID_VALUE(0xef9fc172, 0xa1b2, 0x4693, 0xb3, 0x27, 0x6d, 0x32, 0xfc, 0x41, 0x60, 0x42)
#define EFI_HII_STRING_PROTOCOL_GUID                                                                                   \
  EFI_GUID_VALUE(0x0fd96974, 0x23aa, 0x4cdc, 0xb9, 0xcb, 0x98, 0xd1, 0x77, 0x50, 0x32, 0x2a)
#define EFI_HII_CONFIG_ROUTING_PROTOCOL_GUID                                                                           \
  EFI_GUID_VALUE(0x587e72d7, 0xcc50, 0x4f79, 0x82, 0x09, 0xca, 0x29, 0x1f, 0xc1, 0xa1, 0x0f)
#define EFI_HII_FONT_PROTOCOL_GUID                                                                                     \
  EFI_GUID_VALUE(0xe9ca4775, 0x8657, 0x47fc, 0x97, 0xe7, 0x7e, 0xd6, 0x5a, 0x08, 0x43, 0x24)
#define EFI_HII_IMAGE_PROTOCOL_GUID                                                                                    \
  EFI_GUID_VALUE(0x31a6406a, 0x6bdf, 0x4e46, 0xb2, 0xa2, 0xeb, 0xaa, 0x89, 0xc4, 0x09, 0x20)

// An alias of VOID *, so the compiler accepts other object pointers here without complaint.
typedef VOID *EFI_HII_HANDLE;
typedef UINT16 EFI_STRING_ID;
// The pointer is part of the typedef, so CONST EFI_STRING makes the pointer constant and not the
// characters. Passing a CONST CHAR16 * to such a parameter needs a cast.
typedef CHAR16 *EFI_STRING;
typedef UINTN EFI_HII_DATABASE_NOTIFY_TYPE;

struct EFI_HII_PACKAGE_LIST_HEADER {
  EFI_GUID PackageListGuid;
  // Counts the whole list in bytes, including this 20-byte header, so the first package starts at
  // byte 20 and a walk must stay below PackageLength.
  UINT32 PackageLength;
};
static_assert(sizeof(EFI_HII_PACKAGE_LIST_HEADER) == 20, "EFI_HII_PACKAGE_LIST_HEADER layout");

// u32: Length in bits 0-23, Type in bits 24-31.
struct EFI_HII_PACKAGE_HEADER {
  // The length includes these 4 bytes. For example, 0x04000034 is a strings package (type 0x04) of
  // 0x34 = 52 bytes: mask with 0xFFFFFF for the length and shift right by 24 for the type.
  UINT32 LengthAndType;
};
static_assert(sizeof(EFI_HII_PACKAGE_HEADER) == 4, "EFI_HII_PACKAGE_HEADER layout");

// A filter value for searches, not the type of a stored package.
#define EFI_HII_PACKAGE_TYPE_ALL        0x00
#define EFI_HII_PACKAGE_TYPE_GUID       0x01
#define EFI_HII_PACKAGE_FORMS           0x02
#define EFI_HII_PACKAGE_STRINGS         0x04
#define EFI_HII_PACKAGE_FONTS           0x05
#define EFI_HII_PACKAGE_IMAGES          0x06
#define EFI_HII_PACKAGE_SIMPLE_FONTS    0x07
#define EFI_HII_PACKAGE_DEVICE_PATH     0x08
#define EFI_HII_PACKAGE_KEYBOARD_LAYOUT 0x09
#define EFI_HII_PACKAGE_ANIMATIONS      0x0A
// Closes a package list; a walk over the packages stops here.
#define EFI_HII_PACKAGE_END             0xDF

// String package header; Language (NUL-terminated ASCII) follows at byte 46.
#pragma pack(push, 1)
struct EFI_HII_STRING_PACKAGE_HDR {
  EFI_HII_PACKAGE_HEADER Header;
  // Covers the language text too, so it varies: "en-US" takes 6 bytes with its NUL, giving 46 + 6
  // = 52.
  UINT32 HdrSize;
  // Counted from the start of the package; the string information blocks begin there.
  UINT32 StringInfoOffset;
  CHAR16 LanguageWindow[16];
  // The id of a string in this package that holds the readable name of the language.
  EFI_STRING_ID LanguageName;
  // CHAR8 Language[];
};
#pragma pack(pop)
// 4 + 4 + 4 + 32 + 2 = 46. Without the packing the compiler would round the size up to 48, and the
// language text would be looked for 2 bytes too late.
static_assert(sizeof(EFI_HII_STRING_PACKAGE_HDR) == 46, "EFI_HII_STRING_PACKAGE_HDR layout");

// String information block types.
#define EFI_HII_SIBT_END               0x00
#define EFI_HII_SIBT_STRING_SCSU       0x10
#define EFI_HII_SIBT_STRING_SCSU_FONT  0x11
#define EFI_HII_SIBT_STRINGS_SCSU      0x12
#define EFI_HII_SIBT_STRINGS_SCSU_FONT 0x13
// Ids are not stored with the strings: they follow from block order, starting at 1. A reader must
// therefore step through every earlier block, and must know each block's size, to reach a given
// id.
#define EFI_HII_SIBT_STRING_UCS2       0x14
#define EFI_HII_SIBT_STRING_UCS2_FONT  0x15
#define EFI_HII_SIBT_STRINGS_UCS2      0x16
#define EFI_HII_SIBT_STRINGS_UCS2_FONT 0x17
// Uses up one id, whose text is that of another id named in the block.
#define EFI_HII_SIBT_DUPLICATE         0x20
// Skips ids without giving them text. If ids 1 to 4 are taken, a skip of 10 covers 5 to 14 and the
// next string gets 15. SKIP2 holds a 16-bit count and SKIP1 an 8-bit one.
#define EFI_HII_SIBT_SKIP2             0x21
#define EFI_HII_SIBT_SKIP1             0x22
#define EFI_HII_SIBT_EXT1              0x30
#define EFI_HII_SIBT_EXT2              0x31
#define EFI_HII_SIBT_EXT4              0x32
#define EFI_HII_SIBT_FONT              0x40

// Declared only, which is enough because the calls below take pointers to it.
struct EFI_FONT_INFO;

struct EFI_HII_STRING_PROTOCOL {
  EFI_STATUS(EFIAPI *NewString)
  (CONST EFI_HII_STRING_PROTOCOL *This, EFI_HII_HANDLE PackageList, EFI_STRING_ID *StringId, CONST CHAR8 *Language,
   CONST CHAR16 *LanguageName, CONST EFI_STRING String, CONST EFI_FONT_INFO *StringFontInfo);
  // StringSize is in bytes, not characters: the buffer's size going in, the needed size coming
  // out. When the buffer is too small the call fails but still sets the size, so a caller can
  // allocate and call again.
  EFI_STATUS(EFIAPI *GetString)
  (CONST EFI_HII_STRING_PROTOCOL *This, CONST CHAR8 *Language, EFI_HII_HANDLE PackageList, EFI_STRING_ID StringId,
   EFI_STRING String, UINTN *StringSize, EFI_FONT_INFO **StringFontInfo);
  EFI_STATUS(EFIAPI *SetString)
  (CONST EFI_HII_STRING_PROTOCOL *This, EFI_HII_HANDLE PackageList, EFI_STRING_ID StringId, CONST CHAR8 *Language,
   CONST EFI_STRING String, CONST EFI_FONT_INFO *StringFontInfo);
  EFI_STATUS(EFIAPI *GetLanguages)
  (CONST EFI_HII_STRING_PROTOCOL *This, EFI_HII_HANDLE PackageList, CHAR8 *Languages, UINTN *LanguagesSize);
  EFI_STATUS(EFIAPI *GetSecondaryLanguages)
  (CONST EFI_HII_STRING_PROTOCOL *This, EFI_HII_HANDLE PackageList, CONST CHAR8 *PrimaryLanguage,
   CHAR8 *SecondaryLanguages, UINTN *SecondaryLanguagesSize);
};
static_assert(sizeof(EFI_HII_STRING_PROTOCOL) == 5 * 8, "EFI_HII_STRING_PROTOCOL layout");

struct EFI_HII_DATABASE_PROTOCOL;
typedef EFI_STATUS(EFIAPI *EFI_HII_DATABASE_NOTIFY)(UINT8 PackageType, CONST EFI_GUID *PackageGuid,
                                                    CONST EFI_HII_PACKAGE_HEADER *Package, EFI_HII_HANDLE Handle,
                                                    EFI_HII_DATABASE_NOTIFY_TYPE NotifyType);

struct EFI_HII_DATABASE_PROTOCOL {
  EFI_STATUS(EFIAPI *NewPackageList)
  (CONST EFI_HII_DATABASE_PROTOCOL *This, CONST EFI_HII_PACKAGE_LIST_HEADER *PackageList, EFI_HANDLE DriverHandle,
   EFI_HII_HANDLE *Handle);
  EFI_STATUS(EFIAPI *RemovePackageList)(CONST EFI_HII_DATABASE_PROTOCOL *This, EFI_HII_HANDLE Handle);
  EFI_STATUS(EFIAPI *UpdatePackageList)
  (CONST EFI_HII_DATABASE_PROTOCOL *This, EFI_HII_HANDLE Handle, CONST EFI_HII_PACKAGE_LIST_HEADER *PackageList);
  // HandleBufferLength is in bytes, so divide by sizeof(EFI_HII_HANDLE) to get the number of
  // handles. PackageGuid matters only when PackageType is EFI_HII_PACKAGE_TYPE_GUID.
  EFI_STATUS(EFIAPI *ListPackageLists)
  (CONST EFI_HII_DATABASE_PROTOCOL *This, UINT8 PackageType, CONST EFI_GUID *PackageGuid, UINTN *HandleBufferLength,
   EFI_HII_HANDLE *Handle);
  EFI_STATUS(EFIAPI *ExportPackageLists)
  (CONST EFI_HII_DATABASE_PROTOCOL *This, EFI_HII_HANDLE Handle, UINTN *BufferSize,
   EFI_HII_PACKAGE_LIST_HEADER *Buffer);
  // Keep the NotifyHandle output: UnregisterPackageNotify needs it to stop the callbacks.
  EFI_STATUS(EFIAPI *RegisterPackageNotify)
  (CONST EFI_HII_DATABASE_PROTOCOL *This, UINT8 PackageType, CONST EFI_GUID *PackageGuid,
   EFI_HII_DATABASE_NOTIFY PackageNotifyFn, EFI_HII_DATABASE_NOTIFY_TYPE NotifyType, EFI_HANDLE *NotifyHandle);
  EFI_STATUS(EFIAPI *UnregisterPackageNotify)(CONST EFI_HII_DATABASE_PROTOCOL *This, EFI_HANDLE NotificationHandle);
  EFI_STATUS(EFIAPI *FindKeyboardLayouts)
  (CONST EFI_HII_DATABASE_PROTOCOL *This, UINT16 *KeyGuidBufferLength, EFI_GUID *KeyGuidBuffer);
  EFI_STATUS(EFIAPI *GetKeyboardLayout)
  (CONST EFI_HII_DATABASE_PROTOCOL *This, CONST EFI_GUID *KeyGuid, UINT16 *KeyboardLayoutLength, VOID *KeyboardLayout);
  EFI_STATUS(EFIAPI *SetKeyboardLayout)(CONST EFI_HII_DATABASE_PROTOCOL *This, CONST EFI_GUID *KeyGuid);
  // Goes from a package list back to the driver handle that was given to NewPackageList.
  EFI_STATUS(EFIAPI *GetPackageListHandle)
  (CONST EFI_HII_DATABASE_PROTOCOL *This, EFI_HII_HANDLE PackageListHandle, EFI_HANDLE *DriverHandle);
};
static_assert(sizeof(EFI_HII_DATABASE_PROTOCOL) == 11 * 8, "EFI_HII_DATABASE_PROTOCOL layout");
