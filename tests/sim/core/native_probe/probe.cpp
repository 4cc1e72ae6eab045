// A test image run natively by the host firmware: it performs each kind of hardware access
// through the HAL and publishes what it read, or ends its run in the way port 0x510 asks.
#include "hal/hal.h"
#include "lib/support/base.h"

namespace {

// Read by the test through the protocol below: one value a slot.
UINT64 gResults[16];
// Entries into this image's copy: 1 in every fresh load.
UINT64 gEntries = 0;
CONST EFI_GUID gResultsGuid = {0x6e0a9d41, 0x57c3, 0x4b1e, {0x9a, 0x2d, 0x11, 0x70, 0x3c, 0x5e, 0x88, 0x01}};

// Resets with eight values live across the call, so its prolog pushes every callee-saved
// register the caller may be keeping its own values in.
__attribute__((noinline)) UINT64 ResetWithValuesLive(UINT64 Seed) {
  UINT64 a = Seed * 3, b = Seed ^ 0x55, c = Seed + 7, d = Seed * 11, e = Seed - 5, f = Seed * 13, g = Seed ^ 0xAA,
         h = Seed + 99;
  __asm__ __volatile__("" : "+r"(a), "+r"(b), "+r"(c), "+r"(d), "+r"(e), "+r"(f), "+r"(g), "+r"(h));
  gRuntimeServices->ResetSystem(EfiResetWarm, EFI_SUCCESS, 0, nullptr);
  __asm__ __volatile__("" : "+r"(a), "+r"(b), "+r"(c), "+r"(d), "+r"(e), "+r"(f), "+r"(g), "+r"(h));
  return a + b + c + d + e + f + g + h;
}

// Spins `Ticks` TSC ticks with a running value in registers: a timer taken in the middle must
// leave them as they were. Publishes the turns taken and the value they made.
__attribute__((noinline)) VOID SpinWithValuesLive(UINT64 Ticks) {
  UINT64 start = HalReadTsc(), turns = 0, x = 1, y = 7;
  UINT64 z = 5;
  while (HalReadTsc() - start < Ticks) {
    x = x * 3 + turns;
    y ^= x >> 3;
    z = z * 5 + (y & 0xFF);
    turns++;
    HalPause();
  }
  gResults[0] = turns;
  gResults[1] = x;
  gResults[2] = y;
  gResults[3] = z;
}

// A reset by the port, from a function of its own (so the loader's walk of the code reaches the
// call, as it does not reach the cases of a jump table).
__attribute__((noinline)) VOID ResetByPort(VOID) {
  HalIoWrite8(0xCF9, 0x06);
  // Never reached: the reset ends the run at the write.
  HalIoWrite8(0x80, 0x4D);
}

// The same reset from code the loader's walk does not reach (it is only called through a pointer)
// and with a frame of its own: the write traps, and the reset unwinds from the trapped instruction.
__attribute__((noinline)) UINT64 ResetByTrappedPort(UINT64 Seed) {
  UINT64 Kept = Seed * 7;
  __asm__ __volatile__("" : "+r"(Kept));
  __asm__ __volatile__("outb %b0, %w1" : : "a"((UINT8)0x06), "Nd"((UINT16)0xCF9));
  // Never reached: the reset ends the run at the write.
  HalIoWrite8(0x80, 0x4D);
  return Kept;
}
UINT64 (*volatile gResetByTrappedPort)(UINT64) = ResetByTrappedPort;

// What a failed entry point leaves behind: a protocol in pool whose member is code of the image.
struct ProbeLeftBehind {
  UINT64(EFIAPI *Answer)(VOID);
};
CONST EFI_GUID gLeftBehindGuid = {0x6e0a9d42, 0x57c3, 0x4b1e, {0x9a, 0x2d, 0x11, 0x70, 0x3c, 0x5e, 0x88, 0x02}};
UINT64 EFIAPI Answer(VOID) {
  return 42;
}

} // namespace

extern "C" EFI_STATUS EFIAPI DriverEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  StoreFirmwareServices(ImageHandle, SystemTable);
  gResults[15] = ++gEntries;
  switch (HalIoRead32(0x510)) {
  case 1:
    return ResetWithValuesLive((UINTN)ImageHandle);
  case 2:
    gBootServices->Exit(ImageHandle, EFI_ABORTED, 0, nullptr);
    return EFI_DEVICE_ERROR;
  case 3:
    // Nothing is ever mapped at the bottom of the address space.
    return HalMmioRead32(0x1000);
  case 4:
    ResetByPort();
    return EFI_DEVICE_ERROR;
  case 5:
    EnsureTscFrequencyTable();
    return EFI_SUCCESS;
  case 6:
    // The same fault in a function with a frame of its own, not in a leaf of the HAL.
    return *(volatile UINT32 *)(UINTN)0x1008 + HalIoRead8(0x80);
  case 7: {
    SpinWithValuesLive(HalIoRead32(0x514));
    EFI_HANDLE handle = nullptr;
    return gBootServices->InstallProtocolInterface(&handle, &gResultsGuid, EFI_NATIVE_INTERFACE, gResults);
  }
  case 8: {
    ProbeLeftBehind *left = (ProbeLeftBehind *)PoolAlloc(sizeof(ProbeLeftBehind));
    if (left == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
    left->Answer = Answer;
    EFI_HANDLE handle = nullptr;
    gBootServices->InstallProtocolInterface(&handle, &gLeftBehindGuid, EFI_NATIVE_INTERFACE, left);
    return EFI_DEVICE_ERROR;
  }
  case 9:
    return gResetByTrappedPort((UINTN)ImageHandle);
  default:
    break;
  }
  HalIoWrite8(0x72, 0x55);
  HalIoWrite8(0x73, 0xA5);
  HalIoWrite8(0x72, 0x55);
  gResults[0] = HalIoRead8(0x73);
  gResults[1] = HalIoRead16(0x406);
  HalWriteMsr(0x199, 0x1234567800001F00ull);
  gResults[2] = HalReadMsr(0x199);
  UINT32 a, b, c, d;
  HalCpuid(7, 0, &a, &b, &c, &d);
  gResults[3] = ((UINT64)b << 32) | a;
  gResults[4] = ((UINT64)d << 32) | c;
  gResults[5] = HalReadTsc();
  for (int i = 0; i < 1000; ++i)
    HalPause();
  gResults[6] = HalReadTsc();
  gResults[7] = HalMmioRead32(0xF8000000);
  gResults[8] = HalMmioRead16(0xF8000002);
  gResults[9] = HalMmioRead8(0xF8000008);
  HalMmioWrite32(0xFDAF0500, 0xCAFEF00D);
  gResults[10] = HalMmioRead32(0xFDAF0500);
  HalMmioWrite16(0xFDAF0502, 0x1234);
  HalMmioWrite8(0xFDAF0500, 0x99);
  gResults[11] = HalMmioRead32(0xFDAF0500);
  EFI_HANDLE handle = nullptr;
  return gBootServices->InstallProtocolInterface(&handle, &gResultsGuid, EFI_NATIVE_INTERFACE, gResults);
}
