// Device connection at events 0x10011, 0x10021 and 0x10029, and the fast resume from
// hibernation: resuming from S4 straight into the Windows Boot Manager, with no legacy BIOS and
// the wireless module ids handed over, skips the connections; the deferred-connection group
// makes them later when the status interfaces ask for it.
#include "bootpolicy/internal.h"
#include "lib/devicepath/devicepath.h"
#include "lib/support/print.h"
#include "uefi/load_option.h"
#include "uefi/protocol/device_path_from_text.h"
#include "uefi/protocol/legacy_bios.h"
#include "uefi/protocol/loaded_image.h"

// Connects fixed lists of PCI devices at three boot events, unless the boot is a fast resume. Each
// event handler first recomputes the shared resume flags, then FastResume decides whether
// ConnectDeviceList walks that event's list. Finding out whether the Windows Boot Manager is first
// means following BootOrder to its first Boot#### option and comparing the end of that option's
// device path. DeferredConnectCheck works the other way round: it acts only when FastResume holds,
// and connects two of the lists if the status interfaces ask for it.
CONST DEVICE_CONNECT_ENTRY PciConnectList[] = {
    {u"PciRoot(0x0)/Pci(0x14,0x0)", 1},  {u"PciRoot(0x0)/Pci(0x01,0x00)", 1},
    {u"PciRoot(0x0)/Pci(0x02,0x00)", 1}, {u"PciRoot(0x0)/Pci(0x03,0x00)", 1},
    {u"PciRoot(0x0)/Pci(0x17,0x0)", 0},  {u"PciRoot(0x0)/Pci(0x1C,0x0)", 1},
    {u"PciRoot(0x0)/Pci(0x1C,0x1)", 1},  {u"PciRoot(0x0)/Pci(0x1C,0x2)", 1},
    {u"PciRoot(0x0)/Pci(0x1C,0x3)", 1},  {u"PciRoot(0x0)/Pci(0x1C,0x4)", 1},
    {u"PciRoot(0x0)/Pci(0x1C,0x5)", 1},  {u"PciRoot(0x0)/Pci(0x1C,0x6)", 1},
    {u"PciRoot(0x0)/Pci(0x1C,0x7)", 1},  {u"PciRoot(0x0)/Pci(0x1D,0x0)", 1},
    {u"PciRoot(0x0)/Pci(0x1D,0x1)", 1},  {u"PciRoot(0x0)/Pci(0x1D,0x2)", 1},
    {u"PciRoot(0x0)/Pci(0x1D,0x3)", 1},  {u"PciRoot(0x0)/Pci(0x1E,0x4)", 1},
    {u"PciRoot(0x0)/Pci(0x1E,0x5)", 1},  {u"PciRoot(0x0)/Pci(0x1E,0x6)", 1},
    {u"PciRoot(0x0)/Pci(0x16,0x2)", 1},  {nullptr, 0},
};

// Pci(0x17,0x0) carries flag 1 here but 0 in PciConnectList: this list connects everything below
// that controller, the other only the controller itself.
CONST DEVICE_CONNECT_ENTRY StorageConnectList[] = {
    {u"PciRoot(0x0)/Pci(0x17,0x0)", 1},
    {u"PciRoot(0x0)/Pci(0x1C,0x4)/Pci(0x0,0x0)", 1},
    {u"PciRoot(0x0)/Pci(0x1D,0x0)/Pci(0x0,0x0)", 1},
    {nullptr, 0},
};

// The text names the same path as the Pci(0x1C,0x3)/Pci(0x0,0x0) spelling would, since 0 and 3
// read alike in decimal and hexadecimal.
CONST DEVICE_CONNECT_ENTRY RootPort1C3ConnectList[] = {
    {u"PciRoot(0)/Pci(0x1C,3)/Pci(0,0)", 1},
    {nullptr, 0},
};

BOOLEAN WindowsBootManagerFirst = FALSE;

namespace {

CONST EFI_GUID gDevicePathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;
CONST EFI_GUID gFromTextGuid = EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL_GUID;
CONST EFI_GUID gLegacyBiosGuid = EFI_LEGACY_BIOS_PROTOCOL_GUID;
CONST EFI_GUID gGlobalVariableGuid = EFI_GLOBAL_VARIABLE_GUID;
CONST EFI_GUID gDxeServicesGuid = DXE_SERVICES_TABLE_GUID;

CONST CHAR16 kWindowsBootManager[] = u"\\EFI\\Microsoft\\Boot\\bootmgfw.efi";
#define BOOT_OPTION_NAME_SIZE 18u // bytes: "Boot" and four digits, terminated

// Found on first need in ConnectDeviceList and kept for later lists; while it is null, each entry
// tries the lookup again.
EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL *gConnectFromText;

// All three conditions must hold. The legacy BIOS needs no term of its own, because
// IsWindowsBootManagerFirst already answers FALSE when that protocol is present.
BOOLEAN FastResume(VOID) {
  return ResumeFromS4 && !WmaNotApplied && WindowsBootManagerFirst;
}

// Whether a legacy BIOS is there is asked by IsWindowsBootManagerFirst itself.
VOID RefreshResumeFlags(VOID) {
  ResumeFromS4 = GetBootMode() == BOOT_ON_S4_RESUME;
  AllowListStrapGate = ReadBoardStrap();
  WmaNotApplied = ApplyWmaSupport();
  WindowsBootManagerFirst = IsWindowsBootManagerFirst();
}

BOOLEAN IsWindowsBootManagerPath(CONST EFI_DEVICE_PATH_PROTOCOL *Path) {
  if (Path == nullptr) {
    return FALSE;
  }
  EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL *FromText = nullptr;
  if (EFI_ERROR(gBootServices->LocateProtocol(&gFromTextGuid, nullptr, (VOID **)&FromText)) || FromText == nullptr) {
    return FALSE;
  }
  EFI_DEVICE_PATH_PROTOCOL *Target = FromText->ConvertTextToDevicePath(kWindowsBootManager);
  if (Target == nullptr) {
    return FALSE;
  }
  // The last node and its end, against the one file node of the target and its end.
  CONST EFI_DEVICE_PATH_PROTOCOL *Last = DevPathLastNode(Path);
  BOOLEAN Match = FALSE;
  if (Last != nullptr) {
    UINTN A = DevPathSize(Last);
    UINTN B = DevPathSize(Target);
    Match = A != 0 && A == B && MemCompare(Last, Target, A) == 0;
  }
  gBootServices->FreePool(Target);
  return Match;
}

BOOLEAN IsBootOptionWindowsBootManager(UINT16 Number) {
  CHAR16 Name[BOOT_OPTION_NAME_SIZE / sizeof(CHAR16)];
  WideFormatPrint(Name, sizeof(Name), u"Boot%04x", (UINTN)Number);
  UINT8 *Option = nullptr;
  UINTN Size = 0;
  if (EFI_ERROR(ReadVariableProbed(Name, &gGlobalVariableGuid, nullptr, (VOID **)&Option, &Size))) {
    return FALSE;
  }
  BOOLEAN Result = FALSE;
  if (IsValidBootOption(Option, Size)) {
    // The path follows the description's terminator; the check above found both in the data.
    UINTN At = EFI_LOAD_OPTION_DESCRIPTION_OFFSET;
    while (Option[At] != 0 || Option[At + 1] != 0) {
      At += 2;
    }
    Result = IsWindowsBootManagerPath((CONST EFI_DEVICE_PATH_PROTOCOL *)(Option + At + 2));
  }
  PoolFree(Option);
  return Result;
}

// The status of GetState is dropped; a call that fails without writing State therefore reads as no
// bits set.
UINT32 StateOf(STATUS_INTERFACE *Interface, UINT32 Index) {
  UINT32 State = 0;
  Interface->GetState(Interface, Index, &State);
  return State;
}

} // namespace

BOOLEAN IsWindowsBootManagerFirst(VOID) {
  VOID *LegacyBios = nullptr;
  if (!EFI_ERROR(gBootServices->LocateProtocol(&gLegacyBiosGuid, nullptr, &LegacyBios))) {
    return FALSE;
  }
  UINT8 *Order = nullptr;
  UINTN Size = 0;
  if (EFI_ERROR(ReadVariableProbed(u"BootOrder", &gGlobalVariableGuid, nullptr, (VOID **)&Order, &Size))) {
    return FALSE;
  }
  // The OS writes this list: only the first entry is read, so it must be whole.
  BOOLEAN Result = FALSE;
  if (Size >= 2) {
    Result = IsBootOptionWindowsBootManager(ReadLe16(Order));
  }
  PoolFree(Order);
  return Result;
}

BOOLEAN StatusRequestsConnect(VOID) {
  STATUS_INTERFACES Found;
  if (EFI_ERROR(FindStatusInterfaces(&Found)) || Found.KindA == nullptr) {
    return TRUE;
  }
  if (Found.KindB != nullptr && (StateOf(Found.KindB, 0) & 0x1) != 0) {
    return TRUE;
  }
  if ((StateOf(Found.KindA, 0) & 0x1) != 0) {
    return TRUE;
  }
  for (UINT32 Index = 0; Index < 2; ++Index) {
    if (Found.KindC != nullptr && (StateOf(Found.KindC, Index) & 0x3) == 0x3) {
      return TRUE;
    }
  }
  return FALSE;
}

EFI_STATUS ConnectDeviceList(CONST DEVICE_CONNECT_ENTRY *List) {
  VOID *Table = nullptr;
  if (EFI_ERROR(FindConfigTable(&gDxeServicesGuid, &Table)) || List == nullptr) {
    return EFI_SUCCESS;
  }
  gDxeServices = (DXE_SERVICES *)Table;
  for (CONST DEVICE_CONNECT_ENTRY *Entry = List; Entry->Text != nullptr; ++Entry) {
    if (gConnectFromText == nullptr &&
        EFI_ERROR(gBootServices->LocateProtocol(&gFromTextGuid, nullptr, (VOID **)&gConnectFromText))) {
      gConnectFromText = nullptr;
    }
    if (gConnectFromText == nullptr) {
      continue;
    }
    EFI_DEVICE_PATH_PROTOCOL *Path = gConnectFromText->ConvertTextToDevicePath(Entry->Text);
    if (Path == nullptr) {
      continue;
    }
    EFI_DEVICE_PATH_PROTOCOL *Remaining = Path;
    EFI_HANDLE Previous = nullptr;
    EFI_HANDLE Handle = nullptr;
    BOOLEAN Recursive = FALSE;
    EFI_STATUS Status = gBootServices->LocateDevicePath(&gDevicePathGuid, &Remaining, &Handle);
    while (!EFI_ERROR(Status)) {
      // Only the device the entry names is connected with the entry's flag; the bus drivers on
      // the way to it make just the child that leads there.
      if (DevPathIsEndOfPath(Remaining)) {
        Recursive = Entry->Recursive != 0;
      }
      ConnectWithDispatch(Handle, Remaining, Recursive);
      if (DevPathIsEndOfPath(Remaining) || Handle == Previous) {
        break;
      }
      Previous = Handle;
      Remaining = Path;
      Status = gBootServices->LocateDevicePath(&gDevicePathGuid, &Remaining, &Handle);
    }
    gBootServices->FreePool(Path);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ConnectOnEvent10011(UINT32 EventCode, UINT32 Phase, UINT64 Argument, UINT32 SecondArgument) {
  RefreshResumeFlags();
  if (!FastResume()) {
    ConnectDeviceList(RootPort1C3ConnectList);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ConnectOnEvent10021(UINT32 EventCode, UINT32 Phase, UINT64 Argument, UINT32 SecondArgument) {
  RefreshResumeFlags();
  if (!FastResume()) {
    ConnectDeviceList(StorageConnectList);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ConnectOnEvent10029(UINT32 EventCode, UINT32 Phase, UINT64 Argument, UINT32 SecondArgument) {
  RefreshResumeFlags();
  if (!FastResume()) {
    ConnectDeviceList(PciConnectList);
  }
  return EFI_SUCCESS;
}

VOID EFIAPI DeferredConnectCheck(EFI_EVENT Event, VOID *Context) {
  RefreshResumeFlags();
  if (!FastResume()) {
    return;
  }
  if (StatusRequestsConnect()) {
    ConnectDeviceList(RootPort1C3ConnectList);
    ConnectDeviceList(PciConnectList);
  }
}
