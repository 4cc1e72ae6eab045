// Two small platform services the policy driver reads: the status register service
// (STATUS_REGISTER_PROTOCOL {3161DDAB-9600-4301-AAB2-93006395824A}, slot 0 ReadStatus(This, u8
// index) -> u8), answering described values per index, and the platform configuration block
// (PLATFORM_CONFIG_PROTOCOL {E6F014AB-CB0E-456E-8AF7-7221EDB702F7}, first member a pointer to
// the block).
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "sim/core/firmware.h"
#include "sim/core/faults.h"

namespace sim::bootpolicy {

inline constexpr EFI_GUID gStatusRegisterProtocolGuid = {
    0x3161ddab, 0x9600, 0x4301, {0xaa, 0xb2, 0x93, 0x00, 0x63, 0x95, 0x82, 0x4a}};
inline constexpr EFI_GUID gPlatformConfigProtocolGuid = {
    0xe6f014ab, 0xcb0e, 0x456e, {0x8a, 0xf7, 0x72, 0x21, 0xed, 0xb7, 0x02, 0xf7}};

class StatusRegisters {
public:
  struct Interface {
    uint8_t(EFIAPI *ReadStatus)(Interface *This, uint8_t index);
  };

  explicit StatusRegisters(Firmware &fw);
  StatusRegisters(const StatusRegisters &) = delete;
  StatusRegisters &operator=(const StatusRegisters &) = delete;

  Interface *protocol() {
    return &wrap_.proto;
  }
  static StatusRegisters *From(Interface *p) {
    return reinterpret_cast<Wrap *>(p)->self;
  }
  // A failing ReadStatus answers 0xFF, as a register that does not respond reads.
  ServiceFaults &faults() {
    return faults_;
  }
  EFI_HANDLE Install();
  // Indices without a value read 0.
  void Set(uint8_t index, uint8_t value) {
    values_[index] = value;
  }
  uint8_t ReadStatus(uint8_t index);
  const std::vector<std::pair<uint8_t, uint8_t>> &reads() const {
    return reads_;
  } // (index, answer)

private:
  struct Wrap {
    Interface proto;
    StatusRegisters *self;
  };
  Firmware &fw_;
  Wrap wrap_;
  std::map<uint8_t, uint8_t> values_;
  std::vector<std::pair<uint8_t, uint8_t>> reads_;
  ServiceFaults faults_;
};

class PlatformConfig {
public:
  struct Interface {
    uint8_t *ConfigBlock;
  };

  // The block's bytes; with `null_block` the interface holds a null pointer.
  PlatformConfig(Firmware &fw, std::vector<uint8_t> block, bool null_block = false);
  PlatformConfig(const PlatformConfig &) = delete;
  PlatformConfig &operator=(const PlatformConfig &) = delete;

  Interface *protocol() {
    return &iface_;
  }
  EFI_HANDLE Install();
  std::vector<uint8_t> &block() {
    return block_;
  }

private:
  Firmware &fw_;
  std::vector<uint8_t> block_;
  Interface iface_;
};

} // namespace sim::bootpolicy
