// Image files: host driver images (shared objects) loaded the way a core loads an image, each load
// a fresh copy with its own globals, PE32+ files mapped natively, and builtin images whose entry
// point is a host function.
//
// A fresh instance is cheap: an object loaded from a file goes back to a pool when the boot that
// loaded it ends, and a later load of the same unchanged file takes it from there with its
// writable data put back as it was right after loading, which is what a new copy would have.
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "sim/core/core.h"
#include "sim/core/debugger.h"
#include "sim/core/native.h"

namespace sim {

bool FileExists(const std::string &p) {
  struct stat sb;
  return ::stat(p.c_str(), &sb) == 0 && S_ISREG(sb.st_mode);
}

// Copies bytes to a private file so every load is a distinct object with its own globals.
std::string PrivateCopy(const void *bytes, size_t size) {
  char tmpl[] = "/tmp/simimage-XXXXXX";
  int fd = mkstemp(tmpl);
  if (fd < 0) {
    return "";
  }
  const char *p = static_cast<const char *>(bytes);
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::write(fd, p + done, size - done);
    if (n <= 0) {
      ::close(fd);
      ::unlink(tmpl);
      return "";
    }
    done += (size_t)n;
  }
  ::close(fd);
  return tmpl;
}

std::string BaseName(std::string s) {
  size_t slash = s.find_last_of("\\/");
  if (slash != std::string::npos) {
    s = s.substr(slash + 1);
  }
  size_t dot = s.rfind('.');
  if (dot != std::string::npos && dot > 0) {
    s = s.substr(0, dot);
  }
  return s;
}

namespace {

using Ranges = std::vector<std::pair<uintptr_t, uintptr_t>>;

struct RangeQuery {
  uintptr_t base;
  const char *name;
  Ranges *out;      // every loaded segment
  Ranges *writable; // what stays writable after relocation
  Ranges *code;     // executable segments, whole pages
};

int CollectRanges(struct dl_phdr_info *info, size_t, void *data) {
  auto *q = static_cast<RangeQuery *>(data);
  if (info->dlpi_addr != q->base || !info->dlpi_name || std::strcmp(info->dlpi_name, q->name) != 0) {
    return 0;
  }
  const uintptr_t page = (uintptr_t)sysconf(_SC_PAGESIZE);
  uintptr_t relro_lo = 0, relro_hi = 0;
  for (int i = 0; i < info->dlpi_phnum; i++) {
    const ElfW(Phdr) &ph = info->dlpi_phdr[i];
    if (ph.p_type == PT_GNU_RELRO) {
      // The loader makes the whole pages of this range read-only once it has relocated them.
      relro_lo = (info->dlpi_addr + ph.p_vaddr) & ~(page - 1);
      relro_hi = (info->dlpi_addr + ph.p_vaddr + ph.p_memsz) & ~(page - 1);
    }
  }
  for (int i = 0; i < info->dlpi_phnum; i++) {
    const ElfW(Phdr) &ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD) {
      continue;
    }
    uintptr_t lo = info->dlpi_addr + ph.p_vaddr;
    uintptr_t hi = lo + ph.p_memsz;
    q->out->push_back({lo, hi});
    if ((ph.p_flags & PF_X) && q->code) {
      q->code->push_back({lo & ~(page - 1), (hi + page - 1) & ~(page - 1)});
    }
    if (!(ph.p_flags & PF_W)) {
      continue;
    }
    if (relro_hi > relro_lo && relro_lo < hi && relro_hi > lo) {
      if (lo < relro_lo) {
        q->writable->push_back({lo, relro_lo});
      }
      if (relro_hi < hi) {
        q->writable->push_back({relro_hi, hi});
      }
    } else {
      q->writable->push_back({lo, hi});
    }
  }
  return 1;
}

// The image's own data may hold sanitizer red zones between its globals: copied byte by byte
// without the checks that would take the copy for an overflow.
__attribute__((no_sanitize("address"))) void CopyImageBytes(uint8_t *to, const uint8_t *from, size_t n) {
  volatile uint8_t *t = to;
  for (size_t i = 0; i < n; i++) {
    t[i] = from[i];
  }
}

// One object opened from a file, with the bytes its writable data held right after loading.
struct ImageObject {
  std::string path;
  struct stat identity;
  void *dl = nullptr;
  Ranges ranges;
  Ranges code, data; // what an unload makes inaccessible: code, and data that stays writable
  std::vector<std::pair<uintptr_t, std::vector<uint8_t>>> initial;
  bool in_use = false;
  bool gone = false; // unloaded in the boot using it: code and data inaccessible
};

// Whole pages of a writable range: what mprotect may change without touching a neighbour.
Ranges WholePages(const Ranges &ranges) {
  const uintptr_t page = (uintptr_t)sysconf(_SC_PAGESIZE);
  Ranges r;
  for (auto &[lo, hi] : ranges) {
    uintptr_t a = (lo + page - 1) & ~(page - 1), b = (hi + page - 1) & ~(page - 1);
    if (b > a) {
      r.push_back({a, b});
    }
  }
  return r;
}

uintptr_t Lowest(const Ranges &ranges) {
  uintptr_t lo = UINTPTR_MAX;
  for (auto &[a, b] : ranges) {
    lo = std::min(lo, a);
  }
  return lo;
}

// Gives an unloaded object its code and data back, as the loader left them.
void Restore(ImageObject &obj) {
  if (!obj.gone) {
    return;
  }
  for (auto &[lo, hi] : obj.code) {
    mprotect(reinterpret_cast<void *>(lo), hi - lo, PROT_READ | PROT_EXEC);
  }
  for (auto &[lo, hi] : obj.data) {
    mprotect(reinterpret_cast<void *>(lo), hi - lo, PROT_READ | PROT_WRITE);
  }
  ForgetGone(Lowest(obj.ranges));
  obj.gone = false;
}

std::vector<std::unique_ptr<ImageObject>> &ImagePool() {
  static auto *pool = new std::vector<std::unique_ptr<ImageObject>>();
  return *pool;
}

bool SameFile(const struct stat &a, const struct stat &b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

void CollectObjectRanges(void *dl, Ranges *ranges, Ranges *writable, Ranges *code) {
  struct link_map *lm = nullptr;
  if (dlinfo(dl, RTLD_DI_LINKMAP, &lm) == 0 && lm) {
    RangeQuery q{(uintptr_t)lm->l_addr, lm->l_name, ranges, writable, code};
    dl_iterate_phdr(CollectRanges, &q);
  }
}

// An idle pooled object of the unchanged file, made fresh; nullptr when there is none.
ImageObject *ReuseObject(const std::string &path) {
  struct stat now;
  if (::stat(path.c_str(), &now) != 0) {
    return nullptr;
  }
  for (auto &obj : ImagePool()) {
    if (obj->in_use || obj->path != path || !SameFile(obj->identity, now)) {
      continue;
    }
    for (auto &[at, bytes] : obj->initial) {
      CopyImageBytes(reinterpret_cast<uint8_t *>(at), bytes.data(), bytes.size());
    }
    obj->in_use = true;
    return obj.get();
  }
  return nullptr;
}

// Where a section of the object's file lies once loaded at `base`: {0, 0} when it has none.
std::pair<uintptr_t, uintptr_t> LoadedSection(const std::vector<char> &file, uintptr_t base, const char *name) {
  if (file.size() < sizeof(ElfW(Ehdr))) {
    return {0, 0};
  }
  ElfW(Ehdr) eh;
  std::memcpy(&eh, file.data(), sizeof eh);
  const uint64_t table = eh.e_shoff, count = eh.e_shnum;
  if (eh.e_shentsize != sizeof(ElfW(Shdr)) || table > file.size() ||
      count > (file.size() - table) / sizeof(ElfW(Shdr)) || eh.e_shstrndx >= count) {
    return {0, 0};
  }
  auto section = [&](uint64_t i) {
    ElfW(Shdr) sh;
    std::memcpy(&sh, file.data() + table + i * sizeof sh, sizeof sh);
    return sh;
  };
  const ElfW(Shdr) names = section(eh.e_shstrndx);
  if (names.sh_offset > file.size() || names.sh_size > file.size() - names.sh_offset) {
    return {0, 0};
  }
  const size_t length = std::strlen(name);
  for (uint64_t i = 0; i < count; ++i) {
    const ElfW(Shdr) sh = section(i);
    if (sh.sh_name < names.sh_size && names.sh_size - sh.sh_name > length &&
        std::memcmp(file.data() + names.sh_offset + sh.sh_name, name, length + 1) == 0) {
      return {base + sh.sh_addr, base + sh.sh_addr + sh.sh_size};
    }
  }
  return {0, 0};
}

// Keeps a just-opened object for later loads of its file, with its writable data as it is now.
// A fuzzing build's coverage counters are left out: the fuzzer reads them after every boot of
// a run, so a later boot's reuse must not take back what an earlier one counted.
void PoolObject(const std::string &path, const std::vector<char> &file, void *dl, const Ranges &ranges,
                const Ranges &writable, const Ranges &code) {
  auto obj = std::make_unique<ImageObject>();
  if (::stat(path.c_str(), &obj->identity) != 0) {
    return;
  }
  obj->path = path;
  obj->dl = dl;
  obj->ranges = ranges;
  obj->code = code;
  obj->data = WholePages(writable);
  struct link_map *lm = nullptr;
  std::pair<uintptr_t, uintptr_t> counters{0, 0};
  if (dlinfo(dl, RTLD_DI_LINKMAP, &lm) == 0 && lm) {
    counters = LoadedSection(file, (uintptr_t)lm->l_addr, "__sancov_cntrs");
  }
  auto keep = [&](uintptr_t lo, uintptr_t hi) {
    if (hi > lo) {
      std::vector<uint8_t> bytes(hi - lo);
      CopyImageBytes(bytes.data(), reinterpret_cast<const uint8_t *>(lo), bytes.size());
      obj->initial.push_back({lo, std::move(bytes)});
    }
  };
  for (auto &[lo, hi] : writable) {
    if (counters.second > counters.first && counters.first < hi && counters.second > lo) {
      keep(lo, std::max(lo, counters.first));
      keep(std::min(hi, counters.second), hi);
    } else {
      keep(lo, hi);
    }
  }
  obj->in_use = true;
  ImagePool().push_back(std::move(obj));
}

} // namespace

#ifdef SIM_FRESH_OBJECTS
constexpr bool kFreshObjects = true;
#else
constexpr bool kFreshObjects = false;
#endif

void ReleaseImageObject(void *dl) {
  for (auto &obj : ImagePool()) {
    if (obj->dl != dl) {
      continue;
    }
    Restore(*obj);
    // A private copy is gone by now and a rebuilt file is another object: neither comes back.
    // Nor does any object of a counted build (make coverage), whose counters a reuse would reset
    // with its data: it is closed, which writes its counts.
    struct stat now;
    if (!kFreshObjects && ::stat(obj->path.c_str(), &now) == 0 && SameFile(obj->identity, now)) {
      obj->in_use = false;
      return;
    }
    break;
  }
  auto &pool = ImagePool();
  pool.erase(std::remove_if(pool.begin(), pool.end(), [&](const auto &obj) { return obj->dl == dl; }), pool.end());
  dlclose(dl);
}

// An unloaded image's code is gone: its pages stay reserved (nothing else is mapped there) but
// inaccessible, so a later call into it ends the boot naming the image and the caller. A host
// object gets its pages back when the boot ends, before a later boot reuses it.
void MakeImageGone(CoreImage &img) {
  if (img.native) {
    img.native->Unmap();
    return;
  }
  if (!img.dl) {
    return; // a builtin image's code belongs to whoever provides it
  }
  for (auto &obj : ImagePool()) {
    if (obj->dl != img.dl || obj->gone || obj->ranges.empty()) {
      continue;
    }
    uintptr_t hi = 0;
    for (auto &[a, b] : obj->ranges) {
      hi = std::max(hi, b);
    }
    MarkGone(Lowest(obj->ranges), hi, img.name);
    for (auto &[a, b] : obj->code) {
      mprotect(reinterpret_cast<void *>(a), b - a, PROT_NONE);
    }
    for (auto &[a, b] : obj->data) {
      mprotect(reinterpret_cast<void *>(a), b - a, PROT_NONE);
    }
    obj->gone = true;
  }
}

EFI_STATUS Core::LoadFile(const std::string &name, const std::string &so_path, EFI_IMAGE_ENTRY_POINT builtin,
                          EFI_HANDLE parent, const EFI_DEVICE_PATH_PROTOCOL *path, EFI_HANDLE *out) {
  auto img = std::make_unique<CoreImage>();
  // The file's name, or NAME#2, NAME#3, ... when an image of this boot already has it.
  if (image_names.empty() && core_image) {
    image_names.emplace(core_image->name, 2);
  }
  std::string unique = name;
  uint64_t next = 2;
  if (auto it = image_names.find(name); it != image_names.end()) {
    next = it->second;
    do {
      unique = name + "#" + std::to_string(next++);
    } while (image_names.count(unique));
  }
  img->name = unique;
  img->caller_name = img->name;
  img->path = so_path;
  last_load_error.clear();
  // The core keeps its record of an image in pool, as a core does: out of pool, nothing loads.
  img->record = CoreAlloc(sizeof(EFI_LOADED_IMAGE_PROTOCOL), "core");
  if (!img->record) {
    last_load_error = "no pool left for the image";
    return EFI_OUT_OF_RESOURCES;
  }
  // A load that fails after this gives the record back.
  struct RecordBack {
    Core &core;
    std::unique_ptr<CoreImage> &img;
    ~RecordBack() {
      if (img) {
        core.CoreFree(img->record);
      }
    }
  } record_back{*this, img};
  std::vector<char> bytes;
  std::string companion_path; // NAME of NAME.efi, NAME.debug being beside it
  if (builtin) {
    img->builtin = true;
    img->entry = builtin;
  } else if (ImageObject *obj = ReuseObject(so_path)) {
    img->dl = obj->dl;
    img->ranges = obj->ranges;
    for (auto &[at, bytes] : obj->initial) {
      img->data.push_back({at, at + bytes.size()});
    }
    img->entry = reinterpret_cast<EFI_IMAGE_ENTRY_POINT>(dlsym(obj->dl, "DriverEntry"));
  } else {
    std::string detail;
    switch (ReadRegularFile(so_path, kMaxImageFileBytes, &bytes, &detail)) {
    case FileProblem::kNone:
      break;
    case FileProblem::kUnreadable:
      return EFI_NOT_FOUND;
    case FileProblem::kNotRegular:
      last_load_error = so_path + " is " + detail + ", not a regular file";
      Problem("LoadImage", {{"Name", name}, {"Reason", last_load_error}});
      return EFI_LOAD_ERROR;
    case FileProblem::kTooLarge:
      last_load_error = so_path + " is larger than " + std::to_string(kMaxImageFileBytes >> 20) + " MiB";
      Problem("LoadImage", {{"Name", name}, {"Reason", last_load_error}});
      return EFI_LOAD_ERROR;
    }
    if (bytes.empty()) {
      return EFI_NOT_FOUND;
    }
    if (bytes.size() >= 2 && bytes[0] == 'M' && bytes[1] == 'Z') {
      EFI_STATUS st;
      std::string why;
      // NAME.debug beside NAME.efi holds the unwind tables the shipped file goes without.
      companion_path = so_path;
      if (companion_path.size() > 4 && companion_path.compare(companion_path.size() - 4, 4, ".efi") == 0) {
        companion_path.resize(companion_path.size() - 4);
      }
      std::vector<char> companion;
      std::string companion_detail;
      if (ReadRegularFile(companion_path + ".debug", kMaxImageFileBytes, &companion, &companion_detail) !=
          FileProblem::kNone) {
        companion.clear();
      }
      img->native = LoadNativeImage(name, reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(),
                                    companion.empty() ? nullptr : reinterpret_cast<const uint8_t *>(companion.data()),
                                    companion.size(), &st, &why);
      if (!img->native) {
        Problem("LoadImage", {{"Name", name}, {"Reason", why}});
        last_load_error = why;
        return st;
      }
      std::string file = so_path.substr(so_path.rfind('/') + 1);
      native_loads.push_back(img->native->Changes(file, bytes.size()));
      native_loads.back().Unwind = img->native->unwind_from_companion()
                                       ? companion_path.substr(companion_path.rfind('/') + 1) + ".debug"
                                   : img->native->functions() ? "the file"
                                                              : "none";
      native_loads.back().Functions = img->native->functions();
      uintptr_t base = reinterpret_cast<uintptr_t>(img->native->base());
      img->ranges.push_back({base, base + img->native->size()});
      img->data.push_back({base, base + img->native->size()});
      img->entry = reinterpret_cast<EFI_IMAGE_ENTRY_POINT>(img->native->entry());
    }
  }
  if (!builtin && !img->native && !img->dl) {
    std::string copy = PrivateCopy(bytes.data(), bytes.size());
    if (copy.empty()) {
      return EFI_OUT_OF_RESOURCES;
    }
    void *dl = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!dl) {
      const char *err = dlerror();
      ::unlink(copy.c_str());
      last_load_error = err ? err : "dlopen failed";
      Problem("LoadImage", {{"Name", name}, {"Reason", last_load_error}});
      return EFI_LOAD_ERROR;
    }
    Ranges writable, code;
    CollectObjectRanges(dl, &img->ranges, &writable, &code);
    img->data = writable;
    ::unlink(copy.c_str());
    img->dl = dl;
    img->entry = reinterpret_cast<EFI_IMAGE_ENTRY_POINT>(dlsym(dl, "DriverEntry"));
    if (!img->entry) {
      dlclose(dl);
      last_load_error = "no DriverEntry";
      Problem("LoadImage", {{"Name", name}, {"Reason", last_load_error}});
      return EFI_LOAD_ERROR;
    }
    PoolObject(so_path, bytes, dl, img->ranges, writable, code);
  }
  // Loaded Image: the device the file came from and the file path on it.
  EFI_HANDLE device = nullptr;
  const EFI_DEVICE_PATH_PROTOCOL *file = path;
  if (path && DevicePathBytes(path)) {
    EFI_DEVICE_PATH_PROTOCOL *rest = const_cast<EFI_DEVICE_PATH_PROTOCOL *>(path);
    EFI_HANDLE h = nullptr;
    if (!EFI_ERROR(LocateDevicePath(&gDevicePathGuid, &rest, &h))) {
      device = h;
      file = rest;
    }
    const uint8_t *f = reinterpret_cast<const uint8_t *>(file);
    img->file_path.assign(f, f + DevicePathBytes(file));
    const uint8_t *d = reinterpret_cast<const uint8_t *>(path);
    img->device_path.assign(d, d + DevicePathBytes(path));
  }
  uintptr_t lo = UINTPTR_MAX, hi = 0;
  for (auto &[a, b] : img->ranges) {
    lo = std::min(lo, a);
    hi = std::max(hi, b);
  }
  EFI_LOADED_IMAGE_PROTOCOL &li = img->loaded;
  li.Revision = EFI_LOADED_IMAGE_PROTOCOL_REVISION;
  li.ParentHandle = parent;
  li.SystemTable = &st;
  li.DeviceHandle = device;
  li.FilePath = img->file_path.empty() ? nullptr : reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(img->file_path.data());
  li.ImageBase = hi ? reinterpret_cast<void *>(lo) : reinterpret_cast<void *>(img->entry);
  li.ImageSize = hi ? hi - lo : 0;
  li.ImageCodeType = EfiBootServicesCode;
  li.ImageDataType = EfiBootServicesData;
  if (!builtin) {
    // A native image's symbols are in the file its unwind tables came from.
    std::string symbols = img->native && img->native->unwind_from_companion() ? companion_path + ".debug" : "";
    BootsimImageLoaded(img->name.c_str(), so_path.c_str(), symbols.c_str(), (uint64_t)(uintptr_t)li.ImageBase,
                       li.ImageSize, img->native ? img->native->linked_base() : 0);
  }
  CoreImage *raw = img.get();
  images.push_back(std::move(img));
  image_names[name] = next;
  image_names.emplace(unique, 2);
  for (auto &[a, b] : raw->ranges) {
    image_ranges.emplace(a, std::make_pair(b, raw));
    last_range = nullptr;
  }
  // Code that was nobody's may be this image's now.
  if (recorder_) {
    recorder_->ForgetOrigin();
  }
  EFI_HANDLE h = nullptr;
  {
    Scope s(*this, std::string("core"));
    InstallProtocolInterface(&h, &gLoadedImageGuid, EFI_NATIVE_INTERFACE, &raw->loaded);
    InstallProtocolInterface(&h, &gLoadedImageDevicePathGuid, EFI_NATIVE_INTERFACE,
                             raw->device_path.empty() ? nullptr : raw->device_path.data());
  }
  raw->handle = AsHandle(h);
  image_by_handle[raw->handle] = raw;
  *out = h;
  return EFI_SUCCESS;
}

} // namespace sim
