// Onboard network stop, event 0x10045: before the boot manager starts an option on one of the
// internal disks, the onboard LAN's Simple Network interface is shut down and stopped, so the
// loader finds it idle.
#include "bootpolicy/internal.h"
#include "lib/devicepath/devicepath.h"
#include "uefi/protocol/loaded_image.h"
#include "uefi/protocol/simple_network.h"

namespace {

CONST EFI_GUID gSimpleNetworkGuid = EFI_SIMPLE_NETWORK_PROTOCOL_GUID;
CONST EFI_GUID gNii31Guid = EFI_NETWORK_INTERFACE_IDENTIFIER_PROTOCOL_GUID_31;
CONST EFI_GUID gDevicePathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;

// Texts as the device path conversion writes them (upper-case hexadecimal digits).
CONST CHAR16 *CONST InternalDiskPrefixes[] = {
    u"PciRoot(0x0)/Pci(0x17,0x0)/Sata(0x0,0x0,0x0)",
    u"PciRoot(0x0)/Pci(0x1C,0x4)/Pci(0x0,0x0)",
    u"PciRoot(0x0)/Pci(0x17,0x0)/Sata(0x2,0x0,0x0)",
    u"PciRoot(0x0)/Pci(0x1D,0x0)/Pci(0x0,0x0)",
};
CONST CHAR16 kOnboardNetwork[] = u"PciRoot(0x0)/Pci(0x1F,0x6)";

BOOLEAN StartsWith(CONST CHAR16 *Text, CONST CHAR16 *Prefix) {
  UINTN Length = WideStrLen(Prefix);
  return WideStrCompareN(Text, Prefix, Length) == 0;
}

BOOLEAN IsInternalDisk(CONST CHAR16 *Text) {
  for (CONST CHAR16 *Prefix : InternalDiskPrefixes) {
    if (StartsWith(Text, Prefix)) {
      return TRUE;
    }
  }
  return FALSE;
}

VOID StopFirstOnboardInterface(EFI_HANDLE *Handles, UINTN Count, CHAR16 **Text) {
  for (UINTN Index = 0; Index < Count; ++Index) {
    EFI_DEVICE_PATH_PROTOCOL *Path = nullptr;
    if (EFI_ERROR(gBootServices->HandleProtocol(Handles[Index], &gDevicePathGuid, (VOID **)&Path)) || Path == nullptr) {
      continue;
    }
    PoolFree(*Text);
    *Text = DevPathToText(Path, FALSE, FALSE);
    if (*Text == nullptr || !StartsWith(*Text, kOnboardNetwork)) {
      continue;
    }
    EFI_DEVICE_PATH_PROTOCOL *Remaining = Path;
    EFI_HANDLE Undi = nullptr;
    EFI_SIMPLE_NETWORK_PROTOCOL *Network = nullptr;
    if (EFI_ERROR(gBootServices->LocateDevicePath(&gNii31Guid, &Remaining, &Undi)) ||
        EFI_ERROR(gBootServices->HandleProtocol(Handles[Index], &gSimpleNetworkGuid, (VOID **)&Network)) ||
        Network == nullptr) {
      continue;
    }
    if (!EFI_ERROR(Network->Shutdown(Network))) {
      Network->Stop(Network);
    }
    return;
  }
}

} // namespace

EFI_STATUS EFIAPI StopOnboardNetwork(UINT32 EventCode, UINT32 Phase, UINT64 Argument, UINT32 SecondArgument) {
  // The argument is the address of the boot option's path pointer; either may be missing.
  EFI_DEVICE_PATH_PROTOCOL *CONST *BootPath = (EFI_DEVICE_PATH_PROTOCOL * CONST *)(UINTN)Argument;
  if (BootPath == nullptr || *BootPath == nullptr) {
    return EFI_SUCCESS;
  }
  // The path arrives without its length: the boot manager hands over only the path of an option
  // it validated, one that ends in an end node inside the option.
  CHAR16 *Text = DevPathToText(*BootPath, FALSE, FALSE);
  if (Text == nullptr) {
    return EFI_SUCCESS;
  }
  if (IsInternalDisk(Text)) {
    UINTN Count = 0;
    EFI_HANDLE *Handles = nullptr;
    if (!EFI_ERROR(gBootServices->LocateHandleBuffer(ByProtocol, &gSimpleNetworkGuid, nullptr, &Count, &Handles))) {
      StopFirstOnboardInterface(Handles, Count, &Text);
      gBootServices->FreePool(Handles);
    }
  }
  PoolFree(Text);
  return EFI_SUCCESS;
}
