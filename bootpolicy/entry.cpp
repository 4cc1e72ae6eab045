// Driver entry: keep the firmware tables, install the boot event handler, arm the memory type
// upkeep and the deferred connection check. Nothing here fails the load.
#include "bootpolicy/internal.h"

DXE_SERVICES *gDxeServices;

namespace {

CONST EFI_GUID gBootEventHandlerProtocolGuid = BOOT_EVENT_HANDLER_PROTOCOL_GUID;
CONST EFI_GUID gMemoryTypeUpdateTriggerGuid = MEMORY_TYPE_UPDATE_TRIGGER_PROTOCOL_GUID;
CONST EFI_GUID gDeferredConnectGroupGuid = DEFERRED_CONNECT_GROUP_GUID;
CONST EFI_GUID gDxeServicesTableGuid = DXE_SERVICES_TABLE_GUID;

BOOT_EVENT_HANDLER_INTERFACE gBootEventHandler = {
    BOOT_EVENT_HANDLER_ID_GUID,
    BOOT_EVENT_HANDLER_LEVEL,
    DispatchBootEvent,
};

VOID *gMemoryTypeTriggerRegistration;

} // namespace

EFI_BOOT_MODE GetBootMode(VOID) {
  if (gHobList == nullptr) {
    return BOOT_WITH_FULL_CONFIGURATION;
  }
  return ((CONST EFI_HOB_HANDOFF_INFO_TABLE *)gHobList)->BootMode;
}

DRIVER_ENTRY_POINT DRIVER_ENTRY_NAME(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  // Storing the services also keeps the HOB list (gHobList).
  StoreFirmwareServices(ImageHandle, SystemTable);
  VOID *Table = nullptr;
  if (!EFI_ERROR(FindConfigTable(&gDxeServicesTableGuid, &Table))) {
    gDxeServices = (DXE_SERVICES *)Table;
  }

  EFI_HANDLE Handle = nullptr;
  gBootServices->InstallMultipleProtocolInterfaces(&Handle, &gBootEventHandlerProtocolGuid, &gBootEventHandler,
                                                   nullptr);

  ArmMemoryTypeHook();

  // Only installations from now on count: no initial signal.
  WatchProtocolFromNow(&gMemoryTypeUpdateTriggerGuid, TPL_CALLBACK, UpdateMemoryTypeInformation,
                       &gMemoryTypeTriggerRegistration);

  RequestMemoryMapDrop();

  // At TPL_CALLBACK, not TPL_NOTIFY: the check reads BootOrder and connects controllers, and
  // neither variable services nor ConnectController may be called above TPL_CALLBACK.
  EFI_EVENT DeferredConnectEvent = nullptr;
  gBootServices->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, DeferredConnectCheck, nullptr,
                               &gDeferredConnectGroupGuid, &DeferredConnectEvent);
  return EFI_SUCCESS;
}
