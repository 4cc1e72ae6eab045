// Who touched what: every access through the machine's accessors is told to one observer, with
// the code that made it; and the list of what the model describes, to see what nobody touched.
#include <algorithm>

#include "sim/machine/machine.h"

namespace sim {

AccessObserver SetAccessObserver(AccessObserver observer) {
  AccessObserver prev = Machine::observer_;
  Machine::observer_ = observer;
  return prev;
}

// An MMIO address in a window is told as the PCI or sideband register it reaches; a CMOS data
// port access is told as the port's and as the CMOS byte's.
void Machine::TouchDecoded(MachineAccess::Space space, bool write, uint32_t width, uint64_t address,
                           uint64_t value) const {
  MachineAccess a{space, write, width, address, value, (uint32_t)s_->current_cpu};
  if (space == MachineAccess::kMmio) {
    if (address >= kPciExpressBase && address - kPciExpressBase < ((uint64_t)kPciExpressBuses << 20)) {
      a.space = MachineAccess::kPci;
      a.address = address - kPciExpressBase; // bdf << 12 | offset
    } else if (address >= kSidebandBase && address - kSidebandBase < kSidebandSize) {
      a.space = MachineAccess::kSideband;
      a.address = address - kSidebandBase; // port id << 16 | offset
    }
  }
  observer_(a, AccessOrigin::Current());
  // The CMOS data ports reach the byte their index port names.
  if (space == MachineAccess::kIo && (address == 0x71 || address == 0x73)) {
    int bank = address == 0x73;
    observer_({MachineAccess::kCmos, write, 1, (uint64_t)bank << 8 | s_->cmos_index[bank], value, a.cpu},
              AccessOrigin::Current());
  }
}

MachineInventory Machine::Inventory() const {
  const State &s = *s_;
  MachineInventory inv;
  for (const IoClaim &c : s.io) {
    inv.port_claims.push_back({c.first, c.count});
  }
  for (const MmioClaim &c : s.mmio) {
    if (c.base != kPciExpressBase && c.base != kSidebandBase) {
      inv.mmio_claims.push_back({c.base, c.size});
    }
  }
  for (const auto &[bdf, fn] : s.pci) {
    inv.pci_functions.push_back(bdf);
    for (const auto &h : fn->hooks_) {
      inv.pci_hooks.push_back({bdf, {h.first, h.count}});
    }
  }
  for (const auto &[key, value] : s.sideband_regs) {
    inv.sideband_registers.push_back(key);
  }
  std::sort(inv.sideband_registers.begin(), inv.sideband_registers.end());
  for (size_t port = 0; port < s.sideband_claims.size(); ++port) {
    if (s.sideband_claims[port].read || s.sideband_claims[port].write) {
      inv.sideband_ports.push_back((uint8_t)port);
    }
  }
  if (!s.cpus.empty()) {
    for (const auto &[index, value] : s.cpus[0].msrs) {
      inv.msrs.push_back(index);
    }
  }
  std::sort(inv.msrs.begin(), inv.msrs.end());
  for (const auto &[key, regs] : s.cpuid) {
    inv.cpuid_leaves.push_back(key);
  }
  for (int bank = 0; bank < 2; ++bank) {
    for (int i = 0; i < 256; ++i) {
      if (s.cmos[bank][i] != 0) {
        inv.cmos_bytes.push_back((uint16_t)(bank << 8 | i));
      }
    }
  }
  return inv;
}

} // namespace sim
