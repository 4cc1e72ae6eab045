// Platform descriptions: the YAML tree with line numbers, diagnostics in FILE:LINE: form, and the
// value readers every section uses. A description with any error is refused whole.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "uefi/base.h"

namespace sim::desc {

struct Entry;

// One YAML node. Mappings keep their keys in file order.
struct Node {
  enum class Kind { kNull, kScalar, kMap, kSeq };
  Kind kind = Kind::kNull;
  std::string file;
  int line = 0;
  std::string scalar;  // kScalar
  bool quoted = false; // the scalar was written in quotes
  std::vector<Entry> map;
  std::vector<Node> seq;

  bool IsNull() const {
    return kind == Kind::kNull;
  }
  bool IsScalar() const {
    return kind == Kind::kScalar;
  }
  bool IsMap() const {
    return kind == Kind::kMap;
  }
  bool IsSeq() const {
    return kind == Kind::kSeq;
  }
  // The value of a key of a mapping, or nullptr (also when this is not a mapping).
  const Node *Get(std::string_view key) const;
  // "FILE:LINE"
  std::string Where() const;
};

struct Entry {
  std::string key;
  int key_line = 0;
  Node value;
};

// Errors collected while reading a description, each "FILE:LINE: reason".
class Diagnostics {
public:
  void Error(const Node &at, const std::string &reason);
  void Error(const std::string &file, int line, const std::string &reason);
  bool ok() const {
    return errors_.empty();
  }
  const std::vector<std::string> &errors() const {
    return errors_;
  }
  std::string Text() const; // one error a line

private:
  std::vector<std::string> errors_;
};

// Reads YAML with libyaml. Anchors and aliases are refused; duplicate keys are errors. On a
// syntax error the diagnostics say where and the result is a null node.
// A file larger than kMaxDescriptionBytes, or one that cannot be read (the reason is given), is
// refused.
constexpr size_t kMaxDescriptionBytes = 16u << 20;
Node ParseYamlFile(const std::string &path, Diagnostics &diag);
Node ParseYamlText(const std::string &text, const std::string &file_name, Diagnostics &diag);

// ---- Value readers. Each reports its own error at the node and returns false. ----

// The node is a mapping whose keys are all in `allowed`; an unknown key is an error at its line.
bool ExpectMap(const Node &node, Diagnostics &diag, std::initializer_list<const char *> allowed, const char *what);
bool ExpectSeq(const Node &node, Diagnostics &diag, const char *what);
// A required key of a mapping; reports "missing 'KEY' in WHAT" at the mapping.
const Node *Require(const Node &map, const char *key, Diagnostics &diag, const char *what);

// Unsigned numbers: decimal or 0x hexadecimal, at most `max`.
bool ToU64(const Node &node, Diagnostics &diag, uint64_t *out, uint64_t max = ~0ull);
template <typename T> bool ToUnsigned(const Node &node, Diagnostics &diag, T *out) {
  uint64_t v;
  if (!ToU64(node, diag, &v, (uint64_t)(T) ~(T)0)) {
    return false;
  }
  *out = (T)v;
  return true;
}
bool ToBool(const Node &node, Diagnostics &diag, bool *out); // true/false, yes/no, on/off
bool ToString(const Node &node, Diagnostics &diag, std::string *out);
// "8BE4DF61-93CA-11D2-AA0D-00E098032B8C", with or without braces, or a registered name.
bool ToGuid(const Node &node, Diagnostics &diag, EFI_GUID *out);
// Bytes: a hex string ("01 a0 ff" or "01a0ff") or a sequence of numbers 0-255.
bool ToBytes(const Node &node, Diagnostics &diag, std::vector<uint8_t> *out);
// Status names ("EFI_NOT_FOUND") or numbers.
bool ToStatus(const Node &node, Diagnostics &diag, EFI_STATUS *out);

// Data of a variable or HOB, given by exactly one of these keys of `map`:
//   bytes: hex string or list          text: narrow string, NUL added
//   wide: UCS-2 string, NUL added      u8/u16/u32/u64: a number or a list (little endian)
//   size: N (zero-filled) with optional set: [{offset: N, <one of the keys above>}, ...]
// Keys of `map` other than these are left to the caller to check.
bool ParseData(const Node &map, Diagnostics &diag, std::vector<uint8_t> *out, const char *what);
// The keys ParseData reads, for ExpectMap lists.
#define SIM_DATA_KEYS "bytes", "text", "wide", "u8", "u16", "u32", "u64", "size", "set"

// `fail:` of any model or service: a mapping of member names to what the member answers
// instead of working, either a status (every call) or {nth: N (1 = the first call of the boot),
// count: C (default 1), status: S (default EFI_DEVICE_ERROR)}. Members not in `members` are errors.
// With `subjects`, the mapping form may also name what the failing calls are about: `name:`
// (a variable or image name) and `guid:` (a variable's vendor or a protocol).
struct Failure {
  std::string member;
  EFI_STATUS status = EFI_DEVICE_ERROR;
  uint64_t nth = 0; // 0: every call
  uint64_t count = 1;
  std::string name; // subjects, when asked for
  bool has_guid = false;
  EFI_GUID guid{};
};
bool ToFailures(const Node &node, Diagnostics &diag, std::initializer_list<const char *> members, const char *what,
                std::vector<Failure> *out, bool subjects = false);

// GUID names usable wherever a GUID is read (EFI_GLOBAL_VARIABLE is known from the start).
void RegisterGuidName(const char *name, const EFI_GUID &guid);
const char *GuidName(const EFI_GUID &guid); // nullptr when none
std::string StatusText(EFI_STATUS status);  // "EFI_NOT_FOUND" or 0x...

} // namespace sim::desc
