// The SMBIOS driver of the host firmware: EFI_SMBIOS_PROTOCOL over a structure table, the table
// published through the SMBIOS configuration tables, and the dump `dmidecode --from-dump` reads.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "sim/core/faults.h"
#include "sim/services/smbios/table.h"

namespace sim::platform {
class Platform;
}

namespace sim::smbios {

// One protocol call as a driver made it.
struct Call {
  enum class Op { kAdd, kUpdateString, kRemove, kGetNext } op;
  EFI_STATUS status;
  EFI_SMBIOS_HANDLE handle;             // the handle the call ended with (or was asked for)
  uint8_t type;                         // Add: the structure's type; GetNext: the filter (0xFF for none)
  const void *return_address = nullptr; // where in the caller's image the call came from
};

// The body lines of a structure of a type only a platform component knows (an OEM type); an
// empty result falls back to bytes and strings.
using RecordDescriber = std::vector<std::string> (*)(const Record &record);

class Service {
public:
  Service();
  ~Service();
  Service(const Service &) = delete;
  Service &operator=(const Service &) = delete;

  Table &table() {
    return table_;
  }
  // How structures of one type are shown in the report (the component that defines it says).
  void DescribeAs(uint8_t type, RecordDescriber describer) {
    describers_[type] = describer;
  }
  RecordDescriber DescriberOf(uint8_t type) const {
    return describers_[type];
  }
  const Table &table() const {
    return table_;
  }
  // The interface drivers receive; usable before and without installation.
  EFI_SMBIOS_PROTOCOL *protocol() {
    return &instance_.protocol;
  }

  // Installs the protocol on a new handle (its notifications fire) and publishes the table as the
  // SMBIOS 3.0 configuration table, and the 32-bit one while the table fits it. From then on every
  // change of the table is published at once.
  EFI_STATUS Install(EFI_BOOT_SERVICES *boot_services);
  bool installed() const {
    return handle_ != nullptr;
  }
  EFI_HANDLE handle() const {
    return handle_;
  }
  // Whether the last publication carried the 32-bit entry point too.
  bool published_32bit() const {
    return published_32_;
  }
  const SMBIOS_TABLE_3_0_ENTRY_POINT *entry_point() const;
  const SMBIOS_TABLE_ENTRY_POINT *entry_point_32() const;

  // Makes a member ("Add", "UpdateString", "Remove", "GetNext") answer `status` without doing its work.
  void Fail(const std::string &member, EFI_STATUS status);
  void ClearFaults() {
    faults_.Clear();
  }
  MemberFaults &faults() {
    return faults_;
  }

  const std::vector<Call> &calls() const {
    return calls_;
  }
  // Optional observer of every protocol call (the firmware trace).
  void SetCallObserver(void (*fn)(void *, const Call &), void *context) {
    observer_ = fn;
    observer_context_ = context;
  }

private:
  struct Instance {
    EFI_SMBIOS_PROTOCOL protocol;
    Service *self;
  };
  static Service *From(const EFI_SMBIOS_PROTOCOL *This);
  static EFI_STATUS EFIAPI AddThunk(const EFI_SMBIOS_PROTOCOL *This, EFI_HANDLE producer, EFI_SMBIOS_HANDLE *handle,
                                    EFI_SMBIOS_TABLE_HEADER *record);
  static EFI_STATUS EFIAPI UpdateStringThunk(const EFI_SMBIOS_PROTOCOL *This, EFI_SMBIOS_HANDLE *handle, UINTN *number,
                                             CHAR8 *text);
  static EFI_STATUS EFIAPI RemoveThunk(const EFI_SMBIOS_PROTOCOL *This, EFI_SMBIOS_HANDLE handle);
  static EFI_STATUS EFIAPI GetNextThunk(const EFI_SMBIOS_PROTOCOL *This, EFI_SMBIOS_HANDLE *handle,
                                        EFI_SMBIOS_TYPE *type, EFI_SMBIOS_TABLE_HEADER **record, EFI_HANDLE *producer);
  static void OnChange(void *context);
  void Publish();
  void Log(Call call);
  bool Failing(Call::Op op, EFI_STATUS *status) const;

  Table table_;
  Instance instance_;
  EFI_BOOT_SERVICES *bs_ = nullptr;
  EFI_HANDLE handle_ = nullptr;
  // Entry points and table live in one mapping below 4 GiB, so the 32-bit entry point can point at it.
  void *area_ = nullptr;
  size_t area_size_ = 0;
  bool published_32_ = false;
  std::vector<Call> calls_;
  MemberFaults faults_;
  RecordDescriber describers_[256] = {};
  void (*observer_)(void *, const Call &) = nullptr;
  void *observer_context_ = nullptr;
};

// Writes `table.Dump()` to a file; false with `error` set when it cannot.
bool WriteDump(const Table &table, const std::string &path, std::string *error);

// The report lines of one structure, decoded field by field for types 16, 17 and 19; other types
// as bytes and strings. Lines carry no indentation of their own beyond the field level.
std::vector<std::string> DescribeRecord(const Record &record, RecordDescriber describer = nullptr);
// One field line of a structure: "  LABEL  VALUE", the label in a column of 44, the line cut at
// 255 bytes (describers of other types use it so that their values line up).
std::string FieldLine(std::string_view label, std::string_view value);

// The service of the boot that runs or ran last (nullptr when absent).
Service *ServiceOf(platform::Platform &p);

} // namespace sim::smbios
