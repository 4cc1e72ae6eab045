// The boot-hook step: a boot-manager service called through its hook chain.
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/core/firmware.h"
#include "sim/devices/device_path.h"
#include "sim/peers/bootpolicy/steps.h"

namespace sim::bootpolicy {
namespace {

using desc::Diagnostics;
using desc::Node;

// What the driver-option service's hook did since trace record `first` that the driver images
// do not show themselves: the images it could not load, and the reconnect of every controller.
void NoteDriverStarts(platform::Boot &boot, size_t first) {
  // A failed load gets its own line, while disconnects and connects are only counted and summed up
  // after the loop. The caller takes `first` as the trace length before the call, so older records
  // stay out of the count.
  const auto &records = boot.firmware().trace().Records();
  size_t disconnects = 0, connects = 0;
  for (size_t i = first; i < records.size(); ++i) {
    const TraceRecord &r = records[i];
    // HasStatus is tested before Status is read, so a load record without a result is passed over
    // instead of being reported as a failure.
    if (r.Service == "LoadImage" && r.Caller == "bootpolicy" && r.HasStatus && EFI_ERROR(r.Status)) {
      boot.Note("LoadImage " + r.Arg("Path") + " -> " + desc::StatusText(r.Status));
    } else if (r.Service == "DisconnectController" && r.Caller == "bootpolicy") {
      ++disconnects;
    } else if (r.Service == "ConnectController" && r.Caller == "bootpolicy" && r.Arg("Recursive") == "yes") {
      ++connects;
    }
  }
  if (disconnects != 0) {
    boot.Note("reconnect: " + std::to_string(disconnects) + " handles disconnected, then connected again (" +
              std::to_string(connects) + " recursive connects)");
  }
}

// Makes one call to BootManager::CallService and reports which links of the chain ran. As
// constructed it calls the memory map hook with a zero argument at TPL_APPLICATION, which is what
// a bare boot-hook step means.
class BootHookStep : public platform::Step {
public:
  unsigned number = kHookMemoryMap;
  std::vector<uint64_t> args; // missing arguments are 0
  EFI_TPL tpl = TPL_APPLICATION;
  std::string Describe() const override {
    std::vector<uint64_t> full = args;
    // Pads to the hook's argument count, as Run does, so the text matches the call: hook 5 given
    // one value shows that value and three zeros.
    full.resize(number == kHookDriverOptions ? 4 : 1, 0);
    std::string text = "boot-hook " + std::to_string(number) + " (";
    for (size_t i = 0; i < full.size(); ++i) {
      text += (i ? ", " : "") + Hex(full[i]);
    }
    return text + ")" + (tpl == TPL_APPLICATION ? "" : " at " + TplName(tpl));
  }
  std::string Run(platform::Boot &boot) override {
    BootManager *bm = ManagerOf(boot);
    if (!bm) {
      return "no boot manager";
    }
    // The watch and both start indexes must be taken before the call, since everything reported
    // below is the difference from this point.
    VariableWatch watch(boot.firmware());
    std::vector<uint64_t> full = args;
    full.resize(number == kHookDriverOptions ? 4 : 1, 0);
    size_t first = bm->hook_runs().size();
    size_t first_record = boot.firmware().trace().Records().size();
    HookCall call;
    try {
      call = bm->CallService(number, full, tpl);
    } catch (const BootEnded &) {
      // BootEnded leaves no HookCall to report, so the notes are made here and the exception is
      // passed on for the caller to end the boot.
      NoteDriverStarts(boot, first_record);
      watch.NoteOrders(boot);
      boot.Note("BootOrder changed -> warm reset");
      throw;
    }
    NoteDriverStarts(boot, first_record);
    std::string chain;
    // Entries stand in the order the links started, not finished. With two hooks registered that
    // both call on, this reads hook #1, hook #0, service, because the newest registration runs
    // first.
    for (size_t i = first; i < bm->hook_runs().size(); ++i) {
      const HookRun &r = bm->hook_runs()[i];
      if (!chain.empty()) {
        chain += ", ";
      }
      chain += r.service ? std::string("service") : "hook #" + std::to_string(r.registration);
      chain += " -> " + desc::StatusText(r.status);
    }
    boot.Note("ran: " + (chain.empty() ? std::string("nothing") : chain) +
              (call.service_ran ? "" : "; the service did not run") +
              (call.returned == call.tpl ? "" : "; came back at " + TplName(call.returned)));
    watch.Note(boot);
    // An unchanged DriverOrder is still printed for hook 5, so its report states the order either
    // way.
    if (number == kHookDriverOptions && !watch.DriverOrderChanged()) {
      boot.Note("DriverOrder: " + OrderText(boot.firmware().variables().Get(u"DriverOrder", gGlobalVariableGuid)) +
                " (unchanged)");
    }
    // This is the status the head of the chain returned, which can differ from what the service at
    // the end gave.
    return desc::StatusText(call.status);
  }
};

SIM_REGISTER_STEP(boot_hook, "boot-hook", [](const Node *args, Diagnostics &diag) -> std::unique_ptr<platform::Step> {
  auto step = std::make_unique<BootHookStep>();
  if (!args)
    return step;
  if (args->IsScalar()) {
    if (!desc::ToUnsigned(*args, diag, &step->number))
      return nullptr;
  } else {
    if (!desc::ExpectMap(*args, diag, {"number", "arguments", "tpl"}, "boot-hook"))
      return nullptr;
    if (const Node *n = args->Get("number"); n && !desc::ToUnsigned(*n, diag, &step->number))
      return nullptr;
    if (const Node *t = args->Get("tpl"); t && !ToTpl(*t, diag, &step->tpl))
      return nullptr;
    if (const Node *a = args->Get("arguments")) {
      if (!desc::ExpectSeq(*a, diag, "arguments"))
        return nullptr;
      for (const Node &v : a->seq) {
        uint64_t x;
        if (!desc::ToU64(v, diag, &x))
          return nullptr;
        step->args.push_back(x);
      }
    }
  }
  // Checked after the whole map is read, because the argument limit depends on the number and the
  // number may have been left at its default.
  if (step->number != kHookDriverOptions && step->number != kHookMemoryMap) {
    diag.Error(*args, "the boot manager has hooks 5 (driver options) and 6 (memory map)");
    return nullptr;
  }
  size_t max = step->number == kHookDriverOptions ? 4 : 1;
  if (step->args.size() > max) {
    diag.Error(*args, "hook " + std::to_string(step->number) + " takes at most " + std::to_string(max) + " arguments");
    return nullptr;
  }
  return step;
});

} // namespace
} // namespace sim::bootpolicy
