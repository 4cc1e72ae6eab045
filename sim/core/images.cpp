// Images once loaded: LoadImage by device path or buffer, StartImage and Exit, unloading, the
// dispatch of queued drivers, and which image a call came from.
//
// LoadImage finds an image by the last file path node of its device path: the node's text with
// directories and extension dropped names it ("\EFI\Drivers\Foo.efi" is "Foo"), looked up among
// the files the platform registered, then as HOST_IMAGE_DIR/<name>.so (or the driver directory and
// suffix the platform chose). A SourceBuffer holding an ELF object or a PE32+ file is loaded as it
// stands; any other SourceBuffer is taken as the text of a name or path. PE32+ files are mapped
// and run natively (native_traps.cpp); ELF objects are opened with dlopen.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "sim/core/core.h"
#include "sim/core/native.h"

namespace sim {

CoreImage *Core::AsImage(EFI_HANDLE h) const {
  if (!h) {
    return nullptr;
  }
  if (core_image && core_image->handle == h) {
    return core_image;
  }
  auto it = image_by_handle.find(static_cast<const CoreHandle *>(h));
  return it == image_by_handle.end() ? nullptr : it->second;
}

CoreImage *Core::FindImageAt(uintptr_t a) {
  auto it = image_ranges.upper_bound(a);
  if (it == image_ranges.begin()) {
    return nullptr;
  }
  --it;
  if (a >= it->second.first) {
    return nullptr;
  }
  last_range = &*it;
  return it->second.second;
}

std::string Core::CallerName(const void *ra) {
  if (CoreImage *img = ImageAt(ra)) {
    return img->name;
  }
  return caller;
}

Core::Scope::Scope(Core &c, TraceName name) : core(c), saved(c.caller) {
  NoteFirmwareCrossing();
  c.caller = name;
}

EFI_STATUS Core::LoadImage(BOOLEAN boot_policy, EFI_HANDLE parent, EFI_DEVICE_PATH_PROTOCOL *path, VOID *source,
                           UINTN source_size, EFI_HANDLE *image) {
  std::string name, text = path ? DevicePathText(path) : "";
  // The flags and the parent as the caller gave them, for the report.
  CoreImage *parent_image = AsImage(parent);
  std::string parent_text = parent_image ? parent_image->name : HandleText(parent);
  auto rec = [&](EFI_STATUS st) {
    Record("LoadImage",
           {{"Path", text},
            {"Name", name},
            {"Image", image && !EFI_ERROR(st) ? HandleText(*image) : ""},
            {"BootPolicy", boot_policy ? "TRUE" : "FALSE"},
            {"Parent", parent_text}},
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
  const std::string saved_caller = caller;
  EFI_STATUS st;
  try {
    BootRecorder::Scoped span(recorder(), img->name, "entry point", "entry");
    CallIntoImage([&] {
      Scope s(*this, img->name);
      st = img->entry(img->handle, &this->st);
    });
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
  } catch (...) {
    caller = saved_caller; // an image stopped from the trap handler left its frames behind
    throw;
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
  if (tpl > TPL_APPLICATION) {
    Problem("Exit", {{"Image", img->name}, {"Tpl", std::to_string(tpl)}, {"Reason", "called above TPL_APPLICATION"}});
  }
  // Exit data is the caller's to free with FreePool; anything else is not handed on.
  if (status == EFI_SUCCESS) {
    size = 0;
    data = nullptr;
  } else if (data && !pool.Live(data)) {
    Problem("Exit", {{"Image", img->name}, {"Reason", "exit data not allocated from pool"}});
    size = 0;
    data = nullptr;
  }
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
  const std::string saved_caller = caller;
  try {
    BootRecorder::Scoped span(recorder(), img->name, "Unload", "member");
    CallIntoImage([&] {
      Scope s(*this, img->name);
      st = img->loaded.Unload(handle);
    });
  } catch (...) {
    caller = saved_caller;
    throw;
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
    UninstallProtocolInterface(h, &gLoadedImageDevicePathGuid,
                               img->device_path.empty() ? nullptr : img->device_path.data());
    UninstallProtocolInterface(h, &gLoadedImageGuid, &img->loaded);
  }
  img->unloaded = true;
  CoreFree(img->record);
  img->record = nullptr;
  image_by_handle.erase(img->handle);
  img->handle = nullptr;
  MakeImageGone(*img);
  // What it left behind would call into code that is gone: each is a problem, whether it lies
  // in the image or in memory the image was given.
  auto in_image = [&](const void *p) {
    for (auto &[lo, hi] : img->ranges) {
      if ((uintptr_t)p >= lo && (uintptr_t)p < hi) {
        return true;
      }
    }
    return false;
  };
  auto left = [&](const char *reason, std::pair<std::string, std::string> what) {
    Problem("UnloadImage", {{"Image", img->name}, {"Reason", reason}, std::move(what)});
  };
  for (auto &[id, e] : events) {
    if (e->owner == img->name || in_image(reinterpret_cast<const void *>(e->fn))) {
      left("event still open", {"Event", std::to_string(id)});
    }
  }
  for (auto &r : registrations) {
    if (r->owner == img->name || r->event->owner == img->name ||
        in_image(reinterpret_cast<const void *>(r->event->fn))) {
      left("protocol notification still registered", {"Protocol", GuidText(r->guid)});
    }
  }
  for (CoreHandle *ch : handles) {
    for (auto &p : ch->protocols) {
      if (p->owner == img->name || in_image(p->iface)) {
        left("protocol still installed", {"Protocol", GuidText(p->guid)});
      }
    }
  }
  // A table of plain data in pool outlives the image by design (another image may read it, as it
  // does a pool block it was handed); only a table in the image itself is gone with it.
  for (size_t i = 0; i < config.size(); i++) {
    if (in_image(config[i].VendorTable)) {
      left("configuration table still installed", {"Guid", GuidText(config[i].VendorGuid)});
    }
  }
  Record("ImageUnloaded", {{"Image", img->name}});
}

void Firmware::SetNativeCpuLimit(uint64_t ns) {
  core_->native_cpu_ns = ns;
}

void Firmware::LimitFreeMemory(uint64_t bytes) {
  core_->phys.LimitFree(bytes);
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
