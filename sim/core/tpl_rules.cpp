// The TPL each service may be called at, checked at every entry through the tables. A call above
// its limit is what a checked build of a real core stops at with an assertion: it is recorded as
// a problem (caller, service, TPL) and the boot ends there. WaitForEvent keeps the answer it is
// defined to give (EFI_UNSUPPORTED) and Exit its own checks (images.cpp); both are problems too.
#include <cstring>

#include "sim/core/core.h"

namespace sim {
namespace {

struct TplRule {
  const char *service;
  EFI_TPL limit; // the highest TPL the service may be called at
};

// Memory and protocol services allocate under a lock taken at TPL_NOTIFY; variable, time and
// capsule services and controller connection may block or call drivers (at most TPL_CALLBACK);
// image services run entry points (below TPL_CALLBACK); waiting and leaving boot services
// belong to the application level. Services not listed may be called at any TPL (the DXE
// dispatcher among them: it states no TPL of its own, and the images it starts run at the
// caller's).
constexpr TplRule kTplRules[] = {
    {"AllocatePages", TPL_NOTIFY},
    {"FreePages", TPL_NOTIFY},
    {"GetMemoryMap", TPL_NOTIFY},
    {"AllocatePool", TPL_NOTIFY},
    {"FreePool", TPL_NOTIFY},
    {"CreateEvent", TPL_NOTIFY},
    {"CreateEventEx", TPL_NOTIFY},
    {"CloseEvent", TPL_NOTIFY},
    {"SetTimer", TPL_NOTIFY},
    {"SetWatchdogTimer", TPL_NOTIFY},
    {"WaitForEvent", TPL_APPLICATION},
    {"InstallProtocolInterface", TPL_NOTIFY},
    {"ReinstallProtocolInterface", TPL_NOTIFY},
    {"UninstallProtocolInterface", TPL_NOTIFY},
    {"HandleProtocol", TPL_NOTIFY},
    {"RegisterProtocolNotify", TPL_NOTIFY},
    {"LocateHandle", TPL_NOTIFY},
    {"LocateDevicePath", TPL_NOTIFY},
    {"InstallConfigurationTable", TPL_NOTIFY},
    {"OpenProtocol", TPL_NOTIFY},
    {"CloseProtocol", TPL_NOTIFY},
    {"OpenProtocolInformation", TPL_NOTIFY},
    {"ProtocolsPerHandle", TPL_NOTIFY},
    {"LocateHandleBuffer", TPL_NOTIFY},
    {"LocateProtocol", TPL_NOTIFY},
    {"InstallMultipleProtocolInterfaces", TPL_NOTIFY},
    {"UninstallMultipleProtocolInterfaces", TPL_NOTIFY},
    {"ConnectController", TPL_CALLBACK},
    {"DisconnectController", TPL_CALLBACK},
    {"LoadImage", TPL_CALLBACK - 1},
    {"StartImage", TPL_CALLBACK - 1},
    {"UnloadImage", TPL_CALLBACK - 1},
    {"ExitBootServices", TPL_APPLICATION},
    {"GetVariable", TPL_CALLBACK},
    {"GetNextVariableName", TPL_CALLBACK},
    {"SetVariable", TPL_CALLBACK},
    {"QueryVariableInfo", TPL_CALLBACK},
    {"GetTime", TPL_CALLBACK},
    {"SetTime", TPL_CALLBACK},
    {"GetWakeupTime", TPL_CALLBACK},
    {"SetWakeupTime", TPL_CALLBACK},
    {"UpdateCapsule", TPL_CALLBACK},
    {"QueryCapsuleCapabilities", TPL_CALLBACK},
};

} // namespace

std::string TplName(EFI_TPL t) {
  switch (t) {
  case TPL_APPLICATION:
    return "TPL_APPLICATION";
  case TPL_CALLBACK:
    return "TPL_CALLBACK";
  case TPL_NOTIFY:
    return "TPL_NOTIFY";
  case TPL_HIGH_LEVEL:
    return "TPL_HIGH_LEVEL";
  default:
    return std::to_string(t);
  }
}

EFI_TPL Core::TplLimit(const char *service) {
  for (const TplRule &r : kTplRules) {
    if (std::strcmp(r.service, service) == 0) {
      return r.limit;
    }
  }
  return kAnyTpl;
}

bool Core::CheckTpl(const char *service, EFI_TPL limit) {
  if (exited) {
    return true; // the operating system owns the processor; runtime services know no TPL
  }
  if (limit == kAnyTpl || tpl <= limit) {
    return true;
  }
  Problem("TplRestriction", {{"Service", service},
                             {"Tpl", TplName(tpl)},
                             {"Limit", limit == TPL_CALLBACK - 1 ? "below TPL_CALLBACK" : TplName(limit)},
                             {"Reason", "called above the TPL the service allows"}});
  if (std::strcmp(service, "WaitForEvent") == 0) {
    return false; // answered with EFI_UNSUPPORTED, as the service is defined to
  }
  throw BootHung{"assertion: " + std::string(service) + " called at " + TplName(tpl) + " by " + caller};
}

// A boot service entry and its return are where a timer interrupt that came due is taken.
void Core::ServiceEntered(const char *service, EFI_TPL limit) {
  CheckTpl(service, limit);
  // Exit-boot-services notifications run on a final memory map: they may not change it.
  static const char *const kMemoryServices[] = {"AllocatePages", "FreePages", "AllocatePool", "FreePool"};
  if (exiting) {
    for (const char *m : kMemoryServices) {
      if (std::strcmp(m, service) == 0) {
        Problem("ExitBootServices",
                {{"Service", service}, {"Reason", "memory service called by an exit-boot-services notification"}});
        throw BootHung{"assertion: " + std::string(service) + " called by an exit-boot-services notification of " +
                       caller};
      }
    }
  }
  FireDueTimers();
}

void Core::ServiceReturned() {
  FireDueTimers();
}

} // namespace sim
