// Every hardware access of the product goes through here. Two implementations: x64 (real
// instructions and volatile accesses) and host (forwards to the host firmware's machine model).
#pragma once

#include "uefi/base.h"

extern "C" {
UINT8 HalIoRead8(UINT16 Port);
UINT16 HalIoRead16(UINT16 Port);
UINT32 HalIoRead32(UINT16 Port);
VOID HalIoWrite8(UINT16 Port, UINT8 Value);
VOID HalIoWrite16(UINT16 Port, UINT16 Value);
VOID HalIoWrite32(UINT16 Port, UINT32 Value);

UINT8 HalMmioRead8(UINT64 Address);
UINT16 HalMmioRead16(UINT64 Address);
UINT32 HalMmioRead32(UINT64 Address);
VOID HalMmioWrite8(UINT64 Address, UINT8 Value);
VOID HalMmioWrite16(UINT64 Address, UINT16 Value);
VOID HalMmioWrite32(UINT64 Address, UINT32 Value);

UINT64 HalReadMsr(UINT32 Index);
VOID HalWriteMsr(UINT32 Index, UINT64 Value);
VOID HalCpuid(UINT32 Leaf, UINT32 Subleaf, UINT32 *Eax, UINT32 *Ebx, UINT32 *Ecx, UINT32 *Edx);
UINT64 HalReadTsc(VOID);
VOID HalPause(VOID);
}
