// The display switch: 640 x 480 graphics with the text mode of 8 x 19 cells over it, and the
// way back to the modes the screen found.
#include "bootscreen/internal.h"
#include "uefi/protocol/console.h"
#include "uefi/protocol/graphics_output.h"

// Picks a 640 x 480 graphics mode and the text mode whose cell grid fits it, and later puts the
// earlier modes back. SwitchDisplayMode records the current modes in these globals and sets
// gDisplayModeChanged only once it has gone on to switch. RestoreDisplayMode returns at once
// without that flag, so it may be called when no switch took place.
UINT8 gDisplayModeChanged;
INT32 gSavedTextMode;
UINT32 gSavedGraphicsMode;
INT32 gSavedAttribute;

namespace {

CONST EFI_GUID gGraphicsOutputGuid = EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID;

#define WANTED_WIDTH  640
#define WANTED_HEIGHT 480
#define CELL_WIDTH    8
#define CELL_HEIGHT   19

EFI_GRAPHICS_OUTPUT_PROTOCOL *GraphicsOutput(VOID) {
  EFI_GRAPHICS_OUTPUT_PROTOCOL *gop = nullptr;
  if (EFI_ERROR(gBootServices->LocateProtocol(&gGraphicsOutputGuid, nullptr, (VOID **)&gop))) {
    return nullptr;
  }
  return gop;
}

} // namespace

VOID SwitchDisplayMode(VOID) {
  EFI_GRAPHICS_OUTPUT_PROTOCOL *gop = GraphicsOutput();
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *conOut = gSystemTable->ConOut;
  if (gop == nullptr || gop->Mode == nullptr || conOut == nullptr || conOut->Mode == nullptr) {
    return;
  }
  gSavedTextMode = conOut->Mode->Mode;
  gSavedGraphicsMode = gop->Mode->Mode;

  // Keep the current mode when it is 640 x 480, else take the last 640 x 480 mode listed.
  UINT32 chosen = gop->Mode->Mode;
  // The size follows the chosen mode because the text mode is matched against it below. It stays 0
  // x 0 when the current mode carries no information and no listed mode fits.
  UINT32 width = 0;
  UINT32 height = 0;
  if (gop->Mode->Info != nullptr) {
    width = gop->Mode->Info->HorizontalResolution;
    height = gop->Mode->Info->VerticalResolution;
  }
  for (UINT32 i = 0; i < gop->Mode->MaxMode; ++i) {
    UINTN size = 0;
    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *info = nullptr;
    if (EFI_ERROR(gop->QueryMode(gop, i, &size, &info)) || info == nullptr) {
      continue;
    }
    // Read the resolution before the information goes back to the pool.
    BOOLEAN wanted = info->HorizontalResolution == WANTED_WIDTH && info->VerticalResolution == WANTED_HEIGHT;
    PoolFree(info);
    if (wanted) {
      chosen = i;
      width = WANTED_WIDTH;
      height = WANTED_HEIGHT;
      if (i == gop->Mode->Mode) {
        break;
      }
    }
  }

  INT32 textMode = -1;
  for (INT32 j = 0; j < conOut->Mode->MaxMode; ++j) {
    UINTN columns = 0;
    UINTN rows = 0;
    if (EFI_ERROR(conOut->QueryMode(conOut, (UINTN)j, &columns, &rows))) {
      continue;
    }
    // For 640 x 480 this asks for 640 / 8 = 80 columns and 480 / 19 = 25 rows; the division drops
    // the 5 pixel rows left over. If the current mode was kept at 800 x 600, it asks for 100 x 31.
    if (columns == width / CELL_WIDTH && rows == height / CELL_HEIGHT) {
      textMode = j;
      break;
    }
  }
  // No mode has been set up to here, so giving up leaves the display as it was found.
  if (textMode < 0) {
    return;
  }

  conOut->EnableCursor(conOut, FALSE);
  conOut->SetMode(conOut, (UINTN)textMode);
  gop->SetMode(gop, chosen);
  gDisplayModeChanged = 1;
  gSavedAttribute = conOut->Mode->Attribute;
}

VOID RestoreDisplayMode(VOID) {
  if (!gDisplayModeChanged) {
    return;
  }
  EFI_GRAPHICS_OUTPUT_PROTOCOL *gop = GraphicsOutput();
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *conOut = gSystemTable->ConOut;
  if (gop == nullptr || conOut == nullptr) {
    return;
  }
  // The cast through UINT32 keeps a negative value from being sign-extended into a 64-bit UINTN.
  conOut->SetAttribute(conOut, (UINTN)(UINT32)gSavedAttribute);
  gop->SetMode(gop, gSavedGraphicsMode);
  conOut->SetMode(conOut, (UINTN)gSavedTextMode);
}
