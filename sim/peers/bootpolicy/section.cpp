// The `bootpolicy` description section: the boot manager's hook service, the memory type
// information arrays, the platform state HOB, when the variable write protocol comes, the
// members of the boot event groups.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sim/peers/bootpolicy/boot_manager.h"
#include "sim/platform/description.h"
#include "sim/core/firmware.h"
#include "sim/platform/platform.h"
#include "sim/devices/device_path.h"
#include "sim/peers/bootpolicy/steps.h"

namespace sim::bootpolicy {
namespace {

using desc::Diagnostics;
using desc::Node;

const EFI_GUID gPolicyVariable = gPolicyVariableGuid;
const EFI_GUID gMemoryTypeGuid = gMemoryTypeInformationGuid;
const EFI_GUID gPlatformStateHob = gPlatformStateHobGuid;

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

  void BeforeDrivers(platform::Boot &boot) override {
    Firmware &fw = boot.firmware();
    manager_ = std::make_unique<BootManager>(fw);
    present_ = boot.platform().Has("bootpolicy", -1) || boot.platform().Has("bootpolicy", boot.index());
    cfg_ = Effective(boot.index());
    if (cfg_.hook_service.value_or(true)) {
      manager_->InstallHookService();
    }
    if (cfg_.variable_write_late.value_or(false)) {
      manager_->WithholdVariableWrite();
    }
    if (cfg_.platform_state) {
      boot.AddGuidHob(gPlatformStateHob, *cfg_.platform_state);
    }
    if (cfg_.live) {
      manager_->InstallMemoryTypeTable(*cfg_.live);
    }
    hob_from_variable_ = false;
    hob_.reset();
    if (cfg_.boot_start_from_variable.value_or(false)) {
      if (const Variable *v = fw.nv().Find(kMemoryTypeInformationName, gMemoryTypeGuid)) {
        hob_ = MemoryTypesOf(v->Data);
        hob_from_variable_ = true;
      }
    }
    if (!hob_ && cfg_.boot_start) {
      hob_ = cfg_.boot_start;
    }
    if (hob_) {
      boot.AddGuidHob(gMemoryTypeGuid, MemoryTypeBytes(*hob_));
    }
    if (cfg_.members) {
      for (const MemberSpec &m : *cfg_.members) {
        manager_->JoinGroup(m.group, m.tpl, m.name);
      }
    }
    record_before_ = Read(fw, kLastMemoryMapName, gPolicyVariable);
    mti_before_ = Read(fw, kMemoryTypeInformationName, gMemoryTypeGuid);
    record_seen_ = record_before_;
    mti_seen_ = mti_before_;
  }

  // Changes of the two variables since they were last looked at, under the step that made them
  // (a driver's entry point changes them inside `load`).
  void AfterStep(platform::Boot &boot) override {
    if (manager_) {
      NoteChanges(boot);
    }
  }
  void NoteChanges(platform::Boot &boot) {
    Firmware &fw = boot.firmware();
    auto record = Read(fw, kLastMemoryMapName, gPolicyVariable);
    auto mti = Read(fw, kMemoryTypeInformationName, gMemoryTypeGuid);
    if (record != record_seen_) {
      boot.Note("LastMemoryMapInfomation: " + VarText(record_seen_) + " -> " + VarText(record));
    }
    if (mti != mti_seen_) {
      boot.Note("MemoryTypeInformation: " + VarText(mti_seen_) + " -> " + VarText(mti));
    }
    record_seen_ = record;
    mti_seen_ = mti;
  }

  void AfterBoot(platform::Boot &boot) override {
    if (!manager_) {
      return;
    }
    Firmware &fw = boot.firmware();
    live_at_end_.reset();
    if (const auto *live = static_cast<const MemoryTypeEntry *>(fw.FindConfigTable(gMemoryTypeGuid))) {
      std::vector<MemoryType> entries;
      for (size_t i = 0; i < 64 && live[i].Type != kMemoryTypeEnd; ++i) {
        entries.push_back({live[i].Type, live[i].NumberOfPages});
      }
      live_at_end_ = entries;
    }
    record_after_ = Read(fw, kLastMemoryMapName, gPolicyVariable);
    mti_after_ = Read(fw, kMemoryTypeInformationName, gMemoryTypeGuid);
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

} // namespace

namespace {
// A description's paths are read again on every boot made from it: each text is turned into
// bytes once (the last few hundred texts are kept, process-wide).
std::optional<std::vector<uint8_t>> PathFromText(const std::string &text) {
  static std::mutex lock;
  static std::map<std::string, std::optional<std::vector<uint8_t>>> known;
  std::lock_guard<std::mutex> hold(lock);
  if (auto it = known.find(text); it != known.end()) {
    return it->second;
  }
  if (known.size() >= 256) {
    known.clear();
  }
  return known.emplace(text, devpath::FromText(Wide(text))).first->second;
}
} // namespace

bool ToDevicePath(const Node &node, Diagnostics &diag, std::vector<uint8_t> *out) {
  std::string text;
  if (!desc::ToString(node, diag, &text)) {
    return false;
  }
  auto bytes = PathFromText(text);
  if (!bytes) {
    diag.Error(node, "not a device path text the host firmware reads");
    return false;
  }
  *out = *bytes;
  return true;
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

// Null when there is no section or no manager at the moment; the steps test for it and answer "no
// boot manager".
BootManager *ManagerOf(platform::Boot &boot) {
  auto *s = boot.platform().Get<BootPolicySection>("bootpolicy");
  return s ? s->manager() : nullptr;
}

void NoteSectionChanges(platform::Boot &boot) {
  if (auto *s = boot.platform().Get<BootPolicySection>("bootpolicy")) {
    s->NoteChanges(boot);
  }
}

} // namespace sim::bootpolicy
