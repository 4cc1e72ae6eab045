// A host image for the loader's tests: its entry point succeeds only on globals as a fresh load
// has them, one initialised and one zero, and leaves both changed for whoever runs it next.
#include "uefi/tables.h"

namespace {
volatile UINT32 gInitialised = 0x5A5A;
volatile UINT32 gZeroed;
} // namespace

extern "C" __attribute__((visibility("default"))) EFI_STATUS EFIAPI DriverEntry(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  bool fresh = gInitialised == 0x5A5A && gZeroed == 0;
  gInitialised = gInitialised + 1;
  gZeroed = gZeroed + 1;
  return fresh ? EFI_SUCCESS : EFI_ABORTED;
}
