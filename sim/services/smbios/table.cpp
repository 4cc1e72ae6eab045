#include "sim/services/smbios/table.h"

#include <algorithm>
#include <cstring>

#include "sim/core/firmware.h"

namespace sim::smbios {

namespace {

constexpr EFI_SMBIOS_HANDLE kFirstReservedHandle = 0xFF00; // 0xFF00-0xFFFF are not structure handles
constexpr unsigned kMaxStrings = 255;                      // string references are bytes

// Callers that want no explanation pass a null `why`, so the checks can report a reason without
// testing for it themselves.
void Why(std::string *why, const std::string &text) {
  if (why) {
    *why = text;
  }
}

// Only the first `count` entries of `offsets` are meaningful. The rest are zero and must not be
// read as offsets, since offset 0 is the type byte.
struct StringFields {
  uint8_t type;
  uint8_t offsets[8];
  uint8_t count;
};

// String-reference fields of the standard types this model checks and decodes.
constexpr StringFields kStringFields[] = {
    {0, {0x04, 0x05, 0x08}, 3},                          // BIOS Information
    {1, {0x04, 0x05, 0x06, 0x07, 0x19, 0x1A}, 6},        // System Information
    {2, {0x04, 0x05, 0x06, 0x07, 0x08, 0x0A}, 6},        // Base Board Information
    {3, {0x04, 0x06, 0x07, 0x08}, 4},                    // Chassis (SKU follows the contained elements)
    {4, {0x04, 0x07, 0x10, 0x20, 0x21, 0x22}, 6},        // Processor Information
    {7, {0x04}, 1},                                      // Cache Information
    {8, {0x04, 0x06}, 2},                                // Port Connector Information
    {9, {0x04}, 1},                                      // System Slots
    {13, {0x15}, 1},                                     // BIOS Language Information
    {17, {0x10, 0x11, 0x17, 0x18, 0x19, 0x1A, 0x2B}, 7}, // Memory Device
    {22, {0x04, 0x05, 0x06, 0x07, 0x08, 0x0E, 0x14}, 7}, // Portable Battery
    {26, {0x04}, 1},                                     // Voltage Probe
    {27, {0x0E}, 1},                                     // Cooling Device
    {28, {0x04}, 1},                                     // Temperature Probe
    {29, {0x04}, 1},                                     // Electrical Current Probe
    {39, {0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B}, 7}, // System Power Supply
    {41, {0x04}, 1},                                     // Onboard Devices Extended Information
};

} // namespace

// Skips the checksum's own byte, so its current content does not matter. If the other bytes sum to
// 0x34 the result is 0xCC; if they sum to 0, 0x100 is cut down to 0.
uint8_t ChecksumFor(const uint8_t *bytes, size_t size, size_t checksum_offset) {
  uint8_t sum = 0;
  for (size_t i = 0; i < size; i++) {
    if (i != checksum_offset) {
      sum = static_cast<uint8_t>(sum + bytes[i]);
    }
  }
  return static_cast<uint8_t>(0x100 - sum);
}

// Reads within the formatted area, so the caller must already know that rec[1] bytes are readable.
// CheckStructure calls it after that test.
std::vector<uint8_t> StringFieldOffsets(const uint8_t *rec) {
  std::vector<uint8_t> out;
  const uint8_t type = rec[0], length = rec[1];
  for (const StringFields &f : kStringFields) {
    if (f.type != type) {
      continue;
    }
    for (unsigned i = 0; i < f.count; i++) {
      // A shorter structure simply lacks the later fields. A type 17 structure of length 0x1B
      // yields six offsets, because 0x2B lies beyond its end, where string bytes would be taken
      // for a reference.
      if (f.offsets[i] < length) {
        out.push_back(f.offsets[i]);
      }
    }
  }
  // The SKU reference has no fixed offset: it follows a list of rec[0x13] elements of rec[0x14]
  // bytes. Two elements of 3 bytes put it at 0x15 + 6 = 0x1B. The length test comes first so that
  // both size bytes are known to belong to the formatted area.
  if (type == 3 && length > 0x14) {
    const size_t sku = 0x15 + size_t(rec[0x13]) * rec[0x14];
    if (sku < length) {
      out.push_back(static_cast<uint8_t>(sku));
    }
  }
  return out;
}

EFI_STATUS CheckStructure(const uint8_t *rec, size_t avail, size_t string_limit, StructureShape *shape,
                          std::string *why, bool string_fields) {
  if (!rec) {
    Why(why, "no structure");
    return EFI_INVALID_PARAMETER;
  }
  if (avail < sizeof(EFI_SMBIOS_TABLE_HEADER)) {
    Why(why, "shorter than the 4-byte header");
    return EFI_INVALID_PARAMETER;
  }
  const size_t length = rec[1];
  if (length < sizeof(EFI_SMBIOS_TABLE_HEADER)) {
    Why(why, "header Length " + std::to_string(length) + " is below 4");
    return EFI_INVALID_PARAMETER;
  }
  if (length > avail || avail - length < 2) {
    Why(why, "no room for the string set after the formatted area");
    return EFI_INVALID_PARAMETER;
  }
  size_t p = length;
  unsigned strings = 0;
  if (rec[p] == 0) {
    if (rec[p + 1] != 0) {
      Why(why, "the string set starts with an empty string");
      return EFI_INVALID_PARAMETER;
    }
    p += 2;
  } else {
    for (;;) {
      const size_t start = p;
      while (p < avail && rec[p] != 0) {
        p++;
        if (string_limit && p - start > string_limit) {
          Why(why, "string " + std::to_string(strings + 1) + " is longer than " + std::to_string(string_limit) +
                       " characters");
          return EFI_INVALID_PARAMETER;
        }
      }
      if (p >= avail) {
        Why(why, "the string set does not end with a double NUL");
        return EFI_INVALID_PARAMETER;
      }
      if (++strings > kMaxStrings) {
        Why(why, "more than 255 strings");
        return EFI_INVALID_PARAMETER;
      }
      p++; // past the string's terminator
      if (p >= avail) {
        Why(why, "the string set does not end with a double NUL");
        return EFI_INVALID_PARAMETER;
      }
      if (rec[p] == 0) {
        p++;
        break;
      }
    }
  }
  for (uint8_t offset : string_fields ? StringFieldOffsets(rec) : std::vector<uint8_t>{}) {
    if (rec[offset] > strings) {
      Why(why, "the field at offset " + Hex(offset, 2) + " refers to string " + std::to_string(rec[offset]) + " of " +
                   std::to_string(strings));
      return EFI_INVALID_PARAMETER;
    }
  }
  if ((rec[0] == 11 || rec[0] == 12) && length > 4 && rec[4] > strings) {
    Why(why,
        "the string count " + std::to_string(rec[4]) + " exceeds the " + std::to_string(strings) + " strings present");
    return EFI_INVALID_PARAMETER;
  }
  if (shape) {
    shape->size = p;
    shape->strings = strings;
  }
  return EFI_SUCCESS;
}

// Relies on CheckStructure having accepted the bytes. With an empty set the byte at Length is
// already NUL, so the loop ends at once and the result is empty.
std::vector<std::string> Record::Strings() const {
  std::vector<std::string> out;
  size_t p = Length();
  while (p < bytes.size() && bytes[p] != 0) {
    const char *s = reinterpret_cast<const char *>(&bytes[p]);
    const size_t n = strnlen(s, bytes.size() - p);
    out.emplace_back(s, n);
    p += n + 1;
  }
  return out;
}

// The array is indexed by type number, so its order is fixed and a new name can only go at the end
// without a gap. It covers 0 to 44; types 45 to 125 come out as "Unknown".
const char *TypeName(uint8_t type) {
  static const char *const kNames[] = {"BIOS Information",
                                       "System Information",
                                       "Base Board Information",
                                       "Chassis Information",
                                       "Processor Information",
                                       "Memory Controller Information",
                                       "Memory Module Information",
                                       "Cache Information",
                                       "Port Connector Information",
                                       "System Slots",
                                       "On Board Devices Information",
                                       "OEM Strings",
                                       "System Configuration Options",
                                       "BIOS Language Information",
                                       "Group Associations",
                                       "System Event Log",
                                       "Physical Memory Array",
                                       "Memory Device",
                                       "32-bit Memory Error Information",
                                       "Memory Array Mapped Address",
                                       "Memory Device Mapped Address",
                                       "Built-in Pointing Device",
                                       "Portable Battery",
                                       "System Reset",
                                       "Hardware Security",
                                       "System Power Controls",
                                       "Voltage Probe",
                                       "Cooling Device",
                                       "Temperature Probe",
                                       "Electrical Current Probe",
                                       "Out-of-band Remote Access",
                                       "Boot Integrity Services Entry Point",
                                       "System Boot Information",
                                       "64-bit Memory Error Information",
                                       "Management Device",
                                       "Management Device Component",
                                       "Management Device Threshold Data",
                                       "Memory Channel",
                                       "IPMI Device Information",
                                       "System Power Supply",
                                       "Additional Information",
                                       "Onboard Devices Extended Information",
                                       "Management Controller Host Interface",
                                       "TPM Device",
                                       "Processor Additional Information"};
  if (type < sizeof kNames / sizeof kNames[0]) {
    return kNames[type];
  }
  if (type == 126) {
    return "Inactive";
  }
  if (type == SMBIOS_TYPE_END_OF_TABLE) {
    return "End Of Table";
  }
  if (type >= SMBIOS_OEM_BEGIN) {
    return "OEM-specific";
  }
  return "Unknown";
}

Table::Table() = default;

// Records are held by unique_ptr, so the returned pointer survives later additions to the list,
// but not the removal of that record.
const Record *Table::Find(EFI_SMBIOS_HANDLE handle) const {
  for (const auto &r : records_) {
    if (r->handle == handle) {
      return r.get();
    }
  }
  return nullptr;
}

bool Table::NewHandle(EFI_SMBIOS_HANDLE *handle) const {
  // One above the highest handle in use, so that a removed structure's handle is not handed to a new
  // structure at once; the lowest free handle once the top of the range is reached.
  unsigned highest = 0;
  // Tells an empty table, whose first handle is 0, from one where handle 0 is in use and the next
  // is 1.
  bool any = false;
  for (const auto &r : records_) {
    highest = std::max<unsigned>(highest, r->handle);
    any = true;
  }
  // Computed in `unsigned`, wider than a handle, so the sum can't wrap. With 0xFEFF in use it
  // gives 0xFF00, which fails the test below and leads to the search from 0.
  const unsigned next = any ? highest + 1 : 0;
  if (next < kFirstReservedHandle) {
    *handle = static_cast<EFI_SMBIOS_HANDLE>(next);
    return true;
  }
  for (unsigned h = 0; h < kFirstReservedHandle; h++) {
    if (!Find(static_cast<EFI_SMBIOS_HANDLE>(h))) {
      *handle = static_cast<EFI_SMBIOS_HANDLE>(h);
      return true;
    }
  }
  // Reached when all handles from 0 to 0xFEFF are taken; `*handle` is then left as it was.
  return false;
}

// The last step of both ways to add. It expects bytes that CheckStructure accepted, and writes
// `*handle` only on success, so a failed call leaves the caller's value and the table unchanged.
EFI_STATUS Table::Insert(EFI_HANDLE producer, EFI_SMBIOS_HANDLE *handle, const uint8_t *rec, size_t size,
                         bool preexisting) {
  EFI_SMBIOS_HANDLE h = *handle;
  // This value asks for a handle to be chosen. It lies in the reserved range itself, so it has to
  // be tested before the range check that would refuse it.
  if (h == EFI_SMBIOS_HANDLE_PI_RESERVED) {
    if (!NewHandle(&h)) {
      return EFI_OUT_OF_RESOURCES;
    }
  } else if (h >= kFirstReservedHandle) {
    return EFI_INVALID_PARAMETER;
  } else if (Find(h)) {
    return EFI_ALREADY_STARTED;
  }
  auto r = std::make_unique<Record>();
  r->handle = h;
  r->producer = producer;
  r->preexisting = preexisting;
  // Counts up from 1 and is not lowered by Remove, so a serial is not reused.
  r->serial = ++serial_;
  r->bytes.assign(rec, rec + size);
  // The stored copy gets the final handle, low byte first, whatever the caller's header held:
  // 0x1234 is stored as 0x34, 0x12. The caller's own record is not touched.
  r->bytes[2] = static_cast<uint8_t>(h);
  r->bytes[3] = static_cast<uint8_t>(h >> 8);
  records_.push_back(std::move(r));
  *handle = h;
  Changed();
  return EFI_SUCCESS;
}

// Takes as many bytes as CheckStructure measured, since a driver passes no size.
EFI_STATUS Table::Add(EFI_HANDLE producer, EFI_SMBIOS_HANDLE *handle, const EFI_SMBIOS_TABLE_HEADER *record,
                      size_t avail) {
  if (!handle || !record) {
    return EFI_INVALID_PARAMETER;
  }
  const auto *rec = reinterpret_cast<const uint8_t *>(record);
  StructureShape shape;
  EFI_STATUS status = CheckStructure(rec, avail, string_limit, &shape);
  if (EFI_ERROR(status)) {
    return status;
  }
  // Counted after the check, so a malformed record neither uses up a planned failure nor moves its
  // window. A planned failure returns before Insert and leaves the table alone.
  add_calls_++;
  if (fail_count_ && add_calls_ >= fail_from_ && add_calls_ < fail_from_ + fail_count_) {
    return fail_status_;
  }
  return Insert(producer, handle, rec, shape.size, false);
}

EFI_STATUS Table::AddPreexisting(EFI_SMBIOS_HANDLE *handle, const uint8_t *rec, size_t size, std::string *why,
                                 bool string_fields) {
  StructureShape shape;
  EFI_STATUS status = CheckStructure(rec, size, 0, &shape, why, string_fields);
  if (EFI_ERROR(status)) {
    return status;
  }
  if (shape.size != size) {
    Why(why, std::to_string(size - shape.size) + " bytes follow the string set's double NUL");
    return EFI_INVALID_PARAMETER;
  }
  status = Insert(nullptr, handle, rec, size, true);
  if (status == EFI_ALREADY_STARTED) {
    Why(why, "handle " + Hex(*handle, 4) + " is already in use");
  }
  if (status == EFI_INVALID_PARAMETER) {
    Why(why, "handle " + Hex(*handle, 4) + " is reserved");
  }
  if (status == EFI_OUT_OF_RESOURCES) {
    Why(why, "no free handle");
  }
  return status;
}

// Sets a window of `count` calls that starts with the `nth`. After 5 counted calls, FailAdd(2, 3)
// fails calls 7, 8 and 9. An `nth` of 0 acts as 1, a `count` of 0 turns failing off, and a new
// call replaces the previous window.
void Table::FailAdd(unsigned nth, unsigned count, EFI_STATUS status) {
  fail_from_ = add_calls_ + (nth ? nth : 1);
  fail_count_ = count;
  fail_status_ = status;
}

// Replaces one string by rebuilding the whole set, as a new length shifts all strings behind it.
// String numbers start at 1 and keep their meaning, so the references in the formatted area need
// no change.
EFI_STATUS Table::UpdateString(const EFI_SMBIOS_HANDLE *handle, const UINTN *number, const CHAR8 *text) {
  if (!handle || !number || !text) {
    return EFI_INVALID_PARAMETER;
  }
  Record *r = nullptr;
  for (auto &each : records_) {
    if (each->handle == *handle) {
      r = each.get();
    }
  }
  if (!r) {
    return EFI_INVALID_PARAMETER;
  }
  std::vector<std::string> strings = r->Strings();
  if (*number == 0 || *number > strings.size()) {
    return EFI_NOT_FOUND;
  }
  // Reads at most one character past the limit, enough to tell that a text is too long without
  // running to its end.
  const size_t n = string_limit ? strnlen(text, string_limit + 1) : strlen(text);
  if (string_limit && n > string_limit) {
    return EFI_UNSUPPORTED;
  }
  // An empty string would close the string set early and cut off the strings after it.
  if (n == 0) {
    return EFI_INVALID_PARAMETER;
  }
  strings[*number - 1].assign(text, n);
  std::vector<uint8_t> bytes(r->bytes.begin(), r->bytes.begin() + r->Length());
  for (const std::string &s : strings) {
    bytes.insert(bytes.end(), s.begin(), s.end());
    bytes.push_back(0);
  }
  bytes.push_back(0);
  // Closes the set with the second NUL. The assignment below replaces the record's buffer, so a
  // Header() pointer taken earlier must be fetched again, while the Record itself stays where it
  // is.
  r->bytes = std::move(bytes);
  Changed();
  return EFI_SUCCESS;
}

// Erasing destroys the record, so pointers to it from Find or GetNext end here. The loop returns
// at once because the iterator is no longer valid.
EFI_STATUS Table::Remove(EFI_SMBIOS_HANDLE handle) {
  for (auto it = records_.begin(); it != records_.end(); ++it) {
    if ((*it)->handle == handle) {
      records_.erase(it);
      removed_++;
      Changed();
      return EFI_SUCCESS;
    }
  }
  return EFI_INVALID_PARAMETER;
}

// Starts at the first record when `*handle` is the reserved value, otherwise just after the record
// it names. With handles 1, 2, 3 of types 17, 4, 17 and a filter of 17, a call with 1 gives 3.
// When nothing is left, the handle is reset so that the next call starts over, and `*record` is
// not written.
EFI_STATUS Table::GetNext(EFI_SMBIOS_HANDLE *handle, const EFI_SMBIOS_TYPE *type, const Record **record) const {
  if (!handle || !record) {
    return EFI_INVALID_PARAMETER;
  }
  size_t i = 0;
  if (*handle != EFI_SMBIOS_HANDLE_PI_RESERVED) {
    while (i < records_.size() && records_[i]->handle != *handle) {
      i++;
    }
    // A handle that is no longer in the table also ends the walk, so a caller that removes records
    // while iterating must fetch the next one before removing the current one.
    if (i == records_.size()) {
      *handle = EFI_SMBIOS_HANDLE_PI_RESERVED;
      return EFI_NOT_FOUND;
    }
    i++;
  }
  for (; i < records_.size(); i++) {
    if (!type || records_[i]->Type() == *type) {
      *handle = records_[i]->handle;
      *record = records_[i].get();
      return EFI_SUCCESS;
    }
  }
  *handle = EFI_SMBIOS_HANDLE_PI_RESERVED;
  return EFI_NOT_FOUND;
}

std::vector<uint8_t> Table::Build(unsigned *count, size_t *largest) const {
  std::vector<uint8_t> out;
  unsigned n = 0;
  size_t big = 0;
  bool end = false;
  // The first pass copies ordinary records and the second those of type 127, because a reader
  // stops at the end-of-table structure and would miss anything behind it.
  for (int pass = 0; pass < 2; pass++) {
    for (const auto &r : records_) {
      const bool is_end = r->Type() == SMBIOS_TYPE_END_OF_TABLE;
      if (is_end != (pass == 1)) {
        continue;
      }
      end |= is_end;
      out.insert(out.end(), r->bytes.begin(), r->bytes.end());
      big = std::max(big, r->bytes.size());
      n++;
    }
  }
  if (!end) {
    // The generated structure exists only in the output: it takes a free handle but isn't stored,
    // so a later Add may receive that same handle. It is 4 header bytes and two NULs, and it
    // counts towards `count` and `largest`.
    EFI_SMBIOS_HANDLE h = 0;
    NewHandle(&h);
    const uint8_t eot[] = {SMBIOS_TYPE_END_OF_TABLE, 4, static_cast<uint8_t>(h), static_cast<uint8_t>(h >> 8), 0, 0};
    out.insert(out.end(), eot, eot + sizeof eot);
    big = std::max(big, sizeof eot);
    n++;
  }
  if (count) {
    *count = n;
  }
  if (largest) {
    *largest = big;
  }
  return out;
}

SMBIOS_TABLE_3_0_ENTRY_POINT Table::EntryPoint(uint64_t address, uint32_t size) const {
  SMBIOS_TABLE_3_0_ENTRY_POINT ep;
  memset(&ep, 0, sizeof ep);
  memcpy(ep.AnchorString, "_SM3_", 5);
  ep.EntryPointLength = sizeof ep;
  ep.MajorVersion = major;
  ep.MinorVersion = minor;
  ep.DocRev = 0;
  ep.EntryPointRevision = 1;
  ep.TableMaximumSize = size;
  ep.TableAddress = address;
  auto *bytes = reinterpret_cast<uint8_t *>(&ep);
  // Comes last because the sum covers all the other fields; a field changed after this would
  // invalidate it.
  ep.EntryPointStructureChecksum =
      ChecksumFor(bytes, sizeof ep, offsetof(SMBIOS_TABLE_3_0_ENTRY_POINT, EntryPointStructureChecksum));
  return ep;
}

SMBIOS_TABLE_ENTRY_POINT Table::EntryPoint32(uint32_t address, uint16_t size, uint16_t count, uint16_t largest) const {
  SMBIOS_TABLE_ENTRY_POINT ep;
  memset(&ep, 0, sizeof ep);
  memcpy(ep.AnchorString, "_SM_", 4);
  ep.EntryPointLength = sizeof ep;
  ep.MajorVersion = major;
  ep.MinorVersion = minor;
  ep.MaxStructureSize = largest;
  memcpy(ep.IntermediateAnchorString, "_DMI_", 5);
  ep.TableLength = size;
  ep.TableAddress = address;
  ep.NumberOfSmbiosStructures = count;
  // One decimal digit per half byte: version 3.2 becomes 0x32. Larger numbers are held at 9 so
  // that they don't spill into the other digit.
  ep.SmbiosBcdRevision = static_cast<uint8_t>(((major > 9 ? 9 : major) << 4) | (minor > 9 ? 9 : minor));
  auto *bytes = reinterpret_cast<uint8_t *>(&ep);
  const size_t intermediate = offsetof(SMBIOS_TABLE_ENTRY_POINT, IntermediateAnchorString);
  // The inner checksum covers the part from "_DMI_" to the end, so its offset is taken relative to
  // that part. It must be set before the outer one, whose sum includes it.
  ep.IntermediateChecksum = ChecksumFor(bytes + intermediate, sizeof ep - intermediate,
                                        offsetof(SMBIOS_TABLE_ENTRY_POINT, IntermediateChecksum) - intermediate);
  ep.EntryPointStructureChecksum =
      ChecksumFor(bytes, sizeof ep, offsetof(SMBIOS_TABLE_ENTRY_POINT, EntryPointStructureChecksum));
  return ep;
}

// The address in this entry point is an offset in the file, not in memory. The bytes between the
// entry point and 0x20 stay zero, so a 100-byte table gives a file of 132 bytes.
std::vector<uint8_t> Table::Dump() const {
  const std::vector<uint8_t> table = Build();
  constexpr size_t kTableOffset = 0x20;
  const SMBIOS_TABLE_3_0_ENTRY_POINT ep = EntryPoint(kTableOffset, static_cast<uint32_t>(table.size()));
  std::vector<uint8_t> out(kTableOffset + table.size(), 0);
  memcpy(out.data(), &ep, sizeof ep);
  if (!table.empty()) {
    memcpy(out.data() + kTableOffset, table.data(), table.size());
  }
  return out;
}

} // namespace sim::smbios
