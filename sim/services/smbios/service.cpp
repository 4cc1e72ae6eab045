/*
 * Puts the SMBIOS protocol in front of a Table and publishes that table to the simulated firmware.
 * Each protocol call recovers its Service from the protocol pointer, lets a configured failure
 * take the place of the real work, and is logged with its result. Install stores the boot services
 * pointer, and that pointer is what turns publishing on: from then on, a change reported by the
 * table makes Publish build a fresh copy in new memory, point the configuration tables at it and
 * release the old copy.
 */
#include <sys/mman.h>

#include <cstdio>
#include <cstring>

#include "sim/services/smbios/smbios.h"

namespace sim::smbios {

namespace {

// Layout of the published area. Each entry point has a 32-byte slot, enough for the 24 bytes of
// the 64-bit one and the 31 of the 32-bit one, and all three parts start on a 16-byte boundary.
constexpr size_t kEntryPoint3Offset = 0x00;
constexpr size_t kEntryPoint32Offset = 0x20;
constexpr size_t kTableOffset = 0x40;
constexpr size_t kPage = 4096;

EFI_GUID Smbios3Guid() {
  return SMBIOS3_TABLE_GUID;
}
EFI_GUID SmbiosGuid() {
  return SMBIOS_TABLE_GUID;
}
EFI_GUID ProtocolGuid() {
  return EFI_SMBIOS_PROTOCOL_GUID;
}

} // namespace

Service::Service() {
  instance_.protocol.Add = AddThunk;
  instance_.protocol.UpdateString = UpdateStringThunk;
  instance_.protocol.Remove = RemoveThunk;
  instance_.protocol.GetNext = GetNextThunk;
  // Provisional, since the table's version may still be changed after construction; Install copies
  // it again.
  instance_.protocol.MajorVersion = table_.major;
  instance_.protocol.MinorVersion = table_.minor;
  // Both this pointer and the hook context below hold the object's address, so a Service must stay
  // where it was built.
  instance_.self = this;
  table_.SetChangeHook(OnChange, this);
}

Service::~Service() {
  if (area_) {
    munmap(area_, area_size_);
  }
}

Service *Service::From(const EFI_SMBIOS_PROTOCOL *This) {
  if (!This) {
    return nullptr;
  }
  // Works only for a pointer to the protocol inside an Instance, and relies on that member being
  // at its start.
  const auto *instance = reinterpret_cast<const Instance *>(This);
  return instance->self;
}

void Service::Fail(const std::string &member, EFI_STATUS status) {
  faults_.Fail(member, status);
}

bool Service::Failing(Call::Op op, EFI_STATUS *status) const {
  // Must follow the order of Call::Op, and the names must be those accepted under the fail key.
  // status is meaningful only when the result is true; otherwise the thunks set it from the table
  // call.
  static const char *const kMembers[] = {"Add", "UpdateString", "Remove", "GetNext"};
  return faults_.Failing(kMembers[static_cast<int>(op)], status);
}

void Service::Log(Call call) {
  calls_.push_back(call);
  if (observer_) {
    observer_(observer_context_, call);
  }
}

EFI_STATUS EFIAPI Service::AddThunk(const EFI_SMBIOS_PROTOCOL *This, EFI_HANDLE producer, EFI_SMBIOS_HANDLE *handle,
                                    EFI_SMBIOS_TABLE_HEADER *record) {
  Service *self = From(This);
  if (!self) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS status;
  if (!self->Failing(Call::Op::kAdd, &status)) {
    status = self->table_.Add(producer, handle, record);
  }
  // The handle is read after the call, so the log shows the one the table assigned. The return
  // address has to be taken in the thunk itself, where it belongs to the calling driver; inside
  // Log it would point back here.
  self->Log({Call::Op::kAdd, status, handle ? *handle : EFI_SMBIOS_HANDLE_PI_RESERVED,
             record ? record->Type : uint8_t(0), __builtin_return_address(0)});
  return status;
}

EFI_STATUS EFIAPI Service::UpdateStringThunk(const EFI_SMBIOS_PROTOCOL *This, EFI_SMBIOS_HANDLE *handle, UINTN *number,
                                             CHAR8 *text) {
  Service *self = From(This);
  if (!self) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS status;
  if (!self->Failing(Call::Op::kUpdateString, &status)) {
    status = self->table_.UpdateString(handle, number, text);
  }
  // Looking up after the call is fine here, as an update leaves the structure in the table. An
  // unknown handle is logged with type 0.
  const Record *r = handle ? self->table_.Find(*handle) : nullptr;
  self->Log({Call::Op::kUpdateString, status, handle ? *handle : EFI_SMBIOS_HANDLE_PI_RESERVED,
             r ? r->Type() : uint8_t(0), __builtin_return_address(0)});
  return status;
}

EFI_STATUS EFIAPI Service::RemoveThunk(const EFI_SMBIOS_PROTOCOL *This, EFI_SMBIOS_HANDLE handle) {
  Service *self = From(This);
  if (!self) {
    return EFI_INVALID_PARAMETER;
  }
  // The type must be read first, because after a successful Remove there is no record left to ask.
  const Record *r = self->table_.Find(handle);
  const uint8_t type = r ? r->Type() : 0;
  EFI_STATUS status;
  if (!self->Failing(Call::Op::kRemove, &status)) {
    status = self->table_.Remove(handle);
  }
  self->Log({Call::Op::kRemove, status, handle, type, __builtin_return_address(0)});
  return status;
}

EFI_STATUS EFIAPI Service::GetNextThunk(const EFI_SMBIOS_PROTOCOL *This, EFI_SMBIOS_HANDLE *handle,
                                        EFI_SMBIOS_TYPE *type, EFI_SMBIOS_TABLE_HEADER **record, EFI_HANDLE *producer) {
  Service *self = From(This);
  if (!self) {
    return EFI_INVALID_PARAMETER;
  }
  const smbios::Record *found = nullptr;
  EFI_STATUS status;
  if (!self->Failing(Call::Op::kGetNext, &status)) {
    // The table fills found, not the caller's pointer, so a null record has to be refused here.
    status = record ? self->table_.GetNext(handle, type, &found) : EFI_INVALID_PARAMETER;
  }
  if (!EFI_ERROR(status) && found) {
    // The structure stays where it is until it is removed or one of its strings is updated.
    *record = reinterpret_cast<EFI_SMBIOS_TABLE_HEADER *>(const_cast<uint8_t *>(found->bytes.data()));
    if (producer) {
      *producer = found->producer;
    }
  }
  self->Log({Call::Op::kGetNext, status, handle ? *handle : EFI_SMBIOS_HANDLE_PI_RESERVED, type ? *type : uint8_t(0xFF),
             __builtin_return_address(0)});
  return status;
}

void Service::OnChange(void *context) {
  auto *self = static_cast<Service *>(context);
  // Before Install there is nowhere to publish, so structures preloaded into the table cause no
  // work until Install publishes them all at once.
  if (self->bs_) {
    self->Publish();
  }
}

EFI_STATUS Service::Install(EFI_BOOT_SERVICES *boot_services) {
  if (!boot_services) {
    return EFI_INVALID_PARAMETER;
  }
  if (bs_) {
    return EFI_ALREADY_STARTED;
  }
  instance_.protocol.MajorVersion = table_.major;
  instance_.protocol.MinorVersion = table_.minor;
  // Must be set before Publish, which does nothing while it is null.
  bs_ = boot_services;
  // The table is there before anyone is told about the protocol.
  EFI_HANDLE handle = nullptr;
  const EFI_GUID guid = ProtocolGuid();
  Publish();
  const EFI_STATUS status = bs_->InstallProtocolInterface(&handle, &guid, EFI_NATIVE_INTERFACE, &instance_.protocol);
  if (EFI_ERROR(status)) {
    const EFI_GUID guid3 = Smbios3Guid(), guid32 = SmbiosGuid();
    // A null table pointer removes the entry for that GUID, which undoes the Publish above.
    // Clearing bs_ afterwards stops OnChange from publishing and allows another Install.
    bs_->InstallConfigurationTable(&guid3, nullptr);
    if (published_32_) {
      bs_->InstallConfigurationTable(&guid32, nullptr);
    }
    published_32_ = false;
    bs_ = nullptr;
    return status;
  }
  handle_ = handle;
  return EFI_SUCCESS;
}

// Null until something was published. The next Publish unmaps this memory, so fetch the pointer
// again after each change.
const SMBIOS_TABLE_3_0_ENTRY_POINT *Service::entry_point() const {
  if (!area_) {
    return nullptr;
  }
  return reinterpret_cast<const SMBIOS_TABLE_3_0_ENTRY_POINT *>(static_cast<uint8_t *>(area_) + kEntryPoint3Offset);
}

const SMBIOS_TABLE_ENTRY_POINT *Service::entry_point_32() const {
  if (!area_ || !published_32_) {
    return nullptr;
  }
  return reinterpret_cast<const SMBIOS_TABLE_ENTRY_POINT *>(static_cast<uint8_t *>(area_) + kEntryPoint32Offset);
}

void Service::Publish() {
  if (!bs_) {
    return;
  }
  unsigned count = 0;
  size_t largest = 0;
  const std::vector<uint8_t> table = table_.Build(&count, &largest);
  // Rounds up to whole pages: a 5000-byte table needs 5064 bytes with the entry points and gets
  // 8192.
  const size_t size = (kTableOffset + table.size() + kPage - 1) / kPage * kPage;
  // MAP_32BIT asks for a low address, which the 32-bit entry point needs. If that fails, memory
  // anywhere will do, but then only the 64-bit entry point is published.
  void *area = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
  bool low = area != MAP_FAILED;
  if (!low) {
    area = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  }
  if (area == MAP_FAILED) {
    return; // the previous publication stays
  }
  auto *bytes = static_cast<uint8_t *>(area);
  memcpy(bytes + kTableOffset, table.data(), table.size());
  const uint64_t address = reinterpret_cast<uintptr_t>(bytes + kTableOffset);
  const SMBIOS_TABLE_3_0_ENTRY_POINT ep = table_.EntryPoint(address, static_cast<uint32_t>(table.size()));
  memcpy(bytes + kEntryPoint3Offset, &ep, sizeof ep);
  // The 32-bit entry point has a 32-bit address field and 16-bit fields for table length,
  // structure count and largest structure. A table of 70000 bytes fails the length test and is
  // published through the 64-bit entry point alone.
  const bool fits32 =
      low && address + table.size() <= 0xFFFFFFFFull && table.size() <= 0xFFFF && count <= 0xFFFF && largest <= 0xFFFF;
  if (fits32) {
    const SMBIOS_TABLE_ENTRY_POINT ep32 =
        table_.EntryPoint32(static_cast<uint32_t>(address), static_cast<uint16_t>(table.size()),
                            static_cast<uint16_t>(count), static_cast<uint16_t>(largest));
    memcpy(bytes + kEntryPoint32Offset, &ep32, sizeof ep32);
  }
  const EFI_GUID guid3 = Smbios3Guid(), guid = SmbiosGuid();
  bs_->InstallConfigurationTable(&guid3, bytes + kEntryPoint3Offset);
  if (fits32) {
    bs_->InstallConfigurationTable(&guid, bytes + kEntryPoint32Offset);
  } else if (published_32_) {
    bs_->InstallConfigurationTable(&guid, nullptr); // a table that outgrew the 32-bit entry point
  }
  published_32_ = fits32;
  // Released only now that the configuration tables point at the new area, so they do not refer to
  // unmapped memory in between.
  if (area_) {
    munmap(area_, area_size_);
  }
  area_ = area;
  area_size_ = size;
}

bool WriteDump(const Table &table, const std::string &path, std::string *error) {
  const std::vector<uint8_t> dump = table.Dump();
  FILE *f = fopen(path.c_str(), "wb");
  if (!f) {
    if (error) {
      *error = "cannot write " + path + ": " + strerror(errno);
    }
    return false;
  }
  const bool ok = fwrite(dump.data(), 1, dump.size(), f) == dump.size();
  // fclose is tested first so that it runs even after a short write. It also flushes the buffer,
  // so a full disk may show up only here.
  if (fclose(f) != 0 || !ok) {
    if (error) {
      *error = "cannot write " + path;
    }
    return false;
  }
  return true;
}

} // namespace sim::smbios
