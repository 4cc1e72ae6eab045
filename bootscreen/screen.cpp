// The screen protocol: the order of work of one display and its restore.
#include "bootscreen/internal.h"
#include "uefi/protocol/boot_logo.h"

namespace {

CONST EFI_GUID gSmbiosGuid = EFI_SMBIOS_PROTOCOL_GUID;
CONST EFI_GUID gBootLogoGuid = EFI_BOOT_LOGO_PROTOCOL_GUID;
CONST EFI_GUID gCorePcdGuid = PCD_PROTOCOL_GUID;

// Tells the platform that no logo is on the screen any more.
#define PCD_NO_LOGO_TOKEN 0x144

VOID ReportNoLogo(VOID) {
  EFI_BOOT_LOGO_PROTOCOL *logo = nullptr;
  if (EFI_ERROR(gBootServices->LocateProtocol(&gBootLogoGuid, nullptr, (VOID **)&logo)) || logo == nullptr) {
    return;
  }
  if (EFI_ERROR(logo->SetBootLogo(logo, nullptr, 0, 0, 0, 0))) {
    return;
  }
  if (gCorePcd == nullptr && EFI_ERROR(gBootServices->LocateProtocol(&gCorePcdGuid, nullptr, (VOID **)&gCorePcd))) {
    gCorePcd = nullptr;
  }
  if (gCorePcd != nullptr) {
    gCorePcd->Set8(PCD_NO_LOGO_TOKEN, 1);
  }
}

} // namespace

EFI_STATUS EFIAPI ShowScreen(DIAG_SCREEN_PROTOCOL *This, UINT64 PromptKind) {
  if (EFI_ERROR(gBootServices->LocateProtocol(&gSmbiosGuid, nullptr, (VOID **)&gSmbios))) {
    gSmbios = nullptr;
  }
  if (gScreenActive) {
    return EFI_SUCCESS;
  }
  ReportNoLogo();
  SwitchDisplayMode();
  gScreenActive = TRUE;
  CreateScreenLayout();
  ClearScreenBlack();
  ScanBlockDevices();
  if (gSmbios != nullptr) {
    ShowSmbiosSummary(PromptKind);
  } else {
    ShowDataHubSummary(PromptKind);
  }
  ClassifyRecordedDevices();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI RestoreScreen(DIAG_SCREEN_PROTOCOL *This) {
  gScreenActive = FALSE;
  RestoreDisplayMode();
  return EFI_SUCCESS;
}
