// The generic steps of a boot sequence: load drivers, dispatch, signal groups, install
// protocols, stall, set variables, reset.
#include <cstring>

#include "sim/core/firmware.h"
#include "sim/machine/machine.h"
#include "sim/platform/platform.h"
#include "sim/platform/internal.h"

namespace sim::platform {
namespace {

using desc::Diagnostics;
using desc::Node;

// Gives the GUID's text, followed by a space and its name when desc::GuidName knows it; a null
// name leaves the bare text.
std::string GuidShown(const EFI_GUID &g) {
  const char *n = desc::GuidName(g);
  return GuidText(g) + (n ? std::string(" ") + n : "");
}

// A step over a list of drivers: the names given, or else the boot's `drivers`.
class DriverListStep : public Step {
public:
  std::vector<std::string> names;
  // Stays true only when the step was written without arguments. List then reads the boot's own
  // list, and names stays empty.
  bool from_section = true;
  // Checks only the names written in the step; a list taken from the boot's `drivers` is not
  // looked at here. The loop goes on after a bad name, so one run reports each of them, at the
  // step's own line.
  void Validate(Platform &p, Diagnostics &diag) override {
    for (const std::string &n : names) {
      if (std::string why = p.ImageProblem(n); !why.empty()) {
        diag.Error(p.file(), line, why);
      }
    }
  }

protected:
  // Returns a copy, resolved when the step runs. If the boot has no driver list, the fall-through
  // returns names, which is empty in that case, so the caller sees an empty list and not an error.
  std::vector<std::string> List(Boot &b) const {
    if (from_section) {
      if (const std::vector<std::string> *d = DriversOf(b.platform(), b.index())) {
        return *d;
      }
    }
    return names;
  }
};

// The arguments of load and dispatch: none, a driver name or a list of names.
template <class S> std::unique_ptr<Step> ParseDriverList(const Node *args, Diagnostics &diag, const char *step) {
  auto s = std::make_unique<S>();
  if (!args) {
    return s;
  }
  s->from_section = false;
  if (args->IsScalar()) {
    s->names.push_back(args->scalar);
  } else if (args->IsSeq()) {
    for (const Node &n : args->seq) {
      std::string name;
      if (!desc::ToString(n, diag, &name)) {
        return nullptr;
      }
      s->names.push_back(name);
    }
  } else {
    diag.Error(*args, std::string(step).append(" takes a driver name or a list of names"));
    return nullptr;
  }
  return s;
}

// load [NAME...]: loads and starts drivers; without names, the boot's `drivers`.
class LoadStep : public DriverListStep {
public:
  std::string Describe() const override {
    if (from_section) {
      return "load drivers";
    }
    std::string s = "load";
    for (auto &n : names) {
      s += " " + n;
    }
    return s;
  }
  // Loads the drivers one after another in list order. A failure is noted and the loop carries on,
  // so the outcome of each driver appears in the notes and the returned text is only the tally.
  std::string Run(Boot &b) override {
    std::vector<std::string> list = List(b);
    if (list.empty()) {
      return "no drivers";
    }
    int ok = 0;
    for (const auto &n : list) {
      DriverResult r = b.LoadDriver(n);
      std::string line = n + ": ";
      // The entry point's status is reported only after a successful load; otherwise the load
      // status is shown, with the refusal reason if there is one.
      if (r.load != EFI_SUCCESS) {
        line += "load " + desc::StatusText(r.load);
        if (!r.refused.empty()) {
          line += " (" + r.refused + ")";
        }
      } else {
        line += "entry point " + desc::StatusText(r.entry);
        // The comparison adds 1 or 0, so a driver counts as started only if both its load and its
        // entry point succeeded. With three drivers, one failing to load and one returning an
        // error from its entry point, the result is "1 of 3 started".
        ok += r.entry == EFI_SUCCESS;
      }
      b.Note(line);
    }
    return std::to_string(ok) + " of " + std::to_string(list.size()) + " started";
  }
};
SIM_REGISTER_STEP(load, "load", [](const Node *args, Diagnostics &diag) -> std::unique_ptr<Step> {
  return ParseDriverList<LoadStep>(args, diag, "load");
});

// dispatch: queues the boot's drivers (or the names given) and calls DXE services Dispatch.
class DispatchStep : public DriverListStep {
public:
  std::string Run(Boot &b) override {
    // The whole list is queued before the single Dispatch call, so the dispatcher has all the
    // drivers in front of it at once. Unlike load, an empty list does not end the step early:
    // Dispatch is still called.
    for (const auto &n : List(b)) {
      b.firmware().QueueDriver(b.platform().ImagePath(n));
    }
    EFI_STATUS st = b.firmware().DxeServices()->Dispatch();
    return desc::StatusText(st);
  }
};
SIM_REGISTER_STEP(dispatch, "dispatch", [](const Node *args, Diagnostics &diag) -> std::unique_ptr<Step> {
  return ParseDriverList<DispatchStep>(args, diag, "dispatch");
});

// signal GUID, end-of-dxe, ready-to-boot: signals an event group as another driver would.
class SignalStep : public Step {
public:
  EFI_GUID group{};
  // Set by the steps with a fixed group, to show their own name; when empty, Describe shows the
  // GUID instead.
  std::string label;
  std::string Describe() const override {
    return label.empty() ? "signal " + GuidShown(group) : label;
  }
  std::string Run(Boot &b) override {
    b.firmware().SignalGroup(group);
    return "signalled";
  }
};
SIM_REGISTER_STEP(signal, "signal", [](const Node *args, Diagnostics &diag) -> std::unique_ptr<Step> {
  auto s = std::make_unique<SignalStep>();
  if (!args) {
    diag.Error("", 0, "signal needs a group GUID");
    return nullptr;
  }
  // The GUID may stand alone or under the key `group` of a map; g ends up pointing at the node
  // that holds it, so both forms share the conversion below.
  const Node *g = args;
  if (args->IsMap()) {
    if (!desc::ExpectMap(*args, diag, {"group"}, "signal"))
      return nullptr;
    g = desc::Require(*args, "group", diag, "signal");
    if (!g)
      return nullptr;
  }
  if (!desc::ToGuid(*g, diag, &s->group))
    return nullptr;
  return s;
});
SIM_REGISTER_STEP(end_of_dxe, "end-of-dxe", [](const Node *args, Diagnostics &diag) -> std::unique_ptr<Step> {
  if (args)
    diag.Error(*args, "end-of-dxe takes no arguments");
  auto s = std::make_unique<SignalStep>();
  // The macro expands to a braced initializer, so the type name in front of it is needed to form a
  // value that can be assigned.
  s->group = EFI_GUID EFI_END_OF_DXE_EVENT_GROUP_GUID;
  s->label = "end-of-dxe";
  // An argument has already been reported above, and the null result drops the step. The explicit
  // move is needed because s is an operand of a conditional expression, where a local is not moved
  // implicitly and a unique_ptr cannot be copied.
  return args ? nullptr : std::move(s);
});
SIM_REGISTER_STEP(ready_to_boot, "ready-to-boot", [](const Node *args, Diagnostics &diag) -> std::unique_ptr<Step> {
  if (args)
    diag.Error(*args, "ready-to-boot takes no arguments");
  auto s = std::make_unique<SignalStep>();
  s->group = EFI_GUID EFI_EVENT_GROUP_READY_TO_BOOT_GUID;
  s->label = "ready-to-boot";
  return args ? nullptr : std::move(s);
});

// install GUID | {protocol: GUID, <data>}: installs a protocol on a new handle; the interface
// is an empty buffer (or the bytes given), kept for the whole boot.
class InstallStep : public Step {
public:
  EFI_GUID protocol{};
  std::vector<uint8_t> data;
  std::string label;
  // Owns the memory behind the installed interfaces. The firmware is handed a raw pointer into a
  // buffer, so entries are only added, never removed, while the step lives. The step must
  // therefore outlive any use of the protocol.
  std::vector<std::unique_ptr<std::vector<uint8_t>>> buffers;
  std::string Describe() const override {
    return (label.empty() ? "install " + GuidShown(protocol) : label) +
           (data.empty() ? "" : " (" + std::to_string(data.size()) + " bytes)");
  }
  std::string Run(Boot &b) override {
    // Each run works on a fresh copy, so a driver that writes through the interface changes
    // neither data nor the buffer of another run.
    buffers.push_back(std::make_unique<std::vector<uint8_t>>(data));
    auto &buf = *buffers.back();
    // Without data the buffer becomes 8 zero bytes, which gives the protocol a real address to
    // point at. Data that was given keeps its exact size: 3 bytes stay 3 bytes. The member data
    // stays empty, so Describe shows no size for the filler.
    if (buf.empty()) {
      buf.resize(8, 0);
    }
    EFI_HANDLE h = b.firmware().InstallProtocol(nullptr, protocol, buf.data());
    return h ? "installed" : "failed";
  }
};
SIM_REGISTER_STEP(install, "install", [](const Node *args, Diagnostics &diag) -> std::unique_ptr<Step> {
  auto s = std::make_unique<InstallStep>();
  if (!args) {
    diag.Error("", 0, "install needs a protocol GUID");
    return nullptr;
  }
  if (args->IsMap()) {
    if (!desc::ExpectMap(*args, diag, {"protocol", SIM_DATA_KEYS}, "install"))
      return nullptr;
    const Node *g = desc::Require(*args, "protocol", diag, "install");
    if (!g || !desc::ToGuid(*g, diag, &s->protocol))
      return nullptr;
    // `protocol` is required and already counts as one key, so a size above 1 means that a data
    // key is present. A map holding only `protocol` skips ParseData and keeps data empty.
    if (args->map.size() > 1 && !desc::ParseData(*args, diag, &s->data, "install"))
      return nullptr;
    return s;
  }
  if (!desc::ToGuid(*args, diag, &s->protocol))
    return nullptr;
  return s;
});
SIM_REGISTER_STEP(ready_to_lock, "ready-to-lock", [](const Node *args, Diagnostics &diag) -> std::unique_ptr<Step> {
  if (args) {
    diag.Error(*args, "ready-to-lock takes no arguments");
    return nullptr;
  }
  // An install step with a fixed GUID and no data, so its interface is the 8-byte zero buffer; the
  // label replaces the GUID in the description.
  auto s = std::make_unique<InstallStep>();
  s->protocol = EFI_GUID{0x60ff8964, 0xe906, 0x41d0, {0xaf, 0xed, 0xf2, 0x41, 0xe9, 0x74, 0xe0, 0x8e}};
  s->label = "ready-to-lock";
  return s;
});

// stall MICROSECONDS: lets virtual time pass through the Stall service.
class StallStep : public Step {
public:
  uint64_t us = 0;
  std::string Describe() const override {
    return "stall " + std::to_string(us) + " us";
  }
  std::string Run(Boot &b) override {
    return desc::StatusText(b.firmware().BootServices()->Stall(us));
  }
};
SIM_REGISTER_STEP(stall, "stall", [](const Node *args, Diagnostics &diag) -> std::unique_ptr<Step> {
  auto s = std::make_unique<StallStep>();
  if (!args) {
    diag.Error("", 0, "stall needs a number of microseconds");
    return nullptr;
  }
  // The last argument is 3,600,000,000, one hour in microseconds. The ull suffix keeps the product
  // in 64 bits, since it exceeds the 2,147,483,647 that a 32-bit int can hold.
  if (!desc::ToU64(*args, diag, &s->us, 3600ull * 1000000))
    return nullptr;
  return s;
});

// reset cold|warm|shutdown: ResetSystem as a driver would call it; the boot ends here.
class ResetStep : public Step {
public:
  // This default is what a `reset` without arguments uses, as the parser then returns the step
  // untouched.
  EFI_RESET_TYPE type = EfiResetCold;
  std::string Describe() const override {
    return "reset " + ResetTypeName(type);
  }
  std::string Run(Boot &b) override {
    b.firmware().RuntimeServices()->ResetSystem(type, EFI_SUCCESS, 0, nullptr);
    return "returned"; // never reached with a working ResetSystem
  }
};
SIM_REGISTER_STEP(reset, "reset", [](const Node *args, Diagnostics &diag) -> std::unique_ptr<Step> {
  auto s = std::make_unique<ResetStep>();
  if (!args)
    return s;
  static const struct {
    const char *name;
    EFI_RESET_TYPE type;
  } kTypes[] = {{"cold", EfiResetCold},
                {"warm", EfiResetWarm},
                {"shutdown", EfiResetShutdown},
                {"platform-specific", EfiResetPlatformSpecific}};
  // A node that is not a scalar skips the table and ends at the same error as an unknown word. The
  // comparison is exact, so "Cold" is not accepted.
  if (args->IsScalar()) {
    for (auto &t : kTypes) {
      if (args->scalar == t.name) {
        s->type = t.type;
        return s;
      }
    }
  }
  diag.Error(*args, "reset is cold, warm, shutdown or platform-specific");
  return nullptr;
});

// set-variable {name, guid, attributes, <data>}: SetVariable as another driver or the OS would.
class SetVariableStep : public Step {
public:
  std::u16string name;
  // The name as written, kept for Describe; name holds the same text as 16-bit characters for the
  // variable store.
  std::string name8;
  EFI_GUID guid{};
  uint32_t attributes = 0;
  std::vector<uint8_t> data;
  std::string Describe() const override {
    return "set-variable \"" + name8 + "\" " + GuidText(guid);
  }
  std::string Run(Boot &b) override {
    return desc::StatusText(b.firmware().variables().Set(name, guid, attributes, data.data(), data.size()));
  }
};
SIM_REGISTER_STEP(set_variable, "set-variable", [](const Node *args, Diagnostics &diag) -> std::unique_ptr<Step> {
  if (!args || !desc::ExpectMap(*args, diag, {"name", "guid", "attributes", SIM_DATA_KEYS}, "set-variable")) {
    if (!args)
      diag.Error("", 0, "set-variable needs a name and data");
    return nullptr;
  }
  auto s = std::make_unique<SetVariableStep>();
  const Node *n = desc::Require(*args, "name", diag, "set-variable");
  if (!n || !desc::ToString(*n, diag, &s->name8))
    return nullptr;
  s->name.assign(s->name8.begin(), s->name8.end());
  // The defaults are set before the optional keys are read: the global variable GUID here, and
  // below it the attributes 1 | 2 | 4 = 7. A key that is present but cannot be converted rejects
  // the step and does not fall back to the default.
  s->guid = EFI_GUID EFI_GLOBAL_VARIABLE_GUID;
  if (const Node *g = args->Get("guid"); g && !desc::ToGuid(*g, diag, &s->guid))
    return nullptr;
  s->attributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
  if (const Node *a = args->Get("attributes"); a && !desc::ToUnsigned(*a, diag, &s->attributes))
    return nullptr;
  bool has_data = false;
  // ExpectMap has already limited the keys, so one that is none of these three must be a data key.
  // With no such key ParseData is skipped and Run passes a size of 0.
  for (const auto &e : args->map) {
    has_data = has_data || (e.key != "name" && e.key != "guid" && e.key != "attributes");
  }
  if (has_data && !desc::ParseData(*args, diag, &s->data, "set-variable"))
    return nullptr;
  return s;
});

} // namespace
} // namespace sim::platform
