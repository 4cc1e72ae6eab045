// The `capsule` and `status-interfaces` description sections. `capsule` builds a flash-update
// capsule, places it in memory with its HOB (which makes the boot a flash-update boot), puts
// the secure-flash policy and the capsule request variables in place, and reports what the
// driver decided beside what the host firmware, reading the same inputs, expects of it.
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>

#include "sim/platform/description.h"
#include "sim/core/firmware.h"
#include "sim/peers/bootpolicy/capsule.h"
#include "sim/peers/bootpolicy/status_interface.h"
#include "sim/platform/platform.h"
#include "sim/services/digest.h"

namespace sim::peers::bootpolicy {
namespace {

using desc::Diagnostics;
using desc::Node;

const EFI_GUID gSecurityConfig = {0xa2c1808f, 0x0d4f, 0x4cc9, {0xa6, 0x19, 0xd1, 0xe6, 0x41, 0xd3, 0x9d, 0x49}};
const EFI_GUID gSecureFlashPolicy = {0xedb0ac07, 0x2737, 0x4440, {0xbc, 0x7c, 0x4b, 0x34, 0x6b, 0xe5, 0x3e, 0x58}};
constexpr uint32_t kFlashUpdate = 0x12;

void RegisterNames() {
  static bool done = false;
  if (done) {
    return;
  }
  done = true;
  desc::RegisterGuidName("STATUS_KIND_A", gStatusKindAGuid);
  desc::RegisterGuidName("STATUS_KIND_B", gStatusKindBGuid);
  desc::RegisterGuidName("STATUS_KIND_C", gStatusKindCGuid);
  desc::RegisterGuidName("SECURITY_CONFIG_VARIABLE_GUID", gSecurityConfig);
  desc::RegisterGuidName("SECURE_FLASH_POLICY_VARIABLE_GUID", gSecureFlashPolicy);
  desc::RegisterGuidName("EFI_CAPSULE_VENDOR_GUID", gCapsuleVendorGuid);
}

std::string HexText(uint64_t v) {
  char b[24];
  snprintf(b, sizeof b, "0x%llX", (unsigned long long)v);
  return b;
}

// ---- status-interfaces ----

class StatusSection : public platform::Section {
public:
  StatusSection() {
    RegisterNames();
  }
  void Parse(const Node &v, int boot, Diagnostics &diag) override {
    if (!desc::ExpectSeq(v, diag, "status-interfaces")) {
      return;
    }
    std::vector<StatusInterfaceSpec> specs;
    for (const Node &e : v.seq) {
      if (!desc::ExpectMap(e, diag, {"kind", "state", "probe", "fail"}, "a status interface")) {
        continue;
      }
      StatusInterfaceSpec s;
      const Node *k = desc::Require(e, "kind", diag, "a status interface");
      if (!k || !desc::ToGuid(*k, diag, &s.kind)) {
        continue;
      }
      if (const Node *st = e.Get("state")) {
        if (st->IsMap()) {
          for (const desc::Entry &x : st->map) {
            Node key = x.value;
            key.scalar = x.key;
            uint32_t index, value;
            if (desc::ToUnsigned(key, diag, &index) && desc::ToUnsigned(x.value, diag, &value)) {
              s.state[index] = value;
            }
          }
        } else {
          uint32_t value;
          if (desc::ToUnsigned(*st, diag, &value)) {
            s.state[0] = value;
          }
        }
      }
      if (const Node *p = e.Get("probe")) {
        desc::ToStatus(*p, diag, &s.probe);
      }
      if (const Node *f = e.Get("fail")) {
        std::vector<desc::Failure> failures;
        if (desc::ToFailures(*f, diag, {"GetState"}, "a status interface", &failures)) {
          platform::ApplyFailures(failures, s.faults);
          for (const desc::Failure &x : failures) {
            get_state_fails_ = get_state_fails_ || x.nth == 0;
          }
        }
      }
      specs.push_back(s);
    }
    if (boot < 0) {
      top_ = specs;
    } else {
      boots_[boot] = specs;
    }
  }
  void BeforeDrivers(platform::Boot &b) override {
    interfaces_ = std::make_unique<StatusInterfaces>(b.firmware(), Specs(b.index()));
    interfaces_->Install();
  }
  // Whether a described GetState failure answers every call (the state then reads 0).
  bool GetStateFails() const {
    return get_state_fails_;
  }
  std::vector<StatusInterfaceSpec> Specs(int boot) const {
    auto it = boots_.find(boot);
    if (it != boots_.end()) {
      return it->second;
    }
    return top_ ? *top_ : std::vector<StatusInterfaceSpec>();
  }

private:
  std::optional<std::vector<StatusInterfaceSpec>> top_;
  std::map<int, std::vector<StatusInterfaceSpec>> boots_;
  std::unique_ptr<StatusInterfaces> interfaces_;
  bool get_state_fails_ = false;
};

SIM_REGISTER_SECTION(status_interfaces, "status-interfaces", platform::kPeer | platform::kTopLevel | platform::kInBoot,
                     [] { return std::make_unique<StatusSection>(); });

// ---- capsule ----

struct PolicySpec {
  uint32_t required = 0;
  uint8_t check = 1;
  enum class Digest { kCapsule, kZeros, kBytes } digest = Digest::kCapsule;
  std::vector<uint8_t> bytes;
};

struct CapsuleConfig {
  CapsuleSpec spec;
  bool hob = true;
  std::optional<uint64_t> hob_length;
  std::optional<PolicySpec> policy;
  bool request = true;
  std::string running = "Q7VET41W";
};

uint8_t VersionValue(char c) {
  uint8_t u = (uint8_t)c;
  return u >= 'A' ? (uint8_t)(u - 55) : (uint8_t)(u - 48);
}
uint16_t Version(char a, char b) {
  return (uint16_t)(VersionValue(a) * 100 + VersionValue(b));
}

class CapsuleSection : public platform::Section {
public:
  CapsuleSection() {
    RegisterNames();
  }

  void Parse(const Node &v, int boot, Diagnostics &diag) override {
    if (!desc::ExpectMap(v, diag,
                         {"image", "package", "signature", "hob", "hob-length", "policy", "request", "running-build"},
                         "capsule")) {
      return;
    }
    CapsuleConfig c;
    if (const Node *i = v.Get("image")) {
      ParseImage(*i, diag, &c.spec.image);
    }
    if (const Node *p = v.Get("package")) {
      if (desc::ExpectMap(*p, diag, {"skip-first", "region"}, "package")) {
        CapsulePackageSpec ps;
        if (const Node *s = p->Get("skip-first")) {
          desc::ToBool(*s, diag, &ps.skip_first);
        }
        if (const Node *r = p->Get("region")) {
          desc::ToString(*r, diag, &ps.region_name);
        }
        c.spec.package = ps;
      }
    }
    if (const Node *s = v.Get("signature")) {
      if (s->IsMap()) {
        if (desc::ExpectMap(*s, diag, {SIM_DATA_KEYS}, "signature") &&
            desc::ParseData(*s, diag, &c.spec.signature_data, "signature") && c.spec.signature_data.size() != 256) {
          diag.Error(*s, "the signature data is 256 bytes");
        }
      } else {
        desc::ToBool(*s, diag, &c.spec.signature);
      }
    }
    if (const Node *h = v.Get("hob")) {
      desc::ToBool(*h, diag, &c.hob);
    }
    if (const Node *h = v.Get("hob-length")) {
      uint64_t x;
      if (desc::ToU64(*h, diag, &x)) {
        c.hob_length = x;
      }
    }
    if (const Node *p = v.Get("policy")) {
      ParsePolicy(*p, diag, &c);
    }
    if (const Node *r = v.Get("request")) {
      desc::ToBool(*r, diag, &c.request);
    }
    if (const Node *r = v.Get("running-build")) {
      if (desc::ToString(*r, diag, &c.running) && c.running.size() != 8) {
        diag.Error(*r, "a build identifier has 8 characters");
      }
    }
    if (boot < 0) {
      top_ = c;
    } else {
      boots_[boot] = c;
    }
  }

  void BeforeDrivers(platform::Boot &b) override {
    cfg_ = Config(b.index());
    built_.reset();
    verdict_.clear();
    if (!cfg_) {
      return;
    }
    Firmware &fw = b.firmware();
    built_ = BuildCapsule(cfg_->spec);
    if (cfg_->hob) {
      address_ = PublishCapsule(fw, built_->bytes, cfg_->hob_length);
      if (!b.platform().Has("boot-mode", -1) && !b.platform().Has("boot-mode", b.index())) {
        fw.SetBootMode(kFlashUpdate);
      }
    }
    if (cfg_->policy) {
      std::vector<uint8_t> p(40, 0);
      memcpy(p.data(), &cfg_->policy->required, 4);
      p[4] = cfg_->policy->check;
      std::vector<uint8_t> d;
      if (cfg_->policy->digest == PolicySpec::Digest::kCapsule) {
        auto sig = built_->SignatureData();
        if (sig.size() == kSignatureDataSize) {
          auto h = services::Sha256(sig.data(), sig.size());
          d.assign(h.begin(), h.end());
        }
      } else if (cfg_->policy->digest == PolicySpec::Digest::kBytes) {
        d = cfg_->policy->bytes;
      }
      if (!d.empty()) {
        memcpy(p.data() + 5, d.data(), 32);
      }
      fw.variables().Put(u"VirellSecureFlashSecurityPolicy", gSecureFlashPolicy, 3, p);
    }
    if (cfg_->request) {
      // As the OS leaves them: one without the runtime attribute, one with.
      fw.variables().Put(u"CapsuleUpdateData", gCapsuleVendorGuid, 3, std::vector<uint8_t>(16, 0xC5));
      fw.variables().Put(u"CapsuleUpdateDataHDD", gCapsuleVendorGuid, 7, std::vector<uint8_t>(16, 0xC6));
    }
  }

  void AfterBoot(platform::Boot &b) override {
    if (!cfg_) {
      return;
    }
    Firmware &fw = b.firmware();
    expected_ = Expect(b);
    checked_ = false;
    for (const TraceRecord *r :
         fw.trace().Find("LocateProtocol", "Protocol", GuidText(services::gDigestProtocolGuid))) {
      checked_ = checked_ || r->Caller == "bootpolicy";
    }
    bool shutdown = fw.reset() && fw.reset()->Type == EfiResetShutdown;
    request_left_ = fw.variables().Exists(u"CapsuleUpdateData", gCapsuleVendorGuid) ||
                    fw.variables().Exists(u"CapsuleUpdateDataHDD", gCapsuleVendorGuid);
    stalled_ns_ = 0;
    for (const TraceRecord *r : fw.trace().Find("Stall")) {
      if (r->Caller == "bootpolicy" && r->Arg("Microseconds") == "5000000") {
        stalled_ns_ += 5000000000ull;
      }
    }
    if (!checked_) {
      verdict_ = "not checked";
    } else if (shutdown) {
      verdict_ = "rejected";
    } else if (!b.was_reset()) {
      verdict_ = "accepted";
    } else {
      verdict_ = "boot ended by another reset";
    }
  }

  void ReportBoot(platform::Boot &b, platform::Report &r) override {
    if (!cfg_ || !built_) {
      return;
    }
    const CapsuleSpec &s = cfg_->spec;
    r.Line("capsule:");
    r.Line("  " + std::to_string(built_->bytes.size()) + " bytes" +
           (cfg_->hob ? " in " + std::to_string((built_->bytes.size() + 4095) / 4096) + " pages, capsule HOB" +
                            (cfg_->hob_length ? " (Length " + HexText(*cfg_->hob_length) + ")" : "")
                      : ", no capsule HOB"));
    if (s.package) {
      r.Line("  image: region \"" + s.package->region_name + "\" of a $TFH package (header at " +
             HexText(built_->first_header) + (s.package->skip_first ? ", the one at 0x0 lists oversized regions" : "") +
             ")");
    } else {
      r.Line("  image: firmware image file");
    }
    char info[160];
    snprintf(info, sizeof info, "  image %s, version \"%s\", build %c, capabilities 0x%X",
             HexText(s.image.size).c_str(), s.image.version.c_str(), s.image.build, s.image.capabilities);
    r.Line(info);
    auto sig = built_->SignatureData();
    if (sig.size() == kSignatureDataSize) {
      r.Line("  signature block: SHA-256 of its 256 bytes " + services::DigestText(services::Sha256(sig.data(), 256)));
    } else {
      r.Line("  signature block: none");
    }
    r.Line("  verdict: " + verdict_ + (verdict_ == "rejected" || verdict_ == "accepted" ? Reason() : ""));
    if (verdict_ != "not checked" && Outcome(expected_) != verdict_) {
      r.Line("  host firmware expected: " + expected_);
    }
    if (verdict_ == "rejected") {
      r.Line("  message shown for " + std::to_string(stalled_ns_ / 1000000000ull) + " s, then shutdown");
    }
    if (cfg_->request) {
      r.Line(std::string("  CapsuleUpdateData, CapsuleUpdateDataHDD: ") + (request_left_ ? "still there" : "deleted"));
    }
  }

private:
  std::optional<CapsuleConfig> Config(int boot) const {
    auto it = boots_.find(boot);
    if (it != boots_.end()) {
      return it->second;
    }
    return top_;
  }
  static std::string Outcome(const std::string &expected) {
    return expected.rfind("rejected", 0) == 0 ? "rejected" : expected.rfind("accepted", 0) == 0 ? "accepted" : expected;
  }
  std::string Reason() const {
    if (Outcome(expected_) != verdict_) {
      return "";
    }
    size_t colon = expected_.find(':');
    return colon == std::string::npos ? "" : expected_.substr(colon);
  }

  void ParseImage(const Node &n, Diagnostics &diag, CapsuleImageSpec *out) {
    if (!desc::ExpectMap(n, diag, {"version", "build", "capabilities", "size"}, "image")) {
      return;
    }
    if (const Node *v = n.Get("version")) {
      if (desc::ToString(*v, diag, &out->version) && out->version.size() != 2) {
        diag.Error(*v, "the version is two characters");
      }
    }
    if (const Node *b = n.Get("build")) {
      std::string t;
      if (desc::ToString(*b, diag, &t)) {
        if (t.size() != 1) {
          diag.Error(*b, "the build is one letter");
        } else {
          out->build = t[0];
        }
      }
    }
    if (const Node *c = n.Get("capabilities")) {
      desc::ToUnsigned(*c, diag, &out->capabilities);
    }
    if (const Node *s = n.Get("size")) {
      if (desc::ToUnsigned(*s, diag, &out->size) && out->size > 0xFF0000) {
        diag.Error(*s, "an image fits a file of at most 16 MB");
      }
    }
  }

  void ParsePolicy(const Node &n, Diagnostics &diag, CapsuleConfig *c) {
    if (!desc::ExpectMap(n, diag, {"required", "digest-check", "digest"}, "policy")) {
      return;
    }
    PolicySpec p;
    if (const Node *r = n.Get("required")) {
      desc::ToUnsigned(*r, diag, &p.required);
    }
    if (const Node *d = n.Get("digest-check")) {
      desc::ToUnsigned(*d, diag, &p.check);
    }
    if (const Node *d = n.Get("digest")) {
      if (d->IsScalar() && d->scalar == "capsule") {
        p.digest = PolicySpec::Digest::kCapsule;
      } else if (d->IsScalar() && d->scalar == "zeros") {
        p.digest = PolicySpec::Digest::kZeros;
      } else if (desc::ToBytes(*d, diag, &p.bytes)) {
        p.digest = PolicySpec::Digest::kBytes;
        if (p.bytes.size() != 32) {
          diag.Error(*d, "a digest is 32 bytes (or capsule, or zeros)");
        }
      }
    }
    c->policy = p;
  }

  // What a sound policy decides from the same inputs.
  std::string Expect(platform::Boot &b) const {
    Firmware &fw = b.firmware();
    if (fw.BootMode() != kFlashUpdate) {
      return "not a flash-update boot";
    }
    if (!cfg_->hob) {
      return "rejected: no capsule HOB";
    }
    const CapsuleSpec &s = cfg_->spec;
    if ((s.package && s.package->region_name != "Bios") || s.image.size < kImageInfoOffset + 26) {
      return "rejected: no firmware image in the capsule";
    }
    if (cfg_->hob_length && *cfg_->hob_length < built_->bytes.size()) {
      return "rejected: capsule longer than its HOB";
    }
    auto config = fw.variables().Get(u"VirellSecurityConfig", gSecurityConfig);
    if (!config || config->size() > 139) {
      return "rejected: VirellSecurityConfig unreadable";
    }
    config->resize(139, 0);
    const std::string &run = cfg_->running;
    uint16_t image = Version(s.image.version[0], s.image.version[1]), running = Version(run[5], run[6]);
    if ((*config)[46] == 1 && !(running < image) && s.image.build == 'W' && run[7] == 'W') {
      return "rejected: rollback (image " + s.image.version + " " + s.image.build + " is not newer than the running " +
             run.substr(5, 2) + " " + run[7] + ")";
    }
    auto policy = fw.variables().Get(u"VirellSecureFlashSecurityPolicy", gSecureFlashPolicy);
    bool policy_ok = policy && policy->size() <= 40;
    if (policy_ok) {
      policy->resize(40, 0);
    }
    uint32_t required = 0;
    if (policy_ok) {
      memcpy(&required, policy->data(), 4);
    }
    if (policy_ok && (required & ~s.image.capabilities)) {
      return "rejected: capability (policy requires " + HexText(required) + ", image offers " +
             HexText(s.image.capabilities) + ")";
    }
    auto *status = b.platform().Get<StatusSection>("status-interfaces");
    std::optional<StatusInterfaceSpec> kind_a;
    for (const StatusInterfaceSpec &i : status ? status->Specs(b.index()) : std::vector<StatusInterfaceSpec>()) {
      if (GuidEq(i.kind, gStatusKindAGuid)) {
        kind_a = i;
      }
    }
    if (!kind_a) {
      return "accepted: no status interface asks for the digest";
    }
    uint32_t state = status->GetStateFails() ? 0 : (kind_a->state.count(0) ? kind_a->state.at(0) : 0);
    if (EFI_ERROR(kind_a->probe) || !(state & 1)) {
      return "accepted: the platform does not ask for the digest";
    }
    if ((*config)[18] != 0) {
      return "accepted: the configuration skips the digest";
    }
    if (!policy_ok) {
      return "accepted: no readable policy, digest not checked";
    }
    if ((*policy)[4] == 0) {
      return "rejected: digest check switched off by the policy";
    }
    auto sig = built_->SignatureData();
    if (sig.size() != kSignatureDataSize || !services::PlatformDigestAnswered(b.platform())) {
      return "rejected: digest (never computed: " +
             std::string(sig.size() != kSignatureDataSize ? "no signature block"
                                                          : "the digest service did not answer") +
             ")";
    }
    auto digest = services::Sha256(sig.data(), sig.size());
    if (memcmp(digest.data(), policy->data() + 5, 32) != 0) {
      return "rejected: digest (the capsule's differs from the policy's)";
    }
    return "accepted: newer, capable and the digest matches";
  }

  std::optional<CapsuleConfig> top_;
  std::map<int, CapsuleConfig> boots_;
  std::optional<CapsuleConfig> cfg_;
  std::optional<BuiltCapsule> built_;
  uint64_t address_ = 0;
  std::string verdict_, expected_;
  bool checked_ = false, request_left_ = false;
  uint64_t stalled_ns_ = 0;
};

SIM_REGISTER_SECTION(capsule, "capsule", platform::kPeer | platform::kTopLevel | platform::kInBoot,
                     [] { return std::make_unique<CapsuleSection>(); });

} // namespace
} // namespace sim::peers::bootpolicy
