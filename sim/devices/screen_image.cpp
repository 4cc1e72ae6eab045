// The screen as a person sees it, as text and as a PNG drawn with FreeType and libpng.
#include "sim/devices/screen_image.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include <png.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "sim/core/firmware.h"

namespace sim::devices {
namespace {

// A cell shows its glyph only when the glyph's colour differs from the cell's background.
bool Visible(const platform::Console::Cell &cell) {
  // The low nibble is the glyph colour and bits 4 to 6 the background; bit 7 is ignored. Attribute
  // 0x1F is colour 15 on 1 and shows, while 0x11 is 1 on 1 and counts as blank.
  uint8_t fg = cell.attr & 0x0F;
  uint8_t bg = (cell.attr >> 4) & 0x07;
  return fg != bg && cell.ch != 0 && cell.ch != u' ';
}

// The sixteen text colours as a VGA-compatible display shows them.
const uint8_t kPalette[16][3] = {
    {0x00, 0x00, 0x00}, {0x00, 0x00, 0xAA}, {0x00, 0xAA, 0x00}, {0x00, 0xAA, 0xAA},
    {0xAA, 0x00, 0x00}, {0xAA, 0x00, 0xAA}, {0xAA, 0x55, 0x00}, {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55}, {0x55, 0x55, 0xFF}, {0x55, 0xFF, 0x55}, {0x55, 0xFF, 0xFF},
    {0xFF, 0x55, 0x55}, {0xFF, 0x55, 0xFF}, {0xFF, 0xFF, 0x55}, {0xFF, 0xFF, 0xFF},
};

// Box drawing and block elements fill the whole cell so that neighbours join: each is drawn
// with the transform that maps the font's full block exactly onto the cell.
bool FillsCell(char16_t c) {
  return c >= 0x2500 && c <= 0x259F;
}

// A rendered glyph. `left` runs right from the cell's left edge, `top` runs up from the baseline
// to the first row, and coverage holds width * rows bytes from 0 (empty) to 255 (full). A glyph
// that failed to load stays 0 x 0 and draws nothing.
struct Glyph {
  int left = 0, top = 0;
  uint32_t width = 0, rows = 0;
  std::vector<uint8_t> coverage;
};

class Font {
public:
  ~Font() {
    if (face_) {
      FT_Done_Face(face_);
    }
    if (lib_) {
      FT_Done_FreeType(lib_);
    }
  }
  bool Open(std::string *error) {
    if (FT_Init_FreeType(&lib_) != 0) {
      *error = "FreeType cannot start";
      return false;
    }
    if (FT_New_Face(lib_, ScreenFontFile(), 0, &face_) != 0) {
      error->assign("cannot load the font ").append(ScreenFontFile());
      return false;
    }
    // The em size whose advance is one cell wide.
    FT_UInt index = FT_Get_Char_Index(face_, 'M');
    FT_Set_Char_Size(face_, 0, 64 * 64, 0, 0);
    FT_Load_Glyph(face_, index, FT_LOAD_NO_HINTING);
    long advance = face_->glyph->metrics.horiAdvance; // 26.6 at 64 px per em
    em64_ = advance > 0 ? (long)kCellWidth * 64 * 64 * 64 / advance : 13 * 64;
    FT_Set_Char_Size(face_, 0, em64_, 0, 0);
    ascent_ = (int)((face_->size->metrics.ascender + 32) >> 6);
    descent_ = (int)((-face_->size->metrics.descender + 32) >> 6);
    FT_BBox box{};
    if (FT_Load_Char(face_, 0x2588, FT_LOAD_NO_HINTING) == 0 && face_->glyph->format == FT_GLYPH_FORMAT_OUTLINE) {
      FT_Outline_Get_CBox(&face_->glyph->outline, &box);
    }
    if (box.xMax > box.xMin && box.yMax > box.yMin) {
      // A 1/32 pixel overscan on each side, so that edge pixels are fully covered; what
      // spills over is clipped at the cell.
      double sx = ((double)kCellWidth * 64 + 4) / (double)(box.xMax - box.xMin);
      double sy = ((double)kCellHeight * 64 + 4) / (double)(box.yMax - box.yMin);
      fill_matrix_ = {(FT_Fixed)(sx * 0x10000), 0, 0, (FT_Fixed)(sy * 0x10000)};
      fill_delta_ = {(FT_Pos)(-sx * box.xMin) - 2, (FT_Pos)(-sy * box.yMin) - 2};
    }
    return true;
  }
  // Baseline from the top of the cell for ordinary glyphs: the line centred in the cell.
  int Baseline() const {
    return ((int)kCellHeight - ascent_ - descent_) / 2 + ascent_;
  }

  // Renders a character on first use and serves it from the cache afterwards. A failed load is
  // cached too, as an empty glyph, so it is not retried. The returned reference survives later
  // calls because std::map does not move its elements on insertion.
  const Glyph &Get(char16_t c) {
    auto it = cache_.find(c);
    if (it != cache_.end()) {
      return it->second;
    }
    Glyph g;
    bool fill = FillsCell(c);
    if (fill) {
      // The transform is state of the face and affects every later load, so it is taken off again
      // after this glyph; otherwise ordinary letters would be stretched as well. Hinting is off
      // for these glyphs to match the unhinted outline that Open measured.
      FT_Set_Transform(face_, &fill_matrix_, &fill_delta_);
    }
    if (FT_Load_Char(face_, c, fill ? FT_LOAD_RENDER | FT_LOAD_NO_HINTING : FT_LOAD_RENDER) == 0) {
      FT_GlyphSlot s = face_->glyph;
      g.left = s->bitmap_left;
      g.top = s->bitmap_top;
      g.width = s->bitmap.width;
      g.rows = s->bitmap.rows;
      g.coverage.resize((size_t)g.width * g.rows);
      for (uint32_t y = 0; y < g.rows; ++y) {
        // FreeType's rows are `pitch` bytes apart, which can be more than the width, so they are
        // copied one by one into a tightly packed array.
        std::memcpy(&g.coverage[(size_t)y * g.width], s->bitmap.buffer + (ptrdiff_t)y * s->bitmap.pitch, g.width);
      }
    }
    if (FillsCell(c)) {
      FT_Set_Transform(face_, nullptr, nullptr);
    }
    return cache_.emplace(c, std::move(g)).first->second;
  }
  // The transformed glyphs stand on the bottom edge of the cell.
  int BoxBaseline() const {
    return (int)kCellHeight;
  }

private:
  FT_Library lib_ = nullptr;
  FT_Face face_ = nullptr;
  long em64_ = 0;
  int ascent_ = 0, descent_ = 0;
  FT_Matrix fill_matrix_ = {0x10000, 0, 0, 0x10000};
  FT_Vector fill_delta_ = {0, 0};
  std::map<char16_t, Glyph> cache_;
};

// The write callback of EncodePng: the I/O pointer is its byte vector, and each chunk is appended
// at the end.
void PngWrite(png_structp png, png_bytep data, png_size_t length) {
  auto *out = static_cast<std::vector<uint8_t> *>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

// The vector needs no flushing, but the callback must exist: given a null one, libpng falls back
// to fflush and would treat the vector as a FILE.
void PngFlush(png_structp) {}

// Read position in a PNG held in memory; the bytes are borrowed and must outlive the decoding.
struct PngReader {
  const std::vector<uint8_t> *bytes;
  size_t pos;
};

void PngRead(png_structp png, png_bytep data, png_size_t length) {
  auto *r = static_cast<PngReader *>(png_get_io_ptr(png));
  // A read past the end fails instead of returning fewer bytes: at position 96 of 100, a request
  // for 8 is refused. png_error does not return; it jumps to the setjmp in DecodePng.
  if (r->pos + length > r->bytes->size()) {
    png_error(png, "short PNG");
    return;
  }
  std::memcpy(data, r->bytes->data() + r->pos, length);
  r->pos += length;
}

} // namespace

const char *ScreenFontFile() {
  return SCREEN_FONT_FILE;
}

std::vector<std::string> SeenRows(const platform::Console &console) {
  const std::vector<platform::Console::Cell> &cells = console.cells();
  const uint32_t columns = console.columns();
  std::vector<std::string> rows;
  rows.reserve(console.rows());
  for (uint32_t r = 0; r < console.rows(); ++r) {
    const platform::Console::Cell *row = cells.data() + (size_t)r * columns;
    std::string s;
    s.reserve(columns);
    size_t kept = 0;
    for (uint32_t c = 0; c < columns; ++c) {
      const platform::Console::Cell &cell = row[c];
      if (cell.wide_tail) {
        continue;
      }
      if (Visible(cell)) {
        if (cell.ch < 0x80) {
          s += (char)cell.ch;
        } else {
          s += Narrow(std::u16string_view(&cell.ch, 1));
        }
        kept = s.size();
      } else {
        s += ' ';
      }
    }
    s.resize(kept);
    rows.push_back(std::move(s));
  }
  return rows;
}

// Each row as SeenRows spells it, padded with blanks to the grid's width in glyphs: one pass
// over the cells (a cell not drawn is a blank, a wide glyph's tail is nothing).
std::vector<std::string> FramedRows(const platform::Console &console) {
  const std::vector<platform::Console::Cell> &cells = console.cells();
  const uint32_t columns = console.columns();
  std::vector<std::string> out;
  out.reserve(console.rows() + 2);
  std::string border = "+" + std::string(columns, '-') + "+";
  out.push_back(border);
  for (uint32_t r = 0; r < console.rows(); ++r) {
    const platform::Console::Cell *row = cells.data() + (size_t)r * columns;
    std::string s;
    s.reserve(columns + 2);
    s += '|';
    size_t glyphs = 0;
    for (uint32_t c = 0; c < columns; ++c) {
      const platform::Console::Cell &cell = row[c];
      if (cell.wide_tail) {
        continue;
      }
      ++glyphs;
      if (!Visible(cell)) {
        s += ' ';
      } else if (cell.ch < 0x80) {
        s += (char)cell.ch;
      } else {
        s += Narrow(std::u16string_view(&cell.ch, 1));
      }
    }
    s.append(columns - glyphs, ' ');
    s += '|';
    out.push_back(std::move(s));
  }
  out.push_back(std::move(border));
  return out;
}

Grid GridOf(const platform::Console &console) {
  Grid g;
  g.width = console.columns();
  g.height = console.rows();
  g.cells = console.cells(); // row by row, as the console keeps them
  return g;
}

bool RenderScreen(const platform::Console &console, uint32_t width, uint32_t height, Picture *out, std::string *error) {
  return RenderScreen(GridOf(console), width, height, out, error);
}

bool RenderScreen(const Grid &console, uint32_t width, uint32_t height, Picture *out, std::string *error) {
  Font font;
  if (!font.Open(error)) {
    return false;
  }
  uint32_t grid_w = console.columns() * kCellWidth;
  uint32_t grid_h = console.rows() * kCellHeight;
  out->width = std::max(width, grid_w);
  out->height = std::max(height, grid_h);
  out->rgb.assign((size_t)out->width * out->height * 3, 0);
  uint32_t x0 = (out->width - grid_w) / 2;
  uint32_t y0 = (out->height - grid_h) / 2;
  for (uint32_t r = 0; r < console.rows(); ++r) {
    for (uint32_t c = 0; c < console.columns(); ++c) {
      const platform::Console::Cell &cell = console.At(c, r);
      const uint8_t *fg = kPalette[cell.attr & 0x0F];
      const uint8_t *bg = kPalette[(cell.attr >> 4) & 0x07];
      uint32_t cx = x0 + c * kCellWidth, cy = y0 + r * kCellHeight;
      for (uint32_t y = 0; y < kCellHeight; ++y) {
        for (uint32_t x = 0; x < kCellWidth; ++x) {
          std::memcpy(&out->rgb[((size_t)(cy + y) * out->width + cx + x) * 3], bg, 3);
        }
      }
      if (!Visible(cell)) {
        continue;
      }
      const Glyph &g = font.Get(cell.ch);
      int baseline = FillsCell(cell.ch) ? font.BoxBaseline() : font.Baseline();
      for (uint32_t gy = 0; gy < g.rows; ++gy) {
        int y = baseline - g.top + (int)gy;
        if (y < 0 || y >= (int)kCellHeight) {
          continue; // nothing leaves its cell
        }
        for (uint32_t gx = 0; gx < g.width; ++gx) {
          int x = g.left + (int)gx;
          if (x < 0 || x >= (int)kCellWidth) {
            continue;
          }
          unsigned a = g.coverage[(size_t)gy * g.width + gx];
          if (a == 0) {
            continue;
          }
          uint8_t *p = &out->rgb[((size_t)(cy + y) * out->width + cx + x) * 3];
          for (int k = 0; k < 3; ++k) {
            p[k] = (uint8_t)((bg[k] * (255 - a) + fg[k] * a + 127) / 255);
          }
        }
      }
    }
  }
  return true;
}

std::vector<uint8_t> EncodePng(const Picture &picture) {
  std::vector<uint8_t> bytes;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) {
    return {};
  }
  png_infop info = png_create_info_struct(png);
  // Any libpng error below jumps back here, for example a zero width or height in png_set_IHDR,
  // and whatever was already written is dropped. png and info are set before setjmp and not
  // changed until the end, so their values still hold after the jump.
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, info ? &info : nullptr);
    return {};
  }
  png_set_write_fn(png, &bytes, PngWrite, PngFlush);
  png_set_IHDR(png, info, picture.width, picture.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (uint32_t y = 0; y < picture.height; ++y) {
    png_write_row(png, const_cast<png_bytep>(&picture.rgb[(size_t)y * picture.width * 3]));
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return bytes;
}

bool DecodePng(const std::vector<uint8_t> &bytes, Picture *out) {
  if (bytes.size() < 8 || png_sig_cmp(bytes.data(), 0, 8) != 0) {
    return false;
  }
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) {
    return false;
  }
  png_infop info = png_create_info_struct(png);
  // Starts at 0 although the signature was just checked, because libpng reads those eight bytes
  // again itself.
  PngReader reader{&bytes, 0};
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    return false;
  }
  png_set_read_fn(png, &reader, PngRead);
  png_read_info(png, info);
  png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
  int depth = png_get_bit_depth(png, info), type = png_get_color_type(png, info);
  // Palette, grey and 16-bit images are refused, so a decoded row has either three or four bytes
  // per pixel.
  if (depth != 8 || (type != PNG_COLOR_TYPE_RGB && type != PNG_COLOR_TYPE_RGBA)) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  if (type == PNG_COLOR_TYPE_RGBA) {
    // Alpha is discarded, not blended, so the colour bytes come through as stored.
    png_set_strip_alpha(png);
  }
  // Must follow the transform request and precede the rows: it makes libpng deliver w * 3 bytes
  // per row. Four-byte pixels would run past the end of the last row in rgb.
  png_read_update_info(png, info);
  // From here on an error can leave *out partly filled, so its contents count only when the result
  // is true.
  out->width = w;
  out->height = h;
  out->rgb.assign((size_t)w * h * 3, 0);
  for (png_uint_32 y = 0; y < h; ++y) {
    png_read_row(png, &out->rgb[(size_t)y * w * 3], nullptr);
  }
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

} // namespace sim::devices
