// The `bootpolicy` description section and its boot steps: the boot manager's hook service,
// the memory type information arrays, the platform state HOB, when the variable write protocol
// comes, the members of the boot event groups; steps send boot events, call hooked services
// and install the update trigger and the variable write protocol.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/peers/bootpolicy/boot_manager.h"
#include "sim/platform/description.h"
#include "sim/core/firmware.h"
#include "sim/platform/platform.h"
#include "sim/devices/device_path.h"

namespace sim::bootpolicy {
namespace {

using desc::Diagnostics;
using desc::Node;

const EFI_GUID kPolicyVariable = kPolicyVariableGuid;
const EFI_GUID kMemoryTypeGuid = kMemoryTypeInformationGuid;
const EFI_GUID kPlatformStateHob = kPlatformStateHobGuid;

// The static flag lets the body run once per process, so building a second section does not
// register the group and interface names again.
void RegisterNames() {
  static bool done = false;
  if (done) {
    return;
  }
  done = true;
  for (const NamedGroup &g : kBootEventGroups) {
    desc::RegisterGuidName(g.name, g.guid);
  }
  for (const NamedGroup &g : kInterfaceNames) {
    desc::RegisterGuidName(g.name, g.guid);
  }
}

// Tries the three TPL names first and then a number, so 8 and TPL_CALLBACK give the same level. A
// level without a name here, such as TPL_HIGH_LEVEL, has to be written as its number. *out is
// written on success alone, so a caller's default survives a failure.
bool ToTpl(const Node &node, Diagnostics &diag, EFI_TPL *out) {
  if (node.IsScalar()) {
    const std::pair<const char *, EFI_TPL> names[] = {
        {"TPL_APPLICATION", TPL_APPLICATION}, {"TPL_CALLBACK", TPL_CALLBACK}, {"TPL_NOTIFY", TPL_NOTIFY}};
    for (auto &[name, tpl] : names) {
      if (node.scalar == name) {
        *out = tpl;
        return true;
      }
    }
  }
  // TPL_HIGH_LEVEL is passed as the upper bound; the lower bound needs its own test below. Values
  // between the named levels, such as 5, are accepted.
  uint64_t v = 0;
  if (!desc::ToU64(node, diag, &v, TPL_HIGH_LEVEL)) {
    return false;
  }
  if (v < TPL_APPLICATION) {
    diag.Error(node, "a TPL is at least TPL_APPLICATION (4)");
    return false;
  }
  *out = v;
  return true;
}

// A memory type: a number or one of the EFI_MEMORY_TYPE names.
bool ToMemoryType(const std::string &text, const Node &at, Diagnostics &diag, uint32_t *out) {
  // The loop includes kMemoryTypeEnd, so the name EfiMaxMemoryType resolves to 15 here and
  // ToMemoryTypes can refuse it with its own message instead of a number error.
  for (uint32_t t = 0; t <= kMemoryTypeEnd; ++t) {
    if (text == MemoryTypeName(t)) {
      *out = t;
      return true;
    }
  }
  // The type is a mapping key and has no node of its own. A copy of the entry's value node with
  // the key as its scalar lets the number parser run on it and still report at that entry.
  Node n = at;
  n.kind = Node::Kind::kScalar;
  n.scalar = text;
  return desc::ToUnsigned(n, diag, out);
}

// An array as a mapping of type to pages, in order: {EfiBootServicesData: 900, 0x70000000: 4}.
// The terminator is added; a type 15 (EfiMaxMemoryType) entry is refused.
bool ToMemoryTypes(const Node &node, Diagnostics &diag, std::vector<MemoryType> *out) {
  if (!node.IsMap()) {
    diag.Error(node, "memory types are a mapping of memory type to pages");
    return false;
  }
  // A bad entry clears ok but the loop goes on, so one pass reports the errors of the whole
  // mapping. After a failure *out holds just the good entries, so callers must test the result
  // before using it.
  bool ok = true;
  out->clear();
  for (const desc::Entry &e : node.map) {
    MemoryType m;
    if (!ToMemoryType(e.key, e.value, diag, &m.type) || !desc::ToUnsigned(e.value, diag, &m.pages)) {
      ok = false;
      continue;
    }
    if (m.type == kMemoryTypeEnd) {
      diag.Error(e.value, "EfiMaxMemoryType ends every array and is added by itself");
      ok = false;
      continue;
    }
    out->push_back(m);
  }
  return ok;
}

// One driver event to put into a boot event group. An entry without a tpl key keeps TPL_CALLBACK.
struct MemberSpec {
  EFI_GUID group{};
  EFI_TPL tpl = TPL_CALLBACK;
  std::string name;
};

// One section value (top level or one boot); unset keys take the top-level value.
struct Config {
  std::optional<bool> hook_service;
  std::optional<bool> variable_write_late;
  // Separate from the optional below because "absent" is a setting of its own: set with nullopt
  // means no HOB, while not set means the key was not given and the top-level value stays.
  bool platform_state_set = false;
  std::optional<std::vector<uint8_t>> platform_state; // HOB data; nullopt: no HOB
  std::optional<std::vector<MemoryType>> live;
  std::optional<std::vector<MemoryType>> boot_start;
  std::optional<bool> boot_start_from_variable;
  std::optional<std::vector<MemberSpec>> members;

  // Lays another section value over this one, key by key. Lists are replaced whole, not merged:
  // with live and two members at the top level and one member for boot 1, boot 1 keeps live and
  // has that one member.
  void Over(const Config &o) {
    if (o.hook_service) {
      hook_service = o.hook_service;
    }
    if (o.variable_write_late) {
      variable_write_late = o.variable_write_late;
    }
    // Tests the flag and not the optional; otherwise a boot that says "absent" could not remove a
    // platform state given at the top level.
    if (o.platform_state_set) {
      platform_state_set = true;
      platform_state = o.platform_state;
    }
    if (o.live) {
      live = o.live;
    }
    if (o.boot_start) {
      boot_start = o.boot_start;
    }
    if (o.boot_start_from_variable) {
      boot_start_from_variable = o.boot_start_from_variable;
    }
    if (o.members) {
      members = o.members;
    }
  }
};

// The entries are decoded from the value while the byte count is that of the raw data, so a value
// with an odd length can still be told apart in the report.
std::string VarText(const std::optional<std::vector<uint8_t>> &v) {
  if (!v) {
    return "absent";
  }
  std::string text = MemoryTypesText(MemoryTypesOf(*v));
  return text + " (" + std::to_string(v->size()) + " bytes)";
}

// Holds the parsed values for the whole run and one BootManager at a time. BeforeDrivers creates
// the manager and takes the first snapshots, AfterStep notes changes, and AfterBoot saves the end
// state and drops the manager. ReportBoot therefore works from saved members alone and must not
// touch manager_.
class BootPolicySection : public platform::Section {
public:
  BootPolicySection() {
    RegisterNames();
  }

  // Parses one section value and files it under its boot number, -1 being the top level. Defaults
  // are not filled in here: a key that is missing or fails to parse stays unset, so Effective can
  // still take it from the top level and BeforeDrivers can supply the default.
  void Parse(const Node &value, int boot, Diagnostics &diag) override {
    Config c;
    if (!desc::ExpectMap(value, diag,
                         {"hook-service", "variable-write", "platform-state", "memory-types", "group-members"},
                         "bootpolicy")) {
      return;
    }
    if (const Node *n = value.Get("hook-service")) {
      bool b;
      if (desc::ToBool(*n, diag, &b)) {
        c.hook_service = b;
      }
    }
    if (const Node *n = value.Get("variable-write")) {
      if (n->IsScalar() && (n->scalar == "at-start" || n->scalar == "late")) {
        c.variable_write_late = n->scalar == "late";
      } else {
        diag.Error(*n, "variable-write is at-start or late");
      }
    }
    if (const Node *n = value.Get("platform-state")) {
      ParsePlatformState(*n, diag, &c);
    }
    if (const Node *n = value.Get("memory-types")) {
      if (desc::ExpectMap(*n, diag, {"live", "boot-start", "boot-start-from-variable"}, "memory-types")) {
        // Shared by both arrays below; ToMemoryTypes clears it first, so boot-start does not
        // inherit the entries of live.
        std::vector<MemoryType> v;
        if (const Node *l = n->Get("live"); l && ToMemoryTypes(*l, diag, &v)) {
          c.live = v;
        }
        if (const Node *b = n->Get("boot-start"); b && ToMemoryTypes(*b, diag, &v)) {
          c.boot_start = v;
        }
        if (const Node *f = n->Get("boot-start-from-variable")) {
          bool b;
          if (desc::ToBool(*f, diag, &b)) {
            c.boot_start_from_variable = b;
          }
        }
      }
    }
    if (const Node *n = value.Get("group-members")) {
      ParseMembers(*n, diag, &c);
    }
    // Stored even when single keys failed; those have been reported and are simply unset in c.
    configs_.push_back({boot, c});
  }

  // Sets up one boot from the merged configuration before the drivers run. The manager is bound to
  // this boot's firmware, so a new one is made each time, and it is made with the defaults even
  // when the description has no bootpolicy section.
  void BeforeDrivers(platform::Boot &boot) override {
    Firmware &fw = boot.firmware();
    manager_ = std::make_unique<BootManager>(fw);
    // Decides just whether ReportBoot prints; the set-up below does not depend on it.
    present_ = boot.platform().Has("bootpolicy", -1) || boot.platform().Has("bootpolicy", boot.index());
    cfg_ = Effective(boot.index());
    if (cfg_.hook_service.value_or(true)) {
      manager_->InstallHookService();
    }
    if (cfg_.variable_write_late.value_or(false)) {
      manager_->WithholdVariableWrite();
    }
    if (cfg_.platform_state) {
      boot.AddGuidHob(kPlatformStateHob, *cfg_.platform_state);
    }
    if (cfg_.live) {
      manager_->InstallMemoryTypeTable(*cfg_.live);
    }
    // These members carry over from the boot before, so both are cleared before this boot's source
    // for the HOB is chosen.
    hob_from_variable_ = false;
    hob_.reset();
    // The stored variable wins over the described boot-start array, which serves as the fallback
    // when the variable is missing or not asked for. With neither, no memory type HOB is added.
    if (cfg_.boot_start_from_variable.value_or(false)) {
      if (const Variable *v = fw.nv().Find(kMemoryTypeInformationName, kMemoryTypeGuid)) {
        hob_ = MemoryTypesOf(v->Data);
        hob_from_variable_ = true;
      }
    }
    if (!hob_ && cfg_.boot_start) {
      hob_ = cfg_.boot_start;
    }
    if (hob_) {
      boot.AddGuidHob(kMemoryTypeGuid, MemoryTypeBytes(*hob_));
    }
    if (cfg_.members) {
      for (const MemberSpec &m : *cfg_.members) {
        manager_->JoinGroup(m.group, m.tpl, m.name);
      }
    }
    // Taken at the end of the set-up, so what the notes and the report show as changes comes from
    // the boot itself. The "before" copies stay fixed for the report, while the "seen" copies move
    // on with each look.
    record_before_ = Read(fw, kLastMemoryMapName, kPolicyVariable);
    mti_before_ = Read(fw, kMemoryTypeInformationName, kMemoryTypeGuid);
    record_seen_ = record_before_;
    mti_seen_ = mti_before_;
  }

  // Changes of the two variables since they were last looked at, under the step that made them
  // (a driver's entry point changes them inside `load`).
  void AfterStep(platform::Boot &boot) override {
    // There is no manager before BeforeDrivers or after AfterBoot, and then there is nothing to
    // compare.
    if (manager_) {
      NoteChanges(boot);
    }
  }
  // Compares both variables with the last look and then moves that look forward, so a change is
  // noted once. VariableWatch::Note calls it right after a call; if that noted A -> B, AfterStep
  // then compares B with B and stays silent. A change undone between two looks is not seen.
  void NoteChanges(platform::Boot &boot) {
    Firmware &fw = boot.firmware();
    auto record = Read(fw, kLastMemoryMapName, kPolicyVariable);
    auto mti = Read(fw, kMemoryTypeInformationName, kMemoryTypeGuid);
    if (record != record_seen_) {
      boot.Note("LastMemoryMapInfomation: " + VarText(record_seen_) + " -> " + VarText(record));
    }
    if (mti != mti_seen_) {
      boot.Note("MemoryTypeInformation: " + VarText(mti_seen_) + " -> " + VarText(mti));
    }
    record_seen_ = record;
    mti_seen_ = mti;
  }

  // Copies what the report needs while the firmware and the manager still exist. The count of
  // results has to be read before the reset below destroys the manager.
  void AfterBoot(platform::Boot &boot) override {
    if (!manager_) {
      return;
    }
    Firmware &fw = boot.firmware();
    live_at_end_.reset();
    if (const auto *live = static_cast<const MemoryTypeEntry *>(fw.FindConfigTable(kMemoryTypeGuid))) {
      std::vector<MemoryType> entries;
      // The table is a bare pointer without a length, so the scan ends at the terminator type or
      // after 64 entries if none turns up. The terminator itself is not copied.
      for (size_t i = 0; i < 64 && live[i].Type != kMemoryTypeEnd; ++i) {
        entries.push_back({live[i].Type, live[i].NumberOfPages});
      }
      live_at_end_ = entries;
    }
    record_after_ = Read(fw, kLastMemoryMapName, kPolicyVariable);
    mti_after_ = Read(fw, kMemoryTypeInformationName, kMemoryTypeGuid);
    events_sent_ = manager_->results().size();
    // Its group members and hooks go with this boot's firmware.
    manager_.reset();
  }

  // Prints the saved state of the boot. It runs without a manager, and the configured defaults are
  // repeated here, so a change of a default in BeforeDrivers has to be made here as well.
  void ReportBoot(platform::Boot &boot, platform::Report &report) override {
    if (!present_) {
      return;
    }
    report.Line("bootpolicy:");
    report.Line("  hook service " + std::string(cfg_.hook_service.value_or(true) ? "at start" : "not installed") +
                ", variable write protocol " + (cfg_.variable_write_late.value_or(false) ? "late" : "at start"));
    std::string state = "platform state HOB: ";
    if (!cfg_.platform_state) {
      // This size test guards the index in the last branch: the flags byte exists only when the
      // data is longer than its index.
      state += "absent";
    } else if (cfg_.platform_state->size() <= kPlatformStateFlagsByte) {
      state += std::to_string(cfg_.platform_state->size()) + " data bytes (too short for the drop request)";
    } else {
      bool drop = (*cfg_.platform_state)[kPlatformStateFlagsByte] & kPlatformStateDropMemoryMap;
      state += drop ? "drop of the memory map record requested" : "record kept";
    }
    report.Line("  " + state);
    std::string live = live_at_end_ ? MemoryTypesText(*live_at_end_) : std::string("no table");
    // The label tells whether the description supplied the table; the entries shown are those
    // found in the configuration table at the end of the boot.
    report.Line("  live memory types (" + std::string(cfg_.live ? "described" : "the core's count") +
                ", at the end of the boot): " + live);
    report.Line("  boot-start HOB: " + (hob_ ? MemoryTypesText(*hob_) : std::string("absent")) +
                (hob_from_variable_ ? " (from MemoryTypeInformation)" : ""));
    report.Line("  LastMemoryMapInfomation: " + VarText(record_before_) + " -> " + VarText(record_after_));
    report.Line("  MemoryTypeInformation: " + VarText(mti_before_) + " -> " + VarText(mti_after_));
    // A legend for the numbers the boot event steps return, printed only when the manager sent an
    // event in this boot.
    if (events_sent_ > 0) {
      report.Line("  boot event results: 1 handled; 3 handled in phase 1 by a row that answers 3 (0x10022); "
                  "- no BOOT_EVENT_HANDLER_PROTOCOL");
    }
  }

  // Null outside the span from BeforeDrivers to AfterBoot; the manager stays owned by the section,
  // so callers must not keep the pointer past the boot.
  BootManager *manager() {
    return manager_.get();
  }

private:
  static std::optional<std::vector<uint8_t>> Read(Firmware &fw, const char16_t *name, const EFI_GUID &guid) {
    return fw.variables().Get(name, guid);
  }

  // Accepts three forms: the word absent, a mapping with drop-memory-map, or raw data under the
  // general data keys. The flag is set just on the paths that succeed, so a faulty value leaves
  // the key unset.
  void ParsePlatformState(const Node &n, Diagnostics &diag, Config *c) {
    if (n.IsScalar() && n.scalar == "absent") {
      c->platform_state_set = true;
      c->platform_state.reset();
      return;
    }
    if (!n.IsMap()) {
      diag.Error(n, "platform-state is absent or a mapping");
      return;
    }
    // With this key present the mapping may hold nothing else, so the flag form and raw data
    // cannot be mixed. The HOB bytes are then built from the flag.
    if (const Node *d = n.Get("drop-memory-map")) {
      if (!desc::ExpectMap(n, diag, {"drop-memory-map"}, "platform-state")) {
        return;
      }
      bool drop;
      if (!desc::ToBool(*d, diag, &drop)) {
        return;
      }
      c->platform_state_set = true;
      c->platform_state = PlatformStateHobData(drop);
      return;
    }
    if (!desc::ExpectMap(n, diag, {SIM_DATA_KEYS}, "platform-state")) {
      return;
    }
    std::vector<uint8_t> data;
    if (!desc::ParseData(n, diag, &data, "platform-state")) {
      return;
    }
    c->platform_state_set = true;
    c->platform_state = data;
  }

  // A faulty item is reported and left out while the others are kept. An empty list still sets
  // members, which lets one boot drop the members given at the top level.
  void ParseMembers(const Node &n, Diagnostics &diag, Config *c) {
    if (!desc::ExpectSeq(n, diag, "group-members")) {
      return;
    }
    std::vector<MemberSpec> members;
    for (const Node &item : n.seq) {
      if (!desc::ExpectMap(item, diag, {"group", "tpl", "name"}, "group member")) {
        continue;
      }
      MemberSpec m;
      const Node *g = desc::Require(item, "group", diag, "group member");
      if (!g || !desc::ToGuid(*g, diag, &m.group)) {
        continue;
      }
      if (const Node *t = item.Get("tpl"); t && !ToTpl(*t, diag, &m.tpl)) {
        continue;
      }
      if (const Node *nm = item.Get("name")) {
        if (!desc::ToString(*nm, diag, &m.name)) {
          continue;
        }
      } else {
        // Without a name the member is called after its group, or after the GUID text when the
        // group has no known name, followed by " member".
        m.name = BootEventGroupName(m.group);
        if (m.name.empty()) {
          m.name = GuidText(m.group);
        }
        m.name += " member";
      }
      members.push_back(m);
    }
    c->members = members;
  }

  // Two passes make the top level go first wherever it stands among the stored values, so the
  // values for this boot override it. Within a pass, a later value overrides an earlier one.
  Config Effective(int boot) const {
    Config c;
    for (const auto &[b, cfg] : configs_) {
      if (b == -1) {
        c.Over(cfg);
      }
    }
    for (const auto &[b, cfg] : configs_) {
      if (b == boot) {
        c.Over(cfg);
      }
    }
    return c;
  }

  // Pairs of boot number and value in the order they were parsed; -1 marks the top level.
  std::vector<std::pair<int, Config>> configs_;
  Config cfg_;
  bool present_ = false;
  std::unique_ptr<BootManager> manager_;
  std::optional<std::vector<MemoryType>> hob_, live_at_end_;
  bool hob_from_variable_ = false;
  std::optional<std::vector<uint8_t>> record_seen_, mti_seen_;
  size_t events_sent_ = 0;
  std::optional<std::vector<uint8_t>> record_before_, record_after_, mti_before_, mti_after_;
};

SIM_REGISTER_SECTION(bootpolicy, "bootpolicy", platform::kPeer | platform::kTopLevel | platform::kInBoot,
                     [] { return std::make_unique<BootPolicySection>(); });

// Null when there is no section or no manager at the moment; the steps test for it and answer "no
// boot manager".
BootManager *ManagerOf(platform::Boot &boot) {
  auto *s = boot.platform().Get<BootPolicySection>("bootpolicy");
  return s ? s->manager() : nullptr;
}

// Notes the changes a step made to the two memory type variables.
const EFI_GUID kGlobalVariableGuid = {0x8be4df61, 0x93ca, 0x11d2, {0xaa, 0x0d, 0x00, 0xe0, 0x98, 0x03, 0x2b, 0x8c}};

// "0001 0002 (4 bytes)" for a list of u16 option numbers.
std::string OrderText(const std::optional<std::vector<uint8_t>> &v) {
  if (!v) {
    return "absent";
  }
  std::string out;
  char b[8];
  // Numbers are little-endian, so the bytes 02 00 print as 0002. A single byte left over at the
  // end is not printed as a number, but the byte count shows it.
  for (size_t i = 0; i + 1 < v->size(); i += 2) {
    snprintf(b, sizeof b, "%04X", (*v)[i] | ((*v)[i + 1] << 8));
    out += (out.empty() ? "" : " ") + std::string(b);
  }
  // A variable that exists with no numbers in it prints as "empty", which keeps it apart from
  // "absent".
  return (out.empty() ? std::string("empty") : out) + " (" + std::to_string(v->size()) + " bytes)";
}

// Takes a copy of DriverOrder and BootOrder when constructed, so it must be created before the
// call it observes and asked to note afterwards. The two memory type variables are tracked by the
// section, which Note calls first. Unlike the section's copies, these do not move forward, so a
// second Note would repeat the order changes.
class VariableWatch {
public:
  explicit VariableWatch(Firmware &fw)
      : fw_(fw), driver_order_(fw.variables().Get(u"DriverOrder", kGlobalVariableGuid)),
        boot_order_(fw.variables().Get(u"BootOrder", kGlobalVariableGuid)) {}
  // What the call just made changed goes under it; the step's end notes only what came after.
  void Note(platform::Boot &boot) {
    if (auto *s = boot.platform().Get<BootPolicySection>("bootpolicy")) {
      s->NoteChanges(boot);
    }
    NoteOrders(boot);
  }
  bool DriverOrderChanged() const {
    return fw_.variables().Get(u"DriverOrder", kGlobalVariableGuid) != driver_order_;
  }
  // The option orders, also when the step ended the boot.
  void NoteOrders(platform::Boot &boot) {
    auto driver_order = fw_.variables().Get(u"DriverOrder", kGlobalVariableGuid);
    auto boot_order = fw_.variables().Get(u"BootOrder", kGlobalVariableGuid);
    if (driver_order != driver_order_) {
      boot.Note("DriverOrder: " + OrderText(driver_order_) + " -> " + OrderText(driver_order));
    }
    if (boot_order != boot_order_) {
      boot.Note("BootOrder: " + OrderText(boot_order_) + " -> " + OrderText(boot_order));
    }
  }

private:
  Firmware &fw_;
  std::optional<std::vector<uint8_t>> driver_order_, boot_order_;
};

std::string Hex(uint64_t v) {
  char buf[24];
  // The longest result is 0x, sixteen digits and the terminator, 19 bytes, which fits the buffer.
  snprintf(buf, sizeof(buf), "0x%llX", static_cast<unsigned long long>(v));
  return buf;
}

// ---- boot-event / boot-events ----

// The argument of event 0x10045: the address of a pointer to the boot option's path, given
// as a text the host firmware encodes, as a Boot#### variable whose path is taken, or as null.
struct PathArgument {
  // Tells how PreparePath fills the argument. kNone leaves the number given in the event, and
  // kNullPath passes the address of a null pointer, which is not the same as passing 0.
  enum class Kind { kNone, kPath, kNullPath, kOption } kind = Kind::kNone;
  // Owns the path that pointer refers to, so it must not be changed while the call runs.
  std::vector<uint8_t> bytes;
  std::u16string option;
  EFI_DEVICE_PATH_PROTOCOL *pointer = nullptr; // what the argument points at
  std::string Text() const {
    switch (kind) {
    case Kind::kPath:
      return devpath::Text(bytes);
    case Kind::kNullPath:
      return "null path";
    case Kind::kOption:
      return Narrow(option) + " path";
    default:
      return "";
    }
  }
};

// Reads the path keys from the same mapping ParseCall reads. A path text is encoded now, so a bad
// text is reported while parsing, but for an option just the name is kept, because its variable is
// read when the event is sent and may have changed during the boot.
bool ParsePathArgument(const Node &n, Diagnostics &diag, PathArgument *out) {
  if (const Node *p = n.Get("boot-path")) {
    // An unquoted null or an empty value asks for a null path; a quoted "null" goes on as ordinary
    // text to be encoded.
    if (p->IsNull() || (p->IsScalar() && p->scalar == "null" && !p->quoted)) {
      out->kind = PathArgument::Kind::kNullPath;
      return true;
    }
    std::string text;
    if (!desc::ToString(*p, diag, &text)) {
      return false;
    }
    auto bytes = devpath::FromText(Wide(text));
    if (!bytes) {
      diag.Error(*p, "not a device path text the host firmware reads");
      return false;
    }
    out->kind = PathArgument::Kind::kPath;
    out->bytes = *bytes;
  }
  if (const Node *o = n.Get("boot-option")) {
    std::string name;
    if (!desc::ToString(*o, diag, &name)) {
      return false;
    }
    out->kind = PathArgument::Kind::kOption;
    out->option = Wide(name);
  }
  return true;
}

// Points the call's argument at the path; false when the option cannot give one.
bool PreparePath(Firmware &fw, PathArgument &a, BootEventCall &c) {
  if (a.kind == PathArgument::Kind::kNone) {
    return true;
  }
  if (a.kind == PathArgument::Kind::kOption) {
    // Looked up and cut out anew for each call. The variable holds a 16-bit path length at offset
    // 4, the zero-terminated UTF-16 description from offset 6, and then the path. For the
    // description "AB", at moves from 6 to 10, finds the zero there, and the path starts at 12.
    auto v = fw.variables().Get(a.option, kGlobalVariableGuid);
    a.bytes.clear();
    // More than 6 bytes guarantees that both length bytes at 4 and 5 can be read.
    if (v && v->size() > 6) {
      size_t length = (*v)[4] | ((*v)[5] << 8);
      size_t at = 6;
      while (at + 1 < v->size() && ((*v)[at] | (*v)[at + 1])) {
        at += 2;
      }
      at += 2;
      // Refuses a length that runs past the data. It also catches a description without a
      // terminator: the loop then stops at the end of the data, and the step of 2 puts at beyond
      // it.
      if (at + length <= v->size()) {
        a.bytes.assign(v->begin() + at, v->begin() + at + length);
      }
    }
    // Covers the missing variable, the short one, a length of 0 and a path that does not fit; the
    // call's argument is then left as it was.
    if (a.bytes.empty()) {
      return false;
    }
  }
  // Set after the bytes are final, since assigning to the vector may move its storage.
  a.pointer =
      a.kind == PathArgument::Kind::kNullPath ? nullptr : reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(a.bytes.data());
  // The event takes the address of a pointer, so the argument refers to a.pointer itself. The
  // PathArgument has to stay alive and in place until the call returns, which is why it is taken
  // by reference and not copied.
  c.argument = reinterpret_cast<uint64_t>(&a.pointer);
  return true;
}

// Reads an event as a list or as a mapping. The tpl passed in is the default, and just the mapping
// form can replace it. Fields not given keep the initial values of BootEventCall.
bool ParseCall(const Node &n, Diagnostics &diag, EFI_TPL tpl, BootEventCall *out) {
  out->tpl = tpl;
  if (n.IsSeq()) {
    if (n.seq.size() < 2 || n.seq.size() > 4) {
      diag.Error(n, "a boot event is [code, phase] or [code, phase, argument, second argument]");
      return false;
    }
    // The && chain and the ok tests stop at the first bad element, so one event gives one error.
    bool ok = desc::ToUnsigned(n.seq[0], diag, &out->code) && desc::ToUnsigned(n.seq[1], diag, &out->phase);
    if (ok && n.seq.size() > 2) {
      ok = desc::ToU64(n.seq[2], diag, &out->argument);
    }
    if (ok && n.seq.size() > 3) {
      ok = desc::ToUnsigned(n.seq[3], diag, &out->second);
    }
    return ok;
  }
  // boot-path and boot-option are allowed here so that the key check passes, but ParsePathArgument
  // is what reads them.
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
  if (const Node *a = n.Get("argument"); a && !desc::ToU64(*a, diag, &out->argument)) {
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

// One line per entry of the connect lists the driver converted since trace record `first`:
// connected when a ConnectController of exactly that device succeeded, else not found. A
// connect event that converted nothing skipped its list.
void NoteConnectLists(platform::Boot &boot, size_t first, const char *when_none) {
  const auto &records = boot.firmware().trace().Records();
  struct Entry {
    std::string text, path;
    bool connected = false;
  };
  std::vector<Entry> entries;
  for (size_t i = first; i < records.size(); ++i) {
    const TraceRecord &r = records[i];
    // A prefix test: a converted text that does not begin with PciRoot( opens no entry.
    if (r.Service == "ConvertTextToDevicePath" && r.Arg("Text").rfind("PciRoot(", 0) == 0) {
      // A connect counts for the latest entry alone, since the driver is expected to convert one
      // path, connect it, and go on to the next. A failed connect, or one with a remaining path,
      // does not count.
      entries.push_back({r.Arg("Text"), r.Arg("Path")});
    } else if (r.Service == "ConnectController" && !entries.empty() && r.HasStatus && !EFI_ERROR(r.Status) &&
               r.Arg("Remaining").empty()) {
      const std::string &controller = r.Arg("Controller");
      const std::string &path = entries.back().path;
      // The controller's text must end with the entry's whole path. For .../Pci(0x2,0x0) a
      // controller ending in exactly that matches, while its child .../Pci(0x2,0x0)/Pci(0x0,0x0)
      // does not.
      if (!path.empty() && controller.size() > path.size() &&
          controller.compare(controller.size() - path.size(), path.size(), path) == 0) {
        entries.back().connected = true;
      }
    }
  }
  // A null when_none keeps an empty list silent, as for events that are not connect events.
  if (entries.empty() && when_none) {
    boot.Note(std::string("  ") + when_none);
  }
  for (const Entry &e : entries) {
    boot.Note("  connect \"" + e.text + "\": " + (e.connected ? "connected" : "not found"));
  }
}

// Code and phase have to match together: 0x10021 counts in phase 1 but not in phase 2. The answer
// just decides whether an empty connect list deserves a note.
bool IsConnectEvent(const BootEventCall &c) {
  return (c.phase == 1 && (c.code == 0x10011 || c.code == 0x10021)) || (c.phase == 2 && c.code == 0x10029);
}

std::string CallText(const BootEventCall &c) {
  return "DispatchBootEvent(" + Hex(c.code) + ", " + std::to_string(c.phase) + ", " + Hex(c.argument) + ", " +
         Hex(c.second) + ") at " + TplName(c.tpl);
}

// Sends its events in order and notes under each what it caused. calls and paths are parallel:
// ParseBootEvents appends to both together, and Run and Describe use the same index for both.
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
      // A copy, because PreparePath writes a pointer into the argument; the parsed event stays as
      // described.
      BootEventCall c = calls[i];
      // An option without a usable path does not stop the step: the event is still sent, after
      // this note.
      if (!PreparePath(boot.firmware(), paths[i], c)) {
        boot.Note(Narrow(paths[i].option) + " has no path: argument 0");
      }
      // The watch and the trace position must both be taken before Send, or the changes and
      // connects of this event could not be told from earlier ones.
      VariableWatch watch(boot.firmware());
      size_t first = boot.firmware().trace().Records().size();
      BootEventResult r = bm->Send(c);
      std::string line = CallText(c) + " -> ";
      line += r.handler_found ? std::to_string(r.result) : "no BOOT_EVENT_HANDLER_PROTOCOL";
      // A single event shows its result in the returned text, so the extra line is for lists.
      if (calls.size() > 1) {
        boot.Note(line);
      }
      // The values are indexes into the manager's list of group runs; this i hides the event index
      // until the loop ends.
      for (size_t i : r.group_runs) {
        const GroupRun &g = bm->group_runs()[i];
        std::string group = BootEventGroupName(g.group);
        boot.Note("  group " + (group.empty() ? GuidText(g.group) : group) + ": " + g.member + " (" +
                  TplName(g.member_tpl) + ") ran at " + TplName(g.ran_at) + " inside the call");
      }
      watch.Note(boot);
      NoteConnectLists(boot, first, IsConnectEvent(c) ? "connect list skipped (fast resume)" : nullptr);
      if (!results.empty()) {
        results += ' ';
      }
      // A dash stands for a call that found no handler, so three events can read "returned 1 3 -",
      // as the report's legend explains.
      results += r.handler_found ? std::to_string(r.result) : "-";
    }
    return calls.size() == 1 ? "returned " + results : "returned " + results;
  }
};

// Serves both steps. With many false the value is one event; with many true it is a list, or a
// mapping with a common tpl and the list. Null is returned on error, after the error has been
// reported.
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
    // The list form of an event has no place for a path, so path stays kNone there.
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
    // Read before the events because it is the default given to ParseCall; an event with its own
    // tpl key overrides it.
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
  // Parsing goes on after a bad event so that the rest are checked too, but a single failure
  // refuses the whole step.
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

// ---- deferred-connect: another driver signals DEFERRED_CONNECT_GROUP_GUID ----

class DeferredConnectStep : public platform::Step {
public:
  std::string Run(platform::Boot &boot) override {
    size_t first = boot.firmware().trace().Records().size();
    // Picked by position, so reordering kBootEventGroups would make this step signal another
    // group.
    const EFI_GUID group = kBootEventGroups[6].guid; // DEFERRED_CONNECT
    boot.firmware().SignalGroup(group);
    NoteConnectLists(boot, first, "no connect list converted");
    return "signalled";
  }
};

SIM_REGISTER_STEP(deferred_connect, "deferred-connect", [](const Node *args, Diagnostics &diag) {
  // Declared first so that both returns have the same type; the lambda's return type is deduced
  // and would not accept nullptr beside a made step.
  std::unique_ptr<platform::Step> step;
  if (args && !args->IsNull()) {
    diag.Error(*args, "deferred-connect takes no arguments");
    return step;
  }
  step = std::make_unique<DeferredConnectStep>();
  return step;
});

// ---- boot-hook: a boot-manager service called through its hook chain ----

// What the driver-option service's hook did since trace record `first` that the driver images
// do not show themselves: the images it could not load, and the reconnect of every controller.
void NoteDriverStarts(platform::Boot &boot, size_t first) {
  const auto &records = boot.firmware().trace().Records();
  size_t disconnects = 0, connects = 0;
  for (size_t i = first; i < records.size(); ++i) {
    const TraceRecord &r = records[i];
    // Failed loads by this driver alone are noted; loads that worked and loads by other callers
    // are passed over.
    if (r.Service == "LoadImage" && r.Caller == "bootpolicy" && r.HasStatus && EFI_ERROR(r.Status)) {
      boot.Note("LoadImage " + r.Arg("Path") + " -> " + desc::StatusText(r.Status));
    } else if (r.Service == "DisconnectController" && r.Caller == "bootpolicy") {
      // Counts the calls, whatever their status was.
      ++disconnects;
    } else if (r.Service == "ConnectController" && r.Caller == "bootpolicy" && r.Arg("Recursive") == "yes") {
      ++connects;
    }
  }
  // Recursive connects without a disconnect are no reconnect and give no line.
  if (disconnects != 0) {
    boot.Note("reconnect: " + std::to_string(disconnects) + " handles disconnected, then connected again (" +
              std::to_string(connects) + " recursive connects)");
  }
}

// Calls one boot manager service through its hook chain and notes which hooks ran, whether the
// service was reached and which variables changed. Without arguments it calls the memory map
// service.
class BootHookStep : public platform::Step {
public:
  unsigned number = kHookMemoryMap;
  std::vector<uint64_t> args; // missing arguments are 0
  std::string Describe() const override {
    std::vector<uint64_t> full = args;
    // Shows the arguments as Run passes them: four for the driver options, otherwise one, padded
    // with 0. Hook 5 with the argument 0x10 reads "boot-hook 5 (0x10, 0x0, 0x0, 0x0)". The step's
    // parser limits the count, so this pads and does not cut.
    full.resize(number == kHookDriverOptions ? 4 : 1, 0);
    std::string text = "boot-hook " + std::to_string(number) + " (";
    for (size_t i = 0; i < full.size(); ++i) {
      text += (i ? ", " : "") + Hex(full[i]);
    }
    return text + ")";
  }
  std::string Run(platform::Boot &boot) override {
    BootManager *bm = ManagerOf(boot);
    if (!bm) {
      return "no boot manager";
    }
    VariableWatch watch(boot.firmware());
    std::vector<uint64_t> full = args;
    full.resize(number == kHookDriverOptions ? 4 : 1, 0);
    // Both lists grow over the whole boot, so their sizes before the call mark where this call's
    // entries begin.
    size_t first = bm->hook_runs().size();
    size_t first_record = boot.firmware().trace().Records().size();
    HookCall call;
    try {
      // The call can end the boot by throwing BootEnded. The notes after the try block would then
      // be lost, so the important ones are written in the handler, and the exception is thrown on
      // for the platform to act on.
      call = bm->CallService(number, full);
    } catch (const BootEnded &) {
      NoteDriverStarts(boot, first_record);
      watch.NoteOrders(boot);
      boot.Note("BootOrder changed -> warm reset");
      throw;
    }
    NoteDriverStarts(boot, first_record);
    std::string chain;
    // Walks the runs in the order they were recorded, giving text such as "hook #1 -> ..., service
    // -> ...".
    for (size_t i = first; i < bm->hook_runs().size(); ++i) {
      const HookRun &r = bm->hook_runs()[i];
      if (!chain.empty()) {
        chain += ", ";
      }
      chain += r.service ? std::string("service") : "hook #" + std::to_string(r.registration);
      chain += " -> " + desc::StatusText(r.status);
    }
    boot.Note("ran: " + (chain.empty() ? std::string("nothing") : chain) +
              (call.service_ran ? "" : "; the service did not run"));
    watch.Note(boot);
    // A changed order has already been noted by the watch; this line says so explicitly when the
    // driver-option service left it alone.
    if (number == kHookDriverOptions && !watch.DriverOrderChanged()) {
      boot.Note("DriverOrder: " + OrderText(boot.firmware().variables().Get(u"DriverOrder", kGlobalVariableGuid)) +
                " (unchanged)");
    }
    return desc::StatusText(call.status);
  }
};

// Takes nothing, a bare hook number, or a mapping with number and arguments, both optional.
// Nothing at all means the memory map hook with the argument 0.
SIM_REGISTER_STEP(boot_hook, "boot-hook", [](const Node *args, Diagnostics &diag) -> std::unique_ptr<platform::Step> {
  auto step = std::make_unique<BootHookStep>();
  if (!args)
    return step;
  if (args->IsScalar()) {
    if (!desc::ToUnsigned(*args, diag, &step->number))
      return nullptr;
  } else {
    if (!desc::ExpectMap(*args, diag, {"number", "arguments"}, "boot-hook"))
      return nullptr;
    if (const Node *n = args->Get("number"); n && !desc::ToUnsigned(*n, diag, &step->number))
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
  if (step->number != kHookDriverOptions && step->number != kHookMemoryMap) {
    diag.Error(*args, "the boot manager has hooks 5 (driver options) and 6 (memory map)");
    return nullptr;
  }
  // Must agree with the sizes used in Describe and Run; with a larger limit here their resize
  // would silently drop arguments.
  size_t max = step->number == kHookDriverOptions ? 4 : 1;
  if (step->args.size() > max) {
    diag.Error(*args, "hook " + std::to_string(step->number) + " takes at most " + std::to_string(max) + " arguments");
    return nullptr;
  }
  return step;
});

// ---- installations at a moment of the boot ----

class InstallStep : public platform::Step {
public:
  enum class What { kTrigger, kVariableWrite, kHookService } what;
  explicit InstallStep(What w) : what(w) {}
  std::string Run(platform::Boot &boot) override {
    BootManager *bm = ManagerOf(boot);
    if (!bm) {
      return "no boot manager";
    }
    // Created before the installation so that variable changes made during it are noted under this
    // step.
    VariableWatch watch(boot.firmware());
    switch (what) {
    case What::kTrigger:
      bm->InstallUpdateTrigger();
      break;
    case What::kVariableWrite:
      bm->InstallVariableWrite();
      break;
    case What::kHookService:
      bm->InstallHookService();
      break;
    }
    watch.Note(boot);
    return "installed";
  }
};

// Shared by the three installation steps, which differ in the What they pass. An empty value
// counts as no arguments.
std::unique_ptr<platform::Step> NoArgs(const Node *args, Diagnostics &diag, InstallStep::What what) {
  if (args && !args->IsNull()) {
    diag.Error(*args, "this step takes no arguments");
    return nullptr;
  }
  return std::make_unique<InstallStep>(what);
}

SIM_REGISTER_STEP(memory_type_trigger, "memory-type-trigger",
                  [](const Node *args, Diagnostics &diag) { return NoArgs(args, diag, InstallStep::What::kTrigger); });
SIM_REGISTER_STEP(variable_write, "variable-write", [](const Node *args, Diagnostics &diag) {
  return NoArgs(args, diag, InstallStep::What::kVariableWrite);
});
SIM_REGISTER_STEP(boot_hook_service, "boot-hook-service", [](const Node *args, Diagnostics &diag) {
  return NoArgs(args, diag, InstallStep::What::kHookService);
});

} // namespace
} // namespace sim::bootpolicy
