// Structure builders shared by the SMBIOS tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "uefi/protocol/smbios.h"

namespace smbios_test {

// A structure of `type` whose formatted area after the header is `fields`, then `strings` and the
// closing NUL (a structure without strings ends with two NULs). The handle field holds `handle`.
inline std::vector<uint8_t> Structure(uint8_t type, std::vector<uint8_t> fields, std::vector<std::string> strings = {},
                                      uint16_t handle = 0x1234) {
  std::vector<uint8_t> out = {type, static_cast<uint8_t>(4 + fields.size()), static_cast<uint8_t>(handle),
                              static_cast<uint8_t>(handle >> 8)};
  for (uint8_t b : fields) {
    out.push_back(b);
  }
  for (const std::string &s : strings) {
    out.insert(out.end(), s.begin(), s.end());
    out.push_back(0);
  }
  if (strings.empty()) {
    out.push_back(0);
  }
  out.push_back(0);
  return out;
}

inline EFI_SMBIOS_TABLE_HEADER *Header(std::vector<uint8_t> &bytes) {
  return reinterpret_cast<EFI_SMBIOS_TABLE_HEADER *>(bytes.data());
}

// Type 0, SMBIOS 3.x layout (26 bytes): vendor, version, release date.
inline std::vector<uint8_t> BiosInformation(uint8_t vendor = 1, uint8_t version = 2, uint8_t date = 3) {
  return Structure(0, {vendor, version, 0x00, 0xF0, date, 0xFF, 0x80, 0x98, 0x09, 0x0C, 0x00,
                       0x00,   0x00,    0x00, 0x03, 0x09, 0x01, 0x12, 0xFF, 0xFF, 0x10, 0x00},
                   {"Virell", "V1.12", "06/01/2018"});
}

} // namespace smbios_test
