// `driver-images`: UEFI driver images that LoadImage finds by the last file path node of a
// Driver#### option's path. Each entry point records the LoadOptions it was given and then
// succeeds, fails, or rewrites "BootOrder" (with the same bytes, with its entries reversed, or
// with an entry appended), as a driver of an add-in card may do.
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

#include "sim/platform/description.h"
#include "sim/core/firmware.h"
#include "sim/core/core.h"
#include "sim/platform/platform.h"
#include "uefi/protocol/loaded_image.h"

namespace sim::peers {
namespace {

using desc::Diagnostics;
using desc::Node;

const EFI_GUID gGlobalVariable = {0x8be4df61, 0x93ca, 0x11d2, {0xaa, 0x0d, 0x00, 0xe0, 0x98, 0x03, 0x2b, 0x8c}};
const EFI_GUID gLoadedImage = {0x5b1b31a1, 0x9562, 0x11d2, {0x8e, 0x3f, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};

struct ImageSpec {
  std::string file;
  EFI_STATUS status = EFI_SUCCESS;
  enum class BootOrder { kKeep, kSame, kReversed, kAppend } boot_order = BootOrder::kKeep;
  uint16_t append = 0x0099;
  bool queued = false;   // waits in the DXE dispatcher's queue instead
  std::string exit_data; // handed back through Exit, in pool memory the caller frees
};

struct Start {
  std::string name;
  uint32_t load_options_size = 0;
  std::vector<uint8_t> load_options;
  std::string boot_order;
  EFI_STATUS status = EFI_SUCCESS;
  EFI_TPL tpl = TPL_APPLICATION; // the TPL its entry point ran at
  std::string loaded_by;         // "BootPolicy TRUE, parent bootpolicy": how LoadImage was asked
};

class DriverImagesSection;
// An image entry point receives only a handle and the system table, so Entry finds its section
// here. The section constructed last is the one it uses.
DriverImagesSection *g_section = nullptr;

// Shows at most 16 bytes and marks a longer buffer with " ...". The 4-byte scratch buffer just
// fits a space, two digits and the terminator.
std::string HexBytes(const std::vector<uint8_t> &b) {
  std::string out;
  char x[4];
  for (size_t i = 0; i < b.size() && i < 16; ++i) {
    std::snprintf(x, sizeof x, "%s%02x", i ? " " : "", b[i]);
    out += x;
  }
  return b.size() > 16 ? out + " ..." : out;
}

class DriverImagesSection : public platform::Section {
public:
  DriverImagesSection() {
    g_section = this;
  }
  ~DriverImagesSection() override {
    // A newer section may have taken the pointer over, and destroying an older one must not clear
    // it.
    if (g_section == this) {
      g_section = nullptr;
    }
  }

  void Parse(const Node &v, int boot, Diagnostics &diag) override {
    if (!desc::ExpectSeq(v, diag, "driver-images")) {
      return;
    }
    std::vector<ImageSpec> specs;
    for (const Node &n : v.seq) {
      if (!desc::ExpectMap(n, diag, {"file", "status", "boot-order", "append", "queued", "exit-data"},
                           "driver image")) {
        continue;
      }
      ImageSpec s;
      const Node *f = desc::Require(n, "file", diag, "driver image");
      if (!f || !desc::ToString(*f, diag, &s.file)) {
        continue;
      }
      if (const Node *st = n.Get("status"); st && !desc::ToStatus(*st, diag, &s.status)) {
        continue;
      }
      if (const Node *bo = n.Get("boot-order")) {
        if (bo->IsScalar() && bo->scalar == "same") {
          s.boot_order = ImageSpec::BootOrder::kSame;
        } else if (bo->IsScalar() && bo->scalar == "reversed") {
          s.boot_order = ImageSpec::BootOrder::kReversed;
        } else if (bo->IsScalar() && bo->scalar == "append") {
          s.boot_order = ImageSpec::BootOrder::kAppend;
        } else {
          diag.Error(*bo,
                     "boot-order is same (rewritten with its own bytes), reversed (its entries in reverse order) or "
                     "append");
          continue;
        }
      }
      if (const Node *a = n.Get("append"); a && !desc::ToUnsigned(*a, diag, &s.append)) {
        continue;
      }
      if (const Node *q = n.Get("queued"); q && !desc::ToBool(*q, diag, &s.queued)) {
        continue;
      }
      if (const Node *x = n.Get("exit-data"); x && !desc::ToString(*x, diag, &s.exit_data)) {
        continue;
      }
      specs.push_back(s);
    }
    configs_.emplace_back(boot, specs);
  }

  // Rebuilds specs_ and forgets the starts of the previous boot. Entry points into specs_ while it
  // runs, so the list must stay as it is until the boot is over.
  void BeforeDrivers(platform::Boot &b) override {
    specs_.clear();
    starts_.clear();
    for (auto &[boot, specs] : configs_) {
      if (boot == -1 || boot == b.index()) {
        for (const ImageSpec &s : specs) {
          specs_.push_back(s);
        }
      }
    }
    boot_ = &b;
    for (const ImageSpec &s : specs_) {
      b.firmware().RegisterBuiltinImageFile(s.file, Entry);
      // A queued image is registered like the others first, and the dispatcher's queue then refers
      // to it by its file name.
      if (s.queued) {
        b.firmware().QueueDriver(s.file);
      }
    }
  }

  void AfterBoot(platform::Boot &) override {
    // Entry tests this pointer before writing a note, so clearing it keeps a finished Boot from
    // being used.
    boot_ = nullptr;
  }

  void ReportBoot(platform::Boot &, platform::Report &report) override {
    if (starts_.empty()) {
      return;
    }
    report.Line("driver images started:");
    for (const Start &s : starts_) {
      std::string line = "  " + s.name + (s.loaded_by.empty() ? "" : " (loaded with " + s.loaded_by + ")") +
                         ": LoadOptions " + std::to_string(s.load_options_size) + " bytes";
      if (!s.load_options.empty()) {
        line += " (" + HexBytes(s.load_options) + ")";
      }
      if (!s.boot_order.empty()) {
        line += ", " + s.boot_order;
      }
      if (s.tpl != TPL_APPLICATION) {
        line += ", at " + TplName(s.tpl);
      }
      report.Line(line + " -> " + desc::StatusText(s.status));
    }
  }

private:
  static EFI_STATUS EFIAPI Entry(EFI_HANDLE image, EFI_SYSTEM_TABLE *st) {
    DriverImagesSection *self = g_section;
    Firmware *fw = Firmware::Current();
    if (!self || !fw) {
      return EFI_LOAD_ERROR;
    }
    std::string name = fw->ImageName(image);
    if (size_t hash = name.find('#'); hash != std::string::npos) {
      name.resize(hash);
    }
    const ImageSpec *spec = nullptr;
    for (const ImageSpec &s : self->specs_) {
      if (s.file == name) {
        spec = &s;
      }
    }
    Start start;
    start.name = name;
    start.tpl = fw->Tpl();
    const std::string handle = fw->HandleText(image);
    // The image's own load is the latest LoadImage that names it: looked for from the end, so a
    // boot that starts thousands of images does not read its whole trace for each.
    const std::vector<TraceRecord> &records = fw->trace().Records();
    for (auto r = records.rbegin(); r != records.rend(); ++r) {
      if (r->Service == "LoadImage" && r->Arg("Image") == handle) {
        start.loaded_by = "BootPolicy " + r->Arg("BootPolicy") + ", parent " + r->Arg("Parent");
        break;
      }
    }
    EFI_LOADED_IMAGE_PROTOCOL *loaded = nullptr;
    if (!EFI_ERROR(st->BootServices->HandleProtocol(image, &gLoadedImage, reinterpret_cast<VOID **>(&loaded))) &&
        loaded) {
      start.load_options_size = loaded->LoadOptionsSize;
      if (loaded->LoadOptions && loaded->LoadOptionsSize) {
        const uint8_t *p = static_cast<const uint8_t *>(loaded->LoadOptions);
        start.load_options.assign(p, p + loaded->LoadOptionsSize);
      }
    }
    if (spec && spec->boot_order != ImageSpec::BootOrder::kKeep) {
      UINT8 order[512];
      UINTN size = sizeof order;
      UINT32 attributes = 0x7;
      EFI_STATUS r = st->RuntimeServices->GetVariable(const_cast<CHAR16 *>(u"BootOrder"), &gGlobalVariable, &attributes,
                                                      &size, order);
      if (EFI_ERROR(r)) {
        size = 0;
      }
      if (spec->boot_order == ImageSpec::BootOrder::kAppend && size + 2 <= sizeof order) {
        order[size] = static_cast<UINT8>(spec->append);
        order[size + 1] = static_cast<UINT8>(spec->append >> 8);
        size += 2;
      }
      if (spec->boot_order == ImageSpec::BootOrder::kReversed) {
        // The same size and other content: only a comparison of the bytes sees the change.
        for (UINTN i = 0, j = size / 2; i + 1 < j; ++i, --j) {
          std::swap(order[2 * i], order[2 * (j - 1)]);
          std::swap(order[2 * i + 1], order[2 * (j - 1) + 1]);
        }
      }
      r = st->RuntimeServices->SetVariable(const_cast<CHAR16 *>(u"BootOrder"), &gGlobalVariable, attributes, size,
                                           order);
      const char *how = spec->boot_order == ImageSpec::BootOrder::kAppend     ? " with an entry appended"
                        : spec->boot_order == ImageSpec::BootOrder::kReversed ? " in reverse order"
                                                                              : " as it was";
      start.boot_order = std::string("BootOrder rewritten") + how + " (" + desc::StatusText(r) + ")";
    }
    start.status = spec ? spec->status : EFI_SUCCESS;
    self->starts_.push_back(start);
    if (self->boot_) {
      self->boot_->Note("driver image " + name + " started: LoadOptions " + std::to_string(start.load_options_size) +
                        " bytes" + (start.boot_order.empty() ? "" : ", " + start.boot_order) + " -> " +
                        desc::StatusText(start.status));
    }
    if (spec && !spec->exit_data.empty()) {
      std::u16string text = Wide(spec->exit_data);
      UINTN size = (text.size() + 1) * sizeof(CHAR16);
      VOID *data = nullptr;
      if (!EFI_ERROR(st->BootServices->AllocatePool(EfiBootServicesData, size, &data))) {
        std::memcpy(data, text.c_str(), size);
        st->BootServices->Exit(image, start.status, size, static_cast<CHAR16 *>(data));
      }
    }
    return start.status;
  }

  // Kept in the order of parsing, with the boot number beside each list; -1 stands for all boots.
  std::vector<std::pair<int, std::vector<ImageSpec>>> configs_;
  std::vector<ImageSpec> specs_;
  std::vector<Start> starts_;
  platform::Boot *boot_ = nullptr;
};

} // namespace

SIM_REGISTER_SECTION(driver_images, "driver-images", platform::kTopLevel | platform::kInBoot,
                     [] { return std::make_unique<DriverImagesSection>(); });

} // namespace sim::peers
