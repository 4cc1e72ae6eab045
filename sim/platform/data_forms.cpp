// Data a description spells in one of its forms (bytes, text, wide, u8 ... u64), with a size
// and patches.
#include "sim/platform/description.h"

#include <yaml.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <unordered_set>

#include "sim/core/firmware.h"

namespace sim::desc {

namespace {

// One value of a data form into `out` (appended).
bool OneData(const std::string &key, const Node &v, Diagnostics &diag, std::vector<uint8_t> *out) {
  if (key == "bytes") {
    std::vector<uint8_t> b;
    if (!ToBytes(v, diag, &b)) {
      return false;
    }
    out->insert(out->end(), b.begin(), b.end());
    return true;
  }
  if (key == "text" || key == "wide") {
    std::string s;
    if (!ToString(v, diag, &s)) {
      return false;
    }
    // Both text forms add a terminator: "AB" becomes 41 42 00 as text and 41 00 42 00 00 00 as
    // wide.
    if (key == "text") {
      out->insert(out->end(), s.begin(), s.end());
      out->push_back(0);
      return true;
    }
    // UTF-16: characters past U+FFFF as surrogate pairs (every text read is UTF-8).
    for (char16_t c : Wide(s)) {
      out->push_back((uint8_t)c);
      out->push_back((uint8_t)(c >> 8));
    }
    out->push_back(0);
    out->push_back(0);
    return true;
  }
  // Whatever is not u8, u16 or u32 is taken as u64. FormOf returns only keys from kForms, so a
  // form added there needs its own branch here.
  int width = key == "u8" ? 1 : key == "u16" ? 2 : key == "u32" ? 4 : 8;
  // Width 8 is set apart because shifting a 64-bit value by 64 is undefined; u16 gives (1 << 16) -
  // 1 = 65535.
  uint64_t max = width == 8 ? ~0ull : (1ull << (8 * width)) - 1;
  auto put = [&](const Node &n) {
    uint64_t x;
    if (!ToU64(n, diag, &x, max)) {
      return false;
    }
    // Lowest byte first: u16 0x1234 is stored as 34 12, and the sequence [1, 2] as 01 00 02 00.
    for (int i = 0; i < width; ++i) {
      out->push_back((uint8_t)(x >> (8 * i)));
    }
    return true;
  };
  if (v.IsSeq()) {
    for (const Node &n : v.seq) {
      if (!put(n)) {
        return false;
      }
    }
    return true;
  }
  return put(v);
}

const char *const kForms[] = {"bytes", "text", "wide", "u8", "u16", "u32", "u64"};

// Finds the single form key of a mapping; reports none or several.
const Entry *FormOf(const Node &map, Diagnostics &diag, const char *what, bool allow_none) {
  const Entry *found = nullptr;
  for (const Entry &e : map.map) {
    for (const char *f : kForms) {
      if (e.key == f) {
        if (found) {
          diag.Error(map.file, e.key_line,
                     std::string("give only one of bytes, text, wide, u8, u16, u32, u64 in ") + what);
          return nullptr;
        }
        found = &e;
      }
    }
  }
  // Null can mean two forms, already reported, or none, reported only here. A caller that allows
  // none has to tell the two apart by the error count, as ParseData does.
  if (!found && !allow_none) {
    diag.Error(map, std::string("missing the data (bytes, text, wide, u8, u16, u32, u64 or size) of ") + what);
  }
  return found;
}

} // namespace

// Works in a fixed order: the form's data, then the size, then the patches. On false, *out may be
// half filled. Other keys of the mapping are not reported, so a caller that wants them refused
// must check for them itself.
bool ParseData(const Node &map, Diagnostics &diag, std::vector<uint8_t> *out, const char *what) {
  out->clear();
  if (!map.IsMap()) {
    diag.Error(map, std::string(what) + " must be a mapping");
    return false;
  }
  const Node *size = map.Get("size");
  const Node *set = map.Get("set");
  size_t errors_before = diag.errors().size();
  const Entry *form = FormOf(map, diag, what, size != nullptr);
  if (diag.errors().size() != errors_before) {
    return false;
  }
  if (form && !OneData(form->key, form->value, diag, out)) {
    return false;
  }
  if (size) {
    uint64_t n;
    if (!ToU64(*size, diag, &n, 1u << 20)) {
      return false;
    }
    // The size pads but does not cut: 3 bytes with size 8 gain five zeros, and a size alone gives
    // only zeros.
    if (form && out->size() > n) {
      diag.Error(*size,
                 "size " + std::to_string(n) + " is smaller than the data (" + std::to_string(out->size()) + " bytes)");
      return false;
    }
    out->resize(n, 0);
  }
  if (set) {
    if (!ExpectSeq(*set, diag, "set")) {
      return false;
    }
    // Patches apply in the order written, so a later one overwrites an earlier one where they
    // overlap.
    for (const Node &patch : set->seq) {
      if (!ExpectMap(patch, diag, {"offset", "bytes", "text", "wide", "u8", "u16", "u32", "u64"}, "a set entry")) {
        return false;
      }
      const Node *off = Require(patch, "offset", diag, "a set entry");
      if (!off) {
        return false;
      }
      uint64_t at;
      if (!ToU64(*off, diag, &at, 1u << 20)) {
        return false;
      }
      const Entry *pf = FormOf(patch, diag, "a set entry", false);
      if (!pf) {
        return false;
      }
      std::vector<uint8_t> bytes;
      if (!OneData(pf->key, pf->value, diag, &bytes)) {
        return false;
      }
      // With a size the length is fixed. Without one the data grows: 4 bytes and a u32 at offset 6
      // give 10 bytes, with zeros at 4 and 5.
      if (at + bytes.size() > out->size()) {
        if (size) {
          diag.Error(patch, "set at offset " + std::to_string(at) + " runs past the size (" +
                                std::to_string(out->size()) + ")");
          return false;
        }
        out->resize(at + bytes.size(), 0);
      }
      std::copy(bytes.begin(), bytes.end(), out->begin() + at);
    }
  }
  return true;
}

} // namespace sim::desc
