// UEFI variables: the attribute rules of SetVariable, size probes, GetNextVariableName, and the
// split between the non-volatile store (kept across resets) and the volatile variables.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "sim/core/core.h"

namespace sim {
namespace {

constexpr size_t kNvStorageSize = 0x40000; // the flash variable region
constexpr size_t kVolatileStorageSize = 0x40000;
constexpr size_t kHeaderSize = 64; // per-variable overhead in the store
// Bits outside this mask make Write fail with an invalid parameter. A bit listed here is only
// recognised: the authenticated-write bits still get their own refusals later.
constexpr UINT32 kKnownAttributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS |
                                    EFI_VARIABLE_RUNTIME_ACCESS | EFI_VARIABLE_HARDWARE_ERROR_RECORD |
                                    EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS |
                                    EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS | EFI_VARIABLE_APPEND_WRITE;

// The variables defined under EFI_GLOBAL_VARIABLE and the attributes each must have. A name
// ending in #### stands for four hexadecimal digits (upper case).
constexpr EFI_GUID gGlobalVariableGuid = {0x8be4df61, 0x93ca, 0x11d2, {0xaa, 0x0d, 0x00, 0xe0, 0x98, 0x03, 0x2b, 0x8c}};
constexpr UINT32 kNvBsRt = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr UINT32 kBsRt = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr UINT32 kNvBsRtAt = kNvBsRt | EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS;
struct GlobalVariable {
  const char16_t *name;
  UINT32 attributes;
};
constexpr GlobalVariable kGlobalVariables[] = {
    {u"AuditMode", kBsRt},
    {u"Boot####", kNvBsRt},
    {u"BootCurrent", kBsRt},
    {u"BootNext", kNvBsRt},
    {u"BootOrder", kNvBsRt},
    {u"BootOptionSupport", kBsRt},
    {u"ConIn", kNvBsRt},
    {u"ConInDev", kBsRt},
    {u"ConOut", kNvBsRt},
    {u"ConOutDev", kBsRt},
    {u"CryptoIndications", kNvBsRt},
    {u"CryptoIndicationsSupported", kBsRt},
    {u"CryptoIndicationsActivated", kBsRt},
    {u"dbDefault", kBsRt},
    {u"dbrDefault", kBsRt},
    {u"dbtDefault", kBsRt},
    {u"dbxDefault", kBsRt},
    {u"DeployedMode", kBsRt},
    {u"devAuthBoot", kBsRt},
    {u"devdbDefault", kBsRt},
    {u"Driver####", kNvBsRt},
    {u"DriverOrder", kNvBsRt},
    {u"ErrOut", kNvBsRt},
    {u"ErrOutDev", kBsRt},
    {u"HwErrRecSupport", kNvBsRt},
    {u"KEK", kNvBsRtAt},
    {u"KEKDefault", kBsRt},
    {u"Key####", kNvBsRt},
    {u"Lang", kNvBsRt},
    {u"LangCodes", kBsRt},
    {u"OsIndications", kNvBsRt},
    {u"OsIndicationsSupported", kBsRt},
    {u"OsRecoveryOrder", kNvBsRtAt},
    {u"PK", kNvBsRtAt},
    {u"PKDefault", kBsRt},
    {u"PlatformLang", kNvBsRt},
    {u"PlatformLangCodes", kBsRt},
    {u"PlatformRecovery####", kBsRt},
    {u"SignatureSupport", kBsRt},
    {u"SecureBoot", kBsRt},
    {u"SetupMode", kBsRt},
    {u"SysPrep####", kNvBsRt},
    {u"SysPrepOrder", kNvBsRt},
    {u"Timeout", kNvBsRt},
    {u"VendorKeys", kBsRt},
};

bool NameMatches(std::u16string_view pattern, std::u16string_view name) {
  if (pattern.size() != name.size()) {
    return false;
  }
  for (size_t i = 0; i < name.size(); i++) {
    char16_t p = pattern[i], c = name[i];
    if (p == u'#' ? !((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F')) : p != c) {
      return false;
    }
  }
  return true;
}

// The attributes a globally defined variable must have; nullptr for a name not defined there.
const GlobalVariable *FindGlobal(std::u16string_view name) {
  for (const GlobalVariable &g : kGlobalVariables) {
    if (NameMatches(g.name, name)) {
      return &g;
    }
  }
  return nullptr;
}

// Counts the fixed overhead, the name with its terminator at two bytes a character, and the data.
// A variable named "Boot" with 8 bytes of data takes 64 + 10 + 8 = 82. Write repeats this sum for
// the size after a change, so the two must agree.
size_t Footprint(const Variable &v) {
  return kHeaderSize + (v.Name.size() + 1) * 2 + v.Data.size();
}
size_t Footprint(const std::list<Variable> &all) {
  size_t used = 0;
  for (auto &v : all) {
    used += Footprint(v);
  }
  return used;
}

// Every byte: the report shows what was written, whole.
std::string Hex(const void *data, size_t size) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string s;
  s.reserve(size * 2);
  const uint8_t *p = static_cast<const uint8_t *>(data);
  for (size_t i = 0; i < size; i++) {
    s += kDigits[p[i] >> 4];
    s += kDigits[p[i] & 15];
  }
  return s;
}

std::string AttrText(UINT32 a) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%X", a);
  return b;
}

// After ExitBootServices the OS sees only the variables it was given runtime access to.
bool HiddenAtRuntime(const Core &c, const Variable &v) {
  return c.exited && !(v.Attributes & EFI_VARIABLE_RUNTIME_ACCESS);
}

} // namespace

// A store passed in is borrowed and must outlive this object. Without one a private store is
// created, whose contents end with this object.
Variables::Variables(Firmware &fw, NvStore *nv) : fw_(fw), nv_(nv) {
  if (!nv_) {
    own_nv_ = std::make_unique<NvStore>();
    nv_ = own_nv_.get();
  }
}

const Variable *Variables::FindConst(std::u16string_view name, const EFI_GUID &guid) const {
  if (const Variable *v = nv_->Find(name, guid)) {
    return v;
  }
  return volatile_.Find(name, guid);
}

// Reuses the const lookup so that both search in the same order; the cast is valid because the
// stores themselves are not const.
Variable *Variables::FindMutable(std::u16string_view name, const EFI_GUID &guid) {
  return const_cast<Variable *>(FindConst(name, guid));
}

// Returns a copy of the data, so later writes do not affect it. It ignores the runtime hiding that
// GetVariable applies, and attributes may be null.
std::optional<std::vector<uint8_t>> Variables::Get(std::u16string_view name, const EFI_GUID &guid,
                                                   UINT32 *attributes) const {
  const Variable *v = FindConst(name, guid);
  if (!v) {
    return std::nullopt;
  }
  if (attributes) {
    *attributes = v->Attributes;
  }
  return v->Data;
}

bool Variables::Exists(std::u16string_view name, const EFI_GUID &guid) const {
  return FindConst(name, guid);
}

// Runs the same checks as a firmware call, apart from those that depend on from_service: the
// write-ready flag and the limits after boot services end.
EFI_STATUS Variables::Set(std::u16string_view name, const EFI_GUID &guid, UINT32 attributes, const void *data,
                          size_t size) {
  return Write(name, guid, attributes, data, size, false);
}

// Sets a variable without Write's checks: read-only marks, size limits and injected failures do
// not apply, and different attributes are accepted.
void Variables::Put(std::u16string_view name, const EFI_GUID &guid, UINT32 attributes, std::vector<uint8_t> data) {
  // Needed because the new attributes may select the other store; without it the old entry could
  // remain there beside the new one.
  Erase(name, guid);
  Core &c = fw_.core();
  // Recorded before the data is moved into the variable, while its size and bytes can still be
  // read.
  c.Record("PutVariable", {{"Name", Narrow(name)},
                           {"Guid", GuidText(guid)},
                           {"Attributes", AttrText(attributes)},
                           {"Size", std::to_string(data.size())},
                           {"Data", Hex(data.data(), data.size())}});
  Variable v{std::u16string(name), guid, attributes, std::move(data)};
  if (attributes & EFI_VARIABLE_NON_VOLATILE) {
    nv_->Put(std::move(v));
  } else {
    volatile_.Put(std::move(v));
  }
}

bool Variables::Erase(std::u16string_view name, const EFI_GUID &guid) {
  // Stops after the first store that had the entry, which is enough while a name lives in only one
  // of them.
  return nv_->Erase(name, guid) || volatile_.Erase(name, guid);
}

// Returns copies, non-volatile variables first, each store in its own list order.
// GetNextVariableName walks in this order.
std::vector<Variable> Variables::List() const {
  std::vector<Variable> r(nv_->All().begin(), nv_->All().end());
  r.insert(r.end(), volatile_.All().begin(), volatile_.All().end());
  return r;
}

// Keeps at most one entry per name and GUID, so marking twice changes nothing and a single unmark
// lifts the protection. The variable need not exist.
void Variables::SetReadOnly(std::u16string_view name, const EFI_GUID &guid, bool read_only) {
  for (size_t i = 0; i < read_only_.size(); i++) {
    if (read_only_[i].first == name && GuidEq(read_only_[i].second, guid)) {
      if (!read_only) {
        read_only_.erase(read_only_.begin() + (long)i);
      }
      return;
    }
  }
  if (read_only) {
    read_only_.push_back({std::u16string(name), guid});
  }
}

EFI_STATUS Variables::Write(std::u16string_view name, const EFI_GUID &guid, UINT32 attributes, const void *data,
                            size_t size, bool from_service) {
  Core &c = fw_.core();
  auto record = [&](EFI_STATUS st) {
    c.Record("SetVariable",
             {{"Name", Narrow(name)},
              {"Guid", GuidText(guid)},
              {"Attributes", AttrText(attributes)},
              {"Size", std::to_string(size)},
              {"Data", data ? Hex(data, size) : ""}},
             st);
    return st;
  };
  if (name.empty()) {
    return record(EFI_INVALID_PARAMETER);
  }
  if (size != 0 && !data) {
    return record(EFI_INVALID_PARAMETER);
  }
  if (attributes & ~kKnownAttributes) {
    return record(EFI_INVALID_PARAMETER);
  }
  const UINT32 access = attributes & (EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS);
  if ((attributes & EFI_VARIABLE_RUNTIME_ACCESS) && !(attributes & EFI_VARIABLE_BOOTSERVICE_ACCESS)) {
    return record(EFI_INVALID_PARAMETER);
  }
  // Non-volatile with no access bits is a deletion like any other write without them.
  if (attributes & EFI_VARIABLE_HARDWARE_ERROR_RECORD) {
    const UINT32 need = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
    if ((attributes & need) != need || name.substr(0, 8) != u"HwErrRec") {
      return record(EFI_INVALID_PARAMETER);
    }
  }
  if (attributes & EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS) {
    return record(EFI_UNSUPPORTED);
  }
  // Authenticated writes need a signature this store cannot verify: refused as unverified.
  if (attributes & EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS) {
    return record(EFI_SECURITY_VIOLATION);
  }
  if ((name.size() + 1) * 2 + size > kMaxVariableSize) {
    return record(EFI_INVALID_PARAMETER);
  }

  // A globally defined variable is written only with its own attributes (a deletion has none);
  // no other name may be made under that GUID.
  if (GuidEq(guid, gGlobalVariableGuid)) {
    const GlobalVariable *g = FindGlobal(name);
    const bool deletion = access == 0 || (size == 0 && !(attributes & EFI_VARIABLE_APPEND_WRITE));
    if (deletion ? !g && !FindConst(name, guid) : !g || (attributes & ~EFI_VARIABLE_APPEND_WRITE) != g->attributes) {
      return record(EFI_INVALID_PARAMETER);
    }
  }

  for (auto &[n, g] : read_only_) {
    if (n == name && GuidEq(g, guid)) {
      return record(EFI_WRITE_PROTECTED);
    }
  }
  if (from_service && !c.variable_write_ready) {
    return record(EFI_UNSUPPORTED);
  }

  Variable *v = FindMutable(name, guid);
  const bool append = attributes & EFI_VARIABLE_APPEND_WRITE;
  const UINT32 stored_attributes = attributes & ~EFI_VARIABLE_APPEND_WRITE;
  const bool deleting = access == 0 || (size == 0 && !append);
  if (from_service && c.exited) {
    // From then on only non-volatile runtime variables can be written; volatile runtime
    // variables are read-only, and boot-time ones are not there at all.
    const UINT32 runtime = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_RUNTIME_ACCESS;
    if (v && HiddenAtRuntime(c, *v)) {
      return record(deleting ? EFI_NOT_FOUND : EFI_INVALID_PARAMETER);
    }
    if (v && !(v->Attributes & EFI_VARIABLE_NON_VOLATILE)) {
      return record(EFI_WRITE_PROTECTED);
    }
    if (access != 0 && (attributes & runtime) != runtime) {
      return record(EFI_INVALID_PARAMETER);
    }
  }
  if (v && access != 0 && stored_attributes != v->Attributes) {
    return record(EFI_INVALID_PARAMETER);
  }
  if (deleting) {
    if (!v) {
      return record(EFI_NOT_FOUND);
    }
  } else if (append && size == 0) {
    return record(EFI_SUCCESS);
  }

  EFI_STATUS injected;
  if (c.faults.TakeVariableWriteFailure(name, guid, &injected)) {
    return record(injected);
  }

  if (deleting) {
    Erase(name, guid);
    return record(EFI_SUCCESS);
  }

  // Room in the store the variable goes to.
  const bool nv = stored_attributes & EFI_VARIABLE_NON_VOLATILE;
  size_t used = nv ? Footprint(nv_->All()) : Footprint(volatile_.All());
  size_t old = v ? Footprint(*v) : 0;
  size_t new_size = kHeaderSize + (name.size() + 1) * 2 + size + (append && v ? v->Data.size() : 0);
  if (used - old + new_size > (nv ? kNvStorageSize : kVolatileStorageSize)) {
    return record(EFI_OUT_OF_RESOURCES);
  }
  if (append && v && v->Data.size() + size + (name.size() + 1) * 2 > kMaxVariableSize) {
    return record(EFI_INVALID_PARAMETER);
  }

  const uint8_t *bytes = static_cast<const uint8_t *>(data);
  if (v) {
    if (!append) {
      v->Data.clear();
    }
    v->Data.insert(v->Data.end(), bytes, bytes + size);
  } else {
    Variable nvar{std::u16string(name), guid, stored_attributes, std::vector<uint8_t>(bytes, bytes + size)};
    if (nv) {
      nv_->Put(std::move(nvar));
    } else {
      volatile_.Put(std::move(nvar));
    }
  }
  return record(EFI_SUCCESS);
}

// Supports the usual two-step read: with *size at 0 for an 8-byte variable it sets *size to 8,
// fills the attributes and returns buffer too small; the second call copies the data.
EFI_STATUS Variables::GetVariable(const CHAR16 *name, const EFI_GUID *guid, UINT32 *attributes, UINTN *size,
                                  VOID *data) {
  Core &c = fw_.core();
  std::u16string n = WideFrom(name, kMaxVariableSize);
  // Reads *size when it is called, so a probe or a successful read is traced with the variable's
  // size, not the size the caller passed in.
  auto record = [&](EFI_STATUS st) {
    c.Record("GetVariable",
             {{"Name", Narrow(n)},
              {"Guid", guid ? GuidText(*guid) : "(null)"},
              {"Size", size ? std::to_string(*size) : "(null)"}},
             st);
    return st;
  };
  if (!name || !guid || !size) {
    return record(EFI_INVALID_PARAMETER);
  }
  if (n.empty()) {
    return record(EFI_NOT_FOUND);
  }
  const Variable *v = FindConst(n, *guid);
  if (!v || HiddenAtRuntime(c, *v)) {
    return record(EFI_NOT_FOUND);
  }
  if (*size < v->Data.size()) {
    *size = v->Data.size();
    if (attributes) {
      *attributes = v->Attributes;
    }
    return record(EFI_BUFFER_TOO_SMALL);
  }
  // Comes after the size test, so a probe may pass a null buffer.
  if (!data) {
    return record(EFI_INVALID_PARAMETER);
  }
  if (!v->Data.empty()) {
    std::memcpy(data, v->Data.data(), v->Data.size());
  }
  *size = v->Data.size();
  if (attributes) {
    *attributes = v->Attributes;
  }
  return record(EFI_SUCCESS);
}

// Finds the variable named by the caller in a fresh listing and returns the one after it; an empty
// name starts the walk. No position is kept between calls, so if the current variable is deleted,
// the next call fails with an invalid parameter.
EFI_STATUS Variables::GetNextVariableName(UINTN *size, CHAR16 *name, EFI_GUID *guid) {
  Core &c = fw_.core();
  auto record = [&](EFI_STATUS st, const std::u16string &n) {
    c.Record("GetNextVariableName", {{"Name", Narrow(n)}}, st);
    return st;
  };
  if (!size || !name || !guid) {
    return record(EFI_INVALID_PARAMETER, u"");
  }
  // The name passed in must be terminated within the buffer the caller describes.
  size_t chars = *size / 2;
  size_t len = 0;
  while (len < chars && name[len]) {
    len++;
  }
  // Also catches a size of 0 or 1, which has no room even for the terminator.
  if (len == chars) {
    return record(EFI_INVALID_PARAMETER, u"");
  }
  std::u16string cur(name, len);
  std::vector<Variable> all = List();
  // Filtered before the search, so hidden variables are neither returned nor accepted as the
  // current name.
  all.erase(std::remove_if(all.begin(), all.end(), [&](const Variable &v) { return HiddenAtRuntime(c, v); }),
            all.end());
  size_t next = 0;
  if (!cur.empty()) {
    size_t i = 0;
    for (; i < all.size(); i++) {
      if (all[i].Name == cur && GuidEq(all[i].Guid, *guid)) {
        break;
      }
    }
    if (i == all.size()) {
      return record(EFI_INVALID_PARAMETER, cur);
    }
    next = i + 1;
  }
  if (next >= all.size()) {
    return record(EFI_NOT_FOUND, cur);
  }
  const Variable &v = all[next];
  // In bytes and with the terminator: "Boot" needs 10. If the buffer is too small, name and guid
  // stay untouched and the caller can repeat the call with a larger one.
  UINTN need = (v.Name.size() + 1) * 2;
  if (*size < need) {
    *size = need;
    return record(EFI_BUFFER_TOO_SMALL, v.Name);
  }
  std::memcpy(name, v.Name.c_str(), need);
  *guid = v.Guid;
  *size = need;
  return record(EFI_SUCCESS, v.Name);
}

EFI_STATUS Variables::SetVariable(const CHAR16 *name, const EFI_GUID *guid, UINT32 attributes, UINTN size,
                                  const VOID *data) {
  // Handled here because Write takes the GUID by reference and puts it in the trace.
  if (!name || !guid) {
    fw_.core().Record("SetVariable", {{"Name", name ? Narrow(WideFrom(name, 256)) : "(null)"}}, EFI_INVALID_PARAMETER);
    return EFI_INVALID_PARAMETER;
  }
  // The cap is enough for an unterminated name: one that reaches it is over the size limit in
  // Write and is refused.
  std::u16string n = WideFrom(name, kMaxVariableSize);
  return Write(n, *guid, attributes, data, size, true);
}

// Reports on one store, chosen by the non-volatile bit. The sizes include names and per-variable
// overhead, so they are not pure data capacity. Calls are not traced here.
EFI_STATUS Variables::QueryVariableInfo(UINT32 attributes, UINT64 *max_storage, UINT64 *remaining, UINT64 *max_size) {
  if (!max_storage || !remaining || !max_size) {
    return EFI_INVALID_PARAMETER;
  }
  if (!(attributes & EFI_VARIABLE_BOOTSERVICE_ACCESS)) {
    return EFI_INVALID_PARAMETER;
  }
  if (fw_.core().exited && !(attributes & EFI_VARIABLE_RUNTIME_ACCESS)) {
    return EFI_INVALID_PARAMETER;
  }
  if ((attributes & EFI_VARIABLE_NON_VOLATILE) == 0 && (attributes & EFI_VARIABLE_HARDWARE_ERROR_RECORD)) {
    return EFI_INVALID_PARAMETER;
  }
  const bool nv = attributes & EFI_VARIABLE_NON_VOLATILE;
  size_t used = nv ? Footprint(nv_->All()) : Footprint(volatile_.All());
  *max_storage = nv ? kNvStorageSize : kVolatileStorageSize;
  *remaining = *max_storage - used;
  *max_size = kMaxVariableSize;
  return EFI_SUCCESS;
}

} // namespace sim
