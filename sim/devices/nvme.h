// An NVMe controller behind NVM Express Pass Thru, answering Identify Controller.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/core/faults.h"
#include "uefi/protocol/nvme_pass_thru.h"

namespace sim::devices {

class NvmeController {
public:
  NvmeController(const std::string &model, const std::string &serial);
  NvmeController(const NvmeController &) = delete;
  NvmeController &operator=(const NvmeController &) = delete;
  // The pointer leads into this object, so the controller must outlive its users.
  EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL *protocol() {
    return &wrap_.proto;
  }
  ServiceFaults &faults() {
    return faults_;
  }
  EFI_STATUS PassThru(UINT32 nsid, EFI_NVM_EXPRESS_PASS_THRU_COMMAND_PACKET *packet, EFI_EVENT event);
  // Packets that passed the pointer checks, whatever their outcome.
  uint64_t commands() const {
    return commands_;
  }

private:
  friend struct NvmeAccess;
  // What the protocol pointer really points into. proto has to stay the first member, because the
  // callbacks cast a protocol pointer straight to Wrap to find self.
  struct Wrap {
    EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL proto;
    NvmeController *self;
  };
  Wrap wrap_;
  EFI_NVM_EXPRESS_PASS_THRU_MODE mode_{};
  std::vector<uint8_t> identify_; // 4096 bytes
  uint64_t commands_ = 0;
  ServiceFaults faults_;
};

} // namespace sim::devices
