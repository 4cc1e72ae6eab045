// The Firmware object that ties one boot together: what the platform and the models ask of the
// core.
#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "sim/core/service_entry.h"

namespace sim {
namespace {

// The innermost boot in progress. Each constructor puts itself here and keeps the former value in
// prev_, and each destructor puts that value back, so nested boots form a stack and must be
// destroyed in the reverse order of their construction.
Firmware *g_firmware = nullptr;
} // namespace

// The host HAL reaches the machine of the boot in progress through the machine layer.
Firmware::Firmware(NvStore *nv, Machine *machine) {
  // Published before the core is built, so Current() already answers this object while the Core
  // constructor runs. core_ stays null until make_unique returns, so the forwarding methods cannot
  // be used in that time.
  prev_ = g_firmware;
  g_firmware = this;
  core_ = std::make_unique<Core>(*this, nv, machine);
  SetRunningMachine(&core_->machine());
}

Firmware::~Firmware() {
  // A destructor is noexcept by default, so an exception leaving it would end the process. The
  // report runs first because it needs the core's tables, and a failure in it must not stop the
  // teardown below.
  try {
    core_->ReportLeaks();
  } catch (...) {
  }
  core_.reset();
  g_firmware = prev_;
  SetRunningMachine(prev_ ? &prev_->machine() : nullptr);
  // Set after the inner core is gone, so the outer boot's core stands here whatever the inner one
  // left behind.
  if (prev_) {
    g_core = &prev_->core();
  }
}

Firmware *Firmware::Current() {
  return g_firmware;
}
std::string Firmware::CallerName(const void *return_address) {
  return core_->CallerName(return_address);
}
TraceRecord &Firmware::Record(std::string service, std::vector<std::pair<std::string, std::string>> args) {
  return core_->Record(std::move(service), std::move(args));
}
TraceRecord &Firmware::Record(std::string service, std::vector<std::pair<std::string, std::string>> args,
                              EFI_STATUS status) {
  return core_->Record(std::move(service), std::move(args), status);
}
void Firmware::Problem(std::string service, std::vector<std::pair<std::string, std::string>> args) {
  core_->Problem(std::move(service), std::move(args));
}
std::string Firmware::Caller() const {
  return core_->caller;
}
EFI_SYSTEM_TABLE *Firmware::SystemTable() {
  return &core_->st;
}
EFI_BOOT_SERVICES *Firmware::BootServices() {
  return &core_->bs;
}
EFI_RUNTIME_SERVICES *Firmware::RuntimeServices() {
  return &core_->rt;
}
DXE_SERVICES *Firmware::DxeServices() {
  return &core_->dxe;
}
Machine &Firmware::machine() {
  return core_->machine();
}

void Firmware::SetBootMode(UINT32 mode) {
  // The mode is stored before the rebuild because the PHIT HOB in the list carries it.
  core_->boot_mode = mode;
  core_->RebuildHobs();
  core_->Record("SetBootMode", {{"BootMode", std::to_string(mode)}});
}
UINT32 Firmware::BootMode() const {
  return core_->boot_mode;
}

void Firmware::AddGuidHob(const EFI_GUID &guid, const void *data, size_t size) {
  const uint8_t *p = static_cast<const uint8_t *>(data);
  // A HOB length is 16 bits wide and a multiple of 8, so 0xFFF8 (65528) is the largest; less the
  // 24-byte GUID header that leaves 65504. Subtracting from the constant, rather than adding to
  // size, means a huge size cannot wrap around and pass.
  if (size > 0xFFF8 - sizeof(EFI_HOB_GUID_TYPE)) {
    core_->Problem("AddGuidHob", {{"Guid", GuidText(guid)},
                                  {"Size", std::to_string(size)},
                                  {"Reason", "a GUID HOB holds at most 65504 bytes of data"}});
    return;
  }
  // The bytes are copied, so the caller may release its buffer on return. Null data gives an empty
  // HOB whatever size says.
  core_->guid_hobs.push_back({guid, std::vector<uint8_t>(p, p + (p ? size : 0))});
  core_->RebuildHobs();
  // This GUID also feeds the core's memory type information, which is recomputed once the HOB is
  // stored.
  if (GuidEq(guid, gMemoryTypeInformationGuid)) {
    core_->RebuildMemoryTypeInformation();
  }
  core_->Record("AddGuidHob", {{"Guid", GuidText(guid)}, {"Size", std::to_string(size)}});
}

void Firmware::AddHob(UINT16 type, const void *body, size_t size) {
  const uint8_t *p = static_cast<const uint8_t *>(body);
  // The same limit as in AddGuidHob with only the 8-byte generic header taken off: 65528 - 8 =
  // 65520.
  if (size > 0xFFF8 - sizeof(EFI_HOB_GENERIC_HEADER)) {
    core_->Problem("AddHob", {{"Type", Hex(type, 4)},
                              {"Size", std::to_string(size)},
                              {"Reason", "a HOB holds at most 65520 bytes after its header"}});
    return;
  }
  core_->other_hobs.push_back({type, std::vector<uint8_t>(p, p + (p ? size : 0))});
  core_->RebuildHobs();
  core_->Record("AddHob", {{"Type", Hex(type, 4)}, {"Size", std::to_string(size)}});
}

// The list belongs to the core: the caller must not free it or use it after this Firmware is
// destroyed.
void *Firmware::HobList() {
  return core_->hob_storage.data();
}

EFI_HANDLE Firmware::InstallProtocol(EFI_HANDLE handle, const EFI_GUID &guid, void *iface) {
  // The core takes the handle by address: null asks for a new one, which it writes back here.
  EFI_HANDLE h = handle;
  EFI_STATUS st = core_->InstallProtocolInterface(&h, &guid, EFI_NATIVE_INTERFACE, iface);
  return EFI_ERROR(st) ? nullptr : h;
}

EFI_STATUS Firmware::UninstallProtocol(EFI_HANDLE handle, const EFI_GUID &guid, void *iface) {
  return core_->UninstallProtocolInterface(handle, &guid, iface);
}

EFI_STATUS Firmware::InstallConfigTable(const EFI_GUID &guid, void *table) {
  return core_->InstallConfigurationTable(&guid, table);
}

void *Firmware::FindConfigTable(const EFI_GUID &guid) const {
  for (auto &e : core_->config) {
    if (GuidEq(e.VendorGuid, guid)) {
      return e.VendorTable;
    }
  }
  return nullptr;
}

void Firmware::SetSystemTableRevision(UINT32 revision) {
  core_->st.Hdr.Revision = revision;
  core_->bs.Hdr.Revision = revision;
  core_->rt.Hdr.Revision = revision;
  // The CRC of each table covers its header, Revision included, so it is recomputed after all
  // three writes.
  core_->RefreshCrcs();
}

void Firmware::RefreshTableCrcs() {
  core_->RefreshCrcs();
}

void Firmware::SetVariableWriteReady(bool ready) {
  Core &c = *core_;
  // Without this return, a second true would install the protocol again and a second false would
  // uninstall one already gone.
  if (ready == c.variable_write_ready) {
    return;
  }
  // Changed before the protocol is installed, because installing fires notifications and a driver
  // notified there may write a non-volatile variable at once.
  c.variable_write_ready = ready;
  if (ready) {
    c.InstallProtocolInterface(&c.variable_handle, &gVariableWriteArchGuid, EFI_NATIVE_INTERFACE, nullptr);
  } else {
    c.UninstallProtocolInterface(c.variable_handle, &gVariableWriteArchGuid, nullptr);
  }
}

void Firmware::AddMemoryDescriptor(EFI_MEMORY_TYPE type, EFI_PHYSICAL_ADDRESS start, UINT64 pages) {
  core_->extra_descriptors.push_back({type, start, 0, pages, 0x8});
  // The key identifies one state of the memory map. Without a new value, a key obtained before
  // this descriptor was added would still look current.
  core_->map_key++;
}

void Firmware::SetConnectHandler(ConnectHandler fn) {
  core_->connect = std::move(fn);
}
void Firmware::SetDisconnectHandler(DisconnectHandler fn) {
  core_->disconnect = std::move(fn);
}
void Firmware::SetIdleHandler(std::function<bool()> fn) {
  core_->idle = std::move(fn);
}

EFI_STATUS Firmware::LoadHostImage(const std::string &name, EFI_HANDLE *image) {
  Core &c = *core_;
  if (!image) {
    return EFI_INVALID_PARAMETER;
  }
  *image = nullptr;
  // With the directory "d" and the suffix ".so", "Foo" becomes "d/Foo.so", while "out/Foo.efi" is
  // used as it stands.
  std::string path = name.find('/') != std::string::npos ? name : c.driver_dir + "/" + name + c.driver_suffix;
  std::string base = name;
  if (size_t s = base.find_last_of('/'); s != std::string::npos) {
    base = base.substr(s + 1);
  }
  // Both suffixes are tried in this order, so "A.efi.so" ends as "A" but "A.so.efi" as "A.so". A
  // name that is nothing but a suffix keeps it.
  for (const char *suffix : {".so", ".efi"}) {
    size_t n = std::strlen(suffix);
    if (base.size() > n && base.compare(base.size() - n, n, suffix) == 0) {
      base.resize(base.size() - n);
    }
  }
  EFI_STATUS st;
  // Asked with the bare name, so a rule for "Foo" also catches a load by path. On this exit *image
  // is still null from above.
  if (c.faults.ImageLoadFailure(base, &st)) {
    c.Record("LoadImage", {{"Name", base}}, st);
    return st;
  }
  st = c.LoadFile(base, path, nullptr, c.core_image->handle, nullptr, image);
  c.Record("LoadImage", {{"Name", base}, {"Path", path}}, st);
  return st;
}

EFI_STATUS Firmware::LoadBuiltinImage(const std::string &name, EFI_IMAGE_ENTRY_POINT entry, EFI_HANDLE *image) {
  Core &c = *core_;
  if (!image || !entry) {
    return EFI_INVALID_PARAMETER;
  }
  // An entry point with an empty path marks a built-in image; LoadHostImage passes the reverse. No
  // fault rule is asked in this method.
  EFI_STATUS st = c.LoadFile(name, "", entry, c.core_image->handle, nullptr, image);
  c.Record("LoadImage", {{"Name", name}, {"Builtin", "yes"}}, st);
  return st;
}

std::string Firmware::LastLoadError() const {
  return core_->last_load_error;
}

std::vector<NativeLoad> Firmware::NativeLoads() const {
  return core_->native_loads;
}

EFI_STATUS Firmware::StartImage(EFI_HANDLE image) {
  return core_->StartImage(image, nullptr, nullptr);
}

void Firmware::SetDriverImages(const std::string &dir, const std::string &suffix) {
  // Joined later as dir, "/", name and suffix, so dir needs no trailing slash and suffix must
  // bring its own dot. Only later lookups are affected.
  core_->driver_dir = dir;
  core_->driver_suffix = suffix;
}

void Firmware::RegisterImageFile(const std::string &file_name, const std::string &so_path) {
  core_->image_files[file_name] = so_path;
}
void Firmware::RegisterBuiltinImageFile(const std::string &file_name, EFI_IMAGE_ENTRY_POINT entry) {
  core_->builtin_files[file_name] = entry;
}
void Firmware::QueueDriver(const std::string &name) {
  core_->dispatch_queue.push_back(name);
}

std::string Firmware::ImageName(EFI_HANDLE image) const {
  CoreImage *img = core_->AsImage(image);
  return img ? img->name : "";
}

EFI_HANDLE Firmware::FindImage(const std::string &name) const {
  for (auto &img : core_->images) {
    // Unloaded images can remain in the list and are passed over. When two live images share a
    // name, the first in the list is returned.
    if (img->name == name && !img->unloaded) {
      return img->handle;
    }
  }
  return nullptr;
}

EFI_HANDLE Firmware::CoreImageHandle() const {
  return core_->core_image->handle;
}

void Firmware::SignalGroup(const EFI_GUID &group) {
  Core &c = *core_;
  EFI_EVENT e = nullptr;
  // An EVT_NOTIFY_SIGNAL event must have a notification function, so the temporary event gets one
  // that does nothing.
  struct Empty {
    static VOID EFIAPI Fn(EFI_EVENT, VOID *) {}
  };
  if (EFI_ERROR(c.CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Empty::Fn, nullptr, &group, &e))) {
    return;
  }
  // Signalling one member of an event group signals the whole group, which is how the other
  // drivers' events are reached. The temporary member is then closed so that it does not stay in
  // the group.
  c.SignalEvent(e);
  c.CloseEvent(e);
}

EFI_TPL Firmware::Tpl() const {
  return core_->tpl;
}
void Firmware::AdvanceTime(uint64_t ns) {
  core_->AdvanceTime(ns);
}
Variables &Firmware::variables() {
  return *core_->vars;
}
NvStore &Firmware::nv() {
  return core_->vars->Store();
}

std::vector<EFI_HANDLE> Firmware::Handles() const {
  // A copy, so the caller may install or uninstall protocols while walking it.
  return std::vector<EFI_HANDLE>(core_->handles.begin(), core_->handles.end());
}

std::string Firmware::HandleText(EFI_HANDLE handle) const {
  return core_->HandleText(handle);
}

std::vector<EFI_HANDLE> Firmware::HandlesWith(const EFI_GUID &guid) const {
  std::vector<EFI_HANDLE> r;
  for (CoreHandle *h : core_->handles) {
    if (core_->FindProtocol(h, guid)) {
      r.push_back(h);
    }
  }
  return r;
}

void *Firmware::Interface(EFI_HANDLE handle, const EFI_GUID &guid) const {
  ProtocolEntry *p = core_->FindProtocol(core_->AsHandle(handle), guid);
  // Null does not prove the protocol absent: one installed with a null interface, as
  // SetVariableWriteReady does, reads the same. HandlesWith tells the two apart.
  return p ? p->iface : nullptr;
}

std::vector<Allocation> Firmware::LiveAllocations() const {
  std::vector<Allocation> r;
  r.reserve(core_->pool.LiveCount() + core_->pages.size());
  core_->pool.ForEachLive([&](const PoolTable::Entry &b) {
    r.push_back({reinterpret_cast<const void *>(b.address), b.size, b.type, false, b.owner});
  });
  // Lowest first, as the pages below are.
  std::sort(r.begin(), r.end(), [](const Allocation &a, const Allocation &b) { return a.Address < b.Address; });
  for (auto &[a, b] : core_->pages) {
    // Page blocks are counted in pages, so 3 pages are reported as 12288 bytes, the same unit as
    // the pool entries.
    r.push_back({reinterpret_cast<void *>(a), b.pages * EFI_PAGE_SIZE, b.type, true, b.owner});
  }
  return r;
}

size_t Firmware::LiveBytes(const std::string &owner) const {
  size_t n = 0;
  core_->pool.ForEachLive([&](const PoolTable::Entry &b) {
    // The owner must match exactly, and an unknown name gives 0. Page allocations are not
    // included; LiveAllocations lists those.
    if (b.owner == owner) {
      n += b.size;
    }
  });
  return n;
}

bool Firmware::IsPool(const void *p) const {
  return core_->pool.Live(p) != nullptr;
}
Trace &Firmware::trace() {
  return core_->trace;
}
Faults &Firmware::faults() {
  return core_->faults;
}
std::optional<BootEnded> Firmware::reset() const {
  return core_->reset;
}
bool Firmware::BootServicesExited() const {
  return core_->exited;
}

} // namespace sim
