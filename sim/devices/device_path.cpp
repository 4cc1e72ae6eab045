/*
 * Builds UEFI device path nodes as byte vectors, joins them into paths and converts paths to and
 * from text. Each builder takes a zeroed node with a finished header and fills in the body byte by
 * byte, lowest byte first, so the host's alignment and byte order play no part. Path appends the
 * end node and WithoutEnd takes it off again, which is how a path is extended. FromText splits a
 * text at its slashes and hands each piece to NodeFromText, which ends in the same builders. No
 * state is kept between calls.
 */
#include "sim/devices/device_path.h"

#include <cstdio>

namespace sim::devpath {
namespace {

// The length field counts the 4 header bytes too: a body of 8 gives a length of 12. It has 16
// bits, so header and body together must stay below 64 KiB.
Bytes Node(uint8_t type, uint8_t subtype, size_t body) {
  Bytes n(4 + body, 0);
  n[0] = type;
  n[1] = subtype;
  n[2] = static_cast<uint8_t>(n.size());
  n[3] = static_cast<uint8_t>(n.size() >> 8);
  return n;
}

// Writes the low width bytes of v, lowest first: 0x1234 in two bytes becomes 34 12. The caller
// makes sure that at + width lies within the node.
void Put(Bytes &n, size_t at, uint64_t v, size_t width) {
  for (size_t i = 0; i < width; ++i) {
    n[at + i] = static_cast<uint8_t>(v >> (8 * i));
  }
}

// The reverse of Put. It has no bounds of its own, so callers check the length of the node or
// buffer first.
uint64_t Get(const uint8_t *p, size_t width) {
  uint64_t v = 0;
  for (size_t i = 0; i < width; ++i) {
    v |= static_cast<uint64_t>(p[i]) << (8 * i);
  }
  return v;
}

std::string HexText(uint64_t v) {
  char b[24];
  std::snprintf(b, sizeof b, "0x%llX", static_cast<unsigned long long>(v));
  return b;
}

// PNP0A03 as a compressed EISA ID: the letters PNP are packed into the low half, 0x41D0, and the
// product number 0x0A03 is the high half.
constexpr uint32_t kPnp0A03 = 0x0A0341D0u;

// A number of the text form: 0x hexadecimal or decimal, the whole argument.
std::optional<uint64_t> Number(std::u16string_view s) {
  while (!s.empty() && s.front() == u' ') {
    s.remove_prefix(1);
  }
  while (!s.empty() && s.back() == u' ') {
    s.remove_suffix(1);
  }
  // An empty argument counts as 0, so PciRoot() is the root with uid 0.
  if (s.empty()) {
    return 0;
  }
  uint64_t v = 0;
  // A bare 0x is too short for this branch and fails in the decimal loop, at the x.
  if (s.size() > 2 && s[0] == u'0' && (s[1] == u'x' || s[1] == u'X')) {
    for (char16_t c : s.substr(2)) {
      int d = c >= u'0' && c <= u'9'   ? c - u'0'
              : c >= u'a' && c <= u'f' ? c - u'a' + 10
              : c >= u'A' && c <= u'F' ? c - u'A' + 10
                                       : -1;
      if (d < 0) {
        return std::nullopt;
      }
      v = v * 16 + d;
    }
    return v;
  }
  for (char16_t c : s) {
    if (c < u'0' || c > u'9') {
      return std::nullopt;
    }
    v = v * 10 + (c - u'0');
  }
  return v;
}

std::vector<std::u16string_view> Args(std::u16string_view s) {
  std::vector<std::u16string_view> out;
  size_t start = 0;
  // Runs one step past the end to emit the last argument. An empty text thus gives one empty
  // argument, not an empty list. The pieces are views into s, which must outlive them.
  for (size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == u',') {
      out.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

// A missing argument reads as 0, so Sata(0x1) is port 1 with multiplier and lun 0. nullopt means
// that the argument is there but is no number.
std::optional<uint64_t> Arg(const std::vector<std::u16string_view> &args, size_t i) {
  return i < args.size() ? Number(args[i]) : std::optional<uint64_t>(0);
}

} // namespace

Bytes PciRootNode(uint32_t uid) {
  return AcpiNode(kPnp0A03, uid);
}

Bytes AcpiNode(uint32_t hid, uint32_t uid) {
  Bytes n = Node(2, 1, 8);
  Put(n, 4, hid, 4);
  Put(n, 8, uid, 4);
  return n;
}

Bytes PciNode(uint8_t device, uint8_t function) {
  Bytes n = Node(1, 1, 2);
  // The node holds the function before the device, the reverse of the text form and of the
  // parameters.
  n[4] = function;
  n[5] = device;
  return n;
}

Bytes SataNode(uint16_t port, uint16_t multiplier, uint16_t lun) {
  Bytes n = Node(3, 18, 6);
  Put(n, 4, port, 2);
  Put(n, 6, multiplier, 2);
  Put(n, 8, lun, 2);
  return n;
}

Bytes NvmeNode(uint32_t namespace_id, uint64_t eui64) {
  Bytes n = Node(3, 23, 12);
  Put(n, 4, namespace_id, 4);
  Put(n, 8, eui64, 8);
  return n;
}

Bytes MacNode(const uint8_t mac[6], uint8_t if_type) {
  // The address field has 32 bytes, of which 6 are used and the rest stay zero; the interface type
  // follows at 4 + 32 = 36.
  Bytes n = Node(3, 11, 33);
  for (int i = 0; i < 6; ++i) {
    n[4 + i] = mac[i];
  }
  n[36] = if_type;
  return n;
}

Bytes FilePathNode(std::u16string_view path) {
  // The extra character is the terminator, which Node has already zeroed.
  Bytes n = Node(4, 4, (path.size() + 1) * 2);
  for (size_t i = 0; i < path.size(); ++i) {
    Put(n, 4 + 2 * i, path[i], 2);
  }
  return n;
}

Bytes HardDriveNode(uint32_t partition, uint64_t start, uint64_t size, const uint8_t guid[16]) {
  Bytes n = Node(4, 1, 38);
  Put(n, 4, partition, 4);
  Put(n, 8, start, 8);
  Put(n, 16, size, 8);
  for (int i = 0; i < 16; ++i) {
    n[24 + i] = guid[i];
  }
  n[40] = 2; // GPT partition table
  n[41] = 2; // GUID signature
  return n;
}

Bytes EndNode() {
  return Node(0x7F, 0xFF, 0);
}

Bytes Path(const std::vector<Bytes> &nodes) {
  Bytes out;
  for (const Bytes &n : nodes) {
    out.insert(out.end(), n.begin(), n.end());
  }
  Bytes end = EndNode();
  out.insert(out.end(), end.begin(), end.end());
  return out;
}

Bytes WithoutEnd(const Bytes &path) {
  Bytes out;
  size_t at = 0;
  while (at + 4 <= path.size()) {
    size_t len = Get(&path[at + 2], 2);
    // Stops at an end node of either kind, so just the first instance of a multi-instance path is
    // kept. A length below 4 would stall the walk and one beyond the buffer would overrun it, so
    // both end it as well.
    if (path[at] == 0x7F || len < 4 || at + len > path.size()) {
      break;
    }
    out.insert(out.end(), path.begin() + at, path.begin() + at + len);
    at += len;
  }
  return out;
}

std::string Text(const Bytes &path) {
  std::string out;
  size_t at = 0;
  while (at + 4 <= path.size()) {
    const uint8_t *p = &path[at];
    size_t len = Get(p + 2, 2);
    if (p[0] == 0x7F && p[1] == 0xFF) {
      break;
    }
    if (len < 4 || at + len > path.size()) {
      return out + "/(bad node)";
    }
    if (!out.empty()) {
      out += p[0] == 0x7F ? "," : "/";
    }
    if (p[0] == 0x7F) {
      at += len;
      continue;
    }
    // Each branch checks the length before it reads the body; a known type with too short a node
    // falls through to Path(type,subtype). The root bridge is an ACPI node too and has to be
    // tested before the general case.
    if (p[0] == 2 && p[1] == 1 && len >= 12 && Get(p + 4, 4) == kPnp0A03) {
      out += "PciRoot(" + HexText(Get(p + 8, 4)) + ")";
    } else if (p[0] == 2 && p[1] == 1 && len >= 12) {
      out += "Acpi(" + HexText(Get(p + 4, 4)) + "," + HexText(Get(p + 8, 4)) + ")";
    } else if (p[0] == 1 && p[1] == 1 && len >= 6) {
      out += "Pci(" + HexText(p[5]) + "," + HexText(p[4]) + ")";
    } else if (p[0] == 3 && p[1] == 18 && len >= 10) {
      out += "Sata(" + HexText(Get(p + 4, 2)) + "," + HexText(Get(p + 6, 2)) + "," + HexText(Get(p + 8, 2)) + ")";
    } else if (p[0] == 3 && p[1] == 23 && len >= 16) {
      char eui[32];
      // Prints the bytes as they lie in the node, so the low byte of the number comes first:
      // 0x0102030405060708 reads 08-07-06-05-04-03-02-01. NodeFromText puts them back the same
      // way.
      std::snprintf(eui, sizeof eui, "%02X-%02X-%02X-%02X-%02X-%02X-%02X-%02X", p[8], p[9], p[10], p[11], p[12], p[13],
                    p[14], p[15]);
      out += "NVMe(" + HexText(Get(p + 4, 4)) + "," + eui + ")";
    } else if (p[0] == 3 && p[1] == 11 && len >= 37) {
      char mac[16];
      std::snprintf(mac, sizeof mac, "%02X%02X%02X%02X%02X%02X", p[4], p[5], p[6], p[7], p[8], p[9]);
      out += std::string("MAC(") + mac + "," + HexText(p[36]) + ")";
    } else if (p[0] == 4 && p[1] == 1 && len >= 42) {
      char g[40];
      std::snprintf(g, sizeof g, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                    static_cast<unsigned>(Get(p + 24, 4)), static_cast<unsigned>(Get(p + 28, 2)),
                    static_cast<unsigned>(Get(p + 30, 2)), p[32], p[33], p[34], p[35], p[36], p[37], p[38], p[39]);
      out += "HD(" + std::to_string(Get(p + 4, 4)) + ",GPT," + g + "," + HexText(Get(p + 8, 8)) + "," +
             HexText(Get(p + 16, 8)) + ")";
    } else if (p[0] == 4 && p[1] == 4) {
      // Ends at the terminator or at the end of the node, whichever comes first, and ignores an
      // odd last byte. Characters beyond ASCII become question marks, so such a name can't be read
      // back.
      for (size_t i = 4; i + 1 < len; i += 2) {
        char16_t c = static_cast<char16_t>(Get(p + i, 2));
        if (!c) {
          break;
        }
        out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
      }
    } else {
      out += "Path(" + std::to_string(p[0]) + "," + std::to_string(p[1]) + ")";
    }
    at += len;
  }
  return out;
}

std::optional<Bytes> NodeFromText(std::u16string_view text) {
  size_t open = text.find(u'(');
  // Text without an argument list is a file path as it stands. The find result is tested first, so
  // back() is not called on an empty text.
  if (open == std::u16string_view::npos || text.back() != u')') {
    return FilePathNode(text);
  }
  std::u16string_view name = text.substr(0, open);
  // Cuts out what lies between the parentheses: Pci(0x1F,0x6) has 13 characters and open is 3,
  // which leaves 13 - 3 - 2 = 8.
  std::vector<std::u16string_view> a = Args(text.substr(open + 1, text.size() - open - 2));
  // Converted up front for the keywords below. A nullopt matters only where a keyword tests it:
  // for HD, n1 comes from the word GPT and is not looked at.
  auto n0 = Arg(a, 0), n1 = Arg(a, 1), n2 = Arg(a, 2);
  if (name == u"PciRoot") {
    if (!n0) {
      return std::nullopt;
    }
    return PciRootNode(static_cast<uint32_t>(*n0));
  }
  if (name == u"Pci") {
    // PCI has 5 bits for the device and 3 for the function.
    if (!n0 || !n1 || *n0 > 0x1F || *n1 > 7) {
      return std::nullopt;
    }
    return PciNode(static_cast<uint8_t>(*n0), static_cast<uint8_t>(*n1));
  }
  if (name == u"Sata") {
    if (!n0 || !n1 || !n2) {
      return std::nullopt;
    }
    return SataNode(static_cast<uint16_t>(*n0), static_cast<uint16_t>(*n1), static_cast<uint16_t>(*n2));
  }
  if (name == u"NVMe") {
    if (!n0) {
      return std::nullopt;
    }
    uint64_t eui = 0;
    if (a.size() > 1) {
      // Eight bytes written as XX-XX-..., first byte first.
      int shift = 0;
      for (size_t i = 0; i < a[1].size(); ++i) {
        if (a[1][i] == u'-') {
          continue;
        }
        if (i + 1 >= a[1].size()) {
          return std::nullopt;
        }
        auto b = Number(std::u16string(u"0x") + std::u16string(a[1].substr(i, 2)));
        // A shift of 56 belongs to the eighth byte, so a ninth is refused. Fewer than eight leave
        // the upper bytes zero.
        if (!b || shift > 56) {
          return std::nullopt;
        }
        eui |= *b << shift;
        shift += 8;
        // Together with the loop's own step this passes both digits of the pair.
        ++i;
      }
    }
    return NvmeNode(static_cast<uint32_t>(*n0), eui);
  }
  if (name == u"MAC") {
    if (a.empty() || a[0].size() != 12 || !n1) {
      return std::nullopt;
    }
    uint8_t mac[6];
    for (int i = 0; i < 6; ++i) {
      auto b = Number(std::u16string(u"0x") + std::u16string(a[0].substr(2 * i, 2)));
      if (!b) {
        return std::nullopt;
      }
      mac[i] = static_cast<uint8_t>(*b);
    }
    return MacNode(mac, static_cast<uint8_t>(*n1));
  }
  if (name == u"HD") {
    auto n3 = Arg(a, 3), n4 = Arg(a, 4);
    if (!n0 || a.size() != 5 || a[1] != u"GPT" || !n3 || !n4) {
      return std::nullopt;
    }
    // The GUID's text: the first three groups are numbers, the last two bytes in order.
    std::u16string g(a[2]);
    if (g.size() != 36) {
      return std::nullopt;
    }
    uint8_t guid[16];
    // Start and length of each group in the 36 characters; the gaps are the dashes.
    const int groups[5][2] = {{0, 8}, {9, 4}, {14, 4}, {19, 4}, {24, 12}};
    int at = 0;
    for (int k = 0; k < 5; ++k) {
      std::u16string part = g.substr(groups[k][0], groups[k][1]);
      if (k < 3) {
        auto v = Number(u"0x" + part);
        if (!v) {
          return std::nullopt;
        }
        // The first three groups are stored lowest byte first: 12345678 becomes 78 56 34 12.
        for (int i = 0; i < groups[k][1] / 2; ++i) {
          guid[at++] = static_cast<uint8_t>(*v >> (8 * i));
        }
      } else {
        for (size_t i = 0; i < part.size(); i += 2) {
          auto v = Number(u"0x" + part.substr(i, 2));
          if (!v) {
            return std::nullopt;
          }
          guid[at++] = static_cast<uint8_t>(*v);
        }
      }
    }
    return HardDriveNode(static_cast<uint32_t>(*n0), *n3, *n4, guid);
  }
  if (name == u"Acpi") {
    if (!n0 || !n1) {
      return std::nullopt;
    }
    return AcpiNode(static_cast<uint32_t>(*n0), static_cast<uint32_t>(*n1));
  }
  return FilePathNode(text);
}

std::optional<Bytes> FromText(std::u16string_view text) {
  if (text.empty()) {
    return std::nullopt;
  }
  std::vector<Bytes> nodes;
  size_t start = 0, depth = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] == u'(') {
      depth++;
    }
    // An unmatched closing parenthesis is ignored, as depth is unsigned and would wrap below 0.
    if (i < text.size() && text[i] == u')' && depth) {
      depth--;
    }
    if (i == text.size() || (text[i] == u'/' && depth == 0)) {
      // Empty pieces are skipped, so leading, doubled and trailing slashes add no node. A text of
      // slashes alone ends with no nodes and gives nullopt.
      if (i > start) {
        auto n = NodeFromText(text.substr(start, i - start));
        if (!n) {
          return std::nullopt;
        }
        nodes.push_back(*n);
      }
      start = i + 1;
    }
  }
  if (nodes.empty()) {
    return std::nullopt;
  }
  return Path(nodes);
}

} // namespace sim::devpath
