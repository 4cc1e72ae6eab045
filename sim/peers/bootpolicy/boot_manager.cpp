#include "sim/peers/bootpolicy/boot_manager.h"

#include <cstdio>
#include <cstring>

#include "sim/core/observe.h"

#include "uefi/protocol/arch.h"

namespace sim::bootpolicy {

namespace {

const EFI_GUID gBootHookGuid = gBootHookProtocolGuid;
const EFI_GUID gHandlerGuid = gBootEventHandlerProtocolGuid;
const EFI_GUID gMemoryTypeGuid = gMemoryTypeInformationGuid;
const EFI_GUID gTriggerGuid = gMemoryTypeUpdateTriggerGuid;
const EFI_GUID gVariableWriteGuid = EFI_VARIABLE_WRITE_ARCH_PROTOCOL_GUID;

// Indexed by the numeric memory type, so the order must follow the UEFI enumeration; 7 gives
// EfiConventionalMemory.
const char *const kMemoryTypeNames[] = {
    "EfiReservedMemoryType",
    "EfiLoaderCode",
    "EfiLoaderData",
    "EfiBootServicesCode",
    "EfiBootServicesData",
    "EfiRuntimeServicesCode",
    "EfiRuntimeServicesData",
    "EfiConventionalMemory",
    "EfiUnusableMemory",
    "EfiACPIReclaimMemory",
    "EfiACPIMemoryNVS",
    "EfiMemoryMappedIO",
    "EfiMemoryMappedIOPortSpace",
    "EfiPalCode",
    "EfiPersistentMemory",
    "EfiMaxMemoryType",
};

} // namespace

// Packs entries as consecutive type and page-count pairs. The optional terminator is one more pair
// with kMemoryTypeEnd and 0 pages, so one entry with it takes 16 bytes.
std::vector<uint8_t> MemoryTypeBytes(const std::vector<MemoryType> &entries, bool terminator) {
  std::vector<uint8_t> out;
  auto put = [&out](uint32_t type, uint32_t pages) {
    MemoryTypeEntry e{type, pages};
    const uint8_t *p = reinterpret_cast<const uint8_t *>(&e);
    out.insert(out.end(), p, p + sizeof(e));
  };
  for (const MemoryType &e : entries) {
    put(e.type, e.pages);
  }
  if (terminator) {
    put(kMemoryTypeEnd, 0);
  }
  return out;
}

std::vector<MemoryType> MemoryTypesOf(const std::vector<uint8_t> &bytes) {
  std::vector<MemoryType> out;
  // Stops at the terminator or when fewer than 8 bytes remain, so 20 bytes give at most two
  // entries and the last 4 are ignored. The copy avoids reading a possibly misaligned entry in
  // place.
  for (size_t at = 0; at + 8 <= bytes.size(); at += 8) {
    MemoryTypeEntry e;
    std::memcpy(&e, bytes.data() + at, sizeof(e));
    if (e.Type == kMemoryTypeEnd) {
      break;
    }
    out.push_back({e.Type, e.NumberOfPages});
  }
  return out;
}

std::string MemoryTypesText(const std::vector<MemoryType> &entries) {
  std::string out;
  for (const MemoryType &e : entries) {
    if (!out.empty()) {
      out += ' ';
    }
    out += std::to_string(e.type) + ":" + std::to_string(e.pages);
  }
  return out.empty() ? "(none)" : out;
}

const char *MemoryTypeName(uint32_t type) {
  return type < sizeof(kMemoryTypeNames) / sizeof(kMemoryTypeNames[0]) ? kMemoryTypeNames[type] : "(unknown)";
}

// Returns the first complete device path of a load option, end node included, or nullopt if a
// length or terminator does not fit. The description has no length field, so the path's start is
// found by scanning for its 16-bit zero.
std::optional<std::vector<uint8_t>> LoadOptionPath(const std::vector<uint8_t> &option) {
  constexpr size_t kDescription = 6; // u32 attributes, u16 FilePathListLength
  constexpr size_t kHeader = 4;      // type, subtype, u16 length
  if (option.size() < kDescription) {
    return std::nullopt;
  }
  size_t list_length = option[4] | (option[5] << 8);
  size_t at = kDescription;
  // Steps by whole characters, so a zero high byte followed by a zero low byte of the next
  // character is not taken for the end.
  for (;; at += 2) {
    if (at + 2 > option.size()) {
      return std::nullopt;
    }
    if ((option[at] | option[at + 1]) == 0) {
      at += 2;
      break;
    }
  }
  if (at + list_length > option.size()) {
    return std::nullopt;
  }
  for (size_t node = 0; node + kHeader <= list_length;) {
    const uint8_t *n = option.data() + at + node;
    size_t length = n[2] | (n[3] << 8);
    // A length under 4 cannot cover its own header, and a length of 0 would keep the loop on the
    // same node forever.
    if (length < kHeader || node + length > list_length) {
      return std::nullopt;
    }
    node += length;
    // Type 0x7F with subtype 0xFF ends the entire path. An end-of-instance node has another
    // subtype and is stepped over like other nodes.
    if (n[0] == 0x7F && n[1] == 0xFF) {
      if (length != kHeader) {
        return std::nullopt;
      }
      // `node` has already moved past the end node, so the copy includes it; list bytes after it
      // are dropped.
      return std::vector<uint8_t>(option.begin() + at, option.begin() + at + node);
    }
  }
  return std::nullopt;
}

void AddBootStartHob(Firmware &fw, const std::vector<MemoryType> &entries) {
  std::vector<uint8_t> data = MemoryTypeBytes(entries);
  fw.AddGuidHob(gMemoryTypeGuid, data.data(), data.size());
}

std::vector<uint8_t> PlatformStateHobData(bool drop_memory_map) {
  std::vector<uint8_t> data(kPlatformStateDataBytes, 0);
  if (drop_memory_map) {
    data.back() |= kPlatformStateDropMemoryMap;
  }
  return data;
}

// An empty name means the group is not in kBootEventGroups, and the boot event step then prints
// the GUID instead.
std::string BootEventGroupName(const EFI_GUID &group) {
  for (const NamedGroup &g : kBootEventGroups) {
    if (GuidEq(g.guid, group)) {
      return g.name;
    }
  }
  return "";
}

// ---------------------------------------------------------------------------------------------

BootManager::BootManager(Firmware &fw) : fw_(fw) {
  hook_protocol_.proto.RegisterHook = RegisterHookThunk;
  hook_protocol_.proto.CallNext = CallNextThunk;
  // The thunks receive just the protocol pointer and cast it back to HookProtocol to find this
  // owner, so `proto` has to stay at the start of that structure.
  hook_protocol_.owner = this;
}

BootManager::~BootManager() {
  // Members outlive nothing: the boot's events go with the firmware, but a boot manager that ends
  // first must not leave notifications pointing at it.
  if (Firmware::Current() == &fw_) {
    for (auto &m : members_) {
      if (m->event != nullptr) {
        fw_.BootServices()->CloseEvent(m->event);
      }
    }
  }
}

EFI_HANDLE BootManager::InstallHookService() {
  return fw_.InstallProtocol(nullptr, gBootHookGuid, &hook_protocol_.proto);
}

std::vector<BootManager::HookRegistration *> &BootManager::Chain(unsigned number) {
  // Every number other than 5 lands on the hook 6 chain, so callers must reject unknown numbers
  // first, as RegisterHookThunk and CallService do.
  return number == kHookDriverOptions ? chain5_ : chain6_;
}

size_t BootManager::Registrations(unsigned number) const {
  return number == kHookDriverOptions ? chain5_.size() : number == kHookMemoryMap ? chain6_.size() : 0;
}

const std::vector<std::vector<uint64_t>> &BootManager::service_calls(unsigned number) const {
  return number == kHookDriverOptions ? service5_ : service6_;
}

EFI_STATUS EFIAPI BootManager::RegisterHookThunk(BootHookProtocol *This, UINTN HookNumber, VOID *Hook, VOID *Context,
                                                 VOID **Registration) {
  if (This == nullptr || Hook == nullptr || Registration == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (HookNumber != kHookDriverOptions && HookNumber != kHookMemoryMap) {
    return EFI_UNSUPPORTED;
  }
  BootManager *self = reinterpret_cast<HookProtocol *>(This)->owner;
  auto reg = std::make_unique<HookRegistration>();
  reg->number = static_cast<unsigned>(HookNumber);
  reg->hook = Hook;
  reg->context = Context;
  // Taken before the insertion, the index is the count of earlier registrations on this chain. It
  // remains the hook's label in the run log even though later hooks push it further down the
  // chain.
  reg->index = static_cast<int>(self->Chain(reg->number).size());
  HookRegistration *raw = reg.get();
  // registrations_ owns the object; the chain and the caller's registration handle hold the raw
  // pointer, so it must stay alive as long as either is used.
  self->registrations_.push_back(std::move(reg));
  auto &chain = self->Chain(raw->number);
  // Newest first: the latest hook sees the call before the older ones and decides whether they run
  // at all.
  chain.insert(chain.begin(), raw);
  *Registration = raw;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI BootManager::CallNextThunk(BootHookProtocol *This, VOID *Registration, UINT64 A1, UINT64 A2,
                                             UINT64 A3, UINT64 A4) {
  if (This == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  BootManager *self = reinterpret_cast<HookProtocol *>(This)->owner;
  // The handle alone identifies the caller's place, so both chains are searched and the run
  // resumes one link further on. A handle found in neither gives EFI_INVALID_PARAMETER.
  for (unsigned number : {kHookDriverOptions, kHookMemoryMap}) {
    auto &chain = self->Chain(number);
    for (size_t i = 0; i < chain.size(); ++i) {
      if (chain[i] == Registration) {
        const uint64_t args[4] = {A1, A2, A3, A4};
        return self->RunChain(number, i + 1, args);
      }
    }
  }
  return EFI_INVALID_PARAMETER;
}

// Runs one link, not the whole chain: later links run when the hook calls CallNext. With two
// hooks, `from` values 0 and 1 are hooks and 2 is the service.
EFI_STATUS BootManager::RunChain(unsigned number, size_t from, const uint64_t *args) {
  auto &chain = Chain(number);
  size_t argc = number == kHookDriverOptions ? 4 : 1;
  HookRun run;
  run.number = number;
  run.args.assign(args, args + argc);
  run.seq = NextSeq();
  // Kept as an index because nested links append to hook_runs_ while this one is running, which
  // could invalidate a reference.
  size_t at = hook_runs_.size();
  hook_runs_.push_back(run);
  EFI_STATUS status;
  // Past the last hook, the service is represented by a log entry and its arguments, and it
  // succeeds.
  if (from >= chain.size()) {
    hook_runs_[at].service = true;
    hook_runs_[at].registration = -1;
    service_ran_ = true;
    (number == kHookDriverOptions ? service5_ : service6_).push_back(run.args);
    status = EFI_SUCCESS;
  } else {
    HookRegistration *reg = chain[from];
    hook_runs_[at].registration = reg->index;
    BootRecorder::Scoped span(fw_.recorder(), fw_.CallerName(reg->hook), "hook " + std::to_string(number), "hook");
    if (number == kHookDriverOptions) {
      status = reinterpret_cast<HookFunction4>(reg->hook)(args[0], args[1], args[2], args[3]);
    } else {
      status = reinterpret_cast<HookFunction1>(reg->hook)(args[0]);
    }
  }
  hook_runs_[at].status = status;
  return status;
}

HookCall BootManager::CallService(unsigned number, std::vector<uint64_t> args, EFI_TPL tpl) {
  HookCall call;
  call.number = number;
  // A hook 5 function is passed four values from this array, so missing ones must exist as zeros;
  // the recorded call keeps the number its hook takes.
  args.resize(4, 0);
  call.args.assign(args.begin(), args.begin() + (number == kHookDriverOptions ? 4 : 1));
  if (number != kHookDriverOptions && number != kHookMemoryMap) {
    call.status = EFI_UNSUPPORTED;
    hook_calls_.push_back(call);
    return call;
  }
  // Saved because a hook may call a service itself, and the inner call needs to start with a clear
  // flag.
  bool outer = service_ran_;
  service_ran_ = false;
  EFI_TPL old = fw_.Tpl();
  // The TPL is raised but not lowered: a request at or below the current level runs at the current
  // level, and call.tpl records the one in effect.
  bool raised = tpl > old;
  if (raised) {
    old = fw_.BootServices()->RaiseTPL(tpl);
  }
  call.tpl = fw_.Tpl();
  call.status = RunChain(number, 0, args.data());
  // Read before the restore below, which would otherwise hide a hook that came back at a different
  // TPL.
  call.returned = fw_.Tpl();
  if (call.returned != call.tpl) {
    fw_.Problem(
        "boot-hook",
        {{"Number", std::to_string(number)}, {"CalledAt", TplName(call.tpl)}, {"ReturnedAt", TplName(call.returned)}});
  }
  if (raised) {
    fw_.BootServices()->RestoreTPL(old);
  }
  call.service_ran = service_ran_;
  service_ran_ = outer || service_ran_;
  hook_calls_.push_back(call);
  return call;
}

// Sends one event and returns its record with the group notifications that ran inside the call.
// Without a handler protocol the record is still stored, with handler_found left unset and no TPL
// change.
BootEventResult BootManager::Send(const BootEventCall &call) {
  BootEventResult r;
  r.call = call;
  EFI_BOOT_SERVICES *bs = fw_.BootServices();
  BootEventHandlerInterface *handler = nullptr;
  if (EFI_ERROR(bs->LocateProtocol(&gHandlerGuid, nullptr, reinterpret_cast<VOID **>(&handler))) ||
      handler == nullptr) {
    results_.push_back(r);
    return r;
  }
  r.handler_found = true;
  // The slot is reserved before dispatch so its index can tag notifications. Results are reached
  // again by index afterwards, since a nested Send may have grown the vector.
  int index = static_cast<int>(results_.size());
  results_.push_back(r);
  size_t runs_before = group_runs_.size();
  int outer = dispatching_;
  dispatching_ = index;
  EFI_TPL old = fw_.Tpl();
  bool raised = call.tpl > old;
  if (raised) {
    old = bs->RaiseTPL(call.tpl);
  }
  char name[64];
  std::snprintf(name, sizeof name, "boot event 0x%X phase %u", (unsigned)call.code, (unsigned)call.phase);
  uint64_t result;
  {
    BootRecorder::Scoped span(fw_.recorder(), fw_.CallerName(reinterpret_cast<const void *>(handler->Dispatch)), name,
                              "boot-event");
    result = handler->Dispatch(call.code, call.phase, call.argument, call.second);
  }
  // The call is over before the TPL comes down: whatever runs at the restore ran after it.
  dispatching_ = outer;
  if (raised) {
    bs->RestoreTPL(old);
  }
  BootEventResult &stored = results_[index];
  stored.result = result;
  for (size_t i = runs_before; i < group_runs_.size(); ++i) {
    // The tag separates nested dispatches: if event 3 sends event 4, runs tagged 4 are listed
    // under 4 and not also under 3.
    if (group_runs_[i].dispatch == index) {
      stored.group_runs.push_back(i);
    }
  }
  return stored;
}

// Only records the notification. ran_at is the TPL in effect now, kept beside the member's own TPL
// so the two can be compared.
VOID EFIAPI BootManager::MemberNotify(EFI_EVENT Event, VOID *Context) {
  Member *m = static_cast<Member *>(Context);
  BootManager *self = m->owner;
  GroupRun run;
  run.group = m->group;
  run.member = m->name;
  run.member_tpl = m->tpl;
  run.ran_at = self->fw_.Tpl();
  run.dispatch = self->dispatching_;
  run.seq = self->NextSeq();
  self->group_runs_.push_back(run);
}

void BootManager::JoinGroup(const EFI_GUID &group, EFI_TPL tpl, const std::string &name) {
  // Allocated separately because its address is the event's context and must not move when
  // members_ grows.
  auto m = std::make_unique<Member>();
  m->owner = this;
  m->group = group;
  m->tpl = tpl;
  m->name = name;
  m->event = nullptr;
  // A member whose event could not be created is kept with a null event, which the destructor
  // skips.
  if (EFI_ERROR(fw_.BootServices()->CreateEventEx(EVT_NOTIFY_SIGNAL, tpl, MemberNotify, m.get(), &group, &m->event))) {
    m->event = nullptr;
  }
  members_.push_back(std::move(m));
}

void BootManager::InstallMemoryTypeTable(const std::vector<MemoryType> &live, bool terminator) {
  live_.clear();
  for (const MemoryType &e : live) {
    live_.push_back({e.type, e.pages});
  }
  if (terminator) {
    live_.push_back({kMemoryTypeEnd, 0});
  }
  // Installed after the last push_back, since growing live_ may move the storage this pointer
  // refers to.
  fw_.InstallConfigTable(gMemoryTypeGuid, live_.data());
}

void BootManager::InstallNullMemoryTypeTable() {
  // InstallConfigurationTable with no table removes the entry; a core that keeps an entry with a
  // null pointer is modelled by clearing it in the system table itself.
  static MemoryTypeEntry placeholder{kMemoryTypeEnd, 0};
  live_.clear();
  // A real pointer is installed first so that an entry exists, and the loop then nulls that entry
  // in place. The placeholder is static so its address stays valid beyond this call.
  fw_.InstallConfigTable(gMemoryTypeGuid, &placeholder);
  EFI_SYSTEM_TABLE *st = fw_.SystemTable();
  for (UINTN i = 0; i < st->NumberOfTableEntries; ++i) {
    if (GuidEq(st->ConfigurationTable[i].VendorGuid, gMemoryTypeGuid)) {
      st->ConfigurationTable[i].VendorTable = nullptr;
    }
  }
  // The entry was edited directly rather than through the install call, so the checksums are
  // refreshed explicitly.
  fw_.RefreshTableCrcs();
}

void BootManager::RemoveMemoryTypeTable() {
  live_.clear();
  fw_.InstallConfigTable(gMemoryTypeGuid, nullptr);
}

EFI_HANDLE BootManager::InstallUpdateTrigger() {
  // The protocol has no interface; its presence on a handle is the whole signal.
  return fw_.InstallProtocol(nullptr, gTriggerGuid, nullptr);
}

void BootManager::WithholdVariableWrite() {
  fw_.SetVariableWriteReady(false);
}

void BootManager::InstallVariableWrite() {
  fw_.SetVariableWriteReady(true);
}

bool BootManager::VariableWritePresent() {
  // Asks the handle database rather than remembering the last Withhold or Install call, so it
  // reports what a driver locating the protocol would find.
  return !fw_.HandlesWith(gVariableWriteGuid).empty();
}

} // namespace sim::bootpolicy
