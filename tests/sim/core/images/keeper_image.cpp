// A host image for the leak scan's test: it keeps some blocks and loses others. Kept: one in a
// global, one reached only through it, one as a protocol interface, one as an event context,
// one as a configuration table. Lost: one whose pointer lived only on the stack, and a pair that
// point to each other and to nothing else.
#include "uefi/tables.h"

namespace {
VOID **volatile gKept = nullptr; // read by the scan only
VOID EFIAPI Notify(EFI_EVENT, VOID *) {}
} // namespace

extern "C" __attribute__((visibility("default"))) EFI_STATUS EFIAPI DriverEntry(EFI_HANDLE Image,
                                                                                EFI_SYSTEM_TABLE *System) {
  EFI_BOOT_SERVICES *bs = System->BootServices;
  auto pool = [&](UINTN size) {
    VOID *p = nullptr;
    return EFI_ERROR(bs->AllocatePool(EfiBootServicesData, size, &p)) ? nullptr : (VOID **)p;
  };
  VOID **kept = pool(32), **inner = pool(16), **iface = pool(16), **context = pool(16), **table = pool(16);
  VOID **lost = pool(16), **cycleA = pool(16), **cycleB = pool(16);
  if (!kept || !inner || !iface || !context || !table || !lost || !cycleA || !cycleB) {
    return EFI_OUT_OF_RESOURCES;
  }
  // Reached through the middle of a kept block, as a pointer to a member is.
  kept[0] = nullptr;
  kept[1] = (UINT8 *)inner + 8;
  gKept = kept;
  inner[0] = inner[1] = nullptr;
  cycleA[0] = cycleB;
  cycleB[0] = cycleA;
  lost[0] = nullptr;
  EFI_GUID guid = {0x1b2c3d4e, 0x5f60, 0x4172, {0x83, 0x94, 0xa5, 0xb6, 0xc7, 0xd8, 0xe9, 0xfa}};
  EFI_HANDLE handle = nullptr;
  bs->InstallProtocolInterface(&handle, &guid, EFI_NATIVE_INTERFACE, iface);
  EFI_EVENT event = nullptr;
  bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Notify, context, &event);
  EFI_GUID table_guid = {0x2b2c3d4e, 0x5f60, 0x4172, {0x83, 0x94, 0xa5, 0xb6, 0xc7, 0xd8, 0xe9, 0xfa}};
  bs->InstallConfigurationTable(&table_guid, table);
  return EFI_SUCCESS;
}
