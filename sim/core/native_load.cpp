// Native images: loading a driver file into a mapping (checked, placed, relocated, its
// unfaultable instructions patched, its hardware calls pointed at copies, its unwind tables
// registered), the mapping kept for the next boot's load of the same file, and what loading
// changed.
#include <sys/mman.h>

#include <algorithm>
#include <cstring>

#include "sim/core/firmware.h"
#include "sim/core/native.h"

extern "C" void __register_frame(void *);

namespace sim {

namespace {

size_t PageRound(size_t bytes) {
  return (bytes + 4095u) & ~size_t(4095);
}

constexpr uint8_t kUd2[2] = {0x0F, 0x0B};

// The plans of the files loaded so far, with the bytes and functions they were made from.
struct KnownFile {
  std::vector<uint8_t> file;
  std::vector<pe::Function> functions;
  NativePlan plan;
};
std::vector<std::unique_ptr<KnownFile>> g_known;
constexpr size_t kKnownFiles = 16;

bool SameFunctions(const std::vector<pe::Function> &a, const std::vector<pe::Function> &b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](const pe::Function &x, const pe::Function &y) {
           return x.begin == y.begin && x.end == y.end && x.unwind == y.unwind;
         });
}

// Disassembles the placed image's code only for a file not seen before: what is found does not
// depend on where the image is mapped.
const NativePlan &PlanFor(const uint8_t *file, size_t size, const std::vector<pe::Function> &functions, uint8_t *image,
                          const pe::Layout &layout) {
  for (const std::unique_ptr<KnownFile> &k : g_known) {
    if (k->file.size() == size && std::memcmp(k->file.data(), file, size) == 0 &&
        SameFunctions(k->functions, functions)) {
      return k->plan;
    }
  }
  auto k = std::make_unique<KnownFile>();
  k->file.assign(file, file + size);
  k->functions = functions;
  std::vector<uint32_t> calls;
  k->plan.ok = PatchUnfaultable(image, layout, functions, &k->plan.patches, &k->plan.why, &calls);
  if (k->plan.ok) {
    PlanDirectCalls(image, layout, calls, &k->plan);
  }
  if (g_known.size() == kKnownFiles) {
    g_known.erase(g_known.begin());
  }
  g_known.push_back(std::move(k));
  return g_known.back()->plan;
}

int Protection(const pe::Section &s) {
  return s.execute ? PROT_READ | PROT_EXEC : s.write ? PROT_READ | PROT_WRITE : PROT_READ;
}

// Mappings of images whose boot is over, the oldest first. Never destroyed: the process may
// end with some parked.
std::vector<std::unique_ptr<NativeImage>> &Parked() {
  static auto *parked = new std::vector<std::unique_ptr<NativeImage>>;
  return *parked;
}
constexpr size_t kParkedImages = 8;

bool Same(const std::vector<uint8_t> &kept, const uint8_t *bytes, size_t size) {
  return kept.size() == size && (size == 0 || std::memcmp(kept.data(), bytes, size) == 0);
}

} // namespace

void NativeImage::Protect() {
  // Headers and read-only data read-only, code read and execute, data read and write.
  mprotect(base_, layout_.image_size, PROT_READ);
  for (const pe::Section &s : layout_.sections) {
    mprotect(base_ + s.rva, PageRound(s.size), Protection(s));
  }
  mprotect(base_ + mapping_bytes_ - kNativeSiteAreaBytes, kNativeSiteAreaBytes,
           sites_.empty() ? PROT_NONE : PROT_READ | PROT_EXEC);
}

bool NativeImage::Park() {
  if (!parkable_ || !base_) {
    return false;
  }
  mprotect(base_, mapping_bytes_, PROT_NONE);
  auto kept = std::make_unique<NativeImage>();
  kept->name_ = std::move(name_);
  kept->base_ = base_;
  kept->mapping_bytes_ = mapping_bytes_;
  kept->layout_ = std::move(layout_);
  kept->functions_ = std::move(functions_);
  kept->companion_ = companion_;
  kept->patches_ = std::move(patches_);
  kept->sites_ = std::move(sites_);
  kept->served_calls_ = served_calls_;
  kept->fixups_ = fixups_;
  kept->eh_frame_ = std::move(eh_frame_);
  kept->registered_ = registered_;
  kept->decoded_ = std::move(decoded_);
  kept->parkable_ = true;
  kept->file_ = std::move(file_);
  kept->companion_file_ = std::move(companion_file_);
  kept->loaded_ = std::move(loaded_);
  for (auto &site : kept->sites_) {
    site->image = kept.get();
  }
  base_ = nullptr;
  registered_ = false;
  std::vector<std::unique_ptr<NativeImage>> &parked = Parked();
  if (parked.size() == kParkedImages) {
    parked.front()->parkable_ = false;
    parked.erase(parked.begin());
  }
  parked.push_back(std::move(kept));
  return true;
}

std::unique_ptr<NativeImage> NativeImage::Unpark(const std::string &name, const uint8_t *file, size_t size,
                                                 const uint8_t *companion, size_t companion_size) {
  std::vector<std::unique_ptr<NativeImage>> &parked = Parked();
  // The latest first: the one the boot just over had.
  for (auto it = parked.end(); it != parked.begin();) {
    --it;
    NativeImage &k = **it;
    if (k.name_ == name && Same(k.file_, file, size) &&
        Same(k.companion_file_, companion, companion ? companion_size : 0)) {
      std::unique_ptr<NativeImage> img = std::move(*it);
      parked.erase(it);
      mprotect(img->base_, img->layout_.image_size, PROT_READ | PROT_WRITE);
      std::memcpy(img->base_, img->loaded_.data(), img->loaded_.size());
      img->Protect();
      img->gone_ = false;
      return img;
    }
  }
  return nullptr;
}

NativeLoad NativeImage::Changes(const std::string &file, uint64_t file_bytes) const {
  NativeLoad r;
  r.File = file;
  r.FileBytes = file_bytes;
  r.ImageBytes = layout_.image_size;
  r.PreferredBase = layout_.preferred_base;
  r.ImageBaseField = pe::ImageBaseFieldOffset(base_);
  r.Fixups = fixups_;
  for (const NativePatch &p : patches_) {
    r.Patches.push_back({p.rva, p.what, "ud2"});
  }
  r.ServedCalls = served_calls_;
  r.ServedFunctions = (uint32_t)sites_.size();
  // What mprotect was given, in address order: the headers read-only, then each section.
  uint32_t first = layout_.sections.empty() ? layout_.image_size : layout_.sections.front().rva;
  r.Regions.push_back({"headers", 0, first, "r--"});
  for (const pe::Section &s : layout_.sections) {
    int prot = Protection(s);
    r.Regions.push_back({s.name, s.rva, (uint32_t)PageRound(s.size),
                         prot & PROT_EXEC    ? "r-x"
                         : prot & PROT_WRITE ? "rw-"
                                             : "r--"});
  }
  if (!sites_.empty()) {
    r.Regions.push_back(
        {"copies", (uint32_t)(mapping_bytes_ - kNativeSiteAreaBytes), (uint32_t)kNativeSiteAreaBytes, "r-x"});
  }
  return r;
}

std::unique_ptr<NativeImage> LoadNativeImage(const std::string &name, const uint8_t *file, size_t size,
                                             const uint8_t *companion, size_t companion_size, EFI_STATUS *status,
                                             std::string *why) {
  if (std::unique_ptr<NativeImage> again = NativeImage::Unpark(name, file, size, companion, companion_size)) {
    *status = EFI_UNSUPPORTED;
    if (!InstallNativeTraps(why)) {
      return nullptr;
    }
    AddNativeImage(again.get());
    *status = EFI_SUCCESS;
    return again;
  }
  auto img = std::make_unique<NativeImage>();
  img->name_ = name;
  *status = pe::Check(file, size, &img->layout_, why);
  if (EFI_ERROR(*status)) {
    return nullptr;
  }
  const pe::Layout &layout = img->layout_;
  const size_t mapping = PageRound(layout.image_size) + kNativeSiteAreaBytes;
  void *p = mmap(nullptr, mapping, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) {
    *status = EFI_OUT_OF_RESOURCES;
    *why = "no memory for " + std::to_string(layout.image_size) + " bytes of image";
    return nullptr;
  }
  img->base_ = static_cast<uint8_t *>(p);
  img->mapping_bytes_ = mapping;
  *status = pe::Place(file, size, layout, img->base_, (uint64_t)(uintptr_t)img->base_, why, &img->fixups_);
  if (EFI_ERROR(*status)) {
    return nullptr;
  }
  // The shipped images keep their unwind tables in the file beside them; an image without
  // either runs with none, as one whose functions all are leaves.
  std::vector<uint8_t> companion_tables;
  pe::Layout tables_layout;
  const uint8_t *tables = img->base_;
  const pe::Layout *tables_of = &layout;
  if (!layout.pdata_size && companion) {
    *status = pe::ReadCompanion(file, size, layout, companion, companion_size, &companion_tables, &tables_layout, why);
    if (EFI_ERROR(*status)) {
      return nullptr;
    }
    tables = companion_tables.data();
    tables_of = &tables_layout;
    img->companion_ = true;
  }
  *status = pe::Functions(tables, *tables_of, &img->functions_, why);
  if (EFI_ERROR(*status)) {
    return nullptr;
  }
  // Functions folded into one keep an entry each, for the same code.
  std::sort(img->functions_.begin(), img->functions_.end(),
            [](const pe::Function &a, const pe::Function &b) { return a.begin < b.begin; });
  img->functions_.erase(std::unique(img->functions_.begin(), img->functions_.end(),
                                    [](const pe::Function &a, const pe::Function &b) { return a.begin == b.begin; }),
                        img->functions_.end());
  for (const pe::Function &f : img->functions_) {
    bool in_code = false;
    for (const pe::Section &s : layout.sections) {
      in_code |= s.execute && f.begin >= s.rva && f.end <= (uint64_t)s.rva + s.size;
    }
    if (!in_code) {
      *status = EFI_LOAD_ERROR;
      *why = "unwind entry for " + Hex(f.begin) + "-" + Hex(f.end) + " is not the image's code";
      return nullptr;
    }
  }
  *status = EFI_LOAD_ERROR;
  const NativePlan &plan = PlanFor(file, size, img->functions_, img->base_, layout);
  if (!plan.ok) {
    *why = plan.why;
    return nullptr;
  }
  img->patches_ = plan.patches;
  for (const NativePatch &patch : plan.patches) {
    std::memcpy(img->base_ + patch.rva, kUd2, 2);
  }
  std::string no_thread;
  if (PrepareNativeThread(&no_thread)) {
    img->ServeCallsDirectly(plan);
  }
  if (!BuildEhFrame(tables, *tables_of, (uint64_t)(uintptr_t)img->base_, img->functions_, &img->eh_frame_, why)) {
    return nullptr;
  }
  img->loaded_.assign(img->base_, img->base_ + layout.image_size);
  img->file_.assign(file, file + size);
  if (companion) {
    img->companion_file_.assign(companion, companion + companion_size);
  }
  img->Protect();
  *status = EFI_UNSUPPORTED;
  if (!InstallNativeTraps(why)) {
    return nullptr;
  }
  __register_frame(img->eh_frame_.data());
  img->registered_ = true;
  img->parkable_ = true;
  AddNativeImage(img.get());
  *status = EFI_SUCCESS;
  return img;
}

} // namespace sim
