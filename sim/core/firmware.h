// The host firmware core: one boot of the platform. Boot services, runtime services, DXE
// services, configuration tables, HOBs, variables, images, the trace and fault injection.
// Driver images reach it only through the tables; tests and tools use this class.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "sim/core/faults.h"
#include "sim/machine/machine.h"
#include "uefi/hob.h"
#include "uefi/tables.h"

namespace sim {

// ---------------------------------------------------------------------------------------------
// Small helpers shared by the host firmware.
bool GuidEq(const EFI_GUID &a, const EFI_GUID &b);
bool GuidLess(const EFI_GUID &a, const EFI_GUID &b);
std::string Hex(uint64_t v, int digits = 0); // "0x1F", zero-padded to digits
int HexDigitValue(char c);                   // 0 to 15 for a hexadecimal digit, else -1
std::string GuidText(const EFI_GUID &g);     // "8BE4DF61-93CA-11D2-AA0D-00E098032B8C"
std::string StatusText(EFI_STATUS s);        // "Success", "Not Found", ... or "0x..."
std::string Narrow(std::u16string_view s);   // UTF-16 to UTF-8 (half a surrogate pair: U+FFFD)
std::u16string Wide(std::string_view s);     // UTF-8 to UTF-16 (a byte that is not UTF-8: Latin-1)
// One UTF-8 sequence at s[i]: its length, with the code point; 0 when the bytes there are not
// UTF-8 (cut short, overlong, a surrogate, past U+10FFFF).
size_t Utf8Sequence(std::string_view s, size_t i, uint32_t *cp);
// UTF-8 to UTF-16 with surrogate pairs; false, with where, at the first byte that is not UTF-8.
bool Utf8ToUtf16(std::string_view s, std::u16string *out, size_t *bad_at = nullptr);
std::u16string WideFrom(const CHAR16 *s, size_t max = 1u << 20); // NUL-terminated, bounded
uint32_t Crc32(const void *data, size_t size);                   // the UEFI CRC32 (IEEE 802.3)
uint16_t Get16(const uint8_t *p);                                // little-endian reads of bytes a
uint32_t Get32(const uint8_t *p);                                // driver wrote
uint64_t Get64(const uint8_t *p);
std::string DevicePathText(const EFI_DEVICE_PATH_PROTOCOL *path); // short rendering for the trace

// Files the host firmware reads whole (descriptions, driver images): only a regular file of at
// most max_bytes. A FIFO, a directory or a device is refused before anything is read from it,
// since reading it might block or never end. detail: the system's reason (kUnreadable) or what
// the file is, "a FIFO" (kNotRegular).
enum class FileProblem { kNone, kUnreadable, kNotRegular, kTooLarge };
FileProblem CheckRegularFile(const std::string &path, uint64_t max_bytes, std::string *detail);
FileProblem ReadRegularFile(const std::string &path, uint64_t max_bytes, std::vector<char> *out, std::string *detail);
// The largest driver image file the core loads.
constexpr uint64_t kMaxImageFileBytes = 64ull << 20;

// Thrown by ResetSystem: the boot is over and the caller never regains control.
struct BootEnded {
  EFI_RESET_TYPE Type;
  EFI_STATUS Status;
  std::vector<uint8_t> Data; // ResetData as passed
};

// Thrown when the boot cannot go on (WaitForEvent on events nothing can ever signal).
struct BootHung {
  std::string Reason;
};

// ---------------------------------------------------------------------------------------------
// Variables.
struct Variable {
  std::u16string Name;
  EFI_GUID Guid;
  UINT32 Attributes;
  std::vector<uint8_t> Data;
};

// Non-volatile variables kept across simulated resets. Owned by the caller, handed to each new
// Firmware; only variables with EFI_VARIABLE_NON_VOLATILE live here.
// Variables in the order they were first stored, found by name and GUID in constant time.
class NvStore {
public:
  const Variable *Find(std::u16string_view name, const EFI_GUID &guid) const;
  Variable *FindMutable(std::u16string_view name, const EFI_GUID &guid);
  void Put(Variable v); // replaces a variable of the same name and GUID, keeps its place
  bool Erase(std::u16string_view name, const EFI_GUID &guid);
  const std::list<Variable> &All() const {
    return vars_;
  }
  size_t Count() const {
    return vars_.size();
  }
  void Clear() {
    vars_.clear();
    index_.clear();
  }

private:
  static std::string Key(std::u16string_view name, const EFI_GUID &guid);
  std::list<Variable> vars_;
  std::unordered_map<std::string, std::list<Variable>::iterator> index_;
};

class Firmware;

// The variable store of one boot: the NvStore's variables plus the volatile ones.
class Variables {
public:
  // The most one variable holds: its name (UCS-2, with the NUL) and its data, in bytes.
  static constexpr size_t kMaxVariableSize = 0x10000;
  explicit Variables(Firmware &fw, NvStore *nv);
  // Reads a variable; nullopt when absent.
  std::optional<std::vector<uint8_t>> Get(std::u16string_view name, const EFI_GUID &guid,
                                          UINT32 *attributes = nullptr) const;
  bool Exists(std::u16string_view name, const EFI_GUID &guid) const;
  // Writes through the same rules and fault injection as SetVariable (recorded in the trace).
  EFI_STATUS Set(std::u16string_view name, const EFI_GUID &guid, UINT32 attributes, const void *data, size_t size);
  // Set-up: stores a variable as it stands, no rules, no faults (recorded in the trace).
  void Put(std::u16string_view name, const EFI_GUID &guid, UINT32 attributes, std::vector<uint8_t> data);
  bool Erase(std::u16string_view name, const EFI_GUID &guid);
  std::vector<Variable> List() const; // in GetNextVariableName order
  // Write-protects runtime writes of one variable (SetVariable answers EFI_WRITE_PROTECTED).
  void SetReadOnly(std::u16string_view name, const EFI_GUID &guid, bool read_only = true);

  // The services behind the runtime services table.
  EFI_STATUS GetVariable(const CHAR16 *name, const EFI_GUID *guid, UINT32 *attributes, UINTN *size, VOID *data);
  EFI_STATUS GetNextVariableName(UINTN *size, CHAR16 *name, EFI_GUID *guid);
  EFI_STATUS SetVariable(const CHAR16 *name, const EFI_GUID *guid, UINT32 attributes, UINTN size, const VOID *data);
  EFI_STATUS QueryVariableInfo(UINT32 attributes, UINT64 *max_storage, UINT64 *remaining, UINT64 *max_size);
  NvStore &Store() {
    return *nv_;
  }

private:
  Variable *FindMutable(std::u16string_view name, const EFI_GUID &guid);
  const Variable *FindConst(std::u16string_view name, const EFI_GUID &guid) const;
  EFI_STATUS Write(std::u16string_view name, const EFI_GUID &guid, UINT32 attributes, const void *data, size_t size,
                   bool from_service);
  Firmware &fw_;
  NvStore *nv_;
  std::unique_ptr<NvStore> own_nv_; // used when the boot was given no store
  NvStore volatile_;                // the same keyed list, lost with the boot
  std::vector<std::pair<std::u16string, EFI_GUID>> read_only_;
};

// ---------------------------------------------------------------------------------------------
// A name in the trace (a service, an image, "platform"). Each text is kept once for the life of
// the process, so a record copies and compares a pointer; it reads as the text it was made from.
class TraceName {
public:
  TraceName() = default;
  TraceName(std::string_view s) : p_(s.empty() ? nullptr : Keep(s)) {}
  TraceName(const char *s) : TraceName(std::string_view(s)) {}
  TraceName(const std::string &s) : TraceName(std::string_view(s)) {}
  const std::string &str() const {
    return p_ ? *p_ : kEmpty;
  }
  operator const std::string &() const {
    return str();
  }
  operator std::string_view() const {
    return str();
  }
  const char *c_str() const {
    return str().c_str();
  }
  bool empty() const {
    return !p_;
  }
  size_t size() const {
    return str().size();
  }
  friend bool operator==(const TraceName &a, const TraceName &b) {
    return a.p_ == b.p_;
  }
  friend bool operator==(const TraceName &a, std::string_view b) {
    return a.str() == b;
  }
  friend bool operator==(const TraceName &a, const char *b) {
    return a.str() == b;
  }
  friend bool operator==(const TraceName &a, const std::string &b) {
    return a.str() == b;
  }
  friend bool operator<(const TraceName &a, const TraceName &b) {
    return a.str() < b.str();
  }
  friend std::string operator+(const TraceName &a, std::string_view b) {
    return std::string(a.str()).append(b);
  }
  friend std::string operator+(std::string_view a, const TraceName &b) {
    return std::string(a).append(b.str());
  }
  friend std::ostream &operator<<(std::ostream &o, const TraceName &n);

private:
  static const std::string *Keep(std::string_view s);
  static const std::string kEmpty;
  const std::string *p_ = nullptr;
};

// ---------------------------------------------------------------------------------------------
// The trace: one record per call of interest.
struct TraceRecord {
  uint64_t Seq = 0;
  uint64_t TimeNs = 0; // virtual time of the call
  TraceName Service;   // "SetVariable", "LocateProtocol", "PoolLeak", ...
  TraceName Caller;    // image name, "core" or "platform"
  // The arguments as text. A record may keep its first arguments in Numbers instead, spelled
  // only when read: AllArgs(), Arg() and Text() see both.
  std::vector<std::pair<std::string, std::string>> Args;
  bool HasStatus = false;
  EFI_STATUS Status = EFI_SUCCESS;
  bool Problem = false; // a misuse found by the core (leak, double free, bad TPL, ...)

  // Arguments kept as they were passed: the pool calls make most of a boot's records, and
  // nearly all of them are only counted, never read.
  struct Number {
    enum Form : uint8_t { kNone, kDecimal, kHex, kText };
    const char *key = nullptr; // a literal
    Form form = kNone;
    uint64_t value = 0; // kText: the text is NumberText
  };
  static constexpr size_t kNumbers = 3;
  Number Numbers[kNumbers];
  TraceName NumberText;

  TraceRecord() = default;
  // A record of numbers with its status, each field written once.
  TraceRecord(uint64_t time, TraceName service, TraceName caller, const Number (&numbers)[kNumbers], EFI_STATUS st,
              TraceName text)
      : TimeNs(time), Service(service), Caller(caller), HasStatus(true),
        Status(st), Numbers{numbers[0], numbers[1], numbers[2]}, NumberText(text) {}

  std::vector<std::pair<std::string, std::string>> AllArgs() const; // Numbers spelled, then Args
  std::string Arg(std::string_view key) const;                      // "" when absent
  std::string Text() const;                                         // one printable line
};

class Trace {
public:
  TraceRecord &Add(TraceRecord r);
  // The same in two halves, for the calls made thousands of times a boot: Open gives a blank
  // record at the end, to be filled in place, and Close adds it as Add would.
  TraceRecord &Open() {
    if (records_.capacity() == 0) {
      // A full screen makes some seventeen thousand; room that is never used costs no memory.
      records_.reserve(kReserved);
    }
    return records_.emplace_back();
  }
  // Open with the record made at once from its fields.
  template <class... Fields> TraceRecord &Open(Fields &&...fields) {
    if (records_.capacity() == 0) {
      records_.reserve(kReserved);
    }
    return records_.emplace_back(std::forward<Fields>(fields)...);
  }
  TraceRecord &Close() {
    TraceRecord &r = records_.back();
    r.Seq = ++seq_;
    if (r.Caller.empty() && stamp_) {
      stamp_(r);
    }
    if (listener_) {
      listener_(r);
    }
    return r;
  }
  const std::vector<TraceRecord> &Records() const {
    return records_;
  }
  std::vector<const TraceRecord *> Find(std::string_view service) const;
  // Records of a service whose argument `key` equals `value`.
  std::vector<const TraceRecord *> Find(std::string_view service, std::string_view key, std::string_view value) const;
  size_t Count(std::string_view service) const;
  std::vector<const TraceRecord *> Problems() const;
  std::vector<std::string> Lines(bool verbose = false) const; // verbose adds pool, TPL and lookups
  // Called for every new record (bootsim prints as the boot goes).
  // Fills the caller and the virtual time of a record added without a caller (the core sets it).
  void SetStamp(std::function<void(TraceRecord &)> fn) {
    stamp_ = std::move(fn);
  }
  void SetListener(std::function<void(const TraceRecord &)> fn) {
    listener_ = std::move(fn);
  }
  void Clear() {
    records_.clear();
  }
  // Room for n records in all: a process forked in the middle of a boot then adds its own
  // without first moving (and so copying) every record before them.
  void Reserve(size_t n) {
    records_.reserve(n);
  }
  static bool IsVerboseService(std::string_view service);
  static bool IsVerboseService(const TraceName &service); // the same, faster

private:
  static constexpr size_t kReserved = 65536;
  std::vector<TraceRecord> records_;
  uint64_t seq_ = 0;
  std::function<void(const TraceRecord &)> listener_;
  std::function<void(TraceRecord &)> stamp_;
};

// ---------------------------------------------------------------------------------------------
// Live allocations, for leak checks.
struct Allocation {
  const void *Address;
  size_t Size; // bytes (pool) or pages * 4096
  EFI_MEMORY_TYPE Type;
  bool Pages;
  std::string Owner; // image that allocated it (or received it from the core)
};

// What the loader changed in the mapping of a PE32+ file it ran natively (the file itself is
// never changed). Only offsets and sizes: the mapping's host address differs from run to run.
struct NativeLoad {
  std::string File;            // file name, e.g. bootpolicy.efi
  uint64_t FileBytes = 0;      // size of the file
  uint32_t ImageBytes = 0;     // size of the mapping
  uint64_t PreferredBase = 0;  // the ImageBase the file was linked for
  uint32_t ImageBaseField = 0; // header offset of the ImageBase field, rewritten to the mapping's address
  uint32_t Fixups = 0;         // DIR64 relocations applied
  std::string Unwind;          // where its unwind tables came from: "bootpolicy.debug", "the file", "none"
  size_t Functions = 0;        // functions they describe
  struct Patch {
    uint32_t Offset;      // image offset of the instruction
    std::string From, To; // e.g. cpuid -> ud2
  };
  std::vector<Patch> Patches;
  // Calls of functions that begin with a hardware instruction, pointed at copies that call
  // the machine model without a trap: call sites and the functions they call.
  uint32_t ServedCalls = 0, ServedFunctions = 0;
  struct Region {
    std::string Name;       // section name, or "headers"
    uint32_t Offset, Bytes; // page aligned, as protected
    std::string Protection; // r--, r-x or rw-
  };
  std::vector<Region> Regions;
};

class Core; // the private implementation (sim/core/)
class BootRecorder;

// One boot. Every service call is attributed to the image it came from: by the return address
// when it lies in a loaded host image, else to the image whose entry point or notification is
// running, else to "platform" (tests, tools and the platform's own services).

class Firmware {
public:
  // Without a store the boot keeps its own (lost with it); without a machine it owns a fresh one.
  // Pass the same store and machine to the next Firmware to model a reset.
  explicit Firmware(NvStore *nv = nullptr, Machine *machine = nullptr);
  ~Firmware(); // reports leaks per image into the trace; never throws
  Firmware(const Firmware &) = delete;
  Firmware &operator=(const Firmware &) = delete;

  static Firmware *Current(); // the boot in progress, or nullptr

  EFI_SYSTEM_TABLE *SystemTable();
  EFI_BOOT_SERVICES *BootServices();
  EFI_RUNTIME_SERVICES *RuntimeServices();
  DXE_SERVICES *DxeServices();
  Machine &machine();

  // Set-up, before or while drivers run.
  void SetBootMode(UINT32 mode); // PHIT BootMode of the HOB list
  UINT32 BootMode() const;
  void AddGuidHob(const EFI_GUID &guid, const void *data, size_t size);
  // A HOB of another type (a capsule HOB, ...): `body` is what follows the 8-byte header.
  void AddHob(UINT16 type, const void *body, size_t size);
  void *HobList(); // PHIT first, GUID HOBs in order of addition, end HOB
  // Installs through the InstallProtocolInterface path (notifications fire); returns the handle
  // (a new one when `handle` is null), or null on failure.
  EFI_HANDLE InstallProtocol(EFI_HANDLE handle, const EFI_GUID &guid, void *iface);
  EFI_STATUS UninstallProtocol(EFI_HANDLE handle, const EFI_GUID &guid, void *iface);
  EFI_STATUS InstallConfigTable(const EFI_GUID &guid, void *table);
  void *FindConfigTable(const EFI_GUID &guid) const;
  void SetSystemTableRevision(UINT32 revision);
  // Recomputes the CRC32 of the system table and service table headers after a change.
  void RefreshTableCrcs();
  // Non-volatile writes become possible when EFI_VARIABLE_WRITE_ARCH_PROTOCOL is installed. The
  // core installs it (and EFI_VARIABLE_ARCH_PROTOCOL) at start; false takes it away again, and
  // SetVariable then answers EFI_UNSUPPORTED until it is set back to true (which installs it).
  void SetVariableWriteReady(bool ready);
  // Extra memory map descriptors the platform reports (firmware reserved areas, MMIO, ...).
  void AddMemoryDescriptor(EFI_MEMORY_TYPE type, EFI_PHYSICAL_ADDRESS start, UINT64 pages);
  // Called by ConnectController for the controller (after driver binding, if any); returns the
  // status ConnectController answers. Without one, ConnectController answers EFI_NOT_FOUND
  // unless a driver binding started on the controller.
  using ConnectHandler = std::function<EFI_STATUS(EFI_HANDLE controller, EFI_HANDLE *drivers,
                                                  EFI_DEVICE_PATH_PROTOCOL *remaining, bool recursive)>;
  void SetConnectHandler(ConnectHandler fn);
  using DisconnectHandler = std::function<EFI_STATUS(EFI_HANDLE controller, EFI_HANDLE driver, EFI_HANDLE child)>;
  void SetDisconnectHandler(DisconnectHandler fn);
  // Called while WaitForEvent has nothing ready and no timer is armed; returns false when
  // nothing will ever happen (the boot then hangs: BootHung).
  void SetIdleHandler(std::function<bool()> fn);

  // Images.
  // HOST_IMAGE_DIR "/" name ".so"; a name containing '/' is taken as a path.
  EFI_STATUS LoadHostImage(const std::string &name, EFI_HANDLE *image);
  // Where drivers named without a path are found, for LoadHostImage, Dispatch and file paths
  // LoadImage resolves: HOST_IMAGE_DIR and ".so" by default, EFI_IMAGE_DIR and ".efi" for the
  // shipped PE32+ images (run natively; a file starting with MZ always is).
  void SetDriverImages(const std::string &dir, const std::string &suffix);
  // Why the last load of a file was refused ("" when it was not, or the file was not found).
  std::string LastLoadError() const;
  // Each PE32+ file this boot mapped and ran natively, in load order.
  std::vector<NativeLoad> NativeLoads() const;
  // Host CPU time a native image may run without returning or calling the firmware before the
  // boot is stopped naming where it was (5 s by default).
  void SetNativeCpuLimit(uint64_t ns);
  // Leaves at most `bytes` of the memory free now to the rest of the boot (a machine short of
  // memory): pool and pages, the core's records of loaded images among them, run out sooner.
  void LimitFreeMemory(uint64_t bytes);
  // An image whose entry point is a function of the caller (a platform driver or a test fake).
  EFI_STATUS LoadBuiltinImage(const std::string &name, EFI_IMAGE_ENTRY_POINT entry, EFI_HANDLE *image);
  EFI_STATUS StartImage(EFI_HANDLE image); // calls the entry point, returns its status
  // LoadImage by device path: the last file path node's text (directories and extension dropped)
  // names the image; a name registered here wins over HOST_IMAGE_DIR/<name>.so.
  void RegisterImageFile(const std::string &file_name, const std::string &so_path);
  void RegisterBuiltinImageFile(const std::string &file_name, EFI_IMAGE_ENTRY_POINT entry);
  // Queues a driver for DXE services Dispatch (name as for LoadHostImage).
  void QueueDriver(const std::string &name);
  std::string ImageName(EFI_HANDLE image) const; // "" when not an image
  EFI_HANDLE FindImage(const std::string &name) const;
  EFI_HANDLE CoreImageHandle() const;

  // Events.
  // As another driver would: CreateEventEx + SignalEvent + CloseEvent; notifications run by TPL.
  void SignalGroup(const EFI_GUID &group);
  EFI_TPL Tpl() const;
  // Advances virtual time, firing timer events as their time comes.
  void AdvanceTime(uint64_t ns);
  // The period of the firmware's timer tick: a timer's expiry is noticed on the next tick (0, the
  // default: at the expiry itself), and a zero-period timer fires every tick (1 ms without one).
  void SetTimerPeriod(uint64_t ns);

  // Variables (the same store GetVariable/SetVariable use).
  Variables &variables();
  NvStore &nv();

  // Handles and protocols, for tests and reports (hidden protocols included).
  std::vector<EFI_HANDLE> Handles() const;
  std::vector<EFI_HANDLE> HandlesWith(const EFI_GUID &guid) const;
  void *Interface(EFI_HANDLE handle, const EFI_GUID &guid) const;
  // A handle as the trace names it ("#7 PciRoot(0x0)/...").
  std::string HandleText(EFI_HANDLE handle) const;

  // Memory.
  std::vector<Allocation> LiveAllocations() const;
  size_t LiveBytes(const std::string &owner) const; // pool bytes still held by an image
  // Leaks: live pool and page blocks that nothing live reaches, per owning image (every loaded
  // image is listed, 0 when it leaked nothing). A conservative scan, as leak checkers do: every
  // aligned 8-byte word of the images' data, of what the core holds for them (protocol
  // interfaces, event contexts, configuration tables, the system table, the loaded image
  // records) and, in turn, of every block reached is taken as a pointer when it points into a
  // live block.
  std::map<std::string, size_t> UnreachableBlocks() const;
  bool IsPool(const void *p) const;

  // Diagnostics.
  Trace &trace();
  // Spans, the virtual time charged to them and the hardware each image touched (observe.h).
  BootRecorder &recorder();
  Faults &faults();
  std::optional<BootEnded> reset() const; // the reset that ended the boot, if any
  bool BootServicesExited() const;

  // Which image called: the loaded image whose code holds `return_address` (a service's
  // __builtin_return_address(0)), else the image whose entry point or notification is running,
  // else "platform".
  std::string CallerName(const void *return_address);
  // The image the running service call is attributed to ("platform" outside any call).
  std::string Caller() const;
  // A trace record of a platform service, attributed to the running image at the current
  // virtual time (models use these rather than filling records themselves).
  TraceRecord &Record(std::string service, std::vector<std::pair<std::string, std::string>> args);
  TraceRecord &Record(std::string service, std::vector<std::pair<std::string, std::string>> args, EFI_STATUS status);
  // The same, marked as a misuse found by the firmware.
  void Problem(std::string service, std::vector<std::pair<std::string, std::string>> args);

private:
  friend class Variables;
  Core &core() {
    return *core_;
  }
  std::unique_ptr<Core> core_;
  Firmware *prev_ = nullptr;
};

} // namespace sim
