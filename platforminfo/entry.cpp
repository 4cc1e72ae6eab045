// Entry and event wiring: memory records as soon as SMBIOS exists, version records and the
// compatible revision ids at the end of DXE.
#include "platforminfo/internal.h"

namespace {

CONST EFI_GUID gSmbiosProtocolGuid = EFI_SMBIOS_PROTOCOL_GUID;
CONST EFI_GUID gEndOfDxeGroupGuid = EFI_END_OF_DXE_EVENT_GROUP_GUID;
CONST EFI_GUID gVersionRecordTypeGuid = VERSION_RECORD_TYPE_PROTOCOL_GUID;

EFI_EVENT gSmbiosEvent;
EFI_EVENT gEndOfDxeEvent;
VOID *gSmbiosRegistration;
BOOLEAN gMemoryRecordsDone;
BOOLEAN gVersionRecordsDone;

VOID EFIAPI SmbiosNotify(EFI_EVENT Event, VOID *Context) {
  if (Event != nullptr) {
    gBootServices->CloseEvent(Event);
    if (Event == gSmbiosEvent) {
      gSmbiosEvent = nullptr;
    }
  }
  if (gMemoryRecordsDone) {
    return;
  }
  EFI_SMBIOS_PROTOCOL *Smbios = nullptr;
  if (EFI_ERROR(gBootServices->LocateProtocol(&gSmbiosProtocolGuid, nullptr, (VOID **)&Smbios)) || Smbios == nullptr) {
    return;
  }
  gMemoryRecordsDone = TRUE;
  ProduceMemoryRecords(Smbios);
}

VOID EFIAPI EndOfDxeNotify(EFI_EVENT Event, VOID *Context) {
  if (gVersionRecordsDone) {
    return;
  }
  VERSION_RECORD_TYPE_PROTOCOL *VersionType = nullptr;
  // Without the platform's choice of record type nothing is published or applied; the event
  // stays so that a later signal of the group can still do the work.
  if (EFI_ERROR(gBootServices->LocateProtocol(&gVersionRecordTypeGuid, nullptr, (VOID **)&VersionType)) ||
      VersionType == nullptr) {
    return;
  }
  gVersionRecordsDone = TRUE;
  UINT8 Type = VersionType->RecordType;
  AddProcessorVersionRecord(Type);
  AddMeVersionRecord(Type);
  UINT8 Before = 0;
  UINT8 After = ApplyPchCrid(&Before);
  AddPchVersionRecord(Type, Before, After);
  AddSaVersionRecord(Type);
  gBootServices->CloseEvent(Event);
  if (Event == gEndOfDxeEvent) {
    gEndOfDxeEvent = nullptr;
  }
}

} // namespace

DRIVER_ENTRY_POINT DRIVER_ENTRY_NAME(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  // Storing the services also keeps the HOB list (gHobList).
  StoreFirmwareServices(ImageHandle, SystemTable);
  EnsureTscFrequencyTable();
  BootScriptStart();

  VOID *Smbios = nullptr;
  if (!EFI_ERROR(gBootServices->LocateProtocol(&gSmbiosProtocolGuid, nullptr, &Smbios))) {
    SmbiosNotify(nullptr, nullptr);
  } else {
    gSmbiosEvent = WatchProtocolFromNow(&gSmbiosProtocolGuid, TPL_CALLBACK, SmbiosNotify, &gSmbiosRegistration);
  }

  EFI_STATUS Status = gBootServices->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, EndOfDxeNotify, nullptr,
                                                   &gEndOfDxeGroupGuid, &gEndOfDxeEvent);
  if (EFI_ERROR(Status)) {
    // A failed entry unloads the image: no notification of it may stay behind.
    gEndOfDxeEvent = nullptr;
    if (gSmbiosEvent != nullptr) {
      gBootServices->CloseEvent(gSmbiosEvent);
      gSmbiosEvent = nullptr;
    }
    BootScriptUndo();
  }
  return Status;
}
