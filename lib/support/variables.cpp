// Variable reads into new pool buffers, and the event set-up helpers.
#include "lib/support/base.h"

namespace {

CONST EFI_GUID kGlobalVariable = EFI_GLOBAL_VARIABLE_GUID;
CONST EFI_GUID kReadyToBoot = EFI_EVENT_GROUP_READY_TO_BOOT_GUID;

#define FIRST_READ_SIZE 1024
#define SYSTEM_TABLE_REVISION_2_0 0x20000u

}  // namespace

EFI_STATUS ReadPlatformLang(CHAR8 **Buffer) {
  *Buffer = nullptr;
  UINTN size = 0;
  EFI_STATUS status = gRuntimeServices->GetVariable(u"PlatformLang", &kGlobalVariable, nullptr, &size, nullptr);
  if (status != EFI_BUFFER_TOO_SMALL) return status;
  // The OS can write this variable: one spare zeroed byte keeps the text terminated even when
  // the stored value is not.
  CHAR8 *text = (CHAR8 *)PoolAllocZero(size + 1);
  if (text == nullptr) return EFI_OUT_OF_RESOURCES;
  status = gRuntimeServices->GetVariable(u"PlatformLang", &kGlobalVariable, nullptr, &size, text);
  if (EFI_ERROR(status)) {
    PoolFree(text);
    return status;
  }
  *Buffer = text;
  return EFI_SUCCESS;
}

EFI_STATUS ReadGlobalVariable(CONST CHAR16 *Name, UINT32 *Attributes, UINTN *Size, VOID **Buffer) {
  *Buffer = nullptr;
  VOID *data = PoolAlloc(FIRST_READ_SIZE);
  if (data == nullptr) return EFI_OUT_OF_RESOURCES;
  UINTN size = FIRST_READ_SIZE;
  EFI_STATUS status = gRuntimeServices->GetVariable(Name, &kGlobalVariable, Attributes, &size, data);
  if (status == EFI_BUFFER_TOO_SMALL) {
    PoolFree(data);
    data = PoolAlloc(size);
    if (data == nullptr) return EFI_OUT_OF_RESOURCES;
    status = gRuntimeServices->GetVariable(Name, &kGlobalVariable, Attributes, &size, data);
    if (EFI_ERROR(status)) {
      PoolFree(data);
      return status;
    }
  } else if (EFI_ERROR(status)) {
    PoolFree(data);
    return status;
  } else {
    VOID *exact = PoolAllocCopy(size, data);
    PoolFree(data);
    if (exact == nullptr) return EFI_OUT_OF_RESOURCES;
    data = exact;
  }
  if (Size != nullptr) *Size = size;
  *Buffer = data;
  return EFI_SUCCESS;
}

EFI_EVENT WatchProtocol(CONST EFI_GUID *Protocol, EFI_TPL Tpl, EFI_EVENT_NOTIFY Function, VOID **Registration) {
  EFI_EVENT event = nullptr;
  if (EFI_ERROR(gBootServices->CreateEvent(EVT_NOTIFY_SIGNAL, Tpl, Function, nullptr, &event))) return nullptr;
  if (EFI_ERROR(gBootServices->RegisterProtocolNotify(Protocol, event, Registration))) {
    gBootServices->CloseEvent(event);
    return nullptr;
  }
  // One signal so that an installation made before the registration is seen too.
  gBootServices->SignalEvent(event);
  return event;
}

EFI_STATUS OnReadyToBoot(EFI_EVENT_NOTIFY Function, EFI_EVENT *Event) {
  if (gSystemTable->Hdr.Revision < SYSTEM_TABLE_REVISION_2_0) return EFI_UNSUPPORTED;
  return gBootServices->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, Function, nullptr, &kReadyToBoot, Event);
}
