// PCI I/O of a PCI function of the machine: configuration reads and writes go to the machine's
// configuration space; a legacy option ROM image may be attached.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "uefi/protocol/pci_io.h"

namespace sim {
class Firmware;
}

namespace sim::devices {

// A legacy option ROM image: 0xAA55, its size in 512-byte units, the PCI data structure
// ("PCIR") with the class code and the code revision.
std::vector<uint8_t> OptionRom(uint16_t vendor, uint16_t device, std::array<uint8_t, 3> class_code,
                               uint16_t code_revision, size_t size = 1024);

class PciIoDevice {
public:
  PciIoDevice(uint32_t bdf, std::vector<uint8_t> rom);
  PciIoDevice(const PciIoDevice &) = delete;
  PciIoDevice &operator=(const PciIoDevice &) = delete;
  EFI_PCI_IO_PROTOCOL *protocol() {
    return &wrap_.proto;
  }
  // On `handle` (a new handle when null); the handle it is on.
  EFI_HANDLE Install(Firmware &fw, EFI_HANDLE handle = nullptr);
  uint32_t bdf() const {
    return bdf_;
  }

private:
  struct Wrap {
    EFI_PCI_IO_PROTOCOL proto;
    PciIoDevice *self;
  };
  static PciIoDevice *From(EFI_PCI_IO_PROTOCOL *p) {
    return reinterpret_cast<Wrap *>(p)->self;
  }
  static EFI_STATUS EFIAPI ConfigRead(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset,
                                      UINTN Count, VOID *Buffer);
  static EFI_STATUS EFIAPI ConfigWrite(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset,
                                       UINTN Count, VOID *Buffer);
  static EFI_STATUS EFIAPI GetLocation(EFI_PCI_IO_PROTOCOL *This, UINTN *Segment, UINTN *Bus, UINTN *Device,
                                       UINTN *Function);
  uint32_t bdf_;
  std::vector<uint8_t> rom_;
  Wrap wrap_;
  Firmware *fw_ = nullptr;
};

} // namespace sim::devices
