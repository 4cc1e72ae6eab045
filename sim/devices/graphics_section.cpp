// `graphics:` the display's Graphics Output protocol, its modes and the current one.
#include <memory>

#include "sim/platform/per_boot.h"
#include "sim/devices/graphics.h"
#include "sim/core/firmware.h"
#include "sim/platform/platform.h"

namespace sim::devices {
namespace {

using desc::Diagnostics;
using desc::Node;

// A description that gives no modes gets a single 640 x 480 one. `mode` is an index into `modes`,
// so the default 0 is valid with the default list.
struct GraphicsConfig {
  bool present = true;
  std::vector<GraphicsOutput::Resolution> modes = {{640, 480}};
  uint32_t mode = 0;
  std::vector<desc::Failure> fail;
};

class GraphicsSection : public platform::Section {
public:
  // Settings are written into the slot of the given boot, and a key that is left out keeps its
  // default. The scalar forms `absent` and `none` end the parse at once, as there is nothing else
  // to read.
  void Parse(const Node &v, int boot, Diagnostics &diag) override {
    GraphicsConfig &c = cfg_.Slot(boot);
    if (v.IsScalar() && (v.scalar == "absent" || v.scalar == "none")) {
      c.present = false;
      return;
    }
    if (!desc::ExpectMap(v, diag, {"present", "modes", "mode", "fail"}, "graphics")) {
      return;
    }
    if (const Node *n = v.Get("present")) {
      desc::ToBool(*n, diag, &c.present);
    }
    if (const Node *n = v.Get("modes"); n && desc::ExpectSeq(*n, diag, "modes")) {
      // A given list replaces the default mode instead of adding to it, so index 0 becomes the
      // first accepted entry.
      c.modes.clear();
      for (const Node &m : n->seq) {
        GraphicsOutput::Resolution r;
        if (!m.IsSeq() || m.seq.size() != 2) {
          diag.Error(m, "a graphics mode is [WIDTH, HEIGHT]");
          continue;
        }
        if (!desc::ToUnsigned(m.seq[0], diag, &r.width) || !desc::ToUnsigned(m.seq[1], diag, &r.height)) {
          continue;
        }
        // The bounds are inclusive: [8, 19] and [8192, 8192] pass, while [7, 600] is reported and
        // left out.
        if (r.width < 8 || r.height < 19 || r.width > 8192 || r.height > 8192) {
          diag.Error(m, "a graphics mode is 8 x 19 to 8192 x 8192 pixels");
          continue;
        }
        c.modes.push_back(r);
      }
      if (c.modes.empty()) {
        diag.Error(*n, "graphics needs at least one mode");
      }
    }
    if (const Node *n = v.Get("mode")) {
      desc::ToUnsigned(*n, diag, &c.mode);
    }
    // This runs even without a `mode` key and after both keys are read, since the index only has
    // meaning against the final list. With two modes, 0 and 1 pass and 2 is an error. An empty
    // list is skipped here because it has already been reported.
    if (c.mode >= c.modes.size() && !c.modes.empty()) {
      diag.Error(v.Get("mode") ? *v.Get("mode") : v, "the current mode must be one of the modes listed");
    }
    if (const Node *n = v.Get("fail")) {
      desc::ToFailures(*n, diag, {"QueryMode", "SetMode", "Blt"}, "the graphics output", &c.fail);
    }
  }

  // The display of the previous boot is dropped first, so a boot without graphics neither reports
  // it nor returns it from gop(). The faults are applied before the protocol is installed, so
  // whoever finds the protocol already meets the configured failures.
  void BeforeDrivers(platform::Boot &b) override {
    gop_.reset();
    const GraphicsConfig *c = cfg_.For(b.index());
    if (!c || !c->present) {
      return;
    }
    gop_ = std::make_unique<GraphicsOutput>(b.firmware(), c->modes, c->mode);
    platform::ApplyFailures(c->fail, gop_->faults());
    EFI_GUID g = EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID;
    b.firmware().InstallProtocol(nullptr, g, gop_->protocol());
  }

  void ReportBoot(platform::Boot &b, platform::Report &r) override {
    if (!gop_) {
      return;
    }
    r.Line("graphics output: mode " + std::to_string(gop_->mode()) + " (" + ResolutionText(gop_->resolution()) +
           ") of " + std::to_string(gop_->modes().size()));
  }

  GraphicsOutput *gop() {
    return gop_.get();
  }

private:
  // Configurations are kept per boot, while gop_ holds one display that stays alive after its boot
  // ends, until the next BeforeDrivers.
  platform::PerBoot<GraphicsConfig> cfg_;
  std::unique_ptr<GraphicsOutput> gop_;
};
SIM_REGISTER_SECTION(graphics, "graphics", platform::kTopLevel | platform::kInBoot,
                     [] { return std::make_unique<GraphicsSection>(); });

} // namespace

// The cast relies on the name "graphics" being registered for GraphicsSection. The result is null
// without that section or when the boot has no display, and the pointer goes stale at the next
// BeforeDrivers.
GraphicsOutput *GraphicsOf(platform::Platform &p) {
  auto *s = static_cast<GraphicsSection *>(p.FindSection("graphics"));
  return s ? s->gop() : nullptr;
}

} // namespace sim::devices
