// Which machine the host HAL talks to, and the functions the host images import.
#include "sim/machine/machine.h"
#include "uefi/base.h"

namespace sim {
namespace {
Machine *g_override = nullptr;
Machine *g_running = nullptr;
InterruptSource g_interrupts;

Machine &Spare() {
  static Machine *spare = new Machine();
  return *spare;
}

// The exported functions below are reached through the symbol table even from this file; the
// host HAL's accessors use these instead, which the compiler sees through.
inline Machine &Current() {
  if (g_override) {
    return *g_override;
  }
  if (g_running) {
    return *g_running;
  }
  return Spare();
}

inline void TakeDue() {
  if (g_interrupts.pending && g_interrupts.pending()) {
    g_interrupts.take();
  }
}
} // namespace

// Handing back the old override lets ScopedMachine restore it, which is what makes nested scopes
// work.
Machine *SetCurrentMachine(Machine *machine) {
  Machine *prev = g_override;
  g_override = machine;
  return prev;
}

Machine *SetRunningMachine(Machine *machine) {
  Machine *prev = g_running;
  g_running = machine;
  return prev;
}

void SetInterruptSource(InterruptSource source) {
  g_interrupts = source;
}

bool InterruptPending() {
  return g_interrupts.pending && g_interrupts.pending();
}

void TakeInterrupt() {
  TakeDue();
}

Machine &CurrentMachine() {
  return Current();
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
    v = sim::Current().IoRead(Port, Width);
  }
  sim::TakeDue();
  return v;
}
__attribute__((visibility("default"))) VOID SimMachineIoWrite(UINT16 Port, UINT32 Width, UINT64 Value) {
  {
    SIM_ORIGIN;
    sim::Current().IoWrite(Port, Width, Value);
  }
  sim::TakeDue();
}
__attribute__((visibility("default"))) UINT64 SimMachineMmioRead(UINT64 Address, UINT32 Width) {
  UINT64 v;
  {
    SIM_ORIGIN;
    v = sim::Current().MmioRead(Address, Width);
  }
  sim::TakeDue();
  return v;
}
__attribute__((visibility("default"))) VOID SimMachineMmioWrite(UINT64 Address, UINT32 Width, UINT64 Value) {
  {
    SIM_ORIGIN;
    sim::Current().MmioWrite(Address, Width, Value);
  }
  sim::TakeDue();
}
__attribute__((visibility("default"))) UINT64 SimMachineReadMsr(UINT32 Index) {
  UINT64 v;
  {
    SIM_ORIGIN;
    v = sim::Current().ReadMsr(Index);
  }
  sim::TakeDue();
  return v;
}
__attribute__((visibility("default"))) VOID SimMachineWriteMsr(UINT32 Index, UINT64 Value) {
  {
    SIM_ORIGIN;
    sim::Current().WriteMsr(Index, Value);
  }
  sim::TakeDue();
}
__attribute__((visibility("default"))) VOID SimMachineCpuid(UINT32 Leaf, UINT32 Subleaf, UINT32 *Regs) {
  sim::CpuidRegs r;
  {
    SIM_ORIGIN;
    r = sim::Current().Cpuid(Leaf, Subleaf);
  }
  if (Regs) {
    Regs[0] = r.eax;
    Regs[1] = r.ebx;
    Regs[2] = r.ecx;
    Regs[3] = r.edx;
  }
  sim::TakeDue();
}
__attribute__((visibility("default"))) UINT64 SimMachineReadTsc(VOID) {
  UINT64 v = sim::Current().ReadTsc();
  sim::TakeDue();
  return v;
}
__attribute__((visibility("default"))) VOID SimMachinePause(VOID) {
  sim::Current().Pause();
  sim::TakeDue();
}
}
