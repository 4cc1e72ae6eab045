// The machine model: ports, windows, processors and the virtual clock.
#include "sim/machine.h"

namespace sim {
namespace {

uint64_t WidthMask(uint32_t width) { return width >= 8 ? ~0ull : ((1ull << (width * 8)) - 1); }

bool ValidWidth(uint32_t width) { return width == 1 || width == 2 || width == 4 || width == 8; }

}  // namespace

// ---- PCI function ----

uint64_t PciFunction::RawRead(uint16_t offset, uint32_t width) const {
  uint64_t v = 0;
  for (uint32_t i = 0; i < width && offset + i < space_.size(); ++i) v |= (uint64_t)space_[offset + i] << (8 * i);
  return v;
}

void PciFunction::RawWrite(uint16_t offset, uint32_t width, uint64_t value) {
  for (uint32_t i = 0; i < width && offset + i < space_.size(); ++i) space_[offset + i] = (uint8_t)(value >> (8 * i));
}

const PciFunction::HookRange *PciFunction::FindHook(uint16_t offset, bool for_write) const {
  for (auto it = hooks_.rbegin(); it != hooks_.rend(); ++it) {
    if (offset >= it->first && offset < it->first + it->count) {
      if (for_write ? (bool)it->write : (bool)it->read) return &*it;
    }
  }
  return nullptr;
}

uint64_t PciFunction::Read(uint16_t offset, uint32_t width) {
  if (const HookRange *h = FindHook(offset, false)) return h->read(*this, offset, width) & WidthMask(width);
  return RawRead(offset, width);
}

void PciFunction::Write(uint16_t offset, uint32_t width, uint64_t value) {
  value &= WidthMask(width);
  writes_.push_back({offset, width, value});
  if (const HookRange *h = FindHook(offset, true)) {
    h->write(*this, offset, width, value);
    return;
  }
  RawWrite(offset, width, value);
}

void PciFunction::Hook(uint16_t first, uint16_t count, PciReadHook read, PciWriteHook write) {
  hooks_.push_back({first, count, std::move(read), std::move(write)});
}

// ---- Machine ----

Machine::Machine() {
  SetProcessorCount(1);
  ClaimIo(kPmTimerPort, 4, [this](uint16_t port, uint32_t width) -> uint64_t {
    // The counter sits in the low 24 bits of the 32-bit register; narrower reads see its bytes.
    return ((uint64_t)PmTimer() >> (8 * (port - kPmTimerPort))) & WidthMask(width);
  }, [](uint16_t, uint32_t, uint64_t) {});
  for (int bank = 0; bank < 2; ++bank) {
    uint16_t index_port = bank ? 0x72 : 0x70;
    ClaimIo(index_port, 2, [this, bank, index_port](uint16_t port, uint32_t width) -> uint64_t {
      if (port == index_port) return cmos_index_[bank];
      return cmos_[bank][cmos_index_[bank]];
    }, [this, bank, index_port](uint16_t port, uint32_t width, uint64_t value) {
      if (port == index_port) {
        cmos_index_[bank] = bank ? (uint8_t)value : (uint8_t)(value & 0x7F);
      } else {
        cmos_[bank][cmos_index_[bank]] = (uint8_t)value;
      }
    });
  }
  ClaimIo(kPlatformStatusPort, 2, [this](uint16_t port, uint32_t width) -> uint64_t {
    return ((uint64_t)status_406_ >> (8 * (port - kPlatformStatusPort))) & WidthMask(width);
  }, [this](uint16_t port, uint32_t width, uint64_t value) {
    if (port == kPlatformStatusPort && width >= 2) {
      status_406_ = (uint16_t)value;
    } else {
      int shift = 8 * (port - kPlatformStatusPort);
      status_406_ = (uint16_t)((status_406_ & ~(0xFFu << shift)) | ((value & 0xFF) << shift));
    }
  });
  ClaimMmio(kPciExpressBase, (uint64_t)kPciExpressBuses << 20,
            [this](uint64_t a, uint32_t w) { return PciWindowRead(a, w); },
            [this](uint64_t a, uint32_t w, uint64_t v) { PciWindowWrite(a, w, v); });
  ClaimMmio(kSidebandBase, kSidebandSize, [this](uint64_t a, uint32_t w) { return SidebandRead(a, w); },
            [this](uint64_t a, uint32_t w, uint64_t v) { SidebandWrite(a, w, v); });
}

uint64_t Machine::ReadTsc() const { return (uint64_t)((unsigned __int128)now_ns_ * tsc_hz_ / 1000000000u); }

uint32_t Machine::PmTimer() const {
  return (uint32_t)((unsigned __int128)now_ns_ * kPmTimerHz / 1000000000u) & 0xFFFFFFu;
}

void Machine::Record(MachineWrite::Kind kind, uint64_t address, uint32_t width, uint64_t value) {
  writes_.push_back({kind, address, width, value, (uint32_t)current_cpu_, now_ns_});
}

// ---- I/O ----

void Machine::ClaimIo(uint16_t first, uint32_t count, IoReadHandler read, IoWriteHandler write) {
  io_.push_back({first, count, std::move(read), std::move(write)});
}

const Machine::IoClaim *Machine::FindIo(uint16_t port) const {
  for (auto it = io_.rbegin(); it != io_.rend(); ++it) {
    if (port >= it->first && (uint32_t)port < (uint32_t)it->first + it->count) return &*it;
  }
  return nullptr;
}

uint64_t Machine::IoRead(uint16_t port, uint32_t width) {
  if (!ValidWidth(width) || width == 8) return ~0ull;
  const IoClaim *c = FindIo(port);
  if (!c || !c->read) return WidthMask(width);
  return c->read(port, width) & WidthMask(width);
}

void Machine::IoWrite(uint16_t port, uint32_t width, uint64_t value) {
  if (!ValidWidth(width) || width == 8) return;
  value &= WidthMask(width);
  Record(MachineWrite::kIo, port, width, value);
  const IoClaim *c = FindIo(port);
  if (c && c->write) c->write(port, width, value);
}

// ---- MMIO ----

void Machine::ClaimMmio(uint64_t base, uint64_t size, MmioReadHandler read, MmioWriteHandler write) {
  mmio_.push_back({base, size, std::move(read), std::move(write)});
}

const Machine::MmioClaim *Machine::FindMmio(uint64_t address) const {
  for (auto it = mmio_.rbegin(); it != mmio_.rend(); ++it) {
    if (address >= it->base && address - it->base < it->size) return &*it;
  }
  return nullptr;
}

uint64_t Machine::MmioRead(uint64_t address, uint32_t width) {
  if (!ValidWidth(width)) return ~0ull;
  const MmioClaim *c = FindMmio(address);
  if (!c || !c->read) return WidthMask(width);
  return c->read(address, width) & WidthMask(width);
}

void Machine::MmioWrite(uint64_t address, uint32_t width, uint64_t value) {
  if (!ValidWidth(width)) return;
  value &= WidthMask(width);
  Record(MachineWrite::kMmio, address, width, value);
  const MmioClaim *c = FindMmio(address);
  if (c && c->write) c->write(address, width, value);
}

// ---- PCI Express window ----

PciFunction &Machine::AddPci(uint32_t bdf) {
  auto &slot = pci_[bdf];
  if (!slot) slot = std::make_unique<PciFunction>(bdf);
  return *slot;
}

PciFunction *Machine::Pci(uint32_t bdf) {
  auto it = pci_.find(bdf);
  return it == pci_.end() ? nullptr : it->second.get();
}

PciFunction &Machine::AddPciDevice(uint32_t bdf, uint16_t vendor, uint16_t device) {
  PciFunction &fn = AddPci(bdf);
  fn.RawWrite(0, 2, vendor);
  fn.RawWrite(2, 2, device);
  return fn;
}

uint64_t Machine::PciWindowRead(uint64_t address, uint32_t width) {
  uint64_t rel = address - kPciExpressBase;
  uint16_t offset = rel & 0xFFF;
  // An access must stay inside one function's space.
  if (offset + width > 4096) return WidthMask(width);
  PciFunction *fn = Pci((uint32_t)(rel >> 12));
  if (!fn) return WidthMask(width);
  return fn->Read(offset, width);
}

void Machine::PciWindowWrite(uint64_t address, uint32_t width, uint64_t value) {
  uint64_t rel = address - kPciExpressBase;
  uint16_t offset = rel & 0xFFF;
  if (offset + width > 4096) return;
  if (PciFunction *fn = Pci((uint32_t)(rel >> 12))) fn->Write(offset, width, value);
}

// ---- Sideband window ----

void Machine::ClaimSideband(uint8_t port_id, SidebandReadHandler read, SidebandWriteHandler write) {
  sideband_claims_[port_id] = {std::move(read), std::move(write)};
}

void Machine::SetSideband32(uint8_t port_id, uint16_t offset, uint32_t value) {
  sideband_regs_[{port_id, (uint16_t)(offset & ~3u)}] = value;
}

uint32_t Machine::Sideband32(uint8_t port_id, uint16_t offset) const {
  auto it = sideband_regs_.find({port_id, (uint16_t)(offset & ~3u)});
  return it == sideband_regs_.end() ? 0xFFFFFFFFu : it->second;
}

uint64_t Machine::SidebandRead(uint64_t address, uint32_t width) {
  uint8_t port_id = (uint8_t)(address >> 16);
  uint16_t offset = (uint16_t)address;
  auto c = sideband_claims_.find(port_id);
  if (c != sideband_claims_.end() && c->second.read) return c->second.read(port_id, offset, width);
  uint64_t v = 0;
  for (uint32_t i = 0; i < width; ++i) {
    uint16_t o = (uint16_t)(offset + i);
    v |= (uint64_t)((Sideband32(port_id, o) >> (8 * (o & 3))) & 0xFF) << (8 * i);
  }
  return v;
}

void Machine::SidebandWrite(uint64_t address, uint32_t width, uint64_t value) {
  uint8_t port_id = (uint8_t)(address >> 16);
  uint16_t offset = (uint16_t)address;
  auto c = sideband_claims_.find(port_id);
  if (c != sideband_claims_.end() && c->second.write) {
    c->second.write(port_id, offset, width, value);
    return;
  }
  for (uint32_t i = 0; i < width; ++i) {
    uint16_t o = (uint16_t)(offset + i);
    uint32_t reg = Sideband32(port_id, o);
    int shift = 8 * (o & 3);
    reg = (reg & ~(0xFFu << shift)) | ((uint32_t)((value >> (8 * i)) & 0xFF) << shift);
    SetSideband32(port_id, o, reg);
  }
}

// ---- Processors ----

void Machine::SetProcessorCount(size_t count) {
  if (count == 0) count = 1;
  size_t old = cpus_.size();
  cpus_.resize(count);
  for (size_t i = old; i < count; ++i) {
    cpus_[i].apic_id = (uint32_t)i;
    if (old > 0) {
      cpus_[i].msrs = cpus_[0].msrs;
      cpus_[i].microcode_revision = cpus_[0].microcode_revision;
    }
  }
  if (current_cpu_ >= count) current_cpu_ = 0;
}

void Machine::SetMsrAll(uint32_t index, uint64_t value) {
  for (auto &cpu : cpus_) cpu.msrs[index] = value;
}

uint64_t Machine::ReadMsr(uint32_t index) {
  auto &msrs = cpus_[current_cpu_].msrs;
  auto it = msrs.find(index);
  return it == msrs.end() ? 0 : it->second;
}

void Machine::WriteMsr(uint32_t index, uint64_t value) {
  Processor &cpu = cpus_[current_cpu_];
  cpu.msrs[index] = value;
  cpu.msr_writes.push_back({index, value});
  Record(MachineWrite::kMsr, index, 8, value);
}

CpuidRegs Machine::Cpuid(uint32_t leaf, uint32_t subleaf) {
  CpuidRegs r;
  auto it = cpuid_.find({leaf, subleaf});
  if (it == cpuid_.end()) it = cpuid_.find({leaf, kAnySubleaf});
  if (it != cpuid_.end()) r = it->second;
  Processor &cpu = cpus_[current_cpu_];
  if (leaf == 1) {
    r.ebx = (r.ebx & 0x00FFFFFFu) | (cpu.apic_id << 24);
    // Leaf 1 loads the microcode revision into IA32_BIOS_SIGN_ID (0x8B), bits 63-32.
    cpu.msrs[0x8B] = (uint64_t)cpu.microcode_revision << 32;
  } else if (leaf == 0xB && it != cpuid_.end()) {
    r.edx = cpu.apic_id;
  }
  return r;
}

void Machine::SnapshotMsrs() {
  msr_snapshot_.clear();
  for (auto &cpu : cpus_) msr_snapshot_.push_back(cpu.msrs);
}

void Machine::ResetProcessors() {
  for (size_t i = 0; i < cpus_.size(); ++i) {
    cpus_[i].msr_writes.clear();
    if (i < msr_snapshot_.size()) cpus_[i].msrs = msr_snapshot_[i];
  }
  current_cpu_ = 0;
}

}  // namespace sim
