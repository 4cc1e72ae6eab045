// `hobs`: GUID extension HOBs, in list order after the PHIT HOB.
#include "sim/platform/platform.h"

#include "sim/core/firmware.h"
#include "sim/platform/description.h"
#include "sim/platform/per_boot.h"

namespace sim::platform {

using desc::Diagnostics;
using desc::Node;

namespace {

// Turns each entry of the description's list into a GUID and its data bytes, files them under the
// boot they were given for, and adds them as GUID extension HOBs before the drivers run. An entry
// that fails a check is skipped and the later ones are still read. List order is kept from Parse
// through to AddGuidHob.
class HobsSection : public Section {
public:
  using List = std::vector<std::pair<EFI_GUID, std::vector<uint8_t>>>;
  void Parse(const Node &v, int boot, Diagnostics &diag) override {
    List &l = hobs_.Slot(boot);
    if (!desc::ExpectSeq(v, diag, "hobs")) {
      return;
    }
    for (const Node &e : v.seq) {
      if (!desc::ExpectMap(e, diag, {"guid", "name", SIM_DATA_KEYS}, "a HOB")) {
        continue;
      }
      EFI_GUID g{};
      const Node *gn = desc::Require(e, "guid", diag, "a HOB");
      if (!gn || !desc::ToGuid(*gn, diag, &g)) {
        continue;
      }
      std::vector<uint8_t> data;
      if (!desc::ParseData(e, diag, &data, "a HOB")) {
        continue;
      }
      // A GUID HOB starts with 24 bytes of header and GUID, and its 16-bit length is a multiple of
      // 8, so at most 0xFFF8: 65528 - 24 = 65504.
      if (data.size() + 24 > 0xFFF8) {
        diag.Error(e, "a GUID HOB holds at most 65504 bytes of data");
        continue;
      }
      l.push_back({g, data});
    }
  }
  void BeforeDrivers(Boot &b) override {
    if (const List *l = hobs_.For(b.index())) {
      for (const auto &[g, d] : *l) {
        b.AddGuidHob(g, d);
      }
    }
  }

private:
  PerBoot<List> hobs_;
};
SIM_REGISTER_SECTION(hobs, "hobs", kGeneral | kTopLevel | kInBoot, [] { return std::make_unique<HobsSection>(); });

} // namespace

} // namespace sim::platform
