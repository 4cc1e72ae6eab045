// Which machine the host HAL talks to, and the functions the host images import.
#include "sim/machine/machine.h"
#include "uefi/base.h"

namespace sim {
namespace {
Machine *g_override = nullptr;
MachineSource g_source = nullptr;

Machine &Spare() {
  static Machine *spare = new Machine();
  return *spare;
}
} // namespace

Machine *SetCurrentMachine(Machine *machine) {
  Machine *prev = g_override;
  g_override = machine;
  return prev;
}

MachineSource SetMachineSource(MachineSource source) {
  MachineSource prev = g_source;
  g_source = source;
  return prev;
}

Machine &CurrentMachine() {
  if (g_override) {
    return *g_override;
  }
  if (g_source) {
    if (Machine *m = g_source()) {
      return *m;
    }
  }
  return Spare();
}

} // namespace sim

// A host image's accesses are made on behalf of the code that called its HAL.
extern "C" {
__attribute__((visibility("default"))) UINT64 SimMachineIoRead(UINT16 Port, UINT32 Width) {
  sim::AccessOrigin origin(__builtin_return_address(0));
  return sim::CurrentMachine().IoRead(Port, Width);
}
__attribute__((visibility("default"))) VOID SimMachineIoWrite(UINT16 Port, UINT32 Width, UINT64 Value) {
  sim::AccessOrigin origin(__builtin_return_address(0));
  sim::CurrentMachine().IoWrite(Port, Width, Value);
}
__attribute__((visibility("default"))) UINT64 SimMachineMmioRead(UINT64 Address, UINT32 Width) {
  sim::AccessOrigin origin(__builtin_return_address(0));
  return sim::CurrentMachine().MmioRead(Address, Width);
}
__attribute__((visibility("default"))) VOID SimMachineMmioWrite(UINT64 Address, UINT32 Width, UINT64 Value) {
  sim::AccessOrigin origin(__builtin_return_address(0));
  sim::CurrentMachine().MmioWrite(Address, Width, Value);
}
__attribute__((visibility("default"))) UINT64 SimMachineReadMsr(UINT32 Index) {
  sim::AccessOrigin origin(__builtin_return_address(0));
  return sim::CurrentMachine().ReadMsr(Index);
}
__attribute__((visibility("default"))) VOID SimMachineWriteMsr(UINT32 Index, UINT64 Value) {
  sim::AccessOrigin origin(__builtin_return_address(0));
  sim::CurrentMachine().WriteMsr(Index, Value);
}
__attribute__((visibility("default"))) VOID SimMachineCpuid(UINT32 Leaf, UINT32 Subleaf, UINT32 *Regs) {
  sim::AccessOrigin origin(__builtin_return_address(0));
  sim::CpuidRegs r = sim::CurrentMachine().Cpuid(Leaf, Subleaf);
  if (!Regs) {
    return;
  }
  Regs[0] = r.eax;
  Regs[1] = r.ebx;
  Regs[2] = r.ecx;
  Regs[3] = r.edx;
}
__attribute__((visibility("default"))) UINT64 SimMachineReadTsc(VOID) {
  return sim::CurrentMachine().ReadTsc();
}
__attribute__((visibility("default"))) VOID SimMachinePause(VOID) {
  sim::CurrentMachine().Pause();
}
}
