// A host image for the loader's tests whose entry point fails after leaving behind what would
// call into its code: a protocol in pool whose member is one of its functions, an open event
// and a protocol notification.
#include "uefi/tables.h"

namespace {

struct GoneProtocol {
  UINT64(EFIAPI *Answer)(VOID);
};
constexpr EFI_GUID gGoneGuid = {0x90ee0001, 0x5555, 0x4444, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr EFI_GUID gWatchedGuid = {0x90ee0002, 0x5555, 0x4444, {1, 2, 3, 4, 5, 6, 7, 8}};

UINT64 EFIAPI Answer(VOID) {
  return 42;
}
VOID EFIAPI Notify(EFI_EVENT, VOID *) {}

} // namespace

extern "C" __attribute__((visibility("default"))) EFI_STATUS EFIAPI DriverEntry(EFI_HANDLE, EFI_SYSTEM_TABLE *st) {
  EFI_BOOT_SERVICES *bs = st->BootServices;
  GoneProtocol *p = nullptr;
  if (bs->AllocatePool(EfiBootServicesData, sizeof *p, (VOID **)&p) != EFI_SUCCESS) {
    return EFI_OUT_OF_RESOURCES;
  }
  p->Answer = Answer;
  EFI_HANDLE h = nullptr;
  bs->InstallProtocolInterface(&h, &gGoneGuid, EFI_NATIVE_INTERFACE, p);
  EFI_EVENT e = nullptr;
  VOID *registration = nullptr;
  bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Notify, nullptr, &e);
  bs->RegisterProtocolNotify(&gWatchedGuid, e, &registration);
  return EFI_DEVICE_ERROR;
}
