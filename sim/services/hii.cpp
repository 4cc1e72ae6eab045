// HII database and HII string protocols: package lists are kept as registered, string packages
// are decoded block by block, every length checked against the package.
#include "sim/services/hii.h"

#include <cstring>

#include "sim/core/firmware.h"

namespace sim::platform {
namespace {

// Keeps the package lists drivers register and answers string lookups from them, through two
// protocol tables whose functions find their Hii object from the protocol pointer. NewPackageList
// checks and copies a whole list, passing its string packages to DecodeStringPackage, which turns
// blocks into a map from identifier to text. The handle given out is the address of the stored
// list, and later calls look for it in lists_ before using it. GetString and GetLanguages then
// read the decoded tables, not the raw bytes.
uint32_t Rd32(const uint8_t *p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}
uint16_t Rd16(const uint8_t *p) {
  return (uint16_t)(p[0] | p[1] << 8);
}

// Compares language tags without regard to ASCII case, so `en-US` matches `en-us`. The whole tag
// must match: `en` does not find `en-US`.
bool LangEqual(const std::string &a, const char *b) {
  size_t n = std::strlen(b);
  if (a.size() != n) {
    return false;
  }
  for (size_t i = 0; i < n; ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') {
      x = (char)(x - 'A' + 'a');
    }
    if (y >= 'A' && y <= 'Z') {
      y = (char)(y - 'A' + 'a');
    }
    if (x != y) {
      return false;
    }
  }
  return true;
}

// Reads a NUL-terminated UCS-2 string at [pos, end); false when it runs off the end.
bool ReadUcs2(const uint8_t *p, size_t end, size_t *pos, std::u16string *out) {
  out->clear();
  for (;;) {
    // A unit needs two bytes, so a lone last byte counts as running off the end. On success pos is
    // left just past the terminator, where the next string or block starts.
    if (*pos + 2 > end) {
      return false;
    }
    char16_t c = Rd16(p + *pos);
    *pos += 2;
    if (!c) {
      return true;
    }
    out->push_back(c);
  }
}

// SCSU text: only the single-byte window 0 subset (ASCII and Latin-1) is decoded.
bool ReadScsu(const uint8_t *p, size_t end, size_t *pos, std::u16string *out) {
  out->clear();
  for (;;) {
    if (*pos >= end) {
      return false;
    }
    uint8_t c = p[(*pos)++];
    if (!c) {
      return true;
    }
    // The remaining control bytes are tags in SCSU; each becomes one `?` here. Other bytes map
    // straight to the code point, so 0xE9 becomes U+00E9.
    out->push_back(c < 0x20 && c != '\t' && c != '\n' && c != '\r' ? u'?' : (char16_t)c);
  }
}

EFI_STATUS EFIAPI DbNewPackageList(CONST EFI_HII_DATABASE_PROTOCOL *This, CONST EFI_HII_PACKAGE_LIST_HEADER *List,
                                   EFI_HANDLE Driver, EFI_HII_HANDLE *Handle) {
  if (!This) {
    return EFI_INVALID_PARAMETER;
  }
  return Hii::FromDb(This)->NewPackageList(List, Driver, Handle);
}
EFI_STATUS EFIAPI DbRemovePackageList(CONST EFI_HII_DATABASE_PROTOCOL *This, EFI_HII_HANDLE Handle) {
  if (!This) {
    return EFI_INVALID_PARAMETER;
  }
  return Hii::FromDb(This)->RemovePackageList(Handle);
}
// Takes a slot in the table so that a caller gets a status and not a jump through a null pointer.
EFI_STATUS EFIAPI DbUpdatePackageList(CONST EFI_HII_DATABASE_PROTOCOL *, EFI_HII_HANDLE,
                                      CONST EFI_HII_PACKAGE_LIST_HEADER *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI DbListPackageLists(CONST EFI_HII_DATABASE_PROTOCOL *, UINT8, CONST EFI_GUID *, UINTN *,
                                     EFI_HII_HANDLE *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI DbExportPackageLists(CONST EFI_HII_DATABASE_PROTOCOL *, EFI_HII_HANDLE, UINTN *,
                                       EFI_HII_PACKAGE_LIST_HEADER *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI DbRegisterPackageNotify(CONST EFI_HII_DATABASE_PROTOCOL *, UINT8, CONST EFI_GUID *,
                                          EFI_HII_DATABASE_NOTIFY, EFI_HII_DATABASE_NOTIFY_TYPE, EFI_HANDLE *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI DbUnregisterPackageNotify(CONST EFI_HII_DATABASE_PROTOCOL *, EFI_HANDLE) {
  return EFI_NOT_FOUND;
}
EFI_STATUS EFIAPI DbFindKeyboardLayouts(CONST EFI_HII_DATABASE_PROTOCOL *, UINT16 *, EFI_GUID *) {
  return EFI_NOT_FOUND;
}
EFI_STATUS EFIAPI DbGetKeyboardLayout(CONST EFI_HII_DATABASE_PROTOCOL *, CONST EFI_GUID *, UINT16 *, VOID *) {
  return EFI_NOT_FOUND;
}
EFI_STATUS EFIAPI DbSetKeyboardLayout(CONST EFI_HII_DATABASE_PROTOCOL *, CONST EFI_GUID *) {
  return EFI_NOT_FOUND;
}
EFI_STATUS EFIAPI DbGetPackageListHandle(CONST EFI_HII_DATABASE_PROTOCOL *This, EFI_HII_HANDLE Handle,
                                         EFI_HANDLE *Driver) {
  if (!This || !Driver) {
    return EFI_INVALID_PARAMETER;
  }
  const Hii::PackageList *l = Hii::FromDb(This)->Find(Handle);
  if (!l) {
    return EFI_INVALID_PARAMETER;
  }
  *Driver = l->driver;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI StrNewString(CONST EFI_HII_STRING_PROTOCOL *, EFI_HII_HANDLE, EFI_STRING_ID *, CONST CHAR8 *,
                               CONST CHAR16 *, CONST EFI_STRING, CONST EFI_FONT_INFO *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI StrGetString(CONST EFI_HII_STRING_PROTOCOL *This, CONST CHAR8 *Language, EFI_HII_HANDLE Handle,
                               EFI_STRING_ID Id, EFI_STRING String, UINTN *Size, EFI_FONT_INFO **FontInfo) {
  if (!This) {
    return EFI_INVALID_PARAMETER;
  }
  if (FontInfo) {
    *FontInfo = nullptr;
  }
  return Hii::FromStr(This)->GetString(Language, Handle, Id, String, Size);
}
EFI_STATUS EFIAPI StrSetString(CONST EFI_HII_STRING_PROTOCOL *, EFI_HII_HANDLE, EFI_STRING_ID, CONST CHAR8 *,
                               CONST EFI_STRING, CONST EFI_FONT_INFO *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI StrGetLanguages(CONST EFI_HII_STRING_PROTOCOL *This, EFI_HII_HANDLE Handle, CHAR8 *Languages,
                                  UINTN *Size) {
  if (!This) {
    return EFI_INVALID_PARAMETER;
  }
  return Hii::FromStr(This)->GetLanguages(Handle, Languages, Size);
}
EFI_STATUS EFIAPI StrGetSecondaryLanguages(CONST EFI_HII_STRING_PROTOCOL *, EFI_HII_HANDLE, CONST CHAR8 *, CHAR8 *,
                                           UINTN *) {
  return EFI_NOT_FOUND;
}

} // namespace

// The functions are matched to the protocol fields by position, so their order matters. The self
// pointers lead FromDb and FromStr from a protocol pointer back to this object; their cast works
// because proto is the first member of each wrapper.
Hii::Hii() {
  db_.proto = {DbNewPackageList,     DbRemovePackageList,     DbUpdatePackageList,       DbListPackageLists,
               DbExportPackageLists, DbRegisterPackageNotify, DbUnregisterPackageNotify, DbFindKeyboardLayouts,
               DbGetKeyboardLayout,  DbSetKeyboardLayout,     DbGetPackageListHandle};
  db_.self = this;
  str_.proto = {StrNewString, StrGetString, StrSetString, StrGetLanguages, StrGetSecondaryLanguages};
  str_.self = this;
}

// Reads the header, then walks the string blocks, handing out identifiers in order. Only an end
// block gives true; on false, out may hold the strings decoded so far, so the caller must drop it.
bool Hii::DecodeStringPackage(const uint8_t *pkg, size_t size, StringTable *out) {
  out->strings.clear();
  out->language.clear();
  if (size < sizeof(EFI_HII_STRING_PACKAGE_HDR) + 1) {
    return false;
  }
  uint32_t hdr_size = Rd32(pkg + 4);
  uint32_t info = Rd32(pkg + 8);
  // info is the offset of the first block from the package start. It may equal size here, but the
  // block loop then finds no end block and fails.
  if (hdr_size < sizeof(EFI_HII_STRING_PACKAGE_HDR) + 1 || hdr_size > size || info < hdr_size || info > size) {
    return false;
  }
  // The language tag, NUL-terminated inside the header.
  size_t p = sizeof(EFI_HII_STRING_PACKAGE_HDR);
  while (p < hdr_size && pkg[p]) {
    out->language.push_back((char)pkg[p++]);
  }
  if (p >= hdr_size) {
    return false;
  }
  // Identifiers start at 1, and GetString refuses 0. The counter is wider than the 16-bit key so
  // that going past 0xFFFF is noticed by add instead of wrapping onto earlier strings.
  uint32_t id = 1;
  size_t pos = info;
  std::u16string s;
  auto add = [&](std::u16string text) {
    if (id > 0xFFFF) {
      return false;
    }
    out->strings[(uint16_t)id++] = std::move(text);
    return true;
  };
  // One string block, or a counted run of them, after the font identifier when there is one.
  auto strings = [&](bool (*read)(const uint8_t *, size_t, size_t *, std::u16string *), bool font, bool many) {
    if (font) {
      ++pos;
    }
    uint16_t n = 1;
    if (many) {
      if (pos + 2 > size) {
        return false;
      }
      n = Rd16(pkg + pos);
      pos += 2;
    }
    for (uint16_t i = 0; i < n; ++i) {
      if (!read(pkg, size, &pos, &s) || !add(s)) {
        return false;
      }
    }
    return true;
  };
  for (;;) {
    if (pos >= size) {
      return false; // no end block
    }
    uint8_t type = pkg[pos++];
    switch (type) {
    case EFI_HII_SIBT_END:
      return true;
    case EFI_HII_SIBT_STRING_SCSU:
    case EFI_HII_SIBT_STRING_SCSU_FONT:
      if (!strings(ReadScsu, type == EFI_HII_SIBT_STRING_SCSU_FONT, false)) {
        return false;
      }
      break;
    case EFI_HII_SIBT_STRINGS_SCSU:
    case EFI_HII_SIBT_STRINGS_SCSU_FONT:
      if (!strings(ReadScsu, type == EFI_HII_SIBT_STRINGS_SCSU_FONT, true)) {
        return false;
      }
      break;
    case EFI_HII_SIBT_STRING_UCS2:
    case EFI_HII_SIBT_STRING_UCS2_FONT:
      if (!strings(ReadUcs2, type == EFI_HII_SIBT_STRING_UCS2_FONT, false)) {
        return false;
      }
      break;
    case EFI_HII_SIBT_STRINGS_UCS2:
    case EFI_HII_SIBT_STRINGS_UCS2_FONT:
      if (!strings(ReadUcs2, type == EFI_HII_SIBT_STRINGS_UCS2_FONT, true)) {
        return false;
      }
      break;
    case EFI_HII_SIBT_DUPLICATE: {
      if (pos + 2 > size) {
        return false;
      }
      uint16_t of = Rd16(pkg + pos);
      pos += 2;
      auto it = out->strings.find(of);
      // The text is copied under the next identifier. A reference to an identifier with no string
      // yields an empty one, which still uses up a number so that later strings keep theirs.
      if (!add(it == out->strings.end() ? std::u16string() : it->second)) {
        return false;
      }
      break;
    }
    case EFI_HII_SIBT_SKIP2:
      if (pos + 2 > size) {
        return false;
      }
      // Skipped identifiers get no map entry, so GetString answers EFI_NOT_FOUND for them. With id
      // at 5, a skip of 3 makes the next string number 8.
      id += Rd16(pkg + pos);
      pos += 2;
      break;
    case EFI_HII_SIBT_SKIP1:
      if (pos + 1 > size) {
        return false;
      }
      id += pkg[pos++];
      break;
    case EFI_HII_SIBT_EXT1:
    case EFI_HII_SIBT_EXT2:
    case EFI_HII_SIBT_EXT4: {
      // Extended blocks (fonts and the like) carry their own length from the block type on.
      size_t start = pos - 1;
      size_t len_at = pos + 1;
      size_t width = type == EFI_HII_SIBT_EXT1 ? 1 : type == EFI_HII_SIBT_EXT2 ? 2 : 4;
      if (len_at + width > size) {
        return false;
      }
      uint64_t len = width == 1 ? pkg[len_at] : width == 2 ? Rd16(pkg + len_at) : Rd32(pkg + len_at);
      // The length counts from the first type byte and must at least cover both type bytes and
      // itself, or pos could move back and the loop repeat. An EXT2 block at offset 100 with
      // length 20 has its length field at 102 and 103, needs at least 4, and leads to offset 120.
      if (len < 2 + width || start + len > size) {
        return false;
      }
      pos = start + len;
      break;
    }
    default:
      return false;
    }
  }
}

// Builds the list aside and registers it only once the whole input has been checked, so a failure
// leaves lists_ and the caller's handle unchanged. The bytes are copied, so the caller's buffer is
// not needed afterwards.
EFI_STATUS Hii::NewPackageList(const EFI_HII_PACKAGE_LIST_HEADER *list, EFI_HANDLE driver, EFI_HII_HANDLE *handle) {
  EFI_STATUS st;
  if (!list || !handle) {
    return EFI_INVALID_PARAMETER;
  }
  if (faults_.Failing("NewPackageList", &st)) {
    return st;
  }
  const uint8_t *bytes = reinterpret_cast<const uint8_t *>(list);
  uint32_t total = Rd32(bytes + 16);
  if (total < sizeof(EFI_HII_PACKAGE_LIST_HEADER) || total > (64u << 20)) {
    return EFI_INVALID_PARAMETER;
  }
  auto pl = std::make_unique<PackageList>();
  std::memcpy(&pl->guid, bytes, sizeof(EFI_GUID));
  pl->driver = driver;
  pl->bytes.assign(bytes, bytes + total);
  size_t pos = sizeof(EFI_HII_PACKAGE_LIST_HEADER);
  bool ended = false;
  while (pos + 4 <= total) {
    uint32_t h = Rd32(bytes + pos);
    // The low 24 bits are the length, the top 8 the type: 0x04000120 is type 4 with 288 bytes, the
    // 4-byte package header included.
    uint32_t len = h & 0xFFFFFF;
    uint8_t type = (uint8_t)(h >> 24);
    if (len < 4 || pos + len > total) {
      return EFI_INVALID_PARAMETER;
    }
    if (type == EFI_HII_PACKAGE_END) {
      ended = true;
      break;
    }
    if (type == EFI_HII_PACKAGE_STRINGS) {
      StringTable t;
      if (!DecodeStringPackage(bytes + pos, len, &t)) {
        return EFI_INVALID_PARAMETER;
      }
      pl->tables.push_back(std::move(t));
    }
    pos += len;
  }
  if (!ended) {
    return EFI_INVALID_PARAMETER;
  }
  *handle = pl.get();
  // Moving the pointer into lists_ does not move the list itself, so the handle stays valid as the
  // vector grows, until RemovePackageList.
  lists_.push_back(std::move(pl));
  return EFI_SUCCESS;
}

EFI_STATUS Hii::RemovePackageList(EFI_HII_HANDLE handle) {
  for (auto it = lists_.begin(); it != lists_.end(); ++it) {
    if (it->get() == handle) {
      lists_.erase(it);
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

const Hii::PackageList *Hii::Find(EFI_HII_HANDLE handle) const {
  for (const auto &l : lists_) {
    if (l.get() == handle) {
      return l.get();
    }
  }
  return nullptr;
}

EFI_STATUS Hii::GetString(const CHAR8 *language, EFI_HII_HANDLE handle, EFI_STRING_ID id, EFI_STRING string,
                          UINTN *size) {
  EFI_STATUS st;
  // A null string with size 0 is the way to ask for the length: since need is at least 2, that
  // call ends in EFI_BUFFER_TOO_SMALL and does not reach the copy.
  if (!language || !size || id == 0 || (!string && *size > 0)) {
    return EFI_INVALID_PARAMETER;
  }
  if (faults_.Failing("GetString", &st)) {
    return st;
  }
  const PackageList *l = Find(handle);
  if (!l) {
    return EFI_NOT_FOUND;
  }
  const StringTable *table = nullptr;
  for (const auto &t : l->tables) {
    if (LangEqual(t.language, language)) {
      table = &t;
      break;
    }
  }
  if (!table) {
    return EFI_INVALID_LANGUAGE;
  }
  auto it = table->strings.find(id);
  if (it == table->strings.end()) {
    return EFI_NOT_FOUND;
  }
  // Sizes are in bytes with the terminator: `OK` needs (2 + 1) * 2 = 6. The size is written back
  // both on success and when the buffer is too small.
  UINTN need = (it->second.size() + 1) * sizeof(CHAR16);
  if (*size < need) {
    *size = need;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(string, it->second.data(), it->second.size() * sizeof(CHAR16));
  string[it->second.size()] = 0;
  *size = need;
  return EFI_SUCCESS;
}

EFI_STATUS Hii::GetLanguages(EFI_HII_HANDLE handle, CHAR8 *languages, UINTN *size) {
  EFI_STATUS st;
  if (!size || (!languages && *size > 0)) {
    return EFI_INVALID_PARAMETER;
  }
  if (faults_.Failing("GetLanguages", &st)) {
    return st;
  }
  const PackageList *l = Find(handle);
  if (!l) {
    return EFI_NOT_FOUND;
  }
  // Joins the tags in package order, each once and in the spelling seen first: tables en-US, fr
  // and EN-us give `en-US;fr`, which takes 9 bytes with the terminator.
  std::string all;
  for (const auto &t : l->tables) {
    bool seen = false;
    size_t start = 0;
    // Compares whole entries between semicolons, so `en` is not taken as present because of
    // `en-US`. With `en-US;fr` start goes 0, 6, 9 and stops, as 9 is past the size of 8.
    while (start <= all.size() && !all.empty()) {
      size_t end = all.find(';', start);
      if (end == std::string::npos) {
        end = all.size();
      }
      if (LangEqual(all.substr(start, end - start), t.language.c_str())) {
        seen = true;
      }
      start = end + 1;
    }
    if (seen) {
      continue;
    }
    if (!all.empty()) {
      all += ';';
    }
    all += t.language;
  }
  UINTN need = all.size() + 1;
  if (*size < need) {
    *size = need;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(languages, all.c_str(), need);
  *size = need;
  return EFI_SUCCESS;
}

} // namespace sim::platform
