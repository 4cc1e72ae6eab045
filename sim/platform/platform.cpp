// Reading a description into a platform: the sections it names, each boot's plan and steps,
// the driver images, the output files.
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <algorithm>
#include <deque>
#include <memory>
#include <mutex>
#include <set>

#include "sim/core/firmware.h"
#include "sim/machine/machine.h"
#include "sim/platform/platform.h"
#include "sim/platform/internal.h"

namespace sim::platform {

// Turns a description into a checked Platform and holds the files it will output. Load and
// LoadText hand a parsed tree to Impl::FromTree, which settles the image directory and then lets
// Build create the sections, read top-level keys before boots, and validate. Errors gather in the
// caller's Diagnostics, and a Platform comes back only when there are none. The tree stays in the
// Impl because boot plans point into it. Output files wait as bytes or as makers, and the makers
// run when the files are asked for.
Platform::Platform() : impl_(std::make_unique<Impl>()), machine_(std::make_unique<Machine>()) {
  image_dir_ = HOST_IMAGE_DIR;
}

// Left to member order, boots_ and the output makers would be destroyed before firmware_; the
// explicit reset puts the firmware ahead of those as well.
Platform::~Platform() {
  // The firmware goes before the sections whose services it may still point at.
  firmware_.reset();
}

// Build creates a section for every registered key, so this also finds sections the description
// never mentions; use Has to learn whether a key was given.
Section *Platform::FindSection(const std::string &key) {
  for (auto &s : impl_->sections) {
    if (s.key == key) {
      return s.section.get();
    }
  }
  return nullptr;
}

// There is no fallback between levels: a key given only at top level is true for boot -1 and false
// for boot 0.
bool Platform::Has(const std::string &key, int boot) const {
  return impl_->present.count({key, boot}) != 0;
}

void Platform::AddOutputFile(const std::string &name, std::vector<uint8_t> bytes) {
  // A name lives in one map at a time. A maker left here would later overwrite these newer bytes.
  makers_.erase(name);
  files_[name] = std::move(bytes);
}

void Platform::AddOutputFile(const std::string &name, OutputMaker make) {
  // Without this, a maker that fails would leave the older bytes to be written under the name.
  files_.erase(name);
  makers_[name] = std::move(make);
}

// An entry is erased whether its maker succeeds or fails, so each maker runs once and only the
// call that ran it reports the failure. The remaining makers still run after a failure.
bool Platform::MakeOutputFiles(std::string *error) const {
  bool made = true;
  for (auto it = makers_.begin(); it != makers_.end(); it = makers_.erase(it)) {
    std::vector<uint8_t> bytes;
    std::string why;
    if (it->second(&bytes, &why)) {
      files_[it->first] = std::move(bytes);
    } else if (made) {
      made = false;
      if (error) {
        *error = "cannot make " + it->first + ": " + why;
      }
    }
  }
  return made;
}

const std::map<std::string, std::vector<uint8_t>> &Platform::output_files() const {
  MakeOutputFiles(nullptr);
  return files_;
}

bool Platform::WriteOutputFiles(const std::string &dir, std::string *error) const {
  // Makers run before anything touches the disk, so one that fails leaves the directory unwritten.
  if (!MakeOutputFiles(error)) {
    return false;
  }
  ::mkdir(dir.c_str(), 0755);
  for (const auto &[name, bytes] : files_) {
    // A name must be a single plain path component: "a/b", "..", ".x" and "" are refused. Files
    // earlier in name order are already written by then.
    if (name.find('/') != std::string::npos || name.empty() || name[0] == '.') {
      if (error) {
        *error = "refusing output file name '" + name + "'";
      }
      return false;
    }
    std::string path = dir + "/" + name;
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()), (std::streamsize)bytes.size());
    // A failed open leaves the stream failed and the write does nothing, so the open needs no test
    // of its own.
    if (!out) {
      if (error) {
        *error = "cannot write " + path;
      }
      return false;
    }
  }
  return true;
}

std::unique_ptr<Platform> Platform::Impl::FromTree(std::shared_ptr<const desc::Node> root, const std::string &file,
                                                   desc::Diagnostics &diag, const std::string &image_dir) {
  // Tests the whole Diagnostics, so errors the caller already had in it also stop the load.
  if (!diag.ok()) {
    return nullptr;
  }
  std::unique_ptr<Platform> p(new Platform());
  p->impl_->file = file;
  // The tree must be owned here before Build runs, because the boot plans and boot_nodes_ keep raw
  // pointers to its nodes.
  p->impl_->root = std::move(root);
  // The images key, then the caller's choice, decide the files before any driver name is checked.
  if (const desc::Node *images = p->impl_->root->Get("images"); images && images->IsScalar()) {
    // Any value other than "efi" passes "", which keeps the host directory set by the constructor.
    p->SelectImages(images->scalar == "efi" ? "efi" : "");
  }
  p->SelectImages(image_dir);
  if (!p->impl_->Build(*p, diag)) {
    return nullptr;
  }
  return p;
}

std::unique_ptr<Platform> Platform::Load(const std::string &path, desc::Diagnostics &diag,
                                         const std::string &image_dir) {
  return Impl::FromTree(std::make_shared<const desc::Node>(desc::ParseYamlFile(path, diag)), path, diag, image_dir);
}

namespace {

// The trees of the last few texts read without an error. A benchmark or a sweep boots one
// description thousands of times in a process (or in children forked from it); the tree is
// never changed once read, so the same text under the same name is read once.
std::shared_ptr<const desc::Node> ParsedText(const std::string &text, const std::string &file_name,
                                             desc::Diagnostics &diag) {
  struct Parsed {
    std::string file_name, text;
    std::shared_ptr<const desc::Node> root;
  };
  // Newest first. A hit does not move its entry, so a fifth distinct text drops the one read
  // longest ago, however often it is used.
  constexpr size_t kKept = 4;
  static std::mutex lock;
  static std::deque<Parsed> kept;
  {
    // The lock is not held while parsing, so two threads may read the same text at once and both
    // keep it; that costs a slot but changes no result.
    std::lock_guard<std::mutex> hold(lock);
    for (const Parsed &p : kept) {
      if (p.text.size() == text.size() && p.file_name == file_name && p.text == text) {
        // Shared ownership lets a platform go on using the tree after the entry is dropped.
        return p.root;
      }
    }
  }
  // Compares counts instead of asking diag.ok(), since the caller's diag may hold earlier errors.
  // A text with errors is not kept, so loading it again reports them again.
  size_t errors = diag.errors().size();
  auto root = std::make_shared<const desc::Node>(desc::ParseYamlText(text, file_name, diag));
  if (diag.errors().size() == errors) {
    std::lock_guard<std::mutex> hold(lock);
    kept.push_front({file_name, text, root});
    if (kept.size() > kKept) {
      kept.pop_back();
    }
  }
  return root;
}

} // namespace

std::unique_ptr<Platform> Platform::LoadText(const std::string &text, const std::string &file_name,
                                             desc::Diagnostics &diag, const std::string &image_dir) {
  return Impl::FromTree(ParsedText(text, file_name, diag), file_name, diag, image_dir);
}

std::string Platform::ImagePath(const std::string &name) const {
  // A name with '/' gets neither directory nor suffix: with directory "/d" and suffix ".so", "foo"
  // gives "/d/foo.so" while "./foo" stays "./foo".
  if (name.find('/') != std::string::npos || image_dir_.empty()) {
    return name;
  }
  return image_dir_ + "/" + name + image_suffix_;
}

void Platform::SelectImages(const std::string &choice) {
  if (choice == "efi") {
    UseEfiImages();
  } else if (choice == "host") {
    image_dir_ = HOST_IMAGE_DIR;
    image_suffix_ = ".so";
  } else if (!choice.empty()) {
    // The suffix is set back too: after `images: efi`, a caller's directory "/d" loads
    // "/d/NAME.so", not ".efi".
    image_dir_ = choice;
    image_suffix_ = ".so";
  }
}

std::string Platform::ImageProblem(const std::string &name) const {
  std::string path = ImagePath(name);
  std::string detail;
  switch (CheckRegularFile(path, kMaxImageFileBytes, &detail)) {
  case FileProblem::kNone:
    return "";
  case FileProblem::kUnreadable:
    return "no driver image '" + name + "' (" + path + ": " + detail + ")";
  case FileProblem::kNotRegular:
    return "driver image '" + name + "' (" + path + ") is " + detail + ", not a regular file";
  case FileProblem::kTooLarge:
    break;
  }
  return "driver image '" + name + "' (" + path + ") is larger than " + std::to_string(kMaxImageFileBytes >> 20) +
         " MiB";
}

const std::string &Platform::file() const {
  return impl_->file;
}

namespace {

// Parses one sequence list.
bool ParseSequence(const desc::Node &node, desc::Diagnostics &diag, std::vector<std::unique_ptr<Step>> *out) {
  if (!desc::ExpectSeq(node, diag, "sequence")) {
    return false;
  }
  // A bad step does not end the loop, so one load reports all of them. Build ignores the return
  // value and relies on the errors in diag.
  bool ok = true;
  for (const desc::Node &item : node.seq) {
    std::string kind;
    const desc::Node *args = nullptr;
    if (item.IsScalar()) {
      kind = item.scalar;
    } else if (item.IsMap() && item.map.size() == 1) {
      kind = item.map[0].key;
      args = &item.map[0].value;
      // `- KIND:` with nothing after the colon is treated as `- KIND`, so parsers see nullptr for
      // both.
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
    // Lets a parser that returned nullptr without reporting get a general error; otherwise the
    // step would vanish and the load could still succeed.
    size_t before = diag.errors().size();
    std::unique_ptr<Step> step = it->second(args, diag);
    if (!step) {
      if (diag.errors().size() == before) {
        diag.Error(item, "step '" + kind + "' is not valid");
      }
      ok = false;
      continue;
    }
    // Set after the parser returns, so a step parser cannot rely on kind or line.
    step->kind = kind;
    step->line = item.line;
    out->push_back(std::move(step));
  }
  return ok;
}

} // namespace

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
  // Stage decides first, so key "z" in an earlier stage runs before "a" in a later one. Keys are
  // unique here, as refused duplicates have already ended the build.
  std::sort(regs.begin(), regs.end(), [](const SectionReg *a, const SectionReg *b) {
    return Stage(a->scope) != Stage(b->scope) ? Stage(a->scope) < Stage(b->scope) : a->key < b->key;
  });
  for (const SectionReg *reg : regs) {
    sections.push_back({reg->key, reg->scope, reg->factory()});
  }
  // The returned pointers stay valid because no section is added after the loop above.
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
      // Held back until the loop ends, so top-level keys written below `boots` are still read
      // first; PerBoot::Edit copies the top-level value when a boot first edits it.
      boots_node = &e.value;
      continue;
    }
    if (e.key == "sequence") {
      ParseSequence(e.value, diag, &default_sequence);
      // Records that the key was present, so an empty list is kept and not replaced by the
      // built-in sequence.
      has_default_sequence = true;
      continue;
    }
    NamedSection *s = find(e.key);
    // A registered key without the kTopLevel scope is reported as unknown here, and likewise
    // inside a boot without kInBoot.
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
        // An empty list item is a valid boot that overrides nothing.
        if (b.IsNull()) {
          boots.push_back(std::move(plan));
          continue;
        }
        if (!b.IsMap()) {
          diag.Error(b, "a boot must be a mapping");
          // Skipping the boot leaves the plans out of step with the index i, but the error makes
          // Build return before the plans are used.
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
          present.insert({e.key, (int)i});
          Mention(s);
          s->section->Parse(e.value, (int)i, diag);
        }
        boots.push_back(std::move(plan));
      }
    }
  } else {
    // With no `boots` key the whole description is one boot, whose keys are recorded under -1, not
    // 0.
    BootPlan plan;
    plan.node = &r;
    boots.push_back(std::move(plan));
  }
  // The report shows the sections in the order the description names them, then the others.
  for (auto &s : sections) {
    Mention(&s);
  }
  if (!has_default_sequence) {
    // A separate Diagnostics keeps problems with the built-in sequence out of the caller's errors.
    desc::Diagnostics ignored;
    desc::Node seq = desc::ParseYamlText("[load, end-of-dxe, ready-to-lock, ready-to-boot]", "(default)", ignored);
    ParseSequence(seq, ignored, &default_sequence);
  }
  // Validate may look across sections, so it runs only once everything has parsed.
  if (!diag.ok()) {
    return false;
  }
  for (const auto &b : boots) {
    // Filled before the Validate calls so that boot_count() is right inside them.
    p.boot_nodes_.push_back(b.node);
  }
  for (auto &s : sections) {
    s.section->Validate(p, diag);
  }
  // Checked even when every boot has its own sequence, so a step no boot would run can still fail
  // the load.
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

void Platform::SetDescriptionName(const std::string &name) {
  // Changes only the shown name; file() keeps returning the name given at load.
  impl_->shown_file = name;
}

void Platform::SetName(const std::string &name) {
  impl_->name = name;
}
NvStore &Platform::nv() {
  return impl_->nv;
}

} // namespace sim::platform
