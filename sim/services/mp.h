// MP services over the machine's processors: the boot processor (processor 0) runs procedures
// on the application processors. While a procedure runs, the machine's current processor is the
// one it runs on, so its MSR and CPUID accesses reach that processor's state, and a boot service
// it calls is marked as a problem by the core. Disabled processors are skipped.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/core/firmware.h"
#include "sim/core/faults.h"
#include "uefi/protocol/mp_services.h"

namespace sim::platform {
class Platform;
}

namespace sim::services {

class MpServices {
public:
  explicit MpServices(Firmware &fw);
  ~MpServices();
  MpServices(const MpServices &) = delete;
  MpServices &operator=(const MpServices &) = delete;

  EFI_MP_SERVICES_PROTOCOL *protocol() {
    return &wrap_.proto;
  }
  static MpServices *From(EFI_MP_SERVICES_PROTOCOL *p);
  ServiceFaults &faults() {
    return faults_;
  }
  // Installs the protocol on a new handle.
  EFI_HANDLE Install();

  size_t ProcessorCount() const;
  bool Enabled(size_t cpu) const;
  void SetEnabled(size_t cpu, bool enabled);

  // One procedure run on one processor, in order.
  struct Run {
    std::string member; // "StartupAllAPs" or "StartupThisAP"
    size_t cpu = 0;
    uint64_t procedure = 0;
    uint64_t argument = 0;
  };
  const std::vector<Run> &runs() const {
    return runs_;
  }
  // One call of a member that runs procedures, with its result.
  struct Call {
    std::string member;
    bool single_thread = false;
    bool wait_event = false;
    EFI_STATUS status = EFI_SUCCESS;
    std::vector<size_t> cpus; // where the procedure ran
  };
  const std::vector<Call> &calls() const {
    return calls_;
  }

  // The protocol members.
  EFI_STATUS GetNumberOfProcessors(UINTN *count, UINTN *enabled);
  EFI_STATUS GetProcessorInfo(UINTN number, EFI_PROCESSOR_INFORMATION *info);
  EFI_STATUS StartupAllAPs(EFI_AP_PROCEDURE procedure, BOOLEAN single_thread, EFI_EVENT wait_event, UINTN timeout_us,
                           VOID *argument, UINTN **failed_cpus);
  EFI_STATUS StartupThisAP(EFI_AP_PROCEDURE procedure, UINTN number, EFI_EVENT wait_event, UINTN timeout_us,
                           VOID *argument, BOOLEAN *finished);
  EFI_STATUS SwitchBSP(UINTN number, BOOLEAN enable_old);
  EFI_STATUS EnableDisableAP(UINTN number, BOOLEAN enable, UINT32 *health);
  EFI_STATUS WhoAmI(UINTN *number);
  // The return address of the protocol call in progress, for the trace.
  void SetCaller(const void *return_address) {
    caller_ = return_address;
  }

private:
  struct Wrap {
    EFI_MP_SERVICES_PROTOCOL proto;
    MpServices *self;
  };
  void RunOn(size_t cpu, EFI_AP_PROCEDURE procedure, VOID *argument, const char *member);
  bool Fails(const char *member, EFI_STATUS *status) const {
    return faults_.Failing(member, status);
  }
  // The first checks of the members only the boot processor may call: a described failure,
  // then EFI_DEVICE_ERROR for a call from an application processor.
  bool RefusedOnBsp(const char *member, EFI_STATUS *status) const;
  // Records and traces a startup call with its result, and returns the result.
  EFI_STATUS Finish(Call &call, EFI_STATUS status);
  void Trace(const Call &call);

  Firmware &fw_;
  Wrap wrap_;
  std::vector<bool> disabled_;
  bool busy_ = false;
  const void *caller_ = nullptr;
  std::vector<Run> runs_;
  std::vector<Call> calls_;
  ServiceFaults faults_;
};

// The MP services of the boot that runs or ran last (nullptr when absent).
MpServices *MpServicesOf(platform::Platform &p);

} // namespace sim::services
