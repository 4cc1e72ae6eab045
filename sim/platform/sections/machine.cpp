// `machine`: processors, CPUID, MSRs, CMOS, the register at 0x406, PCI functions and sideband
// registers, applied at power-on and again where a boot gives its own.
#include <cstdio>
#include <cstring>
#include <optional>

#include "sim/platform/platform.h"

#include "sim/core/firmware.h"
#include "sim/platform/description.h"
#include "sim/platform/per_boot.h"
#include "sim/machine/machine.h"

namespace sim::platform {

using desc::Diagnostics;
using desc::Node;

namespace {

// Turns the machine section of a description into settings of the simulated machine. Parse checks
// the keys and only stores what it reads, in top_ for the platform as a whole or in boots_ for a
// single boot. SetUp later writes a stored configuration into the machine: PowerOn applies top_,
// and BeforeDrivers applies a boot's own values over what the machine then holds. A scalar that
// was not given stays an empty optional and a missing list stays empty, so SetUp leaves those
// parts of the machine alone.
struct MachineConfig {
  std::optional<uint64_t> processors, tsc_hz, microcode, port_406;
  std::optional<bool> pm_timer_stuck;
  struct Cpuid {
    uint32_t leaf, subleaf;
    CpuidRegs regs;
    std::optional<uint64_t> cpu; // a processor's own entry
  };
  std::vector<Cpuid> cpuid;
  struct Msr {
    uint32_t index;
    uint64_t value;
    std::optional<uint64_t> cpu;
  };
  std::vector<Msr> msrs;
  struct Cmos {
    // 0 is the lower bank (ports 0x70/0x71), 1 the upper one (0x72/0x73).
    int bank;
    uint8_t index, value;
  };
  std::vector<Cmos> cmos;
  struct Sideband {
    uint8_t port;
    uint16_t offset;
    uint32_t value;
  };
  std::vector<Sideband> sideband;
};

class MachineSection : public Section {
public:
  void Parse(const Node &v, int boot, Diagnostics &diag) override {
    if (!desc::ExpectMap(
            v, diag, {"processors", "tsc-hz", "microcode", "cpuid", "msrs", "cmos", "port-406", "pm-timer", "sideband"},
            "machine")) {
      return;
    }
    // A negative boot stands for the top level of the description. Otherwise the index creates the
    // boot's entry on first use, and BeforeDrivers looks it up by the same index.
    MachineConfig &c = (boot < 0 ? top_ : boots_[boot]);
    // Fills *out only when the key is there and its value converts within max; otherwise the
    // optional stays empty and SetUp skips that setting.
    auto num = [&](const char *key, std::optional<uint64_t> *out, uint64_t max) {
      if (const Node *n = v.Get(key)) {
        uint64_t x;
        if (desc::ToU64(*n, diag, &x, max)) {
          *out = x;
        }
      }
    };
    num("processors", &c.processors, 256);
    num("tsc-hz", &c.tsc_hz, ~0ull);
    num("microcode", &c.microcode, 0xFFFFFFFFu);
    num("port-406", &c.port_406, 0xFFFF);
    // num checks only an upper limit, so zero has to be refused separately, here and for tsc-hz
    // below.
    if (c.processors && *c.processors == 0) {
      diag.Error(*v.Get("processors"), "a machine needs at least one processor");
    }
    if (const Node *n = v.Get("pm-timer")) {
      if (n->IsScalar() && (n->scalar == "counting" || n->scalar == "stuck")) {
        c.pm_timer_stuck = n->scalar == "stuck";
      } else {
        diag.Error(*n, "pm-timer is counting or stuck");
      }
    }
    if (c.tsc_hz && *c.tsc_hz == 0) {
      diag.Error(*v.Get("tsc-hz"), "the TSC frequency must not be 0");
    }
    if (const Node *list = v.Get("cpuid"); list && desc::ExpectSeq(*list, diag, "cpuid")) {
      for (const Node &e : list->seq) {
        if (!desc::ExpectMap(e, diag, {"leaf", "subleaf", "eax", "ebx", "ecx", "edx", "cpu"}, "a cpuid entry")) {
          continue;
        }
        // An entry that gives no subleaf keeps kAnySubleaf, and one that gives no cpu is meant for
        // all the processors. Registers left out stay 0.
        MachineConfig::Cpuid x{0, Machine::kAnySubleaf, {}, {}};
        if (const Node *n = e.Get("cpu")) {
          uint64_t cpu;
          // 255 is the last index of the largest machine allowed above, 256 processors. Whether
          // the machine really has that processor is known only in SetUp, which checks it again.
          if (desc::ToU64(*n, diag, &cpu, 255)) {
            x.cpu = cpu;
          }
        }
        if (const Node *l = desc::Require(e, "leaf", diag, "a cpuid entry")) {
          desc::ToUnsigned(*l, diag, &x.leaf);
        }
        if (const Node *s = e.Get("subleaf")) {
          desc::ToUnsigned(*s, diag, &x.subleaf);
        }
        if (const Node *r = e.Get("eax")) {
          desc::ToUnsigned(*r, diag, &x.regs.eax);
        }
        if (const Node *r = e.Get("ebx")) {
          desc::ToUnsigned(*r, diag, &x.regs.ebx);
        }
        if (const Node *r = e.Get("ecx")) {
          desc::ToUnsigned(*r, diag, &x.regs.ecx);
        }
        if (const Node *r = e.Get("edx")) {
          desc::ToUnsigned(*r, diag, &x.regs.edx);
        }
        c.cpuid.push_back(x);
      }
    }
    if (const Node *list = v.Get("msrs"); list && desc::ExpectSeq(*list, diag, "msrs")) {
      for (const Node &e : list->seq) {
        if (!desc::ExpectMap(e, diag, {"index", "value", "cpu"}, "an msr entry")) {
          continue;
        }
        MachineConfig::Msr m{0, 0, {}};
        if (const Node *n = desc::Require(e, "index", diag, "an msr entry")) {
          desc::ToUnsigned(*n, diag, &m.index);
        }
        if (const Node *n = desc::Require(e, "value", diag, "an msr entry")) {
          desc::ToU64(*n, diag, &m.value);
        }
        if (const Node *n = e.Get("cpu")) {
          uint64_t cpu;
          if (desc::ToU64(*n, diag, &cpu, 255)) {
            m.cpu = cpu;
          }
        }
        c.msrs.push_back(m);
      }
    }
    if (const Node *list = v.Get("cmos"); list && desc::ExpectSeq(*list, diag, "cmos")) {
      for (const Node &e : list->seq) {
        if (!desc::ExpectMap(e, diag, {"bank", "index", "value"}, "a cmos entry")) {
          continue;
        }
        // An entry that names no bank goes to the upper one.
        MachineConfig::Cmos m{1, 0, 0};
        if (const Node *b = e.Get("bank")) {
          if (b->IsScalar() && (b->scalar == "upper" || b->scalar == "1")) {
            m.bank = 1;
          } else if (b->IsScalar() && (b->scalar == "lower" || b->scalar == "0")) {
            m.bank = 0;
          } else {
            diag.Error(*b, "bank is lower (0x70/0x71) or upper (0x72/0x73)");
          }
        }
        if (const Node *n = desc::Require(e, "index", diag, "a cmos entry")) {
          desc::ToUnsigned(*n, diag, &m.index);
        }
        if (const Node *n = desc::Require(e, "value", diag, "a cmos entry")) {
          desc::ToUnsigned(*n, diag, &m.value);
        }
        // The index is 8 bits wide, so the upper bank may use all of 0 to 0xFF, while the lower
        // one ends at 0x7F. The check waits until both bank and index have been read.
        if (m.bank == 0 && m.index > 0x7F) {
          diag.Error(e, "the lower CMOS bank has indexes 0 to 0x7F");
        }
        c.cmos.push_back(m);
      }
    }
    if (const Node *list = v.Get("sideband"); list && desc::ExpectSeq(*list, diag, "sideband")) {
      for (const Node &e : list->seq) {
        if (!desc::ExpectMap(e, diag, {"port", "offset", "value"}, "a sideband entry")) {
          continue;
        }
        MachineConfig::Sideband s{0, 0, 0};
        if (const Node *n = desc::Require(e, "port", diag, "a sideband entry")) {
          desc::ToUnsigned(*n, diag, &s.port);
        }
        if (const Node *n = desc::Require(e, "offset", diag, "a sideband entry")) {
          desc::ToUnsigned(*n, diag, &s.offset);
        }
        if (const Node *n = desc::Require(e, "value", diag, "a sideband entry")) {
          desc::ToUnsigned(*n, diag, &s.value);
        }
        // The low two bits must be clear: 0x14 passes, while 0x12 leaves 2 and is refused.
        if (s.offset & 3) {
          diag.Error(e, "sideband registers are 32-bit: the offset must be a multiple of 4");
        }
        c.sideband.push_back(s);
      }
    }
  }

  void PowerOn(Platform &p) override {
    SetUp(p.machine(), top_);
  }
  void BeforeDrivers(Boot &b) override {
    // find rather than operator[], so that a boot without a machine section gets no empty entry
    // and changes nothing here.
    auto it = boots_.find(b.index());
    if (it != boots_.end()) {
      SetUp(b.machine(), it->second);
    }
  }

private:
  // Writes what the configuration gives into the machine: processors, registers, CMOS, sideband.
  static void SetUp(Machine &m, const MachineConfig &c) {
    // The processor count comes first, because the microcode loop and the cpu checks below go by
    // ProcessorCount(). Set later, processors added by this same configuration would be missed.
    if (c.processors) {
      m.SetProcessorCount(*c.processors);
    }
    if (c.tsc_hz) {
      m.SetTscHz(*c.tsc_hz);
    }
    if (c.microcode) {
      for (size_t i = 0; i < m.ProcessorCount(); ++i) {
        // The cast loses nothing, since Parse limits the revision to 32 bits; port-406 is likewise
        // limited to 16.
        m.Cpu(i).microcode_revision = (uint32_t)*c.microcode;
      }
    }
    if (c.port_406) {
      m.SetPlatformStatus((uint16_t)*c.port_406);
    }
    // The optional tells "counting" from not given: a boot that says counting frees a timer that
    // the top level had stuck, while a boot that says nothing leaves it as it is.
    if (c.pm_timer_stuck) {
      m.SetPmTimerStuck(*c.pm_timer_stuck);
    }
    // Entries are applied in list order, so of two for the same processor, leaf and subleaf, the
    // later one stays.
    for (const auto &x : c.cpuid) {
      if (!x.cpu) {
        m.SetCpuid(x.leaf, x.subleaf, x.regs);
      } else if (*x.cpu < m.ProcessorCount()) {
        // Reached only for a processor that exists. With 4 processors the valid numbers are 0 to
        // 3, and an entry for cpu 4 is passed over without a message.
        m.Cpu(*x.cpu).cpuid[{x.leaf, x.subleaf}] = x.regs;
      }
    }
    for (const auto &x : c.msrs) {
      if (x.cpu) {
        // The same range check as for CPUID: an MSR meant for a processor the machine lacks is
        // skipped.
        if (*x.cpu < m.ProcessorCount()) {
          m.Cpu(*x.cpu).msrs[x.index] = x.value;
        }
      } else {
        m.SetMsrAll(x.index, x.value);
      }
    }
    for (const auto &x : c.cmos) {
      m.SetCmos(x.bank, x.index, x.value);
    }
    for (const auto &x : c.sideband) {
      m.SetSideband32(x.port, x.offset, x.value);
    }
  }
  MachineConfig top_;
  std::map<int, MachineConfig> boots_;
};
// Allowed both at the top level and in a boot, which is why Parse has to tell the two apart.
// kGeneral gives stage 0, the lowest that Stage returns.
SIM_REGISTER_SECTION(machine, "machine", kGeneral | kTopLevel | kInBoot,
                     [] { return std::make_unique<MachineSection>(); });

} // namespace

} // namespace sim::platform
