// PCI I/O over the machine's configuration space, and legacy option ROM images.
#include "sim/devices/pci_io.h"

#include <cstring>

#include "sim/core/firmware.h"
#include "sim/machine/machine.h"

namespace sim::devices {
namespace {

// Stores little-endian, low byte first; the caller guarantees room for both bytes.
void Put16(std::vector<uint8_t> &b, size_t at, uint16_t v) {
  b[at] = (uint8_t)v;
  b[at + 1] = (uint8_t)(v >> 8);
}

// The arguments of a config space access, read or write, and the width of one element.
EFI_STATUS CheckConfigAccess(EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset, UINTN Count, const VOID *Buffer,
                             bool attached, uint32_t *width) {
  // Widths beyond Uint64, which include the FIFO and fill variants, are refused here. That also
  // keeps the shift below to 1, 2, 4 or 8 bytes.
  if (Width > EfiPciIoWidthUint64 || Buffer == nullptr || !attached) {
    return EFI_INVALID_PARAMETER;
  }
  *width = 1u << Width;
  // Count is capped first so that the product cannot wrap for a huge value. The access must end
  // within 4096 bytes: a 4-byte read at 0xFFC fits, one at 0xFFE would end at 4098 and is refused.
  if (Count > 4096 || (uint64_t)Offset + (uint64_t)*width * Count > 4096) {
    return EFI_UNSUPPORTED;
  }
  return EFI_SUCCESS;
}

} // namespace

// Builds a zeroed image and fills in the headers. The minimum of 0x60 bytes leaves room for the
// data structure, which starts at 0x40 and is 0x1C bytes long, ending at 0x5C.
std::vector<uint8_t> OptionRom(uint16_t vendor, uint16_t device, std::array<uint8_t, 3> class_code,
                               uint16_t code_revision, size_t size) {
  if (size < 0x60) {
    size = 0x60;
  }
  std::vector<uint8_t> rom(size, 0);
  Put16(rom, 0, 0xAA55);
  // Rounded up to whole 512-byte units: 1024 bytes give 2, 1025 would give 3. The same count goes
  // into the data structure below.
  rom[2] = (uint8_t)((size + 511) / 512);
  const size_t pcir = 0x40;
  // Readers locate the data structure through this pointer at 0x18, so it must agree with where
  // "PCIR" is written.
  Put16(rom, 0x18, pcir);
  std::memcpy(&rom[pcir], "PCIR", 4);
  Put16(rom, pcir + 4, vendor);
  Put16(rom, pcir + 6, device);
  Put16(rom, pcir + 0x0A, 0x1C);
  rom[pcir + 0x0C] = 3;
  // Lowest byte first: programming interface, subclass, base class.
  rom[pcir + 0x0D] = class_code[0];
  rom[pcir + 0x0E] = class_code[1];
  rom[pcir + 0x0F] = class_code[2];
  Put16(rom, pcir + 0x10, (uint16_t)((size + 511) / 512));
  Put16(rom, pcir + 0x12, code_revision);
  rom[pcir + 0x14] = 0;    // x86 code
  rom[pcir + 0x15] = 0x80; // last image
  return rom;
}

// Protocol members not assigned here stay null. RomImage points into rom_'s own storage, so rom_
// must not be resized or replaced afterwards.
PciIoDevice::PciIoDevice(uint32_t bdf, std::vector<uint8_t> rom) : bdf_(bdf), rom_(std::move(rom)) {
  std::memset(&wrap_.proto, 0, sizeof(wrap_.proto));
  wrap_.self = this;
  wrap_.proto.Pci.Read = ConfigRead;
  wrap_.proto.Pci.Write = ConfigWrite;
  wrap_.proto.GetLocation = GetLocation;
  wrap_.proto.RomSize = rom_.size();
  wrap_.proto.RomImage = rom_.empty() ? nullptr : rom_.data();
}

EFI_HANDLE PciIoDevice::Install(Firmware &fw, EFI_HANDLE handle) {
  fw_ = &fw;
  return fw.InstallProtocol(handle, EFI_PCI_IO_PROTOCOL_GUID, protocol());
}

EFI_STATUS EFIAPI PciIoDevice::ConfigRead(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset,
                                          UINTN Count, VOID *Buffer) {
  PciIoDevice *self = From(This);
  uint32_t width = 0;
  EFI_STATUS st = CheckConfigAccess(Width, Offset, Count, Buffer, self->fw_ != nullptr, &width);
  if (EFI_ERROR(st)) {
    return st;
  }
  // Looked up on every call instead of being cached, so the access follows the machine's current
  // set of functions.
  PciFunction *fn = self->fw_->machine().Pci(self->bdf_);
  uint8_t *out = (uint8_t *)Buffer;
  for (UINTN i = 0; i < Count; i++) {
    // An absent function reads as all ones, as an empty slot does on a real bus, and the call
    // still succeeds. The copy takes the low bytes of v, which relies on a little-endian host.
    uint64_t v = fn ? fn->Read((uint16_t)(Offset + i * width), width) : ~0ull;
    std::memcpy(out + i * width, &v, width);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI PciIoDevice::ConfigWrite(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset,
                                           UINTN Count, VOID *Buffer) {
  PciIoDevice *self = From(This);
  uint32_t width = 0;
  EFI_STATUS st = CheckConfigAccess(Width, Offset, Count, Buffer, self->fw_ != nullptr, &width);
  if (EFI_ERROR(st)) {
    return st;
  }
  PciFunction *fn = self->fw_->machine().Pci(self->bdf_);
  const uint8_t *in = (const uint8_t *)Buffer;
  // Writes to an absent function are dropped and reported as success. v is cleared for each
  // element, so narrow values arrive zero-extended.
  for (UINTN i = 0; fn && i < Count; i++) {
    uint64_t v = 0;
    std::memcpy(&v, in + i * width, width);
    fn->Write((uint16_t)(Offset + i * width), width, v);
  }
  return EFI_SUCCESS;
}

// Splits the packed address: 0xFA is bus 0, device 0x1F, function 2. The segment is fixed at 0.
EFI_STATUS EFIAPI PciIoDevice::GetLocation(EFI_PCI_IO_PROTOCOL *This, UINTN *Segment, UINTN *Bus, UINTN *Device,
                                           UINTN *Function) {
  PciIoDevice *self = From(This);
  if (!Segment || !Bus || !Device || !Function) {
    return EFI_INVALID_PARAMETER;
  }
  *Segment = 0;
  *Bus = self->bdf_ >> 8;
  *Device = (self->bdf_ >> 3) & 0x1F;
  *Function = self->bdf_ & 7;
  return EFI_SUCCESS;
}

} // namespace sim::devices
