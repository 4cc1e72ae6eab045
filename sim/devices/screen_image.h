// What a person sees on the display: the text console's grid as text (a glyph drawn in its own
// background colour is a blank) and as a picture at the display's resolution, 8 x 19 pixel
// cells in the sixteen text colours, glyphs from DejaVu Sans Mono.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/devices/console.h"

namespace sim::devices {

// Cell size of the graphics console.
constexpr uint32_t kCellWidth = 8;
constexpr uint32_t kCellHeight = 19;

// One UTF-8 line per row of the grid, trailing blanks dropped.
std::vector<std::string> SeenRows(const platform::Console &console);
// The rows in a frame of '+', '-' and '|', each padded to the grid's width.
std::vector<std::string> FramedRows(const platform::Console &console);

struct Picture {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> rgb; // width * height * 3
};
// A copy of a console's cells, kept to be drawn later.
struct Grid {
  uint32_t width = 0, height = 0;             // columns and rows
  std::vector<platform::Console::Cell> cells; // row by row
  uint32_t columns() const {
    return width;
  }
  uint32_t rows() const {
    return height;
  }
  const platform::Console::Cell &At(uint32_t column, uint32_t row) const {
    return cells.at((size_t)row * width + column);
  }
};
Grid GridOf(const platform::Console &console);
// The grid drawn at width x height (0 x 0: just the grid), centred as a graphics console
// places it; a grid larger than the display widens the picture. False with a reason when the
// font cannot be loaded.
bool RenderScreen(const Grid &grid, uint32_t width, uint32_t height, Picture *out, std::string *error);
bool RenderScreen(const platform::Console &console, uint32_t width, uint32_t height, Picture *out, std::string *error);
// PNG bytes of a picture; empty on failure.
std::vector<uint8_t> EncodePng(const Picture &picture);
// Decodes an 8-bit RGB or RGBA PNG (for tests and comparisons); false when it is not one.
bool DecodePng(const std::vector<uint8_t> &bytes, Picture *out);
// The font file the pictures are drawn with.
const char *ScreenFontFile();

} // namespace sim::devices
