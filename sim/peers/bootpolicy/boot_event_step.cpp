// The boot-event and boot-events steps: DispatchBootEvent calls the boot manager makes, with
// the boot option path some events carry.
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

// The argument of event 0x10045: the address of a pointer to the boot option's path, given
// as a text the host firmware encodes, as a Boot#### variable whose path is taken (`first`: the
// option "BootOrder" starts with, as the boot manager would boot it), or as null.
struct PathArgument {
  enum class Kind { kNone, kPath, kNullPath, kOption } kind = Kind::kNone;
  std::vector<uint8_t> bytes;
  std::u16string option;
  bool first = false;                          // option is named by "BootOrder" when the event is sent
  EFI_DEVICE_PATH_PROTOCOL *pointer = nullptr; // what the argument points at
  std::string Text() const {
    switch (kind) {
    case Kind::kPath:
      return devpath::Text(bytes);
    case Kind::kNullPath:
      return "null path";
    case Kind::kOption:
      return first ? "path of the option \"BootOrder\" names first" : Narrow(option) + " path";
    default:
      return "";
    }
  }
};

bool ParsePathArgument(const Node &n, Diagnostics &diag, PathArgument *out) {
  if (const Node *p = n.Get("boot-path")) {
    if (p->IsNull() || (p->IsScalar() && p->scalar == "null" && !p->quoted)) {
      out->kind = PathArgument::Kind::kNullPath;
      return true;
    }
    if (!ToDevicePath(*p, diag, &out->bytes)) {
      return false;
    }
    out->kind = PathArgument::Kind::kPath;
  }
  if (const Node *o = n.Get("boot-option")) {
    std::string name;
    if (!desc::ToString(*o, diag, &name)) {
      return false;
    }
    out->kind = PathArgument::Kind::kOption;
    out->first = name == "first";
    out->option = Wide(name);
  }
  return true;
}

// Points the call's argument at the path; the reason when the boot manager would boot nothing.
std::string PreparePath(Firmware &fw, PathArgument &a, BootEventCall &c) {
  if (a.kind == PathArgument::Kind::kNone) {
    return "";
  }
  if (a.kind == PathArgument::Kind::kOption) {
    if (a.first) {
      // Whole entries only: an order of one byte names no option.
      auto order = fw.variables().Get(u"BootOrder", gGlobalVariableGuid);
      if (!order || order->size() < 2) {
        return "\"BootOrder\" names no option: nothing booted, event not sent";
      }
      char name[16];
      std::snprintf(name, sizeof name, "Boot%04X", (*order)[0] | ((*order)[1] << 8));
      a.option = Wide(name);
    }
    // As a boot manager does before it boots an option: a malformed one is never booted.
    auto v = fw.variables().Get(a.option, gGlobalVariableGuid);
    std::optional<std::vector<uint8_t>> path = v ? LoadOptionPath(*v) : std::nullopt;
    if (!path) {
      return Narrow(a.option) + " is not a well-formed load option: not booted, event not sent";
    }
    a.bytes = *path;
  }
  a.pointer =
      a.kind == PathArgument::Kind::kNullPath ? nullptr : reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(a.bytes.data());
  c.argument = reinterpret_cast<uint64_t>(&a.pointer);
  return "";
}

// Event 0x10045 carries the address of a pointer to a path: a number there would have the driver
// read whatever memory it names, so only 0 (no path) is taken; a path is given as a path.
constexpr uint32_t kPathEvent = 0x10045;
bool CheckPathArgument(const Node &at, Diagnostics &diag, const BootEventCall &c) {
  if (c.code == kPathEvent && c.argument != 0) {
    diag.Error(at, "the argument of event 0x10045 is a pointer to a path: give boot-path or boot-option, or 0");
    return false;
  }
  return true;
}

bool ParseCall(const Node &n, Diagnostics &diag, EFI_TPL tpl, BootEventCall *out) {
  out->tpl = tpl;
  if (n.IsSeq()) {
    if (n.seq.size() < 2 || n.seq.size() > 4) {
      diag.Error(n, "a boot event is [code, phase] or [code, phase, argument, second argument]");
      return false;
    }
    bool ok = desc::ToUnsigned(n.seq[0], diag, &out->code) && desc::ToUnsigned(n.seq[1], diag, &out->phase);
    if (ok && n.seq.size() > 2) {
      ok = desc::ToU64(n.seq[2], diag, &out->argument) && CheckPathArgument(n.seq[2], diag, *out);
    }
    if (ok && n.seq.size() > 3) {
      ok = desc::ToUnsigned(n.seq[3], diag, &out->second);
    }
    return ok;
  }
  if (!desc::ExpectMap(n, diag, {"code", "phase", "argument", "second", "tpl", "boot-path", "boot-option"},
                       "boot event")) {
    return false;
  }
  const Node *code = desc::Require(n, "code", diag, "boot event");
  if (!code || !desc::ToUnsigned(*code, diag, &out->code)) {
    return false;
  }
  if (const Node *p = n.Get("phase"); p && !desc::ToUnsigned(*p, diag, &out->phase)) {
    return false;
  }
  if (const Node *a = n.Get("argument");
      a && (!desc::ToU64(*a, diag, &out->argument) || !CheckPathArgument(*a, diag, *out))) {
    return false;
  }
  if (const Node *s = n.Get("second"); s && !desc::ToUnsigned(*s, diag, &out->second)) {
    return false;
  }
  if (const Node *t = n.Get("tpl"); t && !ToTpl(*t, diag, &out->tpl)) {
    return false;
  }
  return true;
}

bool IsConnectEvent(const BootEventCall &c) {
  return (c.phase == 1 && (c.code == 0x10011 || c.code == 0x10021)) || (c.phase == 2 && c.code == 0x10029);
}

std::string CallText(const BootEventCall &c) {
  return "DispatchBootEvent(" + Hex(c.code) + ", " + std::to_string(c.phase) + ", " + Hex(c.argument) + ", " +
         Hex(c.second) + ") at " + TplName(c.tpl);
}

class BootEventsStep : public platform::Step {
public:
  std::vector<BootEventCall> calls;
  std::vector<PathArgument> paths; // one per call
  std::string Describe() const override {
    if (calls.size() == 1 && paths[0].kind != PathArgument::Kind::kNone) {
      return "boot-event " + CallText(calls[0]) + " with the " + paths[0].Text();
    }
    if (calls.size() == 1) {
      return "boot-event " + CallText(calls[0]);
    }
    return "boot-events (" + std::to_string(calls.size()) + ")";
  }
  std::string Run(platform::Boot &boot) override {
    BootManager *bm = ManagerOf(boot);
    if (!bm) {
      return "no boot manager";
    }
    std::string results;
    for (size_t i = 0; i < calls.size(); ++i) {
      BootEventCall c = calls[i];
      if (std::string why = PreparePath(boot.firmware(), paths[i], c); !why.empty()) {
        // The option is not booted, so the event that announces its start is not sent.
        boot.Note(why);
        if (calls.size() == 1) {
          return "not sent";
        }
        results += results.empty() ? "-" : " -";
        continue;
      }
      VariableWatch watch(boot.firmware());
      size_t first = boot.firmware().trace().Records().size();
      BootEventResult r = bm->Send(c);
      std::string line = CallText(c) + " -> ";
      line += r.handler_found ? std::to_string(r.result) : "no BOOT_EVENT_HANDLER_PROTOCOL";
      if (calls.size() > 1) {
        boot.Note(line);
      }
      for (size_t i : r.group_runs) {
        const GroupRun &g = bm->group_runs()[i];
        std::string group = BootEventGroupName(g.group);
        boot.Note("  group " + (group.empty() ? GuidText(g.group) : group) + ": " + g.member + " (" +
                  TplName(g.member_tpl) + ") ran at " + TplName(g.ran_at) + " inside the call");
      }
      watch.Note(boot);
      if (IsConnectEvent(c)) {
        NoteConnectLists(boot, first,
                         FastResume(boot, first) ? "connect list skipped (fast resume)"
                                                 : "no connect list entry converted");
      } else {
        NoteConnectLists(boot, first, nullptr);
      }
      if (!results.empty()) {
        results += ' ';
      }
      results += r.handler_found ? std::to_string(r.result) : "-";
    }
    return "returned " + results;
  }
};

std::unique_ptr<platform::Step> ParseBootEvents(const Node *args, Diagnostics &diag, bool many) {
  if (!args) {
    diag.Error("", 0, many ? "boot-events needs a list of events" : "boot-event needs a code");
    return nullptr;
  }
  auto step = std::make_unique<BootEventsStep>();
  if (!many) {
    BootEventCall c;
    PathArgument path;
    if (!ParseCall(*args, diag, TPL_APPLICATION, &c)) {
      return nullptr;
    }
    if (args->IsMap() && !ParsePathArgument(*args, diag, &path)) {
      return nullptr;
    }
    step->calls.push_back(c);
    step->paths.push_back(path);
    return step;
  }
  // boot-events: {tpl: ..., events: [...]} or a bare list.
  EFI_TPL tpl = TPL_APPLICATION;
  const Node *events = args;
  if (args->IsMap()) {
    if (!desc::ExpectMap(*args, diag, {"tpl", "events"}, "boot-events")) {
      return nullptr;
    }
    if (const Node *t = args->Get("tpl"); t && !ToTpl(*t, diag, &tpl)) {
      return nullptr;
    }
    events = desc::Require(*args, "events", diag, "boot-events");
    if (!events) {
      return nullptr;
    }
  }
  if (!desc::ExpectSeq(*events, diag, "boot-events")) {
    return nullptr;
  }
  bool ok = true;
  for (const Node &e : events->seq) {
    BootEventCall c;
    PathArgument path;
    if (ParseCall(e, diag, tpl, &c) && (!e.IsMap() || ParsePathArgument(e, diag, &path))) {
      step->calls.push_back(c);
      step->paths.push_back(path);
    } else {
      ok = false;
    }
  }
  return ok ? std::move(step) : nullptr;
}

SIM_REGISTER_STEP(boot_event, "boot-event",
                  [](const Node *args, Diagnostics &diag) { return ParseBootEvents(args, diag, false); });
SIM_REGISTER_STEP(boot_events, "boot-events",
                  [](const Node *args, Diagnostics &diag) { return ParseBootEvents(args, diag, true); });

} // namespace
} // namespace sim::bootpolicy
