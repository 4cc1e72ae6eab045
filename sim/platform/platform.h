// The platform built from a description: description sections (each a top-level key, or a key
// inside a boot), boot sequence steps, and the report. Platform peers plug in here:
//
//   class SmbiosSection : public sim::platform::Section { ... };
//   SIM_REGISTER_SECTION(smbios, "smbios", sim::platform::kTopLevel | sim::platform::kInBoot,
//                        [] { return std::make_unique<SmbiosSection>(); });
//   SIM_REGISTER_STEP(wake, "wake", [](const sim::desc::Node *args, sim::desc::Diagnostics &d)
//                     -> std::unique_ptr<sim::platform::Step> { ... });
//
// A boot runs: fresh firmware over the kept NV store and machine; every section's BeforeDrivers
// (HOBs, protocols, devices); the HOB list is finished; then the boot's sequence of steps. The
// boot ends when the sequence is done or a step resets the platform; then every AfterBoot and
// ReportBoot runs. After the last boot every ReportEnd runs and output files are written.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sim/core/faults.h"
#include "sim/platform/description.h"
#include "uefi/base.h"

namespace sim {
struct BootObservation;
class Firmware;
class Machine;
class NvStore;
} // namespace sim

namespace sim::platform {

class Platform;
class Boot;

// The report: headings and indented lines; sections add their own block per boot and at the end.
class Report {
public:
  void Heading(const std::string &text); // starts a block ("SMBIOS", "Boot 1")
  void Line(std::string text);           // a line of the current block
  void Blank();
  const std::string &Text() const {
    return text_;
  }
  // The same blocks kept apart, for the JSON report: the heading, the lines as given (blank
  // ones as ""), and the boot (0-based) whose block it is, or -1.
  struct Block {
    std::string heading;
    std::vector<std::string> lines;
    int boot = -1;
  };
  const std::vector<Block> &blocks() const {
    return blocks_;
  }
  void MarkBoot(int boot); // the current block is that boot's

private:
  std::string text_;
  std::vector<Block> blocks_;
};

// Section scope: where the key may appear. Sections run (power-on, before the drivers, after
// the boot) general ones first (kGeneral: the machine, variables, HOBs, ...), then devices and
// services, then peers (kPeer: what one driver meets), then kLast (what must see the platform
// set up, such as the core's faults), by key within each.
enum : unsigned { kTopLevel = 1u, kInBoot = 2u, kGeneral = 0x10u, kPeer = 0x20u, kLast = 0x40u };

class Section {
public:
  virtual ~Section() = default;
  // The value under the section's key. `boot` is -1 at top level, else the index of the boot
  // whose mapping holds the key (a boot's value overrides the top-level one for that boot).
  // Report problems with diag.Error(node, "...") and keep the configuration in the object.
  virtual void Parse(const desc::Node &value, int boot, desc::Diagnostics &diag) = 0;
  // Once, after the whole description read without errors: checks across sections.
  virtual void Validate(Platform &platform, desc::Diagnostics &diag) {}
  // Once, before the first boot: set up the machine (devices, hooks, registers).
  virtual void PowerOn(Platform &platform) {}
  // Each boot, after the firmware is created and before any driver loads.
  virtual void BeforeDrivers(Boot &boot) {}
  // Each boot, after every section's BeforeDrivers and before the first step: the state the
  // boot starts from is complete.
  virtual void BootStarts(Boot &boot) {}
  // Each step of a boot, after it ran (not after the step that reset the platform); notes made
  // here go under the step.
  virtual void AfterStep(Boot &boot) {}
  // Each boot, after it ended (sequence done or reset).
  virtual void AfterBoot(Boot &boot) {}
  // Each boot, after AfterBoot: the section's lines in the boot's block.
  virtual void ReportBoot(Boot &boot, Report &report) {}
  // Once, after the last boot.
  virtual void ReportEnd(Platform &platform, Report &report) {}
  // Lines of the summary at the very end ("SMBIOS structures added: 9"), over all boots.
  virtual void Summary(Platform &platform, std::vector<std::string> &lines) {}
};

// A step of a boot's sequence, written `- KIND` or `- KIND: ARGS`.
class Step {
public:
  virtual ~Step() = default;
  // Runs the step; the text is its result in the report ("EFI_SUCCESS", "returned 3").
  // A step that resets the platform does not return: the boot ends there.
  virtual std::string Run(Boot &boot) = 0;
  // Once, after the whole description read: checks that need the platform (driver images).
  virtual void Validate(Platform &platform, desc::Diagnostics &diag) {}
  // How the step is shown in the report ("signal 7CE88FB3-..."); defaults to the kind.
  virtual std::string Describe() const {
    return kind;
  }
  std::string kind; // set by the framework
  int line = 0;     // description line, set by the framework
};

// `args` is nullptr for the `- KIND` form. Return nullptr after reporting an error.
using StepParser = std::function<std::unique_ptr<Step>(const desc::Node *args, desc::Diagnostics &diag)>;
using SectionFactory = std::function<std::unique_ptr<Section>()>;

// A key registered twice is refused (false, and a message naming it): no description is read
// while a refused registration remains.
bool RegisterSection(const char *key, unsigned scope, SectionFactory factory);
// Removes a key and its refused registrations.
void UnregisterSection(const char *key);
bool RegisterStep(const char *kind, StepParser parser);

// Variadic so that a lambda with commas can be passed as it stands.
#define SIM_REGISTER_SECTION(id, key, scope, ...)                                                                      \
  static const bool sim_section_registered_##id = ::sim::platform::RegisterSection(key, scope, __VA_ARGS__)
#define SIM_REGISTER_STEP(id, kind, ...)                                                                               \
  static const bool sim_step_registered_##id = ::sim::platform::RegisterStep(kind, __VA_ARGS__)

// What one driver entry point did.
struct DriverResult {
  std::string name;
  EFI_STATUS load = 0;  // LoadImage
  std::string refused;  // why the file was refused, when it was
  EFI_STATUS entry = 0; // entry point (when loaded)
  bool started = false; // the entry point returned
};

struct StepResult {
  std::string what;   // Describe()
  std::string result; // Run() text, or "reset (...)" for the step that reset
  int line = 0;
  std::vector<std::string> notes; // Boot::Note while the step ran
};

// Puts a model's `fail:` rules (desc::ToFailures) in force; the Nth counts from now.
void ApplyFailures(const std::vector<desc::Failure> &failures, MemberFaults &faults);

// Names for reports.
std::string AttributeNames(uint32_t attributes); // "NV+BS+RT"
const char *BootModeName(uint32_t mode);         // "full configuration", "S4 resume", ...
std::string ResetTypeName(uint32_t type);        // "cold", "warm", "shutdown", ...

// One boot being run.
class Boot {
public:
  int index() const {
    return index_;
  } // 0-based
  Platform &platform() {
    return *platform_;
  }
  Firmware &firmware() {
    return *firmware_;
  }
  Machine &machine();
  // The boot mode in the PHIT HOB of this boot (from `boot-mode`).
  uint32_t boot_mode() const {
    return boot_mode_;
  }
  // GUID extension HOBs for this boot; only in BeforeDrivers (the list is then finished).
  void AddGuidHob(const EFI_GUID &guid, const std::vector<uint8_t> &data);
  // Extra report lines under the step that is running (or the boot when none is).
  void Note(const std::string &text);
  // Loads and starts a driver image by name (build/host/NAME.so); records the result.
  DriverResult LoadDriver(const std::string &name);

  const std::vector<StepResult> &steps() const {
    return steps_;
  }
  const std::vector<DriverResult> &drivers() const {
    return drivers_;
  }
  bool was_reset() const {
    return reset_;
  }
  uint32_t reset_type() const {
    return reset_type_;
  }
  uint64_t start_ns() const {
    return start_ns_;
  }
  uint64_t end_ns() const {
    return end_ns_;
  }
  // Spans, time shares and hardware touched, kept when the boot ended (nullptr before).
  const BootObservation *observation() const {
    return observation_.get();
  }
  // Per loaded image, the blocks nothing live reached as the boot ended (Firmware::UnreachableBlocks).
  const std::map<std::string, size_t> &leaks() const {
    return leaks_;
  }

private:
  friend class Platform;
  friend struct BootAccess;
  int index_ = 0;
  Platform *platform_ = nullptr;
  Firmware *firmware_ = nullptr;
  uint32_t boot_mode_ = 0;
  bool hobs_open_ = true;
  std::vector<std::pair<EFI_GUID, std::vector<uint8_t>>> hobs_;
  std::vector<StepResult> steps_;
  std::vector<DriverResult> drivers_;
  std::vector<std::string> notes_;
  bool running_step_ = false;
  bool reset_ = false;
  uint32_t reset_type_ = 0;
  std::string reset_by_;              // the image that called ResetSystem
  std::vector<std::string> problems_; // what the firmware found, as the report shows it
  uint64_t start_ns_ = 0, end_ns_ = 0;
  std::shared_ptr<const BootObservation> observation_;
  std::map<std::string, size_t> leaks_;
};

// A description turned into a machine, its sections and its boots.
class Platform {
public:
  // Reads and checks a whole description; nullptr when any error was found (diag says where).
  // Driver images are looked for as SelectImages(image_dir) says (the description's `images`
  // key, else the host images, when empty); a name that names no image there is an error.
  static std::unique_ptr<Platform> Load(const std::string &path, desc::Diagnostics &diag,
                                        const std::string &image_dir = "");
  static std::unique_ptr<Platform> LoadText(const std::string &text, const std::string &file_name,
                                            desc::Diagnostics &diag, const std::string &image_dir = "");
  // The image file a driver name loads: image_dir/NAME.so (NAME.efi for the shipped images), or
  // the name itself when it holds '/'.
  std::string ImagePath(const std::string &name) const;
  // "" when the image of a driver name can be read, else why not.
  std::string ImageProblem(const std::string &name) const;
  const std::string &file() const;
  ~Platform();

  // Runs every boot in order; false when the platform could not be run at all (errors()).
  bool Run();
  const std::string &error() const {
    return error_;
  }
  // Directory the host images are loaded from (HOST_IMAGE_DIR by default).
  // "efi": the shipped images EFI_IMAGE_DIR/NAME.efi; "host": HOST_IMAGE_DIR/NAME.so; another
  // text: that directory's NAME.so; "": no change.
  void SelectImages(const std::string &choice);
  void SetImageDir(const std::string &dir) {
    image_dir_ = dir;
  }
  const std::string &image_dir() const {
    return image_dir_;
  }
  // Which driver files a name stands for: ".so" (the host images) or ".efi" (the shipped PE32+
  // images, run natively). UseEfiImages also takes EFI_IMAGE_DIR as the directory.
  void UseEfiImages() {
    image_dir_ = EFI_IMAGE_DIR;
    image_suffix_ = ".efi";
  }
  const std::string &image_suffix() const {
    return image_suffix_;
  }

  Machine &machine() {
    return *machine_;
  }
  // The non-volatile variable store kept across the boots.
  NvStore &nv();
  // How the report names the description file (its path by default).
  void SetDescriptionName(const std::string &name);
  // The platform's name in the report (the `name` section sets it).
  void SetName(const std::string &name);
  // The firmware of the boot that runs or ran last (nullptr before the first boot).
  Firmware *firmware() {
    return firmware_.get();
  }
  size_t boot_count() const {
    return boot_nodes_.size();
  }
  Boot &boot(size_t i) {
    return *boots_.at(i);
  }
  size_t boots_run() const {
    return boots_.size();
  }

  // The section object of a key (nullptr when no such key is registered).
  Section *FindSection(const std::string &key);
  template <typename T> T *Get(const std::string &key) {
    return static_cast<T *>(FindSection(key));
  }
  // Whether the description had the key at top level or in the given boot.
  bool Has(const std::string &key, int boot = -1) const;

  // Files for --out DIR, by name ("smbios.bin"). A file may be left to a maker that runs only when
  // the files are asked for (a picture is drawn only for --out); it returns false with a reason
  // when it cannot make the file. A later file of the same name replaces an earlier one.
  using OutputMaker = std::function<bool(std::vector<uint8_t> *bytes, std::string *error)>;
  void AddOutputFile(const std::string &name, std::vector<uint8_t> bytes);
  void AddOutputFile(const std::string &name, OutputMaker make);
  // Every file, made now where it was left to a maker (one that fails is left out).
  const std::map<std::string, std::vector<uint8_t>> &output_files() const;
  bool WriteOutputFiles(const std::string &dir, std::string *error) const;

  // The whole report, after Run.
  std::string ReportText();
  // The same report as JSON (docs/report.schema.json).
  std::string ReportJson();
  // The boots as Chrome trace events (JSON): one process a boot, one thread a track.
  std::string TraceJson() const;
  // Every register each image read or wrote, boot by boot, and what no driver touched.
  std::string HardwareText() const;
  // The tracks of a boot (0-based) over virtual time, as a PNG.
  std::vector<uint8_t> TimelinePng(size_t boot) const;

private:
  Platform();
  struct Impl;
  friend struct Impl;
  std::unique_ptr<Impl> impl_;
  std::unique_ptr<Machine> machine_;
  std::unique_ptr<Firmware> firmware_;
  std::vector<const desc::Node *> boot_nodes_;
  std::vector<std::unique_ptr<Boot>> boots_;
  mutable std::map<std::string, std::vector<uint8_t>> files_;
  mutable std::map<std::string, OutputMaker> makers_;
  // Makes the files left to makers; false with the first reason when one cannot be made.
  bool MakeOutputFiles(std::string *error) const;
  std::string image_dir_;
  std::string image_suffix_ = ".so";
  std::string error_;
};

} // namespace sim::platform
