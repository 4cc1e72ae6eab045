// The sections every platform has: name, machine, boot mode, HOBs, variables, drivers, and the
// console, HII and PCD services.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <optional>

#include "sim/firmware.h"
#include "sim/machine.h"
#include "sim/platform.h"
#include "sim/platform/internal.h"
#include "sim/platform/services.h"

namespace sim::platform {

using desc::Diagnostics;
using desc::Node;

// Walks the table in its own order, so the text does not depend on how the mask was built: 0x7
// gives "NV+BS+RT". Bits that have no table entry are dropped from the text, and a mask with no
// known bit gives "none" rather than an empty string.
std::string AttributeNames(uint32_t a) {
  static const struct {
    uint32_t bit;
    const char *name;
  } kNames[] = {{EFI_VARIABLE_NON_VOLATILE, "NV"},
                {EFI_VARIABLE_BOOTSERVICE_ACCESS, "BS"},
                {EFI_VARIABLE_RUNTIME_ACCESS, "RT"},
                {EFI_VARIABLE_HARDWARE_ERROR_RECORD, "HR"},
                {EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS, "AW"},
                {EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS, "AT"},
                {EFI_VARIABLE_APPEND_WRITE, "AP"}};
  std::string s;
  for (auto &n : kNames) {
    if (a & n.bit) s += (s.empty() ? "" : "+") + std::string(n.name);
  }
  return s.empty() ? "none" : s;
}

namespace {

// One row serves both directions: name is the spelling a description uses and value the number
// stored for it, while text is the wording BootModeName returns for reports.
struct BootModeEntry {
  const char *name;
  uint32_t value;
  const char *text;
};
// The order matters only for people, since BootModeSection lists the names in this order in its
// error message. Lookups in both directions take the first match, so names and values must stay
// unique.
const BootModeEntry kBootModes[] = {
    {"full-configuration", 0x00, "full configuration"},
    {"minimal-configuration", 0x01, "minimal configuration"},
    {"no-configuration-changes", 0x02, "no configuration changes"},
    {"full-configuration-plus-diagnostics", 0x03, "full configuration plus diagnostics"},
    {"default-settings", 0x04, "default settings"},
    {"s4-resume", 0x05, "S4 resume"},
    {"s5-resume", 0x06, "S5 resume"},
    {"s2-resume", 0x10, "S2 resume"},
    {"s3-resume", 0x11, "S3 resume"},
    {"flash-update", 0x12, "flash update"},
    {"recovery", 0x20, "recovery"},
};

}  // namespace

// The result points at a string literal and needs no freeing. A description may give any 32-bit
// number as its mode, so a value without a row, such as 0x07, is normal input and yields "other".
const char *BootModeName(uint32_t mode) {
  for (auto &m : kBootModes) {
    if (m.value == mode) return m.text;
  }
  return "other";
}

namespace {

// A value given at top level and optionally replaced inside boots.
template <typename T>
struct PerBoot {
  // Empty means the key was not given at top level. A T that was parsed but holds nothing still
  // counts as given, which is how an empty list differs from a missing one.
  std::optional<T> top;
  std::map<int, T> boots;
  // Hands out the object a Parse call fills. A boot's slot starts from a default T, not from a
  // copy of the top-level value, so a boot replaces the whole value: a console mapping in a boot
  // that gives only input gets the default modes, not the top-level ones. Calling this already
  // marks the value as given, even if parsing then fails.
  T &Slot(int boot) {
    if (boot < 0) return top.emplace();
    return boots[boot];
  }
  // The boot's own value wins, then the top-level one, then nullptr so that the caller picks its
  // default. With 0x00 at top level and 0x11 in boot 1, For(0) points at 0x00 and For(1) at 0x11.
  // The pointer refers to storage inside this object.
  const T *For(int boot) const {
    auto it = boots.find(boot);
    if (it != boots.end()) return &it->second;
    return top ? &*top : nullptr;
  }
};

// Turns a fail mapping into member and status pairs, appended to out in the order written. A bad
// entry is reported and skipped while the rest are still read, so one pass shows all the mistakes.
// The sections here ignore the result and rely on the error in diag, which keeps the platform from
// being built.
bool ParseFaults(const Node &n, Diagnostics &diag, std::vector<std::pair<std::string, EFI_STATUS>> *out,
                 std::initializer_list<const char *> members, const char *what) {
  if (!n.IsMap()) {
    diag.Error(n, std::string("fail in ") + what + " must map member names to statuses");
    return false;
  }
  bool ok = true;
  for (const auto &e : n.map) {
    bool known = false;
    for (const char *m : members) known = known || e.key == m;
    if (!known) {
      std::string list;
      for (const char *m : members) list += (list.empty() ? "" : ", ") + std::string(m);
      // Reported at the key's own line, because the mistake is in the key and not in the status
      // node below it.
      diag.Error(n.file, e.key_line, "'" + e.key + "' is not a member of " + what + " (" + list + ")");
      ok = false;
      continue;
    }
    EFI_STATUS st;
    if (!desc::ToStatus(e.value, diag, &st)) {
      ok = false;
      continue;
    }
    out->push_back({e.key, st});
  }
  return ok;
}

// ---- name ----

class NameSection : public Section {
 public:
  void Parse(const Node &v, int, Diagnostics &diag) override { desc::ToString(v, diag, &name_); }
  // The name is handed over only once the whole description has read without errors; Parse just
  // stores it.
  void Validate(Platform &p, Diagnostics &) override { p.SetName(name_); }

 private:
  std::string name_;
};
// Top level only, so Parse can ignore its boot index.
SIM_REGISTER_SECTION(name, "name", kTopLevel, [] { return std::make_unique<NameSection>(); });

// ---- machine ----

struct MachineConfig {
  // Optional, so that a key left out differs from a key given as 0: Apply skips the first and
  // writes the second, for example port-406: 0.
  std::optional<uint64_t> processors, tsc_hz, microcode, port_406;
  struct Cpuid {
    uint32_t leaf, subleaf;
    CpuidRegs regs;
  };
  std::vector<Cpuid> cpuid;
  struct Msr {
    uint32_t index;
    uint64_t value;
    // Empty means the value goes to all processors; otherwise it is the index of a single one.
    std::optional<uint64_t> cpu;
  };
  std::vector<Msr> msrs;
  struct Cmos {
    int bank;
    uint8_t index, value;
  };
  std::vector<Cmos> cmos;
  struct Pci {
    uint32_t bdf;
    std::optional<uint16_t> vendor, device;
    std::optional<uint8_t> revision, crid;
    // Raw bytes by start offset, written after the identification fields and therefore able to
    // replace them.
    std::vector<std::pair<uint16_t, std::vector<uint8_t>>> set;
  };
  std::vector<Pci> pci;
  struct Sideband {
    uint8_t port;
    uint16_t offset;
    uint32_t value;
  };
  std::vector<Sideband> sideband;
};

class MachineSection : public Section {
 public:
  // Reads one machine mapping into the configuration of the top level or of one boot. Entries with
  // a bad field may still be stored, which does no harm: any reported error makes loading return
  // nullptr, so Apply does not see them.
  void Parse(const Node &v, int boot, Diagnostics &diag) override {
    if (!desc::ExpectMap(v, diag, {"processors", "tsc-hz", "microcode", "cpuid", "msrs", "cmos", "port-406", "pci", "sideband"},
                         "machine")) {
      return;
    }
    // A boot's configuration starts empty and holds only the keys that boot gives. It is laid over
    // the machine's current state in BeforeDrivers, so keys left out leave the machine as it is
    // instead of going back to defaults.
    MachineConfig &c = (boot < 0 ? top_ : boots_[boot]);
    // Reads an optional number no larger than max. On a missing key or a failed conversion the
    // target stays unset, so a half-read value cannot reach Apply.
    auto num = [&](const char *key, std::optional<uint64_t> *out, uint64_t max) {
      if (const Node *n = v.Get(key)) {
        uint64_t x;
        if (desc::ToU64(*n, diag, &x, max)) *out = x;
      }
    };
    num("processors", &c.processors, 256);
    num("tsc-hz", &c.tsc_hz, ~0ull);
    num("microcode", &c.microcode, 0xFFFFFFFFu);
    num("port-406", &c.port_406, 0xFFFF);
    // The limit passed to num is only an upper one, so zero needs its own check. A filled optional
    // means num found the key in this mapping, which is why the result of Get can be dereferenced.
    if (c.processors && *c.processors == 0) diag.Error(*v.Get("processors"), "a machine needs at least one processor");
    if (c.tsc_hz && *c.tsc_hz == 0) diag.Error(*v.Get("tsc-hz"), "the TSC frequency must not be 0");
    if (const Node *list = v.Get("cpuid"); list && desc::ExpectSeq(*list, diag, "cpuid")) {
      for (const Node &e : list->seq) {
        if (!desc::ExpectMap(e, diag, {"leaf", "subleaf", "eax", "ebx", "ecx", "edx"}, "a cpuid entry")) continue;
        // An entry without a subleaf keeps kAnySubleaf, and registers that are not named keep
        // their default value, so an entry only has to list what matters.
        MachineConfig::Cpuid x{0, Machine::kAnySubleaf, {}};
        if (const Node *l = desc::Require(e, "leaf", diag, "a cpuid entry")) desc::ToUnsigned(*l, diag, &x.leaf);
        if (const Node *s = e.Get("subleaf")) desc::ToUnsigned(*s, diag, &x.subleaf);
        if (const Node *r = e.Get("eax")) desc::ToUnsigned(*r, diag, &x.regs.eax);
        if (const Node *r = e.Get("ebx")) desc::ToUnsigned(*r, diag, &x.regs.ebx);
        if (const Node *r = e.Get("ecx")) desc::ToUnsigned(*r, diag, &x.regs.ecx);
        if (const Node *r = e.Get("edx")) desc::ToUnsigned(*r, diag, &x.regs.edx);
        c.cpuid.push_back(x);
      }
    }
    if (const Node *list = v.Get("msrs"); list && desc::ExpectSeq(*list, diag, "msrs")) {
      for (const Node &e : list->seq) {
        if (!desc::ExpectMap(e, diag, {"index", "value", "cpu"}, "an msr entry")) continue;
        MachineConfig::Msr m{0, 0, {}};
        if (const Node *n = desc::Require(e, "index", diag, "an msr entry")) desc::ToUnsigned(*n, diag, &m.index);
        if (const Node *n = desc::Require(e, "value", diag, "an msr entry")) desc::ToU64(*n, diag, &m.value);
        if (const Node *n = e.Get("cpu")) {
          uint64_t cpu;
          // The limit of 255 matches the 256 processors allowed above. Whether the index exists on
          // this machine is checked in Apply, since the processor count may come from another
          // mapping or from the machine's default.
          if (desc::ToU64(*n, diag, &cpu, 255)) m.cpu = cpu;
        }
        c.msrs.push_back(m);
      }
    }
    if (const Node *list = v.Get("cmos"); list && desc::ExpectSeq(*list, diag, "cmos")) {
      for (const Node &e : list->seq) {
        if (!desc::ExpectMap(e, diag, {"bank", "index", "value"}, "a cmos entry")) continue;
        // The upper bank is the default when bank is left out.
        MachineConfig::Cmos m{1, 0, 0};
        if (const Node *b = e.Get("bank")) {
          if (b->IsScalar() && (b->scalar == "upper" || b->scalar == "1")) m.bank = 1;
          else if (b->IsScalar() && (b->scalar == "lower" || b->scalar == "0")) m.bank = 0;
          else diag.Error(*b, "bank is lower (0x70/0x71) or upper (0x72/0x73)");
        }
        if (const Node *n = desc::Require(e, "index", diag, "a cmos entry")) desc::ToUnsigned(*n, diag, &m.index);
        if (const Node *n = desc::Require(e, "value", diag, "a cmos entry")) desc::ToUnsigned(*n, diag, &m.value);
        // The index is an 8-bit value, so the upper bank accepts 0 to 0xFF as it stands; only the
        // lower bank needs this narrower limit, under which 0x7F passes and 0x80 is refused.
        if (m.bank == 0 && m.index > 0x7F) diag.Error(e, "the lower CMOS bank has indexes 0 to 0x7F");
        c.cmos.push_back(m);
      }
    }
    if (const Node *list = v.Get("pci"); list && desc::ExpectSeq(*list, diag, "pci")) {
      for (const Node &e : list->seq) {
        if (!desc::ExpectMap(e, diag, {"bus", "device", "function", "vendor", "id", "revision", "crid", "set"}, "a pci entry")) continue;
        uint32_t bus = 0, dev = 0, fn = 0;
        // Scratch shared by the three conversions below. It is read only after ToU64 succeeded,
        // which the && in each condition ensures.
        uint64_t x;
        if (const Node *n = e.Get("bus"); n && desc::ToU64(*n, diag, &x, kPciExpressBuses - 1)) bus = (uint32_t)x;
        if (const Node *n = desc::Require(e, "device", diag, "a pci entry"); n && desc::ToU64(*n, diag, &x, 31)) dev = (uint32_t)x;
        if (const Node *n = e.Get("function"); n && desc::ToU64(*n, diag, &x, 7)) fn = (uint32_t)x;
        MachineConfig::Pci p;
        p.bdf = Bdf(bus, dev, fn);
        uint16_t w;
        uint8_t b;
        if (const Node *n = e.Get("vendor"); n && desc::ToUnsigned(*n, diag, &w)) p.vendor = w;
        // The key is id because device already names the device number within the bus.
        if (const Node *n = e.Get("id"); n && desc::ToUnsigned(*n, diag, &w)) p.device = w;
        if (const Node *n = e.Get("revision"); n && desc::ToUnsigned(*n, diag, &b)) p.revision = b;
        if (const Node *n = e.Get("crid"); n && desc::ToUnsigned(*n, diag, &b)) p.crid = b;
        if (const Node *set = e.Get("set"); set && desc::ExpectSeq(*set, diag, "set")) {
          for (const Node &s : set->seq) {
            if (!desc::ExpectMap(s, diag, {"offset", SIM_DATA_KEYS}, "a set entry")) continue;
            uint16_t off = 0;
            if (const Node *o = desc::Require(s, "offset", diag, "a set entry")) desc::ToUnsigned(*o, diag, &off);
            std::vector<uint8_t> bytes;
            if (!desc::ParseData(s, diag, &bytes, "a set entry")) continue;
            // Compared as size_t so that the sum cannot wrap in 16 bits. Two bytes at offset 0xFFE
            // end exactly at 4096 and pass; three bytes there give 4097 and are refused.
            if ((size_t)off + bytes.size() > 4096) {
              diag.Error(s, "the bytes run past the 4 KB configuration space");
              continue;
            }
            p.set.push_back({off, bytes});
          }
        }
        c.pci.push_back(std::move(p));
      }
    }
    if (const Node *list = v.Get("sideband"); list && desc::ExpectSeq(*list, diag, "sideband")) {
      for (const Node &e : list->seq) {
        if (!desc::ExpectMap(e, diag, {"port", "offset", "value"}, "a sideband entry")) continue;
        MachineConfig::Sideband s{0, 0, 0};
        if (const Node *n = desc::Require(e, "port", diag, "a sideband entry")) desc::ToUnsigned(*n, diag, &s.port);
        if (const Node *n = desc::Require(e, "offset", diag, "a sideband entry")) desc::ToUnsigned(*n, diag, &s.offset);
        if (const Node *n = desc::Require(e, "value", diag, "a sideband entry")) desc::ToUnsigned(*n, diag, &s.value);
        // The low two bits must be clear: 0x104 passes, while 0x106 leaves 2 and is reported.
        if (s.offset & 3) diag.Error(e, "sideband registers are 32-bit: the offset must be a multiple of 4");
        c.sideband.push_back(s);
      }
    }
  }

  // The top-level values go in once, before the first boot. When the description has no machine
  // key, top_ is empty and Apply changes nothing.
  void PowerOn(Platform &p) override { Apply(p.machine(), top_); }
  // Runs before any driver loads, so a driver's entry point already sees this boot's values. Boots
  // without their own machine mapping have no entry in the map and are left alone.
  void BeforeDrivers(Boot &b) override {
    auto it = boots_.find(b.index());
    if (it != boots_.end()) Apply(b.machine(), it->second);
  }

 private:
  // Writes only what the configuration gives. The processor count must come first, because the
  // microcode loop and the check on an MSR's processor index both use ProcessorCount, and would
  // otherwise work with the old count.
  static void Apply(Machine &m, const MachineConfig &c) {
    if (c.processors) m.SetProcessorCount(*c.processors);
    if (c.tsc_hz) m.SetTscHz(*c.tsc_hz);
    if (c.microcode) {
      // The cast loses nothing, as Parse limits the revision to 32 bits.
      for (size_t i = 0; i < m.ProcessorCount(); ++i) m.Cpu(i).microcode_revision = (uint32_t)*c.microcode;
    }
    if (c.port_406) m.SetPlatformStatus((uint16_t)*c.port_406);
    for (const auto &x : c.cpuid) m.SetCpuid(x.leaf, x.subleaf, x.regs);
    for (const auto &x : c.msrs) {
      if (x.cpu) {
        // An index at or past the current count is skipped without a message: with 4 processors,
        // entries for 0 to 3 take effect and one for 4 does not.
        if (*x.cpu < m.ProcessorCount()) m.Cpu(*x.cpu).msrs[x.index] = x.value;
      } else {
        m.SetMsrAll(x.index, x.value);
      }
    }
    for (const auto &x : c.cmos) m.SetCmos(x.bank, x.index, x.value);
    for (const auto &x : c.pci) {
      PciFunction &f = m.AddPci(x.bdf);
      // Offsets 0, 2 and 8 are the vendor id, device id and revision id of the standard PCI
      // configuration header. Each is written only if given.
      if (x.vendor) f.RawWrite(0, 2, *x.vendor);
      if (x.device) f.RawWrite(2, 2, *x.device);
      if (x.revision) f.RawWrite(8, 1, *x.revision);
      // Runs after the identification fields and before the hooks are set, so a set entry that
      // covers offsets 0 to 3 or 8 decides what those registers finally hold.
      for (const auto &[off, bytes] : x.set) {
        for (size_t i = 0; i < bytes.size(); ++i) f.RawWrite((uint16_t)(off + i), 1, bytes[i]);
      }
      // Identification registers are read-only; a compatible revision id makes a write to
      // the revision register switch what it reads.
      f.Hook(0, 4, {}, [](PciFunction &, uint16_t, uint32_t, uint64_t) {});
      // The value the driver writes does not matter, only that it writes. With revision 0x01 and
      // crid 0x05, the register reads 0x01 until the first write to offset 8 and 0x05 from then
      // on. Without a crid the write is swallowed and the revision stays.
      if (x.crid) {
        // Copied into a local so that the hook, which outlives this loop, holds the value itself
        // and no reference into the configuration.
        uint8_t crid = *x.crid;
        f.Hook(8, 1, {}, [crid](PciFunction &fn, uint16_t, uint32_t, uint64_t) { fn.RawWrite(8, 1, crid); });
      } else {
        f.Hook(8, 1, {}, [](PciFunction &, uint16_t, uint32_t, uint64_t) {});
      }
    }
    for (const auto &x : c.sideband) m.SetSideband32(x.port, x.offset, x.value);
  }
  MachineConfig top_;
  std::map<int, MachineConfig> boots_;
};
SIM_REGISTER_SECTION(machine, "machine", kTopLevel | kInBoot, [] { return std::make_unique<MachineSection>(); });

// ---- boot mode ----

class BootModeSection : public Section {
 public:
  // Tries the names first and then a number, so s3-resume and 0x11 store the same value. A slot is
  // taken only on success, so a bad value does not count as given.
  void Parse(const Node &v, int boot, Diagnostics &diag) override {
    if (v.IsScalar()) {
      for (auto &m : kBootModes) {
        if (v.scalar == m.name) {
          mode_.Slot(boot) = m.value;
          return;
        }
      }
      // A leading digit decides that a number was meant. If it then fails to convert, ToUnsigned's
      // report is the only one, and the list of names is not added to it.
      if (!v.scalar.empty() && v.scalar[0] >= '0' && v.scalar[0] <= '9') {
        uint32_t x;
        if (desc::ToUnsigned(v, diag, &x)) mode_.Slot(boot) = x;
        return;
      }
    }
    std::string names;
    for (auto &m : kBootModes) names += (names.empty() ? "" : ", ") + std::string(m.name);
    diag.Error(v, "boot-mode is a number or one of " + names);
  }
  void BeforeDrivers(Boot &b) override {
    const uint32_t *m = mode_.For(b.index());
    // Without a described mode the boot keeps what the platform set up (a capsule HOB means a
    // flash-update boot), which is full configuration otherwise.
    uint32_t mode = m ? *m : b.firmware().BootMode();
    // The mode is kept in two places that must agree: the firmware has it for what it presents to
    // drivers, and the Boot has it for boot_mode(). The Boot's field is private, so it is set
    // through BootAccess.
    b.firmware().SetBootMode(mode);
    BootAccess::SetMode(b, mode);
  }

 private:
  PerBoot<uint32_t> mode_;
};
SIM_REGISTER_SECTION(boot_mode, "boot-mode", kTopLevel | kInBoot, [] { return std::make_unique<BootModeSection>(); });

// ---- HOBs ----

class HobsSection : public Section {
 public:
  using List = std::vector<std::pair<EFI_GUID, std::vector<uint8_t>>>;
  // Taking the slot first means that an empty list inside a boot counts as given, and so removes
  // the top-level HOBs for that boot. Entries with errors are reported and skipped.
  void Parse(const Node &v, int boot, Diagnostics &diag) override {
    List &l = hobs_.Slot(boot);
    if (!desc::ExpectSeq(v, diag, "hobs")) return;
    for (const Node &e : v.seq) {
      if (!desc::ExpectMap(e, diag, {"guid", "name", SIM_DATA_KEYS}, "a HOB")) continue;
      EFI_GUID g{};
      const Node *gn = desc::Require(e, "guid", diag, "a HOB");
      if (!gn || !desc::ToGuid(*gn, diag, &g)) continue;
      std::vector<uint8_t> data;
      if (!desc::ParseData(e, diag, &data, "a HOB")) continue;
      // A GUID HOB carries 24 bytes ahead of its data, an 8-byte header and a 16-byte GUID, and
      // its 16-bit length is kept to a multiple of 8, at most 0xFFF8. So 65528 - 24 = 65504 bytes
      // pass and 65505 are refused.
      if (data.size() + 24 > 0xFFF8) {
        diag.Error(e, "a GUID HOB holds at most 65504 bytes of data");
        continue;
      }
      l.push_back({g, data});
    }
  }
  void BeforeDrivers(Boot &b) override {
    // Must happen in this phase, because the HOB list is finished once all sections have run
    // BeforeDrivers. Entries are added in list order, and two with the same GUID are both added.
    if (const List *l = hobs_.For(b.index())) {
      for (const auto &[g, d] : *l) b.AddGuidHob(g, d);
    }
  }

 private:
  PerBoot<List> hobs_;
};
SIM_REGISTER_SECTION(hobs, "hobs", kTopLevel | kInBoot, [] { return std::make_unique<HobsSection>(); });

// ---- variables ----

struct VarDef {
  std::u16string name;
  EFI_GUID guid;
  uint32_t attributes;
  std::vector<uint8_t> data;
  // Marks a deletion. Such an entry uses only its name and GUID, and its data stays empty.
  bool erase = false;
};

// Accepts a list of names, a number, or names joined in one text. On failure the error has been
// reported and, for the two name forms, out is left untouched, because bits gather in acc first.
// AW has no name here, so that bit can only be given as part of a number.
bool ParseAttributes(const Node &n, Diagnostics &diag, uint32_t *out) {
  static const struct {
    const char *name;
    uint32_t bit;
  } kBits[] = {{"NV", EFI_VARIABLE_NON_VOLATILE}, {"BS", EFI_VARIABLE_BOOTSERVICE_ACCESS},
               {"RT", EFI_VARIABLE_RUNTIME_ACCESS}, {"HR", EFI_VARIABLE_HARDWARE_ERROR_RECORD},
               {"AT", EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS}, {"AP", EFI_VARIABLE_APPEND_WRITE}};
  auto word = [&](const Node &at, const std::string &w, uint32_t *acc) {
    for (auto &b : kBits) {
      // The comma operator sets the bit first and then makes the lambda return true.
      if (w == b.name) return *acc |= b.bit, true;
    }
    diag.Error(at, "unknown variable attribute '" + w + "' (NV, BS, RT, HR, AT, AP or a number)");
    return false;
  };
  uint32_t acc = 0;
  if (n.IsSeq()) {
    for (const Node &e : n.seq) {
      if (!e.IsScalar() || !word(e, e.scalar, &acc)) return false;
    }
    *out = acc;
    return true;
  }
  if (n.IsScalar() && !n.scalar.empty() && n.scalar[0] >= '0' && n.scalar[0] <= '9') return desc::ToUnsigned(n, diag, out);
  if (n.IsScalar()) {
    std::string w;
    // The added "+" ends the last word, so no extra step is needed after the loop: "NV+BS" is read
    // as "NV+BS+", and BS is looked up at the second plus. Neighbouring separators, as in "NV,
    // BS", give empty words, which are skipped.
    for (char c : n.scalar + "+") {
      if (c == '+' || c == '|' || c == ' ' || c == ',') {
        if (!w.empty() && !word(n, w, &acc)) return false;
        w.clear();
      } else {
        w += c;
      }
    }
    *out = acc;
    return true;
  }
  diag.Error(n, "attributes are a number, NV+BS+RT, or a list of those names");
  return false;
}

// Fills v from one entry, or reports the problem and returns false, in which case v may be half
// filled and must be dropped. Callers set allow_delete only for variables inside a boot.
bool ParseVariable(const Node &e, Diagnostics &diag, VarDef *v, bool allow_delete) {
  if (!desc::ExpectMap(e, diag, {"name", "guid", "attributes", "delete", SIM_DATA_KEYS}, "a variable")) return false;
  const Node *n = desc::Require(e, "name", diag, "a variable");
  std::string name;
  if (!n || !desc::ToString(*n, diag, &name)) return false;
  if (name.empty()) {
    diag.Error(*n, "a variable name must not be empty");
    return false;
  }
  v->name = std::u16string(name.begin(), name.end());
  // The macro expands to a braced initialiser, hence the type name in front of it. The global
  // variable GUID stays in force unless the entry gives its own.
  v->guid = EFI_GUID EFI_GLOBAL_VARIABLE_GUID;
  if (const Node *g = e.Get("guid"); g && !desc::ToGuid(*g, diag, &v->guid)) return false;
  v->attributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
  if (const Node *a = e.Get("attributes"); a && !ParseAttributes(*a, diag, &v->attributes)) return false;
  if (const Node *d = e.Get("delete")) {
    bool del;
    if (!desc::ToBool(*d, diag, &del)) return false;
    // Only delete: true is refused at top level; delete: false is accepted there and changes
    // nothing.
    if (del && !allow_delete) {
      diag.Error(*d, "delete is for variables inside a boot");
      return false;
    }
    v->erase = del;
    // Returns before the attribute rules and the data are looked at, so a deletion needs to give
    // neither.
    if (del) return true;
  }
  // Both NV and RT depend on BS: NV+BS and BS alone pass, while NV alone or NV+RT is refused here
  // and RT alone by the next check.
  if (v->attributes & EFI_VARIABLE_NON_VOLATILE && !(v->attributes & EFI_VARIABLE_BOOTSERVICE_ACCESS)) {
    diag.Error(e, "a non-volatile variable needs BS access");
    return false;
  }
  if (v->attributes & EFI_VARIABLE_RUNTIME_ACCESS && !(v->attributes & EFI_VARIABLE_BOOTSERVICE_ACCESS)) {
    diag.Error(e, "a runtime variable needs BS access");
    return false;
  }
  return desc::ParseData(e, diag, &v->data, "a variable");
}

class VariablesSection : public Section {
 public:
  void Parse(const Node &v, int boot, Diagnostics &diag) override {
    std::vector<VarDef> &l = vars_.Slot(boot);
    if (!desc::ExpectSeq(v, diag, "variables")) return;
    for (const Node &e : v.seq) {
      VarDef d;
      if (ParseVariable(e, diag, &d, boot >= 0)) l.push_back(std::move(d));
    }
  }
  // Unlike the other per-boot sections, this one does not let a boot's list replace the top-level
  // one: the top-level variables go in first and the boot's entries are then applied over them.
  // That is why it reads top and boots directly instead of calling For.
  void BeforeDrivers(Boot &b) override {
    Variables &vars = b.firmware().variables();
    // Top-level variables are there at power-on: non-volatile ones once, volatile ones every boot.
    if (vars_.top) {
      for (const VarDef &d : *vars_.top) {
        // The non-volatile store is kept across boots, so putting these variables again would undo
        // what drivers wrote in an earlier boot. Volatile ones start afresh with each boot's
        // firmware and have to be put back.
        if (b.index() == 0 || !(d.attributes & EFI_VARIABLE_NON_VOLATILE)) vars.Put(d.name, d.guid, d.attributes, d.data);
      }
    }
    auto it = vars_.boots.find(b.index());
    if (it == vars_.boots.end()) return;
    // Applied in the order written, so an entry can delete a variable that a later one creates
    // again.
    for (const VarDef &d : it->second) {
      if (d.erase) {
        vars.Erase(d.name, d.guid);
      } else {
        vars.Put(d.name, d.guid, d.attributes, d.data);
      }
    }
  }

 private:
  PerBoot<std::vector<VarDef>> vars_;
};
SIM_REGISTER_SECTION(variables, "variables", kTopLevel | kInBoot, [] { return std::make_unique<VariablesSection>(); });

// ---- drivers ----

class DriversSection : public Section {
 public:
  // Keeps the names in the order written, duplicates included. An empty list inside a boot still
  // takes the slot, so that boot has no drivers even when the top level names some.
  void Parse(const Node &v, int boot, Diagnostics &diag) override {
    std::vector<std::string> &l = drivers_.Slot(boot);
    if (!desc::ExpectSeq(v, diag, "drivers")) return;
    for (const Node &e : v.seq) {
      std::string name;
      if (!desc::ToString(e, diag, &name)) continue;
      if (name.empty()) {
        diag.Error(e, "a driver name must not be empty");
        continue;
      }
      l.push_back(name);
    }
  }
  // nullptr means that neither the boot nor the top level has the key, which is not the same as an
  // empty list.
  const std::vector<std::string> *For(int boot) const { return drivers_.For(boot); }

 private:
  PerBoot<std::vector<std::string>> drivers_;
};
SIM_REGISTER_SECTION(drivers, "drivers", kTopLevel | kInBoot, [] { return std::make_unique<DriversSection>(); });

// ---- console ----

struct ConsoleConfig {
  // These defaults also describe the console of a platform without a console key: BeforeDrivers
  // then uses a default-built ConsoleConfig, so output and input are both there.
  bool present = true;
  bool input = true;
  std::vector<Console::Mode> modes = {{80, 25}, {80, 50}, {100, 31}, {128, 40}};
  std::vector<std::pair<std::string, EFI_STATUS>> fail, input_fail;
  std::vector<EFI_INPUT_KEY> keys;
};

class ConsoleSection : public Section {
 public:
  void Parse(const Node &v, int boot, Diagnostics &diag) override {
    ConsoleConfig &c = cfg_.Slot(boot);
    if (!desc::ExpectMap(v, diag, {"present", "modes", "fail", "input", "keys", "input-fail"}, "console")) return;
    if (const Node *n = v.Get("present")) desc::ToBool(*n, diag, &c.present);
    if (const Node *n = v.Get("input")) desc::ToBool(*n, diag, &c.input);
    if (const Node *n = v.Get("modes"); n && desc::ExpectSeq(*n, diag, "modes")) {
      // A given list replaces the default modes instead of adding to them.
      c.modes.clear();
      for (const Node &m : n->seq) {
        if (m.IsScalar() && m.scalar == "unsupported") {
          // The 0 x 0 entry holds a place so that later modes keep their numbers: with [80, 25],
          // unsupported, [100, 31], the last one is mode 2.
          c.modes.push_back({0, 0});
          continue;
        }
        if (!m.IsSeq() || m.seq.size() != 2) {
          diag.Error(m, "a mode is [COLUMNS, ROWS] or unsupported");
          continue;
        }
        Console::Mode mode;
        if (desc::ToUnsigned(m.seq[0], diag, &mode.columns) && desc::ToUnsigned(m.seq[1], diag, &mode.rows)) {
          if (mode.columns == 0 || mode.rows == 0 || mode.columns > 1000 || mode.rows > 1000) {
            diag.Error(m, "a mode has 1 to 1000 columns and rows");
            continue;
          }
          c.modes.push_back(mode);
        }
      }
      // Checked on the finished list, so an empty list fails as well. UEFI fixes mode 0 at 80 x
      // 25.
      if (c.modes.empty() || c.modes[0].columns != 80 || c.modes[0].rows != 25) {
        diag.Error(*n, "mode 0 of a console is 80 x 25");
      }
    }
    if (const Node *n = v.Get("fail")) {
      ParseFaults(*n, diag, &c.fail,
                  {"Reset", "OutputString", "QueryMode", "SetMode", "SetAttribute", "ClearScreen", "SetCursorPosition",
                   "EnableCursor"},
                  "the console");
    }
    if (const Node *n = v.Get("input-fail")) ParseFaults(*n, diag, &c.input_fail, {"ReadKeyStroke"}, "the text input");
    if (const Node *n = v.Get("keys"); n && desc::ExpectSeq(*n, diag, "keys")) {
      for (const Node &k : n->seq) {
        EFI_INPUT_KEY key{0, 0};
        if (k.IsScalar()) {
          // Counts bytes, so a character that takes several bytes in UTF-8 has to be given by its
          // code in the char form.
          if (k.scalar.size() != 1) {
            diag.Error(k, "a key given as text is one character");
            continue;
          }
          key.UnicodeChar = (unsigned char)k.scalar[0];
        } else if (desc::ExpectMap(k, diag, {"scan", "char"}, "a key")) {
          if (const Node *s = k.Get("scan")) desc::ToUnsigned(*s, diag, &key.ScanCode);
          if (const Node *ch = k.Get("char")) {
            // Quoting tells a character from a number: char: "5" queues the character 5, code
            // 0x35, while char: 5 queues code 5.
            if (ch->IsScalar() && ch->scalar.size() == 1 && ch->quoted) key.UnicodeChar = (unsigned char)ch->scalar[0];
            else desc::ToUnsigned(*ch, diag, (uint16_t *)&key.UnicodeChar);
          }
        } else {
          continue;
        }
        c.keys.push_back(key);
      }
    }
  }

  // Builds this boot's console devices and points the system table at them before any driver can
  // look. Output and input are independent: either may be absent, and each gets its own handle.
  void BeforeDrivers(Boot &b) override {
    const ConsoleConfig *cp = cfg_.For(b.index());
    ConsoleConfig def;
    const ConsoleConfig &c = cp ? *cp : def;
    // The old objects were tied to the previous boot's firmware. Dropping them first also means
    // that an absent console leaves out_ empty, which ReportBoot and ConsoleOf depend on.
    out_.reset();
    in_.reset();
    Firmware &fw = b.firmware();
    EFI_SYSTEM_TABLE *st = fw.SystemTable();
    if (c.present) {
      out_ = std::make_unique<Console>(c.modes);
      out_->SetFirmware(&fw);
      for (auto &[m, s] : c.fail) out_->faults().Fail(m, s);
      EFI_GUID g = EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID;
      EFI_HANDLE h = fw.InstallProtocol(nullptr, g, out_->protocol());
      st->ConOut = out_->protocol();
      st->ConsoleOutHandle = h;
      // Standard error shares the output console, so its text lands on the same screen.
      st->StdErr = out_->protocol();
      st->StandardErrorHandle = h;
    }
    if (c.input) {
      in_ = std::make_unique<TextInput>();
      in_->Attach(fw);
      for (auto &[m, s] : c.input_fail) in_->faults().Fail(m, s);
      for (const auto &k : c.keys) in_->Queue(k);
      EFI_GUID g = EFI_SIMPLE_TEXT_INPUT_PROTOCOL_GUID;
      EFI_HANDLE h = fw.InstallProtocol(nullptr, g, in_->protocol());
      st->ConIn = in_->protocol();
      st->ConsoleInHandle = h;
    }
    // The system table's header holds a CRC32 over the table, so it must be computed again after
    // the console fields above have changed, or a driver that checks it would find a mismatch.
    fw.RefreshTableCrcs();
  }

  void AfterBoot(Boot &b) override {
    if (!out_) return;
    std::string text = out_->Text();
    b.platform().AddOutputFile("console.txt", std::vector<uint8_t>(text.begin(), text.end()));
  }

  // Prints a status line and, unless each row is empty, the screen inside a border. It reads the
  // live console, which stays in place until the next boot's BeforeDrivers replaces it.
  void ReportBoot(Boot &b, Report &r) override {
    if (!out_) {
      r.Line("console: absent");
      return;
    }
    bool blank = true;
    for (uint32_t row = 0; row < out_->rows(); ++row) blank = blank && out_->RowText(row).empty();
    char head[128];
    std::snprintf(head, sizeof head, "console: mode %d (%u x %u), cursor %d,%d, attribute 0x%02X%s", out_->mode_number(),
                  out_->columns(), out_->rows(), out_->cursor_column(), out_->cursor_row(), out_->attribute(),
                  blank ? ", nothing on screen" : "");
    r.Line(head);
    if (blank) return;
    std::string border = "+" + std::string(out_->columns(), '-') + "+";
    r.Line("  " + border);
    for (uint32_t row = 0; row < out_->rows(); ++row) {
      std::string t = out_->RowText(row);
      // Pad by glyphs, not bytes.
      size_t glyphs = 0;
      // In UTF-8 each byte after a character's first has the top bits 10, so counting the other
      // bytes counts characters: the bytes C3 A9 count once. A row of 5 glyphs on an 80-column
      // screen then gets 75 spaces, which keeps the right border straight.
      for (unsigned char ch : t) glyphs += (ch & 0xC0) != 0x80;
      if (glyphs < out_->columns()) t.append(out_->columns() - glyphs, ' ');
      r.Line("  |" + t + "|");
    }
    r.Line("  " + border);
  }

  // nullptr before the first boot has set it up and in a boot whose console is absent.
  Console *console() { return out_.get(); }

 private:
  PerBoot<ConsoleConfig> cfg_;
  std::unique_ptr<Console> out_;
  std::unique_ptr<TextInput> in_;
};
SIM_REGISTER_SECTION(console, "console", kTopLevel | kInBoot, [] { return std::make_unique<ConsoleSection>(); });

// ---- HII ----

struct ServiceConfig {
  bool present = true;
  std::vector<std::pair<std::string, EFI_STATUS>> fail;
};

class HiiSection : public Section {
 public:
  void Parse(const Node &v, int boot, Diagnostics &diag) override {
    ServiceConfig &c = cfg_.Slot(boot);
    if (!desc::ExpectMap(v, diag, {"present", "fail"}, "hii")) return;
    if (const Node *n = v.Get("present")) desc::ToBool(*n, diag, &c.present);
    if (const Node *n = v.Get("fail")) {
      ParseFaults(*n, diag, &c.fail, {"NewPackageList", "GetString", "GetLanguages"}, "HII");
    }
  }
  // Creates a new HII service for each boot, so package lists do not carry over. Without an hii
  // key the default configuration applies, and the service is present with no faults.
  void BeforeDrivers(Boot &b) override {
    const ServiceConfig *cp = cfg_.For(b.index());
    ServiceConfig def;
    const ServiceConfig &c = cp ? *cp : def;
    hii_.reset();
    if (!c.present) return;
    hii_ = std::make_unique<Hii>();
    hii_->SetFirmware(&b.firmware());
    for (auto &[m, s] : c.fail) hii_->faults().Fail(m, s);
    EFI_GUID db = EFI_HII_DATABASE_PROTOCOL_GUID, str = EFI_HII_STRING_PROTOCOL_GUID;
    // The database protocol goes in on a new handle, and the string protocol is then added to that
    // same handle.
    EFI_HANDLE h = b.firmware().InstallProtocol(nullptr, db, hii_->database());
    b.firmware().InstallProtocol(h, str, hii_->strings());
  }
  // Shows each package list still in the database, with its size, the image that owns it if a name
  // is known, and the number of strings per language.
  void ReportBoot(Boot &b, Report &r) override {
    if (!hii_) return;
    for (const auto &l : hii_->lists()) {
      std::string line = "HII package list " + GuidText(l->guid) + " (" + std::to_string(l->bytes.size()) + " bytes)";
      std::string owner = b.firmware().ImageName(l->driver);
      if (!owner.empty()) line += " of " + owner;
      r.Line(line);
      for (const auto &t : l->tables) {
        r.Line("  strings " + t.language + ": " + std::to_string(t.strings.size()));
      }
    }
  }

 private:
  PerBoot<ServiceConfig> cfg_;
  std::unique_ptr<Hii> hii_;
};
SIM_REGISTER_SECTION(hii, "hii", kTopLevel | kInBoot, [] { return std::make_unique<HiiSection>(); });

// ---- PCD ----

struct PcdToken {
  EFI_GUID space;
  UINTN token;
  Pcd::Type type;
  // For the fixed-width types this holds exactly that many bytes, lowest byte first; for ptr it
  // holds the bytes as given.
  std::vector<uint8_t> value;
  // Used for ptr tokens only; 0 means the description gave no size.
  size_t max_size;
};

struct PcdConfig {
  // present switches the whole service off, while pi and core choose which of its two protocols
  // are installed.
  bool present = true, pi = true, core = true;
  std::vector<std::pair<std::string, EFI_STATUS>> fail;
  std::vector<PcdToken> tokens;
};

class PcdSection : public Section {
 public:
  void Parse(const Node &v, int boot, Diagnostics &diag) override {
    PcdConfig &c = cfg_.Slot(boot);
    if (!desc::ExpectMap(v, diag, {"present", "pi", "core", "fail", "tokens"}, "pcd")) return;
    if (const Node *n = v.Get("present")) desc::ToBool(*n, diag, &c.present);
    if (const Node *n = v.Get("pi")) desc::ToBool(*n, diag, &c.pi);
    if (const Node *n = v.Get("core")) desc::ToBool(*n, diag, &c.core);
    if (const Node *n = v.Get("fail")) {
      ParseFaults(*n, diag, &c.fail,
                  {"Get8", "Get16", "Get32", "Get64", "GetBool", "GetPtr", "Set8", "Set16", "Set32", "Set64", "SetBool", "SetPtr"},
                  "PCD");
    }
    const Node *list = v.Get("tokens");
    if (!list || !desc::ExpectSeq(*list, diag, "tokens")) return;
    static const struct {
      const char *name;
      Pcd::Type type;
      // Bytes in the value. 0 marks ptr, whose length comes from the data, which is why the search
      // below starts from -1 for an unknown type.
      int width;
    } kTypes[] = {{"u8", Pcd::Type::kU8, 1},    {"u16", Pcd::Type::kU16, 2}, {"u32", Pcd::Type::kU32, 4},
                  {"u64", Pcd::Type::kU64, 8},  {"bool", Pcd::Type::kBool, 1}, {"ptr", Pcd::Type::kPtr, 0}};
    for (const Node &e : list->seq) {
      if (!desc::ExpectMap(e, diag, {"space", "token", "type", "value", "size"}, "a PCD token")) continue;
      PcdToken t{Pcd::kDefaultSpace, 0, Pcd::Type::kU64, {}, 0};
      if (const Node *s = e.Get("space"); s && !desc::ToGuid(*s, diag, &t.space)) continue;
      const Node *tok = desc::Require(e, "token", diag, "a PCD token");
      if (!tok || !desc::ToU64(*tok, diag, &t.token)) continue;
      const Node *ty = desc::Require(e, "type", diag, "a PCD token");
      if (!ty) continue;
      int width = -1;
      for (auto &k : kTypes) {
        if (ty->IsScalar() && ty->scalar == k.name) t.type = k.type, width = k.width;
      }
      if (width < 0) {
        diag.Error(*ty, "a PCD type is u8, u16, u32, u64, bool or ptr");
        continue;
      }
      const Node *val = e.Get("value");
      if (width > 0) {
        uint64_t x = 0;
        if (val) {
          // A bool may be a word or a number, told apart by the first character. Numbers are
          // limited to what the width holds, so a u16 takes at most (1 << 16) - 1 = 0xFFFF. Width
          // 8 is handled apart, because shifting a 64-bit value by 64 is undefined.
          if (t.type == Pcd::Type::kBool && val->IsScalar() && !val->scalar.empty() && !std::isdigit((unsigned char)val->scalar[0])) {
            bool bv;
            if (!desc::ToBool(*val, diag, &bv)) continue;
            x = bv;
          } else if (!desc::ToU64(*val, diag, &x, width == 8 ? ~0ull : (1ull << (8 * width)) - 1)) {
            continue;
          }
        }
        // Stores the lowest byte first, so a u16 of 0x1234 becomes 34 12. A token without a value
        // still gets its full width, all zero.
        for (int i = 0; i < width; ++i) t.value.push_back((uint8_t)(x >> (8 * i)));
      } else {
        if (val && !desc::ToBytes(*val, diag, &t.value)) continue;
        uint64_t max = 0;
        if (const Node *sz = e.Get("size"); sz && !desc::ToU64(*sz, diag, &max, 1u << 16)) continue;
        // A size of 0 counts as not given. Otherwise the initial value must fit: 10 bytes with
        // size 8 are refused, while 8 bytes with size 10 leave room to grow.
        if (max && max < t.value.size()) {
          diag.Error(e, "size is smaller than the value");
          continue;
        }
        t.max_size = max;
      }
      c.tokens.push_back(std::move(t));
    }
  }
  void BeforeDrivers(Boot &b) override {
    const PcdConfig *cp = cfg_.For(b.index());
    PcdConfig def;
    const PcdConfig &c = cp ? *cp : def;
    pcd_.reset();
    if (!c.present) return;
    pcd_ = std::make_unique<Pcd>();
    pcd_->SetFirmware(&b.firmware());
    for (auto &[m, s] : c.fail) pcd_->faults().Fail(m, s);
    // Tokens written in an earlier boot are not kept: the database starts from its defaults.
    for (const auto &t : c.tokens) pcd_->Define(t.space, t.token, t.type, t.value, t.max_size);
    EFI_GUID pi = EFI_PCD_PROTOCOL_GUID, core = PCD_PROTOCOL_GUID;
    // Carries the handle from the first install to the second, so that both protocols share it.
    // With pi off it stays nullptr, and the core protocol gets a new handle.
    EFI_HANDLE h = nullptr;
    if (c.pi) h = b.firmware().InstallProtocol(nullptr, pi, pcd_->pi());
    if (c.core) b.firmware().InstallProtocol(h, core, pcd_->core());
  }
  void ReportBoot(Boot &b, Report &r) override {
    if (!pcd_ || pcd_->sets().empty()) return;
    r.Line("PCD writes:");
    for (const auto &s : pcd_->sets()) {
      uint64_t v = 0;
      // Rebuilds the number from its low-byte-first form, so 34 12 prints as 0x1234. Only the
      // first 8 bytes fit, so a longer ptr value is shown by its beginning.
      for (size_t i = 0; i < s.value.size() && i < 8; ++i) v |= (uint64_t)s.value[i] << (8 * i);
      char line[200];
      bool def = std::memcmp(&s.space, &Pcd::kDefaultSpace, sizeof s.space) == 0;
      // The string GuidText returns is a temporary that lives until the end of this whole call, so
      // its c_str() stays valid while snprintf reads it.
      std::snprintf(line, sizeof line, "  %s token 0x%llX = 0x%llX -> %s", def ? "default space" : GuidText(s.space).c_str(),
                    (unsigned long long)s.token, (unsigned long long)v, desc::StatusText(s.status).c_str());
      r.Line(line);
    }
  }
  Pcd *pcd() { return pcd_.get(); }

 private:
  PerBoot<PcdConfig> cfg_;
  std::unique_ptr<Pcd> pcd_;
};
SIM_REGISTER_SECTION(pcd, "pcd", kTopLevel | kInBoot, [] { return std::make_unique<PcdSection>(); });

}  // namespace

// Lets the steps find the boot's drivers.
const std::vector<std::string> *DriversOf(Platform &p, int boot) {
  // The cast is unchecked, so the key "drivers" must stay registered with DriversSection; the same
  // holds for the two functions below and their keys. A negative boot index gives the top-level
  // list.
  auto *s = static_cast<DriversSection *>(p.FindSection("drivers"));
  return s ? s->For(boot) : nullptr;
}

// Ask again in each boot instead of keeping the pointer: BeforeDrivers destroys the previous
// console and may leave none.
Console *ConsoleOf(Platform &p) {
  auto *s = static_cast<ConsoleSection *>(p.FindSection("console"));
  return s ? s->console() : nullptr;
}

// Valid for the current boot only, like the console, and nullptr when the description switches the
// PCD service off.
Pcd *PcdOf(Platform &p) {
  auto *s = static_cast<PcdSection *>(p.FindSection("pcd"));
  return s ? s->pcd() : nullptr;
}

}  // namespace sim::platform
