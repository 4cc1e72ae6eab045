// Placeholder machine so the host images resolve; replaced by the machine model.
#include "uefi/base.h"
extern "C" {
UINT64 SimMachineIoRead(UINT16, UINT32) { return ~0ULL; }
VOID SimMachineIoWrite(UINT16, UINT32, UINT64) {}
UINT64 SimMachineMmioRead(UINT64, UINT32) { return ~0ULL; }
VOID SimMachineMmioWrite(UINT64, UINT32, UINT64) {}
UINT64 SimMachineReadMsr(UINT32) { return 0; }
VOID SimMachineWriteMsr(UINT32, UINT64) {}
VOID SimMachineCpuid(UINT32, UINT32, UINT32 *) {}
UINT64 SimMachineReadTsc(VOID) { return 0; }
VOID SimMachinePause(VOID) {}
}
