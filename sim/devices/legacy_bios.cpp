// The legacy video BIOS behind Int86.
#include "sim/devices/legacy_bios.h"

#include <cstring>

#include "sim/core/firmware.h"

namespace sim::devices {

// Zeroing the protocol leaves each member that is not set here null. `self` is how the static
// callbacks get from the protocol pointer back to this object, which works because proto is the
// first member of Wrap.
LegacyVideoBios::LegacyVideoBios(std::optional<uint16_t> version) : version_(version) {
  std::memset(&wrap_.proto, 0, sizeof(wrap_.proto));
  wrap_.proto.Int86 = Int86;
  wrap_.proto.GetBbsInfo = GetBbsInfo;
  wrap_.self = this;
}

EFI_HANDLE LegacyVideoBios::Install(Firmware &fw) {
  return fw.InstallProtocol(nullptr, EFI_LEGACY_BIOS_PROTOCOL_GUID, protocol());
}

BOOLEAN EFIAPI LegacyVideoBios::Int86(EFI_LEGACY_BIOS_PROTOCOL *This, UINT8 BiosInt, EFI_IA32_REGISTER_SET *Regs) {
  LegacyVideoBios *self = reinterpret_cast<Wrap *>(This)->self;
  if (Regs == nullptr) {
    return TRUE;
  }
  // Recorded before the registers are changed, so calls() shows what the caller passed in, for
  // refused calls as well.
  self->calls_.push_back({BiosInt, *Regs});
  const uint32_t kCarry = 1;
  if (BiosInt != 0x15 || Regs->X.AX != 0x5F01 || !self->version_) {
    Regs->X.Flags |= kCarry;
    return TRUE;
  }
  // The video BIOS gives its version as four BCD-style nibbles: DH, DL, BH, BL low nibbles.
  uint16_t v = *self->version_;
  // A version of 0x1234 comes back as DX = 0x0102 and BX = 0x0304. Carry is cleared to match the
  // FALSE result, just as the refusals pair carry with TRUE.
  Regs->X.AX = 0x005F;
  Regs->X.DX = (uint16_t)((((v >> 12) & 0xF) << 8) | ((v >> 8) & 0xF));
  Regs->X.BX = (uint16_t)((((v >> 4) & 0xF) << 8) | (v & 0xF));
  Regs->X.Flags &= (uint16_t)~kCarry;
  return FALSE;
}

EFI_STATUS EFIAPI LegacyVideoBios::GetBbsInfo(EFI_LEGACY_BIOS_PROTOCOL *This, UINT16 *HddCount, HDD_INFO **HddInfo,
                                              UINT16 *BbsCount, BBS_TABLE **BbsTable) {
  if (!This || !HddCount || !HddInfo || !BbsCount || !BbsTable) {
    return EFI_INVALID_PARAMETER;
  }
  LegacyVideoBios *self = reinterpret_cast<Wrap *>(This)->self;
  ++self->bbs_requests_;
  EFI_STATUS st;
  if (self->faults_.Failing("GetBbsInfo", &st)) {
    return st;
  }
  if (!self->has_bbs_) {
    return EFI_NOT_FOUND;
  }
  *HddCount = 0;
  *HddInfo = nullptr;
  *BbsCount = (UINT16)self->bbs_.size();
  *BbsTable = self->bbs_.data();
  return EFI_SUCCESS;
}

} // namespace sim::devices
