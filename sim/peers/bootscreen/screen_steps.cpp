// The screen caller's two steps: `show-screen` / `show-screen: {prompt: N, tpl: TPL}` asks for
// the diagnostic screen (prompt 0 by default, at TPL_APPLICATION); `restore-screen` /
// `restore-screen: {tpl: TPL}` gives the display back.
#include <memory>

#include "sim/core/firmware.h"
#include "sim/peers/bootscreen/screen_caller.h"
#include "sim/peers/bootscreen/screen_section.h"
#include "sim/platform/platform.h"

namespace sim::peers::bootscreen {
namespace {

// Turns the two description steps into calls on the screen protocol. ParseScreenStep fills a
// ScreenStep, with show choosing between the two, and Run makes the call, tells the screen section
// whether the screen is up, and returns the result as text.
class ScreenStep : public platform::Step {
public:
  explicit ScreenStep(bool show) : show(show) {}
  bool show;
  uint64_t prompt = 0;
  EFI_TPL tpl = TPL_APPLICATION;
  std::string Describe() const override {
    std::string at = tpl != TPL_APPLICATION ? TplName(tpl) : "";
    if (show) {
      return "show-screen (prompt " + std::to_string(prompt) + (at.empty() ? "" : ", " + at) + ")";
    }
    return at.empty() ? "restore-screen" : "restore-screen (" + at + ")";
  }
  std::string Run(platform::Boot &b) override {
    ScreenCall c = show ? CallShowScreen(b.firmware(), prompt, tpl) : CallRestoreScreen(b.firmware(), tpl);
    // A restore clears the shown mark even if no protocol was found. A show sets it once the
    // member was called, whatever status came back.
    if (!show || c.found) {
      SetScreenShown(b.platform(), show);
    }
    return c.Text();
  }
};

std::unique_ptr<platform::Step> ParseScreenStep(const desc::Node *args, desc::Diagnostics &diag, bool show) {
  auto s = std::make_unique<ScreenStep>(show);
  const char *kind = show ? "show-screen" : "restore-screen";
  if (!args) {
    return s;
  }
  // Short form for show only: `show-screen: 3` means prompt 3 at the default TPL.
  if (show && args->IsScalar()) {
    return desc::ToU64(*args, diag, &s->prompt) ? std::move(s) : nullptr;
  }
  // The allowed keys depend on the step; `prompt` is not in the list for restore-screen.
  if (show ? !desc::ExpectMap(*args, diag, {"prompt", "tpl"}, kind) : !desc::ExpectMap(*args, diag, {"tpl"}, kind)) {
    return nullptr;
  }
  if (const desc::Node *n = args->Get("prompt"); n && !desc::ToU64(*n, diag, &s->prompt)) {
    return nullptr;
  }
  if (const desc::Node *n = args->Get("tpl"); n && !ReadTpl(*n, diag, &s->tpl)) {
    return nullptr;
  }
  return s;
}

SIM_REGISTER_STEP(show_screen, "show-screen",
                  [](const desc::Node *args, desc::Diagnostics &diag) { return ParseScreenStep(args, diag, true); });
SIM_REGISTER_STEP(restore_screen, "restore-screen",
                  [](const desc::Node *args, desc::Diagnostics &diag) { return ParseScreenStep(args, diag, false); });

} // namespace
} // namespace sim::peers::bootscreen
