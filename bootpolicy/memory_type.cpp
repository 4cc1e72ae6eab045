// Memory type information upkeep: hook 6 records the pages really used per memory type in
// "LastMemoryMapInfomation"; the update trigger copies that record, raised by 15 percent, into
// "MemoryTypeInformation"; a platform request drops the record at load.
#include "bootpolicy/internal.h"
#include "uefi/protocol/arch.h"

namespace {

CONST EFI_GUID gBootHookProtocolGuid = BOOT_HOOK_PROTOCOL_GUID;
CONST EFI_GUID gMemoryTypeInformationGuid = EFI_MEMORY_TYPE_INFORMATION_GUID;
CONST EFI_GUID gPolicyVariableGuid = POLICY_VARIABLE_GUID;
CONST EFI_GUID gPlatformStateHobGuid = PLATFORM_STATE_HOB_GUID;
CONST EFI_GUID gVariableWriteArchGuid = EFI_VARIABLE_WRITE_ARCH_PROTOCOL_GUID;

#define RECORD_ATTRIBUTES  (EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS)
#define HOOK_ARRAY_ENTRIES 100u
#define HOOK_DATA_ENTRIES  (HOOK_ARRAY_ENTRIES - 1u)

BOOT_HOOK_PROTOCOL *gMemoryTypeHookService;
VOID *gMemoryTypeHookRegistration;
VOID *gBootHookWatchRegistration;
VOID *gVariableWriteWatchRegistration;
BOOLEAN gMemoryTypeHookDone;
BOOLEAN gMemoryTypeUpdateDone;

// Entries before the terminator of an array of Size bytes; FALSE when no terminator lies
// wholly inside it (a trailing partial entry is never read).
BOOLEAN CountToTerminator(CONST EFI_MEMORY_TYPE_INFORMATION *Array, UINTN Size, UINTN *Count) {
  UINTN Entries = Size / sizeof(EFI_MEMORY_TYPE_INFORMATION);
  for (UINTN Index = 0; Index < Entries; ++Index) {
    if (Array[Index].Type == MEMORY_TYPE_TERMINATOR) {
      *Count = Index;
      return TRUE;
    }
  }
  *Count = Entries;
  return FALSE;
}

UINT32 RaiseByFifteenPercent(UINT32 Pages) {
  // Kept in 64 bits: a 32-bit product wraps above 286,331,153 pages and would shrink the bucket.
  UINT64 Raised = (UINT64)Pages + ((UINT64)Pages * 15u) / 100u;
  return Raised > 0xFFFFFFFFull ? 0xFFFFFFFFu : (UINT32)Raised;
}

EFI_STATUS TryArmMemoryTypeHook(VOID) {
  if (gMemoryTypeHookService == nullptr) {
    BOOT_HOOK_PROTOCOL *Service = nullptr;
    EFI_STATUS Status = gBootServices->LocateProtocol(&gBootHookProtocolGuid, nullptr, (VOID **)&Service);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    if (Service == nullptr) {
      return EFI_NOT_FOUND;
    }
    gMemoryTypeHookService = Service;
  }
  return gMemoryTypeHookService->RegisterHook(gMemoryTypeHookService, BOOT_HOOK_MEMORY_MAP, (VOID *)MemoryTypeHook,
                                              nullptr, &gMemoryTypeHookRegistration);
}

VOID EFIAPI ArmMemoryTypeHookNotify(EFI_EVENT Event, VOID *Context) {
  if (!EFI_ERROR(TryArmMemoryTypeHook())) {
    gBootServices->CloseEvent(Event);
  }
}

} // namespace

// Only a hook service that is not there yet is waited for; one that refuses the hook is left.
VOID ArmMemoryTypeHook(VOID) {
  if (EFI_ERROR(TryArmMemoryTypeHook()) && gMemoryTypeHookService == nullptr) {
    WatchProtocol(&gBootHookProtocolGuid, TPL_NOTIFY, ArmMemoryTypeHookNotify, &gBootHookWatchRegistration);
  }
}

namespace {

// Builds the record of the types the boot started with, at their live page counts.
UINTN BuildMemoryTypeRecord(EFI_MEMORY_TYPE_INFORMATION *Record, CONST EFI_MEMORY_TYPE_INFORMATION *Live,
                            CONST EFI_MEMORY_TYPE_INFORMATION *BootStart, UINTN BootStartSize) {
  MemZero(Record, HOOK_ARRAY_ENTRIES * sizeof(EFI_MEMORY_TYPE_INFORMATION));
  UINTN BootStartCount = 0;
  CountToTerminator(BootStart, BootStartSize, &BootStartCount);

  UINTN Stored = 0;
  for (UINTN Index = 0; Index < BootStartCount && Stored < HOOK_DATA_ENTRIES; ++Index) {
    for (CONST EFI_MEMORY_TYPE_INFORMATION *Entry = Live; Entry->Type != MEMORY_TYPE_TERMINATOR; ++Entry) {
      if (Entry->Type == BootStart[Index].Type) {
        Record[Stored++] = *Entry;
        break;
      }
    }
  }
  Record[Stored].Type = MEMORY_TYPE_TERMINATOR;
  Record[Stored].NumberOfPages = 0;
  return (Stored + 1) * sizeof(EFI_MEMORY_TYPE_INFORMATION);
}

} // namespace

EFI_STATUS EFIAPI MemoryTypeHook(UINT64 Argument) {
  if (!gMemoryTypeHookDone) {
    VOID *Table = nullptr;
    if (EFI_ERROR(FindConfigTable(&gMemoryTypeInformationGuid, &Table))) {
      return EFI_NOT_FOUND;
    }
    if (Table == nullptr) {
      return EFI_SUCCESS;
    }
    UINTN BootStartSize = 0;
    CONST EFI_MEMORY_TYPE_INFORMATION *BootStart =
        (CONST EFI_MEMORY_TYPE_INFORMATION *)GuidHobData(&gMemoryTypeInformationGuid, 0, &BootStartSize);
    if (BootStart == nullptr) {
      return EFI_SUCCESS;
    }

    EFI_MEMORY_TYPE_INFORMATION Record[HOOK_ARRAY_ENTRIES];
    UINTN RecordSize =
        BuildMemoryTypeRecord(Record, (CONST EFI_MEMORY_TYPE_INFORMATION *)Table, BootStart, BootStartSize);

    UINT32 Attributes = 0;
    VOID *Previous = nullptr;
    UINTN PreviousSize = 0;
    EFI_STATUS Status =
        ReadVariableProbed(LAST_MEMORY_MAP_VARIABLE_NAME, &gPolicyVariableGuid, &Attributes, &Previous, &PreviousSize);
    if (Status == EFI_OUT_OF_RESOURCES) {
      return EFI_SUCCESS;
    }
    if (EFI_ERROR(Status)) {
      Attributes = RECORD_ATTRIBUTES;
    }
    gRuntimeServices->SetVariable(LAST_MEMORY_MAP_VARIABLE_NAME, &gPolicyVariableGuid, Attributes, RecordSize, Record);
    PoolFree(Previous);
    gMemoryTypeHookDone = TRUE;
  }
  return gMemoryTypeHookService->CallNext(gMemoryTypeHookService, gMemoryTypeHookRegistration, Argument, 0, 0, 0);
}

VOID EFIAPI UpdateMemoryTypeInformation(EFI_EVENT Event, VOID *Context) {
  if (gMemoryTypeUpdateDone) {
    return;
  }
  VOID *Record = nullptr;
  UINTN RecordSize = 0;
  EFI_STATUS Status =
      ReadVariableProbed(LAST_MEMORY_MAP_VARIABLE_NAME, &gPolicyVariableGuid, nullptr, &Record, &RecordSize);
  if (Status == EFI_OUT_OF_RESOURCES) {
    return;
  }
  UINTN Length = 0;
  if (Record != nullptr) {
    EFI_MEMORY_TYPE_INFORMATION *Entries = (EFI_MEMORY_TYPE_INFORMATION *)Record;
    UINTN Count = 0;
    if (CountToTerminator(Entries, RecordSize, &Count)) {
      for (UINTN Index = 0; Index < Count; ++Index) {
        Entries[Index].NumberOfPages = RaiseByFifteenPercent(Entries[Index].NumberOfPages);
      }
      Length = (Count + 1) * sizeof(EFI_MEMORY_TYPE_INFORMATION);
    } else {
      // No terminator within the bytes stored: not a record this driver wrote.
      PoolFree(Record);
      Record = nullptr;
    }
  }

  UINT32 Attributes = 0;
  VOID *Current = nullptr;
  UINTN CurrentSize = 0;
  Status = ReadVariableProbed(EFI_MEMORY_TYPE_INFORMATION_VARIABLE_NAME, &gMemoryTypeInformationGuid, &Attributes,
                              &Current, &CurrentSize);
  if (Status == EFI_OUT_OF_RESOURCES) {
    PoolFree(Record);
    return;
  }
  if (EFI_ERROR(Status)) {
    Attributes = RECORD_ATTRIBUTES;
  }
  // With no record the length is 0, which deletes the variable.
  gRuntimeServices->SetVariable(EFI_MEMORY_TYPE_INFORMATION_VARIABLE_NAME, &gMemoryTypeInformationGuid, Attributes,
                                Length, Record);
  PoolFree(Record);
  PoolFree(Current);
  gMemoryTypeUpdateDone = TRUE;
}

EFI_STATUS DropLastMemoryMap(VOID) {
  VOID *Interface = nullptr;
  if (EFI_ERROR(gBootServices->LocateProtocol(&gVariableWriteArchGuid, nullptr, &Interface))) {
    return EFI_NOT_READY;
  }
  // A deletion must name the attributes the record is stored with: a record written as NV+BS+RT
  // refuses one of NV+BS, and the drop would be lost. The probe hands them back with its size.
  UINT32 Attributes = RECORD_ATTRIBUTES;
  UINTN Size = 0;
  EFI_STATUS Status =
      gRuntimeServices->GetVariable(LAST_MEMORY_MAP_VARIABLE_NAME, &gPolicyVariableGuid, &Attributes, &Size, nullptr);
  if (Status == EFI_NOT_FOUND) {
    return EFI_SUCCESS;
  }
  if (Status != EFI_BUFFER_TOO_SMALL) {
    Attributes = RECORD_ATTRIBUTES;
  }
  Status = gRuntimeServices->SetVariable(LAST_MEMORY_MAP_VARIABLE_NAME, &gPolicyVariableGuid, Attributes, 0, nullptr);
  return Status == EFI_NOT_FOUND ? EFI_SUCCESS : Status;
}

namespace {

VOID EFIAPI DropLastMemoryMapNotify(EFI_EVENT Event, VOID *Context) {
  if (!EFI_ERROR(DropLastMemoryMap())) {
    gBootServices->CloseEvent(Event);
  }
}

// The platform state HOB keeps the record unless it asks for the drop; without the HOB (or with
// one too short to hold the request) the record is dropped.
BOOLEAN PlatformKeepsMemoryMap(VOID) {
  CONST UINT8 *Data = (CONST UINT8 *)GuidHobData(&gPlatformStateHobGuid, PLATFORM_STATE_FLAGS_DATA_OFFSET + 1, nullptr);
  if (Data == nullptr) {
    return FALSE;
  }
  return (Data[PLATFORM_STATE_FLAGS_DATA_OFFSET] & PLATFORM_STATE_DROP_MEMORY_MAP) == 0;
}

} // namespace

VOID RequestMemoryMapDrop(VOID) {
  if (PlatformKeepsMemoryMap()) {
    return;
  }
  if (EFI_ERROR(DropLastMemoryMap())) {
    WatchProtocol(&gVariableWriteArchGuid, TPL_CALLBACK, DropLastMemoryMapNotify, &gVariableWriteWatchRegistration);
  }
}
