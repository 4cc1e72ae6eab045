// MP services over the machine's processors.
#include "sim/services/mp.h"

#include "sim/core/observe.h"

namespace sim::services {
namespace {

MpServices *Self(EFI_MP_SERVICES_PROTOCOL *p) {
  return MpServices::From(p);
}

EFI_STATUS EFIAPI GetNumberOfProcessorsThunk(EFI_MP_SERVICES_PROTOCOL *This, UINTN *Count, UINTN *Enabled) {
  return Self(This)->GetNumberOfProcessors(Count, Enabled);
}
EFI_STATUS EFIAPI GetProcessorInfoThunk(EFI_MP_SERVICES_PROTOCOL *This, UINTN Number, EFI_PROCESSOR_INFORMATION *Info) {
  return Self(This)->GetProcessorInfo(Number, Info);
}
EFI_STATUS EFIAPI StartupAllAPsThunk(EFI_MP_SERVICES_PROTOCOL *This, EFI_AP_PROCEDURE Procedure, BOOLEAN SingleThread,
                                     EFI_EVENT WaitEvent, UINTN Timeout, VOID *Argument, UINTN **Failed) {
  // Taken in the thunk, where the return address lies in the code that called the protocol; one
  // level deeper it would point back into this file. Trace uses it to name the caller.
  Self(This)->SetCaller(__builtin_return_address(0));
  return Self(This)->StartupAllAPs(Procedure, SingleThread, WaitEvent, Timeout, Argument, Failed);
}
EFI_STATUS EFIAPI StartupThisAPThunk(EFI_MP_SERVICES_PROTOCOL *This, EFI_AP_PROCEDURE Procedure, UINTN Number,
                                     EFI_EVENT WaitEvent, UINTN Timeout, VOID *Argument, BOOLEAN *Finished) {
  Self(This)->SetCaller(__builtin_return_address(0));
  return Self(This)->StartupThisAP(Procedure, Number, WaitEvent, Timeout, Argument, Finished);
}
EFI_STATUS EFIAPI SwitchBSPThunk(EFI_MP_SERVICES_PROTOCOL *This, UINTN Number, BOOLEAN EnableOld) {
  return Self(This)->SwitchBSP(Number, EnableOld);
}
EFI_STATUS EFIAPI EnableDisableAPThunk(EFI_MP_SERVICES_PROTOCOL *This, UINTN Number, BOOLEAN Enable, UINT32 *Health) {
  return Self(This)->EnableDisableAP(Number, Enable, Health);
}
EFI_STATUS EFIAPI WhoAmIThunk(EFI_MP_SERVICES_PROTOCOL *This, UINTN *Number) {
  return Self(This)->WhoAmI(Number);
}

constexpr EFI_GUID gMpServicesGuid = {0x3fdda605, 0xa76e, 0x4f46, {0xad, 0x29, 0x12, 0xf4, 0x53, 0x1b, 0x3d, 0x08}};

// Puts the machine back on the processor that was running, even when the procedure resets the
// platform from under it.
class OnProcessor {
public:
  // The previous processor is read before the switch, so nested uses unwind to the right one.
  OnProcessor(Machine &m, size_t cpu) : m_(m), prev_(m.CurrentProcessor()) {
    m_.SetCurrentProcessor(cpu);
  }
  ~OnProcessor() {
    m_.SetCurrentProcessor(prev_);
  }

private:
  Machine &m_;
  size_t prev_;
};

} // namespace

MpServices::MpServices(Firmware &fw) : fw_(fw) {
  // The thunks must stand in the order of the protocol's members, and proto must remain the first
  // field of Wrap, because From casts the interface pointer straight back to it.
  wrap_.proto = {GetNumberOfProcessorsThunk,
                 GetProcessorInfoThunk,
                 StartupAllAPsThunk,
                 StartupThisAPThunk,
                 SwitchBSPThunk,
                 EnableDisableAPThunk,
                 WhoAmIThunk};
  wrap_.self = this;
}

MpServices::~MpServices() = default;

MpServices *MpServices::From(EFI_MP_SERVICES_PROTOCOL *p) {
  return reinterpret_cast<Wrap *>(p)->self;
}

EFI_HANDLE MpServices::Install() {
  return fw_.InstallProtocol(nullptr, gMpServicesGuid, protocol());
}

size_t MpServices::ProcessorCount() const {
  return fw_.machine().ProcessorCount();
}

// disabled_ grows on demand, so a processor past its end has never been disabled. With four
// processors and just number 2 disabled, it holds three entries, and processor 3 still counts as
// enabled. A number beyond the machine's processors is not enabled.
bool MpServices::Enabled(size_t cpu) const {
  if (cpu >= ProcessorCount()) {
    return false;
  }
  return cpu >= disabled_.size() || !disabled_[cpu];
}

void MpServices::SetEnabled(size_t cpu, bool enabled) {
  if (cpu == 0 || cpu >= ProcessorCount()) {
    return; // the boot processor stays enabled
  }
  if (disabled_.size() <= cpu) {
    disabled_.resize(cpu + 1, false);
  }
  disabled_[cpu] = !enabled;
}

// The run is logged before the procedure starts, so it is kept even when the procedure does not
// return. The span is named after the image that holds the procedure, which need not be the one
// that called the service.
void MpServices::RunOn(size_t cpu, EFI_AP_PROCEDURE procedure, VOID *argument, const char *member) {
  runs_.push_back({member, cpu, (uint64_t)(uintptr_t)procedure, (uint64_t)(uintptr_t)argument});
  OnProcessor on(fw_.machine(), cpu);
  BootRecorder::Scoped span(fw_.recorder(), fw_.CallerName(reinterpret_cast<const void *>(procedure)),
                            std::string(member) + " procedure", "member");
  procedure(argument);
}

void MpServices::Trace(const Call &call) {
  TraceRecord r;
  r.Service = call.member;
  r.Caller = caller_ ? fw_.CallerName(caller_) : "platform";
  // Cleared after use, so a later call made directly, without a thunk, is traced as the platform's
  // and not under the previous caller.
  caller_ = nullptr;
  std::string cpus;
  for (size_t c : call.cpus) {
    cpus += (cpus.empty() ? "" : ",") + std::to_string(c);
  }
  r.Args = {{"SingleThread", call.single_thread ? "TRUE" : "FALSE"},
            {"WaitEvent", call.wait_event ? "set" : "null"},
            {"Processors", cpus.empty() ? "none" : cpus}};
  r.HasStatus = true;
  r.Status = call.status;
  r.TimeNs = fw_.machine().NowNs();
  fw_.trace().Add(r);
}

// The gate shared by the members that must be called from processor 0. An injected failure wins
// over the processor check, and status matters to the caller just when this returns true.
bool MpServices::RefusedOnBsp(const char *member, EFI_STATUS *status) const {
  if (Fails(member, status)) {
    return true;
  }
  if (fw_.machine().CurrentProcessor() != 0) {
    *status = EFI_DEVICE_ERROR;
    return true;
  }
  return false;
}

// Both startup members leave through here, refusals included, so calls_ and the trace show failed
// attempts too.
EFI_STATUS MpServices::Finish(Call &call, EFI_STATUS status) {
  call.status = status;
  calls_.push_back(call);
  Trace(call);
  return status;
}

// count includes disabled processors and the boot processor. Both pointers are checked before
// either is written.
EFI_STATUS MpServices::GetNumberOfProcessors(UINTN *count, UINTN *enabled) {
  EFI_STATUS st;
  if (RefusedOnBsp("GetNumberOfProcessors", &st)) {
    return st;
  }
  if (!count || !enabled) {
    return EFI_INVALID_PARAMETER;
  }
  *count = ProcessorCount();
  UINTN n = 0;
  for (size_t i = 0; i < ProcessorCount(); ++i) {
    n += Enabled(i);
  }
  *enabled = n;
  return EFI_SUCCESS;
}

EFI_STATUS MpServices::GetProcessorInfo(UINTN number, EFI_PROCESSOR_INFORMATION *info) {
  EFI_STATUS st;
  if (RefusedOnBsp("GetProcessorInfo", &st)) {
    return st;
  }
  if (!info) {
    return EFI_INVALID_PARAMETER;
  }
  if (number >= ProcessorCount()) {
    return EFI_NOT_FOUND;
  }
  // Callers pass an index, but the identity reported is the APIC id, and the two may differ.
  uint32_t apic = fw_.machine().Cpu(number).apic_id;
  info->ProcessorId = apic;
  info->StatusFlag = PROCESSOR_HEALTH_STATUS_BIT | (Enabled(number) ? PROCESSOR_ENABLED_BIT : 0) |
                     (number == 0 ? PROCESSOR_AS_BSP_BIT : 0);
  // Two threads a core, one package.
  info->Location = {0, apic >> 1, apic & 1};
  return EFI_SUCCESS;
}

EFI_STATUS MpServices::StartupAllAPs(EFI_AP_PROCEDURE procedure, BOOLEAN single_thread, EFI_EVENT wait_event,
                                     UINTN timeout_us, VOID *argument, UINTN **failed_cpus) {
  Call call{"StartupAllAPs", single_thread != 0, wait_event != nullptr, EFI_SUCCESS, {}};
  auto finish = [&](EFI_STATUS st) { return Finish(call, st); };
  EFI_STATUS st;
  if (RefusedOnBsp("StartupAllAPs", &st)) {
    return finish(st);
  }
  if (!procedure) {
    return finish(EFI_INVALID_PARAMETER);
  }
  // Reached by a start made on processor 0 while another is in progress, for example from an event
  // handler run by the SignalEvent below. A start made by the procedure itself is refused earlier,
  // because it runs on another processor.
  if (busy_) {
    return finish(EFI_NOT_READY);
  }
  // The targets are settled before the first procedure runs. With four processors and number 2
  // disabled they are 1 and 3.
  std::vector<size_t> targets;
  for (size_t i = 1; i < ProcessorCount(); ++i) {
    if (Enabled(i)) {
      targets.push_back(i);
    }
  }
  if (targets.empty()) {
    return finish(EFI_NOT_STARTED);
  }
  // No target is reported as failed, so a call that gets this far hands back a null list; a
  // refused call leaves the pointer alone.
  if (failed_cpus) {
    *failed_cpus = nullptr;
  }
  // Procedures finish at once in virtual time, so one after another serves both modes.
  busy_ = true;
  // A destructor does this so that busy_ is also cleared when a procedure leaves by an exception.
  // Otherwise later starts would be answered EFI_NOT_READY.
  struct Clear {
    bool &b;
    ~Clear() {
      b = false;
    }
  } clear{busy_};
  for (size_t cpu : targets) {
    call.cpus.push_back(cpu);
    RunOn(cpu, procedure, argument, "StartupAllAPs");
  }
  // Signalled after the last procedure has finished but before this call returns, so a caller may
  // find its event already signalled.
  if (wait_event) {
    fw_.BootServices()->SignalEvent(wait_event);
  }
  // Logged last: a procedure that does not return leaves its entry in runs_ but none in calls_.
  return finish(EFI_SUCCESS);
}

EFI_STATUS MpServices::StartupThisAP(EFI_AP_PROCEDURE procedure, UINTN number, EFI_EVENT wait_event, UINTN timeout_us,
                                     VOID *argument, BOOLEAN *finished) {
  Call call{"StartupThisAP", true, wait_event != nullptr, EFI_SUCCESS, {}};
  auto finish = [&](EFI_STATUS st) { return Finish(call, st); };
  EFI_STATUS st;
  if (RefusedOnBsp("StartupThisAP", &st)) {
    return finish(st);
  }
  if (!procedure || number == 0) {
    return finish(EFI_INVALID_PARAMETER);
  }
  // The range test must come before Enabled, which is also false for a number out of range and
  // would turn EFI_NOT_FOUND into EFI_INVALID_PARAMETER.
  if (number >= ProcessorCount()) {
    return finish(EFI_NOT_FOUND);
  }
  if (!Enabled(number)) {
    return finish(EFI_INVALID_PARAMETER);
  }
  if (busy_) {
    return finish(EFI_NOT_READY);
  }
  busy_ = true;
  struct Clear {
    bool &b;
    ~Clear() {
      b = false;
    }
  } clear{busy_};
  call.cpus.push_back(number);
  RunOn(number, procedure, argument, "StartupThisAP");
  // Written once the procedure has returned; a refused start leaves the flag as the caller set it.
  if (finished) {
    *finished = TRUE;
  }
  if (wait_event) {
    fw_.BootServices()->SignalEvent(wait_event);
  }
  return finish(EFI_SUCCESS);
}

// Processor 0 stays the boot processor for good, which RefusedOnBsp, SetEnabled and the loop over
// targets rely on.
EFI_STATUS MpServices::SwitchBSP(UINTN number, BOOLEAN enable_old) {
  EFI_STATUS st;
  if (Fails("SwitchBSP", &st)) {
    return st;
  }
  return EFI_UNSUPPORTED;
}

EFI_STATUS MpServices::EnableDisableAP(UINTN number, BOOLEAN enable, UINT32 *health) {
  EFI_STATUS st;
  if (RefusedOnBsp("EnableDisableAP", &st)) {
    return st;
  }
  if (number >= ProcessorCount()) {
    return EFI_NOT_FOUND;
  }
  // SetEnabled would ignore processor 0 silently, so the refusal is made here, where the caller
  // gets to see it.
  if (number == 0) {
    return EFI_INVALID_PARAMETER;
  }
  SetEnabled(number, enable != 0);
  return EFI_SUCCESS;
}

// Has no processor 0 check, because a procedure running on another processor may ask: while
// StartupAllAPs runs it on processor 2, the answer is 2.
EFI_STATUS MpServices::WhoAmI(UINTN *number) {
  EFI_STATUS st;
  if (Fails("WhoAmI", &st)) {
    return st;
  }
  if (!number) {
    return EFI_INVALID_PARAMETER;
  }
  *number = fw_.machine().CurrentProcessor();
  return EFI_SUCCESS;
}

} // namespace sim::services
