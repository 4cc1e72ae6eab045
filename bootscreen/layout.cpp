// The layout of one display (a frame with header, body and footer lists) and the line store
// the other files add their texts through.
#include "bootscreen/internal.h"
#include "uefi/protocol/console.h"

DIAG_WINDOW *gFrame;
DIAG_LIST *gHeader, *gBody, *gFooter;

namespace {

struct Region {
  UINT64 Top;
  UINT64 Bottom;
};
CONST Region kRegions[] = {{0, 5}, {6, 22}, {23, 24}};

} // namespace

EFI_STATUS CreateScreenLayout(VOID) {
  // Lines that arrive while the layout is being built find none and are dropped. The records
  // of an earlier layout stay where they are.
  gFrame = nullptr;
  gHeader = gBody = gFooter = nullptr;

  CHAR16 *blank = (CHAR16 *)PoolAllocZero(2 * sizeof(CHAR16));
  DIAG_WINDOW *frame = (DIAG_WINDOW *)PoolAllocZero(sizeof(DIAG_WINDOW));
  DIAG_LIST *lists[3];
  CHAR16 **lines[3] = {nullptr, nullptr, nullptr};
  BOOLEAN ok = blank != nullptr && frame != nullptr;
  for (UINTN i = 0; i < 3; ++i) {
    lists[i] = (DIAG_LIST *)PoolAllocZero(sizeof(DIAG_LIST));
    ok = ok && lists[i] != nullptr;
  }
  if (blank != nullptr) {
    blank[0] = u' ';
  }

  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *conOut = gSystemTable->ConOut;
  if (conOut != nullptr) {
    conOut->SetAttribute(conOut, ATTR_TEXT);
  }
  ClearScreenBlack();
  for (UINTN i = 0; ok && i < 3; ++i) {
    lines[i] = (CHAR16 **)PoolAlloc(sizeof(CHAR16 *));
    ok = lines[i] != nullptr;
    if (ok) {
      lines[i][0] = blank;
    }
  }
  if (!ok) {
    for (UINTN i = 0; i < 3; ++i) {
      PoolFree(lines[i]);
      PoolFree(lists[i]);
    }
    PoolFree(frame);
    PoolFree(blank);
    return EFI_OUT_OF_RESOURCES;
  }
  ClearScreenBlack();
  if (conOut != nullptr) {
    conOut->EnableCursor(conOut, FALSE);
  }

  frame->Header.Parent = nullptr;
  frame->Header.Kind = DIAG_RECORD_FRAME;
  frame->Header.Id = FRAME_ID;
  frame->Header.Left = 0;
  frame->Header.Top = 0;
  frame->Header.Right = SCREEN_COLUMNS - 1;
  frame->Header.Bottom = SCREEN_ROWS - 1;
  frame->BorderAttribute = ATTR_BLACK;
  frame->TitleAttribute = ATTR_TEXT;
  frame->FillAttribute = ATTR_BLACK;
  DrawWindow(frame);
  for (UINTN i = 0; i < 3; ++i) {
    if (EFI_ERROR(CreateList(frame, i, kRegions[i].Top, kRegions[i].Bottom, lines[i], 1, 0, lists[i]))) {
      // A list the frame could not take is still drawn and used; only the frame misses it.
      DrawList(lists[i]);
    }
  }
  gFrame = frame;
  gHeader = lists[REGION_HEADER];
  gBody = lists[REGION_BODY];
  gFooter = lists[REGION_FOOTER];
  return EFI_SUCCESS;
}

EFI_STATUS AddScreenLine(CONST CHAR16 *First, CONST CHAR16 *Second, UINT64 Region) {
  if (First == nullptr && Second == nullptr) {
    return EFI_SUCCESS;
  }
  if (Region > REGION_FOOTER) {
    return EFI_SUCCESS;
  }
  DIAG_LIST *list = Region == REGION_HEADER ? gHeader : Region == REGION_BODY ? gBody : gFooter;
  if (list == nullptr) {
    return EFI_NOT_READY;
  }
  if (Region == REGION_HEADER && list->LineCount >= HEADER_CAPACITY) {
    return EFI_OUT_OF_RESOURCES;
  }

  UINTN firstLength = First != nullptr ? WideStrLen(First) : 0;
  UINTN secondLength = Second != nullptr ? WideStrLen(Second) : 0;
  UINTN capacity = firstLength + secondLength + 2;
  CHAR16 *line = (CHAR16 *)PoolAllocZero(capacity * sizeof(CHAR16));
  if (line == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (First != nullptr) {
    WideStrCopyBounded(line, capacity, First);
  }
  if (Second != nullptr) {
    WideStrAppendBounded(line, capacity, Second);
  }

  if (Region == REGION_FOOTER) {
    // The footer holds one line; the one it replaces stays allocated with the layout.
    list->Lines[0] = line;
    return RefreshList(list);
  }
  EFI_STATUS status = AppendPointer((VOID ***)&list->Lines, &list->LineCount, line);
  if (EFI_ERROR(status)) {
    PoolFree(line);
    return status;
  }
  if (Region == REGION_BODY && list->LineCount > BODY_VISIBLE) {
    list->FirstShownLine = list->LineCount - BODY_VISIBLE;
  }
  return RefreshList(list);
}
