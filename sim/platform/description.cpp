// YAML descriptions read with libyaml into a tree with line numbers, and the value readers.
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

// Reads YAML descriptions into a tree of nodes that remember their file and line, and turns single
// nodes into numbers, flags, texts, GUIDs, statuses and byte buffers. ParseYamlFile hands its
// bytes to ParseYamlText, which lets Builder pull libyaml events and build the tree by recursion.
// Callers then look keys up in a mapping and pass the nodes found to the readers. A reader that
// fails returns false after adding a "file:line: reason" entry to the shared Diagnostics. A failed
// parse gives back a default node, so the error list tells failure from an empty description. GUID
// names live in one process-wide table, so a name must be registered before a description using it
// is read.
const Node *Node::Get(std::string_view key) const {
  if (kind != Kind::kMap) {
    return nullptr;
  }
  for (const Entry &e : map) {
    if (e.key == key) {
      return &e.value;
    }
  }
  return nullptr;
}

std::string Node::Where() const {
  return file + ":" + std::to_string(line);
}

void Diagnostics::Error(const Node &at, const std::string &reason) {
  Error(at.file, at.line, reason);
}

void Diagnostics::Error(const std::string &file, int line, const std::string &reason) {
  errors_.push_back(file + ":" + std::to_string(line) + ": " + reason);
}

std::string Diagnostics::Text() const {
  std::string t;
  for (const auto &e : errors_) {
    t += e + "\n";
  }
  return t;
}

// ---- YAML ----

namespace {

// Each event that Next delivers must be deleted exactly once. Value takes over the event it is
// given and deletes it on every path, so its callers must not delete it again.
class Builder {
public:
  Builder(const std::string &file, Diagnostics &diag) : file_(file), diag_(diag) {}

  Node Build(yaml_parser_t *parser) {
    Node root;
    root.file = file_;
    root.line = 1;
    yaml_event_t ev;
    bool have_doc = false;
    for (;;) {
      if (!Next(parser, &ev)) {
        return Node{};
      }
      yaml_event_type_t type = ev.type;
      if (type == YAML_STREAM_END_EVENT) {
        yaml_event_delete(&ev);
        break;
      }
      if (type == YAML_DOCUMENT_START_EVENT) {
        // The line has to be taken before the delete, which clears the event.
        int line = Line(ev);
        yaml_event_delete(&ev);
        if (have_doc) {
          diag_.Error(file_, line, "only one document is allowed");
          return Node{};
        }
        have_doc = true;
        if (!Next(parser, &ev)) {
          return Node{};
        }
        // A document without a root node leaves the root untouched, and the loop goes on so that a
        // second document is still noticed.
        if (ev.type == YAML_DOCUMENT_END_EVENT) {
          yaml_event_delete(&ev);
          continue;
        }
        if (!Value(parser, &ev, &root, 0)) {
          return Node{};
        }
        continue;
      }
      yaml_event_delete(&ev);
    }
    return root;
  }

private:
  int Line(const yaml_event_t &ev) const {
    // libyaml counts lines from 0, messages count from 1.
    return (int)ev.start_mark.line + 1;
  }

  // On false the error is already recorded and there is no event to delete, so callers simply
  // return. Where libyaml gives a context, it is put before the problem, as in "while parsing a
  // block mapping: did not find expected key".
  bool Next(yaml_parser_t *parser, yaml_event_t *ev) {
    if (!yaml_parser_parse(parser, ev)) {
      int line = (int)(parser->problem_mark.line + 1);
      std::string what = parser->problem ? parser->problem : "YAML syntax error";
      if (parser->context) {
        what = std::string(parser->context) + ": " + what;
      }
      diag_.Error(file_, line, what);
      return false;
    }
    return true;
  }

  // Consumes the node that starts with `ev` (which this call deletes).
  bool Value(yaml_parser_t *parser, yaml_event_t *ev, Node *out, int depth) {
    out->file = file_;
    out->line = Line(*ev);
    // Bounds the recursion, and with it the stack a description can use. The root has depth 0, so
    // a node at depth 64 is still read and one at 65 is refused.
    if (depth > 64) {
      diag_.Error(file_, out->line, "nesting too deep");
      yaml_event_delete(ev);
      return false;
    }
    switch (ev->type) {
    case YAML_ALIAS_EVENT:
      diag_.Error(file_, out->line, "aliases are not supported");
      yaml_event_delete(ev);
      return false;
    case YAML_SCALAR_EVENT: {
      if (ev->data.scalar.anchor) {
        diag_.Error(file_, out->line, "anchors are not supported");
        yaml_event_delete(ev);
        return false;
      }
      std::string v((const char *)ev->data.scalar.value, ev->data.scalar.length);
      // Only unquoted scalars can be null: ~ gives a null node, while "~" in quotes stays a
      // one-character text. The style must be read before the event is deleted.
      bool plain = ev->data.scalar.style == YAML_PLAIN_SCALAR_STYLE;
      yaml_event_delete(ev);
      if (plain && (v.empty() || v == "~" || v == "null" || v == "Null" || v == "NULL")) {
        out->kind = Node::Kind::kNull;
      } else {
        out->kind = Node::Kind::kScalar;
        out->scalar = std::move(v);
        out->quoted = !plain;
      }
      return true;
    }
    case YAML_SEQUENCE_START_EVENT: {
      // The delete frees the anchor string, so only the fact that there was one is kept.
      bool anchored = ev->data.sequence_start.anchor != nullptr;
      yaml_event_delete(ev);
      if (anchored) {
        diag_.Error(file_, out->line, "anchors are not supported");
        return false;
      }
      out->kind = Node::Kind::kSeq;
      for (;;) {
        yaml_event_t item;
        if (!Next(parser, &item)) {
          return false;
        }
        if (item.type == YAML_SEQUENCE_END_EVENT) {
          yaml_event_delete(&item);
          return true;
        }
        // The item is built in place. The pointer to it stays good during the recursion because
        // the nested call only adds to the item's own children, not to this list.
        out->seq.emplace_back();
        if (!Value(parser, &item, &out->seq.back(), depth + 1)) {
          return false;
        }
      }
    }
    case YAML_MAPPING_START_EVENT: {
      bool anchored = ev->data.mapping_start.anchor != nullptr;
      yaml_event_delete(ev);
      if (anchored) {
        diag_.Error(file_, out->line, "anchors are not supported");
        return false;
      }
      out->kind = Node::Kind::kMap;
      std::unordered_set<std::string> keys; // a mapping of many keys is read in linear time
      for (;;) {
        yaml_event_t key;
        if (!Next(parser, &key)) {
          return false;
        }
        if (key.type == YAML_MAPPING_END_EVENT) {
          yaml_event_delete(&key);
          return true;
        }
        Entry e;
        e.key_line = Line(key);
        // Aliases, lists and mappings used as keys end here, since an entry stores its key as a
        // string.
        if (key.type != YAML_SCALAR_EVENT) {
          diag_.Error(file_, e.key_line, "mapping keys must be plain words");
          yaml_event_delete(&key);
          return false;
        }
        e.key.assign((const char *)key.data.scalar.value, key.data.scalar.length);
        yaml_event_delete(&key);
        // Get returns the first match, so a repeated key would otherwise hide its later value
        // without notice.
        if (!keys.insert(e.key).second) {
          diag_.Error(file_, e.key_line, "duplicate key '" + e.key + "'");
          return false;
        }
        yaml_event_t val;
        if (!Next(parser, &val)) {
          return false;
        }
        if (!Value(parser, &val, &e.value, depth + 1)) {
          return false;
        }
        // A key with no value sits on the key's line.
        if (e.value.IsNull()) {
          e.value.line = e.key_line;
        }
        // Entries keep the order of the file, and one is added only after its value was read in
        // full.
        out->map.push_back(std::move(e));
      }
    }
    default:
      diag_.Error(file_, out->line, "unexpected YAML event");
      yaml_event_delete(ev);
      return false;
    }
  }

  std::string file_;
  Diagnostics &diag_;
};

} // namespace

// The size is checked before libyaml sees any input. The parser reads straight from the caller's
// text without copying it, so the text must stay unchanged until Build returns. The nodes hold
// their own strings and outlive both the text and the parser.
Node ParseYamlText(const std::string &text, const std::string &file_name, Diagnostics &diag) {
  if (text.size() > kMaxDescriptionBytes) {
    diag.Error(file_name, 0, "the description is larger than " + std::to_string(kMaxDescriptionBytes >> 20) + " MiB");
    return Node{};
  }
  yaml_parser_t parser;
  if (!yaml_parser_initialize(&parser)) {
    diag.Error(file_name, 0, "cannot start the YAML reader");
    return Node{};
  }
  yaml_parser_set_input_string(&parser, (const unsigned char *)text.data(), text.size());
  Builder b(file_name, diag);
  Node n = b.Build(&parser);
  yaml_parser_delete(&parser);
  return n;
}

Node ParseYamlFile(const std::string &path, Diagnostics &diag) {
  std::FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) {
    diag.Error(path, 0, std::string("cannot read the file: ") + std::strerror(errno));
    return Node{};
  }
  // Read at most one byte past the limit: a device or a huge file is refused, not swallowed.
  std::string text;
  char chunk[65536];
  size_t n = 0;
  // The size is tested before each chunk, so the text can pass the limit by up to one chunk of
  // 65536 bytes. Such a text is then refused by ParseYamlText, and an endless source cannot fill
  // the memory.
  while (text.size() <= kMaxDescriptionBytes && (n = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
    text.append(chunk, n);
  }
  bool failed = std::ferror(f);
  // errno is saved here because fclose may change it before the message is made.
  int err = errno;
  std::fclose(f);
  if (failed) {
    diag.Error(path, 0, std::string("cannot read the file: ") + std::strerror(err));
    return Node{};
  }
  return ParseYamlText(text, path, diag);
}

// ---- Value readers ----

bool ExpectMap(const Node &node, Diagnostics &diag, std::initializer_list<const char *> allowed, const char *what) {
  if (!node.IsMap()) {
    diag.Error(node, std::string(what) + " must be a mapping");
    return false;
  }
  bool ok = true;
  // The loop goes on after an unknown key, so one call reports all of them. Missing keys are not
  // reported here; that is left to Require.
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

// A missing key has no line of its own, so the error points at the mapping. A key written without
// a value counts as present: its null node is returned and the reader called on it must judge it.
const Node *Require(const Node &map, const char *key, Diagnostics &diag, const char *what) {
  const Node *n = map.Get(key);
  if (!n) {
    diag.Error(map, std::string("missing '") + key + "' in " + what);
  }
  return n;
}

// Accepts decimal or 0x digits with _ as a separator, and max itself is still allowed. "0x1F"
// skips two characters, then gives 1 and 1 * 16 + 15 = 31. A leading 0 does not mean octal: "010"
// is 10. Signs and spaces are refused, and on failure *out is not written.
bool ToU64(const Node &node, Diagnostics &diag, uint64_t *out, uint64_t max) {
  if (!node.IsScalar() || node.scalar.empty()) {
    diag.Error(node, "expected a number");
    return false;
  }
  const std::string &s = node.scalar;
  size_t i = 0;
  int base = 10;
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    i = 2;
  }
  // Wider than the result so that the range check comes before any wrap. Before each step v is at
  // most max, so v * 16 + 15 stays below 2^68.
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
  // Catches input made of separators only, such as "_" or "0x_".
  if (!any) {
    diag.Error(node, "'" + s + "' is not a number");
    return false;
  }
  *out = (uint64_t)v;
  return true;
}

// The words are matched in lower case only, so "True" is refused. Quoted words count as well.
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

// The text is taken as written, so 0x10 gives those four characters. A quoted empty string passes,
// but a null node is refused.
bool ToString(const Node &node, Diagnostics &diag, std::string *out) {
  if (!node.IsScalar()) {
    diag.Error(node, "expected a text");
    return false;
  }
  *out = node.scalar;
  return true;
}

namespace {

// The list is created on first use and never freed, so it can be used during static initialization
// and up to the end of the process.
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

// Returns -1 for any other character. Callers test for that before they combine digits.
int Hex(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

bool ParseGuidText(std::string s, EFI_GUID *g) {
  // Outer braces are optional: 38 characters with them become the 36 of the bare form, which must
  // have dashes at positions 8, 13, 18 and 23.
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
    if (Hex(c) < 0) {
      return false;
    }
    h += c;
  }
  auto byte = [&](int i) { return (uint8_t)(Hex(h[2 * i]) * 16 + Hex(h[2 * i + 1])); };
  // The first three groups are numbers with the leading digits highest, so "8be4df61" gives
  // 0x8be4df61 whatever the host's byte order. The last eight bytes keep the order of the text.
  g->Data1 = (uint32_t)byte(0) << 24 | (uint32_t)byte(1) << 16 | (uint32_t)byte(2) << 8 | byte(3);
  g->Data2 = (uint16_t)(byte(4) << 8 | byte(5));
  g->Data3 = (uint16_t)(byte(6) << 8 | byte(7));
  for (int i = 0; i < 8; ++i) {
    g->Data4[i] = byte(8 + i);
  }
  return true;
}

} // namespace

// Registering a known name again replaces its GUID instead of adding a second entry, so the table
// holds a name once.
void RegisterGuidName(const char *name, const EFI_GUID &guid) {
  for (auto &n : GuidNames()) {
    if (n.first == name) {
      n.second = guid;
      return;
    }
  }
  GuidNames().push_back({name, guid});
}

// If several names share a GUID, the earliest entry wins. The pointer belongs to the table, and
// adding a name may move the entries, so use or copy it before the next RegisterGuidName.
const char *GuidName(const EFI_GUID &guid) {
  for (auto &n : GuidNames()) {
    if (GuidEq(n.second, guid)) {
      return n.first.c_str();
    }
  }
  return nullptr;
}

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

// Old content is dropped first, and a null node gives an empty result with success. When a list
// fails part of the way, the bytes read before the bad item remain in *out.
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
      // and "a b" is the single byte 0xab.
      if (c == ' ' || c == ':' || c == '-' || c == '\n' || c == '\t') {
        continue;
      }
      if (Hex(c) < 0) {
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
      out->push_back((uint8_t)(Hex(h[i]) * 16 + Hex(h[i + 1])));
    }
    return true;
  }
  if (node.IsNull()) {
    return true;
  }
  diag.Error(node, "expected bytes (a hex string or a list of numbers)");
  return false;
}

namespace {
struct StatusName {
  const char *name;
  EFI_STATUS value;
};
// Serves both directions: ToStatus searches it by name and StatusText by value.
const StatusName kStatusNames[] = {
    {"EFI_SUCCESS", EFI_SUCCESS},
    {"EFI_LOAD_ERROR", EFI_LOAD_ERROR},
    {"EFI_INVALID_PARAMETER", EFI_INVALID_PARAMETER},
    {"EFI_UNSUPPORTED", EFI_UNSUPPORTED},
    {"EFI_BAD_BUFFER_SIZE", EFI_BAD_BUFFER_SIZE},
    {"EFI_BUFFER_TOO_SMALL", EFI_BUFFER_TOO_SMALL},
    {"EFI_NOT_READY", EFI_NOT_READY},
    {"EFI_DEVICE_ERROR", EFI_DEVICE_ERROR},
    {"EFI_WRITE_PROTECTED", EFI_WRITE_PROTECTED},
    {"EFI_OUT_OF_RESOURCES", EFI_OUT_OF_RESOURCES},
    {"EFI_VOLUME_CORRUPTED", EFI_VOLUME_CORRUPTED},
    {"EFI_VOLUME_FULL", EFI_VOLUME_FULL},
    {"EFI_NO_MEDIA", EFI_NO_MEDIA},
    {"EFI_MEDIA_CHANGED", EFI_MEDIA_CHANGED},
    {"EFI_NOT_FOUND", EFI_NOT_FOUND},
    {"EFI_ACCESS_DENIED", EFI_ACCESS_DENIED},
    {"EFI_NO_RESPONSE", EFI_NO_RESPONSE},
    {"EFI_NO_MAPPING", EFI_NO_MAPPING},
    {"EFI_TIMEOUT", EFI_TIMEOUT},
    {"EFI_NOT_STARTED", EFI_NOT_STARTED},
    {"EFI_ALREADY_STARTED", EFI_ALREADY_STARTED},
    {"EFI_ABORTED", EFI_ABORTED},
    {"EFI_PROTOCOL_ERROR", EFI_PROTOCOL_ERROR},
    {"EFI_INCOMPATIBLE_VERSION", EFI_INCOMPATIBLE_VERSION},
    {"EFI_SECURITY_VIOLATION", EFI_SECURITY_VIOLATION},
    {"EFI_CRC_ERROR", EFI_CRC_ERROR},
    {"EFI_END_OF_MEDIA", EFI_END_OF_MEDIA},
    {"EFI_END_OF_FILE", EFI_END_OF_FILE},
    {"EFI_INVALID_LANGUAGE", EFI_INVALID_LANGUAGE},
    {"EFI_COMPROMISED_DATA", EFI_COMPROMISED_DATA},
    {"EFI_WARN_UNKNOWN_GLYPH", EFI_WARN_UNKNOWN_GLYPH},
    {"EFI_WARN_DELETE_FAILURE", EFI_WARN_DELETE_FAILURE},
    {"EFI_WARN_WRITE_FAILURE", EFI_WARN_WRITE_FAILURE},
    {"EFI_WARN_BUFFER_TOO_SMALL", EFI_WARN_BUFFER_TOO_SMALL},
    {"EFI_WARN_STALE_DATA", EFI_WARN_STALE_DATA},
};
} // namespace

bool ToStatus(const Node &node, Diagnostics &diag, EFI_STATUS *out) {
  if (node.IsScalar()) {
    for (const auto &s : kStatusNames) {
      if (node.scalar == s.name) {
        return *out = s.value, true;
      }
    }
    // Only text starting with a digit is tried as a number, so a misspelt name gets the message
    // about status names. The number is stored unchanged; no error bit is added.
    if (!node.scalar.empty() && node.scalar[0] >= '0' && node.scalar[0] <= '9') {
      return ToU64(node, diag, out);
    }
  }
  diag.Error(node, "expected a status name (EFI_NOT_FOUND, ...) or a number");
  return false;
}

namespace {

// The mapping form of one member failure: {nth, count, status} and, with subjects, name and guid.
bool OneFailure(const Node &v, Diagnostics &diag, bool subjects, Failure *f) {
  bool keys = subjects ? ExpectMap(v, diag, {"nth", "count", "status", "name", "guid"}, "a member failure")
                       : ExpectMap(v, diag, {"nth", "count", "status"}, "a member failure");
  if (!keys) {
    return false;
  }
  const Node *nth = v.Get("nth");
  // Without subjects, nth is the only thing that picks the failing call, so it is required. With
  // subjects it may be left out, and f keeps its default.
  if (!nth && !subjects) {
    diag.Error(v, "missing 'nth' in a member failure");
    return false;
  }
  // Calls are counted from 1, so a 0 that reads well as a number is still refused.
  if (nth && (!ToU64(*nth, diag, &f->nth) || f->nth == 0)) {
    if (f->nth == 0) {
      diag.Error(*nth, "nth counts calls from 1");
    }
    return false;
  }
  const Node *count = v.Get("count");
  if (count && (!ToU64(*count, diag, &f->count) || f->count == 0)) {
    if (f->count == 0) {
      diag.Error(*count, "count is at least 1");
    }
    return false;
  }
  const Node *status = v.Get("status");
  const Node *name = v.Get("name");
  const Node *guid = v.Get("guid");
  // Records whether a guid was given at all, so that no GUID value has to be reserved to mean
  // "none".
  f->has_guid = guid != nullptr;
  return (!status || ToStatus(*status, diag, &f->status)) && (!name || ToString(*name, diag, &f->name)) &&
         (!guid || ToGuid(*guid, diag, &f->guid));
}

} // namespace

bool ToFailures(const Node &n, Diagnostics &diag, std::initializer_list<const char *> members, const char *what,
                std::vector<Failure> *out, bool subjects) {
  // Takes either a bare status, as in "Member: EFI_NOT_FOUND", or the mapping read by OneFailure.
  // Results are appended to *out without clearing it, and good entries are added even when others
  // fail, so the list is complete only if the call returns true.
  if (!n.IsMap()) {
    diag.Error(n, std::string("fail in ") + what + " must map member names to statuses");
    return false;
  }
  bool ok = true;
  for (const auto &e : n.map) {
    std::string list;
    bool known = false;
    // No early exit on a match, because the error message needs the names of all members.
    for (const char *m : members) {
      known = known || e.key == m;
      list += (list.empty() ? "" : ", ") + std::string(m);
    }
    if (!known) {
      diag.Error(n.file, e.key_line, "'" + e.key + "' is not a member of " + what + " (" + list + ")");
      ok = false;
      continue;
    }
    Failure f;
    f.member = e.key;
    bool read = e.value.IsMap() ? OneFailure(e.value, diag, subjects, &f) : ToStatus(e.value, diag, &f.status);
    if (read) {
      out->push_back(f);
    }
    // The entry has been read before this point, so one failure does not stop the later ones from
    // being checked.
    ok = ok && read;
  }
  return ok;
}

std::string StatusText(EFI_STATUS status) {
  for (const auto &s : kStatusNames) {
    if (s.value == status) {
      return s.name;
    }
  }
  // The longest result is 0x, 16 digits and the final zero, 19 characters in all.
  char b[24];
  std::snprintf(b, sizeof b, "0x%llX", (unsigned long long)status);
  return b;
}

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
    // Both forms end with a zero of their own width. "AB" as text gives 41 42 00, and as wide 41
    // 00 42 00 00 00.
    for (unsigned char c : s) {
      out->push_back(c);
      if (key == "wide") {
        out->push_back(0);
      }
    }
    out->push_back(0);
    if (key == "wide") {
      out->push_back(0);
    }
    return true;
  }
  // Any key not named before is taken as u64, so callers must pass a key found by FormOf.
  int width = key == "u8" ? 1 : key == "u16" ? 2 : key == "u32" ? 4 : 8;
  // Shifting a 64-bit value by 64 is undefined, so width 8 gets its limit apart. For u16 the limit
  // is (1 << 16) - 1 = 65535.
  uint64_t max = width == 8 ? ~0ull : (1ull << (8 * width)) - 1;
  auto put = [&](const Node &n) {
    uint64_t x;
    if (!ToU64(n, diag, &x, max)) {
      return false;
    }
    // Lowest byte first: 0x1234 as u16 gives 34 12.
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

// A form added here also needs its branch or width in OneData, its place in the keys allowed for a
// set entry, and a mention in the messages below.
const char *const kForms[] = {"bytes", "text", "wide", "u8", "u16", "u32", "u64"};

// Finds the single form key of a mapping; reports none or several.
const Entry *FormOf(const Node &map, Diagnostics &diag, const char *what, bool allow_none) {
  // Null has two meanings: an error was reported, or no form was given and allow_none permits
  // that. The result points into the mapping and lives as long as it does.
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
  if (!found && !allow_none) {
    diag.Error(map, std::string("missing the data (bytes, text, wide, u8, u16, u32, u64 or size) of ") + what);
  }
  return found;
}

} // namespace

// The steps build on each other: the form gives the first bytes, size pads them with zeros, and
// set then overwrites parts. With u8 1, size 4 and a set of u8 9 at offset 2, the result is 01 00
// 09 00. Other keys in the mapping are ignored here, so checking them is up to the caller.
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
  // A null form is valid when size is given, so a grown error count is what shows that FormOf
  // failed.
  if (diag.errors().size() != errors_before) {
    return false;
  }
  if (form && !OneData(form->key, form->value, diag, out)) {
    return false;
  }
  if (size) {
    uint64_t n;
    // The limit of 1 << 20 bytes keeps the resize below within 1 MiB.
    if (!ToU64(*size, diag, &n, 1u << 20)) {
      return false;
    }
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
    // Patches are applied in list order, so where two overlap the later one wins.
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
      // A given size is fixed, and a patch beyond it is an error. Without one the buffer grows:
      // two bytes of data and a u16 at offset 4 make six bytes, with zeros at offsets 2 and 3. The
      // offset was limited to 1 << 20 above, so this sum cannot wrap.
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
