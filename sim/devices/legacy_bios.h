// The Legacy BIOS protocol of a platform with a legacy video BIOS: Int86 answers INT 15h
// AX=5F01h with the video BIOS version.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "industry/bbs.h"
#include "sim/core/faults.h"
#include "uefi/protocol/legacy_bios.h"

namespace sim {
class Firmware;
}

namespace sim::devices {

class LegacyVideoBios {
public:
  // Without a version the call comes back with the carry flag set.
  explicit LegacyVideoBios(std::optional<uint16_t> version);
  LegacyVideoBios(const LegacyVideoBios &) = delete;
  LegacyVideoBios &operator=(const LegacyVideoBios &) = delete;
  EFI_LEGACY_BIOS_PROTOCOL *protocol() {
    return &wrap_.proto;
  }
  EFI_HANDLE Install(Firmware &fw);
  // The BIOS boot table GetBbsInfo hands out (a CSM with no table answers EFI_NOT_FOUND).
  void SetBootTable(std::vector<BBS_TABLE> table) {
    bbs_ = std::move(table);
    has_bbs_ = true;
  }
  // Members: GetBbsInfo.
  ServiceFaults &faults() {
    return faults_;
  }
  size_t bbs_requests() const {
    return bbs_requests_;
  }
  struct Int86Call {
    uint8_t interrupt;
    EFI_IA32_REGISTER_SET in;
  };
  const std::vector<Int86Call> &calls() const {
    return calls_;
  }

private:
  struct Wrap {
    EFI_LEGACY_BIOS_PROTOCOL proto;
    LegacyVideoBios *self;
  };
  static BOOLEAN EFIAPI Int86(EFI_LEGACY_BIOS_PROTOCOL *This, UINT8 BiosInt, EFI_IA32_REGISTER_SET *Regs);
  static EFI_STATUS EFIAPI GetBbsInfo(EFI_LEGACY_BIOS_PROTOCOL *This, UINT16 *HddCount, HDD_INFO **HddInfo,
                                      UINT16 *BbsCount, BBS_TABLE **BbsTable);
  std::vector<BBS_TABLE> bbs_;
  bool has_bbs_ = false;
  std::optional<uint16_t> version_;
  Wrap wrap_;
  std::vector<Int86Call> calls_;
  ServiceFaults faults_;
  size_t bbs_requests_ = 0;
};

} // namespace sim::devices
