// `data-hub:` the Framework Data Hub and the subclass records in it.
#include <memory>

#include "sim/platform/per_boot.h"
#include "sim/core/firmware.h"
#include "sim/platform/platform.h"
#include "sim/services/data_hub.h"

namespace sim::services {
namespace {

using desc::Diagnostics;
using desc::Node;

// Settings for one boot. The records are kept here as parsed and turned into their binary form
// afresh for each boot.
struct DataHubConfig {
  bool present = true;
  std::vector<DataHub::Record> records;
  std::vector<desc::Failure> fail;
};

// Subclass GUIDs as the Framework names them.
const struct {
  const char *name;
  EFI_GUID guid;
} kSubclasses[] = {
    {"processor", {0x26fdeb7e, 0xb8af, 0x4ccf, {0xaa, 0x97, 0x02, 0x63, 0x3c, 0xe4, 0x8c, 0xa7}}},
    {"cache", {0x7f0013a7, 0xdc79, 0x4b22, {0x80, 0x99, 0x11, 0xf7, 0x5f, 0xdc, 0x82, 0x9d}}},
    {"memory", {0x4e8f4ebb, 0x64b9, 0x4e05, {0x9b, 0x18, 0x4c, 0xfe, 0x49, 0x23, 0x50, 0x97}}},
    {"misc", {0x772484b2, 0x7482, 0x4b91, {0x9f, 0x9a, 0xad, 0x43, 0xf8, 0x1c, 0x58, 0x81}}},
};

class DataHubSection : public platform::Section {
public:
  void Parse(const Node &v, int boot, Diagnostics &diag) override {
    DataHubConfig &c = cfg_.Edit(boot);
    if (!desc::ExpectMap(v, diag, {"present", "records", "fail"}, "data-hub")) {
      return;
    }
    if (const Node *n = v.Get("present")) {
      desc::ToBool(*n, diag, &c.present);
    }
    if (const Node *n = v.Get("fail")) {
      desc::ToFailures(*n, diag, {"LogData", "GetNextRecord"}, "the Data Hub", &c.fail);
    }
    const Node *records = v.Get("records");
    // Without a `records` list the function ends here and the records already in the settings
    // stay.
    if (!records || !desc::ExpectSeq(*records, diag, "records")) {
      return;
    }
    // A given list replaces the earlier records and is not appended to them, so an empty list
    // removes them all.
    c.records.clear();
    for (const Node &r : records->seq) {
      if (!desc::ExpectMap(r, diag, {"subclass", "class", "type", "instance", "sub-instance", SIM_DATA_KEYS},
                           "a data hub record")) {
        // A record that cannot be used is skipped and the loop goes on, so mistakes in later
        // records are reported in the same pass.
        continue;
      }
      DataHub::Record rec;
      const Node *sub = desc::Require(r, "subclass", diag, "a data hub record");
      if (!sub) {
        continue;
      }
      bool named = false;
      for (const auto &s : kSubclasses) {
        // The subclass may be one of the short names or a GUID. The scalar test guards the
        // comparison, and the GUID conversion below is tried only if no name matched, so a name
        // such as "cache" is not reported as a bad GUID.
        if (sub->IsScalar() && sub->scalar == s.name) {
          rec.subclass = s.guid;
          named = true;
        }
      }
      if (!named && !desc::ToGuid(*sub, diag, &rec.subclass)) {
        continue;
      }
      if (const Node *n = r.Get("class")) {
        desc::ToU64(*n, diag, &rec.record_class);
      }
      if (const Node *n = desc::Require(r, "type", diag, "a data hub record")) {
        desc::ToUnsigned(*n, diag, &rec.record_type);
      }
      if (const Node *n = r.Get("instance")) {
        desc::ToUnsigned(*n, diag, &rec.instance);
      }
      if (const Node *n = r.Get("sub-instance")) {
        desc::ToUnsigned(*n, diag, &rec.sub_instance);
      }
      // Data is optional: without a data key ParseData is not called and the record consists of
      // its two headers, 88 bytes in all.
      bool has_data = false;
      for (const char *k : {SIM_DATA_KEYS}) {
        has_data = has_data || r.Get(k);
      }
      if (has_data && !desc::ParseData(r, diag, &rec.data, "a data hub record")) {
        continue;
      }
      c.records.push_back(rec);
    }
  }

  void BeforeDrivers(platform::Boot &b) override {
    // Each boot starts with a new hub or with none, so records and faults of the previous boot do
    // not carry over.
    hub_.reset();
    const DataHubConfig *c = cfg_.For(b.index());
    if (!c || !c->present) {
      return;
    }
    hub_ = std::make_unique<DataHub>();
    platform::ApplyFailures(c->fail, hub_->faults());
    // The hub is filled before it is installed, so whoever finds the protocol sees the complete
    // log. Adding in list order gives the first record count 1, the second count 2 and so on.
    for (const auto &r : c->records) {
      hub_->Add(r);
    }
    EFI_GUID g = EFI_DATA_HUB_PROTOCOL_GUID;
    b.firmware().InstallProtocol(nullptr, g, hub_->protocol());
  }

  void ReportBoot(platform::Boot &b, platform::Report &r) override {
    // A hub that is present but empty is still reported, with 0 records; an absent one gives no
    // line.
    if (hub_) {
      r.Line("data hub: " + std::to_string(hub_->size()) + " records");
    }
  }

private:
  platform::PerBoot<DataHubConfig> cfg_;
  // Must stay alive while the protocol is in use, as the installed interface lies inside this
  // object.
  std::unique_ptr<DataHub> hub_;
};
SIM_REGISTER_SECTION(data_hub, "data-hub", platform::kTopLevel | platform::kInBoot,
                     [] { return std::make_unique<DataHubSection>(); });

} // namespace
} // namespace sim::services
