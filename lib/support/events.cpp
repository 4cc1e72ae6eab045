// Event set-up helpers: protocol watches and the ready-to-boot group.
#include "lib/support/base.h"

namespace {

CONST EFI_GUID gReadyToBootGuid = EFI_EVENT_GROUP_READY_TO_BOOT_GUID;

#define SYSTEM_TABLE_REVISION_2_0 0x20000u

} // namespace

EFI_EVENT WatchProtocolFromNow(CONST EFI_GUID *Protocol, EFI_TPL Tpl, EFI_EVENT_NOTIFY Function, VOID **Registration) {
  EFI_EVENT event = nullptr;
  if (EFI_ERROR(gBootServices->CreateEvent(EVT_NOTIFY_SIGNAL, Tpl, Function, nullptr, &event))) {
    return nullptr;
  }
  if (EFI_ERROR(gBootServices->RegisterProtocolNotify(Protocol, event, Registration))) {
    // The event is of no use without its registration, so it is closed here; the caller gets null
    // and has nothing to release.
    gBootServices->CloseEvent(event);
    return nullptr;
  }
  return event;
}

EFI_EVENT WatchProtocol(CONST EFI_GUID *Protocol, EFI_TPL Tpl, EFI_EVENT_NOTIFY Function, VOID **Registration) {
  EFI_EVENT event = WatchProtocolFromNow(Protocol, Tpl, Function, Registration);
  // One signal so that an installation made before the registration is seen too.
  if (event != nullptr) {
    // Signalling comes after registration, so no installation can slip in between unseen. Function
    // therefore runs once even if the protocol is not there yet, and must cope with finding no
    // instance.
    gBootServices->SignalEvent(event);
  }
  return event;
}

EFI_STATUS OnReadyToBoot(EFI_EVENT_NOTIFY Function, EFI_EVENT *Event) {
  if (gSystemTable->Hdr.Revision < SYSTEM_TABLE_REVISION_2_0) {
    return EFI_UNSUPPORTED;
  }
  return gBootServices->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, Function, nullptr, &gReadyToBootGuid, Event);
}
