// The description framework: section and step registries, reading a description into a
// platform, running its boots in a row over one NV store and one machine, and the report.
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <algorithm>
#include <set>

#include "sim/core/firmware.h"
#include "sim/machine/machine.h"
#include "sim/platform/platform.h"
#include "sim/platform/internal.h"

namespace sim::platform {

// ---- Registries ----

namespace {

// One registered section kind. The factory is kept rather than a section object, so Build can make
// a fresh Section for each Platform and two platforms in one process do not share section state.
struct SectionReg {
  std::string key;
  unsigned scope;
  SectionFactory factory;
};

// The vector is created on first use, so code that registers from static initializers in other
// source files works in whatever order those initializers run. It is never deleted, which also
// keeps it usable during program exit.
std::vector<SectionReg> &Sections() {
  static auto *v = new std::vector<SectionReg>();
  return *v;
}

// Keys registered more than once: the description framework refuses to run until they are gone.
std::vector<std::string> &Refused() {
  static auto *v = new std::vector<std::string>();
  return *v;
}

// Step parsers by kind. The map is ordered, so StepKinds and the list in the "unknown step" error
// come out sorted by name, independent of registration order.
std::map<std::string, StepParser> &Steps() {
  static auto *m = new std::map<std::string, StepParser>();
  return *m;
}

// Turns scope flags into a sort rank for Build. Flags are tested in a fixed priority: a section
// with both kGeneral and kPeer ranks 0, not 2. With none of the three flags it ranks 1, between
// the general sections and the peers.
unsigned Stage(unsigned scope) {
  return (scope & kGeneral) ? 0 : (scope & kPeer) ? 2 : (scope & kLast) ? 3 : 1;
}

} // namespace

// The first registration of a key stays in force and a repeat returns false. The repeat is also
// remembered in Refused, because registration has no Diagnostics to report to; Build later turns
// it into an error and refuses the description, so the duplicate cannot pass with just a line on
// stderr.
bool RegisterSection(const char *key, unsigned scope, SectionFactory factory) {
  for (auto &r : Sections()) {
    if (r.key == key) {
      std::fprintf(stderr, "sim: description section '%s' is registered twice; the second is refused\n", key);
      Refused().push_back(key);
      return false;
    }
  }
  Sections().push_back({key, scope, std::move(factory)});
  return true;
}

// Clears the key from both lists. Dropping it from Refused matters as much as dropping the
// section: a leftover entry there would make Build go on rejecting descriptions after the
// duplicate was gone. Platforms already built keep the sections they own.
void UnregisterSection(const char *key) {
  std::erase_if(Sections(), [&](const SectionReg &r) { return r.key == key; });
  std::erase_if(Refused(), [&](const std::string &k) { return k == key; });
}

// Copies parsed `fail:` entries into a model's fault table. An nth of 0 is the marker for "every
// call", so it must take the Fail branch; numbered calls start at 1 and go to FailNth with their
// count.
void ApplyFailures(const std::vector<desc::Failure> &failures, MemberFaults &faults) {
  for (const desc::Failure &f : failures) {
    if (f.nth == 0) {
      faults.Fail(f.member, f.status);
    } else {
      faults.FailNth(f.member, f.nth, f.count, f.status);
    }
  }
}

// Unlike RegisterSection, a second registration of the same kind replaces the earlier parser and
// still returns true. Sequences parsed before that keep the Step objects they already have.
bool RegisterStep(const char *kind, StepParser parser) {
  Steps()[kind] = std::move(parser);
  return true;
}

std::vector<std::string> StepKinds() {
  std::vector<std::string> v;
  for (auto &s : Steps()) {
    v.push_back(s.first);
  }
  return v;
}

// ---- Report ----

void Report::Heading(const std::string &text) {
  if (!text_.empty()) {
    text_ += "\n";
  }
  text_ += text + "\n";
}

// Lines are indented by two spaces here, so callers add just the extra indentation for nested
// items.
void Report::Line(const std::string &text) {
  text_ += "  " + text + "\n";
}

void Report::Blank() {
  text_ += "\n";
}

// ---- Boot ----

Machine &Boot::machine() {
  return platform_->machine();
}

// HOBs are accepted only while hobs_open_ is set. Run clears it after the BeforeDrivers pass, so a
// section that adds a HOB from BootStarts or later gets a note in the report and no HOB. An
// accepted HOB goes both to the firmware and to the boot's own hobs_ list.
void Boot::AddGuidHob(const EFI_GUID &guid, const std::vector<uint8_t> &data) {
  if (!hobs_open_) {
    Note("HOB " + GuidText(guid) + " added after the HOB list was finished; ignored");
    return;
  }
  hobs_.push_back({guid, data});
  firmware_->AddGuidHob(guid, data.data(), data.size());
}

// Text goes under the current step while one is running, otherwise under the boot's heading lines.
// Run keeps running_step_ set through the AfterStep calls, so notes made there still belong to the
// step that just ran.
void Boot::Note(const std::string &text) {
  if (!steps_.empty() && running_step_) {
    steps_.back().notes.push_back(text);
  } else {
    notes_.push_back(text);
  }
}

// Loads a driver by name or path and, if that succeeds, starts it. The returned result matches the
// entry left in drivers_, which ReportBoot prints later.
DriverResult Boot::LoadDriver(const std::string &name) {
  DriverResult r;
  r.name = name;
  std::string path = platform_->ImagePath(name);
  EFI_HANDLE image = nullptr;
  r.load = firmware_->LoadHostImage(path, &image);
  if (r.load != EFI_SUCCESS) {
    r.refused = firmware_->LastLoadError();
  }
  // The record is stored before StartImage because a reset leaves that call by exception. The
  // entry then has load EFI_SUCCESS with started still false, which ReportBoot prints as "did not
  // return".
  drivers_.push_back(r);
  if (r.load == EFI_SUCCESS) {
    // A reset inside the entry point ends the boot; the record above then says it never returned.
    EFI_STATUS st = firmware_->StartImage(image);
    drivers_.back().entry = st;
    drivers_.back().started = true;
    r = drivers_.back();
  }
  return r;
}

// ---- Platform ----

Platform::Platform() : impl_(std::make_unique<Impl>()), machine_(std::make_unique<Machine>()) {
  image_dir_ = HOST_IMAGE_DIR;
}

Platform::~Platform() {
  // The firmware goes before the sections whose services it may still point at.
  firmware_.reset();
}

// A linear search by key. It gives nullptr when no section with that key was registered; a
// registered section is found even if the description does not mention it, so use Has to tell the
// two cases apart.
Section *Platform::FindSection(const std::string &key) {
  for (auto &s : impl_->sections) {
    if (s.key == key) {
      return s.section.get();
    }
  }
  return nullptr;
}

// Boot -1 stands for the top level of the description; 0 and up are positions in the `boots` list.
// A key given at the top level is not reported as present for an individual boot.
bool Platform::Has(const std::string &key, int boot) const {
  return impl_->present.count({key, boot}) != 0;
}

// Adding the same name again replaces the earlier bytes.
void Platform::AddOutputFile(const std::string &name, std::vector<uint8_t> bytes) {
  files_[name] = std::move(bytes);
}

bool Platform::WriteOutputFiles(const std::string &dir, std::string *error) const {
  ::mkdir(dir.c_str(), 0755);
  // Names must be plain file names: a slash, an empty name or a leading dot is refused, which
  // keeps output inside `dir`. The first problem stops the loop, so files handled before it remain
  // on disk.
  for (const auto &[name, bytes] : files_) {
    if (name.find('/') != std::string::npos || name.empty() || name[0] == '.') {
      if (error) {
        *error = "refusing output file name '" + name + "'";
      }
      return false;
    }
    std::string path = dir + "/" + name;
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()), (std::streamsize)bytes.size());
    if (!out) {
      if (error) {
        *error = "cannot write " + path;
      }
      return false;
    }
  }
  return true;
}

// Shared end of Load and LoadText. The tree is parsed as the call's argument, so its errors are in
// `diag` before the first check. The result is nullptr if `diag` holds any error, including one
// from before the call.
std::unique_ptr<Platform> Platform::Impl::FromTree(desc::Node root, const std::string &file, desc::Diagnostics &diag,
                                                   const std::string &image_dir) {
  if (!diag.ok()) {
    return nullptr;
  }
  std::unique_ptr<Platform> p(new Platform());
  p->impl_->file = file;
  // The tree moves to its final place before Build runs, since the boot plans and boot_nodes_ keep
  // raw pointers into it. Moving or replacing root later would leave them dangling.
  p->impl_->root = std::make_unique<desc::Node>(std::move(root));
  // The images key, then the caller's choice, decide the files before any driver name is checked.
  if (const desc::Node *images = p->impl_->root->Get("images"); images && images->IsScalar()) {
    p->SelectImages(images->scalar == "efi" ? "efi" : "");
  }
  // The caller's choice comes last so that it wins over the `images` key. An empty choice changes
  // nothing, so the key's effect, or the constructor's default, stays.
  p->SelectImages(image_dir);
  if (!p->impl_->Build(*p, diag)) {
    return nullptr;
  }
  return p;
}

std::unique_ptr<Platform> Platform::Load(const std::string &path, desc::Diagnostics &diag,
                                         const std::string &image_dir) {
  return Impl::FromTree(desc::ParseYamlFile(path, diag), path, diag, image_dir);
}

std::unique_ptr<Platform> Platform::LoadText(const std::string &text, const std::string &file_name,
                                             desc::Diagnostics &diag, const std::string &image_dir) {
  return Impl::FromTree(desc::ParseYamlText(text, file_name, diag), file_name, diag, image_dir);
}

// A name with a slash is taken as a path and gets neither directory nor suffix. Otherwise, with
// image_dir_ "/drv" and image_suffix_ ".so", "Foo" becomes "/drv/Foo.so".
std::string Platform::ImagePath(const std::string &name) const {
  if (name.find('/') != std::string::npos || image_dir_.empty()) {
    return name;
  }
  return image_dir_ + "/" + name + image_suffix_;
}

// Accepts "efi", "host", a directory, or an empty string for no change. The "host" and directory
// branches set the suffix as well as the directory, because an earlier "efi" choice may have
// changed both. A directory is expected to hold .so images.
void Platform::SelectImages(const std::string &choice) {
  if (choice == "efi") {
    UseEfiImages();
  } else if (choice == "host") {
    image_dir_ = HOST_IMAGE_DIR;
    image_suffix_ = ".so";
  } else if (!choice.empty()) {
    image_dir_ = choice;
    image_suffix_ = ".so";
  }
}

// An empty result means the image is readable at this moment. The text includes the resolved path,
// so a wrong directory choice shows up in the message.
std::string Platform::ImageProblem(const std::string &name) const {
  std::string path = ImagePath(name);
  if (access(path.c_str(), R_OK) != 0) {
    return "no driver image '" + name + "' (" + path + ": " + std::strerror(errno) + ")";
  }
  return "";
}

const std::string &Platform::file() const {
  return impl_->file;
}

// Parses one sequence list.
static bool ParseSequence(const desc::Node &node, desc::Diagnostics &diag, std::vector<std::unique_ptr<Step>> *out) {
  if (!desc::ExpectSeq(node, diag, "sequence")) {
    return false;
  }
  bool ok = true;
  // A bad item is reported and skipped, so one pass can list several mistakes. `out` may therefore
  // hold a partial sequence when the result is false; Build discards the platform in that case
  // because `diag` is no longer clean.
  for (const desc::Node &item : node.seq) {
    std::string kind;
    const desc::Node *args = nullptr;
    if (item.IsScalar()) {
      kind = item.scalar;
    } else if (item.IsMap() && item.map.size() == 1) {
      kind = item.map[0].key;
      args = &item.map[0].value;
      // "- KIND:" with nothing after the colon parses as a null value. It is passed as nullptr, so
      // step parsers see it exactly like the bare "- KIND" form.
      if (args->IsNull()) {
        args = nullptr;
      }
    } else {
      diag.Error(item, "a step is written '- KIND' or '- KIND: ARGUMENTS'");
      ok = false;
      continue;
    }
    auto it = Steps().find(kind);
    if (it == Steps().end()) {
      std::string known;
      for (auto &s : Steps()) {
        known += (known.empty() ? "" : ", ") + s.first;
      }
      diag.Error(item, "unknown step '" + kind + "' (known: " + known + ")");
      ok = false;
      continue;
    }
    // The error count is taken before the parser runs, to tell whether a failing parser explained
    // itself. The generic message is added only if it did not, so there is neither a silent
    // failure nor a doubled one.
    size_t before = diag.errors().size();
    std::unique_ptr<Step> step = it->second(args, diag);
    if (!step) {
      if (diag.errors().size() == before) {
        diag.Error(item, "step '" + kind + "' is not valid");
      }
      ok = false;
      continue;
    }
    step->kind = kind;
    step->line = item.line;
    out->push_back(std::move(step));
  }
  return ok;
}

// Works in two passes: first it creates the sections and parses the whole tree, then it validates.
// Problems in parsing are gathered in `diag` rather than stopping at the first, except where the
// root itself is unusable or a section key was registered twice.
bool Platform::Impl::Build(Platform &p, desc::Diagnostics &diag) {
  const desc::Node &r = *root;
  if (r.IsNull()) {
    diag.Error(file, 1, "the description is empty");
    return false;
  }
  if (!r.IsMap()) {
    diag.Error(r, "the description must be a mapping of sections");
    return false;
  }
  for (const std::string &key : Refused()) {
    diag.Error(file, 1, "the host firmware registers the description section '" + key + "' twice");
  }
  if (!Refused().empty()) {
    return false;
  }
  // Sections run general ones first, then devices and services, then peers; by key within
  // each, so the order never depends on how the program was linked.
  std::vector<const SectionReg *> regs;
  for (const auto &reg : Sections()) {
    regs.push_back(&reg);
  }
  std::sort(regs.begin(), regs.end(), [](const SectionReg *a, const SectionReg *b) {
    return Stage(a->scope) != Stage(b->scope) ? Stage(a->scope) < Stage(b->scope) : a->key < b->key;
  });
  // Every registered section is created, even if the description does not name it, so its hooks
  // still run with defaults. This loop finishes before Mention is first called, because
  // report_order keeps pointers to the entries of `sections`.
  for (const SectionReg *reg : regs) {
    sections.push_back({reg->key, reg->scope, reg->factory()});
  }
  auto find = [&](const std::string &key) -> NamedSection * {
    for (auto &s : sections) {
      if (s.key == key) {
        return &s;
      }
    }
    return nullptr;
  };
  const desc::Node *boots_node = nullptr;
  for (const desc::Entry &e : r.map) {
    if (e.key == "boots") {
      boots_node = &e.value;
      continue;
    }
    if (e.key == "sequence") {
      ParseSequence(e.value, diag, &default_sequence);
      has_default_sequence = true;
      continue;
    }
    NamedSection *s = find(e.key);
    // A known section without kTopLevel gets the same error as an unknown one: it may be used only
    // inside a boot. The opposite check, for kInBoot, is made in the boots loop.
    if (!s || !(s->scope & kTopLevel)) {
      diag.Error(r.file, e.key_line, "unknown section '" + e.key + "'");
      continue;
    }
    present.insert({e.key, -1});
    Mention(s);
    s->section->Parse(e.value, -1, diag);
  }
  if (boots_node) {
    if (desc::ExpectSeq(*boots_node, diag, "boots")) {
      if (boots_node->seq.empty()) {
        diag.Error(*boots_node, "boots needs at least one boot");
      }
      for (size_t i = 0; i < boots_node->seq.size(); ++i) {
        const desc::Node &b = boots_node->seq[i];
        BootPlan plan;
        plan.node = &b;
        // An item with nothing in it, such as a lone "-", is a valid boot with no settings of its
        // own; it runs the default sequence.
        if (b.IsNull()) {
          boots.push_back(std::move(plan));
          continue;
        }
        if (!b.IsMap()) {
          diag.Error(b, "a boot must be a mapping");
          continue;
        }
        for (const desc::Entry &e : b.map) {
          if (e.key == "name") {
            desc::ToString(e.value, diag, &plan.name);
            continue;
          }
          if (e.key == "sequence") {
            ParseSequence(e.value, diag, &plan.sequence);
            plan.has_sequence = true;
            continue;
          }
          NamedSection *s = find(e.key);
          if (!s || !(s->scope & kInBoot)) {
            diag.Error(b.file, e.key_line, "unknown key '" + e.key + "' in a boot");
            continue;
          }
          // The index is the item's position in the YAML list, while plans are appended to
          // `boots`. The two agree unless a non-mapping item was skipped, and that error makes
          // Build fail before either is used.
          present.insert({e.key, (int)i});
          Mention(s);
          s->section->Parse(e.value, (int)i, diag);
        }
        boots.push_back(std::move(plan));
      }
    }
  } else {
    // Without a `boots` key there is one boot, and its node is the root mapping itself.
    BootPlan plan;
    plan.node = &r;
    boots.push_back(std::move(plan));
  }
  // The report shows the sections in the order the description names them, then the others.
  for (auto &s : sections) {
    Mention(&s);
  }
  if (!has_default_sequence) {
    // Errors from the built-in sequence go to a separate Diagnostics, so a program that does not
    // register one of these step kinds loses that step from the default instead of having its
    // description refused.
    desc::Diagnostics ignored;
    desc::Node seq = desc::ParseYamlText("[load, end-of-dxe, ready-to-lock, ready-to-boot]", "(default)", ignored);
    ParseSequence(seq, ignored, &default_sequence);
  }
  // Validation starts only after a clean parse, so Validate methods may rely on parsed values.
  // boot_nodes_ is filled first so that they can also look at the boots.
  if (!diag.ok()) {
    return false;
  }
  for (const auto &b : boots) {
    p.boot_nodes_.push_back(b.node);
  }
  for (auto &s : sections) {
    s.section->Validate(p, diag);
  }
  for (auto &step : default_sequence) {
    step->Validate(p, diag);
  }
  for (auto &b : boots) {
    for (auto &step : b.sequence) {
      step->Validate(p, diag);
    }
  }
  return diag.ok();
}

namespace {

// Milliseconds with the nanoseconds as six decimals, in integer arithmetic so nothing is rounded:
// 1234567 ns gives "1.234567 ms", and 5000 ns gives "0.005000 ms".
std::string TimeText(uint64_t ns) {
  char b[64];
  std::snprintf(b, sizeof b, "%llu.%06llu ms", (unsigned long long)(ns / 1000000), (unsigned long long)(ns % 1000000));
  return b;
}

const char *ResetName(uint32_t t) {
  switch (t) {
  case EfiResetCold:
    return "cold";
  case EfiResetWarm:
    return "warm";
  case EfiResetShutdown:
    return "shutdown";
  case EfiResetPlatformSpecific:
    return "platform-specific";
  }
  return "unknown";
}

// Keeps only the hex digits, in upper case: "01 a0 ff" becomes "01A0FF". ReportBoot can then cut
// rows by digit count, whatever the spacing in the trace.
std::string HexBytes(const std::string &data) {
  std::string h;
  for (char c : data) {
    if (std::isxdigit((unsigned char)c)) {
      h += (char)std::toupper((unsigned char)c);
    }
  }
  return h;
}

} // namespace

std::string ResetTypeName(uint32_t type) {
  return ResetName(type);
}

// Writes one boot's block. Run calls it after end_ns_ is set and while this boot's firmware still
// exists, since most of the data comes from the firmware's trace. It also fills the boot's
// problems_, which ReportSummary needs later.
void Platform::Impl::ReportBoot(Platform &p, Boot &b) {
  Report &rep = report;
  const BootPlan &plan = boots[b.index()];
  std::string title = "Boot " + std::to_string(b.index() + 1) + " of " + std::to_string(boots.size());
  if (!plan.name.empty()) {
    title += ": " + plan.name;
  }
  rep.Heading("== " + title + " ==");
  char mode[32];
  std::snprintf(mode, sizeof mode, "0x%X", b.boot_mode());
  rep.Line(std::string("boot mode: ") + mode + " (" + BootModeName(b.boot_mode()) + ")");
  for (const auto &n : b.notes_) {
    rep.Line(n);
  }
  rep.Line("steps:");
  for (size_t i = 0; i < b.steps_.size(); ++i) {
    const StepResult &s = b.steps_[i];
    std::string line = std::to_string(i + 1) + ". " + s.what;
    // Pads the step text to 44 characters so that results line up: "1. load" has 7 characters and
    // gets 37 spaces. Longer text is not cut; its result just starts further right.
    if (line.size() < 44) {
      line.append(44 - line.size(), ' ');
    }
    rep.Line("  " + line + " " + s.result);
    for (const auto &n : s.notes) {
      rep.Line("       " + n);
    }
  }
  if (!b.drivers_.empty()) {
    rep.Line("drivers:");
    for (const auto &d : b.drivers_) {
      std::string line = "  " + d.name + ": load " + desc::StatusText(d.load);
      if (!d.refused.empty()) {
        line += " (" + d.refused + ")";
      }
      if (d.load == EFI_SUCCESS) {
        line += ", entry point " + (d.started ? desc::StatusText(d.entry) : std::string("did not return"));
      }
      rep.Line(line);
    }
  }
  Firmware &fw = b.firmware();
  // Event groups signalled during the boot, by anyone.
  std::vector<std::string> groups;
  std::map<std::string, std::pair<int, std::set<std::string>>> seen;
  for (const TraceRecord &r : fw.trace().Records()) {
    if (r.Service != "SignalEvent" && r.Service != "SignalGroup") {
      continue;
    }
    std::string g = r.Arg("Group");
    if (g.empty()) {
      continue;
    }
    // `groups` keeps the order of first signalling, which the sorted map would lose. `seen` holds
    // the number of signals and the distinct callers, so three signals from two callers print as
    // "x3" with two names.
    if (!seen.count(g)) {
      groups.push_back(g);
    }
    auto &e = seen[g];
    e.first++;
    if (!r.Caller.empty()) {
      e.second.insert(r.Caller);
    }
  }
  rep.Line("groups signalled:" + std::string(groups.empty() ? " none" : ""));
  for (const auto &g : groups) {
    EFI_GUID guid;
    desc::Diagnostics ignored;
    desc::Node n;
    n.kind = desc::Node::Kind::kScalar;
    n.scalar = g;
    std::string name;
    // ToGuid is reused to turn the trace text back into a GUID for the name lookup. If it does not
    // parse or has no registered name, the group is printed as the trace gave it.
    if (desc::ToGuid(n, ignored, &guid) && desc::GuidName(guid)) {
      name = std::string(" ") + desc::GuidName(guid);
    }
    std::string by;
    for (const auto &c : seen[g].second) {
      by += (by.empty() ? "" : ", ") + c;
    }
    rep.Line("  " + g + name + (seen[g].first > 1 ? " x" + std::to_string(seen[g].first) : "") +
             (by.empty() ? "" : " (by " + by + ")"));
  }
  std::vector<const TraceRecord *> writes = fw.trace().Find("SetVariable");
  rep.Line("variables written:" + std::string(writes.empty() ? " none" : ""));
  for (const TraceRecord *r : writes) {
    std::string attrs = r->Arg("Attributes");
    std::string line = "  \"" + r->Arg("Name") + "\" " + r->Arg("Guid") + " attributes " + attrs;
    // Base 0 lets strtoull read the text as the trace wrote it, with or without a 0x prefix: "0x7"
    // gives 7.
    uint64_t a = std::strtoull(attrs.c_str(), nullptr, 0);
    line += " (" + AttributeNames((uint32_t)a) + ")";
    line += " size " + r->Arg("Size");
    if (r->HasStatus) {
      line += " -> " + desc::StatusText(r->Status);
    }
    if (!r->Caller.empty()) {
      line += " by " + r->Caller;
    }
    rep.Line(line);
    std::string h = HexBytes(r->Arg("Data"));
    // 64 digits make a row of 32 bytes. A 40-byte value has 80 digits, so it prints one full row
    // and one of 8 bytes.
    for (size_t i = 0; i < h.size(); i += 64) {
      std::string row;
      for (size_t j = i; j < h.size() && j < i + 64; j += 2) {
        row += (row.empty() ? "" : " ") + h.substr(j, 2);
      }
      rep.Line("      " + row);
    }
  }
  if (b.reset_) {
    rep.Line(std::string("reset: ") + ResetName(b.reset_type_));
  } else {
    rep.Line("reset: none");
  }
  // The TSC frequency table the drivers share: measured against the PM timer, absent when the
  // timer does not count.
  constexpr EFI_GUID kTscFrequencyTable = {
      0xdba6a7e3, 0xbb57, 0x4be7, {0x8a, 0xf8, 0xd5, 0x78, 0xdb, 0x7e, 0x56, 0x87}};
  if (const void *t = fw.FindConfigTable(kTscFrequencyTable)) {
    uint64_t hz;
    std::memcpy(&hz, t, sizeof hz);
    rep.Line("TscFrequencyTable: " + std::to_string(hz) + " Hz");
  } else {
    rep.Line("TscFrequencyTable: absent");
  }
  rep.Line("virtual time: " + TimeText(b.end_ns_ - b.start_ns_) + " (at " + TimeText(b.end_ns_) + " since power-on)");
  std::vector<const TraceRecord *> problems = fw.trace().Problems();
  if (!problems.empty()) {
    rep.Line("problems found by the firmware:");
    for (const TraceRecord *r : problems) {
      rep.Line("  " + r->Text());
      b.problems_.push_back(r->Text());
    }
  }
  // Sections add their own lines in report order, not in the stage order used for the boot hooks.
  for (NamedSection *s : report_order) {
    s->section->ReportBoot(b, rep);
  }
}

namespace {

std::string HexNumber(uint64_t v) {
  char b[32];
  std::snprintf(b, sizeof b, "0x%llX", (unsigned long long)v);
  return b;
}

} // namespace

// What the loader changed in each native image's mapping. Boots that load a file the same way
// share its entry.
void Platform::Impl::NoteNativeLoads(Firmware &fw, int boot) {
  // Each load is turned into its report text first, and equal text means the same load. The host
  // base address is left out of the lines; it could differ between boots and would stop equal
  // loads from sharing an entry.
  for (const NativeLoad &n : fw.NativeLoads()) {
    std::vector<std::string> lines{n.File};
    lines.push_back(": " + std::to_string(n.FileBytes) + " bytes of file mapped as " + HexNumber(n.ImageBytes) +
                    " bytes at a fresh base (a host address, not shown)");
    lines.push_back("  ImageBase at header +" + HexNumber(n.ImageBaseField) + ": " + HexNumber(n.PreferredBase) +
                    " -> the mapping's base");
    lines.push_back("  relocations applied: " + std::to_string(n.Fixups) + " DIR64");
    for (const NativeLoad::Patch &pt : n.Patches) {
      lines.push_back("  patched " + n.File + "+" + HexNumber(pt.Offset) + " " + pt.From + " -> " + pt.To);
    }
    for (const NativeLoad::Region &r : n.Regions) {
      lines.push_back("  protection +" + HexNumber(r.Offset) + " " + HexNumber(r.Bytes) + " " + r.Protection + " " +
                      r.Name);
    }
    bool found = false;
    for (auto &[seen, boots] : native_loads) {
      if (seen == lines) {
        // Boots arrive in rising order, so comparing with the last number is enough to keep a boot
        // from being listed twice when it loads the same file more than once.
        if (boots.back() != boot) {
          boots.push_back(boot);
        }
        found = true;
        break;
      }
    }
    if (!found) {
      native_loads.push_back({lines, {boot}});
    }
  }
}

// Only when images ran natively: the host images' report has no such block.
void Platform::Impl::ReportNativeLoads() {
  if (native_loads.empty()) {
    return;
  }
  report.Heading("== Native images ==");
  for (const auto &[lines, boots] : native_loads) {
    // Joins the first two stored lines around the boot list. A file "A.efi" loaded in boots 1 and
    // 3 begins "A.efi (boots 1, 3): " and goes on with its sizes.
    std::string in = lines[0] + (boots.size() == 1 ? " (boot" : " (boots");
    for (size_t i = 0; i < boots.size(); ++i) {
      in += (i ? ", " : " ") + std::to_string(boots[i]);
    }
    report.Line(in + ")" + lines[1]);
    for (size_t i = 2; i < lines.size(); ++i) {
      report.Line(lines[i]);
    }
  }
}

// The end of the report: what happened over all the boots, in a few lines.
void Platform::Impl::ReportSummary(Platform &p) {
  Report &rep = report;
  rep.Heading("== Summary ==");
  rep.Line("boots: " + std::to_string(p.boots_.size()) + " of " + std::to_string(boots.size()));
  std::vector<std::string> resets, problems;
  for (const auto &b : p.boots_) {
    std::string n = "boot " + std::to_string(b->index() + 1);
    if (b->was_reset()) {
      resets.push_back(n + " " + ResetName(b->reset_type()) + (b->reset_by_.empty() ? "" : " by " + b->reset_by_));
    }
    for (const std::string &line : b->problems_) {
      problems.push_back(n + ": " + line);
    }
  }
  // Builds one line with the details in brackets, such as "resets: 2 (boot 1 cold, boot 3 warm)".
  // With no resets the loop does not run and the line is "resets: 0".
  std::string r = "resets: " + std::to_string(resets.size());
  for (size_t i = 0; i < resets.size(); ++i) {
    r += (i ? ", " : " (") + resets[i] + (i + 1 == resets.size() ? ")" : "");
  }
  rep.Line(r);
  std::vector<std::string> lines;
  for (NamedSection *s : report_order) {
    s->section->Summary(p, lines);
  }
  for (const std::string &line : lines) {
    rep.Line(line);
  }
  rep.Line("problems the firmware found: " + std::to_string(problems.size()));
  for (const std::string &line : problems) {
    rep.Line("  " + line);
  }
}

// Runs the planned boots in order and builds the report. Sections are powered on once, and the
// machine and NV store live through the whole run, while each boot gets a new Firmware. A reset,
// halt or hang ends just that boot; any other std::exception ends the run.
bool Platform::Run() {
  Impl &im = *impl_;
  for (auto &s : im.sections) {
    s.section->PowerOn(*this);
  }
  // The snapshot is taken after the sections' PowerOn, so it includes what they set up. It must
  // also come before the first boot changes the machine.
  machine_->SnapshotPowerOn();
  for (size_t i = 0; i < im.boots.size(); ++i) {
    auto boot = std::make_unique<Boot>();
    Boot &b = *boot;
    b.index_ = (int)i;
    b.platform_ = this;
    boots_.push_back(std::move(boot));
    if (i > 0) {
      machine_->ResetPlatform();
    }
    // The old firmware is destroyed before the new one is built, so two never share the NV store
    // and machine. Assignment alone would construct the new one first. Pointers into the old
    // firmware, including an earlier Boot's firmware_, are invalid from here on.
    firmware_.reset();
    firmware_ = std::make_unique<Firmware>(&im.nv, machine_.get());
    firmware_->SetDriverImages(image_dir_, image_suffix_);
    b.firmware_ = firmware_.get();
    b.start_ns_ = machine_->NowNs();
    b.boot_mode_ = 0;
    std::vector<std::unique_ptr<Step>> &seq = im.boots[i].has_sequence ? im.boots[i].sequence : im.default_sequence;
    try {
      // BeforeDrivers is the only pass in which HOBs can be added, which is why the boot mode is
      // read after it and the list is closed before BootStarts. If a section ends the boot here,
      // the mode stays 0.
      for (auto &s : im.sections) {
        s.section->BeforeDrivers(b);
      }
      // The mode the platform set up once every section had its say (a capsule HOB makes it).
      b.boot_mode_ = firmware_->BootMode();
      b.hobs_open_ = false;
      for (auto &s : im.sections) {
        s.section->BootStarts(b);
      }
      for (auto &step : seq) {
        // The step is recorded before it runs, so if it throws, the handlers below have an entry
        // to write the reason into. Its result stays empty until the AfterStep calls are done.
        b.steps_.push_back({step->Describe(), "", step->line, {}});
        b.running_step_ = true;
        std::string result = step->Run(b);
        for (auto &s : im.sections) {
          s.section->AfterStep(b);
        }
        b.running_step_ = false;
        b.steps_.back().result = result;
      }
    } catch (const BootEnded &e) {
      // running_step_ is cleared in each handler that lets the run go on, because the throw
      // skipped the normal clearing. Otherwise notes made in AfterBoot would be filed under the
      // interrupted step.
      b.running_step_ = false;
      b.reset_ = true;
      b.reset_type_ = e.Type;
      // Who asked: the caller the core recorded for the reset.
      std::string by;
      auto resets = firmware_->trace().Find("ResetSystem");
      if (!resets.empty()) {
        by = ", asked by " + resets.back()->Caller;
        b.reset_by_ = resets.back()->Caller;
      }
      // A boot can end before its first step, from a section hook. There is then no step to mark,
      // and the reset appears only in the boot's "reset:" line and the summary.
      if (!b.steps_.empty()) {
        b.steps_.back().result = std::string("reset (") + ResetName(e.Type) + by + ")";
      }
    } catch (const Halted &h) {
      b.running_step_ = false;
      if (!b.steps_.empty()) {
        b.steps_.back().result = "halted: " + h.Reason;
      }
    } catch (const BootHung &h) {
      b.running_step_ = false;
      if (!b.steps_.empty()) {
        b.steps_.back().result = "hung: " + h.Reason;
      }
    } catch (const std::exception &e) {
      // This boot gets no AfterBoot call and no report block, and the closing sections of the
      // report are not written. Blocks of earlier boots stay in the report, and error_ names the
      // boot counting from 1.
      error_ = std::string("boot ") + std::to_string(i + 1) + ": " + e.what();
      return false;
    }
    b.end_ns_ = machine_->NowNs();
    // AfterBoot runs before ReportBoot so that sections can finish their bookkeeping first. All
    // three calls here need the current firmware, so they must stay inside the loop, ahead of the
    // next boot's replacement.
    for (auto &s : im.sections) {
      s.section->AfterBoot(b);
    }
    im.ReportBoot(*this, b);
    im.NoteNativeLoads(*firmware_, (int)i + 1);
  }
  im.report.Heading("== Non-volatile variables after the last boot ==");
  for (const Variable &v : im.nv.All()) {
    im.report.Line("\"" + Narrow(v.Name) + "\" " + GuidText(v.Guid) + " " + AttributeNames(v.Attributes) + " size " +
                   std::to_string(v.Data.size()));
    static const char kHex[] = "0123456789ABCDEF";
    for (size_t i = 0; i < v.Data.size(); i += 32) {
      std::string row;
      for (size_t j = i; j < v.Data.size() && j < i + 32; ++j) {
        if (j > i) {
          row += ' ';
        }
        // High half of the byte first: 0xA5 prints as "A5". Rows hold 32 bytes, as in the per-boot
        // list of written variables.
        row += kHex[v.Data[j] >> 4];
        row += kHex[v.Data[j] & 15];
      }
      im.report.Line("    " + row);
    }
  }
  for (NamedSection *s : im.report_order) {
    s->section->ReportEnd(*this, im.report);
  }
  im.ReportNativeLoads();
  im.ReportSummary(*this);
  return true;
}

// The header is put together at each call, so names set after Run still take effect. Without
// SetName or SetDescriptionName, both lines show the file given at load.
std::string Platform::ReportText() {
  std::string head = "Platform: " + (impl_->name.empty() ? impl_->file : impl_->name) + "\n";
  head += "Description: " + (impl_->shown_file.empty() ? impl_->file : impl_->shown_file) + "\n";
  head += "Boots: " + std::to_string(impl_->boots.size()) + "\n";
  return head + "\n" + impl_->report.Text();
}

void Platform::SetDescriptionName(const std::string &name) {
  impl_->shown_file = name;
}

void Platform::SetName(const std::string &name) {
  impl_->name = name;
}
NvStore &Platform::nv() {
  return impl_->nv;
}

} // namespace sim::platform
