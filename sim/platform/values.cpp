// The value readers every section uses: mappings and lists, numbers, booleans, strings, GUIDs
// (as text or a registered name) and bytes.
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

// Goes on after an unknown key, so one pass reports them all. An empty mapping passes, since
// required keys are the business of Require.
bool ExpectMap(const Node &node, Diagnostics &diag, std::initializer_list<const char *> allowed, const char *what) {
  if (!node.IsMap()) {
    diag.Error(node, std::string(what) + " must be a mapping");
    return false;
  }
  bool ok = true;
  for (const Entry &e : node.map) {
    bool known = false;
    for (const char *k : allowed) {
      known = known || e.key == k;
    }
    if (!known) {
      diag.Error(node.file, e.key_line, "unknown key '" + e.key + "' in " + what);
      ok = false;
    }
  }
  return ok;
}

bool ExpectSeq(const Node &node, Diagnostics &diag, const char *what) {
  if (!node.IsSeq()) {
    diag.Error(node, std::string(what) + " must be a list");
    return false;
  }
  return true;
}

// The diagnostic is already reported when this returns null, so callers need no message of their
// own.
const Node *Require(const Node &map, const char *key, Diagnostics &diag, const char *what) {
  const Node *n = map.Get(key);
  if (!n) {
    diag.Error(map, std::string("missing '") + key + "' in " + what);
  }
  return n;
}

// Reads decimal or 0x-prefixed hexadecimal, with underscores as optional separators: "1_000" is
// 1000 and "0x10" is 16. A leading zero does not mean octal, so "010" is 10. Signs and spaces are
// refused, and out is written on success alone.
bool ToU64(const Node &node, Diagnostics &diag, uint64_t *out, uint64_t max) {
  if (!node.IsScalar() || node.scalar.empty()) {
    diag.Error(node, "expected a number");
    return false;
  }
  const std::string &s = node.scalar;
  size_t i = 0;
  int base = 10;
  // A bare "0x" is too short for this test, stays decimal and is refused at the 'x'.
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    i = 2;
  }
  // v never exceeds max before a step, so even with the largest 64-bit max the next v * 16 + 15
  // fits in 128 bits and the comparison sees the true value. With max 255, "256" goes 2, 25, 256
  // and is refused at the last digit.
  unsigned __int128 v = 0;
  bool any = false;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (c == '_') {
      continue;
    }
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else {
      diag.Error(node, "'" + s + "' is not a number");
      return false;
    }
    v = v * base + d;
    any = true;
    if (v > max) {
      diag.Error(node, "'" + s + "' is out of range (at most " + std::to_string(max) + ")");
      return false;
    }
  }
  // Catches texts made of separators alone, such as "_" or "0x_".
  if (!any) {
    diag.Error(node, "'" + s + "' is not a number");
    return false;
  }
  *out = (uint64_t)v;
  return true;
}

// The return value tells whether the text was understood; the boolean itself goes to out. Spelling
// is exact, so "True" and "1" are errors, and an error leaves out as it was, which lets callers
// preset a default.
bool ToBool(const Node &node, Diagnostics &diag, bool *out) {
  if (node.IsScalar()) {
    const std::string &s = node.scalar;
    if (s == "true" || s == "yes" || s == "on") {
      return *out = true, true;
    }
    if (s == "false" || s == "no" || s == "off") {
      return *out = false, true;
    }
  }
  diag.Error(node, "expected true or false");
  return false;
}

bool ToString(const Node &node, Diagnostics &diag, std::string *out) {
  if (!node.IsScalar()) {
    diag.Error(node, "expected a text");
    return false;
  }
  *out = node.scalar;
  return true;
}

namespace {

// Built on first use and never freed, so the table can be used from static initializers and
// destructors in other source files, whatever order they run in.
std::vector<std::pair<std::string, EFI_GUID>> &GuidNames() {
  static auto *names = new std::vector<std::pair<std::string, EFI_GUID>>{
      {"EFI_GLOBAL_VARIABLE", EFI_GUID{0x8be4df61, 0x93ca, 0x11d2, {0xaa, 0x0d, 0x00, 0xe0, 0x98, 0x03, 0x2b, 0x8c}}},
      {"EFI_EVENT_GROUP_READY_TO_BOOT",
       EFI_GUID{0x7ce88fb3, 0x4bd7, 0x4679, {0x87, 0xa8, 0xa8, 0xd8, 0xde, 0xe5, 0x0d, 0x2b}}},
      {"EFI_END_OF_DXE_EVENT_GROUP",
       EFI_GUID{0x02ce967a, 0xdd7e, 0x4ffc, {0x9e, 0xe7, 0x81, 0x0c, 0xf0, 0x47, 0x08, 0x80}}},
      {"EFI_DXE_SMM_READY_TO_LOCK_PROTOCOL",
       EFI_GUID{0x60ff8964, 0xe906, 0x41d0, {0xaf, 0xed, 0xf2, 0x41, 0xe9, 0x74, 0xe0, 0x8e}}},
  };
  return *names;
}

// Takes the 36-character form, with or without braces.
bool ParseGuidText(std::string s, EFI_GUID *g) {
  if (s.size() == 38 && s.front() == '{' && s.back() == '}') {
    s = s.substr(1, 36);
  }
  if (s.size() != 36 || s[8] != '-' || s[13] != '-' || s[18] != '-' || s[23] != '-') {
    return false;
  }
  std::string h;
  for (char c : s) {
    if (c == '-') {
      continue;
    }
    if (HexDigitValue(c) < 0) {
      return false;
    }
    h += c;
  }
  auto byte = [&](int i) { return (uint8_t)(HexDigitValue(h[2 * i]) * 16 + HexDigitValue(h[2 * i + 1])); };
  // The first three fields are numbers written with the high digits first, so "8be4df61" becomes
  // 0x8be4df61; the last eight bytes keep the order of the text.
  g->Data1 = (uint32_t)byte(0) << 24 | (uint32_t)byte(1) << 16 | (uint32_t)byte(2) << 8 | byte(3);
  g->Data2 = (uint16_t)(byte(4) << 8 | byte(5));
  g->Data3 = (uint16_t)(byte(6) << 8 | byte(7));
  for (int i = 0; i < 8; ++i) {
    g->Data4[i] = byte(8 + i);
  }
  return true;
}

} // namespace

// Registering a name again replaces its GUID, so a name has one entry at most.
void RegisterGuidName(const char *name, const EFI_GUID &guid) {
  for (auto &n : GuidNames()) {
    if (n.first == name) {
      n.second = guid;
      return;
    }
  }
  GuidNames().push_back({name, guid});
}

// When two names share a GUID, the one entered first is returned. The pointer belongs to the
// table, and a later registration may move the entries, so callers should not hold on to it.
const char *GuidName(const EFI_GUID &guid) {
  for (auto &n : GuidNames()) {
    if (GuidEq(n.second, guid)) {
      return n.first.c_str();
    }
  }
  return nullptr;
}

// The GUID form is tried before the names, and names must match exactly, case included.
bool ToGuid(const Node &node, Diagnostics &diag, EFI_GUID *out) {
  if (node.IsScalar()) {
    if (ParseGuidText(node.scalar, out)) {
      return true;
    }
    for (auto &n : GuidNames()) {
      if (n.first == node.scalar) {
        *out = n.second;
        return true;
      }
    }
  }
  diag.Error(node, "expected a GUID (XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX or a known name)");
  return false;
}

// Clears out first, so a failure can leave it empty or, for a list, holding the elements before
// the bad one.
bool ToBytes(const Node &node, Diagnostics &diag, std::vector<uint8_t> *out) {
  out->clear();
  if (node.IsSeq()) {
    for (const Node &n : node.seq) {
      uint8_t b;
      if (!ToUnsigned(n, diag, &b)) {
        return false;
      }
      out->push_back(b);
    }
    return true;
  }
  if (node.IsScalar()) {
    std::string h;
    for (char c : node.scalar) {
      // Separators are dropped wherever they stand and do not delimit bytes: "de:ad" is two bytes,
      // but "1:2" is the single byte 0x12.
      if (c == ' ' || c == ':' || c == '-' || c == '\n' || c == '\t') {
        continue;
      }
      if (HexDigitValue(c) < 0) {
        diag.Error(node, "bytes must be hexadecimal digits");
        return false;
      }
      h += c;
    }
    if (h.size() % 2) {
      diag.Error(node, "bytes need an even number of hexadecimal digits");
      return false;
    }
    for (size_t i = 0; i < h.size(); i += 2) {
      out->push_back((uint8_t)(HexDigitValue(h[i]) * 16 + HexDigitValue(h[i + 1])));
    }
    return true;
  }
  // A key with no value means zero bytes, not an error.
  if (node.IsNull()) {
    return true;
  }
  diag.Error(node, "expected bytes (a hex string or a list of numbers)");
  return false;
}

} // namespace sim::desc
