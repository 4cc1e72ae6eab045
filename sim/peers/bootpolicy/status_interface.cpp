#include "sim/peers/bootpolicy/status_interface.h"

#include "sim/core/firmware.h"

namespace sim::peers::bootpolicy {

const EFI_GUID gStatusInterfaceProtocolGuid = {
    0x2846b2a8, 0x77c8, 0x4432, {0x86, 0xec, 0x19, 0x9f, 0x20, 0x5d, 0x37, 0xca}};
const EFI_GUID gStatusKindAGuid = {0xb2d39f58, 0x0d08, 0x41af, {0x8c, 0xa0, 0xaf, 0x72, 0x8b, 0xcc, 0x02, 0xa7}};
const EFI_GUID gStatusKindBGuid = {0x16cb32fe, 0x532a, 0x4ad0, {0x9b, 0x9b, 0x1e, 0x66, 0x35, 0x9f, 0x20, 0x36}};
const EFI_GUID gStatusKindCGuid = {0x3b3e7b1f, 0xe27e, 0x46ec, {0x80, 0xf7, 0x70, 0xc8, 0x8b, 0x69, 0xa3, 0x77}};

namespace {

// Repeats the layout of the private StatusInterfaces::Interface, because the thunks cast This to
// it; a field added or moved in one must change in the other too.
struct View {
  EFI_GUID kind;
  void *members[8];
  StatusInterfaces *owner;
  size_t index;
};

EFI_STATUS EFIAPI Unused(void *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI GetStateThunk(void *This, UINT32 Index, UINT32 *State) {
  View *v = static_cast<View *>(This);
  return v->owner->GetState(v->index, Index, State);
}
EFI_STATUS EFIAPI ProbeThunk(void *This) {
  View *v = static_cast<View *>(This);
  return v->owner->Probe(v->index);
}

} // namespace

StatusInterfaces::StatusInterfaces(Firmware &fw, std::vector<StatusInterfaceSpec> specs)
    : fw_(fw), specs_(std::move(specs)) {}

StatusInterfaces::~StatusInterfaces() = default;

void StatusInterfaces::Install() {
  for (size_t i = 0; i < specs_.size(); ++i) {
    auto in = std::make_unique<Interface>();
    in->kind = specs_[i].kind;
    for (void *&m : in->members) {
      m = (void *)Unused;
    }
    in->members[3] = (void *)GetStateThunk;
    in->members[7] = (void *)ProbeThunk;
    in->owner = this;
    in->index = i;
    fw_.InstallProtocol(nullptr, gStatusInterfaceProtocolGuid, in.get());
    interfaces_.push_back(std::move(in));
  }
}

EFI_STATUS StatusInterfaces::GetState(size_t interface, uint32_t index, uint32_t *state) {
  const StatusInterfaceSpec &s = specs_.at(interface);
  EFI_STATUS status = EFI_SUCCESS;
  EFI_STATUS failure;
  // A configured failure wins over the null check and leaves *state unwritten.
  if (s.faults.Failing("GetState", &failure)) {
    status = failure;
  } else if (!state) {
    status = EFI_INVALID_PARAMETER;
  } else {
    auto it = s.state.find(index);
    *state = it == s.state.end() ? 0 : it->second;
  }
  calls_.push_back({interface, "GetState", index, status});
  return status;
}

EFI_STATUS StatusInterfaces::Probe(size_t interface) {
  EFI_STATUS status = specs_.at(interface).probe;
  calls_.push_back({interface, "Probe", 0, status});
  return status;
}

} // namespace sim::peers::bootpolicy
