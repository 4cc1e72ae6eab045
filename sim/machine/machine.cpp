// The machine model: ports, windows, processors and the virtual clock.
#include "sim/machine/machine.h"

#include <algorithm>

namespace sim {
namespace {

// A shift by 64 is undefined in C++, so widths of 8 and up are answered apart; width 2 gives (1 <<
// 16) - 1 = 0xFFFF.
uint64_t WidthMask(uint32_t width) {
  return width >= 8 ? ~0ull : ((1ull << (width * 8)) - 1);
}

bool ValidWidth(uint32_t width) {
  return width == 1 || width == 2 || width == 4 || width == 8;
}

// The PM timer's ticks since time zero, ns * Hz / 10^9 (low 64 bits): whole seconds and the
// rest apart, so no 128-bit division runs on each poll.
uint64_t PmTicks(uint64_t ns) {
  // A whole second is a whole number of ticks, so the split loses nothing, and the remainder's
  // product stays below 3.6 * 10^15. For 1.5 s: 3579545 + 1789772 = 5369317 ticks.
  return ns / 1000000000u * kPmTimerHz + ns % 1000000000u * kPmTimerHz / 1000000000u;
}

// The first instant at which `ticks` have passed, ceil(ticks * 10^9 / Hz), the same way.
uint64_t PmTicksAt(uint64_t ticks) {
  // Adding Hz - 1 before the division rounds up. Tick 1 falls at 279.37 ns, so this gives 280, and
  // PmTicks(280) is 1 while PmTicks(279) is still 0.
  return ticks / kPmTimerHz * 1000000000u + (ticks % kPmTimerHz * 1000000000u + kPmTimerHz - 1) / kPmTimerHz;
}

} // namespace

// ---- PCI function ----

uint64_t PciFunction::RawRead(uint16_t offset, uint32_t width) const {
  uint64_t v = 0;
  // Bytes past the end of the 4 KB space are left out, so they read as zero; the sum is 32 bits
  // wide and does not wrap at 0xFFFF.
  for (uint32_t i = 0; i < width && offset + i < space_.size(); ++i) {
    v |= (uint64_t)space_[offset + i] << (8 * i);
  }
  return v;
}

void PciFunction::RawWrite(uint16_t offset, uint32_t width, uint64_t value) {
  for (uint32_t i = 0; i < width && offset + i < space_.size(); ++i) {
    space_[offset + i] = (uint8_t)(value >> (8 * i));
  }
}

// The first byte's offset alone picks the hook, which then serves the whole access: a 4-byte read
// at 0x10 does not ask a hook that starts at 0x12.
const PciFunction::HookRange *PciFunction::FindHook(uint16_t offset, bool for_write) const {
  const auto &table = for_write ? write_hook_ : read_hook_;
  if (!table || offset >= table->size()) {
    return nullptr;
  }
  uint16_t entry = (*table)[offset];
  return entry ? &hooks_[entry - 1] : nullptr;
}

uint64_t PciFunction::Read(uint16_t offset, uint32_t width) {
  if (const HookRange *h = FindHook(offset, false)) {
    return h->read(*this, offset, width) & WidthMask(width);
  }
  return RawRead(offset, width);
}

void PciFunction::Write(uint16_t offset, uint32_t width, uint64_t value) {
  value &= WidthMask(width);
  // Logged before the hook runs, so the log shows what the CPU sent even when the hook changes or
  // drops it. RawWrite leaves no entry here.
  writes_.push_back({offset, width, value});
  if (const HookRange *h = FindHook(offset, true)) {
    // The hook stands in for the store: the bytes in space_ change only if it writes them itself,
    // for instance with RawWrite.
    h->write(*this, offset, width, value);
    return;
  }
  RawWrite(offset, width, value);
}

void PciFunction::Hook(uint16_t first, uint16_t count, PciReadHook read, PciWriteHook write) {
  // A later hook over the same bytes wins for the directions it handles.
  auto mark = [&](std::unique_ptr<std::array<uint16_t, 4096>> &table) {
    // make_unique zeroes the array, so offsets outside the hook's range read as "none".
    if (!table) {
      table = std::make_unique<std::array<uint16_t, 4096>>();
    }
    for (uint32_t o = first; o < (uint32_t)first + count && o < table->size(); ++o) {
      (*table)[o] = (uint16_t)(hooks_.size() + 1);
    }
  };
  if (read) {
    mark(read_hook_);
  }
  if (write) {
    mark(write_hook_);
  }
  // Appended after the marking, which relied on the old size: the entry written there, size + 1,
  // is 1 + the index this hook gets now.
  hooks_.push_back({first, count, std::move(read), std::move(write)});
}

// The offset tables remember just the latest hook per byte, so what a dropped hook covered cannot
// be read back from them. They are rebuilt by replaying the kept hooks in their old order. With
// hook 1 on bytes 0-3 and hook 2 on 2-5, KeepHooks(1) returns bytes 2 and 3 to hook 1.
void PciFunction::KeepHooks(size_t count) {
  if (count >= hooks_.size()) {
    return;
  }
  // The kept hooks are moved out first because Hook appends to hooks_ and numbers its entries by
  // that vector's size, so it must start empty.
  std::vector<HookRange> kept(std::make_move_iterator(hooks_.begin()),
                              std::make_move_iterator(hooks_.begin() + (long)count));
  hooks_.clear();
  read_hook_.reset();
  write_hook_.reset();
  for (HookRange &h : kept) {
    Hook(h.first, h.count, std::move(h.read), std::move(h.write));
  }
}

// ---- Machine ----

Machine::Machine() : s_(std::make_shared<State>()) {
  // The handlers capture the bare State pointer. The claims live inside the State, so a shared_ptr
  // would keep it alive for good, and capturing this would go wrong once ShareWith gives the
  // Machine another State.
  State *st = s_.get();
  SetProcessorCount(1);
  ClaimIo(
      kPmTimerPort, 4, [st](uint16_t port, uint32_t width) -> uint64_t { return PmTimerRead(*st, port, width); },
      [](uint16_t, uint32_t, uint64_t) {});
  // The size right after the claim is 1 + its index, the same form the port pages hold, so IoRead
  // can compare the two directly.
  s_->pm_timer_claim = (uint16_t)s_->io.size();
  for (int bank = 0; bank < 2; ++bank) {
    uint16_t index_port = bank ? 0x72 : 0x70;
    ClaimIo(
        index_port, 2,
        [st, bank, index_port](uint16_t port, uint32_t width) -> uint64_t {
          uint8_t value = port == index_port ? st->cmos_index[bank] : st->cmos[bank][st->cmos_index[bank]];
          st->cmos_log.push_back({port, false, value});
          return value;
        },
        [st, bank, index_port](uint16_t port, uint32_t width, uint64_t value) {
          st->cmos_log.push_back({port, true, (uint8_t)value});
          if (port == index_port) {
            // Bank 0 drops the NMI mask bit, so writing 0x8F selects byte 0x0F, while the log
            // above keeps 0x8F.
            st->cmos_index[bank] = bank ? (uint8_t)value : (uint8_t)(value & 0x7F);
          } else {
            st->cmos[bank][st->cmos_index[bank]] = (uint8_t)value;
          }
        });
  }
  ClaimIo(
      kPlatformStatusPort, 2,
      [st](uint16_t port, uint32_t width) -> uint64_t {
        // The port picks the starting byte: with 0x1234 stored, a one-byte read at 0x407 gives
        // 0x12.
        return ((uint64_t)st->status_406 >> (8 * (port - kPlatformStatusPort))) & WidthMask(width);
      },
      [st](uint16_t port, uint32_t width, uint64_t value) {
        if (port == kPlatformStatusPort && width >= 2) {
          st->status_406 = (uint16_t)value;
        } else {
          // Replaces the one byte the port names and keeps the other: 0xAB written to 0x407 over
          // 0x1234 leaves 0xAB34.
          int shift = 8 * (port - kPlatformStatusPort);
          st->status_406 = (uint16_t)((st->status_406 & ~(0xFFu << shift)) | ((value & 0xFF) << shift));
        }
      });
  ClaimMmio(
      kPciExpressBase, (uint64_t)kPciExpressBuses << 20,
      [st](uint64_t a, uint32_t w) { return PciWindowRead(*st, a, w); },
      [st](uint64_t a, uint32_t w, uint64_t v) { PciWindowWrite(*st, a, w, v); });
  ClaimMmio(
      kSidebandBase, kSidebandSize, [st](uint64_t a, uint32_t w) { return SidebandRead(*st, a, w); },
      [st](uint64_t a, uint32_t w, uint64_t v) { SidebandWrite(*st, a, w, v); });
}

uint64_t Machine::PmTimerRead(State &s, uint16_t port, uint32_t width) {
  // Tells the next Pause to jump to the next count. It is set for a stuck timer too, so time still
  // moves on while a driver polls one.
  s.last_read = Counter::kPmTimer;
  if (s.pm_timer_stuck) {
    return WidthMask(width);
  }
  // The counter sits in the low 24 bits of the 32-bit register; narrower reads see its bytes.
  uint64_t count = TicksNow(s) & 0xFFFFFFu;
  return (count >> (8 * (port - kPmTimerPort))) & WidthMask(width);
}

uint64_t Machine::TicksNow(State &s) {
  // The count is worked out once per instant. The initial 0 and 0 are already a valid pair, since
  // no ticks have passed at time zero.
  if (s.ticks_ns != s.now_ns) {
    s.ticks = PmTicks(s.now_ns);
    s.ticks_ns = s.now_ns;
  }
  return s.ticks;
}

uint64_t Machine::ReadTsc() {
  // Only the first TSC read of a spin sets its start; later reads keep it, so the time spun grows
  // and Pause can take longer steps.
  if (s_->last_read != Counter::kTsc) {
    s_->last_read = Counter::kTsc;
    s_->spin_start_ns = s_->now_ns;
  }
  // At the default 2.4 GHz a 64-bit product would overflow after about 7.7 s of virtual time,
  // hence the 128-bit one.
  return (uint64_t)((unsigned __int128)s_->now_ns * s_->tsc_hz / 1000000000u);
}

void Machine::Pause() {
  State &s = *s_;
  // Port and MMIO reads, recorded writes and AdvanceNs set the count back to zero. ReadTsc,
  // ReadMsr and Cpuid do not, so a loop of those and pauses is still halted in the end.
  if (++s.spins >= kHaltSpins) {
    s.spins = 0;
    throw Halted{"the processor spins with nothing left to wait for"};
  }
  switch (s.last_read) {
  case Counter::kPmTimer: {
    // The first instant at which the count is one more than now: ceil((count + 1) / Hz). The
    // count there is that one, which the read after the pause finds without working it out.
    uint64_t next = TicksNow(s) + 1, then = s.now_ns;
    s.now_ns = PmTicksAt(next);
    // The count is stored ahead only if the clock really moved forward. From time 0, next is 1,
    // the clock goes to 280 ns and the pair (280, 1) is kept for the read that follows.
    if (s.now_ns > then) {
      s.ticks = next;
      s.ticks_ns = s.now_ns;
    }
    break;
  }
  case Counter::kTsc:
    // After 64000 ns of spinning the step is 1000 ns; up to 640 ns the floor of kPauseNs holds,
    // without which a fresh spin would not advance at all.
    s.now_ns += std::max<uint64_t>(kPauseNs, (s.now_ns - s.spin_start_ns) / kTscSpinShare);
    break;
  case Counter::kNone:
    s.now_ns += kPauseNs;
    break;
  }
}

// Leaves last_read and the stored tick count alone, so looking at the timer from outside does not
// change how far the next Pause moves the clock.
uint32_t Machine::PmTimer() const {
  return (uint32_t)PmTicks(s_->now_ns) & 0xFFFFFFu;
}

void Machine::Record(MachineWrite::Kind kind, uint64_t address, uint32_t width, uint64_t value) {
  s_->spins = 0;
  s_->writes.push_back({kind, address, width, value, (uint32_t)s_->current_cpu, s_->now_ns});
}

// ---- I/O ----

void Machine::ClaimIo(uint16_t first, uint32_t count, IoReadHandler read, IoWriteHandler write) {
  State &s = *s_;
  s.io.push_back({first, count, std::move(read), std::move(write)});
  // Claims are only ever appended, so an entry in a page keeps naming the same claim. A later
  // claim overwrites the entries of the ports it shares.
  uint16_t entry = (uint16_t)s.io.size();
  // A 32-bit counter lets a claim that reaches port 0xFFFF end; a 16-bit one would wrap to 0 and
  // loop on.
  for (uint32_t port = first; port < (uint32_t)first + count && port <= 0xFFFF; ++port) {
    auto &page = s.io_pages[port >> 8];
    if (!page) {
      page = std::make_unique<PortPage>(PortPage{});
    }
    (*page)[port & 0xFF] = entry;
  }
}

uint64_t Machine::IoRead(uint16_t port, uint32_t width) {
  State &s = *s_;
  s.spins = 0;
  // Must come before the dispatch: a PM timer read sets last_read again in PmTimerRead, while a
  // read of another port ends the counter spin.
  s.last_read = Counter::kNone;
  // x86 has no 8-byte port access. A refused width returns before Touch, so the observer is not
  // told of it.
  if (!ValidWidth(width) || width == 8) {
    return ~0ull;
  }
  Touch(MachineAccess::kIo, false, width, port);
  uint16_t entry = IoEntry(port);
  // The timer is polled thousands of times a boot: while its own claim answers, straight there.
  if (entry == s.pm_timer_claim) {
    return PmTimerRead(s, port, width);
  }
  const IoClaim *c = entry ? &s.io[entry - 1] : nullptr;
  if (!c || !c->read) {
    return WidthMask(width);
  }
  return c->read(port, width) & WidthMask(width);
}

void Machine::IoWrite(uint16_t port, uint32_t width, uint64_t value) {
  s_->last_read = Counter::kNone;
  if (!ValidWidth(width) || width == 8) {
    return;
  }
  value &= WidthMask(width);
  // Recorded before the handler runs, so the write is in the log even if the handler throws, and
  // ahead of writes the handler makes itself. Writes to unclaimed ports are kept too.
  Record(MachineWrite::kIo, port, width, value);
  Touch(MachineAccess::kIo, true, width, port, value);
  const IoClaim *c = FindIo(port);
  if (c && c->write) {
    c->write(port, width, value);
  }
}

// ---- MMIO ----

void Machine::ClaimMmio(uint64_t base, uint64_t size, MmioReadHandler read, MmioWriteHandler write) {
  State &s = *s_;
  s.mmio.push_back({base, size, std::move(read), std::move(write)});
  // Claims from 4 GB up have no granules; FindMmio finds them by searching the list.
  if (size == 0 || base >= (1ull << 32)) {
    return;
  }
  // Comparing the size with the room left below 4 GB avoids overflow in base + size and cuts the
  // claim off at 4 GB.
  uint64_t end = size > (1ull << 32) - base ? (1ull << 32) : base + size;
  const uint64_t granule = 1ull << kGranuleShift;
  // The end is rounded up so that a partly covered last granule is visited too. A 4 KB claim at
  // 0xFED00000 marks granule 0xFED mixed, while 16 MB at 0xFD000000 owns 0xFD0 to 0xFDF whole.
  for (uint64_t g = base >> kGranuleShift; g < ((end + granule - 1) >> kGranuleShift); ++g) {
    bool whole = base <= (g << kGranuleShift) && end >= ((g + 1) << kGranuleShift);
    // A claim over the whole granule hides every earlier one there; one that ends inside it
    // leaves the granule to the list, searched latest first.
    s.mmio_granules[g] = whole ? (uint16_t)s.mmio.size() : kMixedGranule;
  }
}

const Machine::MmioClaim *Machine::FindMmio(uint64_t address) const {
  const State &s = *s_;
  if (address < (1ull << 32)) {
    uint16_t entry = s.mmio_granules[address >> kGranuleShift];
    if (entry != kMixedGranule) {
      return entry ? &s.mmio[entry - 1] : nullptr;
    }
  }
  for (auto it = s.mmio.rbegin(); it != s.mmio.rend(); ++it) {
    // Subtracting the base, rather than adding the size to it, keeps the test right for a window
    // that ends at the top of the 64-bit space.
    if (address >= it->base && address - it->base < it->size) {
      return &*it;
    }
  }
  return nullptr;
}

uint64_t Machine::MmioRead(uint64_t address, uint32_t width) {
  s_->spins = 0;
  s_->last_read = Counter::kNone;
  if (!ValidWidth(width)) {
    return ~0ull;
  }
  Touch(MachineAccess::kMmio, false, width, address);
  // The claim that holds the first byte answers the whole access; it is not split at a window's
  // end.
  const MmioClaim *c = FindMmio(address);
  if (!c || !c->read) {
    return WidthMask(width);
  }
  return c->read(address, width) & WidthMask(width);
}

void Machine::MmioWrite(uint64_t address, uint32_t width, uint64_t value) {
  s_->last_read = Counter::kNone;
  if (!ValidWidth(width)) {
    return;
  }
  value &= WidthMask(width);
  Record(MachineWrite::kMmio, address, width, value);
  Touch(MachineAccess::kMmio, true, width, address, value);
  const MmioClaim *c = FindMmio(address);
  if (c && c->write) {
    c->write(address, width, value);
  }
}

// ---- PCI Express window ----

PciFunction &Machine::AddPci(uint32_t bdf) {
  // Asking again for the same bdf returns the existing function with its bytes and hooks. The map
  // owns it through a unique_ptr, so the pointer in pci_index stays good as the map grows.
  auto &slot = s_->pci[bdf];
  if (!slot) {
    slot = std::make_unique<PciFunction>(bdf);
    s_->pci_index[bdf] = slot.get();
  }
  return *slot;
}

PciFunction *Machine::Pci(uint32_t bdf) {
  auto it = s_->pci_index.find(bdf);
  return it == s_->pci_index.end() ? nullptr : it->second;
}

PciFunction &Machine::AddPciDevice(uint32_t bdf, uint16_t vendor, uint16_t device) {
  PciFunction &fn = AddPci(bdf);
  // Raw writes keep the ids out of the function's write log and past its hooks.
  fn.RawWrite(0, 2, vendor);
  fn.RawWrite(2, 2, device);
  return fn;
}

uint64_t Machine::PciWindowRead(State &s, uint64_t address, uint32_t width) {
  uint64_t rel = address - kPciExpressBase;
  uint16_t offset = rel & 0xFFF;
  // An access must stay inside one function's space.
  if (offset + width > 4096) {
    return WidthMask(width);
  }
  // Dropping the 12 offset bits leaves exactly the Bdf packing: address 0xF80FB040 gives 0xFB,
  // which is bus 0, device 0x1F, function 3, and offset 0x40.
  auto it = s.pci_index.find((uint32_t)(rel >> 12));
  if (it == s.pci_index.end()) {
    return WidthMask(width);
  }
  return it->second->Read(offset, width);
}

void Machine::PciWindowWrite(State &s, uint64_t address, uint32_t width, uint64_t value) {
  uint64_t rel = address - kPciExpressBase;
  uint16_t offset = rel & 0xFFF;
  if (offset + width > 4096) {
    return;
  }
  auto it = s.pci_index.find((uint32_t)(rel >> 12));
  if (it != s.pci_index.end()) {
    it->second->Write(offset, width, value);
  }
}

// ---- Sideband window ----

namespace {
// Registers are kept as aligned dwords, so the four byte offsets of one share a key: port id 0xAF
// with offset 0x10E gives 0x00AF010C.
uint32_t SidebandKey(uint8_t port_id, uint16_t offset) {
  return (uint32_t)port_id << 16 | (offset & ~3u);
}
} // namespace

void Machine::ClaimSideband(uint8_t port_id, SidebandReadHandler read, SidebandWriteHandler write) {
  // Replaces both handlers of the port at once. An empty one leaves its direction to the plain
  // register file.
  s_->sideband_claims[port_id] = {std::move(read), std::move(write)};
}

void Machine::SetSideband32(uint8_t port_id, uint16_t offset, uint32_t value) {
  s_->sideband_regs[SidebandKey(port_id, offset)] = value;
}

uint32_t Machine::SidebandReg(const State &s, uint8_t port_id, uint16_t offset) {
  auto it = s.sideband_regs.find(SidebandKey(port_id, offset));
  return it == s.sideband_regs.end() ? 0xFFFFFFFFu : it->second;
}

uint32_t Machine::Sideband32(uint8_t port_id, uint16_t offset) const {
  return SidebandReg(*s_, port_id, offset);
}

uint64_t Machine::SidebandRead(State &s, uint64_t address, uint32_t width) {
  // The window base has its low 24 bits clear, so the address can be cut up directly: 0xFDAF010C
  // is port id 0xAF, offset 0x010C.
  uint8_t port_id = (uint8_t)(address >> 16);
  uint16_t offset = (uint16_t)address;
  const SidebandClaim &c = s.sideband_claims[port_id];
  if (c.read) {
    return c.read(port_id, offset, width);
  }
  uint64_t v = 0;
  // Going byte by byte lets an access cross a dword: two bytes at offset 3 take the top byte of
  // register 0 and the low byte of register 4. The 16-bit offset wraps within the same port id.
  for (uint32_t i = 0; i < width; ++i) {
    uint16_t o = (uint16_t)(offset + i);
    v |= (uint64_t)((SidebandReg(s, port_id, o) >> (8 * (o & 3))) & 0xFF) << (8 * i);
  }
  return v;
}

void Machine::SidebandWrite(State &s, uint64_t address, uint32_t width, uint64_t value) {
  uint8_t port_id = (uint8_t)(address >> 16);
  uint16_t offset = (uint16_t)address;
  const SidebandClaim &c = s.sideband_claims[port_id];
  if (c.write) {
    c.write(port_id, offset, width, value);
    return;
  }
  for (uint32_t i = 0; i < width; ++i) {
    uint16_t o = (uint16_t)(offset + i);
    // An unset register starts from all ones, so writing the byte 0x12 at offset 1 stores
    // 0xFFFF12FF.
    uint32_t reg = SidebandReg(s, port_id, o);
    int shift = 8 * (o & 3);
    reg = (reg & ~(0xFFu << shift)) | ((uint32_t)((value >> (8 * i)) & 0xFF) << shift);
    s.sideband_regs[SidebandKey(port_id, o)] = reg;
  }
}

// ---- Processors ----

void Machine::SetProcessorCount(size_t count) {
  auto &cpus = s_->cpus;
  if (count == 0) {
    count = 1;
  }
  size_t old = cpus.size();
  cpus.resize(count);
  for (size_t i = old; i < count; ++i) {
    cpus[i].apic_id = (uint32_t)i;
    // Added processors start with the boot processor's MSRs and microcode revision, but not its
    // own CPUID leaves or write log. In the constructor's call there is no processor to copy from
    // yet.
    if (old > 0) {
      cpus[i].msrs = cpus[0].msrs;
      cpus[i].microcode_revision = cpus[0].microcode_revision;
    }
  }
  if (s_->current_cpu >= count) {
    s_->current_cpu = 0;
  }
}

// Writes the maps directly, so neither the write logs nor the access observer see it.
void Machine::SetMsrAll(uint32_t index, uint64_t value) {
  for (auto &cpu : s_->cpus) {
    cpu.msrs[index] = value;
  }
}

uint64_t Machine::ReadMsr(uint32_t index) {
  s_->last_read = Counter::kNone;
  Touch(MachineAccess::kMsr, false, 8, index);
  auto &msrs = s_->cpus[s_->current_cpu].msrs;
  auto it = msrs.find(index);
  // An MSR nobody set reads as 0, and find, unlike operator[], does not create it.
  return it == msrs.end() ? 0 : it->second;
}

void Machine::WriteMsr(uint32_t index, uint64_t value) {
  s_->last_read = Counter::kNone;
  Processor &cpu = s_->cpus[s_->current_cpu];
  cpu.msrs[index] = value;
  cpu.msr_writes.push_back({index, value});
  Record(MachineWrite::kMsr, index, 8, value);
  Touch(MachineAccess::kMsr, true, 8, index, value);
}

CpuidRegs Machine::Cpuid(uint32_t leaf, uint32_t subleaf) {
  s_->last_read = Counter::kNone;
  Touch(MachineAccess::kCpuid, false, 0, (uint64_t)leaf << 32 | subleaf);
  CpuidRegs r;
  Processor &cpu = s_->cpus[s_->current_cpu];
  // The exact subleaf is tried before kAnySubleaf, within one table at a time. So a processor's
  // own kAnySubleaf entry wins over an exact entry in the shared table.
  auto lookup = [&](const std::map<std::pair<uint32_t, uint32_t>, CpuidRegs> &table) -> const CpuidRegs * {
    auto it = table.find({leaf, subleaf});
    if (it == table.end()) {
      it = table.find({leaf, kAnySubleaf});
    }
    return it == table.end() ? nullptr : &it->second;
  };
  const CpuidRegs *entry = lookup(cpu.cpuid);
  if (!entry) {
    entry = lookup(s_->cpuid);
  }
  bool found = entry != nullptr;
  if (found) {
    r = *entry;
  }
  if (leaf == 1) {
    // Done even when no table holds leaf 1. APIC id 2 puts 0x02 in bits 31-24 and the table's
    // other EBX bits stay.
    r.ebx = (r.ebx & 0x00FFFFFFu) | (cpu.apic_id << 24);
    // Leaf 1 loads the microcode revision into IA32_BIOS_SIGN_ID (0x8B), bits 63-32.
    cpu.msrs[0x8B] = (uint64_t)cpu.microcode_revision << 32;
  } else if (leaf == 0xB && found) {
    r.edx = cpu.apic_id;
  }
  return r;
}

void Machine::SnapshotPowerOn() {
  s_->snapshot_taken = true;
  s_->cpu_snapshot = s_->cpus;
  // Cleared in the copy only: the live logs stay until a reset.
  for (auto &cpu : s_->cpu_snapshot) {
    cpu.msr_writes.clear();
  }
  s_->cpuid_snapshot = s_->cpuid;
  s_->tsc_hz_snapshot = s_->tsc_hz;
  s_->pm_timer_stuck_snapshot = s_->pm_timer_stuck;
  s_->pci_snapshot.clear();
  for (auto &[bdf, fn] : s_->pci) {
    // The number of hooks is enough, since hooks are only appended: KeepHooks can cut back to it
    // without a copy of the handlers.
    s_->pci_snapshot[bdf] = {fn->space_, fn->hooks_.size()};
  }
  s_->sideband_snapshot = s_->sideband_regs;
  s_->status_406_snapshot = s_->status_406;
}

void Machine::ResetPlatform() {
  if (s_->snapshot_taken) {
    s_->cpus = s_->cpu_snapshot;
    s_->cpuid = s_->cpuid_snapshot;
    s_->tsc_hz = s_->tsc_hz_snapshot;
    s_->pm_timer_stuck = s_->pm_timer_stuck_snapshot;
  }
  for (auto &cpu : s_->cpus) {
    cpu.msr_writes.clear();
  }
  s_->cmos_log.clear();
  s_->current_cpu = 0;
  for (auto it = s_->pci.begin(); it != s_->pci.end();) {
    auto snap = s_->pci_snapshot.find(it->first);
    if (s_->snapshot_taken && snap == s_->pci_snapshot.end()) {
      // The index holds a bare pointer, so its entry goes before the function is destroyed.
      // References from AddPci or Pci to such a function end here.
      s_->pci_index.erase(it->first);
      it = s_->pci.erase(it);
      continue;
    }
    PciFunction &fn = *it->second;
    if (snap != s_->pci_snapshot.end()) {
      fn.space_ = snap->second.space;
      fn.KeepHooks(snap->second.hooks);
    }
    fn.writes_.clear();
    ++it;
  }
  s_->sideband_regs = s_->sideband_snapshot;
  s_->status_406 = s_->status_406_snapshot;
  // Run last and in the order they were registered, so a model sees the restored registers and may
  // change them again.
  for (auto &action : s_->on_reset) {
    action();
  }
}

void Machine::OnReset(std::function<void()> action) {
  s_->on_reset.push_back(std::move(action));
}

} // namespace sim
