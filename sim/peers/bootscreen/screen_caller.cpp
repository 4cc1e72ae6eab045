// The screen caller: locate, raise to the caller's TPL, call, restore.
#include "sim/peers/bootscreen/screen_caller.h"

#include "sim/platform/description.h"
#include "sim/core/firmware.h"
#include "sim/core/observe.h"

namespace sim::peers::bootscreen {
namespace {

// Calls the two members of the screen protocol and reads TPL values from descriptions.
// CallShowScreen and CallRestoreScreen both go through Call, which looks the interface up afresh,
// so nothing is cached between calls.
const bool kNamed = [] {
  desc::RegisterGuidName("DIAG_SCREEN_PROTOCOL", gScreenProtocolGuid);
  return true;
}();

template <typename Fn> ScreenCall Call(Firmware &fw, EFI_TPL tpl, const char *member, Fn fn) {
  ScreenCall r;
  EFI_BOOT_SERVICES *bs = fw.BootServices();
  void *iface = nullptr;
  // A null interface counts as not found; r then keeps found false and EFI_NOT_FOUND.
  if (EFI_ERROR(bs->LocateProtocol(&gScreenProtocolGuid, nullptr, &iface)) || !iface) {
    return r;
  }
  r.found = true;
  // The TPL is only ever raised. From TPL 4, tpl 8 gives old 4 and a restore to 4; from 16, tpl 8
  // gives old 16, and the test below skips the restore.
  EFI_TPL old = tpl > fw.Tpl() ? bs->RaiseTPL(tpl) : fw.Tpl();
  {
    // The member runs as the code of the image that installed the interface.
    ScreenInterface *s = static_cast<ScreenInterface *>(iface);
    // The inner braces close the span before RestoreTPL, which may dispatch pending events.
    BootRecorder::Scoped span(fw.recorder(), fw.CallerName(reinterpret_cast<const void *>(s->ShowScreen)), member,
                              "member");
    r.status = fn(s);
  }
  if (tpl > old) {
    bs->RestoreTPL(old);
  }
  return r;
}

} // namespace

std::string ScreenCall::Text() const {
  return found ? desc::StatusText(status) : "no screen protocol";
}

ScreenCall CallShowScreen(Firmware &fw, uint64_t prompt_kind, EFI_TPL tpl) {
  return Call(fw, tpl, "ShowScreen", [&](ScreenInterface *s) { return s->ShowScreen(s, prompt_kind); });
}

ScreenCall CallRestoreScreen(Firmware &fw, EFI_TPL tpl) {
  return Call(fw, tpl, "RestoreScreen", [&](ScreenInterface *s) { return s->RestoreScreen(s); });
}

} // namespace sim::peers::bootscreen

namespace sim::peers::bootscreen {

namespace {
const struct {
  const char *name;
  EFI_TPL tpl;
} kTpls[] = {{"TPL_APPLICATION", TPL_APPLICATION}, {"TPL_CALLBACK", TPL_CALLBACK}, {"TPL_NOTIFY", TPL_NOTIFY}};
} // namespace

bool ReadTpl(const desc::Node &node, desc::Diagnostics &diag, EFI_TPL *out) {
  for (const auto &t : kTpls) {
    if (node.IsScalar() && node.scalar == t.name) {
      *out = t.tpl;
      return true;
    }
  }
  // No name matched, so the node must be a number; on failure *out is left untouched.
  uint64_t v = 0;
  if (!desc::ToU64(node, diag, &v, TPL_HIGH_LEVEL)) {
    return false;
  }
  *out = (EFI_TPL)v;
  return true;
}

} // namespace sim::peers::bootscreen
