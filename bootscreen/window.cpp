// Drawing on the text grid: filled rectangles, the frame and the region lists. Every routine
// leaves the console attribute as it found it.
#include "bootscreen/internal.h"
#include "lib/support/print.h"
#include "uefi/protocol/console.h"

namespace {

#define FULL_BLOCK     0x2588
#define BOX_DOWN_RIGHT 0x250C
#define BOX_DOWN_LEFT  0x2510
#define BOX_UP_RIGHT   0x2514
#define BOX_UP_LEFT    0x2518
#define BOX_HORIZONTAL 0x2500
#define BOX_VERTICAL   0x2502

// Zero stands in when there is no console or mode. The cast through UINT32 keeps a negative
// Attribute from sign-extending into the upper half.
UINT64 CurrentAttribute(VOID) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *conOut = gSystemTable->ConOut;
  return conOut != nullptr && conOut->Mode != nullptr ? (UINT64)(UINT32)conOut->Mode->Attribute : 0;
}

VOID SetAttribute(UINT64 Attribute) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *conOut = gSystemTable->ConOut;
  if (conOut != nullptr) {
    conOut->SetAttribute(conOut, (UINTN)Attribute);
  }
}

VOID PutChar(UINT64 Column, UINT64 Row, CHAR16 Glyph) {
  PrintAt(Column, Row, u"%c", Glyph);
}

// Prints the list's lines from its first shown line, one per row from the top.
VOID PrintLines(DIAG_LIST *List) {
  UINT64 row = List->Header.Top;
  for (UINT64 i = List->FirstShownLine; i < List->LineCount && row <= List->Header.Bottom; ++i, ++row) {
    PrintAt(List->Header.Left, row, u"%s", List->Lines[i]);
  }
}

// Also false for an empty list, since no index is below a LineCount of 0; callers may then use
// LineCount - 1.
BOOLEAN ValidSelection(CONST DIAG_LIST *List) {
  return List->SelectedLine < List->LineCount;
}

} // namespace

VOID ClearScreenBlack(VOID) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *conOut = gSystemTable->ConOut;
  if (conOut == nullptr) {
    return;
  }
  UINT64 saved = CurrentAttribute();
  // ClearScreen fills with the background currently set, so black has to be selected first.
  SetAttribute(ATTR_BLACK);
  conOut->ClearScreen(conOut);
  SetAttribute(saved);
}

// Both corners are inclusive, and a rectangle whose Right is below Left or Bottom below Top draws
// nothing. Only the background bits of Attribute count.
EFI_STATUS FillRectangle(UINT64 Left, UINT64 Top, UINT64 Right, UINT64 Bottom, UINT64 Attribute) {
  UINT64 saved = CurrentAttribute();
  UINT64 background = (Attribute >> 4) & 0x07;
  // Foreground and background get the same colour, so the full block paints a solid cell: 0x1F
  // gives background 1 and attribute 0x11.
  SetAttribute((background << 4) | background);
  for (UINT64 row = Top; row <= Bottom; ++row) {
    for (UINT64 column = Left; column <= Right; ++column) {
      PutChar(column, row, FULL_BLOCK);
    }
  }
  SetAttribute(saved);
  return EFI_SUCCESS;
}

EFI_STATUS DrawWindow(DIAG_WINDOW *Frame) {
  CONST DIAG_RECORD_HEADER &h = Frame->Header;
  UINT64 saved = CurrentAttribute();
  SetAttribute(Frame->BorderAttribute);
  PutChar(h.Left, h.Top, BOX_DOWN_RIGHT);
  PutChar(h.Right, h.Top, BOX_DOWN_LEFT);
  PutChar(h.Left, h.Bottom, BOX_UP_RIGHT);
  PutChar(h.Right, h.Bottom, BOX_UP_LEFT);
  // Runs strictly between the corners, so the corner glyphs already drawn survive.
  for (UINT64 column = h.Left + 1; column < h.Right; ++column) {
    PutChar(column, h.Top, BOX_HORIZONTAL);
    PutChar(column, h.Bottom, BOX_HORIZONTAL);
  }
  for (UINT64 row = h.Top + 1; row < h.Bottom; ++row) {
    PutChar(h.Left, row, BOX_VERTICAL);
    PutChar(h.Right, row, BOX_VERTICAL);
  }
  FillRectangle(h.Left + 1, h.Top + 1, h.Right - 1, h.Bottom - 1, Frame->FillAttribute);
  SetAttribute(saved);
  return EFI_SUCCESS;
}

// Lines and List are kept by pointer, not copied, so both must outlive the frame's use of them.
// The list spans the full screen width whatever the frame's own columns are.
EFI_STATUS CreateList(DIAG_WINDOW *Frame, UINT64 Id, UINT64 Top, UINT64 Bottom, CHAR16 **Lines, UINT64 LineCount,
                      UINT64 SelectedLine, DIAG_LIST *List) {
  if (SelectedLine >= LineCount) {
    return EFI_INVALID_PARAMETER;
  }
  List->Header.Parent = Frame;
  List->Header.Kind = DIAG_RECORD_LIST;
  List->Header.Id = Id;
  List->Header.Left = 0;
  List->Header.Right = SCREEN_COLUMNS - 1;
  List->Header.Top = Top;
  List->Header.Bottom = Bottom;
  List->Lines = Lines;
  List->LineCount = LineCount;
  List->SelectedLine = SelectedLine;
  List->FirstShownLine = 0;
  List->NormalAttribute = ATTR_TEXT;
  List->SelectedAttribute = ATTR_TEXT;
  // Without a frame the list is just drawn. If the append fails, List is filled in but neither
  // attached nor drawn.
  if (Frame != nullptr) {
    EFI_STATUS status = AppendPointer((VOID ***)&Frame->Children, &Frame->ChildCount, List);
    if (EFI_ERROR(status)) {
      return status;
    }
  }
  return DrawList(List);
}

// Paints in layers: blank region, then the visible lines, then the selected row again in its own
// attribute.
EFI_STATUS DrawList(DIAG_LIST *List) {
  if (!ValidSelection(List)) {
    return EFI_INVALID_PARAMETER;
  }
  CONST DIAG_RECORD_HEADER &h = List->Header;
  UINT64 saved = CurrentAttribute();
  FillRectangle(h.Left, h.Top, h.Right, h.Bottom, List->NormalAttribute);
  SetAttribute(List->NormalAttribute);
  PrintLines(List);
  SetAttribute(List->SelectedAttribute);
  UINT64 row = h.Top - List->FirstShownLine + List->SelectedLine;
  if (List->SelectedLine >= List->FirstShownLine && row >= h.Top && row <= h.Bottom) {
    FillRectangle(h.Left, row, h.Right, row, List->SelectedAttribute);
    PrintAt(h.Left, row, u"%s", List->Lines[List->SelectedLine]);
  }
  SetAttribute(saved);
  return EFI_SUCCESS;
}

// Meant for use after a line was appended. An unscrolled list needs one row printed, which avoids
// repainting the region; a scrolled one may have moved every row, so it is redrawn whole.
EFI_STATUS RefreshList(DIAG_LIST *List) {
  if (!ValidSelection(List)) {
    return EFI_INVALID_PARAMETER;
  }
  CONST DIAG_RECORD_HEADER &h = List->Header;
  UINT64 saved = CurrentAttribute();
  if (List->FirstShownLine != 0) {
    FillRectangle(h.Left, h.Top, h.Right, h.Bottom, List->NormalAttribute);
    SetAttribute(List->NormalAttribute);
    PrintLines(List);
  } else {
    // Only the newest line, over what its row holds.
    SetAttribute(List->NormalAttribute);
    // With Top 3 and 4 lines the newest goes to row 6; past Bottom nothing is printed.
    UINT64 row = h.Top + List->LineCount - 1;
    if (row <= h.Bottom) {
      PrintAt(h.Left, row, u"%s", List->Lines[List->LineCount - 1]);
    }
  }
  SetAttribute(saved);
  return EFI_SUCCESS;
}

EFI_STATUS AppendPointer(VOID ***Array, UINT64 *Count, VOID *Item) {
  VOID **grown = (VOID **)PoolAlloc((UINTN)(*Count + 1) * sizeof(VOID *));
  if (grown == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (*Count != 0) {
    MemCopy(grown, *Array, (UINTN)*Count * sizeof(VOID *));
  }
  grown[*Count] = Item;
  PoolFree(*Array);
  *Array = grown;
  *Count += 1;
  return EFI_SUCCESS;
}
