// A boot's timeline as a picture: a lane per track over the boot's virtual time, each span a bar
// with its name, nested spans below their parents, drawn with FreeType and written with libpng
// like the screen pictures.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "sim/core/observe.h"
#include "sim/devices/screen_image.h"
#include "sim/platform/internal.h"

namespace sim::platform {
namespace {

constexpr uint32_t kWidth = 1600;
constexpr uint32_t kLabelWidth = 170;
constexpr uint32_t kRow = 18;
constexpr uint32_t kHeader = 44;
constexpr uint32_t kMargin = 10;

struct Rgb {
  uint8_t r, g, b;
};

Rgb CategoryColour(const std::string &category) {
  static const struct {
    const char *category;
    Rgb colour;
  } kColours[] = {
      {"boot", {0xC8, 0xC8, 0xC8}},         {"step", {0x9C, 0xC3, 0xE6}},  {"entry", {0x8F, 0xD1, 0x9E}},
      {"notification", {0xF4, 0xC7, 0x7A}}, {"hook", {0xD6, 0xA2, 0xE8}},  {"boot-event", {0xF2, 0x9E, 0x8E}},
      {"member", {0x9E, 0xE0, 0xD8}},       {"stall", {0xE0, 0xE0, 0x70}}, {"wait", {0xE0, 0xB0, 0x70}},
  };
  for (const auto &c : kColours) {
    if (category == c.category) {
      return c.colour;
    }
  }
  return {0xB0, 0xB0, 0xB0};
}

class Canvas {
public:
  Canvas(uint32_t w, uint32_t h) {
    pic_.width = w;
    pic_.height = h;
    pic_.rgb.assign((size_t)w * h * 3, 0xFF);
  }
  ~Canvas() {
    if (face_) {
      FT_Done_Face(face_);
    }
    if (lib_) {
      FT_Done_FreeType(lib_);
    }
  }
  bool OpenFont() {
    if (FT_Init_FreeType(&lib_) != 0 || FT_New_Face(lib_, devices::ScreenFontFile(), 0, &face_) != 0) {
      return false;
    }
    FT_Set_Pixel_Sizes(face_, 0, 11);
    return true;
  }
  void Fill(int x0, int y0, int x1, int y1, Rgb c) {
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, (int)pic_.width);
    y1 = std::min(y1, (int)pic_.height);
    for (int y = y0; y < y1; ++y) {
      for (int x = x0; x < x1; ++x) {
        uint8_t *p = &pic_.rgb[((size_t)y * pic_.width + x) * 3];
        p[0] = c.r;
        p[1] = c.g;
        p[2] = c.b;
      }
    }
  }
  // Text with its baseline at y, clipped to [x, clip_right).
  void Text(int x, int y, const std::string &text, int clip_right) {
    if (!face_) {
      return;
    }
    for (unsigned char ch : text) {
      if (FT_Load_Char(face_, ch < 0x80 ? ch : '?', FT_LOAD_RENDER) != 0) {
        continue;
      }
      FT_GlyphSlot g = face_->glyph;
      int advance = (int)(g->advance.x >> 6);
      if (x + advance > clip_right) {
        return;
      }
      for (uint32_t r = 0; r < g->bitmap.rows; ++r) {
        for (uint32_t c = 0; c < g->bitmap.width; ++c) {
          int px = x + g->bitmap_left + (int)c, py = y - g->bitmap_top + (int)r;
          if (px < 0 || py < 0 || px >= (int)pic_.width || py >= (int)pic_.height) {
            continue;
          }
          uint8_t a = g->bitmap.buffer[(ptrdiff_t)r * g->bitmap.pitch + c];
          uint8_t *p = &pic_.rgb[((size_t)py * pic_.width + px) * 3];
          for (int k = 0; k < 3; ++k) {
            p[k] = (uint8_t)((p[k] * (255 - a) + 0x20 * a) / 255);
          }
        }
      }
      x += advance;
    }
  }
  const devices::Picture &picture() const {
    return pic_;
  }

private:
  devices::Picture pic_;
  FT_Library lib_ = nullptr;
  FT_Face face_ = nullptr;
};

// A tick spacing of 1, 2 or 5 times a power of ten nanoseconds, about ten ticks a boot.
uint64_t TickNs(uint64_t span_ns) {
  uint64_t step = 1;
  while (step * 10 < span_ns / 10 + 1) {
    step *= 10;
  }
  for (uint64_t m : {1, 2, 5, 10}) {
    if (span_ns / (step * m) <= 10) {
      return step * m;
    }
  }
  return step * 10;
}

} // namespace

std::vector<uint8_t> Platform::TimelinePng(size_t index) const {
  if (index >= boots_.size() || !boots_[index]->observation()) {
    return {};
  }
  const Boot &b = *boots_[index];
  const BootObservation &o = *b.observation();
  std::vector<int> lanes(o.tracks.size(), 1);
  auto lane_of = [&](const std::string &track) {
    return (size_t)(std::find(o.tracks.begin(), o.tracks.end(), track) - o.tracks.begin());
  };
  for (const TimelineSpan &s : o.spans) {
    size_t t = lane_of(s.track);
    if (t < o.tracks.size()) {
      lanes[t] = std::max(lanes[t], s.depth + 1);
    }
  }
  std::vector<uint32_t> lane_top(o.tracks.size());
  uint32_t y = kHeader;
  for (size_t t = 0; t < o.tracks.size(); ++t) {
    lane_top[t] = y;
    y += (uint32_t)lanes[t] * kRow + 6;
  }
  Canvas canvas(kWidth, y + kMargin);
  canvas.OpenFont();
  const uint64_t start = b.start_ns(), end = std::max(b.end_ns(), b.start_ns() + 1);
  const int left = (int)kLabelWidth, right = (int)(kWidth - kMargin);
  auto x_of = [&](uint64_t ns) {
    ns = std::clamp(ns, start, end);
    return left + (int)((unsigned __int128)(ns - start) * (uint64_t)(right - left) / (end - start));
  };
  std::string title = "Boot " + std::to_string(index + 1);
  if (!impl_->boots[index].name.empty()) {
    title += ": " + impl_->boots[index].name;
  }
  canvas.Text((int)kMargin, 16, title + " (" + DurationText(b.end_ns() - b.start_ns()) + " of virtual time)", right);
  uint64_t tick = TickNs(end - start);
  for (uint64_t t = 0; start + t <= end; t += tick) {
    int x = x_of(start + t);
    canvas.Fill(x, 26, x + 1, (int)y, {0xE4, 0xE4, 0xE4});
    char label[48];
    std::snprintf(label, sizeof label, "%.6g ms", (double)t / 1e6);
    canvas.Text(x + 2, 36, label, right);
    if (tick == 0) {
      break;
    }
  }
  for (size_t t = 0; t < o.tracks.size(); ++t) {
    canvas.Fill(0, (int)lane_top[t] - 3, (int)kWidth, (int)lane_top[t] - 2, {0xD0, 0xD0, 0xD0});
    canvas.Text((int)kMargin, (int)lane_top[t] + 13, o.tracks[t], left - 4);
  }
  for (size_t i = 0; i < o.spans.size(); ++i) {
    const TimelineSpan &s = o.spans[i];
    size_t t = lane_of(s.track);
    if (t >= o.tracks.size()) {
      continue;
    }
    int x0 = x_of(s.begin_ns), x1 = std::max(x_of(s.end_ns), x0 + 1);
    int top = (int)(lane_top[t] + (uint32_t)s.depth * kRow);
    Rgb c = CategoryColour(s.category);
    canvas.Fill(x0, top, x1, top + (int)kRow - 2,
                {(uint8_t)(c.r * 3 / 4), (uint8_t)(c.g * 3 / 4), (uint8_t)(c.b * 3 / 4)});
    canvas.Fill(x0 + 1, top + 1, x1 - 1, top + (int)kRow - 3, c);
    canvas.Text(x0 + 3, top + 12, ActivityText(s.name), x1 - 2);
  }
  return devices::EncodePng(canvas.picture());
}

} // namespace sim::platform
