// The driver's string package, laid out at compile time: "en-US", ids 1 to 22 as UCS-2 string
// blocks, an end block, and the u32 length in front that package registration reads.
#include "bootscreen/internal.h"
#include "uefi/protocol/hii.h"

namespace {

constexpr const char16_t *kStrings[] = {
    u"English",
    u"Virell Aero 14 System BIOS",
    u"Copyright (C) 2011-2000 Virell Computing Inc.",
    u"VA14-K Kaby Lake U / PCH-LP",
    u"Diagnostic Boot Screen",
    u"Build Time: ",
    u"Press <  > to BIOS Setup.",
    u"Press any Key to Exit.",
    u"+--------------------------------+",
    u"|  Virell Aero 14 (VA14-K)       |",
    u"|  System BIOS V1.12             |",
    u"|  Diagnostic Boot Screen        |",
    u"+--------------------------------+",
    u"CPU = ",
    u" System RAM Passed",
    u" L2 Cache",
    u"System BIOS shadowed",
    u"Video BIOS shadowed",
    u"BIOS Version: ",
    u"Fixed Disk: ",
    u"ATAPI CD-ROM: ",
    u"USB Device: ",
};
static_assert(sizeof(kStrings) / sizeof(kStrings[0]) == STR_USB_DEVICE, "string ids 1 to 22");

constexpr char kLanguage[] = "en-US";

constexpr UINTN Chars(const char16_t *s) {
  UINTN n = 0;
  while (s[n] != 0) {
    ++n;
  }
  return n;
}

constexpr UINTN kHeaderBytes = sizeof(EFI_HII_STRING_PACKAGE_HDR) + sizeof(kLanguage);

constexpr UINTN BlockBytes() {
  UINTN n = 1; // end block
  for (const char16_t *s : kStrings) {
    n += 1 + (Chars(s) + 1) * 2;
  }
  return n;
}

constexpr UINTN kPackageBytes = kHeaderBytes + BlockBytes();

struct Image {
  UINT8 Bytes[4 + kPackageBytes];
};

constexpr Image Build() {
  Image image{};
  UINT8 *b = image.Bytes;
  WriteLe32(b, (UINT32)(4 + kPackageBytes));
  UINT8 *pkg = b + 4;
  // Package header: 24-bit length, type in the top byte.
  WriteLe32(pkg, (UINT32)kPackageBytes | ((UINT32)EFI_HII_PACKAGE_STRINGS << 24));
  WriteLe32(pkg + 4, (UINT32)kHeaderBytes);
  WriteLe32(pkg + 8, (UINT32)kHeaderBytes);
  // LanguageWindow stays zero; LanguageName is string 1.
  pkg[44] = STR_LANGUAGE_NAME;
  pkg[45] = 0;
  UINTN p = sizeof(EFI_HII_STRING_PACKAGE_HDR);
  for (char c : kLanguage) {
    pkg[p++] = (UINT8)c;
  }
  for (const char16_t *s : kStrings) {
    pkg[p++] = EFI_HII_SIBT_STRING_UCS2;
    for (UINTN i = 0; i <= Chars(s); ++i) {
      pkg[p++] = (UINT8)(s[i] & 0xFF);
      pkg[p++] = (UINT8)(s[i] >> 8);
    }
  }
  pkg[p++] = EFI_HII_SIBT_END;
  return image;
}

constexpr Image kImage = Build();

} // namespace

extern CONST UINT8 *CONST gBootScreenStrings = kImage.Bytes;
