// The text console: a character grid with an attribute per cell, a cursor, and the line
// discipline of a real console (CR, LF, BS, wrap at the right edge, scroll at the bottom).
#include "sim/devices/console.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "sim/core/firmware.h"

namespace sim::platform {
namespace {

// Models a text screen behind the Simple Text Output protocol: the static entry points turn `This`
// back into the Console and call its members. Text passes through DoOutputString to Put and
// LineFeed, which together keep the grid, the cursor and the pending wrap in step. Services that
// can be made to fail ask Fails before they touch the grid or the mode record, so a failed call
// leaves the screen as it was. A string with a visible glyph also leaves a copy of the row it
// started on, which DrawnText spells out later.
constexpr char16_t kNarrowMarker = 0xFFF0;
// The two markers switch wide output off and on inside a string and take no cell themselves.
constexpr char16_t kWideMarker = 0xFFF1;
// The attribute bit that makes glyphs two columns wide. Blank cells are filled with the attribute
// masked by 0x7F, so they never carry it.
constexpr uint8_t kWideAttribute = 0x80;

Console *Self(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *p) {
  return Console::From(p);
}

// This and the entry points below answer a null `This` themselves, before anything is looked up
// from it.
EFI_STATUS EFIAPI ConReset(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, BOOLEAN Ext) {
  return This ? Self(This)->Reset(Ext) : EFI_INVALID_PARAMETER;
}
EFI_STATUS EFIAPI ConOutputString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, CONST CHAR16 *s) {
  return This ? Self(This)->DoOutputString(s) : EFI_INVALID_PARAMETER;
}
EFI_STATUS EFIAPI ConTestString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, CONST CHAR16 *s) {
  // Accepts any string that is not null; its characters are not examined.
  return This && s ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
}
EFI_STATUS EFIAPI ConQueryMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN m, UINTN *c, UINTN *r) {
  return This ? Self(This)->QueryMode(m, c, r) : EFI_INVALID_PARAMETER;
}
EFI_STATUS EFIAPI ConSetMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN m) {
  return This ? Self(This)->SetMode(m) : EFI_INVALID_PARAMETER;
}
EFI_STATUS EFIAPI ConSetAttribute(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN a) {
  return This ? Self(This)->DoSetAttribute(a) : EFI_INVALID_PARAMETER;
}
EFI_STATUS EFIAPI ConClearScreen(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This) {
  return This ? Self(This)->ClearScreen() : EFI_INVALID_PARAMETER;
}
EFI_STATUS EFIAPI ConSetCursorPosition(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN c, UINTN r) {
  return This ? Self(This)->DoSetCursorPosition(c, r) : EFI_INVALID_PARAMETER;
}
EFI_STATUS EFIAPI ConEnableCursor(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, BOOLEAN v) {
  return This ? Self(This)->EnableCursor(v) : EFI_INVALID_PARAMETER;
}

} // namespace

Console::Console(std::vector<Mode> modes) : modes_(std::move(modes)) {
  // Mode 0 must be usable, because the constructor and Reset select it without a check. If the
  // list starts with an empty mode, 80x25 goes in front: 0x0 and 100x31 become modes 1 and 2, and
  // MaxMode is 3.
  if (modes_.empty() || modes_[0].columns == 0) {
    modes_.insert(modes_.begin(), Mode{80, 25});
  }
  // The protocol points straight at `mode_`, so callers see cursor and attribute changes at once,
  // and the console must not move in memory while the protocol is in use.
  wrap_.proto = {ConReset,        ConOutputString, ConTestString,        ConQueryMode,    ConSetMode,
                 ConSetAttribute, ConClearScreen,  ConSetCursorPosition, ConEnableCursor, &mode_};
  wrap_.self = this;
  mode_ = {};
  mode_.MaxMode = (INT32)modes_.size();
  mode_.Mode = 0;
  // Set before Resize, which fills the new grid with this attribute.
  mode_.Attribute = 0x07;
  mode_.CursorVisible = TRUE;
  Resize(modes_[0].columns, modes_[0].rows);
}

void Console::Resize(uint32_t cols, uint32_t rows) {
  cols_ = cols;
  rows_ = rows;
  // The old contents are dropped, not carried over. Cursor and pending wrap are cleared with them,
  // as they may lie outside the new size.
  grid_.assign((size_t)cols * rows, Cell{u' ', (uint8_t)(mode_.Attribute & 0x7F), false});
  mode_.CursorColumn = 0;
  mode_.CursorRow = 0;
  pending_wrap_ = false;
}

// A row's cells as UTF-8, trailing blanks dropped: a wide glyph's tail is no character and an
// empty cell shows a blank. Rows of plain ASCII, nearly all of them, are spelled directly.
std::string Console::CellsText(const Cell *cells, size_t count) {
  // Only the end is trimmed; blanks between words stay. The tail of a wide glyph at the end goes,
  // but the glyph itself stops the loop.
  while (count > 0 && (cells[count - 1].wide_tail || cells[count - 1].ch == u' ' || cells[count - 1].ch == 0)) {
    --count;
  }
  std::string s;
  s.reserve(count);
  for (size_t c = 0; c < count; ++c) {
    char16_t ch = cells[c].ch;
    // The first character outside ASCII discards what was built so far and converts the whole row
    // in one go.
    if (ch >= 0x80) {
      std::u16string units;
      units.reserve(count);
      for (size_t k = 0; k < count; ++k) {
        if (!cells[k].wide_tail) {
          units.push_back(cells[k].ch ? cells[k].ch : u' ');
        }
      }
      return Narrow(units);
    }
    if (!cells[c].wide_tail) {
      s.push_back(ch ? (char)ch : ' ');
    }
  }
  return s;
}

std::string Console::RowText(uint32_t row) const {
  if (row >= rows_) {
    return "";
  }
  return CellsText(grid_.data() + (size_t)row * cols_, cols_);
}

// Drawn rows are stored as 32-bit words and copied bytewise; this holds one cell to one word and
// makes such copies valid.
static_assert(sizeof(Console::Cell) == sizeof(uint32_t) && std::is_trivially_copyable_v<Console::Cell>);

std::string Console::DrawnText(const Drawn &d) const {
  std::vector<Cell> cells(d.count);
  // `block` selects the storage block and `first` counts cells from its start. The words are
  // copied into real cells before they are read.
  std::memcpy(static_cast<void *>(cells.data()), drawn_cells_[d.block].cells.get() + d.first, d.count * sizeof(Cell));
  return CellsText(cells.data(), d.count);
}

std::string Console::Text() const {
  return GridText(grid_, cols_, rows_);
}

std::string Console::GridText(const std::vector<Cell> &grid, uint32_t cols, uint32_t rows) {
  std::string s;
  // Stops at the last complete row if the grid holds fewer cells than the given size calls for.
  for (uint32_t r = 0; r < rows && (size_t)(r + 1) * cols <= grid.size(); ++r) {
    s += CellsText(grid.data() + (size_t)r * cols, cols);
    s += '\n';
  }
  return s;
}

std::string Console::AttributeText() const {
  static const char kHex[] = "0123456789ABCDEF";
  std::string s;
  for (uint32_t r = 0; r < rows_; ++r) {
    for (uint32_t c = 0; c < cols_; ++c) {
      uint8_t a = grid_[r * cols_ + c].attr;
      // Two hex digits per cell, so 0x1F is written "1F". Nothing is trimmed: 80 columns give 160
      // characters before the newline.
      s += kHex[a >> 4];
      s += kHex[a & 15];
    }
    s += "\n";
  }
  return s;
}

EFI_STATUS Console::Reset(bool extended) {
  EFI_STATUS st;
  if (Fails("Reset", &st)) {
    return st;
  }
  mode_.Attribute = 0x07;
  mode_.Mode = 0;
  Resize(modes_[0].columns, modes_[0].rows);
  mode_.CursorVisible = TRUE;
  return EFI_SUCCESS;
}

// Moves to the start of the next line, scrolling the grid up at the bottom.
void Console::LineFeed() {
  // The column is left alone here; Put and the CR case set it to 0 themselves.
  pending_wrap_ = false;
  if ((uint32_t)mode_.CursorRow + 1 < rows_) {
    ++mode_.CursorRow;
    return;
  }
  // On the bottom row the top row is removed and a blank one added, so the grid keeps its size and
  // the cursor stays where it is.
  grid_.erase(grid_.begin(), grid_.begin() + cols_);
  grid_.insert(grid_.end(), cols_, Cell{u' ', (uint8_t)(mode_.Attribute & 0x7F), false});
  ++scrolls_;
}

void Console::Put(char16_t ch, bool wide) {
  uint32_t need = wide ? 2 : 1;
  // A glyph written in the last column leaves the cursor there; the wrap happens when the next
  // glyph comes, so the bottom-right cell can be written without scrolling the screen.
  if (pending_wrap_ || (uint32_t)mode_.CursorColumn + need > cols_) {
    mode_.CursorColumn = 0;
    LineFeed();
  }
  uint8_t attr = (uint8_t)mode_.Attribute;
  // Taken only after a possible LineFeed, since scrolling shifts the cells and would leave an
  // earlier reference wrong.
  Cell &c = grid_[mode_.CursorRow * cols_ + mode_.CursorColumn];
  c = Cell{ch, attr, false};
  if (wide) {
    // The second column holds a tail cell, which CellsText skips so the glyph is spelled once.
    grid_[mode_.CursorRow * cols_ + mode_.CursorColumn + 1] = Cell{u' ', attr, true};
  }
  // In 80 columns, a narrow glyph at 79 or a wide one at 78 reaches 80: the cursor rests at 79 and
  // the wrap is left pending.
  if ((uint32_t)mode_.CursorColumn + need >= cols_) {
    mode_.CursorColumn = (INT32)cols_ - 1;
    pending_wrap_ = true;
  } else {
    mode_.CursorColumn += (INT32)need;
  }
}

EFI_STATUS Console::OutputString(const char16_t *s) {
  return DoOutputString(s);
}

EFI_STATUS Console::DoOutputString(const char16_t *s) {
  EFI_STATUS st;
  if (!s) {
    return EFI_INVALID_PARAMETER;
  }
  if (Fails("OutputString", &st)) {
    return st;
  }
  // Noted before the loop, as the text may move the cursor to other rows.
  uint32_t first_row = (uint32_t)mode_.CursorRow;
  bool glyph = false;
  // Stops after 1,048,576 characters even if no terminator was found.
  for (size_t i = 0; s[i] && i < (1u << 20); ++i) {
    char16_t ch = s[i];
    // Blanks, control characters and width markers do not count, so a string that only clears or
    // moves leaves no drawn row.
    glyph = glyph || (ch > u' ' && ch != kNarrowMarker && ch != kWideMarker);
    switch (ch) {
    case u'\r':
      mode_.CursorColumn = 0;
      pending_wrap_ = false;
      break;
    case u'\n':
      LineFeed();
      break;
    case u'\b':
      // Backspace moves the cursor one column left and erases nothing; at column 0 it stays.
      pending_wrap_ = false;
      if (mode_.CursorColumn > 0) {
        --mode_.CursorColumn;
      }
      break;
    case kNarrowMarker:
      wide_ = false;
      break;
    case kWideMarker:
      // Kept in the console, so it holds for later strings until the narrow marker comes.
      wide_ = true;
      break;
    default:
      Put(ch, wide_ || (mode_.Attribute & kWideAttribute) != 0);
      break;
    }
  }
  if (glyph && first_row < rows_) {
    // The row's cells as they are now (a copy), spelled only if a report asks.
    if (drawn_cells_.empty() || drawn_cells_.back().size - drawn_cells_.back().used < cols_) {
      // A row is never split over two blocks. When the current one lacks room for a full row a new
      // one is opened, at least one row large.
      size_t size = std::max<size_t>(kDrawnBlockCells, cols_);
      drawn_cells_.push_back({std::make_unique_for_overwrite<uint32_t[]>(size), 0, size});
    }
    DrawnBlock &block = drawn_cells_.back();
    size_t first = block.used;
    block.used += cols_;
    std::memcpy(block.cells.get() + first, grid_.data() + (size_t)first_row * cols_, cols_ * sizeof(Cell));
    // Stores the number of trace records at this moment, which lets a reader place the row after
    // the request that led to it. The width is stored too, since a later mode may have another.
    drawn_.push_back(
        {fw_ ? fw_->trace().Records().size() : 0, first_row, (uint32_t)(drawn_cells_.size() - 1), first, cols_});
  }
  return EFI_SUCCESS;
}

EFI_STATUS Console::QueryMode(UINTN mode, UINTN *columns, UINTN *rows) {
  EFI_STATUS st;
  if (!columns || !rows) {
    return EFI_INVALID_PARAMETER;
  }
  if (Fails("QueryMode", &st)) {
    return st;
  }
  // A mode listed with zero columns keeps its number but is reported as unsupported, here and in
  // SetMode.
  if (mode >= modes_.size() || modes_[mode].columns == 0) {
    return EFI_UNSUPPORTED;
  }
  *columns = modes_[mode].columns;
  *rows = modes_[mode].rows;
  return EFI_SUCCESS;
}

EFI_STATUS Console::SetMode(UINTN mode) {
  // Logged before the failure and range checks, so refused calls are recorded too, as in
  // DoSetAttribute and EnableCursor.
  display_calls_.Add("SetMode", mode);
  EFI_STATUS st;
  if (Fails("SetMode", &st)) {
    return st;
  }
  if (mode >= modes_.size() || modes_[mode].columns == 0) {
    return EFI_UNSUPPORTED;
  }
  mode_.Mode = (INT32)mode;
  // Changing the mode blanks the screen and homes the cursor, even when the same mode is set
  // again; the attribute is kept.
  Resize(modes_[mode].columns, modes_[mode].rows);
  return EFI_SUCCESS;
}

EFI_STATUS Console::SetAttribute(UINTN attribute) {
  return DoSetAttribute(attribute);
}

EFI_STATUS Console::DoSetAttribute(UINTN attribute) {
  display_calls_.Add("SetAttribute", attribute);
  EFI_STATUS st;
  if (Fails("SetAttribute", &st)) {
    return st;
  }
  // Bits 0-3 foreground, 4-6 background, bit 7 wide glyphs; nothing above.
  if (attribute > 0xFF) {
    return EFI_UNSUPPORTED;
  }
  mode_.Attribute = (INT32)attribute;
  return EFI_SUCCESS;
}

EFI_STATUS Console::ClearScreen() {
  EFI_STATUS st;
  if (Fails("ClearScreen", &st)) {
    return st;
  }
  for (Cell &c : grid_) {
    // Blanks take the current attribute, so clearing paints the screen in the background colour
    // last set.
    c = Cell{u' ', (uint8_t)(mode_.Attribute & 0x7F), false};
  }
  mode_.CursorColumn = 0;
  mode_.CursorRow = 0;
  pending_wrap_ = false;
  return EFI_SUCCESS;
}

EFI_STATUS Console::SetCursorPosition(UINTN column, UINTN row) {
  return DoSetCursorPosition(column, row);
}

EFI_STATUS Console::DoSetCursorPosition(UINTN column, UINTN row) {
  EFI_STATUS st;
  if (Fails("SetCursorPosition", &st)) {
    return st;
  }
  // Positions count from 0: on 80x25 the last valid one is column 79, row 24.
  if (column >= cols_ || row >= rows_) {
    return EFI_UNSUPPORTED;
  }
  mode_.CursorColumn = (INT32)column;
  mode_.CursorRow = (INT32)row;
  // Without this, a glyph written after an explicit move would still wrap to the next line first.
  pending_wrap_ = false;
  return EFI_SUCCESS;
}

EFI_STATUS Console::EnableCursor(bool visible) {
  display_calls_.Add("EnableCursor", visible);
  EFI_STATUS st;
  if (Fails("EnableCursor", &st)) {
    return st;
  }
  mode_.CursorVisible = visible ? TRUE : FALSE;
  return EFI_SUCCESS;
}

} // namespace sim::platform
