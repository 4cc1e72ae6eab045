// The machine model of the laptop: virtual clock, I/O ports, MMIO windows, MSRs, CPUID, TSC.
//
// Nothing here ever sleeps or touches real hardware. Every access of the host HAL lands in the
// current machine (see CurrentMachine below); handlers registered by platform peers model the
// devices behind ports and windows.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace sim {

// Fixed addresses of the platform.
constexpr uint16_t kPmTimerPort = 0x1808;
constexpr uint64_t kPmTimerHz = 3579545;
constexpr uint16_t kPlatformStatusPort = 0x406;
constexpr uint64_t kPciExpressBase = 0xF8000000ull;
constexpr uint32_t kPciExpressBuses = 64; // 64 MB window, below the sideband window
constexpr uint64_t kSidebandBase = 0xFD000000ull;
constexpr uint64_t kSidebandSize = 0x01000000ull;
constexpr uint64_t kDefaultTscHz = 2400000000ull;
// A pause with no counter read before it lets this much virtual time pass.
constexpr uint64_t kPauseNs = 10;
// A spin on the TSC lets time pass in steps of 1/kTscSpinShare of the time already spun, so a
// wait ends at most that share late and costs a few hundred pauses whatever its length.
constexpr uint64_t kTscSpinShare = 64;

constexpr uint64_t PciExpressAddress(uint32_t bus, uint32_t dev, uint32_t fn, uint32_t reg) {
  return kPciExpressBase + ((uint64_t)bus << 20) + ((uint64_t)dev << 15) + ((uint64_t)fn << 12) + reg;
}
constexpr uint64_t SidebandAddress(uint8_t port_id, uint16_t offset) {
  return kSidebandBase | ((uint64_t)port_id << 16) | offset;
}

// A bus/device/function triple packed as bus << 8 | dev << 3 | fn.
constexpr uint32_t Bdf(uint32_t bus, uint32_t dev, uint32_t fn) {
  return (bus << 8) | (dev << 3) | fn;
}

// Thrown when the boot processor can never go on: it spins with nothing that could end the
// wait (no time passes but its own pauses, no device is touched), or a platform service stops
// the boot for good. The boot ends there with the reason in the report.
struct Halted {
  std::string Reason;
};

// Pauses in a row, with nothing else happening, after which a spinning processor is halted.
constexpr uint64_t kHaltSpins = 1000000;

struct CpuidRegs {
  uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0;
};

// One logical processor: its MSRs and the writes made to them.
struct Processor {
  uint32_t apic_id = 0;
  std::unordered_map<uint32_t, uint64_t> msrs;
  std::vector<std::pair<uint32_t, uint64_t>> msr_writes; // in order
  uint32_t microcode_revision = 0;                       // loaded into MSR 0x8B by CPUID leaf 1
  // Leaves of this processor's own, answered before the shared table (same subleaf rules).
  std::map<std::pair<uint32_t, uint32_t>, CpuidRegs> cpuid;
};

// One PCI function's 4 KB configuration space with its register hooks.
class PciFunction;
using PciReadHook = std::function<uint64_t(PciFunction &fn, uint16_t offset, uint32_t width)>;
using PciWriteHook = std::function<void(PciFunction &fn, uint16_t offset, uint32_t width, uint64_t value)>;

class PciFunction {
public:
  explicit PciFunction(uint32_t bdf) : bdf_(bdf) {
    space_.fill(0);
  }
  uint32_t bdf() const {
    return bdf_;
  }
  // The stored bytes, bypassing hooks (little endian, width 1, 2, 4 or 8).
  uint64_t RawRead(uint16_t offset, uint32_t width) const;
  void RawWrite(uint16_t offset, uint32_t width, uint64_t value);
  // Through the hooks, as the CPU sees it.
  uint64_t Read(uint16_t offset, uint32_t width);
  void Write(uint16_t offset, uint32_t width, uint64_t value);
  // Hooks cover [first, first + count); a later hook over the same bytes wins. Either may be
  // empty, which keeps the plain stored behaviour for that direction.
  void Hook(uint16_t first, uint16_t count, PciReadHook read, PciWriteHook write);
  size_t HookCount() const {
    return hooks_.size();
  }
  // Drops the hooks made after the first `count` (a platform reset takes a boot's own away).
  void KeepHooks(size_t count);
  // Writes seen through Write, in order: (offset, width, value).
  struct Written {
    uint16_t offset;
    uint32_t width;
    uint64_t value;
  };
  const std::vector<Written> &writes() const {
    return writes_;
  }

private:
  friend class Machine; // a platform reset puts the stored bytes back
  struct HookRange {
    uint16_t first, count;
    PciReadHook read;
    PciWriteHook write;
  };
  const HookRange *FindHook(uint16_t offset, bool for_write) const;
  uint32_t bdf_;
  std::array<uint8_t, 4096> space_;
  std::vector<HookRange> hooks_;
  // Per offset, 1 + the index of the hook that answers it (0: none); made at the first hook.
  std::unique_ptr<std::array<uint16_t, 4096>> read_hook_, write_hook_;
  std::vector<Written> writes_;
};

using IoReadHandler = std::function<uint64_t(uint16_t port, uint32_t width)>;
using IoWriteHandler = std::function<void(uint16_t port, uint32_t width, uint64_t value)>;
using MmioReadHandler = std::function<uint64_t(uint64_t address, uint32_t width)>;
using MmioWriteHandler = std::function<void(uint64_t address, uint32_t width, uint64_t value)>;
// Sideband handlers get the port id and the 16-bit register offset.
using SidebandReadHandler = std::function<uint64_t(uint8_t port_id, uint16_t offset, uint32_t width)>;
using SidebandWriteHandler = std::function<void(uint8_t port_id, uint16_t offset, uint32_t width, uint64_t value)>;

// One recorded write to a port, an MMIO address or an MSR.
struct MachineWrite {
  enum Kind { kIo, kMmio, kMsr } kind;
  uint64_t address; // port, physical address or MSR index
  uint32_t width;   // bytes (8 for MSRs)
  uint64_t value;
  uint32_t cpu; // processor index (MSRs)
  uint64_t time_ns;
};

// One access to a CMOS index or data port (0x70 to 0x73): the value written, or the value read.
struct CmosPortAccess {
  uint16_t port;
  bool write;
  uint8_t value;
};

// One access through the accessors below, as the record of the hardware a boot touched keeps it.
struct MachineAccess {
  enum Space : uint8_t { kIo, kCmos, kPci, kSideband, kMmio, kMsr, kCpuid } space;
  bool write;
  uint32_t width; // bytes (8 for MSRs, 0 for CPUID)
  // Port; CMOS bank << 8 | index; bdf << 12 | offset; sideband port id << 16 | offset; physical
  // address; MSR index; CPUID leaf << 32 | subleaf.
  uint64_t address;
  uint64_t value; // the value written (writes only)
  uint32_t cpu;   // processor index
};
// Told of every access through the accessors; `origin` is the code that made it (see
// AccessOrigin), nullptr for the platform's own. One observer for all machines.
using AccessObserver = void (*)(const MachineAccess &access, const void *origin);
AccessObserver SetAccessObserver(AccessObserver observer);

// Names the code on whose behalf the accesses made while it lives are made: the host HAL's
// caller, the faulting instruction of a native image.
class AccessOrigin {
public:
  explicit AccessOrigin(const void *code) : prev_(current_) {
    current_ = code;
  }
  ~AccessOrigin() {
    current_ = prev_;
  }
  AccessOrigin(const AccessOrigin &) = delete;
  AccessOrigin &operator=(const AccessOrigin &) = delete;
  static const void *Current() {
    return current_;
  }

private:
  static inline const void *current_ = nullptr;
  const void *prev_;
};

// What the machine models, for the list of registers no driver touched.
struct MachineInventory {
  std::vector<std::pair<uint16_t, uint32_t>> port_claims;                    // first port, count
  std::vector<std::pair<uint64_t, uint64_t>> mmio_claims;                    // base, size (the two windows left out)
  std::vector<uint32_t> pci_functions;                                       // bdf
  std::vector<std::pair<uint32_t, std::pair<uint16_t, uint16_t>>> pci_hooks; // bdf, first, count
  std::vector<uint32_t> sideband_registers;                                  // port id << 16 | dword offset
  std::vector<uint8_t> sideband_ports;                                       // ports with a handler
  std::vector<uint32_t> msrs;                                                // set on the boot processor
  std::vector<std::pair<uint32_t, uint32_t>> cpuid_leaves;                   // leaf, subleaf
  std::vector<uint16_t> cmos_bytes;                                          // bank << 8 | index, non-zero bytes
};

class Machine {
public:
  Machine();
  Machine(const Machine &) = delete;
  Machine &operator=(const Machine &) = delete;

  // Makes this machine the same machine as `other` (state shared from now on): a firmware
  // created for each boot takes over the platform's machine this way.
  void ShareWith(Machine &other) {
    s_ = other.s_;
  }

  // Virtual time in nanoseconds since power-on; nothing in the host firmware ever sleeps.
  uint64_t NowNs() const {
    return s_->now_ns;
  }
  // Time passing outside a spin loop (Stall, timers): a spin after it starts afresh.
  void AdvanceNs(uint64_t ns) {
    s_->now_ns += ns;
    s_->last_read = Counter::kNone;
    s_->spins = 0;
  }

  // Time-stamp counter: ticks at TscHz from virtual time zero.
  uint64_t TscHz() const {
    return s_->tsc_hz;
  }
  void SetTscHz(uint64_t hz) {
    s_->tsc_hz = hz;
  }
  uint64_t ReadTsc();
  // A spin-loop pause. Polling costs no host time: after a read of the PM timer the clock moves
  // to the instant its count next changes; after a read of the TSC it moves on by a share of the
  // time spun so far (kTscSpinShare); after anything else by kPauseNs.
  // A processor that only ever pauses is halted (Halted is thrown).
  void Pause();
  // ACPI PM timer count at the current virtual time (24 bits).
  uint32_t PmTimer() const;
  // A timer that does not count: its port reads all ones, as on machines without one.
  void SetPmTimerStuck(bool stuck) {
    s_->pm_timer_stuck = stuck;
  }

  // I/O ports. A handler claims [first, first + count); a later claim over the same port wins.
  // Reads of an unclaimed port give all ones; writes to one are dropped (and recorded).
  void ClaimIo(uint16_t first, uint32_t count, IoReadHandler read, IoWriteHandler write);
  uint64_t IoRead(uint16_t port, uint32_t width);
  void IoWrite(uint16_t port, uint32_t width, uint64_t value);

  // CMOS: bank 0 through 0x70/0x71 (index bits 0-6, bit 7 is the NMI mask), bank 1 (the upper
  // bank) through 0x72/0x73 with a full 8-bit index. Kept across resets, as the battery keeps it.
  uint8_t Cmos(int bank, uint8_t index) const {
    return s_->cmos[bank & 1][index];
  }
  void SetCmos(int bank, uint8_t index, uint8_t value) {
    s_->cmos[bank & 1][index] = value;
  }
  // Port 0x406: a plain 16-bit register the platform sets.
  uint16_t PlatformStatus() const {
    return s_->status_406;
  }
  void SetPlatformStatus(uint16_t value) {
    s_->status_406 = value;
  }

  // MMIO. Windows claim [base, base + size); later claims win. Unclaimed reads give all ones.
  void ClaimMmio(uint64_t base, uint64_t size, MmioReadHandler read, MmioWriteHandler write);
  uint64_t MmioRead(uint64_t address, uint32_t width);
  void MmioWrite(uint64_t address, uint32_t width, uint64_t value);

  // PCI Express configuration space. A function exists once AddPci made it; absent functions
  // read all ones and drop writes, as on a real bus.
  PciFunction &AddPci(uint32_t bdf);
  PciFunction *Pci(uint32_t bdf);
  // Convenience for descriptions: vendor and device id at offsets 0 and 2.
  PciFunction &AddPciDevice(uint32_t bdf, uint16_t vendor, uint16_t device);

  // PCH sideband window: a handler per port id; without one, a port is a plain register file
  // whose unset registers read all ones.
  void ClaimSideband(uint8_t port_id, SidebandReadHandler read, SidebandWriteHandler write);
  void SetSideband32(uint8_t port_id, uint16_t offset, uint32_t value);
  uint32_t Sideband32(uint8_t port_id, uint16_t offset) const;

  // Processors. Processor 0 is the boot processor; MSR and CPUID accesses go to the current one.
  void SetProcessorCount(size_t count);
  size_t ProcessorCount() const {
    return s_->cpus.size();
  }
  Processor &Cpu(size_t index) {
    return s_->cpus.at(index);
  }
  size_t CurrentProcessor() const {
    return s_->current_cpu;
  }
  void SetCurrentProcessor(size_t index) {
    s_->current_cpu = index < s_->cpus.size() ? index : 0;
  }
  // Sets an MSR on every processor (description defaults).
  void SetMsrAll(uint32_t index, uint64_t value);
  uint64_t ReadMsr(uint32_t index);
  void WriteMsr(uint32_t index, uint64_t value);

  // CPUID table shared by all processors; leaf 1 EBX bits 31-24 and leaf 0xB EDX carry each
  // processor's APIC id. Leaves not in the table give zeros. A subleaf entry of kAnySubleaf
  // answers every subleaf of its leaf that has no entry of its own.
  static constexpr uint32_t kAnySubleaf = 0xFFFFFFFFu;
  void SetCpuid(uint32_t leaf, uint32_t subleaf, CpuidRegs regs) {
    s_->cpuid[{leaf, subleaf}] = regs;
  }
  CpuidRegs Cpuid(uint32_t leaf, uint32_t subleaf);

  // Every write made through the accessors above, in order.
  const std::vector<MachineWrite> &writes() const {
    return s_->writes;
  }
  void ClearWrites() {
    s_->writes.clear();
  }
  // Every access to the CMOS ports, reads too, in order (cleared at a platform reset).
  const std::vector<CmosPortAccess> &cmos_accesses() const {
    return s_->cmos_log;
  }

  // What a platform reset does to the machine: processors (their count, MSRs, CPUID entries,
  // microcode revision), the shared CPUID table, the TSC frequency, the PM timer and device
  // registers (PCI configuration spaces and their hooks, sideband registers, the register at
  // 0x406) return to what they were when SnapshotPowerOn was taken, PCI functions added since
  // are gone, write logs are cleared, and every OnReset action runs (for models that keep state
  // beyond their registers). CMOS, time, port and window claims stay.
  void SnapshotPowerOn();
  void ResetPlatform();
  // Everything the model describes, sorted (sim/machine/inventory.cpp).
  MachineInventory Inventory() const;
  void OnReset(std::function<void()> action);

private:
  struct IoClaim {
    uint16_t first;
    uint32_t count;
    IoReadHandler read;
    IoWriteHandler write;
  };
  struct MmioClaim {
    uint64_t base, size;
    MmioReadHandler read;
    MmioWriteHandler write;
  };
  struct SidebandClaim {
    SidebandReadHandler read;
    SidebandWriteHandler write;
  };
  // The counter the processor read last, which a pause waits on.
  enum class Counter : uint8_t { kNone, kPmTimer, kTsc };
  // Claims are found in constant time: ports through pages of 256 ports, the MMIO space below
  // 4 GB through 1 MB granules. Entries hold 1 + the claim's index, 0 when unclaimed.
  static constexpr uint64_t kGranuleShift = 20;
  static constexpr size_t kGranules = (size_t)((1ull << 32) >> kGranuleShift);
  static constexpr uint16_t kMixedGranule = 0xFFFF; // claims end inside it: search the list
  using PortPage = std::array<uint16_t, 256>;
  struct State {
    uint64_t now_ns = 0;
    uint64_t spins = 0; // pauses since anything else happened
    uint64_t tsc_hz = kDefaultTscHz;
    bool pm_timer_stuck = false;
    Counter last_read = Counter::kNone;
    uint64_t spin_start_ns = 0; // when the current spin on the TSC began
    std::vector<IoClaim> io;
    std::array<std::unique_ptr<PortPage>, 256> io_pages;
    std::vector<MmioClaim> mmio;
    std::vector<uint16_t> mmio_granules = std::vector<uint16_t>(kGranules, 0);
    uint8_t cmos_index[2] = {0, 0};
    uint8_t cmos[2][256] = {};
    std::vector<CmosPortAccess> cmos_log;
    uint16_t status_406 = 0;
    std::map<uint32_t, std::unique_ptr<PciFunction>> pci;
    std::unordered_map<uint32_t, PciFunction *> pci_index;
    std::array<SidebandClaim, 256> sideband_claims;
    std::unordered_map<uint32_t, uint32_t> sideband_regs; // port id << 16 | dword offset
    std::vector<Processor> cpus;
    bool snapshot_taken = false;
    std::vector<Processor> cpu_snapshot;
    std::map<std::pair<uint32_t, uint32_t>, CpuidRegs> cpuid_snapshot;
    uint64_t tsc_hz_snapshot = kDefaultTscHz;
    bool pm_timer_stuck_snapshot = false;
    struct PciSnapshot {
      std::array<uint8_t, 4096> space;
      size_t hooks;
    };
    std::map<uint32_t, PciSnapshot> pci_snapshot;
    std::unordered_map<uint32_t, uint32_t> sideband_snapshot;
    uint16_t status_406_snapshot = 0;
    std::vector<std::function<void()>> on_reset;
    size_t current_cpu = 0;
    std::map<std::pair<uint32_t, uint32_t>, CpuidRegs> cpuid;
    std::vector<MachineWrite> writes;
    uint16_t pm_timer_claim = 0; // the PM timer's own claim (1 + its index)
    // The PM timer's ticks at ticks_ns, the last instant they were worked out for.
    uint64_t ticks_ns = 0, ticks = 0;
  };
  // 1 + the index of the claim that answers a port, 0 when none does.
  uint16_t IoEntry(uint16_t port) const {
    const auto &page = s_->io_pages[port >> 8];
    return page ? (*page)[port & 0xFF] : 0;
  }
  const IoClaim *FindIo(uint16_t port) const {
    uint16_t entry = IoEntry(port);
    return entry ? &s_->io[entry - 1] : nullptr;
  }
  __attribute__((visibility("hidden"))) static uint64_t PmTimerRead(State &s, uint16_t port, uint32_t width);
  __attribute__((visibility("hidden"))) static uint64_t TicksNow(State &s);
  const MmioClaim *FindMmio(uint64_t address) const;
  void Record(MachineWrite::Kind kind, uint64_t address, uint32_t width, uint64_t value);
  // Tells the access observer, if any, of one access (the one place accessors report to). A
  // plain one is told here; a window's or a CMOS data port's is decoded first.
  void Touch(MachineAccess::Space space, bool write, uint32_t width, uint64_t address, uint64_t value = 0) const {
    if (!observer_) {
      return;
    }
    if (space == MachineAccess::kMmio || (space == MachineAccess::kIo && (address == 0x71 || address == 0x73))) {
      TouchDecoded(space, write, width, address, value);
      return;
    }
    observer_({space, write, width, address, value, (uint32_t)s_->current_cpu}, AccessOrigin::Current());
  }
  __attribute__((visibility("hidden"))) void TouchDecoded(MachineAccess::Space space, bool write, uint32_t width,
                                                          uint64_t address, uint64_t value) const;
  friend AccessObserver SetAccessObserver(AccessObserver observer);
  static inline AccessObserver observer_ = nullptr; // one for all machines
  static uint64_t PciWindowRead(State &s, uint64_t address, uint32_t width);
  static void PciWindowWrite(State &s, uint64_t address, uint32_t width, uint64_t value);
  static uint64_t SidebandRead(State &s, uint64_t address, uint32_t width);
  static void SidebandWrite(State &s, uint64_t address, uint32_t width, uint64_t value);
  static uint32_t SidebandReg(const State &s, uint8_t port_id, uint16_t offset);
  std::shared_ptr<State> s_;
};

// The machine the host HAL's accesses go to: the one set with SetCurrentMachine if any (unit
// tests without a firmware), else the running boot's (SetRunningMachine), else a spare machine
// so a stray access never crashes.
Machine &CurrentMachine();
// The layer above names the machine of the boot in progress (nullptr: no boot runs). Returns
// the previous one.
Machine *SetRunningMachine(Machine *machine);
// Sets (or with nullptr clears) the machine override; returns the previous override.
Machine *SetCurrentMachine(Machine *machine);

// Where a timer interrupt is taken: after each access a driver makes to the hardware (ports,
// MMIO, MSRs, CPUID, the TSC, a pause), the firmware above is asked whether one is due and, if so,
// takes it before the driver's next instruction. The source is registered by the layer above.
struct InterruptSource {
  bool (*pending)() = nullptr; // cheap: is a tick due that the current TPL lets through?
  void (*take)() = nullptr;    // runs what is due; may throw to end the boot
};
void SetInterruptSource(InterruptSource source);
bool InterruptPending();
void TakeInterrupt();

// Scoped override for tests.
class ScopedMachine {
public:
  explicit ScopedMachine(Machine &m) : prev_(SetCurrentMachine(&m)) {}
  ~ScopedMachine() {
    SetCurrentMachine(prev_);
  }
  ScopedMachine(const ScopedMachine &) = delete;
  ScopedMachine &operator=(const ScopedMachine &) = delete;

private:
  Machine *prev_;
};

} // namespace sim
