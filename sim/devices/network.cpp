/*
 * Models the Simple Network protocol of a network interface as a state machine held in
 * mode_.State. Each modelled call enters through a static callback that recovers the object from
 * the protocol pointer, asks the fault table, checks the state, and leaves through Done, which
 * logs the result. The way up is Start and then Initialize; the way down is Shutdown and then
 * Stop. No packets move: the remaining members answer EFI_UNSUPPORTED in any state and leave no
 * log entry.
 */
#include "sim/devices/network.h"

#include <cstring>

namespace sim::devices {
namespace {

// Members the interface offers but nothing here drives: they answer as an interface that is
// not initialized would, or the state machine when it is.
EFI_STATUS EFIAPI Unsupported() {
  return EFI_UNSUPPORTED;
}

// One function can fill slots of eight different signatures because it reads none of its
// arguments.
template <typename Fn> Fn As() {
  return reinterpret_cast<Fn>(reinterpret_cast<void *>(&Unsupported));
}

} // namespace

SimpleNetwork::SimpleNetwork(const uint8_t mac[6], uint32_t state) {
  // The clearing has to come before `self` and the members are set, or it would wipe them.
  std::memset(&wrap_, 0, sizeof wrap_);
  wrap_.self = this;
  EFI_SIMPLE_NETWORK_PROTOCOL &p = wrap_.proto;
  p.Revision = EFI_SIMPLE_NETWORK_PROTOCOL_REVISION;
  p.Start = Start;
  p.Stop = Stop;
  p.Initialize = Initialize;
  p.Reset = Reset;
  p.Shutdown = Shutdown;
  p.ReceiveFilters = As<EFI_SIMPLE_NETWORK_RECEIVE_FILTERS>();
  p.StationAddress = As<EFI_SIMPLE_NETWORK_STATION_ADDRESS>();
  p.Statistics = As<EFI_SIMPLE_NETWORK_STATISTICS>();
  p.MCastIpToMac = As<EFI_SIMPLE_NETWORK_MCAST_IP_TO_MAC>();
  p.NvData = As<EFI_SIMPLE_NETWORK_NVDATA>();
  p.GetStatus = As<EFI_SIMPLE_NETWORK_GET_STATUS>();
  p.Transmit = As<EFI_SIMPLE_NETWORK_TRANSMIT>();
  p.Receive = As<EFI_SIMPLE_NETWORK_RECEIVE>();
  // The protocol points at the live mode_, so a caller sees a state change in Mode without asking
  // again.
  p.Mode = &mode_;
  mode_.State = state;
  mode_.HwAddressSize = 6;
  // An Ethernet header is two 6-byte addresses and a 2-byte type, 14 in all. The 1500 counts the
  // payload without it.
  mode_.MediaHeaderSize = 14;
  mode_.MaxPacketSize = 1500;
  mode_.IfType = 1; // Ethernet
  std::memcpy(mode_.CurrentAddress.Addr, mac, 6);
  std::memcpy(mode_.PermanentAddress.Addr, mac, 6);
  std::memset(mode_.BroadcastAddress.Addr, 0xFF, 6);
  mode_.MediaPresentSupported = TRUE;
  mode_.MediaPresent = TRUE;
  nii_.Revision = EFI_NETWORK_INTERFACE_IDENTIFIER_PROTOCOL_REVISION;
  // StringId has exactly four characters and no terminator, hence the copy of 4 bytes.
  std::memcpy(nii_.StringId, "UNDI", 4);
  nii_.Type = EfiNetworkInterfaceUndi;
  nii_.MajorVer = 3;
  nii_.MinorVer = 1;
}

const char *SimpleNetwork::StateName(uint32_t state) {
  switch (state) {
  case EfiSimpleNetworkStopped:
    return "stopped";
  case EfiSimpleNetworkStarted:
    return "started";
  case EfiSimpleNetworkInitialized:
    return "initialized";
  default:
    return "(invalid state)";
  }
}

// A null protocol pointer gives null. The callbacks then return EFI_INVALID_PARAMETER unlogged, as
// there is no object to log on.
SimpleNetwork *SimpleNetwork::From(EFI_SIMPLE_NETWORK_PROTOCOL *This) {
  return This ? reinterpret_cast<Wrap *>(This)->self : nullptr;
}

// Reads the state at the time of the call, so a callback must change mode_.State first. A
// successful Start on a stopped interface logs "started".
EFI_STATUS SimpleNetwork::Done(const char *member, EFI_STATUS status) {
  calls_.push_back({member, status, mode_.State});
  return status;
}

bool SimpleNetwork::Failing(const char *member, EFI_STATUS *status) {
  return faults_.Failing(member, status);
}

EFI_STATUS EFIAPI SimpleNetwork::Start(EFI_SIMPLE_NETWORK_PROTOCOL *This) {
  SimpleNetwork *s = From(This);
  if (!s) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS f;
  // Faults are asked before the state is checked, here and in the other callbacks. An injected
  // failure therefore hides the state error and leaves the state unchanged.
  if (s->Failing("Start", &f)) {
    return s->Done("Start", f);
  }
  // An initialized interface also counts as started and gets the same answer.
  if (s->mode_.State != EfiSimpleNetworkStopped) {
    return s->Done("Start", EFI_ALREADY_STARTED);
  }
  s->mode_.State = EfiSimpleNetworkStarted;
  return s->Done("Start", EFI_SUCCESS);
}

EFI_STATUS EFIAPI SimpleNetwork::Stop(EFI_SIMPLE_NETWORK_PROTOCOL *This) {
  SimpleNetwork *s = From(This);
  if (!s) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS f;
  if (s->Failing("Stop", &f)) {
    return s->Done("Stop", f);
  }
  if (s->mode_.State == EfiSimpleNetworkStopped) {
    return s->Done("Stop", EFI_NOT_STARTED);
  }
  // An initialized interface is shut down before it can stop.
  if (s->mode_.State == EfiSimpleNetworkInitialized) {
    return s->Done("Stop", EFI_DEVICE_ERROR);
  }
  s->mode_.State = EfiSimpleNetworkStopped;
  return s->Done("Stop", EFI_SUCCESS);
}

EFI_STATUS EFIAPI SimpleNetwork::Initialize(EFI_SIMPLE_NETWORK_PROTOCOL *This, UINTN, UINTN) {
  SimpleNetwork *s = From(This);
  if (!s) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS f;
  if (s->Failing("Initialize", &f)) {
    return s->Done("Initialize", f);
  }
  if (s->mode_.State == EfiSimpleNetworkStopped) {
    return s->Done("Initialize", EFI_NOT_STARTED);
  }
  // Reached from both started and initialized, so a repeated call succeeds. The extra buffer sizes
  // are ignored.
  s->mode_.State = EfiSimpleNetworkInitialized;
  return s->Done("Initialize", EFI_SUCCESS);
}

// Only an initialized interface can be reset, and it stays initialized.
EFI_STATUS EFIAPI SimpleNetwork::Reset(EFI_SIMPLE_NETWORK_PROTOCOL *This, BOOLEAN) {
  SimpleNetwork *s = From(This);
  if (!s) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS f;
  if (s->Failing("Reset", &f)) {
    return s->Done("Reset", f);
  }
  if (s->mode_.State == EfiSimpleNetworkStopped) {
    return s->Done("Reset", EFI_NOT_STARTED);
  }
  if (s->mode_.State == EfiSimpleNetworkStarted) {
    return s->Done("Reset", EFI_DEVICE_ERROR);
  }
  return s->Done("Reset", EFI_SUCCESS);
}

EFI_STATUS EFIAPI SimpleNetwork::Shutdown(EFI_SIMPLE_NETWORK_PROTOCOL *This) {
  SimpleNetwork *s = From(This);
  if (!s) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS f;
  if (s->Failing("Shutdown", &f)) {
    return s->Done("Shutdown", f);
  }
  if (s->mode_.State == EfiSimpleNetworkStopped) {
    return s->Done("Shutdown", EFI_NOT_STARTED);
  }
  if (s->mode_.State == EfiSimpleNetworkStarted) {
    return s->Done("Shutdown", EFI_DEVICE_ERROR);
  }
  // Goes back one step, to started, so Initialize can follow directly without another Start.
  s->mode_.State = EfiSimpleNetworkStarted;
  return s->Done("Shutdown", EFI_SUCCESS);
}

} // namespace sim::devices
