// Which machine the host HAL talks to, and the functions the host images import.
#include "sim/machine/machine.h"
#include "uefi/base.h"

namespace sim {
namespace {
Machine *g_override = nullptr;
MachineSource g_source = nullptr;
InterruptSource g_interrupts;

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

void SetInterruptSource(InterruptSource source) {
  g_interrupts = source;
}

bool InterruptPending() {
  return g_interrupts.pending && g_interrupts.pending();
}

void TakeInterrupt() {
  if (InterruptPending()) {
    g_interrupts.take();
  }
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

extern "C" {
// The host HAL's accesses: each one is an instruction boundary at which a due timer interrupt
// is taken (after the access, as the processor takes it before the next instruction). The
// access itself is made on behalf of the code that called the HAL (not what the interrupt runs).
#define SIM_ORIGIN sim::AccessOrigin origin(__builtin_return_address(0))
__attribute__((visibility("default"))) UINT64 SimMachineIoRead(UINT16 Port, UINT32 Width) {
  UINT64 v;
  {
    SIM_ORIGIN;
    v = sim::CurrentMachine().IoRead(Port, Width);
  }
  sim::TakeInterrupt();
  return v;
}
__attribute__((visibility("default"))) VOID SimMachineIoWrite(UINT16 Port, UINT32 Width, UINT64 Value) {
  {
    SIM_ORIGIN;
    sim::CurrentMachine().IoWrite(Port, Width, Value);
  }
  sim::TakeInterrupt();
}
__attribute__((visibility("default"))) UINT64 SimMachineMmioRead(UINT64 Address, UINT32 Width) {
  UINT64 v;
  {
    SIM_ORIGIN;
    v = sim::CurrentMachine().MmioRead(Address, Width);
  }
  sim::TakeInterrupt();
  return v;
}
__attribute__((visibility("default"))) VOID SimMachineMmioWrite(UINT64 Address, UINT32 Width, UINT64 Value) {
  {
    SIM_ORIGIN;
    sim::CurrentMachine().MmioWrite(Address, Width, Value);
  }
  sim::TakeInterrupt();
}
__attribute__((visibility("default"))) UINT64 SimMachineReadMsr(UINT32 Index) {
  UINT64 v;
  {
    SIM_ORIGIN;
    v = sim::CurrentMachine().ReadMsr(Index);
  }
  sim::TakeInterrupt();
  return v;
}
__attribute__((visibility("default"))) VOID SimMachineWriteMsr(UINT32 Index, UINT64 Value) {
  {
    SIM_ORIGIN;
    sim::CurrentMachine().WriteMsr(Index, Value);
  }
  sim::TakeInterrupt();
}
__attribute__((visibility("default"))) VOID SimMachineCpuid(UINT32 Leaf, UINT32 Subleaf, UINT32 *Regs) {
  sim::CpuidRegs r;
  {
    SIM_ORIGIN;
    r = sim::CurrentMachine().Cpuid(Leaf, Subleaf);
  }
  if (Regs) {
    Regs[0] = r.eax;
    Regs[1] = r.ebx;
    Regs[2] = r.ecx;
    Regs[3] = r.edx;
  }
  sim::TakeInterrupt();
}
__attribute__((visibility("default"))) UINT64 SimMachineReadTsc(VOID) {
  UINT64 v = sim::CurrentMachine().ReadTsc();
  sim::TakeInterrupt();
  return v;
}
__attribute__((visibility("default"))) VOID SimMachinePause(VOID) {
  sim::CurrentMachine().Pause();
  sim::TakeInterrupt();
}
}
