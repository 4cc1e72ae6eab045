// Inner working of the host firmware core, shared by the files of sim/core/.
#pragma once

#include <cstdint>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "sim/core/firmware.h"
#include "sim/core/observe.h"
#include "sim/core/physical_memory.h"
#include "sim/core/pool_table.h"
#include "uefi/protocol/arch.h"
#include "uefi/protocol/loaded_image.h"

namespace sim {

struct MemoryTypeInfoEntry {
  UINT32 Type;
  UINT32 NumberOfPages;
};

// EFI_DRIVER_BINDING_PROTOCOL, as ConnectController calls it.
struct CoreDriverBinding {
  EFI_STATUS(EFIAPI *Supported)(CoreDriverBinding *This, EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *Remaining);
  EFI_STATUS(EFIAPI *Start)(CoreDriverBinding *This, EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *Remaining);
  EFI_STATUS(EFIAPI *Stop)
  (CoreDriverBinding *This, EFI_HANDLE Controller, UINTN NumberOfChildren, EFI_HANDLE *ChildHandleBuffer);
  UINT32 Version;
  EFI_HANDLE ImageHandle;
  EFI_HANDLE DriverBindingHandle;
};
constexpr EFI_GUID gDriverBindingGuid = {0x18a031ab, 0xb443, 0x4d1a, {0xa5, 0xc0, 0x0c, 0x09, 0x26, 0x1e, 0x9f, 0x71}};
constexpr EFI_GUID gDevicePathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;
constexpr EFI_GUID gLoadedImageGuid = EFI_LOADED_IMAGE_PROTOCOL_GUID;
constexpr EFI_GUID gVariableArchGuid = EFI_VARIABLE_ARCH_PROTOCOL_GUID;
constexpr EFI_GUID gVariableWriteArchGuid = EFI_VARIABLE_WRITE_ARCH_PROTOCOL_GUID;
constexpr EFI_GUID gExitBootServicesGroup = {
    0x27abf055, 0xb1b8, 0x4c26, {0x80, 0x48, 0x74, 0x8f, 0x37, 0xba, 0xa2, 0xdf}};
constexpr EFI_GUID gMemoryTypeInformationGuid = {
    0x4c19049f, 0x4137, 0x4dd3, {0x9c, 0x10, 0x8b, 0x97, 0xa8, 0x3f, 0xfd, 0xfa}};
constexpr EFI_GUID gLoadedImageDevicePathGuid = {
    0xbc62157e, 0x3e33, 0x4fec, {0x99, 0x20, 0x2d, 0x3b, 0x36, 0xd7, 0x50, 0xdf}};

// Bytes of a device path up to and including the first end-of-path node; 0 when malformed.
size_t DevicePathBytes(const EFI_DEVICE_PATH_PROTOCOL *p, size_t limit = 0x10000);
inline bool IsEndNode(const uint8_t *n) {
  return n[0] == 0x7F && (n[1] == 0xFF || n[1] == 0x01);
}
inline uint16_t NodeLen(const uint8_t *n) {
  return (uint16_t)(n[2] | (n[3] << 8));
}

struct CoreEvent;
struct CoreHandle;
struct CoreImage;

// Gives back an object a load opened; the next load of the same unchanged file reuses it.
void ReleaseImageObject(void *dl);
// Makes an unloaded image's code and data inaccessible until the boot ends (image_files.cpp).
void MakeImageGone(CoreImage &img);
// Image file helpers of LoadFile and LoadImage: a regular file at the path; a private copy of
// the bytes (so every load is a distinct object), "" when it cannot be written; the name of a
// file path without directories and extension.
bool FileExists(const std::string &p);
std::string PrivateCopy(const void *bytes, size_t size);
std::string BaseName(std::string s);

struct OpenEntry {
  EFI_HANDLE agent;
  EFI_HANDLE controller;
  UINT32 attributes;
  UINT32 count;
};

struct ProtocolEntry {
  EFI_GUID guid;
  void *iface;
  uint64_t seq; // installation order across the database
  std::vector<OpenEntry> opens;
  std::string owner; // the image that installed it
};

constexpr uint64_t kHandleMagic = 0x454c444e4148534dull; // "MSHANDLE"
constexpr uint64_t kEventMagic = 0x544e455645534dull;
constexpr uint64_t kRegistrationMagic = 0x4745524d53ull;

struct CoreHandle {
  uint64_t magic = kHandleMagic;
  uint64_t id = 0;
  std::vector<std::unique_ptr<ProtocolEntry>> protocols;
};

struct Registration {
  uint64_t magic = kRegistrationMagic;
  EFI_GUID guid;
  CoreEvent *event;
  std::deque<CoreHandle *> pending; // handles installed since the registration, not yet returned
  std::string owner;                // the image that registered
};

struct CoreEvent {
  uint64_t magic = kEventMagic;
  uint64_t id = 0;
  UINT32 type = 0;
  EFI_TPL tpl = 0;
  EFI_EVENT_NOTIFY fn = nullptr;
  void *ctx = nullptr;
  bool has_group = false;
  EFI_GUID group{};
  bool signaled = false;
  bool queued = false;
  bool timer_armed = false;
  uint64_t due_ns = 0;
  uint64_t period_ns = 0;
  std::string owner;
};

class NativeImage;

struct CoreImage {
  std::string name;
  TraceName caller_name; // the same, as calls from the image are attributed
  std::string path;
  void *dl = nullptr;
  EFI_IMAGE_ENTRY_POINT entry = nullptr;
  std::vector<std::pair<uintptr_t, uintptr_t>> ranges; // code and data of the loaded object
  std::vector<std::pair<uintptr_t, uintptr_t>> data;   // what of it is writable (the leak scan's roots)
  CoreHandle *handle = nullptr;
  EFI_LOADED_IMAGE_PROTOCOL loaded{};
  std::vector<uint8_t> file_path;   // Loaded Image FilePath (copy)
  std::vector<uint8_t> device_path; // Loaded Image Device Path (copy)
  bool started = false;
  bool unloaded = false;
  bool builtin = false;
  std::shared_ptr<NativeImage> native; // a PE32+ file mapped by the core, run natively
  void *record = nullptr;              // the core's pool for the image while it is loaded
};

// Thrown by Exit to leave an image's entry point.
struct ImageExit {
  CoreImage *image;
  EFI_STATUS status;
  UINTN data_size;
  CHAR16 *data;
};

struct PageBlock {
  uint64_t pages;
  EFI_MEMORY_TYPE type;
  TraceName owner;
};

void NoteFirmwareCrossing(); // native_guard.cpp

class Core {
public:
  Core(Firmware &fw, NvStore *nv, Machine *machine);
  ~Core();

  Firmware &fw;
  Machine &machine() {
    return *machine_;
  }

  // ---- attribution: which image is running
  std::string CallerName(const void *return_address);
  CoreImage *ImageAt(const void *address) {
    uintptr_t a = reinterpret_cast<uintptr_t>(address);
    // Calls come from one image many times in a row.
    if (last_range && a >= last_range->first && a < last_range->second.first) {
      return last_range->second.second;
    }
    return FindImageAt(a);
  }
  CoreImage *FindImageAt(uintptr_t address);
  struct Scope { // set around every service call and every call into an image
    Scope(Core &c, const void *ra) : core(c), saved(c.caller) {
      NoteFirmwareCrossing();
      if (CoreImage *img = c.ImageAt(ra)) {
        c.caller = img->caller_name;
      }
    }
    Scope(Core &c, TraceName name);
    ~Scope() {
      NoteFirmwareCrossing();
      core.caller = saved;
    }
    Core &core;
    TraceName saved;
  };
  TraceName caller = "platform";

  // ---- service entry (tpl_rules.cpp): the TPL restriction, and timer interrupts taken
  // The highest TPL a service may be called at (kAnyTpl: no limit); each entry point looks its
  // own up once.
  static constexpr EFI_TPL kAnyTpl = ~(EFI_TPL)0;
  static EFI_TPL TplLimit(const char *service);
  bool CheckTpl(const char *service, EFI_TPL limit); // false: WaitForEvent above its TPL; other breaks end the boot
  void ServiceEntered(const char *service, EFI_TPL limit);
  void ServiceReturned();
  struct ServiceCall { // around every call through the tables, after its attribution
    // Nearly every call is at an allowed TPL with no timer due: that much is seen here.
    ServiceCall(Core &c, const char *service, EFI_TPL limit) : core(c) {
      if (c.tpl > limit || c.exiting || c.TimerMayBeDue()) {
        c.ServiceEntered(service, limit);
      }
    }
    // The return is an interrupt point too, unless an exception is on its way out (a
    // notification run now could throw while it is).
    ~ServiceCall() noexcept(false) {
      if (core.TimerMayBeDue() && std::uncaught_exceptions() == 0) {
        core.ServiceReturned();
      }
    }
    Core &core;
  };

  // ---- what the boot did over time and to the hardware (observe.cpp)
  BootRecorder &recorder() {
    return recorder_ ? *recorder_ : MakeRecorder();
  }
  BootRecorder &MakeRecorder();
  std::unique_ptr<BootRecorder> recorder_;

  // ---- trace
  TraceRecord &Record(TraceName service, std::vector<std::pair<std::string, std::string>> args);
  TraceRecord &Record(TraceName service, std::vector<std::pair<std::string, std::string>> args, EFI_STATUS st);
  void Problem(TraceName service, std::vector<std::pair<std::string, std::string>> args);
  // Key, value, key, value, ...: the values are moved in (a braced list copies each string once
  // more), for the records every protocol call makes.
  template <class... T> static std::vector<std::pair<std::string, std::string>> ArgList(T &&...kv) {
    static_assert(sizeof...(T) % 2 == 0, "a value for every key");
    std::vector<std::pair<std::string, std::string>> args;
    args.reserve(sizeof...(T) / 2);
    AppendArgs(args, std::forward<T>(kv)...);
    return args;
  }
  template <class K, class V, class... T>
  static void AppendArgs(std::vector<std::pair<std::string, std::string>> &args, K &&key, V &&value, T &&...rest) {
    args.emplace_back(std::forward<K>(key), std::forward<V>(value));
    if constexpr (sizeof...(T) > 0) {
      AppendArgs(args, std::forward<T>(rest)...);
    }
  }
  // A record whose arguments stay numbers (and one text) until something reads them.
  using Numbers = TraceRecord::Number[TraceRecord::kNumbers];
  [[gnu::always_inline]] TraceRecord &RecordNumbers(TraceName service, const Numbers &numbers, EFI_STATUS st,
                                                    TraceName text = {}) {
    trace.Open(machine_->NowNs(), service, caller, numbers, st, text);
    return trace.Close();
  }
  Trace trace;
  Faults faults;

  // ---- memory (memory.cpp)
  EFI_STATUS AllocatePool(EFI_MEMORY_TYPE type, UINTN size, VOID **buffer);
  EFI_STATUS FreePool(VOID *buffer);
  EFI_STATUS AllocatePages(EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE mtype, UINTN pages, EFI_PHYSICAL_ADDRESS *memory);
  EFI_STATUS FreePages(EFI_PHYSICAL_ADDRESS memory, UINTN pages);
  EFI_STATUS GetMemoryMap(UINTN *size, EFI_MEMORY_DESCRIPTOR *map, UINTN *key, UINTN *desc_size, UINT32 *version);
  void *CoreAlloc(size_t size, TraceName owner);     // pool for buffers the core hands out
  void CoreFree(void *p);                            // gives back a CoreAlloc block, unrecorded
  void *TakePool(EFI_MEMORY_TYPE type, size_t size); // a block of physical memory, or null
  PhysicalMemory phys;
  void UpdateMemoryTypeInformation();
  void UpdateMemoryTypeInformation(UINT32 type, bool grew);
  void RebuildMemoryTypeInformation();
  void ReportLeaks();
  void ReleaseAllMemory();
  PoolTable pool; // live pool blocks, and those freed and not handed out again
  std::map<uint64_t, PageBlock> pages;
  std::vector<EFI_MEMORY_DESCRIPTOR> extra_descriptors;
  uint64_t map_key = 1;
  uint64_t peak_pages[EfiMaxMemoryType] = {};
  uint64_t pool_bytes[EfiMaxMemoryType] = {};
  uint64_t page_count[EfiMaxMemoryType] = {};
  MemoryTypeInfoEntry *mti = nullptr; // live table, EfiMaxMemoryType + 1 entries

  // ---- events and TPL (events.cpp)
  EFI_TPL RaiseTPL(EFI_TPL tpl);
  void RestoreTPL(EFI_TPL tpl);
  EFI_STATUS CreateEventEx(UINT32 type, EFI_TPL tpl, EFI_EVENT_NOTIFY fn, const void *ctx, const EFI_GUID *group,
                           EFI_EVENT *event);
  EFI_STATUS SetTimer(EFI_EVENT event, EFI_TIMER_DELAY type, UINT64 trigger);
  EFI_STATUS WaitForEvent(UINTN count, EFI_EVENT *events, UINTN *index);
  EFI_STATUS SignalEvent(EFI_EVENT event);
  EFI_STATUS CloseEvent(EFI_EVENT event);
  EFI_STATUS CheckEvent(EFI_EVENT event);
  void SignalGroupMembers(const EFI_GUID &group); // as the core does for its own groups
  void AdvanceTime(uint64_t ns);
  void FireDueTimers();
  [[noreturn]] void DoReset(EFI_RESET_TYPE type, EFI_STATUS status, UINTN size, const void *data);
  CoreEvent *AsEvent(EFI_EVENT e);
  void Queue(CoreEvent *e);
  void Dispatch(EFI_TPL floor);
  EFI_TPL tpl = TPL_APPLICATION;
  std::map<uint64_t, std::unique_ptr<CoreEvent>> events; // by id, creation order
  std::unordered_map<CoreEvent *, uint64_t> event_ids;
  // Closed events and freed handles are kept until the boot ends, so a stale pointer never
  // names a newer object by chance and its use can be reported.
  std::vector<std::unique_ptr<CoreEvent>> closed_events;
  std::set<const CoreEvent *> closed_set;
  std::deque<CoreEvent *> queue[TPL_HIGH_LEVEL + 1];
  uint64_t next_event_id = 1;
  std::function<bool()> idle;
  uint64_t watchdog_due = 0;
  // Timer interrupts: the timer's period (0: each expiry is noticed at its own instant, else on
  // the next tick of this period), the earliest instant an armed timer is noticed (never later
  // than the truth), and whether ExitBootServices stopped the timer.
  uint64_t timer_period_ns = 0;
  uint64_t next_due = UINT64_MAX;
  bool timers_stopped = false;
  uint64_t TickNs() const;                // a zero-period timer's period, an idle wait's step
  uint64_t NoticedAt(uint64_t due) const; // the tick at or after an expiry
  bool TimerPending() const {             // a tick is due and the TPL lets it in
    return !timers_stopped && tpl < TPL_HIGH_LEVEL && next_due <= machine_->NowNs() &&
           machine_->CurrentProcessor() == 0;
  }
  bool TimerMayBeDue() const { // false: no timer can fire now
    return machine_->NowNs() >= next_due;
  }
  void RecomputeNextDue();

  // ---- handles and protocols (handles.cpp, locate.cpp, open_protocol.cpp, connect.cpp)
  EFI_STATUS InstallProtocolInterface(EFI_HANDLE *handle, const EFI_GUID *guid, EFI_INTERFACE_TYPE type, VOID *iface);
  EFI_STATUS ReinstallProtocolInterface(EFI_HANDLE handle, const EFI_GUID *guid, VOID *old_iface, VOID *new_iface);
  EFI_STATUS UninstallProtocolInterface(EFI_HANDLE handle, const EFI_GUID *guid, VOID *iface);
  EFI_STATUS HandleProtocol(EFI_HANDLE handle, const EFI_GUID *guid, VOID **iface);
  EFI_STATUS RegisterProtocolNotify(const EFI_GUID *guid, EFI_EVENT event, VOID **registration);
  EFI_STATUS LocateHandle(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID *guid, VOID *key, UINTN *size,
                          EFI_HANDLE *buffer);
  EFI_STATUS LocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID *guid, VOID *key, UINTN *count,
                                EFI_HANDLE **buffer);
  EFI_STATUS LocateDevicePath(const EFI_GUID *guid, EFI_DEVICE_PATH_PROTOCOL **path, EFI_HANDLE *device);
  EFI_STATUS LocateProtocol(const EFI_GUID *guid, VOID *registration, VOID **iface);
  EFI_STATUS OpenProtocol(EFI_HANDLE handle, const EFI_GUID *guid, VOID **iface, EFI_HANDLE agent,
                          EFI_HANDLE controller, UINT32 attributes);
  EFI_STATUS CloseProtocol(EFI_HANDLE handle, const EFI_GUID *guid, EFI_HANDLE agent, EFI_HANDLE controller);
  EFI_STATUS OpenProtocolInformation(EFI_HANDLE handle, const EFI_GUID *guid,
                                     EFI_OPEN_PROTOCOL_INFORMATION_ENTRY **entries, UINTN *count);
  EFI_STATUS ProtocolsPerHandle(EFI_HANDLE handle, EFI_GUID ***buffer, UINTN *count);
  EFI_STATUS InstallMultiple(EFI_HANDLE *handle, std::vector<std::pair<const EFI_GUID *, void *>> &pairs);
  EFI_STATUS UninstallMultiple(EFI_HANDLE handle, std::vector<std::pair<const EFI_GUID *, void *>> &pairs);
  EFI_STATUS ConnectController(EFI_HANDLE controller, EFI_HANDLE *drivers, EFI_DEVICE_PATH_PROTOCOL *remaining,
                               BOOLEAN recursive);
  EFI_STATUS DisconnectController(EFI_HANDLE controller, EFI_HANDLE driver, EFI_HANDLE child);
  CoreHandle *AsHandle(EFI_HANDLE h) const;
  ProtocolEntry *FindProtocol(CoreHandle *h, const EFI_GUID &guid) const;
  bool Visible(const EFI_GUID &guid) const {
    return !faults.Hidden(guid);
  }
  std::vector<std::pair<CoreHandle *, ProtocolEntry *>> ByProtocolOrder(const EFI_GUID &guid) const;
  std::string HandleText(EFI_HANDLE h) const;
  std::vector<CoreHandle *> handles; // creation order
  // Each protocol's installations in installation order, so a lookup by protocol does not walk
  // every handle.
  struct GuidOrder {
    bool operator()(const EFI_GUID &a, const EFI_GUID &b) const {
      return GuidLess(a, b);
    }
  };
  std::map<EFI_GUID, std::map<uint64_t, std::pair<CoreHandle *, ProtocolEntry *>>, GuidOrder> by_protocol;
  std::set<const CoreHandle *> handle_set;
  std::vector<CoreHandle *> dead_handles;
  std::vector<std::unique_ptr<Registration>> registrations;
  uint64_t next_handle_id = 1;
  uint64_t protocol_seq = 1;
  Firmware::ConnectHandler connect;
  Firmware::DisconnectHandler disconnect;

  // ---- images (image_files.cpp, images.cpp)
  EFI_STATUS LoadImage(BOOLEAN boot_policy, EFI_HANDLE parent, EFI_DEVICE_PATH_PROTOCOL *path, VOID *source,
                       UINTN source_size, EFI_HANDLE *image);
  EFI_STATUS StartImage(EFI_HANDLE image, UINTN *exit_size, CHAR16 **exit_data);
  EFI_STATUS Exit(EFI_HANDLE image, EFI_STATUS status, UINTN size, CHAR16 *data);
  EFI_STATUS UnloadImage(EFI_HANDLE image);
  EFI_STATUS LoadFile(const std::string &name, const std::string &so_path, EFI_IMAGE_ENTRY_POINT builtin,
                      EFI_HANDLE parent, const EFI_DEVICE_PATH_PROTOCOL *path, EFI_HANDLE *out);
  EFI_STATUS DxeDispatch();
  CoreImage *AsImage(EFI_HANDLE h) const;
  void Unload(CoreImage *img);
  std::string UniqueImageName(const std::string &name);
  std::vector<std::unique_ptr<CoreImage>> images;
  // Lookups that do not grow with the images a boot has loaded: the loaded images by handle,
  // the names given so far with the next number to try for each, the code and data by address.
  std::unordered_map<const CoreHandle *, CoreImage *> image_by_handle;
  std::unordered_map<std::string, uint64_t> image_names;
  std::map<uintptr_t, std::pair<uintptr_t, CoreImage *>> image_ranges;                       // by start: end, image
  const std::pair<const uintptr_t, std::pair<uintptr_t, CoreImage *>> *last_range = nullptr; // the last one found
  std::vector<CoreImage *> running; // images whose entry point is on the stack
  std::map<std::string, std::string> image_files;
  // Where drivers named without a path are found: HOST_IMAGE_DIR/<name>.so unless set otherwise.
  std::string driver_dir = HOST_IMAGE_DIR, driver_suffix = ".so";
  std::string last_load_error; // why the last LoadFile refused its file
  std::vector<NativeLoad> native_loads;
  std::map<std::string, EFI_IMAGE_ENTRY_POINT> builtin_files;
  std::deque<std::string> dispatch_queue;
  CoreImage *core_image = nullptr;
  // Host CPU time a native image may run without returning or calling the firmware.
  uint64_t native_cpu_ns = 5000000000; // kDefaultNativeCpuNs

  // ---- tables (core.cpp)
  EFI_STATUS InstallConfigurationTable(const EFI_GUID *guid, VOID *table);
  void RefreshCrcs();
  std::vector<uint8_t> crc_seen[4]; // what the boot, runtime, DXE and system tables' CRCs were last worked out over
  void RebuildHobs();
  EFI_STATUS ExitBootServices(EFI_HANDLE image, UINTN key);
  EFI_SYSTEM_TABLE st{};
  EFI_BOOT_SERVICES bs{};
  EFI_RUNTIME_SERVICES rt{};
  DXE_SERVICES dxe{};
  std::vector<EFI_CONFIGURATION_TABLE> config; // reserved so the pointer is stable
  // Words that read zero until written, from fresh pages: a boot writes a few KB of its HOB
  // storage, and clearing all of it up front cost more than the rest of the core's set-up.
  class ZeroedWords {
  public:
    ZeroedWords() = default;
    explicit ZeroedWords(size_t words);
    ~ZeroedWords();
    ZeroedWords(ZeroedWords &&other) noexcept;
    ZeroedWords &operator=(ZeroedWords &&other) noexcept;
    uint64_t *data() const {
      return words_;
    }
    size_t size() const {
      return size_;
    }

  private:
    uint64_t *words_ = nullptr;
    size_t size_ = 0, mapped_ = 0;
  };
  ZeroedWords hob_storage;
  size_t hob_bytes_used = 0;                    // how much of the storage the last RebuildHobs wrote
  std::vector<ZeroedWords> retired_hob_storage; // what the list held before it grew
  UINT32 boot_mode = BOOT_WITH_FULL_CONFIGURATION;
  std::vector<std::pair<EFI_GUID, std::vector<uint8_t>>> guid_hobs;
  std::vector<std::pair<uint16_t, std::vector<uint8_t>>> other_hobs; // type and the bytes after the header
  bool exited = false;
  bool exiting = false; // the exit-boot-services notifications run: the memory map is final
  uint64_t monotonic = 0;
  int64_t time_offset_s = 0;
  std::optional<BootEnded> reset;

  // ---- variables
  std::unique_ptr<Variables> vars;
  bool variable_write_ready = true;
  EFI_HANDLE variable_handle = nullptr;

private:
  std::unique_ptr<Machine> own_machine_;
  Machine *machine_;
};

std::string TplName(EFI_TPL tpl); // "TPL_NOTIFY", or the number

// The core of the boot in progress (set by Firmware's constructor).
Core *CurrentCore();

} // namespace sim
