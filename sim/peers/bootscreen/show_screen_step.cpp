// `show-screen` / `show-screen: {prompt: N, tpl: TPL}`: the screen caller asks for the
// diagnostic screen (prompt 0 by default, at TPL_APPLICATION).
#include <memory>

#include "sim/core/firmware.h"
#include "sim/peers/bootscreen/screen_caller.h"
#include "sim/peers/bootscreen/screen_section.h"
#include "sim/platform/platform.h"

namespace sim::peers::bootscreen {
namespace {

// Registers the `show-screen` step, which calls ShowScreen with a prompt number at a chosen TPL
// and reports the status text. The factory fills the step from a bare number, a map or nothing,
// and returns null when a value is refused. Run makes the call and then marks the screen shown,
// which starts the screen section's snapshots.
class ShowScreenStep : public platform::Step {
public:
  uint64_t prompt = 0;
  EFI_TPL tpl = TPL_APPLICATION;
  std::string Describe() const override {
    return "show-screen (prompt " + std::to_string(prompt) + (tpl != TPL_APPLICATION ? ", " + TplName(tpl) : "") + ")";
  }
  std::string Run(platform::Boot &b) override {
    ScreenCall c = CallShowScreen(b.firmware(), prompt, tpl);
    if (c.found) {
      // Depends on the protocol being there and not on the status: after a call that returned an
      // error, the snapshots still show what the display holds.
      SetScreenShown(b.platform(), true);
    }
    return c.Text();
  }
};
SIM_REGISTER_STEP(show_screen, "show-screen",
                  [](const desc::Node *args, desc::Diagnostics &diag) -> std::unique_ptr<platform::Step> {
                    auto s = std::make_unique<ShowScreenStep>();
                    if (!args) {
                      return s;
                    }
                    // `show-screen: 3` is short for `{prompt: 3}` and leaves the TPL at
                    // TPL_APPLICATION.
                    if (args->IsScalar()) {
                      if (!desc::ToU64(*args, diag, &s->prompt)) {
                        return nullptr;
                      }
                      return s;
                    }
                    if (!desc::ExpectMap(*args, diag, {"prompt", "tpl"}, "show-screen")) {
                      return nullptr;
                    }
                    if (const desc::Node *n = args->Get("prompt"); n && !desc::ToU64(*n, diag, &s->prompt)) {
                      return nullptr;
                    }
                    if (const desc::Node *n = args->Get("tpl"); n && !ReadTpl(*n, diag, &s->tpl)) {
                      return nullptr;
                    }
                    return s;
                  });

} // namespace
} // namespace sim::peers::bootscreen
