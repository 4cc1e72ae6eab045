/*
 * Real-hardware side of the HAL. Port I/O, MSR, CPUID, TSC and PAUSE requests each become one
 * inline instruction, and an MMIO request becomes one volatile access of the named width. No state
 * is kept between calls.
 */
#include "hal/hal.h"

extern "C" {
UINT8 HalIoRead8(UINT16 Port) {
  UINT8 v;
  // The "Nd" constraint allows an immediate for a constant port of 0-255 and DX for the rest.
  __asm__ __volatile__("inb %w1, %b0" : "=a"(v) : "Nd"(Port));
  return v;
}
UINT16 HalIoRead16(UINT16 Port) {
  UINT16 v;
  __asm__ __volatile__("inw %w1, %w0" : "=a"(v) : "Nd"(Port));
  return v;
}
UINT32 HalIoRead32(UINT16 Port) {
  UINT32 v;
  __asm__ __volatile__("inl %w1, %0" : "=a"(v) : "Nd"(Port));
  return v;
}
VOID HalIoWrite8(UINT16 Port, UINT8 Value) {
  __asm__ __volatile__("outb %b0, %w1" : : "a"(Value), "Nd"(Port));
}
VOID HalIoWrite16(UINT16 Port, UINT16 Value) {
  __asm__ __volatile__("outw %w0, %w1" : : "a"(Value), "Nd"(Port));
}
VOID HalIoWrite32(UINT16 Port, UINT32 Value) {
  __asm__ __volatile__("outl %0, %w1" : : "a"(Value), "Nd"(Port));
}

UINT8 HalMmioRead8(UINT64 Address) {
  return *(volatile UINT8 *)(UINTN)Address;
}
UINT16 HalMmioRead16(UINT64 Address) {
  return *(volatile UINT16 *)(UINTN)Address;
}
UINT32 HalMmioRead32(UINT64 Address) {
  return *(volatile UINT32 *)(UINTN)Address;
}
VOID HalMmioWrite8(UINT64 Address, UINT8 Value) {
  *(volatile UINT8 *)(UINTN)Address = Value;
}
VOID HalMmioWrite16(UINT64 Address, UINT16 Value) {
  *(volatile UINT16 *)(UINTN)Address = Value;
}
VOID HalMmioWrite32(UINT64 Address, UINT32 Value) {
  *(volatile UINT32 *)(UINTN)Address = Value;
}

UINT64 HalReadMsr(UINT32 Index) {
  UINT32 lo, hi;
  __asm__ __volatile__("rdmsr" : "=a"(lo), "=d"(hi) : "c"(Index));
  // RDMSR splits its result over EDX:EAX. Widening hi before the shift matters, as shifting a
  // 32-bit value by 32 is undefined; hi 1 and lo 2 give 0x100000002.
  return ((UINT64)hi << 32) | lo;
}
VOID HalWriteMsr(UINT32 Index, UINT64 Value) {
  __asm__ __volatile__("wrmsr" : : "c"(Index), "a"((UINT32)Value), "d"((UINT32)(Value >> 32)));
}
VOID HalCpuid(UINT32 Leaf, UINT32 Subleaf, UINT32 *Eax, UINT32 *Ebx, UINT32 *Ecx, UINT32 *Edx) {
  UINT32 a, b, c, d;
  // ECX is loaded for each leaf, so a leaf with subleaves does not pick up a stale register value.
  __asm__ __volatile__("cpuid" : "=a"(a), "=b"(b), "=c"(c), "=d"(d) : "a"(Leaf), "c"(Subleaf));
  if (Eax)
    *Eax = a;
  if (Ebx)
    *Ebx = b;
  if (Ecx)
    *Ecx = c;
  if (Edx)
    *Edx = d;
}
UINT64 HalReadTsc(VOID) {
  UINT32 lo, hi;
  // RDTSC does not serialize, so earlier instructions may still be in flight when the counter is
  // sampled.
  __asm__ __volatile__("rdtsc" : "=a"(lo), "=d"(hi));
  return ((UINT64)hi << 32) | lo;
}
VOID HalPause(VOID) {
  __asm__ __volatile__("pause");
}
}
