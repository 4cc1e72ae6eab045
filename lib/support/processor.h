// Time-stamp counter frequency table and processor instruction wrappers (through hal/).
#pragma once

#include "uefi/base.h"

// Configuration table holding one u64: the TSC's ticks per second.
#define TSC_FREQUENCY_TABLE_GUID                                                                                       \
  EFI_GUID_VALUE(0xdba6a7e3, 0xbb57, 0x4be7, 0x8a, 0xf8, 0xd5, 0x78, 0xdb, 0x7e, 0x56, 0x87)

// Installs the table when absent: 8 bytes of pool that stay with the firmware (never freed).
// Nothing is installed when the PM timer does not count.
VOID EnsureTscFrequencyTable(VOID);
// TSC ticks per second, measured against the ACPI PM timer over about 1 ms; 0 when the timer
// does not move within 2^26 TSC ticks.
UINT64 MeasureTscFrequency(VOID);
UINT64 ReadTsc(VOID);
VOID SpinPause(VOID);
// Write only the out pointers that are not none; return the leaf.
UINT32 CpuidLeaf(UINT32 Leaf, UINT32 *Eax, UINT32 *Ebx, UINT32 *Ecx, UINT32 *Edx);
UINT32 CpuidSubleaf(UINT32 Leaf, UINT32 Subleaf, UINT32 *Eax, UINT32 *Ebx, UINT32 *Ecx, UINT32 *Edx);
