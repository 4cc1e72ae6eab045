// The HII database and HII string protocols over the package lists drivers register.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sim/core/faults.h"
#include "uefi/protocol/hii.h"

namespace sim {
class Firmware;
}

namespace sim::platform {

// ---- HII database and HII string ----

class Hii {
public:
  Hii();
  Hii(const Hii &) = delete;
  Hii &operator=(const Hii &) = delete;
  EFI_HII_DATABASE_PROTOCOL *database() {
    return &db_.proto;
  }
  EFI_HII_STRING_PROTOCOL *strings() {
    return &str_.proto;
  }
  ServiceFaults &faults() {
    return faults_;
  }
  void SetFirmware(Firmware *fw) {
    fw_ = fw;
  }

  // Package lists as registered, for reports and tests.
  struct StringTable {
    std::string language;
    std::map<uint16_t, std::u16string> strings;
  };
  struct PackageList {
    EFI_GUID guid;
    EFI_HANDLE driver;
    std::vector<uint8_t> bytes;
    std::vector<StringTable> tables; // one per string package, in order
  };
  const std::vector<std::unique_ptr<PackageList>> &lists() const {
    return lists_;
  }
  const PackageList *Find(EFI_HII_HANDLE handle) const;

  // Decodes one string package (header included); false for a malformed one.
  static bool DecodeStringPackage(const uint8_t *pkg, size_t size, StringTable *out);

  EFI_STATUS NewPackageList(const EFI_HII_PACKAGE_LIST_HEADER *list, EFI_HANDLE driver, EFI_HII_HANDLE *handle);
  EFI_STATUS RemovePackageList(EFI_HII_HANDLE handle);
  EFI_STATUS GetString(const CHAR8 *language, EFI_HII_HANDLE handle, EFI_STRING_ID id, EFI_STRING string, UINTN *size);
  EFI_STATUS GetLanguages(EFI_HII_HANDLE handle, CHAR8 *languages, UINTN *size);

private:
  struct DbWrap {
    EFI_HII_DATABASE_PROTOCOL proto;
    Hii *self;
  };
  struct StrWrap {
    EFI_HII_STRING_PROTOCOL proto;
    Hii *self;
  };
  PackageList *FindMutable(EFI_HII_HANDLE handle);
  DbWrap db_;
  StrWrap str_;
  std::vector<std::unique_ptr<PackageList>> lists_;
  ServiceFaults faults_;
  Firmware *fw_ = nullptr;

public:
  static Hii *FromDb(const EFI_HII_DATABASE_PROTOCOL *p) {
    return reinterpret_cast<const DbWrap *>(p)->self;
  }
  static Hii *FromStr(const EFI_HII_STRING_PROTOCOL *p) {
    return reinterpret_cast<const StrWrap *>(p)->self;
  }
};

} // namespace sim::platform
