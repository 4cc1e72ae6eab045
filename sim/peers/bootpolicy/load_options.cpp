// `load-options`: Driver#### and Boot#### variables written by fields (attributes,
// description, path as text, optional data) or as raw bytes. The path is encoded by the host
// firmware's own reading of the text form.
#include <memory>

#include "sim/platform/description.h"
#include "sim/devices/device_path.h"
#include "sim/core/firmware.h"
#include "sim/peers/bootpolicy/steps.h"
#include "sim/platform/platform.h"

namespace sim::peers {
namespace {

using desc::Diagnostics;
using desc::Node;

const EFI_GUID gGlobalVariable = {0x8be4df61, 0x93ca, 0x11d2, {0xaa, 0x0d, 0x00, 0xe0, 0x98, 0x03, 0x2b, 0x8c}};
constexpr uint32_t kOptionAttributes = 0x7; // NV+BS+RT, as the boot manager writes them

struct Option {
  std::u16string name;
  std::vector<uint8_t> bytes;
};

// attributes: a number or a list of active, force-reconnect, hidden.
bool ToAttributes(const Node &n, Diagnostics &diag, uint32_t *out) {
  // A value that is not a list is read as a plain number, so bits the three words below cannot
  // express can still be set.
  if (!n.IsSeq()) {
    return desc::ToUnsigned(n, diag, out);
  }
  *out = 0;
  // The words are OR-ed together, so order and repeats do not matter: active with hidden gives 0x1
  // | 0x8 = 0x9. An empty list gives 0, an option that is not active.
  for (const Node &f : n.seq) {
    if (f.IsScalar() && f.scalar == "active") {
      *out |= 0x1;
    } else if (f.IsScalar() && f.scalar == "force-reconnect") {
      *out |= 0x2;
    } else if (f.IsScalar() && f.scalar == "hidden") {
      *out |= 0x8;
    } else {
      diag.Error(f, "attributes are a number or a list of active, force-reconnect, hidden");
      return false;
    }
  }
  return true;
}

bool ParseOption(const Node &n, Diagnostics &diag, Option *out) {
  if (!desc::ExpectMap(n, diag,
                       {"name", "attributes", "description", "path", "file-path-length", "optional-data", "bytes"},
                       "load option")) {
    return false;
  }
  std::string name;
  const Node *nm = desc::Require(n, "name", diag, "load option");
  if (!nm || !desc::ToString(*nm, diag, &name)) {
    return false;
  }
  out->name = Wide(name);
  if (const Node *b = n.Get("bytes")) {
    if (n.map.size() != 2) {
      diag.Error(n, "a load option is given by bytes or by fields, not both");
      return false;
    }
    return desc::ToBytes(*b, diag, &out->bytes);
  }
  uint32_t attributes = 0x1;
  if (const Node *a = n.Get("attributes"); a && !ToAttributes(*a, diag, &attributes)) {
    return false;
  }
  std::string description;
  if (const Node *d = n.Get("description"); d && !desc::ToString(*d, diag, &description)) {
    return false;
  }
  std::vector<uint8_t> path;
  if (const Node *p = n.Get("path"); p && !bootpolicy::ToDevicePath(*p, diag, &path)) {
    return false;
  }
  uint64_t length = path.size();
  if (const Node *l = n.Get("file-path-length"); l && !desc::ToU64(*l, diag, &length, 0xFFFF)) {
    return false;
  }
  std::vector<uint8_t> optional;
  if (const Node *o = n.Get("optional-data")) {
    if (!desc::ExpectMap(*o, diag, {SIM_DATA_KEYS}, "optional-data")) {
      return false;
    }
    if (!desc::ParseData(*o, diag, &optional, "optional-data")) {
      return false;
    }
  }
  auto &b = out->bytes;
  for (int i = 0; i < 4; ++i) {
    b.push_back(static_cast<uint8_t>(attributes >> (8 * i)));
  }
  b.push_back(static_cast<uint8_t>(length));
  b.push_back(static_cast<uint8_t>(length >> 8));
  for (char16_t c : Wide(description)) {
    b.push_back(static_cast<uint8_t>(c));
    b.push_back(static_cast<uint8_t>(c >> 8));
  }
  b.push_back(0);
  b.push_back(0);
  b.insert(b.end(), path.begin(), path.end());
  b.insert(b.end(), optional.begin(), optional.end());
  return true;
}

class LoadOptionsSection : public platform::Section {
public:
  void Parse(const Node &v, int boot, Diagnostics &diag) override {
    if (!desc::ExpectSeq(v, diag, "load-options")) {
      return;
    }
    std::vector<Option> options;
    for (const Node &n : v.seq) {
      Option o;
      if (ParseOption(n, diag, &o)) {
        options.push_back(o);
      }
    }
    configs_.emplace_back(boot, options);
  }
  // Power-on options go to the store once; a boot's are put in before that boot.
  void PowerOn(platform::Platform &p) override {
    for (auto &[boot, options] : configs_) {
      if (boot >= 0) {
        continue;
      }
      for (const Option &o : options) {
        p.nv().Put({o.name, gGlobalVariable, kOptionAttributes, o.bytes});
      }
    }
  }
  void BeforeDrivers(platform::Boot &b) override {
    for (auto &[boot, options] : configs_) {
      if (boot != b.index()) {
        continue;
      }
      for (const Option &o : options) {
        b.firmware().variables().Put(o.name, gGlobalVariable, kOptionAttributes, o.bytes);
      }
    }
  }

private:
  std::vector<std::pair<int, std::vector<Option>>> configs_;
};

} // namespace

SIM_REGISTER_SECTION(load_options, "load-options", platform::kTopLevel | platform::kInBoot,
                     [] { return std::make_unique<LoadOptionsSection>(); });

} // namespace sim::peers
