// NVMe model: admin Identify Controller (opcode 6, CNS 1) into a 4 KB buffer; other commands
// are refused as the controller would reject an unknown opcode.
#include "sim/devices/nvme.h"

#include <cstring>

namespace sim::devices {

// Static entry points with the protocol's calling convention. PassThru gets from the protocol
// pointer back to its controller by casting This to Wrap, which holds as long as proto is Wrap's
// first member and the caller passes the pointer that protocol() handed out.
struct NvmeAccess {
  static EFI_STATUS EFIAPI PassThru(EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL *This, UINT32 Nsid,
                                    EFI_NVM_EXPRESS_PASS_THRU_COMMAND_PACKET *Packet, EFI_EVENT Event) {
    return This ? reinterpret_cast<NvmeController::Wrap *>(This)->self->PassThru(Nsid, Packet, Event)
                : EFI_INVALID_PARAMETER;
  }
  // Enumeration starts with 0xFFFFFFFF, which is answered with namespace 1. Passing that 1 back,
  // or any other value, ends the walk with EFI_NOT_FOUND, so a caller sees a single namespace.
  static EFI_STATUS EFIAPI NextNamespace(EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL *This, UINT32 *Nsid) {
    if (!This || !Nsid) {
      return EFI_INVALID_PARAMETER;
    }
    if (*Nsid == 0xFFFFFFFF) {
      *Nsid = 1;
      return EFI_SUCCESS;
    }
    return EFI_NOT_FOUND;
  }
  static EFI_STATUS EFIAPI BuildPath(EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL *This, UINT32, VOID **) {
    return This ? EFI_UNSUPPORTED : EFI_INVALID_PARAMETER;
  }
  static EFI_STATUS EFIAPI Namespace(EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL *This, VOID *, UINT32 *) {
    return This ? EFI_UNSUPPORTED : EFI_INVALID_PARAMETER;
  }
};

NvmeController::NvmeController(const std::string &model, const std::string &serial) : identify_(4096, 0) {
  // proto keeps the address of mode_ and wrap_ keeps this, so the object has to stay where it was
  // built.
  wrap_.proto = {&mode_, NvmeAccess::PassThru, NvmeAccess::NextNamespace, NvmeAccess::BuildPath, NvmeAccess::Namespace};
  wrap_.self = this;
  mode_.Attributes = 0x3; // physical and logical
  mode_.IoAlign = 4;
  mode_.NvmeVersion = 0x00010300;
  // PCI vendor, then serial (bytes 4-23) and model (24-63), ASCII blank-padded.
  identify_[0] = 0x4D;
  // Little-endian: bytes 0x4D, 0x14 read as vendor 0x144D.
  identify_[1] = 0x14;
  // Text longer than the field is cut and shorter text is blank-filled: serial "ABC" occupies
  // bytes 4-6, and bytes 7-23 become spaces.
  for (size_t i = 0; i < 20; ++i) {
    identify_[4 + i] = i < serial.size() ? (uint8_t)serial[i] : ' ';
  }
  for (size_t i = 0; i < 40; ++i) {
    identify_[24 + i] = i < model.size() ? (uint8_t)model[i] : ' ';
  }
  std::memcpy(&identify_[64], "1.0     ", 8); // firmware revision
}

EFI_STATUS NvmeController::PassThru(UINT32 nsid, EFI_NVM_EXPRESS_PASS_THRU_COMMAND_PACKET *packet, EFI_EVENT event) {
  EFI_STATUS st;
  if (!packet || !packet->NvmeCmd || !packet->NvmeCompletion) {
    return EFI_INVALID_PARAMETER;
  }
  ++commands_;
  if (faults_.Failing("PassThru", &st)) {
    return st;
  }
  const EFI_NVM_EXPRESS_COMMAND &c = *packet->NvmeCmd;
  bool identify = packet->QueueType == NVME_ADMIN_QUEUE && (c.Cdw0 & 0xFF) == 0x06 && (c.Flags & CDW10_VALID) &&
                  (c.Cdw10 & 0xFF) == 1 && nsid == 0;
  if (!identify) {
    return EFI_UNSUPPORTED;
  }
  if (!packet->TransferBuffer || packet->TransferLength < identify_.size()) {
    return EFI_BAD_BUFFER_SIZE;
  }
  if (!identify_.empty()) {
    std::memcpy(packet->TransferBuffer, identify_.data(), identify_.size());
  }
  packet->TransferLength = (UINT32)identify_.size();
  std::memset(packet->NvmeCompletion, 0, sizeof *packet->NvmeCompletion);
  return EFI_SUCCESS;
}

} // namespace sim::devices
