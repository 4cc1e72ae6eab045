// The strict reading of a device path text: its shape checked on its own, its numbers against
// the text of the path the library made. Normalisations the text form allows (decimal for
// hexadecimal, letter case, keyword spellings of a node) are not problems.
#include "tools/devpath/strict.h"

#include <cctype>
#include <cstdint>
#include <optional>
#include <vector>

namespace devpath {
namespace {

struct Piece {
  std::string text;
  size_t at = 0; // byte offset in the whole text
};

struct NodeText {
  Piece whole;
  std::string name;
  std::vector<Piece> args;
};

// Characters (not bytes) before a byte offset, counted from 1.
size_t Position(const std::string &text, size_t byte) {
  size_t chars = 1;
  for (size_t i = 0; i < byte && i < text.size(); ++i) {
    chars += ((unsigned char)text[i] & 0xC0) != 0x80;
  }
  return chars;
}

std::string At(const std::string &text, size_t byte, const std::string &what) {
  return "position " + std::to_string(Position(text, byte)) + ": " + what;
}

// A number as the text form writes one: 0x hexadecimal or decimal (or, with `bare_hex`,
// hexadecimal digits without 0x, as some fields take). `overflow` is set when the digits are
// right but the value does not fit 64 bits.
std::optional<uint64_t> Number(const std::string &s, bool bare_hex = false, bool *overflow = nullptr) {
  if (s.empty()) {
    return std::nullopt;
  }
  bool prefixed = s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
  bool hex = prefixed || bare_hex;
  uint64_t v = 0;
  for (size_t i = prefixed ? 2 : 0; i < s.size(); ++i) {
    int d = std::isdigit((unsigned char)s[i])           ? s[i] - '0'
            : hex && std::isxdigit((unsigned char)s[i]) ? std::tolower((unsigned char)s[i]) - 'a' + 10
                                                        : -1;
    if (d < 0) {
      return std::nullopt;
    }
    if (v > (UINT64_MAX - (uint64_t)d) / (hex ? 16 : 10)) {
      if (overflow) {
        bool digits = true;
        for (size_t k = i; k < s.size(); ++k) {
          digits = digits && (hex ? std::isxdigit((unsigned char)s[k]) : std::isdigit((unsigned char)s[k]));
        }
        *overflow = digits;
      }
      return std::nullopt;
    }
    v = v * (hex ? 16 : 10) + (uint64_t)d;
  }
  return v;
}

bool IsHexNumber(const std::string &s) {
  return s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X') && Number(s).has_value();
}

std::string Lower(std::string s) {
  for (char &c : s) {
    c = (char)std::tolower((unsigned char)c);
  }
  return s;
}

// Splits at `sep` outside parentheses; pieces keep their offsets.
std::vector<Piece> Split(const std::string &text, size_t base, char sep) {
  std::vector<Piece> out;
  int depth = 0;
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || (text[i] == sep && depth == 0)) {
      out.push_back({text.substr(start, i - start), base + start});
      start = i + 1;
      continue;
    }
    depth += text[i] == '(' ? 1 : text[i] == ')' ? -1 : 0;
  }
  return out;
}

// The nodes of every instance in order (instances are separated by ',' outside parentheses);
// an empty piece at the very end (a trailing separator) is no node.
std::vector<NodeText> Nodes(const std::string &text) {
  std::vector<NodeText> nodes;
  std::vector<Piece> pieces;
  for (const Piece &instance : Split(text, 0, ',')) {
    for (const Piece &p : Split(instance.text, instance.at, '/')) {
      pieces.push_back(p);
    }
  }
  if (!pieces.empty() && pieces.back().text.empty()) {
    pieces.pop_back();
  }
  for (const Piece &p : pieces) {
    NodeText n;
    n.whole = p;
    size_t open = p.text.find('(');
    n.name = p.text.substr(0, open);
    if (open != std::string::npos && p.text.size() > open + 1) {
      std::string inner = p.text.substr(open + 1, p.text.size() - open - 2);
      n.args = Split(inner, p.at + open + 1, ',');
    }
    nodes.push_back(n);
  }
  return nodes;
}

// Parentheses, names and what follows each node.
std::string ShapeProblem(const std::string &text) {
  int depth = 0;
  size_t open_at = 0;
  size_t node_start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '(') {
      if (depth == 0) {
        open_at = i;
        if (i == node_start) {
          return At(text, i, "a node has no name before '('");
        }
      }
      ++depth;
    } else if (c == ')') {
      if (depth == 0) {
        return At(text, i, "')' closes nothing");
      }
      if (--depth == 0 && i + 1 < text.size() && text[i + 1] != '/' && text[i + 1] != ',') {
        return At(text, i + 1, "text after the node's ')'");
      }
    } else if ((c == '/' || c == ',') && depth == 0) {
      // A separator may end the text; two in a row leave an empty node or instance.
      if (i == node_start && i + 1 < text.size()) {
        return At(text, i, c == '/' ? "an empty node" : "an empty instance");
      }
      node_start = i + 1;
    }
  }
  if (depth > 0) {
    return At(text, open_at, "'(' is never closed");
  }
  return "";
}

} // namespace

std::string TextProblem(const std::string &text, const std::string &understood) {
  if (text.empty()) {
    return "";
  }
  if (std::string shape = ShapeProblem(text); !shape.empty()) {
    return shape;
  }
  std::vector<NodeText> given = Nodes(text), made = Nodes(understood);
  if (made.size() < given.size()) {
    return At(text, given[made.size()].whole.at,
              "the node \"" + given[made.size()].whole.text + "\" was not understood");
  }
  for (size_t i = 0; i < given.size() && i < made.size(); ++i) {
    const NodeText &g = given[i], &m = made[i];
    // Another spelling of the node (a generic form, a keyword for a vendor GUID): its arguments
    // need not line up.
    if (Lower(g.name) != Lower(m.name)) {
      continue;
    }
    if (g.args.size() > m.args.size()) {
      return At(text, g.args[m.args.size()].at, "an argument " + g.name + " does not take");
    }
    // Arguments line up only when the node is written back with as many (some forms reorder or
    // add the ones left out).
    for (size_t j = 0; j < g.args.size() && g.args.size() == m.args.size(); ++j) {
      const std::string &a = g.args[j].text, &b = m.args[j].text;
      if (a.empty() || Lower(a) == Lower(b) || !IsHexNumber(b)) {
        continue; // left out, the same, or not a plain number (words, GUIDs, byte strings)
      }
      uint64_t got = *Number(b);
      bool overflow = false;
      std::optional<uint64_t> want = Number(a, false, &overflow);
      if (!want || *want != got) {
        if (std::optional<uint64_t> hex = Number(a, true); hex && *hex == got) {
          continue; // hexadecimal digits without 0x, where the field takes them so
        }
      }
      if (overflow) {
        return At(text, g.args[j].at, "\"" + a + "\" does not fit 64 bits (read as " + b + ")");
      }
      if (!want) {
        return At(text, g.args[j].at, "\"" + a + "\" is not a number");
      }
      // A value cut to its field reads back as its low bytes.
      for (uint64_t mask : {0xFFull, 0xFFFFull, 0xFFFFFFFFull}) {
        if (*want != got && (*want & mask) == got && *want > mask) {
          return At(text, g.args[j].at, "\"" + a + "\" does not fit the field of " + g.name + " (read as " + b + ")");
        }
      }
    }
  }
  return "";
}

} // namespace devpath
