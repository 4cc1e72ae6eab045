// A small hand-made PE32+ image for the loader and the native runner: by default its entry
// point is `xor eax, eax; ret` (EFI_SUCCESS), or the code a test gives.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace mini_pe {

// Offsets of the hand-made image: DOS header, PE header at 0x40, the optional header at 0x58,
// three sections (.text at 0x1000, .data at 0x2000, .reloc at 0x3000) of one file block each.
constexpr size_t kCoff = 0x44, kOptional = 0x58, kSections = 0x148, kFileSize = 0x800;
constexpr uint64_t kPreferredBase = 0x140000000ull;

inline void Put(std::vector<uint8_t> &f, size_t at, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) {
    f[at + i] = (uint8_t)(value >> (8 * i));
  }
}

// The code goes at the entry point (file offset 0x200, RVA 0x1000): at most 16 bytes, the
// virtual size of .text.
inline std::vector<uint8_t> MiniImage(std::vector<uint8_t> code = {0x31, 0xC0, 0xC3}) {
  std::vector<uint8_t> f(kFileSize, 0);
  f[0] = 'M';
  f[1] = 'Z';
  Put(f, 0x3C, 0x40, 4);
  std::memcpy(&f[0x40], "PE\0\0", 4);
  Put(f, kCoff, 0x8664, 2);
  Put(f, kCoff + 2, 3, 2);
  Put(f, kCoff + 16, 240, 2);
  Put(f, kCoff + 18, 0x22, 2);
  Put(f, kOptional, 0x20B, 2);
  Put(f, kOptional + 16, 0x1000, 4); // entry point
  Put(f, kOptional + 24, kPreferredBase, 8);
  Put(f, kOptional + 32, 0x1000, 4);
  Put(f, kOptional + 36, 0x200, 4);
  Put(f, kOptional + 56, 0x4000, 4); // image size
  Put(f, kOptional + 60, 0x200, 4);  // headers size
  Put(f, kOptional + 68, 11, 2);     // boot service driver
  Put(f, kOptional + 108, 16, 4);
  Put(f, kOptional + 112 + 5 * 8, 0x3000, 4); // base relocations
  Put(f, kOptional + 112 + 5 * 8 + 4, 12, 4);
  const struct {
    const char *name;
    uint32_t rva, file, flags;
  } sections[] = {{".text", 0x1000, 0x200, 0x60000020},
                  {".data", 0x2000, 0x400, 0xC0000040},
                  {".reloc", 0x3000, 0x600, 0x42000040}};
  for (int i = 0; i < 3; ++i) {
    size_t h = kSections + 40 * i;
    std::memcpy(&f[h], sections[i].name, std::strlen(sections[i].name));
    Put(f, h + 8, 0x10, 4);
    Put(f, h + 12, sections[i].rva, 4);
    Put(f, h + 16, 0x200, 4);
    Put(f, h + 20, sections[i].file, 4);
    Put(f, h + 36, sections[i].flags, 4);
  }
  std::copy(code.begin(), code.end(), f.begin() + 0x200);
  Put(f, 0x400, kPreferredBase + 0x1000, 8); // .data: the address of the entry point
  Put(f, 0x600, 0x2000, 4);                  // one block: DIR64 at .data + 0, then padding
  Put(f, 0x604, 12, 4);
  Put(f, 0x608, 0xA000, 2);
  return f;
}

} // namespace mini_pe
