// Simple Text Output: a real character grid with an attribute per cell, a cursor and the line
// discipline of a console. Every member can be made to answer a given failure status.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/core/faults.h"
#include "sim/devices/display_calls.h"
#include "uefi/protocol/console.h"

namespace sim {
class Firmware;
}

namespace sim::platform {

// ---- Simple Text Output: a character grid with an attribute per cell ----

class Console {
public:
  struct Mode {
    uint32_t columns = 0, rows = 0; // 0 x 0: a mode number the console does not support
  };
  struct Cell {
    char16_t ch = u' ';
    uint8_t attr = 0x07;
    bool wide_tail = false; // right half of a wide glyph
  };
  // Mode 0 must be 80 x 25.
  explicit Console(std::vector<Mode> modes = {{80, 25}, {80, 50}, {100, 31}});
  Console(const Console &) = delete;
  Console &operator=(const Console &) = delete;

  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *protocol() {
    return &wrap_.proto;
  }
  static Console *From(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *p) {
    return reinterpret_cast<Wrap *>(p)->self;
  }
  ServiceFaults &faults() {
    return faults_;
  }
  void SetFirmware(Firmware *fw) {
    fw_ = fw;
  }

  uint32_t columns() const {
    return cols_;
  }
  uint32_t rows() const {
    return rows_;
  }
  const Cell &At(uint32_t column, uint32_t row) const {
    return grid_.at(row * cols_ + column);
  }
  int32_t cursor_column() const {
    return mode_.CursorColumn;
  }
  int32_t cursor_row() const {
    return mode_.CursorRow;
  }
  int32_t attribute() const {
    return mode_.Attribute;
  }
  int32_t mode_number() const {
    return mode_.Mode;
  }
  // One row as UTF-8, trailing blanks dropped.
  std::string RowText(uint32_t row) const;
  // The grid as UTF-8, one line per row.
  std::string Text() const;
  // The same of a copy of a grid (cells row by row).
  static std::string GridText(const std::vector<Cell> &grid, uint32_t cols, uint32_t rows);
  // The grid's cells, row by row, columns() of them a row.
  const std::vector<Cell> &cells() const {
    return grid_;
  }
  // Attributes as two hexadecimal digits per cell, one line per row.
  std::string AttributeText() const;
  uint64_t scrolls() const {
    return scrolls_;
  }
  // SetMode, EnableCursor and SetAttribute as they were called, in one order with the graphics
  // output's SetMode.
  const devices::DisplayCalls &display_calls() const {
    return display_calls_;
  }
  // Every OutputString that put a glyph other than a blank: the row it began on, that row's
  // text after it, and how many trace records the firmware held then (so a report can tell
  // which of the caller's calls came before it). The row's characters are kept as they were and
  // turned into text only when asked for: a full screen draws thousands of them.
  struct Drawn {
    size_t trace_records;
    uint32_t row;
    uint32_t block;      // of the kept cells
    size_t first, count; // in that block
  };
  const std::vector<Drawn> &drawn() const {
    return drawn_;
  }
  std::string DrawnText(const Drawn &d) const;

  // The protocol members (also callable directly by tests).
  EFI_STATUS Reset(bool extended);
  EFI_STATUS OutputString(const char16_t *s);
  EFI_STATUS QueryMode(UINTN mode, UINTN *columns, UINTN *rows);
  EFI_STATUS SetMode(UINTN mode);
  EFI_STATUS SetAttribute(UINTN attribute);
  EFI_STATUS ClearScreen();
  EFI_STATUS SetCursorPosition(UINTN column, UINTN row);
  EFI_STATUS EnableCursor(bool visible);
  // What the protocol's members run inside this library, called directly rather than through
  // its symbol table: a full screen makes thousands of these calls.
  __attribute__((visibility("hidden"))) EFI_STATUS DoOutputString(const char16_t *s);
  __attribute__((visibility("hidden"))) EFI_STATUS DoSetAttribute(UINTN attribute);
  __attribute__((visibility("hidden"))) EFI_STATUS DoSetCursorPosition(UINTN column, UINTN row);

private:
  struct Wrap {
    EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL proto;
    Console *self;
  };
  void Resize(uint32_t cols, uint32_t rows);
  __attribute__((visibility("hidden"))) void LineFeed();
  __attribute__((visibility("hidden"))) void Put(char16_t ch, bool wide);
  static std::string CellsText(const Cell *cells, size_t count);
  // Most consoles have no faults set: their thousands of calls a screen skip the rule lookup.
  bool Fails(const char *member, EFI_STATUS *st) const {
    return !faults_.Empty() && faults_.Failing(member, st);
  }

  Wrap wrap_;
  SIMPLE_TEXT_OUTPUT_MODE mode_;
  std::vector<Mode> modes_;
  uint32_t cols_ = 0, rows_ = 0;
  std::vector<Cell> grid_;
  bool pending_wrap_ = false; // a glyph was written in the last column
  bool wide_ = false;         // 0xFFF1 seen (until 0xFFF0)
  uint64_t scrolls_ = 0;
  std::vector<Drawn> drawn_;
  // The cells of drawn_'s rows, one after the other, copied as bytes (thousands a screen), in
  // blocks that are filled and never moved: a full screen keeps a megabyte of them.
  struct DrawnBlock {
    std::unique_ptr<uint32_t[]> cells; // not zeroed: every cell is copied in before it is read
    size_t used = 0, size = 0;
  };
  static constexpr size_t kDrawnBlockCells = 1 << 16;
  std::vector<DrawnBlock> drawn_cells_;
  ServiceFaults faults_;
  Firmware *fw_ = nullptr;
  devices::DisplayCalls display_calls_;
};

class Platform;
// The console of the boot that runs or ran last (nullptr when absent).
Console *ConsoleOf(Platform &p);

} // namespace sim::platform
