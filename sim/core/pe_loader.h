// PE32+ images: the checks a core makes before it runs a driver file, and the copy of the
// sections to a new base with the base relocations applied. Nothing here maps memory or runs
// code, so a fuzzer can feed it any bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "uefi/base.h"

namespace sim::pe {

constexpr uint16_t kMachineX64 = 0x8664;
constexpr uint16_t kSubsystemApplication = 10;
constexpr uint16_t kSubsystemBootServiceDriver = 11;
constexpr uint16_t kSubsystemRuntimeDriver = 12;
// Larger images are refused: no driver comes near it, and it bounds what a bad header costs.
constexpr uint32_t kMaxImageSize = 64u << 20;

struct Section {
  std::string name;
  uint32_t rva = 0;
  uint32_t size = 0; // bytes in memory (the virtual size)
  uint32_t file_offset = 0;
  uint32_t file_size = 0; // bytes taken from the file; the rest of the section is zeros
  bool execute = false, write = false;
};

// An x64 unwind entry: function [begin, end) and its UNWIND_INFO, all image offsets.
struct Function {
  uint32_t begin = 0, end = 0, unwind = 0;
};

struct Layout {
  uint64_t preferred_base = 0;
  uint32_t image_size = 0;
  uint32_t headers_size = 0;
  uint32_t section_alignment = 0;
  uint32_t entry = 0; // offset of the entry point
  uint16_t subsystem = 0;
  std::vector<Section> sections;
  uint32_t reloc_rva = 0, reloc_size = 0;
  uint32_t pdata_rva = 0, pdata_size = 0;
  bool relocs_stripped = false;
};

// Checks the headers of a file. On refusal the status is EFI_LOAD_ERROR (malformed) or
// EFI_UNSUPPORTED (well formed, but not an image this core can run) and why names the fault.
EFI_STATUS Check(const uint8_t *file, size_t size, Layout *layout, std::string *why);

// Copies headers and sections into image (layout.image_size bytes, zeroed by the caller) and
// applies the base relocations for the image placed at base. Refuses bad relocation blocks.
// `fixups` (when given) counts the DIR64 fix-ups applied.
EFI_STATUS Place(const uint8_t *file, size_t size, const Layout &layout, uint8_t *image, uint64_t base,
                 std::string *why, uint32_t *fixups = nullptr);

// Offset in the headers of the optional header's ImageBase field, which Place rewrites.
uint32_t ImageBaseFieldOffset(const uint8_t *image);

// The unwind tables of an image that carries none, from the file beside it (NAME.debug): the
// same image linked with its unwind tables (.debug_p and .debug_x, or .pdata and .xunwind) and
// its DWARF. The companion must hold the image's code, data and relocations byte for byte, each
// section at the image's offset: one from another build is refused (EFI_INCOMPATIBLE_VERSION),
// a malformed one too (EFI_LOAD_ERROR). On success `tables` holds the companion's sections other
// than its DWARF at their image offsets, and `tables_layout` describes them, its exception
// table being the companion's unwind entries.
EFI_STATUS ReadCompanion(const uint8_t *file, size_t size, const Layout &layout, const uint8_t *companion,
                         size_t companion_size, std::vector<uint8_t> *tables, Layout *tables_layout, std::string *why);

// The unwind entries of a placed image, each checked to lie inside an executable section with
// its UNWIND_INFO inside the image.
EFI_STATUS Functions(const uint8_t *image, const Layout &layout, std::vector<Function> *out, std::string *why);

} // namespace sim::pe
