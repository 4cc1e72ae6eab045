// Host HAL: every access goes to the machine model of the host firmware, whose library exports
// the SimMachine* functions. A driver image leaves them unresolved until it is loaded.
#include "hal/hal.h"

extern "C" {
UINT64 SimMachineIoRead(UINT16 Port, UINT32 Width);
VOID SimMachineIoWrite(UINT16 Port, UINT32 Width, UINT64 Value);
UINT64 SimMachineMmioRead(UINT64 Address, UINT32 Width);
VOID SimMachineMmioWrite(UINT64 Address, UINT32 Width, UINT64 Value);
UINT64 SimMachineReadMsr(UINT32 Index);
VOID SimMachineWriteMsr(UINT32 Index, UINT64 Value);
VOID SimMachineCpuid(UINT32 Leaf, UINT32 Subleaf, UINT32 *Regs);
UINT64 SimMachineReadTsc(VOID);
VOID SimMachinePause(VOID);

// One reader and one writer per width, for ports and for the MMIO windows.
#define HAL_HOST_ACCESS(Space, AddressType, Bits)                                                                      \
  UINT##Bits Hal##Space##Read##Bits(AddressType Address) {                                                             \
    return (UINT##Bits)SimMachine##Space##Read(Address, Bits / 8);                                                     \
  }                                                                                                                    \
  VOID Hal##Space##Write##Bits(AddressType Address, UINT##Bits Value) {                                                \
    SimMachine##Space##Write(Address, Bits / 8, Value);                                                                \
  }
HAL_HOST_ACCESS(Io, UINT16, 8)
HAL_HOST_ACCESS(Io, UINT16, 16)
HAL_HOST_ACCESS(Io, UINT16, 32)
HAL_HOST_ACCESS(Mmio, UINT64, 8)
HAL_HOST_ACCESS(Mmio, UINT64, 16)
HAL_HOST_ACCESS(Mmio, UINT64, 32)

UINT64 HalReadMsr(UINT32 Index) {
  return SimMachineReadMsr(Index);
}
VOID HalWriteMsr(UINT32 Index, UINT64 Value) {
  SimMachineWriteMsr(Index, Value);
}
VOID HalCpuid(UINT32 Leaf, UINT32 Subleaf, UINT32 *Eax, UINT32 *Ebx, UINT32 *Ecx, UINT32 *Edx) {
  UINT32 r[4] = {0, 0, 0, 0};
  SimMachineCpuid(Leaf, Subleaf, r);
  if (Eax)
    *Eax = r[0];
  if (Ebx)
    *Ebx = r[1];
  if (Ecx)
    *Ecx = r[2];
  if (Edx)
    *Edx = r[3];
}
UINT64 HalReadTsc(VOID) {
  return SimMachineReadTsc();
}
VOID HalPause(VOID) {
  SimMachinePause();
}
}
