// The PCI functions behind root bridge 0, each named once by the description (`devices`): its
// configuration space (the machine's, bus 0), its handle with the device path
// PciRoot(0x0)/Pci(D,F), the PCI I/O on that handle, and the children its bus driver makes on
// connect (device_tree.h). The storage, RAID, controller driver, option ROM and network models
// put their protocols on the function's handle here; none makes a handle of its own for it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "sim/devices/device_path.h"
#include "sim/devices/pci_io.h"
#include "uefi/base.h"

namespace sim {
class Firmware;
class Machine;
} // namespace sim
namespace sim::platform {
class Boot;
}
namespace sim::desc {
struct Node;
class Diagnostics;
} // namespace sim::desc

namespace sim::devices {

// What a function's configuration space holds at power-on: `vendor`, `id`, `revision`, `crid`
// (a write to the revision id register makes it read this), `set: [{offset, <data>}]`.
struct PciConfig {
  std::optional<uint16_t> vendor, device;
  std::optional<uint8_t> revision, crid;
  std::vector<std::pair<uint16_t, std::vector<uint8_t>>> set;
  // A legacy option ROM on the function's PCI I/O: class code (programming interface,
  // subclass, base class) and code revision.
  struct Rom {
    std::array<uint8_t, 3> class_code{};
    uint16_t revision = 0;
  };
  std::optional<Rom> rom;
};
// The keys above of a `devices` entry, read into `out`; false after an error.
bool ParsePciConfig(const desc::Node &entry, desc::Diagnostics &diag, PciConfig *out);
// The configuration space of bus 0 device.function, as the machine powers on with it.
void ApplyPciConfig(Machine &m, uint8_t device, uint8_t function, const PciConfig &config);

class PciFunctions {
public:
  struct Function {
    uint8_t device = 0, function = 0;
    devpath::Bytes path;
    EFI_HANDLE handle = nullptr;
    bool attached = false; // a model put its protocols on the handle
    std::unique_ptr<PciIoDevice> pci_io;
  };

  explicit PciFunctions(Firmware &fw) : fw_(fw) {}
  // The function's handle, made with its device path the first time it is asked for.
  Function &At(uint8_t device, uint8_t function);
  // The same, for a model that puts its protocols on the handle: the handle stays when the
  // root bridge's bus driver takes its children away.
  Function &Attach(uint8_t device, uint8_t function);
  // Disconnecting the root bridge takes the function away unless a model is attached to it.
  void Vanish(uint8_t device, uint8_t function);
  // The function if a model asked for it already.
  Function *Find(uint8_t device, uint8_t function);
  // PCI I/O on the function's handle, installed once; `rom` is the option ROM it offers.
  PciIoDevice &PciIo(uint8_t device, uint8_t function, std::vector<uint8_t> rom = {});

private:
  Firmware &fw_;
  std::vector<std::unique_ptr<Function>> functions_;
};

// The PCI functions of the boot in progress (kept by the `devices` section).
PciFunctions &PciFunctionsOf(platform::Boot &boot);

} // namespace sim::devices
