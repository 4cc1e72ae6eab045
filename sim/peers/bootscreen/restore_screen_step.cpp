// `restore-screen` / `restore-screen: {tpl: TPL}`: the screen caller gives the display back.
#include <memory>

#include "sim/core/firmware.h"
#include "sim/peers/bootscreen/screen_caller.h"
#include "sim/peers/bootscreen/screen_section.h"
#include "sim/platform/platform.h"

namespace sim::peers::bootscreen {
namespace {

// Registers the `restore-screen` step, which has the screen protocol give the display back and
// reports the status as its result. The factory builds the step from an optional map and returns
// null after a bad argument; Run then makes the call and clears the shown mark, which ends the
// snapshots.
class RestoreScreenStep : public platform::Step {
public:
  EFI_TPL tpl = TPL_APPLICATION;
  std::string Describe() const override {
    return tpl != TPL_APPLICATION ? "restore-screen (" + TplName(tpl) + ")" : "restore-screen";
  }
  std::string Run(platform::Boot &b) override {
    ScreenCall c = CallRestoreScreen(b.firmware(), tpl);
    // Cleared whatever the call returned, even when no protocol was found, so the screen section
    // takes no snapshot after this step.
    SetScreenShown(b.platform(), false);
    return c.Text();
  }
};
SIM_REGISTER_STEP(restore_screen, "restore-screen",
                  [](const desc::Node *args, desc::Diagnostics &diag) -> std::unique_ptr<platform::Step> {
                    auto s = std::make_unique<RestoreScreenStep>();
                    if (!args) {
                      return s;
                    }
                    if (!desc::ExpectMap(*args, diag, {"tpl"}, "restore-screen")) {
                      return nullptr;
                    }
                    if (const desc::Node *n = args->Get("tpl"); n && !ReadTpl(*n, diag, &s->tpl)) {
                      return nullptr;
                    }
                    return s;
                  });

} // namespace
} // namespace sim::peers::bootscreen
