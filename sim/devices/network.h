// The onboard network controller's UNDI as the firmware sees it: Simple Network with the
// UEFI state machine (stopped, started, initialized) and Network Interface Identifier 3.1.
#pragma once

#include <string>
#include <vector>

#include "sim/core/faults.h"
#include "uefi/protocol/simple_network.h"

namespace sim::devices {

// Copying is disabled because wrap_ holds pointers into the object itself: `self` and the
// protocol's Mode. The object must also outlive any use of its protocols.
class SimpleNetwork {
public:
  // One logged protocol call. Refused and injected failures are kept too, and state_after is the
  // state the caller was left with.
  struct Call {
    std::string member;
    EFI_STATUS status;
    uint32_t state_after;
  };
  // By default the interface begins initialized, as if already brought up, so Start answers
  // EFI_ALREADY_STARTED. Pass EfiSimpleNetworkStopped to exercise the whole sequence.
  explicit SimpleNetwork(const uint8_t mac[6], uint32_t state = EfiSimpleNetworkInitialized);
  SimpleNetwork(const SimpleNetwork &) = delete;
  SimpleNetwork &operator=(const SimpleNetwork &) = delete;

  EFI_SIMPLE_NETWORK_PROTOCOL *protocol() {
    return &wrap_.proto;
  }
  EFI_NETWORK_INTERFACE_IDENTIFIER_PROTOCOL *nii() {
    return &nii_;
  }
  // Faults are looked up by the member names "Start", "Stop", "Initialize", "Reset" and
  // "Shutdown"; the unsupported members never ask.
  ServiceFaults &faults() {
    return faults_;
  }
  uint32_t state() const {
    return mode_.State;
  }
  const std::vector<Call> &calls() const {
    return calls_;
  }
  static const char *StateName(uint32_t state);

private:
  struct Wrap {
    EFI_SIMPLE_NETWORK_PROTOCOL proto; // first: This is the wrapper
    SimpleNetwork *self;
  };
  static SimpleNetwork *From(EFI_SIMPLE_NETWORK_PROTOCOL *This);
  EFI_STATUS Done(const char *member, EFI_STATUS status);
  // On true, *status holds the failure to return; on false the callbacks do not read it.
  bool Failing(const char *member, EFI_STATUS *status);

  static EFI_STATUS EFIAPI Start(EFI_SIMPLE_NETWORK_PROTOCOL *This);
  static EFI_STATUS EFIAPI Stop(EFI_SIMPLE_NETWORK_PROTOCOL *This);
  static EFI_STATUS EFIAPI Initialize(EFI_SIMPLE_NETWORK_PROTOCOL *This, UINTN ExtraRx, UINTN ExtraTx);
  static EFI_STATUS EFIAPI Reset(EFI_SIMPLE_NETWORK_PROTOCOL *This, BOOLEAN Extended);
  static EFI_STATUS EFIAPI Shutdown(EFI_SIMPLE_NETWORK_PROTOCOL *This);

  Wrap wrap_;
  EFI_SIMPLE_NETWORK_MODE mode_{};
  EFI_NETWORK_INTERFACE_IDENTIFIER_PROTOCOL nii_{};
  ServiceFaults faults_;
  std::vector<Call> calls_;
};

} // namespace sim::devices
