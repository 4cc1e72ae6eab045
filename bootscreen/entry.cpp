// Driver entry: install the screen protocol and the string package, write the load-time
// variables and arm the device watch. A failing step undoes what the earlier ones installed,
// because the core unloads an image whose entry point fails.
#include "bootscreen/internal.h"
#include "uefi/protocol/block_io.h"
#include "uefi/protocol/console.h"
#include "uefi/protocol/hii.h"
#include "uefi/protocol/simple_pointer.h"

// Brings the driver up in one pass through the entry point: firmware services first, then the
// device list, the screen protocol with its strings, the variables and the event registrations.
// The event globals, gHiiHandle, mInterface and mScreenHandle also record how far the start got: a
// null one means there is nothing to take back. Fail ties the two together by running Unwind and
// handing the status on to the caller.
EFI_SMBIOS_PROTOCOL *gSmbios;
BOOLEAN gScreenActive;
UINT8 gWatchEnded;
EFI_EVENT gBlockIoEvent, gKeyboardEvent, gPointerEvent, gReadyToBootEvent;
VOID *gBlockIoRegistration, *gKeyboardRegistration, *gPointerRegistration, *gWatchEndRegistration;
PCD_PROTOCOL *gCorePcd;

namespace {

CONST EFI_GUID gScreenProtocolGuid = DIAG_SCREEN_PROTOCOL_GUID;
CONST EFI_GUID gScreenVariableGuid = BOOT_SCREEN_VARIABLE_GUID;
CONST EFI_GUID gHotkeyVariableGuid = HOTKEY_VARIABLE_GUID;
CONST EFI_GUID gReadyToBootGuid = EFI_EVENT_GROUP_READY_TO_BOOT_GUID;
CONST EFI_GUID gBlockIoGuid = EFI_BLOCK_IO_PROTOCOL_GUID;
CONST EFI_GUID gTextInputGuid = EFI_SIMPLE_TEXT_INPUT_PROTOCOL_GUID;
CONST EFI_GUID gPointerGuid = EFI_SIMPLE_POINTER_PROTOCOL_GUID;
CONST EFI_GUID gWatchEndGuid = DEVICE_WATCH_END_PROTOCOL_GUID;
CONST EFI_GUID gHiiProtocolGuids[] = {EFI_HII_STRING_PROTOCOL_GUID, EFI_HII_DATABASE_PROTOCOL_GUID,
                                      EFI_HII_CONFIG_ROUTING_PROTOCOL_GUID, EFI_HII_FONT_PROTOCOL_GUID,
                                      EFI_HII_IMAGE_PROTOCOL_GUID};

// Located once at load; only HII String is used, through the string fetch.
VOID *mHiiProtocols[sizeof(gHiiProtocolGuids) / sizeof(gHiiProtocolGuids[0])];

DIAG_SCREEN_PROTOCOL *mInterface;
EFI_HANDLE mScreenHandle;
EFI_EVENT mWatchEndEvent;

// What a failed entry point must take back, newest first.
VOID Unwind(VOID) {
  EFI_EVENT *events[] = {&mWatchEndEvent, &gPointerEvent, &gKeyboardEvent, &gBlockIoEvent, &gReadyToBootEvent};
  for (EFI_EVENT *e : events) {
    if (*e != nullptr) {
      gBootServices->CloseEvent(*e);
      *e = nullptr;
    }
  }
  EFI_HII_DATABASE_PROTOCOL *database = (EFI_HII_DATABASE_PROTOCOL *)mHiiProtocols[1];
  if (gHiiHandle != nullptr && database != nullptr) {
    database->RemovePackageList(database, gHiiHandle);
  }
  gHiiHandle = nullptr;
  if (mInterface != nullptr) {
    if (mScreenHandle != nullptr) {
      gBootServices->UninstallProtocolInterface(mScreenHandle, &gScreenProtocolGuid, mInterface);
    }
    PoolFree(mInterface);
    mInterface = nullptr;
  }
  mScreenHandle = nullptr;
}

// Creates a signal event and ties it to new installations of Protocol. If the creation fails,
// *Event is null and Unwind passes over it; if only the registration fails, the event stays in
// *Event for Unwind to close.
EFI_STATUS Watch(CONST EFI_GUID *Protocol, EFI_TPL Tpl, EFI_EVENT_NOTIFY Function, EFI_EVENT *Event,
                 VOID **Registration) {
  EFI_STATUS status = gBootServices->CreateEvent(EVT_NOTIFY_SIGNAL, Tpl, Function, nullptr, Event);
  if (EFI_ERROR(status)) {
    *Event = nullptr;
    return status;
  }
  return gBootServices->RegisterProtocolNotify(Protocol, *Event, Registration);
}

EFI_STATUS Fail(EFI_STATUS Status) {
  Unwind();
  return Status;
}

} // namespace

DRIVER_ENTRY_POINT DRIVER_ENTRY_NAME(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  StoreFirmwareServices(ImageHandle, SystemTable);
  EnsureTscFrequencyTable();
  for (UINTN i = 0; i < sizeof(gHiiProtocolGuids) / sizeof(gHiiProtocolGuids[0]); ++i) {
    if (EFI_ERROR(gBootServices->LocateProtocol(&gHiiProtocolGuids[i], nullptr, &mHiiProtocols[i]))) {
      mHiiProtocols[i] = nullptr;
    }
  }

  gWatchEnded = 0;
  InitDeviceList();

  mInterface = (DIAG_SCREEN_PROTOCOL *)PoolAlloc(sizeof(DIAG_SCREEN_PROTOCOL));
  if (mInterface == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  mInterface->ShowScreen = ShowScreen;
  mInterface->RestoreScreen = RestoreScreen;
  mScreenHandle = nullptr;
  if (EFI_ERROR(gBootServices->InstallProtocolInterface(&mScreenHandle, &gScreenProtocolGuid, EFI_NATIVE_INTERFACE,
                                                        mInterface))) {
    mScreenHandle = nullptr;
  }

  gHiiHandle = HiiRegisterPackages(&gScreenProtocolGuid, nullptr, gBootScreenStrings, (VOID *)nullptr);

  gScreenActive = FALSE;

  UINT16 marker = DIAG_SCREEN_VARIABLE_VALUE;
  gRuntimeServices->SetVariable(DIAG_SCREEN_VARIABLE_NAME, &gScreenVariableGuid, DIAG_SCREEN_VARIABLE_ATTRIBUTES,
                                sizeof(marker), &marker);

  if (gSystemTable->Hdr.Revision < 0x00020000u) {
    return Fail(EFI_UNSUPPORTED);
  }
  EFI_STATUS status = gBootServices->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, StopDeviceWatch, nullptr,
                                                   &gReadyToBootGuid, &gReadyToBootEvent);
  if (EFI_ERROR(status)) {
    gReadyToBootEvent = nullptr;
    return Fail(status);
  }
  // At TPL_CALLBACK, not TPL_NOTIFY: naming a new USB stick reads the screen variable, and
  // variable services may not be called above TPL_CALLBACK.
  status = Watch(&gBlockIoGuid, TPL_CALLBACK, BlockIoInstalled, &gBlockIoEvent, &gBlockIoRegistration);
  if (!EFI_ERROR(status)) {
    status = Watch(&gTextInputGuid, TPL_CALLBACK, KeyboardInstalled, &gKeyboardEvent, &gKeyboardRegistration);
  }
  if (!EFI_ERROR(status)) {
    status = Watch(&gPointerGuid, TPL_CALLBACK, PointerInstalled, &gPointerEvent, &gPointerRegistration);
  }
  if (!EFI_ERROR(status)) {
    // Kept only for the registration; never closed.
    status = Watch(&gWatchEndGuid, TPL_CALLBACK, StopDeviceWatch, &mWatchEndEvent, &gWatchEndRegistration);
  }
  if (EFI_ERROR(status)) {
    return Fail(status);
  }

  HOTKEY_RECORD record;
  MemZero(&record, sizeof(record));
  MemCopy(&record.ScreenGuid, &gScreenProtocolGuid, sizeof(EFI_GUID));
  record.Kind = HOTKEY_RECORD_KIND;
  gRuntimeServices->SetVariable(HOTKEY_VARIABLE_NAME, &gHotkeyVariableGuid, HOTKEY_VARIABLE_ATTRIBUTES, sizeof(record),
                                &record);
  return EFI_SUCCESS;
}
