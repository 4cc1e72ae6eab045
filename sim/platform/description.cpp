// YAML descriptions read with libyaml into a tree with line numbers, and the diagnostics.
#include "sim/platform/description.h"

#include <yaml.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <unordered_set>

#include "sim/core/firmware.h"

namespace sim::desc {

// Reads YAML text into a tree of Nodes that carry their file and line, so that a later check can
// point at the source. ParseYamlFile loads a file and hands its text to ParseYamlText, which runs
// a Builder over libyaml's events. Problems are collected in the caller's Diagnostics and the
// result is then an empty Node, so callers must look at the diagnostics and not only at the tree.
// Only part of YAML is taken: one document, no aliases, no duplicate keys, and only the core tags.
const Node *Node::Get(std::string_view key) const {
  if (kind != Kind::kMap) {
    return nullptr;
  }
  // The first match is enough, because Builder refuses duplicate keys. The pointer leads into this
  // node and is good only while the node stays unchanged.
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

// Walks the events recursively. An event owns the memory of its texts, so each path must copy what
// it needs and then delete the event once; Value takes over the event it is given.
class Builder {
public:
  Builder(const std::string &file, const std::string &text, Diagnostics &diag)
      : file_(file), text_(text), diag_(diag) {}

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
    // libyaml counts lines from 0, the messages from 1.
    return (int)ev.start_mark.line + 1;
  }

  bool Next(yaml_parser_t *parser, yaml_event_t *ev) {
    if (!yaml_parser_parse(parser, ev)) {
      int line = (int)(parser->problem_mark.line + 1);
      // A byte that is not UTF-8 is found by the reader, which gives its offset, not its line.
      if (parser->error == YAML_READER_ERROR) {
        // Counts the newlines before the offset. With "a: 1", a newline and "b: " before a bad
        // byte, the offset is 8, one newline precedes it and the line is 2.
        size_t end = std::min(parser->problem_offset, text_.size());
        line = 1 + (int)std::count(text_.begin(), text_.begin() + (long)end, '\n');
      }
      std::string what = parser->problem ? parser->problem : "YAML syntax error";
      if (parser->context) {
        what = std::string(parser->context) + ": " + what;
      }
      diag_.Error(file_, line, what);
      return false;
    }
    return true;
  }

  // Only the core schema's tags: any other asks for a type the description would not honour.
  bool TagAllowed(const yaml_char_t *tag, int line) {
    // Tags are checked but not applied: `!!str 5` gives the same node as a plain 5.
    if (!tag) {
      return true;
    }
    const std::string t = (const char *)tag;
    static const char *const kCore[] = {"!",
                                        "tag:yaml.org,2002:str",
                                        "tag:yaml.org,2002:int",
                                        "tag:yaml.org,2002:float",
                                        "tag:yaml.org,2002:bool",
                                        "tag:yaml.org,2002:null",
                                        "tag:yaml.org,2002:seq",
                                        "tag:yaml.org,2002:map"};
    for (const char *k : kCore) {
      if (t == k) {
        return true;
      }
    }
    const std::string standard = "tag:yaml.org,2002:";
    // libyaml hands over `!!binary` in its long form, tag:yaml.org,2002:binary; the message goes
    // back to the short form.
    std::string shown = t.rfind(standard, 0) == 0 ? "!!" + t.substr(standard.size()) : t;
    diag_.Error(file_, line,
                "the YAML tag '" + shown +
                    "' is not one of the core schema's (!!str, !!int, !!float, !!bool, !!null, "
                    "!!seq, !!map)");
    return false;
  }

  // Texts are UTF-8 (libyaml checks what it reads; this holds for every text it hands over).
  bool Utf8(const std::string &v, int line) {
    for (size_t i = 0; i < v.size();) {
      uint32_t cp;
      // The length of the sequence at i, or 0 for a bad one, so i moves from one character's start
      // to the next.
      size_t n = Utf8Sequence(v, i, &cp);
      if (!n) {
        diag_.Error(file_, line, "the text is not UTF-8 (byte " + std::to_string(i) + ")");
        return false;
      }
      i += n;
    }
    return true;
  }

  // Consumes the node that starts with `ev` (which this call deletes).
  bool Value(yaml_parser_t *parser, yaml_event_t *ev, Node *out, int depth) {
    out->file = file_;
    out->line = Line(*ev);
    // The root has depth 0, so depths 0 to 64 pass and 65 fails. The limit bounds the recursion,
    // which deeply nested text could otherwise drive until the stack runs out.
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
      // Uses the length because a double-quoted scalar can hold a NUL, and copies before the
      // event's deletion frees the buffer.
      std::string v((const char *)ev->data.scalar.value, ev->data.scalar.length);
      bool plain = ev->data.scalar.style == YAML_PLAIN_SCALAR_STYLE;
      bool tag_ok = TagAllowed(ev->data.scalar.tag, out->line);
      yaml_event_delete(ev);
      if (!tag_ok || !Utf8(v, out->line)) {
        return false;
      }
      // Only a plain scalar can be null: ~ is null, but a quoted "~" is a one-character string.
      // `quoted` keeps that difference for later checks and is also set for block scalars.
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
      // The anchor and the tag belong to the event, so both are looked at before it is deleted.
      bool anchored = ev->data.sequence_start.anchor != nullptr;
      bool tag_ok = TagAllowed(ev->data.sequence_start.tag, out->line);
      yaml_event_delete(ev);
      if (!tag_ok) {
        return false;
      }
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
        // The element is filled in place. The reference to it holds because this sequence does not
        // grow again until Value returns.
        out->seq.emplace_back();
        if (!Value(parser, &item, &out->seq.back(), depth + 1)) {
          return false;
        }
      }
    }
    case YAML_MAPPING_START_EVENT: {
      bool anchored = ev->data.mapping_start.anchor != nullptr;
      bool tag_ok = TagAllowed(ev->data.mapping_start.tag, out->line);
      yaml_event_delete(ev);
      if (!tag_ok) {
        return false;
      }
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
        if (key.type != YAML_SCALAR_EVENT) {
          diag_.Error(file_, e.key_line, "mapping keys must be plain words");
          yaml_event_delete(&key);
          return false;
        }
        e.key.assign((const char *)key.data.scalar.value, key.data.scalar.length);
        bool key_tag_ok = TagAllowed(key.data.scalar.tag, e.key_line);
        yaml_event_delete(&key);
        if (!key_tag_ok || !Utf8(e.key, e.key_line)) {
          return false;
        }
        // Keys are compared by their text alone, so a plain and a quoted spelling of the same key
        // clash.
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
  // Only a reference: the text must outlive the Builder, because Next counts lines in it.
  const std::string &text_;
  Diagnostics &diag_;
};

} // namespace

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
  // libyaml keeps this pointer and makes no copy, so `text` must stay unchanged until the parser
  // is deleted.
  yaml_parser_set_input_string(&parser, (const unsigned char *)text.data(), text.size());
  Builder b(file_name, text, diag);
  Node n = b.Build(&parser);
  yaml_parser_delete(&parser);
  return n;
}

Node ParseYamlFile(const std::string &path, Diagnostics &diag) {
  std::vector<char> bytes;
  std::string detail;
  switch (ReadRegularFile(path, kMaxDescriptionBytes, &bytes, &detail)) {
  case FileProblem::kNone:
    break;
  case FileProblem::kUnreadable:
    diag.Error(path, 0, "cannot read the file: " + detail);
    return Node{};
  case FileProblem::kNotRegular:
    diag.Error(path, 0, "the description is " + detail + ", not a regular file");
    return Node{};
  case FileProblem::kTooLarge:
    diag.Error(path, 0, "the description is larger than " + std::to_string(kMaxDescriptionBytes >> 20) + " MiB");
    return Node{};
  }
  return ParseYamlText(std::string(bytes.begin(), bytes.end()), path, diag);
}

} // namespace sim::desc
