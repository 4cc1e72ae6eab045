// The SMBIOS structure store of the host firmware: the records the protocol hands out, the rules
// Add, UpdateString, Remove and GetNext follow, and the table and entry point built from them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "uefi/protocol/smbios.h"

namespace sim::smbios {

// One structure: formatted area, string set and its closing double NUL.
struct Record {
  EFI_SMBIOS_HANDLE handle = 0;
  EFI_HANDLE producer = nullptr;
  bool preexisting = false; // in the table before any driver ran
  unsigned serial = 0;      // order of addition, counted over the table's life
  std::vector<uint8_t> bytes;

  uint8_t Type() const {
    return bytes[0];
  }
  uint8_t Length() const {
    return bytes[1];
  }
  const EFI_SMBIOS_TABLE_HEADER *Header() const {
    return reinterpret_cast<const EFI_SMBIOS_TABLE_HEADER *>(bytes.data());
  }
  // Strings of the string set, string 1 first.
  std::vector<std::string> Strings() const;
};

// What CheckStructure found: the whole size and the number of strings.
struct StructureShape {
  size_t size = 0;
  unsigned strings = 0;
};

// Checks one structure read from at most `avail` bytes: header Length at least 4, a string set that
// ends with a double NUL, no string longer than `string_limit` (0: no limit), at most 255 strings, and
// every string reference of the known types within the string count. Reading never goes past `avail`
// nor past what the longest valid string set can span. On failure `why` says what is wrong.
// `string_fields` false passes over the string references (a table another firmware wrote may
// hold numbers past its strings; its readers must cope).
EFI_STATUS CheckStructure(const uint8_t *rec, size_t avail, size_t string_limit, StructureShape *shape,
                          std::string *why = nullptr, bool string_fields = true);

// Offsets of the string-reference fields of a standard type within a structure of that formatted
// length (types this model knows; empty for the others and for OEM types).
std::vector<uint8_t> StringFieldOffsets(const uint8_t *rec);

// The name of a structure type as dmidecode and the SMBIOS tables call it ("OEM-specific" for 0x80+).
const char *TypeName(uint8_t type);

class Table {
public:
  Table();

  uint8_t major = 3;
  uint8_t minor = 2;
  size_t string_limit = SMBIOS_STRING_MAX_LENGTH;

  // Protocol rules. `avail` bounds what Add may read of the caller's record (unknown for a driver).
  EFI_STATUS Add(EFI_HANDLE producer, EFI_SMBIOS_HANDLE *handle, const EFI_SMBIOS_TABLE_HEADER *record,
                 size_t avail = SIZE_MAX);
  EFI_STATUS UpdateString(const EFI_SMBIOS_HANDLE *handle, const UINTN *number, const CHAR8 *text);
  EFI_STATUS Remove(EFI_SMBIOS_HANDLE handle);
  EFI_STATUS GetNext(EFI_SMBIOS_HANDLE *handle, const EFI_SMBIOS_TYPE *type, const Record **record) const;

  // A structure already in the table when the drivers start (from the platform description): the same
  // structure and handle rules as Add, except the string length limit of the protocol.
  EFI_STATUS AddPreexisting(EFI_SMBIOS_HANDLE *handle, const uint8_t *rec, size_t size, std::string *why = nullptr,
                            bool string_fields = true);

  // Make Add calls fail: the `nth` call from now (1 = the next one) and `count` calls after it.
  void FailAdd(unsigned nth, unsigned count = 1, EFI_STATUS status = EFI_OUT_OF_RESOURCES);

  const std::vector<std::unique_ptr<Record>> &Records() const {
    return records_;
  }
  const Record *Find(EFI_SMBIOS_HANDLE handle) const;
  unsigned RemovedCount() const {
    return removed_;
  }

  // The structure table as published: every record in order, then the end-of-table structure (one
  // is made when no record of type 127 exists; records of type 127 always go last).
  std::vector<uint8_t> Build(unsigned *count = nullptr, size_t *largest = nullptr) const;
  // The 64-bit entry point for a structure table of `size` bytes at `address`.
  SMBIOS_TABLE_3_0_ENTRY_POINT EntryPoint(uint64_t address, uint32_t size) const;
  // The 32-bit entry point for the same table (address below 4 GiB, size below 64 KiB).
  SMBIOS_TABLE_ENTRY_POINT EntryPoint32(uint32_t address, uint16_t size, uint16_t count, uint16_t largest) const;
  // The file `dmidecode --dump-bin` writes: the 64-bit entry point at 0, the table at 0x20.
  std::vector<uint8_t> Dump() const;

  // Called after every change of the table (Add, UpdateString, Remove).
  void SetChangeHook(void (*hook)(void *), void *context) {
    hook_ = hook;
    hook_context_ = context;
  }

private:
  EFI_STATUS Insert(EFI_HANDLE producer, EFI_SMBIOS_HANDLE *handle, const uint8_t *rec, size_t size, bool preexisting);
  bool NewHandle(EFI_SMBIOS_HANDLE *handle) const;
  void Changed() {
    if (hook_) {
      hook_(hook_context_);
    }
  }

  std::vector<std::unique_ptr<Record>> records_;
  unsigned serial_ = 0;
  unsigned removed_ = 0;
  unsigned add_calls_ = 0;
  unsigned fail_from_ = 0, fail_count_ = 0;
  EFI_STATUS fail_status_ = EFI_OUT_OF_RESOURCES;
  void (*hook_)(void *) = nullptr;
  void *hook_context_ = nullptr;
};

// The 8-bit checksum byte that makes `size` bytes sum to 0 (the byte itself counted as 0).
uint8_t ChecksumFor(const uint8_t *bytes, size_t size, size_t checksum_offset);

} // namespace sim::smbios
