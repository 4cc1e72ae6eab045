// HII package registration, language choice and string fetch for the driver's own strings.
#include <stdarg.h>

#include "lib/support/base.h"
#include "uefi/protocol/hii.h"

VOID *gHiiHandle;

namespace {

CONST EFI_GUID gHiiDatabaseGuid = EFI_HII_DATABASE_PROTOCOL_GUID;
CONST EFI_GUID gHiiStringGuid = EFI_HII_STRING_PROTOCOL_GUID;

EFI_HII_DATABASE_PROTOCOL *mHiiDatabase;
EFI_HII_STRING_PROTOCOL *mHiiString;

EFI_HII_DATABASE_PROTOCOL *HiiDatabase() {
  if (mHiiDatabase == nullptr) {
    gBootServices->LocateProtocol(&gHiiDatabaseGuid, nullptr, (VOID **)&mHiiDatabase);
  }
  return mHiiDatabase;
}

EFI_HII_STRING_PROTOCOL *HiiString() {
  if (mHiiString == nullptr) {
    gBootServices->LocateProtocol(&gHiiStringGuid, nullptr, (VOID **)&mHiiString);
  }
  return mHiiString;
}

// Assembles the little-endian value from single bytes, so P needs no alignment: 2C 01 00 00 reads
// as 300.
UINT32 ReadU32(CONST VOID *P) {
  CONST UINT8 *b = (CONST UINT8 *)P;
  return (UINT32)b[0] | ((UINT32)b[1] << 8) | ((UINT32)b[2] << 16) | ((UINT32)b[3] << 24);
}

// Length of the first code of a ';'-separated language list.
UINTN CodeLength(CONST CHAR8 *Codes) {
  UINTN n = 0;
  while (Codes[n] != 0 && Codes[n] != ';') {
    ++n;
  }
  return n;
}

bool SamePrefix(CONST CHAR8 *A, CONST CHAR8 *B, UINTN N) {
  for (UINTN i = 0; i < N; ++i) {
    if (A[i] != B[i]) {
      return false;
    }
  }
  return true;
}

// The supported code matching the first N characters of Candidate, as a new string.
CHAR8 *MatchSupported(CONST CHAR8 *Supported, CONST CHAR8 *Candidate, UINTN N) {
  CONST CHAR8 *code = Supported;
  while (*code != 0) {
    UINTN length = CodeLength(code);
    // The length test keeps the comparison inside this code and off its neighbour in the list. A
    // prefix is enough, but the whole supported code is returned: "en" against "fr-FR;en-US"
    // yields "en-US". Case matters.
    if (length != 0 && length >= N && SamePrefix(code, Candidate, N)) {
      CHAR8 *best = (CHAR8 *)PoolAllocZero(length + 1);
      if (best != nullptr) {
        MemCopy(best, code, length);
      }
      return best;
    }
    code += length;
    if (*code == ';') {
      ++code;
    }
  }
  return nullptr;
}

} // namespace

VOID *HiiRegisterPackages(CONST EFI_GUID *PackageListGuid, EFI_HANDLE DeviceHandle, ...) {
  va_list args;
  va_start(args, DeviceHandle);
  UINTN sum = 0;
  UINTN count = 0;
  for (CONST UINT8 *package = va_arg(args, CONST UINT8 *); package != nullptr; package = va_arg(args, CONST UINT8 *)) {
    // The 4-byte length prefix is not part of the package list, so only the package bodies are
    // summed.
    sum += ReadU32(package) - 4;
    ++count;
  }
  va_end(args);
  if (count == 0 || sum == 0) {
    return nullptr;
  }

  // Two packages with prefixes of 104 and 54 have bodies of 100 and 50 bytes; the 20-byte list
  // header and the 4-byte end package bring the total to 174.
  UINTN total = sum + sizeof(EFI_HII_PACKAGE_LIST_HEADER) + sizeof(EFI_HII_PACKAGE_HEADER);
  UINT8 *list = (UINT8 *)PoolAllocZero(total);
  if (list == nullptr) {
    return nullptr;
  }
  EFI_HII_PACKAGE_LIST_HEADER *header = (EFI_HII_PACKAGE_LIST_HEADER *)list;
  MemCopy(&header->PackageListGuid, PackageListGuid, sizeof(EFI_GUID));
  header->PackageLength = (UINT32)total;
  UINT8 *p = list + sizeof(EFI_HII_PACKAGE_LIST_HEADER);
  // The first pass used up the arguments, so they are started again. Both passes must see the same
  // lengths, or the copies would not fit the buffer.
  va_start(args, DeviceHandle);
  for (CONST UINT8 *package = va_arg(args, CONST UINT8 *); package != nullptr; package = va_arg(args, CONST UINT8 *)) {
    UINTN length = ReadU32(package) - 4;
    MemCopy(p, package + 4, length);
    p += length;
  }
  va_end(args);
  // End package: length 4, type 0xDF.
  p[0] = 0x04;
  p[1] = 0x00;
  p[2] = 0x00;
  p[3] = EFI_HII_PACKAGE_END;

  EFI_HII_HANDLE handle = nullptr;
  EFI_HII_DATABASE_PROTOCOL *database = HiiDatabase();
  // A missing database is turned into an error status so that both outcomes pass through the
  // PoolFree below.
  EFI_STATUS status =
      database != nullptr ? database->NewPackageList(database, header, DeviceHandle, &handle) : EFI_NOT_FOUND;
  PoolFree(list);
  return EFI_ERROR(status) ? nullptr : handle;
}

CHAR8 *HiiSupportedLanguages(VOID *HiiHandle) {
  EFI_HII_STRING_PROTOCOL *strings = HiiString();
  if (strings == nullptr) {
    return nullptr;
  }
  UINTN size = 0;
  // With no buffer and size 0, EFI_BUFFER_TOO_SMALL is the expected answer and carries the needed
  // size; any other status means there is nothing to fetch.
  if (strings->GetLanguages(strings, HiiHandle, nullptr, &size) != EFI_BUFFER_TOO_SMALL) {
    return nullptr;
  }
  CHAR8 *languages = (CHAR8 *)PoolAllocZero(size);
  if (languages == nullptr) {
    return nullptr;
  }
  if (EFI_ERROR(strings->GetLanguages(strings, HiiHandle, languages, &size))) {
    PoolFree(languages);
    return nullptr;
  }
  return languages;
}

CHAR8 *BestLanguage(CONST CHAR8 *SupportedLanguages, ...) {
  if (SupportedLanguages == nullptr) {
    return nullptr;
  }
  CHAR8 *best = nullptr;
  va_list args;
  va_start(args, SupportedLanguages);
  // Candidates are tried in order, and an earlier one wins even by a shortened prefix over an
  // exact match of a later one.
  for (CONST CHAR8 *candidate = va_arg(args, CONST CHAR8 *); candidate != nullptr && best == nullptr;
       candidate = va_arg(args, CONST CHAR8 *)) {
    // Just the first code of a candidate counts, so passing a whole language list as a candidate
    // offers its first entry.
    UINTN n = CodeLength(candidate);
    // en-GB, then en: a shorter prefix after every pass without a match.
    while (n > 0) {
      best = MatchSupported(SupportedLanguages, candidate, n);
      if (best != nullptr) {
        break;
      }
      // Drops the last subtag, then its hyphen: "zh-Hant-TW" goes from n = 10 to 8 to 7, leaving
      // "zh-Hant", and the next pass leaves "zh". Without a hyphen n reaches 0 and the candidate
      // is given up.
      while (n > 0 && candidate[n - 1] != '-') {
        --n;
      }
      // n is unsigned and would wrap if it were lowered from 0.
      if (n > 0) {
        --n;
      }
    }
  }
  va_end(args);
  return best;
}

CHAR16 *HiiFetchString(UINT16 StringId, CONST CHAR8 *Language) {
  CHAR8 *supported = HiiSupportedLanguages(gHiiHandle);
  if (supported == nullptr) {
    return nullptr;
  }
  CHAR8 *platform = nullptr;
  ReadPlatformLang(&platform);
  CHAR8 *best = BestLanguage(supported, Language != nullptr ? Language : "", platform != nullptr ? platform : "",
                             supported, (CONST CHAR8 *)nullptr);

  CHAR16 *text = nullptr;
  EFI_HII_STRING_PROTOCOL *strings = HiiString();
  if (best != nullptr && strings != nullptr) {
    UINTN size = 0;
    if (strings->GetString(strings, best, gHiiHandle, StringId, nullptr, &size, nullptr) == EFI_BUFFER_TOO_SMALL) {
      text = (CHAR16 *)PoolAllocZero(size);
      if (text != nullptr && EFI_ERROR(strings->GetString(strings, best, gHiiHandle, StringId, text, &size, nullptr))) {
        PoolFree(text);
        text = nullptr;
      }
    }
  }
  PoolFree(supported);
  PoolFree(platform);
  PoolFree(best);
  return text;
}
