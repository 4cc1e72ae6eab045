// S3 resume script writer and SMM lock-box client. The script state is shared by every writer of
// the firmware through a PCD token; only the writer that created it hands the table to the
// lock box at ready-to-lock.
#include "platforminfo/internal.h"
#include "uefi/protocol/pcd.h"
#include "uefi/protocol/smm_communication.h"
#include "uefi/protocol/smm_ready_to_lock.h"

namespace {

CONST EFI_GUID gPcdProtocolGuid = EFI_PCD_PROTOCOL_GUID;
CONST EFI_GUID gCoreTokenSpaceGuid = CORE_PCD_TOKEN_SPACE_GUID;
CONST EFI_GUID gReadyToLockGuid = EFI_DXE_SMM_READY_TO_LOCK_PROTOCOL_GUID;
CONST EFI_GUID gSmmCommunicationGuid = EFI_SMM_COMMUNICATION_PROTOCOL_GUID;
CONST EFI_GUID gLockBoxCommunicationGuid = LOCK_BOX_COMMUNICATION_GUID;
CONST EFI_GUID gScriptDataLockBoxGuid = BOOT_SCRIPT_DATA_LOCK_BOX_GUID;
CONST EFI_GUID gScriptBaseLockBoxGuid = BOOT_SCRIPT_BASE_LOCK_BOX_GUID;

BOOT_SCRIPT_STATE *gScriptState;
BOOLEAN gScriptStateCreated;
EFI_EVENT gReadyToLockEvent;
VOID *gReadyToLockRegistration;
EFI_PCD_PROTOCOL *gPcd;
EFI_SMM_COMMUNICATION_PROTOCOL *gSmmCommunication;

EFI_PCD_PROTOCOL *PcdProtocol(VOID) {
  if (gPcd == nullptr) {
    EFI_PCD_PROTOCOL *Pcd = nullptr;
    if (!EFI_ERROR(gBootServices->LocateProtocol(&gPcdProtocolGuid, nullptr, (VOID **)&Pcd))) {
      gPcd = Pcd;
    }
  }
  return gPcd;
}

// Reserved pages below 4 GB, which the resume path can reach; 0 when there are none.
EFI_PHYSICAL_ADDRESS AllocateScriptPages(UINTN Pages) {
  EFI_PHYSICAL_ADDRESS Address = 0xFFFFFFFFull;
  if (EFI_ERROR(gBootServices->AllocatePages(AllocateMaxAddress, EfiReservedMemoryType, Pages, &Address))) {
    return 0;
  }
  return Address;
}

} // namespace

VOID BootScriptStart(VOID) {
  // Without the PCD the state cannot be shared with the other writers: no script is kept and
  // every write fails.
  EFI_PCD_PROTOCOL *Pcd = PcdProtocol();
  if (Pcd == nullptr) {
    return;
  }
  UINT64 Existing = Pcd->Get64(&gCoreTokenSpaceGuid, PCD_BOOT_SCRIPT_STATE_TOKEN);
  if (Existing != 0) {
    gScriptState = (BOOT_SCRIPT_STATE *)(UINTN)Existing;
    return;
  }
  EFI_PHYSICAL_ADDRESS Page = AllocateScriptPages(1);
  if (Page == 0) {
    return; // no state: later writes fail with EFI_OUT_OF_RESOURCES
  }
  gScriptStateCreated = TRUE;
  gScriptState = (BOOT_SCRIPT_STATE *)(UINTN)Page;
  MemZero(gScriptState, sizeof(BOOT_SCRIPT_STATE));
  Pcd->Set64(&gCoreTokenSpaceGuid, PCD_BOOT_SCRIPT_STATE_TOKEN, Page);

  if (EFI_ERROR(gBootServices->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, BootScriptReadyToLock, nullptr,
                                           &gReadyToLockEvent))) {
    gReadyToLockEvent = nullptr;
    return;
  }
  gBootServices->RegisterProtocolNotify(&gReadyToLockGuid, gReadyToLockEvent, &gReadyToLockRegistration);
  gBootServices->SignalEvent(gReadyToLockEvent);
}

VOID BootScriptUndo(VOID) {
  if (gReadyToLockEvent != nullptr) {
    gBootServices->CloseEvent(gReadyToLockEvent);
    gReadyToLockEvent = nullptr;
  }
  if (gScriptStateCreated) {
    gBootServices->FreePages((EFI_PHYSICAL_ADDRESS)(UINTN)gScriptState, 1);
    if (gPcd != nullptr) {
      gPcd->Set64(&gCoreTokenSpaceGuid, PCD_BOOT_SCRIPT_STATE_TOKEN, 0);
    }
    gScriptStateCreated = FALSE;
  }
  gScriptState = nullptr;
}

VOID *BootScriptReserveEntry(UINTN Size) {
  BOOT_SCRIPT_STATE *State = gScriptState;
  if (State == nullptr || Size > BOOT_SCRIPT_MAX_ENTRY) {
    return nullptr;
  }
  // After ready-to-lock only writers running in SMM may add entries.
  if (State->Locked) {
    return nullptr;
  }

  if (State->TableBase == 0) {
    EFI_PHYSICAL_ADDRESS Base = AllocateScriptPages(BOOT_SCRIPT_TABLE_PAGES);
    if (Base == 0) {
      return nullptr;
    }
    BOOT_SCRIPT_TABLE_HEADER *Header = (BOOT_SCRIPT_TABLE_HEADER *)(UINTN)Base;
    Header->OpCode = BOOT_SCRIPT_TABLE_OPCODE;
    Header->Length = sizeof(BOOT_SCRIPT_TABLE_HEADER);
    Header->Version = BOOT_SCRIPT_TABLE_VERSION;
    Header->TableLength = 0;
    State->TableBase = Base;
    State->TableLength = sizeof(BOOT_SCRIPT_TABLE_HEADER);
    State->TablePages = BOOT_SCRIPT_TABLE_PAGES;
  }

  // Two pages always stay spare; the terminator must fit behind the new entry.
  INT64 Usable = ((INT64)State->TablePages - BOOT_SCRIPT_SPARE_PAGES) * (INT64)EFI_PAGE_SIZE;
  if (Usable < (INT64)State->TableLength + (INT64)Size + (INT64)sizeof(BOOT_SCRIPT_TERMINATE)) {
    UINTN NewPages = (UINTN)State->TablePages + BOOT_SCRIPT_SPARE_PAGES;
    EFI_PHYSICAL_ADDRESS NewBase = AllocateScriptPages(NewPages);
    if (NewBase == 0) {
      return nullptr; // the old table stays as it was
    }
    MemCopy((VOID *)(UINTN)NewBase, (VOID *)(UINTN)State->TableBase, State->TableLength);
    gBootServices->FreePages(State->TableBase, State->TablePages);
    State->TableBase = NewBase;
    State->TablePages = (UINT16)NewPages;
  }

  UINT8 *Entry = (UINT8 *)(UINTN)State->TableBase + State->TableLength;
  State->TableLength += (UINT32)Size;
  return Entry;
}

EFI_STATUS BootScriptMemWrite8(UINT64 Address, UINT8 Value) {
  BOOT_SCRIPT_MEM_WRITE *Entry = (BOOT_SCRIPT_MEM_WRITE *)BootScriptReserveEntry(sizeof(BOOT_SCRIPT_MEM_WRITE));
  if (Entry == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  Entry->OpCode = BOOT_SCRIPT_MEM_WRITE_OPCODE;
  Entry->Length = sizeof(BOOT_SCRIPT_MEM_WRITE);
  Entry->Width = BOOT_SCRIPT_WIDTH_UINT8;
  Entry->Count = 1;
  Entry->Address = Address;
  Entry->Value = Value;
  return EFI_SUCCESS;
}

VOID *BootScriptCloseTable(VOID) {
  BOOT_SCRIPT_STATE *State = gScriptState;
  if (State == nullptr || State->TableBase == 0) {
    return nullptr;
  }
  UINT8 *Base = (UINT8 *)(UINTN)State->TableBase;
  // The terminator is not counted in TableLength, so the next entry overwrites it.
  BOOT_SCRIPT_TERMINATE *End = (BOOT_SCRIPT_TERMINATE *)(Base + State->TableLength);
  End->OpCode = BOOT_SCRIPT_TERMINATE_OPCODE;
  End->Length = sizeof(BOOT_SCRIPT_TERMINATE);
  ((BOOT_SCRIPT_TABLE_HEADER *)Base)->TableLength = State->TableLength + (UINT32)sizeof(BOOT_SCRIPT_TERMINATE);
  return Base;
}

VOID EFIAPI BootScriptReadyToLock(EFI_EVENT Event, VOID *Context) {
  VOID *Interface = nullptr;
  // The signal right after registration finds nothing installed yet.
  if (EFI_ERROR(gBootServices->LocateProtocol(&gReadyToLockGuid, nullptr, &Interface))) {
    return;
  }
  BOOT_SCRIPT_STATE *State = gScriptState;
  if (State == nullptr || State->Locked) {
    return;
  }
  BootScriptCloseTable();
  State->Locked = 1;
  LockBoxSave(&gScriptDataLockBoxGuid, State->TableBase, (UINT64)State->TablePages * EFI_PAGE_SIZE);
  LockBoxSetAttributes(&gScriptDataLockBoxGuid);
  LockBoxSave(&gScriptBaseLockBoxGuid, (UINT64)(UINTN)&State->TableBase, sizeof(State->TableBase));
  LockBoxSetAttributes(&gScriptBaseLockBoxGuid);
}

namespace {

EFI_SMM_COMMUNICATION_PROTOCOL *SmmCommunication(VOID) {
  if (gSmmCommunication == nullptr) {
    EFI_SMM_COMMUNICATION_PROTOCOL *Communication = nullptr;
    if (!EFI_ERROR(gBootServices->LocateProtocol(&gSmmCommunicationGuid, nullptr, (VOID **)&Communication))) {
      gSmmCommunication = Communication;
    }
  }
  return gSmmCommunication;
}

} // namespace

// What every lock-box request starts with; the command's own fields follow LockBoxGuid.
struct LOCK_BOX_REQUEST_PREFIX {
  EFI_GUID HeaderGuid;
  UINT64 MessageLength;
  LOCK_BOX_PARAMETER_HEADER Header;
  EFI_GUID LockBoxGuid;
};
static_assert(offsetof(LOCK_BOX_REQUEST_PREFIX, LockBoxGuid) == offsetof(LOCK_BOX_SAVE_REQUEST, LockBoxGuid),
              "lock-box requests share their prefix");
static_assert(offsetof(LOCK_BOX_REQUEST_PREFIX, LockBoxGuid) == offsetof(LOCK_BOX_SET_ATTRIBUTES_REQUEST, LockBoxGuid),
              "lock-box requests share their prefix");

namespace {

// Fills the common prefix of a request whose own fields are already set, sends it and returns
// the status the service wrote back.
EFI_STATUS SendLockBoxRequest(VOID *Request, UINTN Size, UINT32 Command, CONST EFI_GUID *Guid) {
  EFI_SMM_COMMUNICATION_PROTOCOL *Communication = SmmCommunication();
  if (Communication == nullptr) {
    return EFI_NOT_STARTED;
  }
  LOCK_BOX_REQUEST_PREFIX *Prefix = (LOCK_BOX_REQUEST_PREFIX *)Request;
  MemCopy(&Prefix->HeaderGuid, &gLockBoxCommunicationGuid, sizeof(EFI_GUID));
  Prefix->MessageLength = Size - offsetof(LOCK_BOX_REQUEST_PREFIX, Header);
  Prefix->Header.Command = Command;
  Prefix->Header.DataLength = (UINT32)Prefix->MessageLength;
  Prefix->Header.ReturnStatus = ~0ull;
  MemCopy(&Prefix->LockBoxGuid, Guid, sizeof(EFI_GUID));
  Communication->Communicate(Communication, Request, &Size);
  return (EFI_STATUS)Prefix->Header.ReturnStatus;
}

} // namespace

EFI_STATUS LockBoxSave(CONST EFI_GUID *Guid, UINT64 Address, UINT64 Length) {
  if (Guid == nullptr || Address == 0 || Length == 0) {
    return EFI_INVALID_PARAMETER;
  }
  LOCK_BOX_SAVE_REQUEST Request;
  MemZero(&Request, sizeof(Request));
  Request.Buffer = Address;
  Request.Length = Length;
  return SendLockBoxRequest(&Request, sizeof(Request), LOCK_BOX_COMMAND_SAVE, Guid);
}

EFI_STATUS LockBoxSetAttributes(CONST EFI_GUID *Guid) {
  if (Guid == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  LOCK_BOX_SET_ATTRIBUTES_REQUEST Request;
  MemZero(&Request, sizeof(Request));
  Request.Attributes = LOCK_BOX_ATTRIBUTE_RESTORE_IN_PLACE;
  return SendLockBoxRequest(&Request, sizeof(Request), LOCK_BOX_COMMAND_SET_ATTRIBUTES, Guid);
}
