// A pool for the devpath tool, the fuzz targets and the benchmarks. The device path library needs
// no more of the firmware than AllocatePool and FreePool, so these run without a host firmware,
// and every buffer is a heap block of its own that AddressSanitizer watches.
#pragma once

#include <cstdlib>

#include "lib/support/base.h"

namespace host_pool {

inline EFI_STATUS EFIAPI Allocate(EFI_MEMORY_TYPE, UINTN Size, VOID **Buffer) {
  *Buffer = std::malloc(Size != 0 ? Size : 1);
  return *Buffer != nullptr ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
}

inline EFI_STATUS EFIAPI Free(VOID *Buffer) {
  std::free(Buffer);
  return EFI_SUCCESS;
}

// Makes the pool helpers of the support library allocate from the heap.
inline void Install() {
  static EFI_BOOT_SERVICES Services;
  static EFI_SYSTEM_TABLE Table;
  Services.AllocatePool = Allocate;
  Services.FreePool = Free;
  Table.BootServices = &Services;
  StoreFirmwareServices(nullptr, &Table);
}

} // namespace host_pool
