// Images: host driver images (shared objects) loaded the way a core loads an image, each load a
// fresh copy with its own globals, and builtin images whose entry point is a host function.
//
// LoadImage finds an image by the last file path node of its device path: the node's text with
// directories and extension dropped names it ("\EFI\Drivers\Foo.efi" is "Foo"), looked up among
// the files the platform registered, then as HOST_IMAGE_DIR/<name>.so (or the driver directory and
// suffix the platform chose). A SourceBuffer holding an ELF object or a PE32+ file is loaded as it
// stands; any other SourceBuffer is taken as the text of a name or path. PE32+ files are mapped
// and run natively (native_traps.cpp); ELF objects are opened with dlopen.
//
// A fresh instance is cheap: an object loaded from a file goes back to a pool when the boot that
// loaded it ends, and a later load of the same unchanged file takes it from there with its
// writable data put back as it was right after loading, which is what a new copy would have.
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "sim/core/core.h"
#include "sim/core/native.h"

namespace sim {
namespace {

using Ranges = std::vector<std::pair<uintptr_t, uintptr_t>>;

struct RangeQuery {
  uintptr_t base;
  const char *name;
  Ranges *out;      // every loaded segment
  Ranges *writable; // what stays writable after relocation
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
  std::vector<std::pair<uintptr_t, std::vector<uint8_t>>> initial;
  bool in_use = false;
};

std::vector<std::unique_ptr<ImageObject>> &ImagePool() {
  static auto *pool = new std::vector<std::unique_ptr<ImageObject>>();
  return *pool;
}

bool SameFile(const struct stat &a, const struct stat &b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

void CollectObjectRanges(void *dl, Ranges *ranges, Ranges *writable) {
  struct link_map *lm = nullptr;
  if (dlinfo(dl, RTLD_DI_LINKMAP, &lm) == 0 && lm) {
    RangeQuery q{(uintptr_t)lm->l_addr, lm->l_name, ranges, writable};
    dl_iterate_phdr(CollectRanges, &q);
  }
}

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

std::vector<char> ReadFile(const std::string &path) {
  std::vector<char> data;
  FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) {
    return data;
  }
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
    data.insert(data.end(), buf, buf + n);
  }
  std::fclose(f);
  return data;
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

// Keeps a just-opened object for later loads of its file, with its writable data as it is now.
void PoolObject(const std::string &path, void *dl, const Ranges &ranges, const Ranges &writable) {
  auto obj = std::make_unique<ImageObject>();
  if (::stat(path.c_str(), &obj->identity) != 0) {
    return;
  }
  obj->path = path;
  obj->dl = dl;
  obj->ranges = ranges;
  for (auto &[lo, hi] : writable) {
    std::vector<uint8_t> bytes(hi - lo);
    CopyImageBytes(bytes.data(), reinterpret_cast<const uint8_t *>(lo), bytes.size());
    obj->initial.push_back({lo, std::move(bytes)});
  }
  obj->in_use = true;
  ImagePool().push_back(std::move(obj));
}

} // namespace

void ReleaseImageObject(void *dl) {
  for (auto &obj : ImagePool()) {
    if (obj->dl != dl) {
      continue;
    }
    // A private copy is gone by now and a rebuilt file is another object: neither comes back.
    struct stat now;
    if (::stat(obj->path.c_str(), &now) == 0 && SameFile(obj->identity, now)) {
      obj->in_use = false;
      return;
    }
    break;
  }
  auto &pool = ImagePool();
  pool.erase(std::remove_if(pool.begin(), pool.end(), [&](const auto &obj) { return obj->dl == dl; }), pool.end());
  dlclose(dl);
}

CoreImage *Core::AsImage(EFI_HANDLE h) const {
  if (!h) {
    return nullptr;
  }
  for (auto &img : images) {
    if (img->handle == h && !img->unloaded) {
      return img.get();
    }
  }
  return nullptr;
}

CoreImage *Core::ImageAt(const void *address) {
  uintptr_t a = reinterpret_cast<uintptr_t>(address);
  for (auto &img : images) {
    for (auto &[lo, hi] : img->ranges) {
      if (a >= lo && a < hi) {
        return img.get();
      }
    }
  }
  return nullptr;
}

std::string Core::CallerName(const void *ra) {
  if (CoreImage *img = ImageAt(ra)) {
    return img->name;
  }
  return caller;
}

Core::Scope::Scope(Core &c, const void *ra) : core(c), saved(c.caller) {
  c.caller = c.CallerName(ra);
}
Core::Scope::Scope(Core &c, const std::string &name) : core(c), saved(c.caller) {
  c.caller = name;
}
Core::Scope::~Scope() {
  core.caller = saved;
}

EFI_STATUS Core::LoadFile(const std::string &name, const std::string &so_path, EFI_IMAGE_ENTRY_POINT builtin,
                          EFI_HANDLE parent, const EFI_DEVICE_PATH_PROTOCOL *path, EFI_HANDLE *out) {
  auto img = std::make_unique<CoreImage>();
  std::string unique = name;
  for (int n = 2;; n++) {
    bool taken = false;
    for (auto &i : images) {
      taken |= i->name == unique;
    }
    if (!taken) {
      break;
    }
    unique = name + "#" + std::to_string(n);
  }
  img->name = unique;
  img->path = so_path;
  last_load_error.clear();
  std::vector<char> bytes;
  if (builtin) {
    img->builtin = true;
    img->entry = builtin;
  } else if (ImageObject *obj = ReuseObject(so_path)) {
    img->dl = obj->dl;
    img->ranges = obj->ranges;
    img->entry = reinterpret_cast<EFI_IMAGE_ENTRY_POINT>(dlsym(obj->dl, "DriverEntry"));
  } else {
    bytes = ReadFile(so_path);
    if (bytes.empty()) {
      return EFI_NOT_FOUND;
    }
    if (bytes.size() >= 2 && bytes[0] == 'M' && bytes[1] == 'Z') {
      EFI_STATUS st;
      std::string why;
      img->native = LoadNativeImage(name, reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), &st, &why);
      if (!img->native) {
        Problem("LoadImage", {{"Name", name}, {"Reason", why}});
        last_load_error = why;
        return st;
      }
      std::string file = so_path.substr(so_path.rfind('/') + 1);
      native_loads.push_back(img->native->Changes(file, bytes.size()));
      uintptr_t base = reinterpret_cast<uintptr_t>(img->native->base());
      img->ranges.push_back({base, base + img->native->size()});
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
    Ranges writable;
    CollectObjectRanges(dl, &img->ranges, &writable);
    ::unlink(copy.c_str());
    img->dl = dl;
    img->entry = reinterpret_cast<EFI_IMAGE_ENTRY_POINT>(dlsym(dl, "DriverEntry"));
    if (!img->entry) {
      dlclose(dl);
      last_load_error = "no DriverEntry";
      Problem("LoadImage", {{"Name", name}, {"Reason", last_load_error}});
      return EFI_LOAD_ERROR;
    }
    PoolObject(so_path, dl, img->ranges, writable);
  }
  // Loaded Image: the device the file came from and the file path on it.
  EFI_HANDLE device = nullptr;
  const EFI_DEVICE_PATH_PROTOCOL *file = path;
  if (path && DevicePathBytes(path)) {
    EFI_DEVICE_PATH_PROTOCOL *rest = const_cast<EFI_DEVICE_PATH_PROTOCOL *>(path);
    EFI_HANDLE h = nullptr;
    if (!EFI_ERROR(LocateDevicePath(&kDevicePathGuid, &rest, &h))) {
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
  CoreImage *raw = img.get();
  images.push_back(std::move(img));
  EFI_HANDLE h = nullptr;
  {
    Scope s(*this, std::string("core"));
    InstallProtocolInterface(&h, &kLoadedImageGuid, EFI_NATIVE_INTERFACE, &raw->loaded);
    InstallProtocolInterface(&h, &kLoadedImageDevicePathGuid, EFI_NATIVE_INTERFACE,
                             raw->device_path.empty() ? nullptr : raw->device_path.data());
  }
  raw->handle = AsHandle(h);
  *out = h;
  return EFI_SUCCESS;
}

EFI_STATUS Core::LoadImage(BOOLEAN, EFI_HANDLE parent, EFI_DEVICE_PATH_PROTOCOL *path, VOID *source, UINTN source_size,
                           EFI_HANDLE *image) {
  std::string name, text = path ? DevicePathText(path) : "";
  auto rec = [&](EFI_STATUS st) {
    Record("LoadImage", {{"Path", text}, {"Name", name}, {"Image", image && !EFI_ERROR(st) ? HandleText(*image) : ""}},
           st);
    return st;
  };
  if (!image || !AsImage(parent)) {
    return rec(EFI_INVALID_PARAMETER);
  }
  *image = nullptr;
  std::string so;
  EFI_IMAGE_ENTRY_POINT builtin = nullptr;
  auto resolve = [&](const std::string &file) {
    std::string base = BaseName(file);
    for (const std::string &key : {file, base}) {
      if (auto it = builtin_files.find(key); it != builtin_files.end()) {
        builtin = it->second;
        name = base;
        return true;
      }
      if (auto it = image_files.find(key); it != image_files.end()) {
        so = it->second;
        name = base;
        return true;
      }
    }
    if (file.find('/') != std::string::npos && FileExists(file)) {
      so = file;
      name = base;
      return true;
    }
    std::string candidate = driver_dir + "/" + base + driver_suffix;
    if (!base.empty() && FileExists(candidate)) {
      so = candidate;
      name = base;
      return true;
    }
    name = base;
    return false;
  };
  if (source && source_size) {
    const char *bytes = static_cast<const char *>(source);
    bool pe = source_size >= 2 && bytes[0] == 'M' && bytes[1] == 'Z';
    if (pe || (source_size >= 4 && std::memcmp(bytes,
                                               "\x7f"
                                               "ELF",
                                               4) == 0)) {
      std::string copy = PrivateCopy(bytes, source_size);
      if (copy.empty()) {
        return rec(EFI_OUT_OF_RESOURCES);
      }
      name = path ? BaseName(text) : "buffer";
      EFI_STATUS injected;
      if (faults.ImageLoadFailure(name, &injected)) {
        ::unlink(copy.c_str());
        return rec(injected);
      }
      EFI_STATUS st = LoadFile(name, copy, nullptr, parent, path, image);
      ::unlink(copy.c_str());
      return rec(st == EFI_NOT_FOUND ? EFI_LOAD_ERROR : st);
    }
    std::string file(bytes, strnlen(bytes, source_size));
    if (!resolve(file)) {
      return rec(EFI_NOT_FOUND);
    }
  } else if (path) {
    // The last file path node of the first instance names the file.
    size_t total = DevicePathBytes(path);
    if (!total) {
      return rec(EFI_NOT_FOUND);
    }
    const uint8_t *p = reinterpret_cast<const uint8_t *>(path);
    std::u16string last;
    bool have = false;
    for (size_t off = 0; off + 4 <= total;) {
      uint16_t len = (uint16_t)(p[off + 2] | (p[off + 3] << 8));
      if (p[off] == 0x7F) {
        break;
      }
      if (p[off] == 4 && p[off + 1] == 4) {
        last.clear();
        for (size_t i = off + 4; i + 1 < off + len; i += 2) {
          char16_t c = (char16_t)(p[i] | (p[i + 1] << 8));
          if (!c) {
            break;
          }
          last.push_back(c);
        }
        have = true;
      }
      off += len;
    }
    if (!have || !resolve(Narrow(last))) {
      return rec(EFI_NOT_FOUND);
    }
  } else {
    return rec(EFI_NOT_FOUND);
  }
  EFI_STATUS injected;
  if (faults.ImageLoadFailure(name, &injected)) {
    return rec(injected);
  }
  return rec(LoadFile(name, so, builtin, parent, path, image));
}

EFI_STATUS Core::StartImage(EFI_HANDLE handle, UINTN *exit_size, CHAR16 **exit_data) {
  CoreImage *img = AsImage(handle);
  if (!img || img->started || img == core_image) {
    Record("StartImage", {{"Image", HandleText(handle)}}, EFI_INVALID_PARAMETER);
    return EFI_INVALID_PARAMETER;
  }
  img->started = true;
  Record("StartImage", {{"Image", img->name}});
  running.push_back(img);
  struct Pop {
    Core &c;
    ~Pop() {
      c.running.pop_back();
    }
  } pop{*this};
  const EFI_TPL entry_tpl = tpl;
  EFI_STATUS st;
  try {
    Scope s(*this, img->name);
    BootRecorder::Scoped span(recorder(), img->name, "entry point", "entry");
    st = img->entry(img->handle, &this->st);
  } catch (ImageExit &e) {
    if (e.image != img) {
      throw;
    }
    st = e.status;
    if (exit_size) {
      *exit_size = e.data_size;
    }
    if (exit_data) {
      *exit_data = e.data;
    }
    if (tpl != entry_tpl) {
      tpl = entry_tpl;
    }
  }
  if (tpl != entry_tpl) {
    Problem("StartImage",
            {{"Image", img->name}, {"Reason", "entry point returned at another TPL"}, {"Tpl", std::to_string(tpl)}});
    tpl = entry_tpl;
  }
  Record("ImageReturned", {{"Image", img->name}}, st);
  // A driver that fails its entry point is unloaded.
  if (EFI_ERROR(st)) {
    Unload(img);
  }
  return st;
}

EFI_STATUS Core::Exit(EFI_HANDLE handle, EFI_STATUS status, UINTN size, CHAR16 *data) {
  CoreImage *img = AsImage(handle);
  if (!img) {
    Record("Exit", {{"Image", HandleText(handle)}}, EFI_INVALID_PARAMETER);
    return EFI_INVALID_PARAMETER;
  }
  if (!img->started) {
    Record("Exit", {{"Image", img->name}, {"ExitStatus", StatusText(status)}}, EFI_SUCCESS);
    Unload(img);
    return EFI_SUCCESS;
  }
  if (running.empty() || running.back() != img) {
    Record("Exit", {{"Image", img->name}, {"Reason", "image is not running"}}, EFI_INVALID_PARAMETER);
    return EFI_INVALID_PARAMETER;
  }
  Record("Exit", {{"Image", img->name}, {"ExitStatus", StatusText(status)}});
  throw ImageExit{img, status, size, data};
}

EFI_STATUS Core::UnloadImage(EFI_HANDLE handle) {
  CoreImage *img = AsImage(handle);
  auto rec = [&](EFI_STATUS st) {
    Record("UnloadImage", {{"Image", img ? img->name : HandleText(handle)}}, st);
    return st;
  };
  if (!img || img == core_image) {
    return rec(EFI_INVALID_PARAMETER);
  }
  if (!img->started) {
    Unload(img);
    return rec(EFI_SUCCESS);
  }
  if (!img->loaded.Unload) {
    return rec(EFI_UNSUPPORTED);
  }
  EFI_STATUS st;
  {
    Scope s(*this, img->name);
    BootRecorder::Scoped span(recorder(), img->name, "Unload", "member");
    st = img->loaded.Unload(handle);
  }
  if (!EFI_ERROR(st)) {
    Unload(img);
  }
  return rec(st);
}

void Core::Unload(CoreImage *img) {
  if (img->unloaded) {
    return;
  }
  EFI_HANDLE h = img->handle;
  // Opens made by the image go with it.
  for (CoreHandle *ch : handles) {
    for (auto &p : ch->protocols) {
      p->opens.erase(std::remove_if(p->opens.begin(), p->opens.end(), [&](const OpenEntry &o) { return o.agent == h; }),
                     p->opens.end());
    }
  }
  {
    Scope s(*this, std::string("core"));
    UninstallProtocolInterface(h, &kLoadedImageDevicePathGuid,
                               img->device_path.empty() ? nullptr : img->device_path.data());
    UninstallProtocolInterface(h, &kLoadedImageGuid, &img->loaded);
  }
  img->unloaded = true;
  img->handle = nullptr;
  // Its code stays mapped until the boot ends, so what it left behind is reported, not run wild.
  for (auto &[id, e] : events) {
    for (auto &[lo, hi] : img->ranges) {
      if ((uintptr_t)e->fn >= lo && (uintptr_t)e->fn < hi) {
        Problem("UnloadImage", {{"Image", img->name}, {"Reason", "event still open"}, {"Event", std::to_string(id)}});
      }
    }
  }
  for (CoreHandle *ch : handles) {
    for (auto &p : ch->protocols) {
      for (auto &[lo, hi] : img->ranges) {
        if ((uintptr_t)p->iface >= lo && (uintptr_t)p->iface < hi) {
          Problem("UnloadImage",
                  {{"Image", img->name}, {"Reason", "protocol still installed"}, {"Protocol", GuidText(p->guid)}});
        }
      }
    }
  }
  Record("ImageUnloaded", {{"Image", img->name}});
}

EFI_STATUS Core::DxeDispatch() {
  if (dispatch_queue.empty()) {
    Record("Dispatch", {}, EFI_NOT_FOUND);
    return EFI_NOT_FOUND;
  }
  std::deque<std::string> batch;
  batch.swap(dispatch_queue);
  Record("Dispatch", {{"Images", std::to_string(batch.size())}}, EFI_SUCCESS);
  for (const std::string &n : batch) {
    EFI_HANDLE h = nullptr;
    // A queued image the platform provides itself is found by its file name.
    auto builtin = builtin_files.find(n);
    EFI_STATUS st =
        builtin != builtin_files.end() ? fw.LoadBuiltinImage(n, builtin->second, &h) : fw.LoadHostImage(n, &h);
    if (!EFI_ERROR(st)) {
      StartImage(h, nullptr, nullptr);
    }
  }
  return EFI_SUCCESS;
}

} // namespace sim
