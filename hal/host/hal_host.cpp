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

UINT8 HalIoRead8(UINT16 Port) {
  return (UINT8)SimMachineIoRead(Port, 1);
}
UINT16 HalIoRead16(UINT16 Port) {
  return (UINT16)SimMachineIoRead(Port, 2);
}
UINT32 HalIoRead32(UINT16 Port) {
  return (UINT32)SimMachineIoRead(Port, 4);
}
VOID HalIoWrite8(UINT16 Port, UINT8 Value) {
  SimMachineIoWrite(Port, 1, Value);
}
VOID HalIoWrite16(UINT16 Port, UINT16 Value) {
  SimMachineIoWrite(Port, 2, Value);
}
VOID HalIoWrite32(UINT16 Port, UINT32 Value) {
  SimMachineIoWrite(Port, 4, Value);
}

UINT8 HalMmioRead8(UINT64 Address) {
  return (UINT8)SimMachineMmioRead(Address, 1);
}
UINT16 HalMmioRead16(UINT64 Address) {
  return (UINT16)SimMachineMmioRead(Address, 2);
}
UINT32 HalMmioRead32(UINT64 Address) {
  return (UINT32)SimMachineMmioRead(Address, 4);
}
VOID HalMmioWrite8(UINT64 Address, UINT8 Value) {
  SimMachineMmioWrite(Address, 1, Value);
}
VOID HalMmioWrite16(UINT64 Address, UINT16 Value) {
  SimMachineMmioWrite(Address, 2, Value);
}
VOID HalMmioWrite32(UINT64 Address, UINT32 Value) {
  SimMachineMmioWrite(Address, 4, Value);
}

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
