// The `platforminfo` description section: the memory controller's results and the memory policy,
// the policy and ME HOBs, the version protocols, option ROMs, named UEFI drivers, the legacy video
// BIOS and the SMM lock-box service; its report shows the resume script entry by entry and what
// the lock box was asked to keep.
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>

#include "sim/core/firmware.h"
#include "sim/platform/platform.h"
#include "sim/devices/sections.h"
#include "sim/peers/platforminfo/peers.h"
#include "sim/services/smbios/smbios.h"
#include "uefi/protocol/pcd.h"

namespace sim::platforminfo {
namespace {

using desc::Diagnostics;
using desc::Node;

// Turns the `platforminfo` mapping into the HOBs, protocols and services a simulated boot meets,
// then tells what the boot left behind. The free parsing functions fill a Config; Parse keeps one
// for the top level and one for each boot with a mapping of its own, and For picks between them.
// BeforeDrivers adds the HOBs and installs the peers, which live_ owns until the next boot starts.
// AfterBoot reads the resume script into script_, and ReportBoot prints from live_ and script_, so
// the hooks have to run in that order.
bool Absent(const Node &n) {
  // Only an unquoted word counts: `me: none` and a bare `me:` both mean absent, while a quoted
  // "none" stays an ordinary string and goes on to the normal checks.
  return n.IsNull() || (n.IsScalar() && !n.quoted && (n.scalar == "none" || n.scalar == "absent"));
}

// "3.1.1.0" into its four numbers; the last one may be up to 65535.
bool ToVersion(const Node &n, Diagnostics &diag, std::array<uint16_t, 4> *out) {
  unsigned a, b, c, d;
  char tail;
  if (!n.IsScalar() || std::sscanf(n.scalar.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &tail) != 4 || a > 255 ||
      b > 255 || c > 255 || d > 65535) {
    diag.Error(n, "a version is written MAJOR.MINOR.REVISION.BUILD");
    return false;
  }
  *out = {(uint16_t)a, (uint16_t)b, (uint16_t)c, (uint16_t)d};
  return true;
}

// The defaults stand for a mapping that names nothing: the memory HOB, the memory policy, the
// three policy HOBs and the lock box are there; the ME data, the version record type and the
// legacy video BIOS are not. A boot to which no mapping applies gets none of them, because For
// then returns null.
struct Config {
  bool memory_hob = true;
  MemoryInfo memory;
  bool policy = true, config_block = true;
  uint8_t slot_a = 0x03, slot_b = 0x03;
  // Three states each: no value leaves the HOB out, while true and false both add it with that
  // setting. The initial false therefore means a HOB that is present, not a missing one.
  std::optional<bool> pch_crid = false, sa_crid = false, vbios_flag = false;
  bool legacy_bios = false;
  std::optional<uint16_t> vbios_version;
  std::optional<MeFirmware> me;
  std::optional<std::array<uint16_t, 4>> mebx;
  std::optional<uint8_t> record_type;
  bool lock_box = true;
  std::vector<desc::Failure> lock_box_fail;
  std::vector<NamedDriverConfig> drivers;
};

struct MakerName {
  const char *name;
  JedecMaker maker;
};
// ParseDimm's error text lists these names by hand, so a new row needs its name added there too.
const MakerName kMakers[] = {{"samsung", kSamsung},   {"sk-hynix", kSkHynix},    {"micron", kMicron},
                             {"kingston", kKingston}, {"transcend", kTranscend}, {"elpida", kElpida}};

struct NamedByte {
  const char *name;
  uint8_t value;
};
const NamedByte kDramTypes[] = {
    {"ddr3", kSpdDdr3}, {"ddr4", kSpdDdr4}, {"lpddr3", kSpdLpddr3}, {"lpddr3-soldered", kSpdLpddr3Alt}};
const NamedByte kModuleTypes[] = {{"rdimm", kSpdModuleRdimm},
                                  {"udimm", kSpdModuleUdimm},
                                  {"so-dimm", kSpdModuleSoDimm},
                                  {"soldered", kSpdModuleSoldered}};

// The table is searched first, and a number is tried only when the text starts with a digit, so a
// misspelt name gets the list of valid names and a malformed number gets ToUnsigned's own message.
// The list is joined from the table, so a new row appears in it by itself.
template <size_t N>
bool NamedOrNumber(const Node &n, Diagnostics &diag, const NamedByte (&table)[N], uint8_t *out, const char *what) {
  if (n.IsScalar()) {
    for (const NamedByte &e : table) {
      if (n.scalar == e.name) {
        *out = e.value;
        return true;
      }
    }
    // The cast is needed because isdigit is undefined for negative values, which a non-ASCII byte
    // becomes where char is signed.
    if (!n.scalar.empty() && std::isdigit((unsigned char)n.scalar[0])) {
      return desc::ToUnsigned(n, diag, out);
    }
  }
  std::string names;
  for (const NamedByte &e : table) {
    names += std::string(names.empty() ? "" : ", ") + e.name;
  }
  diag.Error(n, std::string(what) + " is one of " + names + " or a number");
  return false;
}

// `dram` has to be read before `part` and before the SPD block is built, because the DRAM type
// selects the part number's layout. The simple fields gather failures in `ok` and go on, so one
// pass can report several mistakes; a bad maker, serial, part or spd returns at once. *d may be
// half filled on false; ParseMemory ignores the result and relies on the diagnostics.
bool ParseDimm(const Node &n, Diagnostics &diag, DimmInfo *d) {
  if (!desc::ExpectMap(n, diag,
                       {"maker", "size-mb", "serial", "part", "dram", "module", "ranks", "bus-width", "status", "spd"},
                       "a DIMM")) {
    return false;
  }
  bool ok = true;
  d->status = kDimmStatusPresent;
  if (const Node *s = n.Get("status")) {
    ok &= desc::ToUnsigned(*s, diag, &d->status);
  }
  if (const Node *s = desc::Require(n, "size-mb", diag, "a DIMM")) {
    ok &= desc::ToUnsigned(*s, diag, &d->size_mb);
  } else {
    ok = false;
  }
  if (const Node *s = n.Get("ranks")) {
    ok &= desc::ToUnsigned(*s, diag, &d->ranks);
  } else {
    d->ranks = 1;
  }
  if (const Node *s = n.Get("dram")) {
    ok &= NamedOrNumber(*s, diag, kDramTypes, &d->dram_type, "dram");
  }
  if (const Node *s = n.Get("module")) {
    ok &= NamedOrNumber(*s, diag, kModuleTypes, &d->module_type, "module");
  }
  if (const Node *s = n.Get("bus-width")) {
    ok &= desc::ToUnsigned(*s, diag, &d->bus_width);
  }
  // A raw block takes the place of the one built from maker, serial and part. It must therefore be
  // complete, and `maker`, which is otherwise required, is refused beside it.
  if (const Node *raw = n.Get("spd")) {
    std::vector<uint8_t> bytes;
    if (!desc::ToBytes(*raw, diag, &bytes)) {
      return false;
    }
    if (bytes.size() != d->spd.size()) {
      diag.Error(*raw, "the SPD manufacturing block is 29 bytes");
      return false;
    }
    std::copy(bytes.begin(), bytes.end(), d->spd.begin());
    for (const char *k : {"maker", "serial", "part"}) {
      if (n.Get(k)) {
        diag.Error(*n.Get(k), std::string("'") + k + "' and 'spd' exclude each other");
      }
    }
    // The loop above reports each clashing key but leaves `ok` as it was, so the keys are tested
    // again for the result.
    return ok && !n.Get("maker") && !n.Get("serial") && !n.Get("part");
  }
  JedecMaker maker{0, 0};
  if (const Node *m = desc::Require(n, "maker", diag, "a DIMM")) {
    bool found = false;
    if (m->IsScalar()) {
      for (const MakerName &e : kMakers) {
        if (m->scalar == e.name) {
          maker = e.maker, found = true;
        }
      }
    } else if (m->IsMap() && desc::ExpectMap(*m, diag, {"bank", "code"}, "a maker")) {
      const Node *b = desc::Require(*m, "bank", diag, "a maker");
      const Node *c = desc::Require(*m, "code", diag, "a maker");
      found = b && c && desc::ToUnsigned(*b, diag, &maker.bank) && desc::ToUnsigned(*c, diag, &maker.code);
      // Require and ToUnsigned have had `diag` to report with, so returning here keeps the general
      // message below from being added on top.
      if (!found) {
        return false;
      }
    }
    if (!found) {
      diag.Error(*m, "a maker is samsung, sk-hynix, micron, kingston, transcend, elpida or {bank, code}");
      return false;
    }
  } else {
    return false;
  }
  // A DIMM without `serial` gets four zero bytes.
  std::array<uint8_t, 4> serial{};
  if (const Node *s = n.Get("serial")) {
    std::vector<uint8_t> bytes;
    if (!desc::ToBytes(*s, diag, &bytes)) {
      return false;
    }
    if (bytes.size() != 4) {
      diag.Error(*s, "a serial number is 4 bytes");
      return false;
    }
    std::copy(bytes.begin(), bytes.end(), serial.begin());
  }
  std::string part;
  if (const Node *s = n.Get("part")) {
    if (!desc::ToString(*s, diag, &part)) {
      return false;
    }
    size_t room = d->dram_type == kSpdDdr3 ? 18 : 20;
    if (part.size() > room) {
      diag.Error(*s, "the part number has room for " + std::to_string(room) + " characters");
      return false;
    }
  }
  // DDR3 and soldered LPDDR3 modules carry the part number from byte 11, the others from byte 9.
  d->spd = SpdManufacturing(maker, serial, part, d->dram_type == kSpdDdr3 || d->dram_type == kSpdLpddr3Alt);
  return ok;
}

// `none` drops both the HOB and the policy. A mapping starts again from a fresh MemoryInfo, so a
// boot's own `memory` inherits no speed, voltages or DIMMs from the top level. The HOB switch, the
// policy switch, the slot maps and the config block flag sit outside MemoryInfo and keep their
// inherited values when their keys are missing.
void ParseMemory(const Node &v, Diagnostics &diag, Config &c) {
  if (Absent(v)) {
    c.memory_hob = false;
    c.policy = false;
    return;
  }
  if (!desc::ExpectMap(v, diag,
                       {"hob", "speed", "ecc", "socket-limit-gb", "reference-code", "vdd-mv", "vdd-index", "total-mb",
                        "policy", "dimms"},
                       "memory")) {
    return;
  }
  MemoryInfo &m = c.memory;
  m = MemoryInfo{};
  if (const Node *n = v.Get("hob")) {
    // Read into a local, so that a value that does not convert leaves the setting untouched; the
    // locals further down serve the same end.
    bool b;
    if (desc::ToBool(*n, diag, &b)) {
      c.memory_hob = b;
    }
  }
  if (const Node *n = v.Get("speed")) {
    desc::ToUnsigned(*n, diag, &m.speed);
  }
  if (const Node *n = v.Get("ecc")) {
    desc::ToBool(*n, diag, &m.ecc);
  }
  if (const Node *n = v.Get("socket-limit-gb")) {
    uint64_t gb = 0;
    if (desc::ToU64(*n, diag, &gb) && gb != 8 && gb != 16) {
      diag.Error(*n, "a socket holds at most 8 or 16 GB");
    }
    // Only 8 sets the flag; 16 clears it, and so does a number just reported as wrong.
    m.socket_limit_8gb = gb == 8;
  }
  if (const Node *n = v.Get("reference-code")) {
    std::array<uint16_t, 4> ver;
    if (ToVersion(*n, diag, &ver)) {
      if (ver[3] > 255) {
        diag.Error(*n, "the memory reference code build is one byte");
      }
      for (int i = 0; i < 4; i++) {
        m.rc_version[i] = (uint8_t)ver[i];
      }
    }
  }
  if (const Node *n = v.Get("vdd-mv")) {
    // Clears any default entries, so that the list given is the whole table; `vdd-mv: []` leaves
    // it empty.
    m.vdd_mv.clear();
    if (desc::ExpectSeq(*n, diag, "vdd-mv")) {
      for (const Node &e : n->seq) {
        uint16_t mv;
        if (desc::ToUnsigned(e, diag, &mv)) {
          m.vdd_mv.push_back(mv);
        }
      }
      if (m.vdd_mv.size() > 48) {
        diag.Error(*n, "at most 48 voltage entries");
      }
    }
  }
  if (const Node *n = v.Get("vdd-index")) {
    desc::ToUnsigned(*n, diag, &m.vdd_index);
  }
  if (const Node *n = v.Get("total-mb")) {
    uint32_t t;
    if (desc::ToUnsigned(*n, diag, &t)) {
      m.total_mb = t;
    }
  }
  if (const Node *n = v.Get("policy")) {
    if (Absent(*n)) {
      c.policy = false;
    } else if (desc::ExpectMap(*n, diag, {"slot-map-a", "slot-map-b", "config-block"}, "the memory policy")) {
      if (const Node *s = n->Get("slot-map-a")) {
        desc::ToUnsigned(*s, diag, &c.slot_a);
      }
      if (const Node *s = n->Get("slot-map-b")) {
        desc::ToUnsigned(*s, diag, &c.slot_b);
      }
      if (const Node *s = n->Get("config-block")) {
        desc::ToBool(*s, diag, &c.config_block);
      }
    }
  }
  if (const Node *n = v.Get("dimms"); n && desc::ExpectMap(*n, diag, {"A0", "A1", "B0", "B1"}, "dimms")) {
    static const char *kPositions[] = {"A0", "A1", "B0", "B1"};
    // The place in kPositions is the index in m.dimm: A0 is 0 and B1 is 3. A position that is
    // missing or `none` keeps the DimmInfo of the fresh MemoryInfo made above.
    for (int i = 0; i < 4; i++) {
      const Node *d = n->Get(kPositions[i]);
      if (d && !Absent(*d)) {
        ParseDimm(*d, diag, &m.dimm[i]);
      }
    }
  }
}

// A policy HOB: `none` leaves it out, otherwise {KEY: bool}.
void ParsePolicy(const Node &v, Diagnostics &diag, const char *key, const char *what, std::optional<bool> *out) {
  if (Absent(v)) {
    out->reset();
    return;
  }
  if (!desc::ExpectMap(v, diag, {key}, what)) {
    return;
  }
  // An empty mapping such as `pch-policy: {}` still asks for the HOB, with the setting false. A
  // mapping with a wrong key has returned above and leaves *out as it was.
  bool b = false;
  if (const Node *n = v.Get(key)) {
    desc::ToBool(*n, diag, &b);
  }
  *out = b;
}

// Returns null for a GUID other than the two boot script boxes; BoxText then falls back on the
// GUID's text.
const char *BoxName(const EFI_GUID &g) {
  if (GuidEq(g, gBootScriptDataLockBoxGuid)) {
    return "resume script table";
  }
  if (GuidEq(g, gBootScriptBaseLockBoxGuid)) {
    return "resume script base";
  }
  return nullptr;
}

std::string BoxText(const EFI_GUID &g) {
  const char *n = BoxName(g);
  return n ? std::string(n) : GuidText(g);
}

// Keeps two kinds of state: the parsed settings in top_ and boots_, which serve the whole run, and
// live_ and script_, which belong to the boot in progress and are replaced by a later one.
class PlatformInfoSection : public platform::Section {
public:
  void Parse(const Node &v, int boot, Diagnostics &diag) override {
    // A negative `boot` is the top-level mapping. A boot's own mapping starts as a copy of the top
    // level's and then changes only what its keys name, so the top level must be parsed first;
    // otherwise the boot starts from Config's defaults.
    Config &c = boot < 0 ? top_.emplace() : boots_[boot];
    if (boot >= 0 && top_) {
      c = *top_;
    }
    if (!desc::ExpectMap(v, diag,
                         {"memory", "pch-policy", "sa-policy", "graphics-policy", "legacy-bios", "me",
                          "version-record-type", "lock-box", "uefi-drivers"},
                         "platforminfo")) {
      return;
    }
    if (const Node *n = v.Get("memory")) {
      ParseMemory(*n, diag, c);
    }
    if (const Node *n = v.Get("pch-policy")) {
      ParsePolicy(*n, diag, "crid", "the PCH policy", &c.pch_crid);
    }
    if (const Node *n = v.Get("sa-policy")) {
      ParsePolicy(*n, diag, "crid", "the system agent policy", &c.sa_crid);
    }
    if (const Node *n = v.Get("graphics-policy")) {
      ParsePolicy(*n, diag, "vbios", "the graphics policy", &c.vbios_flag);
    }
    if (const Node *n = v.Get("me")) {
      // Both go together: `me: none` removes an inherited firmware version and MEBx version, and a
      // new mapping without `mebx` does not keep the old one.
      c.me.reset();
      c.mebx.reset();
      if (!Absent(*n) && desc::ExpectMap(*n, diag, {"firmware", "sku", "mebx"}, "me")) {
        MeFirmware fw;
        if (const Node *f = desc::Require(*n, "firmware", diag, "me")) {
          std::array<uint16_t, 4> ver;
          if (ToVersion(*f, diag, &ver)) {
            fw.major = ver[0], fw.minor = ver[1], fw.hotfix = ver[2], fw.build = ver[3];
          }
        }
        if (const Node *s = n->Get("sku")) {
          if (s->IsScalar() && (s->scalar == "corporate" || s->scalar == "consumer")) {
            fw.corporate = s->scalar == "corporate";
          } else {
            diag.Error(*s, "the ME firmware SKU is consumer or corporate");
          }
        }
        // Stored even when `firmware` or `sku` was reported as wrong; a failed parse shows in the
        // diagnostics, not in this field.
        c.me = fw;
        if (const Node *x = n->Get("mebx"); x && !Absent(*x)) {
          std::array<uint16_t, 4> ver;
          if (ToVersion(*x, diag, &ver)) {
            c.mebx = ver;
          }
        }
      }
    }
    if (const Node *n = v.Get("version-record-type")) {
      uint8_t t;
      if (Absent(*n)) {
        c.record_type.reset();
      } else if (desc::ToUnsigned(*n, diag, &t)) {
        c.record_type = t;
      }
    }
    if (const Node *n = v.Get("lock-box")) {
      // A bare `lock-box:` is null and so turns the service off. `lock-box: {}` keeps it and
      // clears the inherited failures.
      c.lock_box = !Absent(*n);
      c.lock_box_fail.clear();
      if (c.lock_box && desc::ExpectMap(*n, diag, {"fail"}, "the lock box")) {
        if (const Node *f = n->Get("fail")) {
          desc::ToFailures(*f, diag, {"save", "set-attributes"}, "the lock box", &c.lock_box_fail);
        }
      }
    }
    if (const Node *n = v.Get("legacy-bios")) {
      c.legacy_bios = !Absent(*n);
      c.vbios_version.reset();
      if (c.legacy_bios) {
        ParseLegacyBios(*n, diag, &c.vbios_version);
      }
    }
    if (const Node *n = v.Get("uefi-drivers")) {
      // The list replaces an inherited one as a whole; drivers are not merged by name.
      c.drivers.clear();
      ParseNamedDrivers(*n, diag, &c.drivers);
    }
  }

  // HOBs can be added only from this hook: Platform::Run closes the list once every section's
  // BeforeDrivers has returned, and Boot::AddGuidHob ignores later calls.
  void BeforeDrivers(platform::Boot &b) override {
    // The last boot's peers go here, even if this boot has no settings. Platform::Run has by then
    // destroyed the Firmware they were installed in, so a peer's destructor must not call into it.
    live_ = Live{};
    const Config *c = For(b.index());
    if (c == nullptr) {
      return;
    }
    Firmware &fw = b.firmware();
    if (c->memory_hob) {
      b.AddGuidHob(gMemoryInfoHobGuid, MemoryInfoHob(c->memory));
    }
    if (c->pch_crid) {
      b.AddGuidHob(gPchPolicyHobGuid, PchPolicyHob(*c->pch_crid));
    }
    if (c->sa_crid) {
      b.AddGuidHob(gSaPolicyHobGuid, SaPolicyHob(*c->sa_crid));
    }
    if (c->vbios_flag) {
      b.AddGuidHob(gGraphicsPolicyHobGuid, GraphicsPolicyHob(*c->vbios_flag));
    }
    if (c->me) {
      b.AddGuidHob(gMeInfoHobGuid, MeInfoHob(*c->me));
    }
    if (c->policy) {
      live_.policy = std::make_unique<MemoryPolicy>(c->slot_a, c->slot_b, c->config_block);
      live_.policy->Install(fw);
    }
    if (c->record_type) {
      live_.record_type = std::make_unique<VersionRecordType>(*c->record_type);
      live_.record_type->Install(fw);
      // SMBIOS leaves types 128 to 255 to vendors, so only those get a describing function of
      // their own; a lower number belongs to the standard's types. The lambda captures nothing, so
      // it depends on no object of this boot.
      if (smbios::Service *s = smbios::ServiceOf(b.platform()); s && *c->record_type >= 0x80) {
        s->DescribeAs(*c->record_type, [](const smbios::Record &r) {
          return DescribeVersionRecord(r.bytes.data(), r.Length(), r.Strings());
        });
      }
    }
    if (c->mebx) {
      const auto &m = *c->mebx;
      live_.mebx = std::make_unique<MebxVersion>(m[0], m[1], m[2], m[3]);
      live_.mebx->Install(fw);
    }
    if (c->legacy_bios) {
      live_.vbios = std::make_unique<LegacyVideoBios>(c->vbios_version);
      live_.vbios->Install(fw);
    }
    if (c->lock_box) {
      live_.lock_box = std::make_unique<LockBoxService>();
      // Set before Install, so that the very first request already meets the chosen failures.
      platform::ApplyFailures(c->lock_box_fail, live_.lock_box->faults());
      live_.lock_box->Install(fw);
    }
    InstallNamedDrivers(fw, c->drivers, &live_.drivers);
  }

  // Runs also after a boot that ended in a reset, halt or hang, and decodes the table before the
  // next boot starts. script_ is emptied first, so each early return below leaves state_address 0,
  // which ReportBoot prints as "none".
  void AfterBoot(platform::Boot &b) override {
    if (For(b.index()) == nullptr) {
      return;
    }
    // The shared state is found the way every writer finds it: through the PCD token.
    script_ = Script{};
    EFI_PCD_PROTOCOL *pcd = nullptr;
    EFI_GUID pcd_guid = EFI_PCD_PROTOCOL_GUID;
    if (EFI_ERROR(b.firmware().BootServices()->LocateProtocol(&pcd_guid, nullptr, (VOID **)&pcd)) || !pcd) {
      return;
    }
    script_.state_address = pcd->Get64(&gCorePcdTokenSpaceGuid, kBootScriptStateToken);
    if (!script_.state_address) {
      return;
    }
    script_.state = ReadScriptState(script_.state_address);
    const ScriptState &s = script_.state;
    if (s.table_base && s.table_pages) {
      // A locked table is read 3 bytes past the length in use to take in its terminator, but not
      // past its pages: with one page and 4094 bytes in use, min(4097, 4096) gives 4096.
      size_t size = std::min<size_t>((size_t)s.table_length + 3, (size_t)s.table_pages * 4096);
      const uint8_t *t = (const uint8_t *)(uintptr_t)s.table_base;
      // An open table has no terminator yet: list only what is in use.
      script_.lines = DecodeScript(t, s.locked ? size : s.table_length);
    }
  }

  void ReportBoot(platform::Boot &b, platform::Report &r) override {
    if (For(b.index()) == nullptr) {
      return;
    }
    if (!script_.state_address) {
      r.Line("resume script: none");
    } else {
      const ScriptState &s = script_.state;
      r.Line("resume script: state at " + Hex(script_.state_address, 8) +
             (s.table_base ? ", table at " + Hex(s.table_base, 8) + ", " + std::to_string(s.table_pages) + " pages, " +
                                 std::to_string(s.table_length) + " bytes in use"
                           : ", no table") +
             (s.locked ? ", locked" : ", open"));
      for (const auto &l : script_.lines) {
        r.Line("  " + l);
      }
    }
    if (!live_.lock_box) {
      r.Line("lock box: none");
      // The lock box is the last part of the report; lines added after it would be skipped by this
      // return and by the one below.
      return;
    }
    if (live_.lock_box->requests().empty()) {
      r.Line("lock box: no requests");
      return;
    }
    r.Line("lock box requests:");
    for (const auto &q : live_.lock_box->requests()) {
      std::string line = "  ";
      if (q.command == kLockBoxSave) {
        line += "save " + BoxText(q.guid) + ": " + std::to_string(q.length) + " bytes from " + Hex(q.address, 8);
      } else if (q.command == kLockBoxSetAttributes) {
        // Named only when the value is exactly this flag; with other bits set the number is shown,
        // so that they stay visible.
        line += "set attributes " + BoxText(q.guid) + ": " +
                (q.attributes == kLockBoxRestoreInPlace ? std::string("restore in place") : Hex(q.attributes));
      } else {
        line += "command " + std::to_string(q.command) + " " + BoxText(q.guid);
      }
      r.Line(line + " -> " + desc::StatusText(q.status));
    }
    for (const auto &box : live_.lock_box->boxes()) {
      std::string line = "  kept " + BoxText(box.guid) + ": " + std::to_string(box.data.size()) + " bytes";
      // Eight bytes are also shown as one number, in the host's byte order. memcpy reads them
      // without asking for any alignment of the byte buffer.
      if (box.data.size() == 8) {
        uint64_t v;
        std::memcpy(&v, box.data.data(), 8);
        line += " = " + Hex(v, 8);
      }
      // A bit test, unlike the comparison in the request lines: the remark holds whatever other
      // attributes are set.
      if (box.attributes & kLockBoxRestoreInPlace) {
        line += ", restored in place";
      }
      r.Line(line);
    }
  }

private:
  // No merging happens here, because Parse has already copied the top level into each boot's
  // Config. Null means that no mapping applies, and the hooks then return early.
  const Config *For(int boot) const {
    auto it = boots_.find(boot);
    if (it != boots_.end()) {
      return &it->second;
    }
    return top_ ? &*top_ : nullptr;
  }

  // Owns the peers for the whole boot and beyond its end, since ReportBoot still reads the lock
  // box's requests and boxes.
  struct Live {
    std::unique_ptr<MemoryPolicy> policy;
    std::unique_ptr<VersionRecordType> record_type;
    std::unique_ptr<MebxVersion> mebx;
    std::unique_ptr<LegacyVideoBios> vbios;
    std::unique_ptr<LockBoxService> lock_box;
    std::vector<std::unique_ptr<NamedDriver>> drivers;
  };
  // A zero state_address means no script state was found; `lines` also stays empty when there is a
  // state but no table.
  struct Script {
    uint64_t state_address = 0;
    ScriptState state;
    std::vector<std::string> lines;
  };
  std::optional<Config> top_;
  // Looked up with Boot::index(), which is 0 for the first boot.
  std::map<int, Config> boots_;
  Live live_;
  Script script_;
};

} // namespace

// kTopLevel and kInBoot match the two ways Parse is called, with a negative index and with a
// boot's own.
SIM_REGISTER_SECTION(platforminfo, "platforminfo", platform::kPeer | platform::kTopLevel | platform::kInBoot,
                     [] { return std::make_unique<PlatformInfoSection>(); });

} // namespace sim::platforminfo
