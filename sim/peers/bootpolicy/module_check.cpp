#include "sim/peers/bootpolicy/module_check.h"

#include <cstring>

#include "sim/core/firmware.h"

namespace sim::peers::bootpolicy {

const EFI_GUID gModuleAllowProtocolGuid = {
    0x4212a9d4, 0x4a92, 0x4bfb, {0xb4, 0x7f, 0x27, 0x34, 0x35, 0x5f, 0x54, 0xac}};
const EFI_GUID gSecurityStatusProtocolGuid = {
    0x44029fa7, 0xab98, 0x4506, {0x96, 0x6c, 0x32, 0xd2, 0xde, 0xeb, 0x2a, 0x0a}};
const EFI_GUID gPlatformConfigProtocolGuid = {
    0xe6f014ab, 0xcb0e, 0x456e, {0x8a, 0xf7, 0x72, 0x21, 0xed, 0xb7, 0x02, 0xf7}};
const EFI_GUID gErrorReportProtocolGuid = {
    0xaf4cf576, 0x30a9, 0x4412, {0x9b, 0x66, 0xae, 0x7e, 0x8d, 0xb1, 0xa7, 0x5a}};

namespace {

// The error report member takes no interface pointer: one service answers at a time.
ModuleCheck *g_reporting = nullptr;

EFI_STATUS EFIAPI AddThunk(void *This, UINT32 Slot, void *Entry);
UINT8 EFIAPI ReadThunk(void *This, UINT8 Index);
EFI_STATUS EFIAPI ReportThunk(UINT32 Type, UINT32 Value, UINT32 A3, UINT32 A4, EFI_HANDLE Reporter, const CHAR8 *Code,
                              const CHAR16 *Message, VOID *Extra) {
  // This is the answer before a ModuleCheck with the report service is installed, and again once
  // that one is destroyed.
  if (!g_reporting) {
    return EFI_NOT_READY;
  }
  return g_reporting->ReportError(Type, Value, A3, A4, Reporter, Code, Message, Extra);
}

// Matches the two pointers of both AllowProtocol and StatusProtocol, so one cast of This serves
// either. Those structures must keep the function first and the owner second, or the thunks would
// call through the wrong pointer.
struct Thunked {
  void *fn;
  ModuleCheck *self;
};

EFI_STATUS EFIAPI AddThunk(void *This, UINT32 Slot, void *Entry) {
  return static_cast<Thunked *>(This)->self->AddAllowedModule(Slot, Entry);
}
UINT8 EFIAPI ReadThunk(void *This, UINT8 Index) {
  return static_cast<Thunked *>(This)->self->ReadStatus(Index);
}

// Copies at most max characters. The limit is tested before s[n] is read, so a string without a
// terminator is not read past it; null gives an empty string.
std::string Bounded(const char *s, size_t max) {
  if (!s) {
    return "";
  }
  size_t n = 0;
  while (n < max && s[n]) {
    ++n;
  }
  return std::string(s, n);
}

} // namespace

// The protocol structures hold pointers to this object and to the data of block_. The object must
// therefore stay where it is and block_ must not be resized once they are installed.
ModuleCheck::ModuleCheck(Firmware &fw, ModuleCheckConfig config)
    : fw_(fw), config_(std::move(config)), block_(kConfigBlockSize, 0) {
  allow_ = {(void *)AddThunk, this};
  status_ = {(void *)ReadThunk, this};
  report_ = {nullptr, (void *)ReportThunk};
  config_protocol_[0] = block_.data();
}

ModuleCheck::~ModuleCheck() {
  // Only the current reporter clears the global, so destroying an older instance leaves a newer
  // one's registration alone.
  if (g_reporting == this) {
    g_reporting = nullptr;
  }
}

void ModuleCheck::Install() {
  if (config_.allow_present) {
    fw_.InstallProtocol(nullptr, gModuleAllowProtocolGuid, &allow_);
  }
  if (config_.status_present) {
    fw_.InstallProtocol(nullptr, gSecurityStatusProtocolGuid, &status_);
  }
  if (config_.config_present) {
    fw_.InstallProtocol(nullptr, gPlatformConfigProtocolGuid, config_protocol_);
  }
  if (config_.report_present) {
    g_reporting = this;
    fw_.InstallProtocol(nullptr, gErrorReportProtocolGuid, &report_);
  }
  // No card, or a card on the service's own list: nothing to wait for but the service itself.
  if (config_.allow_present && (!config_.plugged || Listed())) {
    Accept();
  }
}

uint8_t *ModuleCheck::Block() const {
  if (config_.config_present) {
    return const_cast<uint8_t *>(block_.data());
  }
  // The platform's own configuration block, described elsewhere, carries the verdict.
  for (EFI_HANDLE h : fw_.HandlesWith(gPlatformConfigProtocolGuid)) {
    if (auto *iface = static_cast<uint8_t **>(fw_.Interface(h, gPlatformConfigProtocolGuid))) {
      return *iface;
    }
  }
  return nullptr;
}

// Without a block this reads 0, the same as a block whose verdict word is still zero.
uint32_t ModuleCheck::verdict_word() const {
  uint32_t v = 0;
  if (uint8_t *block = Block()) {
    memcpy(&v, block + kVerdictOffset, 4);
  }
  return v;
}

// The wildcard works only on the offered side: an offer with extra 0xFFFFFFFF matches a card with
// extra 0x1234, but a card whose own extra is 0xFFFFFFFF is not matched by an offer of 0x1234.
bool ModuleCheck::Matches(const ModuleId &offered) const {
  return config_.plugged && offered.id == config_.plugged->id &&
         (offered.extra == kModuleExtraAny || offered.extra == config_.plugged->extra);
}

bool ModuleCheck::Listed() const {
  for (const ModuleId &m : config_.listed) {
    if (Matches(m)) {
      return true;
    }
  }
  return false;
}

void ModuleCheck::Accept() {
  // The first acceptance counts. Handing over the same module again neither moves the time nor
  // restarts the timer.
  if (accepted_at_) {
    return;
  }
  accepted_at_ = fw_.machine().NowNs();
  if (!config_.verdict_delay_ns) {
    return;
  }
  if (*config_.verdict_delay_ns == 0) {
    Settle();
    return;
  }
  // The relative timer fires once. A delay of 250 ns becomes (250 + 99) / 100 = 3 units, or 300
  // ns. If the event cannot be created, the card stays accepted without a verdict.
  EFI_BOOT_SERVICES *bs = fw_.BootServices();
  if (EFI_ERROR(bs->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_NOTIFY, SettleNotify, this, &timer_))) {
    return;
  }
  // Timer periods count 100 ns units; round up so the verdict never comes early.
  bs->SetTimer(timer_, TimerRelative, (*config_.verdict_delay_ns + 99) / 100);
}

void ModuleCheck::Settle() {
  uint32_t one = 1;
  uint8_t *block = Block();
  // Returning here leaves settled_at_ empty, so a verdict that had nowhere to go is not reported
  // as settled.
  if (!block) {
    return;
  }
  memcpy(block + kVerdictOffset, &one, 4);
  settled_at_ = fw_.machine().NowNs();
}

VOID EFIAPI ModuleCheck::SettleNotify(EFI_EVENT Event, VOID *Context) {
  auto *self = static_cast<ModuleCheck *>(Context);
  self->Settle();
  self->fw_.BootServices()->CloseEvent(Event);
  self->timer_ = nullptr;
}

EFI_STATUS ModuleCheck::AddAllowedModule(uint32_t slot, const void *entry) {
  HandedModule h;
  h.slot = slot;
  h.time_ns = fw_.machine().NowNs();
  if (entry) {
    memcpy(&h.module, entry, sizeof(uint32_t) * 2);
  }
  EFI_STATUS failure;
  if (config_.faults.Failing("AddAllowedModule", &failure)) {
    h.status = failure;
  } else if (!entry) {
    h.status = EFI_INVALID_PARAMETER;
  } else if (Matches(h.module)) {
    Accept();
  }
  handed_.push_back(h);
  TraceRecord rec;
  rec.TimeNs = h.time_ns;
  rec.Service = "AddAllowedModule";
  rec.Caller = "platform";
  rec.Args = {{"Slot", std::to_string(slot)}, {"ModuleId", Hex(h.module.id, 8)}, {"Extra", Hex(h.module.extra, 8)}};
  rec.HasStatus = true;
  rec.Status = h.status;
  fw_.trace().Add(std::move(rec));
  return h.status;
}

uint8_t ModuleCheck::ReadStatus(uint8_t index) {
  status_reads_.push_back(index);
  auto it = config_.status.find(index);
  return it == config_.status.end() ? 0 : it->second;
}

EFI_STATUS ModuleCheck::ReportError(uint32_t type, uint32_t value, uint32_t a3, uint32_t a4, EFI_HANDLE reporter,
                                    const char *code, const char16_t *message, void *extra) {
  ErrorReport r;
  r.type = type;
  r.value = value;
  r.argument3 = a3;
  r.argument4 = a4;
  r.reporter = fw_.ImageName(reporter);
  if (r.reporter.empty()) {
    r.reporter = reporter ? "handle " + Hex((uint64_t)(uintptr_t)reporter) : "null";
  }
  r.code = Bounded(code, 64);
  if (message) {
    r.message = WideFrom(message, 512);
  }
  r.extra = (uint64_t)(uintptr_t)extra;
  r.time_ns = fw_.machine().NowNs();
  EFI_STATUS failure = EFI_SUCCESS;
  bool failing = config_.faults.Failing("ReportError", &failure);
  r.status = failure;
  reports_.push_back(r);
  TraceRecord rec;
  rec.TimeNs = r.time_ns;
  rec.Service = "ReportError";
  rec.Caller = "platform";
  rec.Args = {{"Type", Hex(type, 8)}, {"Value", Hex(value, 8)}, {"Code", r.code}, {"Message", Narrow(r.message)}};
  rec.HasStatus = true;
  rec.Status = r.status;
  fw_.trace().Add(std::move(rec));
  if (config_.report_halts && !failing) {
    throw Halted{"the error report service stopped the boot (" + Hex(type, 8) + ", " + Hex(value, 8) + ")"};
  }
  return r.status;
}

} // namespace sim::peers::bootpolicy
