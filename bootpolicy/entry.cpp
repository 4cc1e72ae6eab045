// Driver entry: keep the firmware tables, install the boot event handler, arm the memory type
// upkeep and the deferred connection check. Nothing here fails the load.
#include "bootpolicy/bootpolicy.h"
#include "lib/support/base.h"

DXE_SERVICES *gDxeServices;
VOID *gHobList;

static CONST EFI_GUID gBootEventHandlerProtocolGuid = BOOT_EVENT_HANDLER_PROTOCOL_GUID;
static CONST EFI_GUID gMemoryTypeUpdateTriggerGuid = MEMORY_TYPE_UPDATE_TRIGGER_PROTOCOL_GUID;
static CONST EFI_GUID gDeferredConnectGroupGuid = DEFERRED_CONNECT_GROUP_GUID;
static CONST EFI_GUID gDxeServicesTableGuid = DXE_SERVICES_TABLE_GUID;
static CONST EFI_GUID gHobListGuid = HOB_LIST_GUID;

static BOOT_EVENT_HANDLER_INTERFACE gBootEventHandler = {
    BOOT_EVENT_HANDLER_ID_GUID,
    BOOT_EVENT_HANDLER_LEVEL,
    DispatchBootEvent,
};

static VOID *gMemoryTypeTriggerRegistration;

EFI_BOOT_MODE GetBootMode(VOID) {
  if (gHobList == nullptr) {
    return BOOT_WITH_FULL_CONFIGURATION;
  }
  return ((CONST EFI_HOB_HANDOFF_INFO_TABLE *)gHobList)->BootMode;
}

DRIVER_ENTRY_POINT DRIVER_ENTRY_NAME(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  StoreFirmwareServices(ImageHandle, SystemTable);
  VOID *Table = nullptr;
  if (!EFI_ERROR(FindConfigTable(&gDxeServicesTableGuid, &Table))) {
    gDxeServices = (DXE_SERVICES *)Table;
  }
  Table = nullptr;
  if (!EFI_ERROR(FindConfigTable(&gHobListGuid, &Table))) {
    gHobList = Table;
  }

  EFI_HANDLE Handle = nullptr;
  gBootServices->InstallMultipleProtocolInterfaces(&Handle, &gBootEventHandlerProtocolGuid, &gBootEventHandler,
                                                   nullptr);

  ArmMemoryTypeHook();

  EFI_EVENT TriggerEvent = nullptr;
  if (!EFI_ERROR(gBootServices->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, UpdateMemoryTypeInformation, nullptr,
                                            &TriggerEvent))) {
    gBootServices->RegisterProtocolNotify(&gMemoryTypeUpdateTriggerGuid, TriggerEvent, &gMemoryTypeTriggerRegistration);
  }

  RequestMemoryMapDrop();

  EFI_EVENT DeferredConnectEvent = nullptr;
  gBootServices->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, DeferredConnectCheck, nullptr,
                               &gDeferredConnectGroupGuid, &DeferredConnectEvent);
  return EFI_SUCCESS;
}
