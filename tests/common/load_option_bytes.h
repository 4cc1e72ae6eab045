// Device path and load option bytes written out by hand, as the tests of the walks and of the
// load option checks spell them.
#pragma once

#include <cstdint>
#include <vector>

namespace lotest {

using Bytes = std::vector<uint8_t>;

// PciRoot's child Pci(0x17,0x0) as one 6-byte node, and the end-of-path node.
inline const Bytes kPci = {0x01, 0x01, 0x06, 0x00, 0x00, 0x17};
inline const Bytes kEnd = {0x7F, 0xFF, 0x04, 0x00};

inline Bytes Cat(Bytes a, const Bytes &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Attributes 1, FilePathListLength `length`, description "W", then the path bytes and anything after.
inline Bytes Option(uint16_t length, const Bytes &rest) {
  return Cat({1, 0, 0, 0, static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8), 'W', 0, 0, 0}, rest);
}

} // namespace lotest
