// The `smbios` description section: whether the SMBIOS driver is there at load, later or not at all,
// the structures already in the table before the drivers, its failures; the `install-smbios` step;
// the SMBIOS part of the boot report and the smbios.bin dump.
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/core/firmware.h"
#include "sim/platform/platform.h"
#include "sim/services/smbios/smbios.h"

namespace sim::smbios {

namespace {

using desc::Diagnostics;
using desc::Node;

// kAtLoad installs the protocol in BeforeDrivers, kLater leaves it to the install-smbios step, and
// kAbsent makes that step refuse as well.
enum class Presence { kAtLoad, kLater, kAbsent };

struct Preexisting {
  std::vector<uint8_t> bytes;
  std::optional<EFI_SMBIOS_HANDLE> handle;
  bool string_fields = true; // false: string numbers past the strings are let through
  std::string file;
  int line = 0;
};

// What the description says; a boot's value only replaces the keys it gives.
struct Config {
  // Unset and empty differ here: an empty records list given for a boot clears the top-level list,
  // while an unset one leaves it in force.
  std::optional<Presence> presence;
  std::optional<std::pair<uint8_t, uint8_t>> version;
  std::optional<size_t> string_limit;
  std::optional<std::vector<Preexisting>> records;
  std::optional<std::vector<desc::Failure>> faults;
  // The defaults stand for keys left out of fail-add, so nth: 3 alone asks for one failure, at the
  // third Add, with EFI_OUT_OF_RESOURCES.
  struct FailAdd {
    unsigned nth = 1, count = 1;
    EFI_STATUS status = EFI_OUT_OF_RESOURCES;
  };
  std::optional<FailAdd> fail_add;

  // Replaces whole values and merges nothing: if the top level lists two records and the boot
  // lists one, the boot gets that one only.
  void Over(const Config &o) {
    if (o.presence) {
      presence = o.presence;
    }
    if (o.version) {
      version = o.version;
    }
    if (o.string_limit) {
      string_limit = o.string_limit;
    }
    if (o.records) {
      records = o.records;
    }
    if (o.faults) {
      faults = o.faults;
    }
    if (o.fail_add) {
      fail_add = o.fail_add;
    }
  }
};

std::string Count(unsigned n, const char *one, const char *many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

bool ParseRecord(const Node &n, Diagnostics &diag, Preexisting *out) {
  if (!desc::ExpectMap(n, diag, {"type", "handle", "data", "strings", "strings-past-count"}, "an SMBIOS structure")) {
    return false;
  }
  if (const Node *loose = n.Get("strings-past-count")) {
    bool allowed = false;
    if (!desc::ToBool(*loose, diag, &allowed)) {
      return false;
    }
    out->string_fields = !allowed;
  }
  const Node *type = desc::Require(n, "type", diag, "an SMBIOS structure");
  uint8_t t = 0;
  if (!type || !desc::ToUnsigned(*type, diag, &t)) {
    return false;
  }
  std::vector<uint8_t> data;
  if (const Node *d = n.Get("data"); d && !desc::ToBytes(*d, diag, &data)) {
    return false;
  }
  if (data.size() > 255 - 4) {
    diag.Error(n, "the formatted area of an SMBIOS structure holds at most 251 bytes after the header");
    return false;
  }
  std::vector<std::string> strings;
  if (const Node *s = n.Get("strings")) {
    if (!desc::ExpectSeq(*s, diag, "strings")) {
      return false;
    }
    for (const Node &item : s->seq) {
      std::string text;
      if (!desc::ToString(item, diag, &text)) {
        return false;
      }
      if (text.empty() || text.find('\0') != std::string::npos) {
        diag.Error(item, "an SMBIOS string is not empty and holds no NUL");
        return false;
      }
      strings.push_back(text);
    }
  }
  if (const Node *h = n.Get("handle")) {
    uint16_t handle = 0;
    if (!desc::ToUnsigned(*h, diag, &handle)) {
      return false;
    }
    out->handle = handle;
  }
  out->bytes = {t, static_cast<uint8_t>(4 + data.size()), 0, 0};
  out->bytes.insert(out->bytes.end(), data.begin(), data.end());
  for (const std::string &s : strings) {
    out->bytes.insert(out->bytes.end(), s.begin(), s.end());
    out->bytes.push_back(0);
  }
  if (strings.empty()) {
    out->bytes.push_back(0);
  }
  out->bytes.push_back(0);
  out->file = n.file;
  out->line = n.line;
  // The same structure rules as the protocol's, so nothing malformed reaches the table.
  std::string why;
  if (EFI_ERROR(CheckStructure(out->bytes.data(), out->bytes.size(), 0, nullptr, &why, out->string_fields))) {
    diag.Error(n, "SMBIOS structure of type " + std::to_string(t) + ": " + why);
    return false;
  }
  return true;
}

// Carries on after a bad key, so one pass can report mistakes in several keys. Keys that are not
// given stay unset in c, which Over depends on.
bool ParseConfig(const Node &v, Diagnostics &diag, Config *c) {
  if (!desc::ExpectMap(v, diag, {"protocol", "version", "string-limit", "records", "fail", "fail-add"}, "smbios")) {
    return false;
  }
  bool ok = true;
  if (const Node *p = v.Get("protocol")) {
    std::string s;
    if (!desc::ToString(*p, diag, &s)) {
      ok = false;
    } else if (s == "at-load") {
      c->presence = Presence::kAtLoad;
    } else if (s == "later") {
      c->presence = Presence::kLater;
    } else if (s == "absent") {
      c->presence = Presence::kAbsent;
    } else {
      diag.Error(*p, "smbios protocol is at-load, later or absent, not '" + s + "'");
      ok = false;
    }
  }
  if (const Node *ver = v.Get("version")) {
    std::string s;
    unsigned major = 0, minor = 0;
    char extra = 0;
    if (!desc::ToString(*ver, diag, &s)) {
      // The trailing %c catches leftovers, so exactly two conversions means a complete version.
      // "3.2" gives 2, "3" gives 1 and "3.2x" gives 3. The bound of 255 is there because each half
      // is stored in one byte.
      ok = false;
    } else if (sscanf(s.c_str(), "%u.%u%c", &major, &minor, &extra) != 2 || major > 255 || minor > 255) {
      diag.Error(*ver, "smbios version is MAJOR.MINOR (\"3.2\"), not '" + s + "'");
      ok = false;
    } else {
      c->version = {static_cast<uint8_t>(major), static_cast<uint8_t>(minor)};
    }
  }
  if (const Node *l = v.Get("string-limit")) {
    uint64_t limit = 0;
    if (desc::ToU64(*l, diag, &limit, 0xFFFF)) {
      c->string_limit = limit;
    } else {
      ok = false;
    }
  }
  if (const Node *r = v.Get("records")) {
    std::vector<Preexisting> records;
    if (!desc::ExpectSeq(*r, diag, "smbios records")) {
      ok = false;
    } else {
      for (const Node &item : r->seq) {
        Preexisting p;
        if (ParseRecord(item, diag, &p)) {
          records.push_back(std::move(p));
        } else {
          ok = false;
        }
      }
    }
    // Assigned even when the list is empty or an item failed, so that the key counts as given and
    // replaces the top-level list.
    c->records = std::move(records);
  }
  if (const Node *f = v.Get("fail")) {
    std::vector<desc::Failure> faults;
    // These names must match the ones Service::Failing looks up, or a configured failure would not
    // be found.
    if (!desc::ToFailures(*f, diag, {"Add", "UpdateString", "Remove", "GetNext"}, "smbios", &faults)) {
      ok = false;
    }
    c->faults = std::move(faults);
  }
  if (const Node *f = v.Get("fail-add")) {
    Config::FailAdd fa;
    if (!desc::ExpectMap(*f, diag, {"nth", "count", "status"}, "smbios fail-add")) {
      ok = false;
    } else {
      if (const Node *n = f->Get("nth"); n && !desc::ToUnsigned(*n, diag, &fa.nth)) {
        ok = false;
      }
      if (const Node *n = f->Get("count"); n && !desc::ToUnsigned(*n, diag, &fa.count)) {
        ok = false;
      }
      if (const Node *n = f->Get("status"); n && !desc::ToStatus(*n, diag, &fa.status)) {
        ok = false;
      }
      // Calls are counted from 1, so 0 would name no call.
      if (fa.nth == 0) {
        diag.Error(*f, "smbios fail-add nth counts from 1");
        ok = false;
      }
    }
    c->fail_add = fa;
  }
  return ok;
}

// Service::Log runs this for each logged call, with the Firmware pointer that BeforeDrivers
// registered as context.
void TraceCall(void *context, const Call &call) {
  auto *fw = static_cast<Firmware *>(context);
  // Indexed by the numeric value of Call::Op, so the order must follow that enum.
  static const char *const kNames[] = {"SmbiosAdd", "SmbiosUpdateString", "SmbiosRemove", "SmbiosGetNext"};
  TraceRecord r;
  r.TimeNs = fw->machine().NowNs();
  r.Service = kNames[static_cast<int>(call.op)];
  r.Caller = fw->CallerName(call.return_address);
  r.Args.push_back({"Handle", Hex(call.handle, 4)});
  // GetNextThunk logs 0xFF when the caller passed no type pointer. The argument is then left out
  // of the trace, as it would look like a real type.
  if (call.op != Call::Op::kGetNext || call.type != 0xFF) {
    r.Args.push_back({"Type", std::to_string(call.type)});
  }
  r.HasStatus = true;
  r.Status = call.status;
  fw->trace().Add(std::move(r));
}

} // namespace

class SmbiosSection : public platform::Section {
public:
  void Parse(const Node &value, int boot, Diagnostics &diag) override {
    Config c;
    // The result is not needed here, since errors are already in diag.
    ParseConfig(value, diag, &c);
    if (boot < 0) {
      top_ = c;
    } else {
      // Boots may be described out of order or skipped. If the first one described has index 2,
      // the vector grows to 3 and entries 0 and 1 stay empty, which changes nothing in Effective.
      if (per_boot_.size() <= size_t(boot)) {
        per_boot_.resize(boot + 1);
      }
      per_boot_[boot] = c;
    }
  }

  void Validate(platform::Platform &platform, Diagnostics &diag) override {
    for (size_t b = 0; b < platform.boot_count(); b++) {
      Config c = Effective(b);
      Table check;
      for (const Preexisting &p : *c.records) {
        EFI_SMBIOS_HANDLE h = p.handle.value_or(EFI_SMBIOS_HANDLE_PI_RESERVED);
        std::string why;
        if (EFI_ERROR(check.AddPreexisting(&h, p.bytes.data(), p.bytes.size(), &why, p.string_fields))) {
          diag.Error(p.file, p.line, "SMBIOS structure: " + why);
        }
      }
    }
  }

  void BeforeDrivers(platform::Boot &boot) override {
    const Config c = Effective(boot.index());
    service_ = std::make_unique<Service>();
    presence_ = *c.presence;
    Table &t = service_->table();
    if (c.version) {
      t.major = c.version->first;
      t.minor = c.version->second;
    }
    if (c.string_limit) {
      t.string_limit = *c.string_limit;
    }
    for (const Preexisting &p : *c.records) {
      EFI_SMBIOS_HANDLE h = p.handle.value_or(EFI_SMBIOS_HANDLE_PI_RESERVED);
      // checked when the description was read
      t.AddPreexisting(&h, p.bytes.data(), p.bytes.size(), nullptr, p.string_fields);
    }
    platform::ApplyFailures(*c.faults, service_->faults());
    if (c.fail_add) {
      t.FailAdd(c.fail_add->nth, c.fail_add->count, c.fail_add->status);
    }
    service_->SetCallObserver(TraceCall, &boot.firmware());
    install_status_ = EFI_NOT_STARTED;
    installed_by_step_ = false;
    if (presence_ == Presence::kAtLoad) {
      install_status_ = service_->Install(boot.firmware().BootServices());
    }
  }

  // The install-smbios step.
  std::string InstallNow(platform::Boot &boot) {
    if (!service_) {
      return "no SMBIOS driver";
    }
    if (presence_ == Presence::kAbsent) {
      return "absent (smbios protocol: absent)";
    }
    const EFI_STATUS st = service_->Install(boot.firmware().BootServices());
    // Only a success changes the recorded state. If the protocol was installed at load, Install
    // returns EFI_ALREADY_STARTED here and the report still says "installed at load".
    if (!EFI_ERROR(st)) {
      installed_by_step_ = true;
      install_status_ = st;
    }
    return desc::StatusText(st);
  }

  void AfterBoot(platform::Boot &boot) override {
    if (!service_ || !service_->installed()) {
      return; // nothing was published
    }
    std::vector<uint8_t> dump = service_->table().Dump();
    // With several boots, each dump also gets a file of its own, numbered from 1. This comes
    // before the last use of dump, which moves it away.
    if (boot.platform().boot_count() > 1) {
      boot.platform().AddOutputFile("smbios-boot" + std::to_string(boot.index() + 1) + ".bin", dump);
    }
    boot.platform().AddOutputFile("smbios.bin", std::move(dump));
  }

  // Call it once per boot: besides writing the report it appends to added_per_boot_, and a second
  // call would count the boot twice in Summary.
  void ReportBoot(platform::Boot &boot, platform::Report &report) override {
    if (!service_) {
      return;
    }
    const Table &t = service_->table();
    std::string state;
    if (service_->installed()) {
      state = installed_by_step_ ? "installed by the install-smbios step" : "installed at load";
    } else if (presence_ == Presence::kAbsent) {
      state = "absent";
    } else if (install_status_ != EFI_NOT_STARTED) {
      state = "installation failed: " + desc::StatusText(install_status_);
    } else {
      state = "never installed";
    }
    report.Line("smbios: protocol " + std::to_string(t.major) + "." + std::to_string(t.minor) + ", " + state);
    // These two count structures still in the table, while the counters below come from the call
    // log. After three successful adds and the removal of one of them, the report says 3 added and
    // 1 removed, and describes 2.
    unsigned before = 0, added = 0;
    for (const auto &r : t.Records()) {
      (r->preexisting ? before : added)++;
    }
    unsigned adds = 0, refused = 0, updates = 0, removes = 0;
    for (const Call &c : service_->calls()) {
      if (c.op == Call::Op::kAdd) {
        (EFI_ERROR(c.status) ? refused : adds)++;
      }
      if (c.op == Call::Op::kUpdateString && !EFI_ERROR(c.status)) {
        updates++;
      }
      if (c.op == Call::Op::kRemove && !EFI_ERROR(c.status)) {
        removes++;
      }
    }
    unsigned count = 0;
    const size_t size = t.Build(&count).size();
    added_per_boot_.push_back(adds);
    report.Line("  " + Count(before, "structure", "structures") + " before the drivers, " + std::to_string(adds) +
                " added, " + std::to_string(removes) + " removed, " + Count(updates, "string", "strings") +
                " updated, " + Count(refused, "addition", "additions") + " refused");
    if (service_->installed()) {
      report.Line("  table: " + std::to_string(count) + " structures, " + std::to_string(size) +
                  " bytes; entry points _SM3_" + (service_->published_32bit() ? " and _SM_" : ""));
    }
    for (const Call &c : service_->calls()) {
      if (c.op == Call::Op::kAdd && EFI_ERROR(c.status)) {
        report.Line("  refused: Add of a type " + std::to_string(c.type) + " structure: " + desc::StatusText(c.status));
      }
    }
    if (added == 0) {
      report.Line("  structures added during the boot: none");
      return;
    }
    report.Line("  structures added during the boot:");
    for (const auto &r : t.Records()) {
      if (r->preexisting) {
        continue;
      }
      // Types without a built-in field table are worded by the describer registered for them, if
      // there is one.
      for (const std::string &line : DescribeRecord(*r, service_->DescriberOf(r->Type()))) {
        report.Line("    " + line);
      }
    }
  }

  Service *service() {
    return service_.get();
  }

  // The breakdown is shown only for more than one boot: counts 2 and 3 give "5 (2, 3)", a single
  // count of 2 gives "2".
  void Summary(platform::Platform &, std::vector<std::string> &lines) override {
    unsigned total = 0;
    std::string per;
    for (size_t i = 0; i < added_per_boot_.size(); ++i) {
      total += added_per_boot_[i];
      per += (i ? ", " : " (") + std::to_string(added_per_boot_[i]) + (i + 1 == added_per_boot_.size() ? ")" : "");
    }
    lines.push_back("SMBIOS structures added: " + std::to_string(total) + (added_per_boot_.size() > 1 ? per : ""));
  }

private:
  std::vector<unsigned> added_per_boot_;
  // Layers the settings from weakest to strongest: defaults, top level, then the boot's own. The
  // defaults guarantee that presence, records and faults are set in the result.
  Config Effective(size_t boot) const {
    Config c;
    c.presence = Presence::kAtLoad;
    c.records = std::vector<Preexisting>{};
    c.faults = std::vector<desc::Failure>{};
    c.Over(top_);
    if (boot < per_boot_.size()) {
      c.Over(per_boot_[boot]);
    }
    return c;
  }

  Config top_;
  // Indexed by boot number from 0, and possibly shorter than the number of boots.
  std::vector<Config> per_boot_;
  std::unique_ptr<Service> service_;
  Presence presence_ = Presence::kAtLoad;
  EFI_STATUS install_status_ = EFI_NOT_STARTED;
  bool installed_by_step_ = false;
};

namespace {

class InstallStep : public platform::Step {
public:
  std::string Run(platform::Boot &boot) override {
    // Looks the section up by its registered name at run time, so the step can be used in a
    // description without that section and then just returns a message.
    auto *s = boot.platform().Get<SmbiosSection>("smbios");
    return s ? s->InstallNow(boot) : "no smbios section";
  }
  std::string Describe() const override {
    return "install-smbios";
  }
};

} // namespace

// Allowed at the top level and inside a boot, the two places that Parse tells apart by the sign of
// boot.
SIM_REGISTER_SECTION(smbios, "smbios", platform::kTopLevel | platform::kInBoot,
                     [] { return std::make_unique<SmbiosSection>(); });
SIM_REGISTER_STEP(install_smbios, "install-smbios",
                  [](const desc::Node *args, desc::Diagnostics &diag) -> std::unique_ptr<platform::Step> {
                    if (args) {
                      diag.Error(*args, "install-smbios takes no arguments");
                      return nullptr;
                    }
                    return std::make_unique<InstallStep>();
                  });

// Returns nullptr without an smbios section and also before the first BeforeDrivers. The pointer
// is good only until the next boot starts.
Service *ServiceOf(platform::Platform &p) {
  auto *s = p.Get<SmbiosSection>("smbios");
  return s ? s->service() : nullptr;
}

} // namespace sim::smbios
