// `variables`: the store at power-on, and what each boot adds, replaces or deletes.
#include <cstring>

#include "sim/platform/platform.h"

#include "sim/core/firmware.h"
#include "sim/platform/description.h"
#include "sim/platform/per_boot.h"

namespace sim::platform {

using desc::Diagnostics;
using desc::Node;

// Turns the description's variable entries into checked definitions and plays them into the
// firmware's variable store before a boot's drivers run. ParseVariable checks one entry, with
// ParseAttributes reading its attributes, and the section files the result under the top level or
// a boot. Top-level definitions go in first, then the boot's own, so a boot can replace or delete
// what the top level set. AttributeNames goes the other way and makes text from attribute bits:
// 0x7 gives "NV+BS+RT", and bits outside its table are left out.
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
    if (a & n.bit) {
      s += (s.empty() ? "" : "+") + std::string(n.name);
    }
  }
  return s.empty() ? "none" : s;
}

namespace {

// guid and attributes have no initial value; ParseVariable sets both before a definition is
// stored. With erase set, only name and guid matter.
struct VarDef {
  std::u16string name;
  EFI_GUID guid;
  uint32_t attributes;
  std::vector<uint8_t> data;
  bool erase = false;
};

// Accepts a list of names, a number, or names in one string. Names are collected in acc first, so
// a bad one leaves *out untouched.
bool ParseAttributes(const Node &n, Diagnostics &diag, uint32_t *out) {
  static const struct {
    const char *name;
    uint32_t bit;
  } kBits[] = {{"NV", EFI_VARIABLE_NON_VOLATILE},
               {"BS", EFI_VARIABLE_BOOTSERVICE_ACCESS},
               {"RT", EFI_VARIABLE_RUNTIME_ACCESS},
               {"HR", EFI_VARIABLE_HARDWARE_ERROR_RECORD},
               {"AT", EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS},
               {"AP", EFI_VARIABLE_APPEND_WRITE}};
  auto word = [&](const Node &at, const std::string &w, uint32_t *acc) {
    for (auto &b : kBits) {
      if (w == b.name) {
        return *acc |= b.bit, true;
      }
    }
    diag.Error(at, "unknown variable attribute '" + w + "' (NV, BS, RT, HR, AT, AP or a number)");
    return false;
  };
  uint32_t acc = 0;
  if (n.IsSeq()) {
    for (const Node &e : n.seq) {
      if (!e.IsScalar() || !word(e, e.scalar, &acc)) {
        return false;
      }
    }
    *out = acc;
    return true;
  }
  // A leading digit decides for the number form; no attribute name starts with one.
  if (n.IsScalar() && !n.scalar.empty() && n.scalar[0] >= '0' && n.scalar[0] <= '9') {
    return desc::ToUnsigned(n, diag, out);
  }
  if (n.IsScalar()) {
    std::string w;
    // The added "+" closes the last word, so "NV+BS" yields BS too. Empty words are skipped, which
    // lets "NV | BS" with several separators in a row work.
    for (char c : n.scalar + "+") {
      if (c == '+' || c == '|' || c == ' ' || c == ',') {
        if (!w.empty() && !word(n, w, &acc)) {
          return false;
        }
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

// Returns false as soon as a check fails, and *v may then be half filled, so the caller must drop
// it.
bool ParseVariable(const Node &e, Diagnostics &diag, VarDef *v, bool allow_delete) {
  if (!desc::ExpectMap(e, diag, {"name", "guid", "attributes", "delete", SIM_DATA_KEYS}, "a variable")) {
    return false;
  }
  const Node *n = desc::Require(e, "name", diag, "a variable");
  std::string name;
  if (!n || !desc::ToString(*n, diag, &name)) {
    return false;
  }
  if (name.empty()) {
    diag.Error(*n, "a variable name must not be empty");
    return false;
  }
  v->name = Wide(name);
  // Without a guid key the variable belongs to the UEFI global variable namespace, the one that
  // holds BootOrder.
  v->guid = EFI_GUID EFI_GLOBAL_VARIABLE_GUID;
  if (const Node *g = e.Get("guid"); g && !desc::ToGuid(*g, diag, &v->guid)) {
    return false;
  }
  v->attributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
  if (const Node *a = e.Get("attributes"); a && !ParseAttributes(*a, diag, &v->attributes)) {
    return false;
  }
  if (const Node *d = e.Get("delete")) {
    bool del;
    if (!desc::ToBool(*d, diag, &del)) {
      return false;
    }
    if (del && !allow_delete) {
      diag.Error(*d, "delete is for variables inside a boot");
      return false;
    }
    v->erase = del;
    // A deletion needs no data, so it returns before the attribute rules, the data and the size
    // are looked at.
    if (del) {
      return true;
    }
  }
  // UEFI requires boot service access alongside both non-volatile and runtime access, so NV or RT
  // without BS is refused here.
  if (v->attributes & EFI_VARIABLE_NON_VOLATILE && !(v->attributes & EFI_VARIABLE_BOOTSERVICE_ACCESS)) {
    diag.Error(e, "a non-volatile variable needs BS access");
    return false;
  }
  if (v->attributes & EFI_VARIABLE_RUNTIME_ACCESS && !(v->attributes & EFI_VARIABLE_BOOTSERVICE_ACCESS)) {
    diag.Error(e, "a runtime variable needs BS access");
    return false;
  }
  if (!desc::ParseData(e, diag, &v->data, "a variable")) {
    return false;
  }
  // The store takes at most this much of one variable; refused here rather than at each boot.
  size_t bytes = (v->name.size() + 1) * 2 + v->data.size();
  // The name counts as UTF-16 with its terminator: "Boot0000" with 10 data bytes takes (8 + 1) * 2
  // + 10 = 28.
  if (bytes > Variables::kMaxVariableSize) {
    diag.Error(e, "variable \"" + name + "\" holds " + std::to_string(bytes) +
                      " bytes with its name; the store takes at most " + std::to_string(Variables::kMaxVariableSize));
    return false;
  }
  return true;
}

class VariablesSection : public Section {
public:
  void Parse(const Node &v, int boot, Diagnostics &diag) override {
    std::vector<VarDef> &l = vars_.Slot(boot);
    if (!desc::ExpectSeq(v, diag, "variables")) {
      return;
    }
    for (const Node &e : v.seq) {
      VarDef d;
      // Deleting is allowed only inside a boot, where the index is 0 or more.
      if (ParseVariable(e, diag, &d, boot >= 0)) {
        l.push_back(std::move(d));
      }
    }
  }
  void BeforeDrivers(Boot &b) override {
    Variables &vars = b.firmware().variables();
    // Top-level variables are there at power-on: non-volatile ones once, volatile ones every boot.
    if (const std::vector<VarDef> *top = vars_.Top()) {
      for (const VarDef &d : *top) {
        // Putting non-volatile variables in again at boot 1 would undo what the drivers of boot 0
        // wrote or deleted.
        if (b.index() == 0 || !(d.attributes & EFI_VARIABLE_NON_VOLATILE)) {
          vars.Put(d.name, d.guid, d.attributes, d.data);
        }
      }
    }
    const std::vector<VarDef> *own = vars_.Own(b.index());
    if (!own) {
      return;
    }
    // List order counts: an erase followed by a put of the same name leaves the variable present,
    // the reverse leaves it gone.
    for (const VarDef &d : *own) {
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
SIM_REGISTER_SECTION(variables, "variables", kGeneral | kTopLevel | kInBoot,
                     [] { return std::make_unique<VariablesSection>(); });

} // namespace

} // namespace sim::platform
