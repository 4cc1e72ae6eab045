// `screen:` snapshots of the display after show-screen and after every later step while the
// screen is up (in the report, and screen-N.txt / screen-N.png for --out), and the display
// mode changes each step made.
#include "sim/peers/bootscreen/screen_section.h"

#include <memory>

#include "sim/devices/graphics.h"
#include "sim/devices/screen_image.h"
#include "sim/core/firmware.h"
#include "sim/platform/platform.h"

namespace sim::peers::bootscreen {
namespace {

// Keeps a record of the display modes and, while the diagnostic screen is up, writes what it shows
// to the report and to output files. After each step, AfterStep reads the display into a Display,
// notes any difference from the one kept in before_, and then takes a snapshot if shown_ is set.
// The steps set shown_ through SetScreenShown, which finds the section by its registered name.
// BeforeDrivers must run first in a boot, as it clears shown_ and asks for a new baseline.
struct Display {
  bool graphics = false;
  uint32_t graphics_mode = 0;
  devices::GraphicsOutput::Resolution resolution;
  bool text = false;
  int32_t text_mode = 0;
  uint32_t columns = 0, rows = 0;
};

// The display as the boot started: the described graphics mode and text mode 0, 80 x 25.
Display Initial(platform::Platform &p) {
  Display d;
  if (devices::GraphicsOutput *g = devices::GraphicsOf(p)) {
    d.graphics = true;
    d.graphics_mode = g->initial_mode();
    d.resolution = g->modes().at(d.graphics_mode);
  }
  if (platform::ConsoleOf(p)) {
    d.text = true;
    d.columns = 80;
    d.rows = 25;
  }
  return d;
}

Display Current(platform::Platform &p) {
  Display d;
  if (devices::GraphicsOutput *g = devices::GraphicsOf(p)) {
    d.graphics = true;
    d.graphics_mode = g->mode();
    d.resolution = g->resolution();
  }
  if (platform::Console *c = platform::ConsoleOf(p)) {
    d.text = true;
    d.text_mode = c->mode_number();
    d.columns = c->columns();
    d.rows = c->rows();
  }
  return d;
}

std::string GraphicsText(const Display &d) {
  return std::to_string(d.graphics_mode) + " (" + devices::ResolutionText(d.resolution) + ")";
}

std::string TextModeText(const Display &d) {
  return std::to_string(d.text_mode) + " (" + std::to_string(d.columns) + " x " + std::to_string(d.rows) + ")";
}

class ScreenSection : public platform::Section {
public:
  void Parse(const desc::Node &v, int boot, desc::Diagnostics &diag) override {
    // A node refused here leaves both switches at their default of true.
    if (!desc::ExpectMap(v, diag, {"snapshots", "pictures"}, "screen")) {
      return;
    }
    if (const desc::Node *n = v.Get("snapshots")) {
      desc::ToBool(*n, diag, &snapshots_);
    }
    if (const desc::Node *n = v.Get("pictures")) {
      desc::ToBool(*n, diag, &pictures_);
    }
  }
  void BeforeDrivers(platform::Boot &b) override {
    shown_ = false;
    fresh_ = true;
  }
  void AfterStep(platform::Boot &b) override {
    // The display models may be made after this section's BeforeDrivers.
    if (fresh_) {
      // The baseline is the starting state and not the current one, so mode changes made while
      // drivers loaded appear in the first step's note.
      before_ = Initial(b.platform());
    }
    fresh_ = false;
    Display now = Current(b.platform());
    NoteChange(b, now);
    before_ = now;
    if (shown_ && snapshots_) {
      Snapshot(b);
    }
  }
  void SetShown(bool shown) {
    shown_ = shown;
  }

private:
  void NoteChange(platform::Boot &b, const Display &now) {
    // Without a graphics output the mode number means nothing, so now.graphics guards the
    // comparison.
    bool g = now.graphics && (now.graphics_mode != before_.graphics_mode);
    // Columns are compared too, since a console may change its size under the same mode number.
    bool t = now.text && (now.text_mode != before_.text_mode || now.columns != before_.columns);
    if (!g && !t) {
      return;
    }
    // One change is enough to report both displays, but only the changed one gets an arrow. With
    // no graphics output, going from text mode 0 to a 100 x 31 mode 2 gives "text mode 0 (80 x 25)
    // -> 2 (100 x 31)".
    std::string line;
    if (now.graphics) {
      line = "graphics mode " + (g ? GraphicsText(before_) + " -> " : "") + GraphicsText(now);
    }
    if (now.text) {
      line += (line.empty() ? "" : ", ") + std::string("text mode ") + (t ? TextModeText(before_) + " -> " : "") +
              TextModeText(now);
    }
    b.Note(line);
  }

  void Summary(platform::Platform &, std::vector<std::string> &lines) override {
    lines.push_back("screens shown: " + std::to_string(count_));
  }

  void Snapshot(platform::Boot &b) {
    platform::Console *c = platform::ConsoleOf(b.platform());
    if (!c) {
      b.Note("screen: no console");
      return;
    }
    // Counted only once a console is known to exist, so the numbers have no gaps. BeforeDrivers
    // does not reset the count, so a later boot handled by the same section continues it and file
    // names do not repeat.
    int n = ++count_;
    std::vector<std::string> rows = devices::FramedRows(*c);
    b.Note("screen " + std::to_string(n) + ":");
    std::string text;
    text.reserve(rows.size() * (rows[0].size() + 1));
    for (const std::string &r : rows) {
      b.Note("  " + r);
      text.append(r).push_back('\n');
    }
    // The files are made only if they are asked for: the picture from a copy of the grid.
    std::string name = "screen-" + std::to_string(n);
    // The text moves into the callback, which may run long after this function has returned and
    // the console has changed.
    b.platform().AddOutputFile(name + ".txt", [text = std::move(text)](std::vector<uint8_t> *bytes, std::string *) {
      bytes->assign(text.begin(), text.end());
      return true;
    });
    if (!pictures_) {
      return;
    }
    // The size is read now, because a later step may switch the mode before the picture is
    // rendered. Both stay 0 when there is no graphics output.
    uint32_t w = 0, h = 0;
    if (devices::GraphicsOutput *g = devices::GraphicsOf(b.platform())) {
      w = g->resolution().width;
      h = g->resolution().height;
    }
    b.platform().AddOutputFile(name + ".png",
                               [grid = devices::GridOf(*c), w, h](std::vector<uint8_t> *bytes, std::string *error) {
                                 devices::Picture picture;
                                 if (!devices::RenderScreen(grid, w, h, &picture, error)) {
                                   return false;
                                 }
                                 *bytes = devices::EncodePng(picture);
                                 // An empty encoding is turned into an error so that no empty
                                 // picture file is reported as made.
                                 if (bytes->empty()) {
                                   *error = "the PNG encoder failed";
                                   return false;
                                 }
                                 return true;
                               });
  }

  bool snapshots_ = true;
  bool pictures_ = true;
  bool shown_ = false;
  bool fresh_ = true;
  int count_ = 0;
  Display before_;
};
SIM_REGISTER_SECTION(screen, "screen", platform::kTopLevel | platform::kPeer,
                     [] { return std::make_unique<ScreenSection>(); });

} // namespace

void SetScreenShown(platform::Platform &p, bool shown) {
  // The cast relies on the registration above, which ties the name "screen" to ScreenSection.
  // Without such a section in the platform the call does nothing.
  if (auto *s = static_cast<ScreenSection *>(p.FindSection("screen"))) {
    s->SetShown(shown);
  }
}

} // namespace sim::peers::bootscreen
