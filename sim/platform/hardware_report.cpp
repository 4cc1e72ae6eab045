// The hardware each boot touched: a few lines in the report, the whole table in hardware.txt,
// with what the machine models that no driver touched.
#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

#include "sim/core/observe.h"
#include "sim/platform/internal.h"

namespace sim::platform {
namespace {

using Space = MachineAccess::Space;

// `digits` is the least number of digits, padded with zeros: Hex(8, 3) gives 0x008, and 0 means no
// padding.
std::string Hex(uint64_t v, int digits = 0) {
  char b[32];
  std::snprintf(b, sizeof b, "0x%0*llX", digits, (unsigned long long)v);
  return b;
}

// Bits 8 and up are the bus, bits 3-7 the device and bits 0-2 the function: 0xFA prints as
// 00:1F.2.
std::string Bdf(uint32_t bdf) {
  char b[32];
  std::snprintf(b, sizeof b, "%02X:%02X.%X", bdf >> 8, (bdf >> 3) & 0x1F, bdf & 7);
  return b;
}

// The order of the rows is the order in which Counts prints the spaces.
const struct {
  Space space;
  const char *one, *many;
} kSpaces[] = {
    {MachineAccess::kIo, "port", "ports"},
    {MachineAccess::kPci, "PCI register", "PCI registers"},
    {MachineAccess::kSideband, "sideband register", "sideband registers"},
    {MachineAccess::kMmio, "MMIO register", "MMIO registers"},
    {MachineAccess::kMsr, "MSR", "MSRs"},
    {MachineAccess::kCmos, "CMOS byte", "CMOS bytes"},
    {MachineAccess::kCpuid, "CPUID leaf", "CPUID leaves"},
};

std::string Counted(size_t n, const char *one, const char *many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The distinct registers of each space among the keys given (an MSR counts once whatever the
// processors it was touched on).
std::string Counts(const std::vector<const HardwareKey *> &keys) {
  std::map<int, std::set<uint64_t>> distinct;
  for (const HardwareKey *k : keys) {
    distinct[std::get<1>(*k)].insert(std::get<2>(*k));
  }
  std::string s;
  for (const auto &sp : kSpaces) {
    // Indexing `distinct` creates an empty set for a space without keys, so it is printed as a
    // zero count rather than left out.
    s += (s.empty() ? "" : ", ") + Counted(distinct[sp.space].size(), sp.one, sp.many);
  }
  return s;
}

// Keeps the order of o.tracks and appends tracks that occur only in the hardware table; without
// them their rows would be missing from the report.
std::vector<std::string> TracksOf(const BootObservation &o) {
  std::vector<std::string> tracks = o.tracks;
  for (const auto &[key, use] : o.hardware) {
    bool known = false;
    for (const std::string &t : tracks) {
      known |= t == std::get<0>(key);
    }
    if (!known) {
      tracks.push_back(std::get<0>(key));
    }
  }
  return tracks;
}

// A set of addresses as a sorted vector: filled once, then only looked up.
template <typename T> struct Touched {
  std::vector<T> v;
  // Must run after the last push to `v` and before count or lower_bound, since both search by
  // halves and need sorted data.
  void Seal() {
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
  }
  bool count(const T &x) const {
    return std::binary_search(v.begin(), v.end(), x);
  }
  // The first at or after x, or nullptr.
  const T *lower_bound(const T &x) const {
    auto it = std::lower_bound(v.begin(), v.end(), x);
    return it == v.end() ? nullptr : &*it;
  }
};

// What the model describes that no driver touched, one line an item.
std::vector<std::string> Untouched(const BootObservation &o) {
  Touched<uint64_t> ports, cmos, mmio, cpuid;
  Touched<uint32_t> msrs, sideband;
  Touched<std::pair<uint32_t, uint16_t>> pci; // bdf, byte touched
  for (const auto &[key, use] : o.hardware) {
    const auto &[track, space, address, cpu] = key;
    // Accesses on the "platform" track are not a driver's, so a register touched only there still
    // counts as untouched.
    if (track == "platform") {
      continue;
    }
    // Bit w of `widths` is set when an access of w bytes was made. The widest one is taken: 0x12
    // has bits 1 and 4, so the width is 4. With no bit set it stays 1.
    uint32_t width = 1;
    for (uint32_t w = 8; w >= 1; w /= 2) {
      if (use.widths & (1u << w)) {
        width = w;
        break;
      }
    }
    switch (space) {
    case MachineAccess::kIo:
      // Every byte of the access is marked, so a 4-byte access at 0xCF8 also touches a claim that
      // starts at 0xCFA.
      for (uint32_t i = 0; i < width; ++i) {
        ports.v.push_back(address + i);
      }
      break;
    case MachineAccess::kCmos:
      cmos.v.push_back(address);
      break;
    case MachineAccess::kPci:
      for (uint32_t i = 0; i < width; ++i) {
        // The address holds the function above bit 12 and the register below it: 0xFA008 is
        // function 0xFA, offset 8.
        pci.v.push_back({(uint32_t)(address >> 12), (uint16_t)((address & 0xFFF) + i)});
      }
      break;
    case MachineAccess::kSideband:
      // Rounded down to the dword, so an access to offset 0x402 counts for the register at 0x400.
      sideband.v.push_back((uint32_t)(address & ~3ull));
      break;
    case MachineAccess::kMmio:
      mmio.v.push_back(address);
      break;
    case MachineAccess::kMsr:
      msrs.v.push_back((uint32_t)address);
      break;
    case MachineAccess::kCpuid:
      cpuid.v.push_back(address);
      break;
    }
  }
  for (auto *t : {&ports, &cmos, &mmio, &cpuid}) {
    t->Seal();
  }
  msrs.Seal();
  sideband.Seal();
  pci.Seal();
  const MachineInventory &inv = o.inventory;
  std::vector<std::string> out;
  for (const auto &[first, count] : inv.port_claims) {
    // The first touched port at or after the claim's start decides: for 5 ports from 0x60, 0x64 is
    // inside and 0x65 is not. The sum is taken in 64 bits so that it can't wrap at the top of a
    // narrower type.
    const uint64_t *it = ports.lower_bound(first);
    if (!it || *it >= (uint64_t)first + count) {
      out.push_back(count == 1 ? "port " + Hex(first, 2)
                               : "ports " + Hex(first, 2) + "-" + Hex((uint64_t)first + count - 1, 2));
    }
  }
  for (uint32_t bdf : inv.pci_functions) {
    // Pairs sort by function first, so {bdf, 0} comes before everything touched in that function
    // and one lookup tells whether there is anything.
    const std::pair<uint32_t, uint16_t> *at = pci.lower_bound({bdf, 0});
    if (!at || at->first != bdf) {
      out.push_back("PCI " + Bdf(bdf) + ": no register");
    }
  }
  for (const auto &[bdf, range] : inv.pci_hooks) {
    const std::pair<uint32_t, uint16_t> *first = pci.lower_bound({bdf, 0});
    if (!first || first->first != bdf) {
      continue; // the whole function is listed above
    }
    const std::pair<uint32_t, uint16_t> *it = pci.lower_bound({bdf, range.first});
    // The next touched byte may belong to a later function, so the function is compared before the
    // offset.
    if (!it || it->first != bdf || it->second >= (uint32_t)range.first + range.second) {
      out.push_back("PCI " + Bdf(bdf) + " +" + Hex(range.first, 3) + "-" +
                    Hex((uint32_t)range.first + range.second - 1, 3) + " (modelled registers)");
    }
  }
  for (uint32_t key : inv.sideband_registers) {
    if (!sideband.count(key)) {
      out.push_back("sideband " + Hex(key >> 16, 2) + " +" + Hex(key & 0xFFFF, 4));
    }
  }
  for (uint8_t port : inv.sideband_ports) {
    // The port sits above bit 16 of the key, so the search starts at the port's register 0 and a
    // hit counts only if its upper bits are still this port.
    const uint32_t *it = sideband.lower_bound((uint32_t)port << 16);
    if (!it || (*it >> 16) != port) {
      out.push_back("sideband " + Hex(port, 2) + " (a modelled port): no register");
    }
  }
  for (const auto &[base, size] : inv.mmio_claims) {
    const uint64_t *it = mmio.lower_bound(base);
    // lower_bound guarantees *it >= base, so the subtraction can't go below zero, and it avoids
    // computing base + size, which could wrap.
    if (!it || *it - base >= size) {
      out.push_back("MMIO " + Hex(base, 8) + "-" + Hex(base + size - 1, 8));
    }
  }
  for (uint32_t msr : inv.msrs) {
    if (!msrs.count(msr)) {
      out.push_back("MSR " + Hex(msr));
    }
  }
  for (const auto &[leaf, subleaf] : inv.cpuid_leaves) {
    bool touched = false;
    // A leaf modelled for any subleaf matches on the upper 32 bits alone; otherwise the lower 32
    // must match too. Leaf 4 subleaf 1 has the key 0x400000001.
    for (uint64_t k : cpuid.v) {
      touched |= (k >> 32) == leaf && (subleaf == Machine::kAnySubleaf || (uint32_t)k == subleaf);
    }
    if (!touched) {
      out.push_back("CPUID " + Hex(leaf) + (subleaf == Machine::kAnySubleaf ? "" : " subleaf " + Hex(subleaf)));
    }
  }
  for (uint16_t key : inv.cmos_bytes) {
    if (!cmos.count(key)) {
      // Bits above the low byte mark bank 1: key 0x10A prints as "CMOS bank 1 0x0A".
      out.push_back(std::string("CMOS ") + (key >> 8 ? "bank 1 " : "") + Hex(key & 0xFF, 2));
    }
  }
  return out;
}

} // namespace

// Unpacks the address by the same layout for each space as Untouched does. Only MSRs name the
// processor; a space not listed here gives "?".
std::string RegisterText(int space, uint64_t address, uint32_t cpu) {
  switch (space) {
  case MachineAccess::kIo:
    return "port " + Hex(address, 2);
  case MachineAccess::kCmos:
    return std::string("CMOS ") + (address >> 8 ? "bank 1 " : "") + Hex(address & 0xFF, 2);
  case MachineAccess::kPci:
    return "PCI " + Bdf((uint32_t)(address >> 12)) + " +" + Hex(address & 0xFFF, 3);
  case MachineAccess::kSideband:
    return "sideband " + Hex(address >> 16, 2) + " +" + Hex(address & 0xFFFF, 4);
  case MachineAccess::kMmio:
    return "MMIO " + Hex(address, 8);
  case MachineAccess::kMsr:
    return "MSR " + Hex(address) + " on processor " + std::to_string(cpu);
  case MachineAccess::kCpuid:
    return "CPUID " + Hex(address >> 32) + " subleaf " + Hex((uint32_t)address);
  }
  return "?";
}

// The rows point into o.hardware and copy nothing, so they must not outlive the observation.
std::vector<HardwareRow> HardwareRows(const BootObservation &o, const std::string &track) {
  std::vector<HardwareRow> rows;
  for (const auto &[key, use] : o.hardware) {
    if (std::get<0>(key) == track) {
      rows.push_back({&key, &use});
    }
  }
  return rows;
}

std::vector<std::string> UntouchedRegisters(const BootObservation &o) {
  return Untouched(o);
}

void ReportHardware(Report &rep, const Boot &b) {
  const BootObservation *o = b.observation();
  if (!o) {
    return;
  }
  std::vector<const HardwareKey *> all;
  for (const auto &[key, use] : o->hardware) {
    all.push_back(&key);
  }
  // A register touched by two tracks counts once in this total but once under each track below, so
  // the track lines can add up to more.
  rep.Line("hardware touched: " + Counts(all));
  for (const std::string &t : TracksOf(*o)) {
    std::vector<const HardwareKey *> mine;
    for (const HardwareRow &r : HardwareRows(*o, t)) {
      mine.push_back(r.key);
    }
    // A track may be known without having touched hardware; it gets no line here.
    if (!mine.empty()) {
      rep.Line("  " + t + ": " + Counts(mine));
    }
  }
  rep.Line("  modelled but touched by no driver: " + std::to_string(Untouched(*o).size()) +
           " (hardware.txt lists them)");
}

std::string Platform::HardwareText() const {
  std::string text;
  for (const auto &bp : boots_) {
    const Boot &b = *bp;
    const BootObservation *o = b.observation();
    if (!o) {
      continue;
    }
    text += (text.empty() ? "" : "\n") + std::string("Boot ") + std::to_string(b.index() + 1) + "\n";
    for (const std::string &t : TracksOf(*o)) {
      std::vector<HardwareRow> rows = HardwareRows(*o, t);
      if (rows.empty()) {
        continue;
      }
      text += "  " + t + ":\n";
      for (const HardwareRow &r : rows) {
        const auto &[track, space, address, cpu] = *r.key;
        std::string line = "    " + RegisterText(space, address, cpu);
        // Pads the register to column 40 so the counts line up; a longer one still gets one space.
        line.append(line.size() < 40 ? 40 - line.size() : 1, ' ');
        line += "read " + std::to_string(r.use->reads) + ", written " + std::to_string(r.use->writes);
        if (r.use->writes) {
          line += " (first " + Hex(r.use->first) + ", last " + Hex(r.use->last) + ")";
        }
        std::string widths;
        // Lists the widths in rising order: 0x16 gives "1/2/4 bytes", and 1 alone gives "1 byte".
        for (uint32_t w = 1; w <= 8; w *= 2) {
          if (r.use->widths & (1u << w)) {
            widths += (widths.empty() ? "" : "/") + std::to_string(w);
          }
        }
        if (!widths.empty()) {
          line += ", " + widths + (widths == "1" ? " byte" : " bytes");
        }
        text += line + "\n";
      }
    }
    std::vector<std::string> none = Untouched(*o);
    // The heading is printed even when the list is empty, with " none" after it.
    text += "  modelled but touched by no driver:" + std::string(none.empty() ? " none" : "") + "\n";
    for (const std::string &line : none) {
      text += "    " + line + "\n";
    }
  }
  return text;
}

} // namespace sim::platform
