// Reading the section table of a PE32+ file the EFI build wrote, for the checks of tests/efi.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace efi_test {

inline std::vector<uint8_t> ReadAll(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline uint64_t Le(const std::vector<uint8_t> &f, size_t at, int bytes) {
  uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) {
    v = v << 8 | (at + i < f.size() ? f[at + i] : 0);
  }
  return v;
}

struct Section {
  uint32_t rva = 0, size = 0;
  std::vector<uint8_t> bytes; // the file's data of the section, at most its size
};

// Sections by name; long names (/4) are looked up in the string table.
inline std::map<std::string, Section> Sections(const std::vector<uint8_t> &f) {
  std::map<std::string, Section> out;
  if (f.size() < 0x40) {
    return out;
  }
  size_t pe = Le(f, 0x3C, 4), count = Le(f, pe + 6, 2), table = pe + 24 + Le(f, pe + 20, 2);
  size_t strings = Le(f, pe + 12, 4) + 18 * Le(f, pe + 16, 4);
  for (size_t i = 0; i < count && table + 40 * (i + 1) <= f.size(); ++i) {
    size_t h = table + 40 * i;
    std::string name(f.begin() + h, f.begin() + h + 8);
    name = name.substr(0, name.find('\0'));
    if (name[0] == '/' && Le(f, pe + 12, 4)) {
      size_t at = strings + std::stoul(name.substr(1));
      name.clear();
      while (at < f.size() && f[at]) {
        name += (char)f[at++];
      }
    }
    Section s;
    s.size = Le(f, h + 8, 4);
    s.rva = Le(f, h + 12, 4);
    size_t raw = Le(f, h + 20, 4), raw_size = std::min<uint64_t>(Le(f, h + 16, 4), s.size);
    if (raw + raw_size <= f.size()) {
      s.bytes.assign(f.begin() + raw, f.begin() + raw + raw_size);
    }
    out[name] = s;
  }
  return out;
}

// Data directory `index` (3 exception table, 6 debug) of the optional header: {rva, size}.
inline std::pair<uint32_t, uint32_t> Directory(const std::vector<uint8_t> &f, int index) {
  size_t pe = Le(f, 0x3C, 4), at = pe + 24 + 112 + 8 * index;
  return {(uint32_t)Le(f, at, 4), (uint32_t)Le(f, at + 4, 4)};
}

} // namespace efi_test
