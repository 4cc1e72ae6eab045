// `pcd`: both PCD protocols and their tokens.
#include <cstring>

#include "sim/services/pcd.h"
#include "sim/platform/platform.h"

#include "sim/core/firmware.h"
#include "sim/platform/description.h"
#include "sim/platform/per_boot.h"

namespace sim::platform {

using desc::Diagnostics;
using desc::Node;

namespace {

// Turns the `pcd` description into a fresh token database for each boot and reports the writes
// made to it. Parse checks every token and reduces its value to little-endian bytes in the boot's
// configuration. BeforeDrivers builds the database from that, adds failures and tokens, and only
// then installs the protocols. The database outlives its boot, so ReportBoot reads the log of sets
// straight from it, until the next BeforeDrivers replaces it.
struct PcdToken {
  EFI_GUID space;
  UINTN token;
  Pcd::Type type;
  std::vector<uint8_t> value;
  size_t max_size;
};

// The defaults also serve a boot without any description: both protocols over an empty database.
// `pi` and `core` drop one protocol each, while `present` set to false drops the database too.
struct PcdConfig {
  bool present = true, pi = true, core = true;
  std::vector<desc::Failure> fail;
  std::vector<PcdToken> tokens;
};

class PcdSection : public Section {
public:
  void Parse(const Node &v, int boot, Diagnostics &diag) override {
    PcdConfig &c = cfg_.Slot(boot);
    if (!desc::ExpectMap(v, diag, {"present", "pi", "core", "fail", "tokens"}, "pcd")) {
      return;
    }
    if (const Node *n = v.Get("present")) {
      desc::ToBool(*n, diag, &c.present);
    }
    if (const Node *n = v.Get("pi")) {
      desc::ToBool(*n, diag, &c.pi);
    }
    if (const Node *n = v.Get("core")) {
      desc::ToBool(*n, diag, &c.core);
    }
    if (const Node *n = v.Get("fail")) {
      desc::ToFailures(*n, diag,
                       {"Get8", "Get16", "Get32", "Get64", "GetBool", "GetPtr", "Set8", "Set16", "Set32", "Set64",
                        "SetBool", "SetPtr"},
                       "PCD", &c.fail);
    }
    const Node *list = v.Get("tokens");
    if (!list || !desc::ExpectSeq(*list, diag, "tokens")) {
      return;
    }
    static const struct {
      const char *name;
      Pcd::Type type;
      int width;
    } kTypes[] = {{"u8", Pcd::Type::kU8, 1},   {"u16", Pcd::Type::kU16, 2},   {"u32", Pcd::Type::kU32, 4},
                  {"u64", Pcd::Type::kU64, 8}, {"bool", Pcd::Type::kBool, 1}, {"ptr", Pcd::Type::kPtr, 0}};
    for (const Node &e : list->seq) {
      if (!desc::ExpectMap(e, diag, {"space", "token", "type", "value", "size"}, "a PCD token")) {
        continue;
      }
      PcdToken t{Pcd::gDefaultSpace, 0, Pcd::Type::kU64, {}, 0};
      if (const Node *s = e.Get("space"); s && !desc::ToGuid(*s, diag, &t.space)) {
        continue;
      }
      const Node *tok = desc::Require(e, "token", diag, "a PCD token");
      if (!tok || !desc::ToU64(*tok, diag, &t.token)) {
        continue;
      }
      const Node *ty = desc::Require(e, "type", diag, "a PCD token");
      if (!ty) {
        continue;
      }
      int width = -1;
      for (auto &k : kTypes) {
        if (ty->IsScalar() && ty->scalar == k.name) {
          t.type = k.type, width = k.width;
        }
      }
      if (width < 0) {
        diag.Error(*ty, "a PCD type is u8, u16, u32, u64, bool or ptr");
        continue;
      }
      const Node *val = e.Get("value");
      if (width > 0) {
        uint64_t x = 0;
        if (val) {
          if (t.type == Pcd::Type::kBool && val->IsScalar() && !val->scalar.empty() &&
              !std::isdigit((unsigned char)val->scalar[0])) {
            bool bv;
            if (!desc::ToBool(*val, diag, &bv)) {
              continue;
            }
            x = bv;
          } else if (!desc::ToU64(*val, diag, &x, width == 8 ? ~0ull : (1ull << (8 * width)) - 1)) {
            continue;
          }
        }
        for (int i = 0; i < width; ++i) {
          t.value.push_back((uint8_t)(x >> (8 * i)));
        }
      } else {
        if (val && !desc::ToBytes(*val, diag, &t.value)) {
          continue;
        }
        uint64_t max = 0;
        if (const Node *sz = e.Get("size"); sz && !desc::ToU64(*sz, diag, &max, 1u << 16)) {
          continue;
        }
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
    if (!c.present) {
      return;
    }
    pcd_ = std::make_unique<Pcd>();
    pcd_->SetFirmware(&b.firmware());
    ApplyFailures(c.fail, pcd_->faults());
    // Tokens written in an earlier boot are not kept: the database starts from its defaults.
    for (const auto &t : c.tokens) {
      pcd_->Define(t.space, t.token, t.type, t.value, t.max_size);
    }
    EFI_GUID pi = EFI_PCD_PROTOCOL_GUID, core = PCD_PROTOCOL_GUID;
    EFI_HANDLE h = nullptr;
    if (c.pi) {
      h = b.firmware().InstallProtocol(nullptr, pi, pcd_->pi());
    }
    if (c.core) {
      b.firmware().InstallProtocol(h, core, pcd_->core());
    }
  }
  void ReportBoot(Boot &b, Report &r) override {
    if (!pcd_ || pcd_->sets().empty()) {
      return;
    }
    r.Line("PCD writes:");
    for (const auto &s : pcd_->sets()) {
      uint64_t v = 0;
      for (size_t i = 0; i < s.value.size() && i < 8; ++i) {
        v |= (uint64_t)s.value[i] << (8 * i);
      }
      char line[200];
      bool def = std::memcmp(&s.space, &Pcd::gDefaultSpace, sizeof s.space) == 0;
      std::snprintf(line, sizeof line, "  %s token 0x%llX = 0x%llX -> %s",
                    def ? "default space" : GuidText(s.space).c_str(), (unsigned long long)s.token,
                    (unsigned long long)v, desc::StatusText(s.status).c_str());
      r.Line(line);
    }
  }
  Pcd *pcd() {
    return pcd_.get();
  }

private:
  PerBoot<PcdConfig> cfg_;
  std::unique_ptr<Pcd> pcd_;
};
SIM_REGISTER_SECTION(pcd, "pcd", kTopLevel | kInBoot, [] { return std::make_unique<PcdSection>(); });

} // namespace

// Stays usable after the boot has ended, until the next boot's BeforeDrivers; nullptr when the
// section is missing or PCD is not present.
Pcd *PcdOf(Platform &p) {
  if (auto *s = p.Get<PcdSection>("pcd")) {
    return s->pcd();
  }
  return nullptr;
}

} // namespace sim::platform
