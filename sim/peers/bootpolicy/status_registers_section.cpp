// The `status-registers` and `platform-config` description sections.
#include <cstdio>
#include <memory>
#include <optional>

#include "sim/platform/description.h"
#include "sim/peers/bootpolicy/status_registers.h"
#include "sim/platform/platform.h"

namespace sim::bootpolicy {
namespace {

using desc::Diagnostics;
using desc::Node;

// Picks the configuration for one boot: an entry for exactly that boot ends the search wherever it
// stands, and an entry for boot -1 is the fallback. With entries {-1, A} and {2, C}, boot 2 gets C
// and boot 0 gets A; without the -1 entry boot 0 gets null. The result points into the vector, so
// it must not be kept across a later push_back.
template <typename T> const T *ForBoot(const std::vector<std::pair<int, T>> &configs, int boot) {
  const T *top = nullptr;
  for (const auto &[b, c] : configs) {
    if (b == boot) {
      return &c;
    }
    if (b == -1) {
      top = &c;
    }
  }
  return top;
}

bool Absent(const Node &v) {
  return v.IsScalar() && (v.scalar == "absent" || v.scalar == "none");
}

// The defaults describe a working service: an empty map in the description gives one that is
// present, reads 0 at every index and has no failures.
struct StatusConfig {
  bool present = true;
  std::map<uint8_t, uint8_t> values;
  std::vector<desc::Failure> fail;
};

class StatusRegistersSection : public platform::Section {
public:
  void Parse(const Node &v, int boot, Diagnostics &diag) override {
    StatusConfig c;
    if (Absent(v)) {
      c.present = false;
      configs_.push_back({boot, c});
      return;
    }
    if (!desc::ExpectMap(v, diag, {"present", "values", "fail"}, "status-registers")) {
      // Nothing is stored for a malformed section, so ForBoot sees only the entries that parsed.
      return;
    }
    if (const Node *n = v.Get("present")) {
      desc::ToBool(*n, diag, &c.present);
    }
    if (const Node *n = v.Get("values")) {
      if (!n->IsMap()) {
        diag.Error(*n, "values map status indices to their values: {0x46: 0x10, ...}");
      } else {
        for (const desc::Entry &e : n->map) {
          // The map key is only a string with a line number, so it is dressed up as a scalar node;
          // ToUnsigned can then convert it and report errors at the key's own line. Copying the
          // value node first fills the remaining fields.
          Node key = e.value;
          key.kind = Node::Kind::kScalar;
          key.scalar = e.key;
          key.line = e.key_line;
          uint8_t index, value;
          // A key that does not convert skips its value too, and the other entries are still read.
          if (desc::ToUnsigned(key, diag, &index) && desc::ToUnsigned(e.value, diag, &value)) {
            c.values[index] = value;
          }
        }
      }
    }
    if (const Node *n = v.Get("fail")) {
      desc::ToFailures(*n, diag, {"ReadStatus"}, "the status register service", &c.fail);
    }
    configs_.push_back({boot, c});
  }

  void BeforeDrivers(platform::Boot &boot) override {
    service_.reset();
    reads_.clear();
    const StatusConfig *c = ForBoot(configs_, boot.index());
    // Stays true for a section that says "absent", so that ReportBoot can print that and stay
    // silent when there is no section.
    described_ = c != nullptr;
    if (!c || !c->present) {
      return;
    }
    service_ = std::make_unique<StatusRegisters>(boot.firmware());
    for (const auto &[i, v] : c->values) {
      service_->Set(i, v);
    }
    // Failures go in before Install, so that they already apply to the first call a driver can
    // make.
    platform::ApplyFailures(c->fail, service_->faults());
    service_->Install();
  }

  void AfterBoot(platform::Boot &) override {
    if (service_) {
      // The log belongs to the service, which is destroyed just below; ReportBoot prints from this
      // copy.
      reads_ = service_->reads();
    }
    service_.reset();
  }

  void ReportBoot(platform::Boot &boot, platform::Report &r) override {
    if (!described_) {
      return;
    }
    // Not null here, because described_ was set from this same lookup in BeforeDrivers.
    const StatusConfig *c = ForBoot(configs_, boot.index());
    if (!c->present) {
      r.Line("status registers: absent");
      return;
    }
    std::string line;
    char b[32];
    for (const auto &[i, v] : reads_) {
      // Builds text such as "0x46=0x10 0x47=0x00" in read order, with a separator before each pair
      // but the first; one pair takes at most 10 characters, well within b.
      std::snprintf(b, sizeof b, "%s0x%02X=0x%02X", line.empty() ? "" : " ", i, v);
      line += b;
    }
    r.Line("status registers read: " + (line.empty() ? std::string("none") : line));
  }

  StatusRegisters *service() {
    return service_.get();
  }

private:
  std::vector<std::pair<int, StatusConfig>> configs_;
  bool described_ = false;
  std::unique_ptr<StatusRegisters> service_;
  std::vector<std::pair<uint8_t, uint8_t>> reads_;
};

SIM_REGISTER_SECTION(status_registers, "status-registers", platform::kTopLevel | platform::kInBoot | platform::kPeer,
                     [] { return std::make_unique<StatusRegistersSection>(); });

struct ConfigBlockConfig {
  bool present = true;
  bool null_block = false;
  // Used as it stands when the section has no data key: 4096 zero bytes.
  std::vector<uint8_t> block = std::vector<uint8_t>(4096, 0);
};

class PlatformConfigSection : public platform::Section {
public:
  void Parse(const Node &v, int boot, Diagnostics &diag) override {
    ConfigBlockConfig c;
    if (Absent(v)) {
      c.present = false;
      configs_.push_back({boot, c});
      return;
    }
    if (!desc::ExpectMap(v, diag, {"present", "null-block", SIM_DATA_KEYS}, "platform-config")) {
      return;
    }
    if (const Node *n = v.Get("present")) {
      desc::ToBool(*n, diag, &c.present);
    }
    if (const Node *n = v.Get("null-block")) {
      desc::ToBool(*n, diag, &c.null_block);
    }
    bool has_data = false;
    for (const char *k : {SIM_DATA_KEYS}) {
      has_data = has_data || v.Get(k) != nullptr;
    }
    // ParseData runs only when one of the data keys is there, so a section with just "present" or
    // "null-block" keeps the default block and raises no error about missing data.
    if (has_data && !desc::ParseData(v, diag, &c.block, "platform-config")) {
      return;
    }
    configs_.push_back({boot, c});
  }

  void BeforeDrivers(platform::Boot &boot) override {
    service_.reset();
    const ConfigBlockConfig *c = ForBoot(configs_, boot.index());
    if (!c || !c->present) {
      return;
    }
    // The constructor takes the block by value, so what a driver writes into it during one boot
    // does not reach the configuration used for the next.
    service_ = std::make_unique<PlatformConfig>(boot.firmware(), c->block, c->null_block);
    service_->Install();
  }

  void AfterBoot(platform::Boot &) override {
    service_.reset();
  }

private:
  std::vector<std::pair<int, ConfigBlockConfig>> configs_;
  std::unique_ptr<PlatformConfig> service_;
};

SIM_REGISTER_SECTION(platform_config, "platform-config", platform::kTopLevel | platform::kInBoot | platform::kPeer,
                     [] { return std::make_unique<PlatformConfigSection>(); });

} // namespace
} // namespace sim::bootpolicy
