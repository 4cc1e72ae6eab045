// The `capsule` and `status-interfaces` description sections. `capsule` builds a flash-update
// capsule, places it in memory with its HOB (which makes the boot a flash-update boot), puts
// the secure-flash policy and the capsule request variables in place, and reports what the
// driver decided beside what the host firmware, reading the same inputs, expects of it.
#include <algorithm>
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
  desc::RegisterGuidName("FIRMWARE_IMAGE_FILE_GUID", gFirmwareImageFileGuid);
  desc::RegisterGuidName("PACKAGED_IMAGE_FILE_GUID", gPackagedImageFileGuid);
  CapsuleSignatureFields f;
  desc::RegisterGuidName("EFI_FIRMWARE_CONTENTS_SIGNED_GUID", f.format);
  desc::RegisterGuidName("EFI_CERT_TYPE_RSA2048_SHA256_GUID", f.cert);
}

std::string GuidShown(const EFI_GUID &g) {
  const char *name = desc::GuidName(g);
  return name ? name : GuidText(g);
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
  // Each entry stands alone: one without a readable kind is skipped and the others are kept. The
  // finished list is stored even when it is empty, and an empty list for a boot still hides the
  // top-level one in Specs.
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
      // The state is either a map from index to value or a bare number, which stands for index 0,
      // the index Expect reads.
      if (const Node *st = e.Get("state")) {
        if (st->IsMap()) {
          for (const desc::Entry &x : st->map) {
            // An entry's key is plain text, while ToUnsigned wants a node, so the text is put into
            // a copy of the value's node. A state of {2: 5} thus gives state[2] = 5, and a pair is
            // dropped when either half is unreadable.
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
            // An nth of 0 means every call fails, which GetStateFails reports to Expect. A failure
            // tied to one particular call leaves the flag alone.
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
  // The interfaces must be installed before a driver can look for them, and the member keeps the
  // object alive after this call returns.
  void BeforeDrivers(platform::Boot &b) override {
    interfaces_ = std::make_unique<StatusInterfaces>(b.firmware(), Specs(b.index()));
    interfaces_->Install();
  }
  // Whether a described GetState failure answers every call (the state then reads 0).
  bool GetStateFails() const {
    return get_state_fails_;
  }
  // Expect uses this same lookup, so its answer starts from the list that BeforeDrivers installed
  // for the boot.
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
  // Contents of the 40-byte policy variable that BeforeDrivers writes: required goes to bytes 0-3,
  // check to byte 4 and the digest to bytes 5-36. With kCapsule the digest is the hash of the
  // built capsule's own signature block, so it matches by construction; `bytes` counts only with
  // kBytes.
  uint32_t required = 0;
  uint8_t check = 1;
  enum class Digest { kCapsule, kZeros, kBytes } digest = Digest::kCapsule;
  std::vector<uint8_t> bytes;
};

// The defaults describe an update that passes the version test: image 42 W over a running
// Q7VET41W. The `running` text feeds only Expect and is not written to the firmware here.
struct CapsuleConfig {
  CapsuleSpec spec;
  bool hob = true;
  std::optional<uint64_t> hob_length;
  std::optional<PolicySpec> policy;
  bool request = true;
  std::string running = "Q7VET41W";
};

// Digits give 0 to 9 and capital letters go on from there, 'A' being 10 and 'Z' 35.
uint8_t VersionValue(char c) {
  uint8_t u = (uint8_t)c;
  return u >= 'A' ? (uint8_t)(u - 55) : (uint8_t)(u - 48);
}
// The weight of 100 exceeds any digit or capital letter value, so the first character decides
// before the second: "41" is 401, "42" is 402, "99" is 909 and "A0" is 1000.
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
                         {"image", "package", "signature", "header-size", "volume", "hob", "hob-length", "policy",
                          "request", "running-build"},
                         "capsule")) {
      return;
    }
    CapsuleConfig c;
    if (const Node *i = v.Get("image")) {
      ParseImage(*i, diag, &c.spec.image);
    }
    if (const Node *p = v.Get("package")) {
      ParsePackage(*p, diag, &c.spec);
    }
    if (const Node *s = v.Get("signature")) {
      if (s->IsMap()) {
        ParseSignature(*s, diag, &c.spec);
      } else {
        desc::ToBool(*s, diag, &c.spec.signature);
      }
    }
    if (const Node *h = v.Get("header-size")) {
      uint32_t x;
      if (desc::ToUnsigned(*h, diag, &x)) {
        c.spec.header_size = x;
      }
    }
    if (const Node *vol = v.Get("volume")) {
      ParseVolume(*vol, diag, &c.spec);
      if (c.spec.ext_header_size && !c.spec.signature) {
        diag.Error(*vol, "ext-header-size is a field of the extension header, which 'signature: false' leaves out");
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
    if (!s.files.empty()) {
      for (size_t i = 0; i < s.files.size(); ++i) {
        const CapsuleFileSpec &f = s.files[i];
        std::string body = f.body == CapsuleFileSpec::Body::kImage     ? "the image"
                           : f.body == CapsuleFileSpec::Body::kPackage ? "a $TFH package"
                                                                       : HexText(f.filler) + " filler bytes";
        if (f.image) {
          body += " (version \"" + f.image->version + "\", build " + std::string(1, f.image->build) +
                  ", capabilities " + HexText(f.image->capabilities) + ")";
        }
        r.Line("  file " + std::to_string(i + 1) + ": " + GuidShown(f.name) + ", " + body +
               (f.size ? ", size field " + HexText(*f.size) : ""));
      }
    } else if (s.package && s.package->regions.empty()) {
      r.Line("  image: region \"" + s.package->region_name + "\" of a $TFH package (header at " +
             HexText(built_->first_header) + (s.package->skip_first ? ", the one at 0x0 lists oversized regions" : "") +
             ")");
    } else if (s.package) {
      r.Line("  image: the first \"Bios\" region of a $TFH package (header at " + HexText(built_->first_header) +
             (s.package->skip_first ? ", the one at 0x0 lists oversized regions" : "") + ")");
    } else {
      r.Line("  image: firmware image file");
    }
    for (const std::string &line : DescribedFields(s)) {
      r.Line("  " + line);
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
  // Cuts an expectation down to the word that can be compared with verdict_, by testing how the
  // text begins: "rejected: no capsule HOB" becomes "rejected". Text with neither beginning, such
  // as "not a flash-update boot", comes back whole and so equals neither verdict.
  static std::string Outcome(const std::string &expected) {
    return expected.rfind("rejected", 0) == 0 ? "rejected" : expected.rfind("accepted", 0) == 0 ? "accepted" : expected;
  }
  // The trace shows what the driver did but not why, so the reason is borrowed from Expect, and
  // only when both reached the same outcome. The result keeps its colon, ready to be appended to
  // the verdict.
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
      // The limit of 0xFF0000 leaves 0x10000 bytes below 16 MB for what surrounds the image in its
      // file.
      if (desc::ToUnsigned(*s, diag, &out->size) && out->size > 0xFF0000) {
        diag.Error(*s, "an image fits a file of at most 16 MB");
      }
    }
  }

  // The header, volume, signature and $TFH fields a description gives, as they were written.
  static std::vector<std::string> DescribedFields(const CapsuleSpec &s) {
    std::vector<std::string> out;
    std::string volume;
    auto add = [](std::string &to, const std::string &what) { to += (to.empty() ? "" : ", ") + what; };
    if (s.header_size) {
      add(volume, "HeaderSize " + HexText(*s.header_size));
    }
    if (s.fv_length) {
      add(volume, "FvLength " + HexText(*s.fv_length));
    }
    if (s.ext_header_offset) {
      add(volume, "ExtHeaderOffset " + HexText(*s.ext_header_offset));
    }
    if (s.ext_header_size) {
      add(volume, "ExtHeaderSize " + HexText(*s.ext_header_size));
    }
    if (!volume.empty()) {
      out.push_back("as written: " + volume);
    }
    const CapsuleSignatureFields f, &g = s.signature_fields;
    if (s.signature && (f.entry_type != g.entry_type || !GuidEq(f.format, g.format) || f.cert_type != g.cert_type ||
                        !GuidEq(f.cert, g.cert))) {
      char t[48];
      snprintf(t, sizeof t, "type %u, certificate type 0x%04X", g.entry_type, g.cert_type);
      out.push_back("signature entry: " + std::string(t) + ", format " + GuidShown(g.format) + ", certificate " +
                    GuidShown(g.cert));
    }
    if (s.package) {
      const CapsulePackageSpec d, &p = *s.package;
      if (p.signature != d.signature || p.at8 != d.at8 || p.at14 != d.at14 || p.count || p.table != d.table ||
          !p.regions.empty()) {
        std::string h = "$TFH header: signature \"" + p.signature + "\", at 8 " + HexText(p.at8) + ", at 14 " +
                        HexText(p.at14) + ", entries " +
                        std::to_string(p.count.value_or(p.regions.empty() ? 2 : p.regions.size())) + ", table offset " +
                        HexText(p.table);
        out.push_back(h);
        for (const CapsuleRegionSpec &r : p.regions) {
          out.push_back("region \"" + r.name + "\" at " + (r.offset ? HexText(*r.offset) : "the image") + ", size " +
                        (r.size ? HexText(*r.size) : "the image's"));
        }
      }
    }
    return out;
  }

  void ParsePackage(const Node &p, Diagnostics &diag, CapsuleSpec *spec) {
    if (!desc::ExpectMap(p, diag, {"skip-first", "region", "signature", "at-8", "at-14", "entries", "table", "regions"},
                         "package")) {
      return;
    }
    CapsulePackageSpec ps;
    if (const Node *s = p.Get("skip-first")) {
      desc::ToBool(*s, diag, &ps.skip_first);
    }
    if (const Node *r = p.Get("region")) {
      desc::ToString(*r, diag, &ps.region_name);
    }
    if (const Node *s = p.Get("signature")) {
      if (desc::ToString(*s, diag, &ps.signature) && ps.signature.size() != 4) {
        diag.Error(*s, "a $TFH signature is 4 characters");
      }
    }
    if (const Node *x = p.Get("at-8")) {
      desc::ToUnsigned(*x, diag, &ps.at8);
    }
    if (const Node *x = p.Get("at-14")) {
      desc::ToUnsigned(*x, diag, &ps.at14);
    }
    if (const Node *x = p.Get("entries")) {
      uint32_t n;
      if (desc::ToUnsigned(*x, diag, &n)) {
        ps.count = n;
      }
    }
    if (const Node *r = p.Get("regions")) {
      if (p.Get("region")) {
        diag.Error(*r, "'regions' lists every region: 'region' goes with it");
      } else if (desc::ExpectSeq(*r, diag, "regions")) {
        for (const Node &e : r->seq) {
          if (!desc::ExpectMap(e, diag, {"name", "offset", "size"}, "a region")) {
            continue;
          }
          CapsuleRegionSpec rs;
          const Node *name = desc::Require(e, "name", diag, "a region");
          if (!name || !desc::ToString(*name, diag, &rs.name)) {
            continue;
          }
          uint32_t x;
          if (const Node *o = e.Get("offset"); o && desc::ToUnsigned(*o, diag, &x)) {
            rs.offset = x;
          }
          if (const Node *z = e.Get("size"); z && desc::ToUnsigned(*z, diag, &x)) {
            rs.size = x;
          }
          ps.regions.push_back(rs);
        }
        if (ps.regions.size() > 255) {
          diag.Error(*r, "a region table of at most 255 rows");
        }
      }
    }
    if (const Node *t = p.Get("table")) {
      if (desc::ToUnsigned(*t, diag, &ps.table)) {
        // The table is written where it points: never over the header that points to it.
        uint64_t h = ps.skip_first ? 0x1000 : 0, rows = std::max<size_t>(ps.regions.empty() ? 2 : ps.regions.size(),
                                                                         std::min<uint32_t>(ps.count.value_or(0), 255));
        if (ps.table >= 220 && ps.table < h + 28 && ps.table + rows * 20 > h) {
          diag.Error(*t, "the region table would overwrite its $TFH header");
        }
      }
    }
    spec->package = ps;
  }

  void ParseSignature(const Node &s, Diagnostics &diag, CapsuleSpec *spec) {
    if (!desc::ExpectMap(s, diag, {SIM_DATA_KEYS, "entry-type", "format", "cert-type", "cert"}, "signature")) {
      return;
    }
    bool data = false;
    for (const desc::Entry &e : s.map) {
      for (const char *k : {SIM_DATA_KEYS}) {
        data = data || e.key == k;
      }
    }
    if (data && desc::ParseData(s, diag, &spec->signature_data, "signature") && spec->signature_data.size() != 256) {
      diag.Error(s, "the signature data is 256 bytes");
    }
    CapsuleSignatureFields &f = spec->signature_fields;
    if (const Node *x = s.Get("entry-type")) {
      desc::ToUnsigned(*x, diag, &f.entry_type);
    }
    if (const Node *x = s.Get("format")) {
      desc::ToGuid(*x, diag, &f.format);
    }
    if (const Node *x = s.Get("cert-type")) {
      desc::ToUnsigned(*x, diag, &f.cert_type);
    }
    if (const Node *x = s.Get("cert")) {
      desc::ToGuid(*x, diag, &f.cert);
    }
  }

  void ParseVolume(const Node &v, Diagnostics &diag, CapsuleSpec *spec) {
    if (!desc::ExpectMap(v, diag, {"fv-length", "ext-header-offset", "ext-header-size", "files"}, "volume")) {
      return;
    }
    if (const Node *x = v.Get("fv-length")) {
      uint64_t n;
      if (desc::ToU64(*x, diag, &n)) {
        spec->fv_length = n;
      }
    }
    if (const Node *x = v.Get("ext-header-offset")) {
      uint16_t n;
      if (desc::ToUnsigned(*x, diag, &n)) {
        spec->ext_header_offset = n;
      }
    }
    if (const Node *x = v.Get("ext-header-size")) {
      uint32_t n;
      if (desc::ToUnsigned(*x, diag, &n)) {
        spec->ext_header_size = n;
      }
    }
    if (const Node *files = v.Get("files"); files && desc::ExpectSeq(*files, diag, "files")) {
      for (const Node &e : files->seq) {
        if (!desc::ExpectMap(e, diag, {"name", "body", "size", "image"}, "a file")) {
          continue;
        }
        CapsuleFileSpec f;
        const Node *name = desc::Require(e, "name", diag, "a file");
        if (!name || !desc::ToGuid(*name, diag, &f.name)) {
          continue;
        }
        f.body = GuidEq(f.name, gFirmwareImageFileGuid)   ? CapsuleFileSpec::Body::kImage
                 : GuidEq(f.name, gPackagedImageFileGuid) ? CapsuleFileSpec::Body::kPackage
                                                          : CapsuleFileSpec::Body::kFiller;
        if (const Node *b = e.Get("body")) {
          if (b->IsScalar() && b->scalar == "image") {
            f.body = CapsuleFileSpec::Body::kImage;
          } else if (b->IsScalar() && b->scalar == "package") {
            f.body = CapsuleFileSpec::Body::kPackage;
          } else if (desc::ToUnsigned(*b, diag, &f.filler)) {
            f.body = CapsuleFileSpec::Body::kFiller;
            if (f.filler > 0xFF0000) {
              diag.Error(*b, "a file body of at most 16 MB (or image, or package)");
            }
          }
        }
        if (const Node *z = e.Get("size")) {
          uint32_t n;
          if (desc::ToUnsigned(*z, diag, &n)) {
            if (n > 0xFFFFFF) {
              diag.Error(*z, "a file size is 24 bits");
            }
            f.size = n;
          }
        }
        if (const Node *i = e.Get("image")) {
          CapsuleImageSpec is = spec->image;
          ParseImage(*i, diag, &is);
          f.image = is;
        }
        spec->files.push_back(f);
      }
    }
  }

  // A `policy` map always ends in a stored policy, even an empty one, which then requires no
  // capability, has the check on and carries the capsule's digest. Without the key no policy
  // variable is written.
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
      // The two words are tried before ToBytes, so that they are not read as byte data.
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
    const std::vector<uint8_t> &bytes = built_->bytes;
    const CapsuleFinding found = ReadCapsule(bytes, bytes.size());
    if (!found.problem.empty()) {
      return "rejected: no firmware image in the capsule (" + found.problem + ")";
    }
    if (cfg_->hob_length && *cfg_->hob_length < bytes.size()) {
      return "rejected: capsule longer than its HOB";
    }
    const std::string version{(char)bytes[found.image_info + 18], (char)bytes[found.image_info + 19]};
    const char build = (char)bytes[found.image_info + 20];
    uint32_t capabilities;
    memcpy(&capabilities, bytes.data() + found.image_info + 22, 4);
    auto config = fw.variables().Get(u"VirellSecurityConfig", gSecurityConfig);
    if (!config || config->size() > 139) {
      return "rejected: VirellSecurityConfig unreadable";
    }
    config->resize(139, 0);
    const std::string &run = cfg_->running;
    uint16_t image = Version(version[0], version[1]), running = Version(run[5], run[6]);
    if ((*config)[46] == 1 && !(running < image) && build == 'W' && run[7] == 'W') {
      return "rejected: rollback (image " + version + " " + build + " is not newer than the running " +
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
    if (policy_ok && (required & ~capabilities)) {
      return "rejected: capability (policy requires " + HexText(required) + ", image offers " + HexText(capabilities) +
             ")";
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
    if (!found.signature || !services::PlatformDigestAnswered(b.platform())) {
      return "rejected: digest (never computed: " +
             std::string(!found.signature ? "no signature block" : "the digest service did not answer") + ")";
    }
    auto digest = services::Sha256(bytes.data() + *found.signature, kSignatureDataSize);
    if (memcmp(digest.data(), policy->data() + 5, 32) != 0) {
      return "rejected: digest (the capsule's differs from the policy's)";
    }
    return "accepted: newer, capable and the digest matches";
  }

  std::optional<CapsuleConfig> top_;
  std::map<int, CapsuleConfig> boots_;
  // Config in force for the current boot; built_ is set by BeforeDrivers exactly when this is.
  std::optional<CapsuleConfig> cfg_;
  std::optional<BuiltCapsule> built_;
  uint64_t address_ = 0;
  // verdict_ is what the driver was observed to do and expected_ what Expect derived, as an
  // outcome with an optional reason after a colon.
  std::string verdict_, expected_;
  bool checked_ = false, request_left_ = false;
  uint64_t stalled_ns_ = 0;
};

SIM_REGISTER_SECTION(capsule, "capsule", platform::kPeer | platform::kTopLevel | platform::kInBoot,
                     [] { return std::make_unique<CapsuleSection>(); });

} // namespace
} // namespace sim::peers::bootpolicy
