// The core of one boot: its tables (system, DXE services), the configuration tables, the HOB
// list, the end of boot services, reset and the trace records.
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <new>

#include "sim/core/debugger.h"
#include "sim/core/service_entry.h"

namespace sim {

Core *g_core = nullptr;

namespace {

constexpr size_t kMaxConfigTables = 128;
constexpr size_t kHobBytes = 512 * 1024;
constexpr EFI_GUID gHobListGuid = HOB_LIST_GUID;
constexpr EFI_GUID gDxeServicesGuid = DXE_SERVICES_TABLE_GUID;
constexpr EFI_GUID gBeforeExitBootServicesGroup = {
    0x8be0e274, 0x3970, 0x4b44, {0x80, 0xc5, 0x1a, 0xb9, 0x50, 0x2f, 0x3b, 0xfc}};
CHAR16 kVendor[] = u"Virell Host Firmware";
// ---- DXE services
EFI_STATUS EFIAPI Dispatch() {
  ENTER();
  return c.DxeDispatch();
}
EFI_STATUS EFIAPI DxeUnsupported() {
  return EFI_UNSUPPORTED;
}
void FillTables(Core &c) {
  FillBootServices(c.bs);
  FillRuntimeServices(c.rt);

  DXE_SERVICES &d = c.dxe;
  d.Hdr = {DXE_SERVICES_SIGNATURE, (1u << 16) | 70u, (UINT32)sizeof(DXE_SERVICES), 0, 0};
  void **slots = reinterpret_cast<void **>(&d.AddMemorySpace);
  for (size_t i = 0; i < (sizeof(DXE_SERVICES) - sizeof(EFI_TABLE_HEADER)) / sizeof(void *); i++) {
    slots[i] = reinterpret_cast<void *>(DxeUnsupported);
  }
  d.Dispatch = Dispatch;

  EFI_SYSTEM_TABLE &s = c.st;
  s.Hdr = {EFI_SYSTEM_TABLE_SIGNATURE, EFI_2_70_SYSTEM_TABLE_REVISION, (UINT32)sizeof(EFI_SYSTEM_TABLE), 0, 0};
  s.FirmwareVendor = kVendor;
  s.FirmwareRevision = 0x00010000;
  s.RuntimeServices = &c.rt;
  s.BootServices = &c.bs;
}

} // namespace

Core *CurrentCore() {
  return g_core;
}

namespace {
// A table's CRC over HeaderSize bytes with its CRC field as zero. The bytes it was last worked
// out over are kept after it: most refreshes change only the system table.
void Seal(EFI_TABLE_HEADER &hdr, std::vector<uint8_t> &seen) {
  hdr.CRC32 = 0;
  const uint8_t *p = reinterpret_cast<const uint8_t *>(&hdr);
  size_t n = hdr.HeaderSize;
  uint32_t crc;
  if (seen.size() == n + 4 && std::memcmp(seen.data() + 4, p, n) == 0) {
    std::memcpy(&crc, seen.data(), 4);
  } else {
    crc = Crc32(p, n);
    seen.resize(n + 4);
    std::memcpy(seen.data(), &crc, 4);
    std::memcpy(seen.data() + 4, p, n);
  }
  hdr.CRC32 = crc;
}
} // namespace

void Core::RefreshCrcs() {
  Seal(bs.Hdr, crc_seen[0]);
  Seal(rt.Hdr, crc_seen[1]);
  Seal(dxe.Hdr, crc_seen[2]);
  st.NumberOfTableEntries = config.size();
  st.ConfigurationTable = config.data();
  Seal(st.Hdr, crc_seen[3]);
}

Core::Core(Firmware &f, NvStore *nv, Machine *m) : fw(f) {
  if (m) {
    machine_ = m;
  } else {
    own_machine_ = std::make_unique<Machine>();
    machine_ = own_machine_.get();
  }
  g_core = this;
  caller = "core";
  // A model that adds a record without saying who called gets the running image and the time.
  trace.SetStamp([this](TraceRecord &r) {
    r.Caller = caller;
    r.TimeNs = machine().NowNs();
  });
  config.reserve(kMaxConfigTables);
  hob_storage = ZeroedWords(kHobBytes / 8);
  FillTables(*this);
  vars = std::make_unique<Variables>(fw, nv);
  // The core's own image handle: the agent of HandleProtocol opens and the parent of images.
  auto core = std::make_unique<CoreImage>();
  core->name = "core";
  core->caller_name = core->name;
  core->builtin = true;
  core->loaded.Revision = EFI_LOADED_IMAGE_PROTOCOL_REVISION;
  core->loaded.SystemTable = &st;
  core->loaded.ImageCodeType = EfiBootServicesCode;
  core->loaded.ImageDataType = EfiBootServicesData;
  core_image = core.get();
  images.push_back(std::move(core));
  EFI_HANDLE h = nullptr;
  InstallProtocolInterface(&h, &gLoadedImageGuid, EFI_NATIVE_INTERFACE, &core_image->loaded);
  core_image->handle = AsHandle(h);
  RebuildHobs();
  InstallConfigurationTable(&gDxeServicesGuid, &dxe);
  InstallConfigurationTable(&gHobListGuid, hob_storage.data());
  RebuildMemoryTypeInformation();
  InstallConfigurationTable(&gMemoryTypeInformationGuid, mti);
  InstallProtocolInterface(&variable_handle, &gVariableArchGuid, EFI_NATIVE_INTERFACE, nullptr);
  InstallProtocolInterface(&variable_handle, &gVariableWriteArchGuid, EFI_NATIVE_INTERFACE, nullptr);
  RefreshCrcs();
  caller = "platform";
}

Core::~Core() {
  // Notifications no longer run, images go, memory goes.
  for (auto &q : queue) {
    q.clear();
  }
  registrations.clear();
  events.clear();
  event_ids.clear();
  for (CoreHandle *h : handles) {
    delete h;
  }
  for (CoreHandle *h : dead_handles) {
    delete h;
  }
  handles.clear();
  by_protocol.clear();
  dead_handles.clear();
  closed_events.clear();
  handle_set.clear();
  ReleaseAllMemory();
  for (auto &img : images) {
    if (!img->builtin) {
      BootsimImageUnloaded((uint64_t)(uintptr_t)img->loaded.ImageBase);
    }
    if (img->dl) {
      ReleaseImageObject(img->dl);
    }
  }
  images.clear();
  if (g_core == this) {
    g_core = nullptr;
  }
}

// A page no access is allowed to follows the words, so a write past their end faults.
Core::ZeroedWords::ZeroedWords(size_t words) : size_(words) {
  size_t page = (size_t)sysconf(_SC_PAGESIZE);
  mapped_ = (words * 8 + page - 1) / page * page + page;
  void *p = mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) {
    throw std::bad_alloc();
  }
  mprotect(static_cast<uint8_t *>(p) + mapped_ - page, page, PROT_NONE);
  words_ = static_cast<uint64_t *>(p);
}

Core::ZeroedWords::~ZeroedWords() {
  if (words_) {
    munmap(words_, mapped_);
  }
}

Core::ZeroedWords::ZeroedWords(ZeroedWords &&other) noexcept
    : words_(other.words_), size_(other.size_), mapped_(other.mapped_) {
  other.words_ = nullptr;
  other.size_ = other.mapped_ = 0;
}

Core::ZeroedWords &Core::ZeroedWords::operator=(ZeroedWords &&other) noexcept {
  if (this != &other) {
    this->~ZeroedWords();
    new (this) ZeroedWords(std::move(other));
  }
  return *this;
}

void Core::RebuildHobs() {
  auto length = [](size_t header, size_t body) { return (header + body + 7) & ~size_t(7); };
  // A HOB's length is 16 bits: a bigger one cannot be described and is refused where it is made.
  size_t need = sizeof(EFI_HOB_HANDOFF_INFO_TABLE) + sizeof(EFI_HOB_GENERIC_HEADER);
  for (auto &[g, data] : guid_hobs) {
    need += length(sizeof(EFI_HOB_GUID_TYPE), data.size());
  }
  for (auto &[type, body] : other_hobs) {
    need += length(sizeof(EFI_HOB_GENERIC_HEADER), body.size());
  }
  // The list grows to hold every HOB. The storage it leaves stays until the boot ends, so a
  // pointer taken into it never dangles.
  if (need > hob_storage.size() * 8) {
    retired_hob_storage.push_back(std::move(hob_storage));
    hob_storage = ZeroedWords((need * 2 + 7) / 8);
    hob_bytes_used = 0;
    for (EFI_CONFIGURATION_TABLE &t : config) {
      if (GuidEq(t.VendorGuid, gHobListGuid)) {
        t.VendorTable = hob_storage.data();
      }
    }
  }
  uint8_t *base = reinterpret_cast<uint8_t *>(hob_storage.data());
  // Only what the previous list used needs clearing; the rest of the storage is still zero.
  std::memset(base, 0, hob_bytes_used);
  EFI_HOB_HANDOFF_INFO_TABLE phit{};
  phit.Header = {EFI_HOB_TYPE_HANDOFF, (UINT16)sizeof(phit), 0};
  phit.Version = 9;
  phit.BootMode = boot_mode;
  phit.EfiMemoryTop = 0x80000000ull;
  phit.EfiMemoryBottom = 0x100000ull;
  phit.EfiFreeMemoryTop = 0x7F000000ull;
  phit.EfiFreeMemoryBottom = 0x200000ull;
  size_t off = sizeof(phit);
  auto put = [&](const void *header, size_t header_size, const std::vector<uint8_t> &body) {
    std::memcpy(base + off, header, header_size);
    if (!body.empty()) {
      std::memcpy(base + off + header_size, body.data(), body.size());
    }
    off += length(header_size, body.size());
  };
  for (auto &[g, data] : guid_hobs) {
    EFI_HOB_GUID_TYPE hdr{{EFI_HOB_TYPE_GUID_EXTENSION, (UINT16)length(sizeof hdr, data.size()), 0}, g};
    put(&hdr, sizeof hdr, data);
  }
  for (auto &[type, body] : other_hobs) {
    EFI_HOB_GENERIC_HEADER hdr{type, (UINT16)length(sizeof hdr, body.size()), 0};
    put(&hdr, sizeof hdr, body);
  }
  EFI_HOB_GENERIC_HEADER end{EFI_HOB_TYPE_END_OF_HOB_LIST, (UINT16)sizeof(EFI_HOB_GENERIC_HEADER), 0};
  std::memcpy(base + off, &end, sizeof end);
  phit.EfiEndOfHobList = reinterpret_cast<uint64_t>(base + off);
  std::memcpy(base, &phit, sizeof phit);
  hob_bytes_used = off + sizeof end;
}

EFI_STATUS Core::InstallConfigurationTable(const EFI_GUID *guid, VOID *table) {
  auto rec = [&](EFI_STATUS st) {
    static const TraceName kService("InstallConfigurationTable");
    Record(kService, ArgList("Guid", guid ? GuidText(*guid) : "(null)", "Table", Hex((uint64_t)table)), st);
    return st;
  };
  if (!guid) {
    return rec(EFI_INVALID_PARAMETER);
  }
  size_t i = 0;
  for (; i < config.size(); i++) {
    if (GuidEq(config[i].VendorGuid, *guid)) {
      break;
    }
  }
  if (i < config.size()) {
    if (table) {
      config[i].VendorTable = table;
    } else {
      config.erase(config.begin() + (long)i);
    }
  } else {
    if (!table) {
      return rec(EFI_NOT_FOUND);
    }
    if (config.size() >= kMaxConfigTables) {
      return rec(EFI_OUT_OF_RESOURCES);
    }
    config.push_back({*guid, table});
  }
  RefreshCrcs();
  rec(EFI_SUCCESS);
  // Whoever waits on the table's GUID as an event group hears about it.
  SignalGroupMembers(*guid);
  return EFI_SUCCESS;
}

EFI_STATUS Core::ExitBootServices(EFI_HANDLE image, UINTN key) {
  if (!AsImage(image) || key != map_key) {
    Record("ExitBootServices", {{"Image", HandleText(image)}, {"MapKey", std::to_string(key)}}, EFI_INVALID_PARAMETER);
    return EFI_INVALID_PARAMETER;
  }
  Record("ExitBootServices", {{"Image", HandleText(image)}}, EFI_SUCCESS);
  SignalGroupMembers(gBeforeExitBootServicesGroup);
  // The timer stops before the notifications run, and the memory map they see is final.
  timers_stopped = true;
  next_due = UINT64_MAX;
  exiting = true;
  SignalGroupMembers(gExitBootServicesGroup);
  exiting = false;
  exited = true;
  watchdog_due = 0;
  st.ConsoleInHandle = st.ConsoleOutHandle = st.StandardErrorHandle = nullptr;
  st.ConIn = nullptr;
  st.ConOut = st.StdErr = nullptr;
  st.BootServices = nullptr;
  RefreshCrcs();
  return EFI_SUCCESS;
}

void Core::DoReset(EFI_RESET_TYPE type, EFI_STATUS status, UINTN size, const void *data) {
  static const char *const kTypes[] = {"Cold", "Warm", "Shutdown", "PlatformSpecific"};
  BootEnded b{type, status, {}};
  if (data && size) {
    size_t n = size > 4096 ? 4096 : size;
    const uint8_t *p = static_cast<const uint8_t *>(data);
    b.Data.assign(p, p + n);
  }
  Record("ResetSystem", {{"Type", type < 4 ? kTypes[type] : std::to_string(type)},
                         {"Status", StatusText(status)},
                         {"DataSize", std::to_string(size)}});
  reset = b;
  throw b;
}

TraceRecord &Core::Record(TraceName service, std::vector<std::pair<std::string, std::string>> args) {
  TraceRecord r;
  r.TimeNs = machine().NowNs();
  r.Service = service;
  r.Caller = caller;
  r.Args = std::move(args);
  return trace.Add(std::move(r));
}

TraceRecord &Core::Record(TraceName service, std::vector<std::pair<std::string, std::string>> args, EFI_STATUS st) {
  TraceRecord r;
  r.TimeNs = machine().NowNs();
  r.Service = service;
  r.Caller = caller;
  r.Args = std::move(args);
  r.HasStatus = true;
  r.Status = st;
  return trace.Add(std::move(r));
}

void Core::Problem(TraceName service, std::vector<std::pair<std::string, std::string>> args) {
  Record(service, std::move(args)).Problem = true;
}

} // namespace sim
