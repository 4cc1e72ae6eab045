// The status register service and the platform configuration block.
#include "sim/peers/bootpolicy/status_registers.h"

namespace sim::bootpolicy {
namespace {

// The caller hands back only the Interface pointer. From recovers the object because proto is the
// first member of Wrap, so p must come from protocol().
uint8_t EFIAPI ReadStatusThunk(StatusRegisters::Interface *This, uint8_t index) {
  return StatusRegisters::From(This)->ReadStatus(index);
}

} // namespace

StatusRegisters::StatusRegisters(Firmware &fw) : fw_(fw) {
  wrap_.proto.ReadStatus = ReadStatusThunk;
  wrap_.self = this;
}

EFI_HANDLE StatusRegisters::Install() {
  return fw_.InstallProtocol(nullptr, gStatusRegisterProtocolGuid, protocol());
}

uint8_t StatusRegisters::ReadStatus(uint8_t index) {
  EFI_STATUS st;
  // A failing read keeps this value; st is dropped because the service returns no status.
  uint8_t v = 0xFF;
  if (!faults_.Failing("ReadStatus", &st)) {
    auto it = values_.find(index);
    v = it == values_.end() ? 0 : it->second;
  }
  // Failed reads are logged too: an unset index 3 gives {3, 0}, or {3, 0xFF} under a fault.
  reads_.push_back({index, v});
  return v;
}

PlatformConfig::PlatformConfig(Firmware &fw, std::vector<uint8_t> block, bool null_block)
    : fw_(fw), block_(std::move(block)) {
  // Points into block_, so resizing through block() can leave it dangling; changing bytes in place
  // is fine.
  iface_.ConfigBlock = null_block ? nullptr : block_.data();
}

EFI_HANDLE PlatformConfig::Install() {
  return fw_.InstallProtocol(nullptr, gPlatformConfigProtocolGuid, &iface_);
}

} // namespace sim::bootpolicy
