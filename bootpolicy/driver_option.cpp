// Driver option upkeep: hook 5 of the boot hook service, armed at event 0x10022. Each call of
// the hooked service tidies "DriverOrder" against the Driver#### options that exist, starts
// the active ones, reconnects when one asks for it, and resets warm when the started drivers
// changed "BootOrder".
#include "bootpolicy/internal.h"
#include "lib/devicepath/devicepath.h"
#include "uefi/load_option.h"
#include "uefi/protocol/loaded_image.h"

namespace {

CONST EFI_GUID gBootHookGuid = BOOT_HOOK_PROTOCOL_GUID;
CONST EFI_GUID gGlobalVariableGuid = EFI_GLOBAL_VARIABLE_GUID;
CONST EFI_GUID gDevicePathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;
CONST EFI_GUID gLoadedImageGuid = EFI_LOADED_IMAGE_PROTOCOL_GUID;

// In bytes: room for 512 characters with the terminator. CollectDriverOptions enlarges the buffer
// when a name needs more.
#define VARIABLE_NAME_FIRST_SIZE 1024u
#define DRIVER_ORDER_WRITE_LIMIT 32u
#define DRIVER_ORDER_ATTRIBUTES                                                                                        \
  (EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS)

BOOT_HOOK_PROTOCOL *gDriverHookService;
VOID *gDriverHookRegistration;
BOOLEAN gDriverHookRegistered;
// Stays in place between hook calls, so later calls add to the list rather than rebuild it.
DRIVER_OPTION *gDriverOptions;

UINT16 OrderEntry(CONST VOID *Order, UINTN Index) {
  return ReadLe16((CONST UINT8 *)Order + Index * 2);
}

INTN HexDigit(CHAR16 C) {
  if (C >= u'0' && C <= u'9') {
    return C - u'0';
  }
  if (C >= u'A' && C <= u'F') {
    return C - u'A' + 10;
  }
  return -1;
}

// "Driver" and exactly four upper-case hex digits; the name lies in Capacity bytes.
BOOLEAN DriverOptionNumber(CONST CHAR16 *Name, UINTN Capacity, UINT16 *Number) {
  static CONST CHAR16 kPrefix[] = u"Driver";
  CONST UINTN PrefixLength = 6;
  // Six prefix characters, four digits and the terminator make 11 characters, or 22 bytes, so none
  // of the reads below leaves the buffer.
  if (Capacity < (PrefixLength + 5) * sizeof(CHAR16)) {
    return FALSE;
  }
  for (UINTN I = 0; I < PrefixLength; ++I) {
    if (Name[I] != kPrefix[I]) {
      return FALSE;
    }
  }
  UINT16 Value = 0;
  for (UINTN I = 0; I < 4; ++I) {
    INTN Digit = HexDigit(Name[PrefixLength + I]);
    if (Digit < 0) {
      return FALSE;
    }
    // Each digit shifts the earlier ones up by four bits: "001A" goes through 0, 0, 1 to 0x1A.
    Value = (UINT16)((Value << 4) | (UINT16)Digit);
  }
  // Rejects longer names such as "Driver00010", whose first four digits alone would look valid.
  if (Name[PrefixLength + 4] != 0) {
    return FALSE;
  }
  *Number = Value;
  return TRUE;
}

DRIVER_OPTION *FindDriverOption(UINT16 Number) {
  for (DRIVER_OPTION *Option = gDriverOptions; Option != nullptr; Option = Option->Next) {
    if (Option->OptionNumber == Number) {
      return Option;
    }
  }
  return nullptr;
}

// Appending at the tail keeps the order of discovery. The start order does not depend on it, as
// that comes from DriverOrder.
VOID AppendDriverOption(DRIVER_OPTION *Option) {
  DRIVER_OPTION **Tail = &gDriverOptions;
  while (*Tail != nullptr) {
    Tail = &(*Tail)->Next;
  }
  *Tail = Option;
}

// FALSE when the walk stopped short or an option could not be kept for want of pool: the list
// is then incomplete, and "DriverOrder" must not be cleaned against it.
BOOLEAN CollectDriverOptions(VOID) {
  UINTN Capacity = VARIABLE_NAME_FIRST_SIZE;
  CHAR16 *Name = (CHAR16 *)PoolAllocZero(Capacity);
  if (Name == nullptr) {
    return FALSE;
  }
  BOOLEAN Complete = TRUE;
  EFI_GUID Vendor;
  for (;;) {
    UINTN Size = Capacity;
    EFI_STATUS Status = gRuntimeServices->GetNextVariableName(&Size, Name, &Vendor);
    if (Status == EFI_BUFFER_TOO_SMALL) {
      // A service that asks for no more room than it has would be asked again without end.
      if (Size <= Capacity) {
        Complete = FALSE;
        break;
      }
      // The current name goes on into the bigger buffer: the walk continues from it.
      CHAR16 *Bigger = (CHAR16 *)PoolRealloc(Capacity, Size, Name);
      if (Bigger == nullptr) {
        Complete = FALSE;
        break;
      }
      Name = Bigger;
      Capacity = Size;
      continue;
    }
    if (EFI_ERROR(Status)) {
      Complete = Complete && Status == EFI_NOT_FOUND;
      break;
    }
    UINT16 Number;
    if (!GuidEqual(&Vendor, &gGlobalVariableGuid) || !DriverOptionNumber(Name, Capacity, &Number)) {
      continue;
    }
    VOID *Data = nullptr;
    UINTN DataSize = 0;
    EFI_STATUS ReadStatus = ReadGlobalVariable(Name, nullptr, &DataSize, &Data);
    if (EFI_ERROR(ReadStatus)) {
      Complete = Complete && ReadStatus != EFI_OUT_OF_RESOURCES;
      continue;
    }
    DRIVER_OPTION *Option = nullptr;
    EFI_STATUS ParseStatus = ParseDriverOption(DataSize, (CONST UINT8 *)Data, Number, &Option);
    Complete = Complete && ParseStatus != EFI_OUT_OF_RESOURCES;
    if (!EFI_ERROR(ParseStatus)) {
      if (FindDriverOption(Number) != nullptr) {
        FreeDriverOption(Option);
      } else {
        AppendDriverOption(Option);
      }
    }
    PoolFree(Data);
  }
  PoolFree(Name);
  return Complete;
}

EFI_STATUS CleanDriverOrder(VOID) {
  VOID *Order = nullptr;
  UINTN Size = 0;
  if (EFI_ERROR(ReadGlobalVariable(u"DriverOrder", nullptr, &Size, &Order))) {
    return EFI_OUT_OF_RESOURCES;
  }
  UINT8 *Kept = (UINT8 *)PoolAllocZero(Size == 0 ? 1 : Size);
  if (Kept == nullptr) {
    PoolFree(Order);
    return EFI_OUT_OF_RESOURCES;
  }
  UINTN Count = Size / 2;
  UINTN KeptCount = 0;
  for (UINTN Index = 0; Index < Count; ++Index) {
    UINT16 Number = OrderEntry(Order, Index);
    if (FindDriverOption(Number) != nullptr) {
      Kept[KeptCount * 2] = (UINT8)Number;
      Kept[KeptCount * 2 + 1] = (UINT8)(Number >> 8);
      ++KeptCount;
    }
  }
  // A list longer than the boot manager keeps is left as it stands.
  if (KeptCount != Count && KeptCount <= DRIVER_ORDER_WRITE_LIMIT) {
    gRuntimeServices->SetVariable(u"DriverOrder", &gGlobalVariableGuid, DRIVER_ORDER_ATTRIBUTES, KeptCount * 2, Kept);
  }
  PoolFree(Kept);
  PoolFree(Order);
  return EFI_SUCCESS;
}

EFI_STATUS StartDriverOption(CONST DRIVER_OPTION *Option) {
  ConnectDevicePath(Option->FilePath);
  EFI_HANDLE Image = nullptr;
  EFI_STATUS Status = gBootServices->LoadImage(TRUE, gImageHandle, Option->FilePath, nullptr, 0, &Image);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = nullptr;
  if (Option->OptionalDataSize != 0 &&
      !EFI_ERROR(gBootServices->HandleProtocol(Image, &gLoadedImageGuid, (VOID **)&Loaded)) && Loaded != nullptr) {
    Loaded->LoadOptionsSize = Option->OptionalDataSize;
    Loaded->LoadOptions = Option->OptionalData;
  }
  UINTN ExitDataSize = 0;
  CHAR16 *ExitData = nullptr;
  Status = gBootServices->StartImage(Image, &ExitDataSize, &ExitData);
  PoolFree(ExitData);
  return Status;
}

VOID ReconnectAll(VOID) {
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  if (!EFI_ERROR(gBootServices->LocateHandleBuffer(AllHandles, nullptr, nullptr, &Count, &Handles))) {
    for (UINTN Index = 0; Index < Count; ++Index) {
      gBootServices->DisconnectController(Handles[Index], nullptr, nullptr);
    }
    gBootServices->FreePool(Handles);
  }
  // Dispatch succeeds only when it started at least one driver. New drivers can bring new handles,
  // so the handle list is fetched again and everything reconnected; the loop ends once nothing is
  // left to dispatch.
  for (;;) {
    Handles = nullptr;
    if (EFI_ERROR(gBootServices->LocateHandleBuffer(AllHandles, nullptr, nullptr, &Count, &Handles))) {
      return;
    }
    for (UINTN Index = 0; Index < Count; ++Index) {
      gBootServices->ConnectController(Handles[Index], nullptr, nullptr, TRUE);
    }
    gBootServices->FreePool(Handles);
    if (gDxeServices == nullptr || EFI_ERROR(gDxeServices->Dispatch())) {
      return;
    }
  }
}

EFI_STATUS StartDriverOptions(VOID) {
  VOID *Order = nullptr;
  UINTN Size = 0;
  EFI_STATUS Status = ReadGlobalVariable(u"DriverOrder", nullptr, &Size, &Order);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  BOOLEAN Reconnect = FALSE;
  for (UINTN Index = 0; Index < Size / 2; ++Index) {
    CONST DRIVER_OPTION *Option = FindDriverOption(OrderEntry(Order, Index));
    if (Option == nullptr || (Option->Attributes & LOAD_OPTION_ACTIVE) == 0) {
      continue;
    }
    // An option counts towards the reconnect only if its driver started without error. The
    // reconnect waits for the end of the loop and so happens at most once.
    if (!EFI_ERROR(StartDriverOption(Option)) && (Option->Attributes & LOAD_OPTION_FORCE_RECONNECT) != 0) {
      Reconnect = TRUE;
    }
  }
  PoolFree(Order);
  if (Reconnect) {
    ReconnectAll();
  }
  return EFI_SUCCESS;
}

BOOLEAN SameBytes(CONST VOID *A, UINTN SizeA, CONST VOID *B, UINTN SizeB) {
  return SizeA == SizeB && MemCompare(A, B, SizeA) == 0;
}

} // namespace

EFI_STATUS EFIAPI ArmDriverOrderHook(UINT32 EventCode, UINT32 Phase, UINT64 Argument, UINT32 SecondArgument) {
  // One registration only: a second chain entry would call on through the one registration
  // kept and run the hook into itself without end.
  if (gDriverHookRegistered) {
    return EFI_SUCCESS;
  }
  if (gDriverHookService == nullptr) {
    EFI_STATUS Status = gBootServices->LocateProtocol(&gBootHookGuid, nullptr, (VOID **)&gDriverHookService);
    if (EFI_ERROR(Status) || gDriverHookService == nullptr) {
      gDriverHookService = nullptr;
      return EFI_ERROR(Status) ? Status : EFI_NOT_FOUND;
    }
  }
  EFI_STATUS Status = gDriverHookService->RegisterHook(gDriverHookService, BOOT_HOOK_DRIVER_OPTIONS,
                                                       (VOID *)DriverOrderHook, nullptr, &gDriverHookRegistration);
  if (!EFI_ERROR(Status)) {
    gDriverHookRegistered = TRUE;
  }
  return Status;
}

EFI_STATUS EFIAPI DriverOrderHook(UINT64 Argument1, UINT64 Argument2, UINT64 Argument3, UINT64 Argument4) {
  gDriverHookService->CallNext(gDriverHookService, gDriverHookRegistration, Argument1, Argument2, Argument3, Argument4);
  VOID *Order = nullptr;
  if (EFI_ERROR(ReadGlobalVariable(u"DriverOrder", nullptr, nullptr, &Order))) {
    return EFI_SUCCESS;
  }
  PoolFree(Order);
  // An option lost to a failed allocation is still an option: clean the order only against a
  // whole list, or a shortage of pool would delete the platform's driver order.
  if (CollectDriverOptions()) {
    EFI_STATUS Status = CleanDriverOrder();
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  VOID *Before = nullptr;
  UINTN BeforeSize = 0;
  if (EFI_ERROR(ReadGlobalVariable(u"BootOrder", nullptr, &BeforeSize, &Before))) {
    return EFI_SUCCESS;
  }
  EFI_TPL Old = SwapTpl(TPL_APPLICATION);
  StartDriverOptions();
  SwapTpl(Old);
  VOID *After = nullptr;
  UINTN AfterSize = 0;
  BOOLEAN Same = !EFI_ERROR(ReadGlobalVariable(u"BootOrder", nullptr, &AfterSize, &After)) &&
                 SameBytes(Before, BeforeSize, After, AfterSize);
  PoolFree(Before);
  PoolFree(After);
  if (!Same) {
    // The drivers changed what boots next: start over with their list.
    gRuntimeServices->ResetSystem(EfiResetWarm, EFI_SUCCESS, 0, nullptr);
    HaltBoot();
  }
  return EFI_SUCCESS;
}

EFI_STATUS ConnectWithDispatch(EFI_HANDLE Handle, EFI_DEVICE_PATH_PROTOCOL *Remaining, BOOLEAN Recursive) {
  // To ConnectController an end node means that no child is to be made, while null means all
  // children. A path used up completely therefore becomes null.
  if (Remaining != nullptr && DevPathIsEndOfPath(Remaining)) {
    Remaining = nullptr;
  }
  for (;;) {
    if (!EFI_ERROR(gBootServices->ConnectController(Handle, nullptr, Remaining, Recursive))) {
      return EFI_SUCCESS;
    }
    // A driver still queued may be the one that manages this controller.
    if (gDxeServices == nullptr || EFI_ERROR(gDxeServices->Dispatch())) {
      return EFI_NOT_FOUND;
    }
  }
}

EFI_STATUS ConnectDevicePath(EFI_DEVICE_PATH_PROTOCOL *Path) {
  EFI_HANDLE Previous = nullptr;
  for (;;) {
    EFI_DEVICE_PATH_PROTOCOL *Remaining = Path;
    EFI_HANDLE Handle = nullptr;
    if (EFI_ERROR(gBootServices->LocateDevicePath(&gDevicePathGuid, &Remaining, &Handle))) {
      return EFI_NOT_FOUND;
    }
    ConnectWithDispatch(Handle, Remaining, FALSE);
    if (DevPathIsEndOfPath(Remaining) || Handle == Previous) {
      return EFI_SUCCESS;
    }
    Previous = Handle;
  }
}
