// PE32+ header checks, section placement and base relocations. Every offset read from the file
// is checked against the file or the image before it is used.
#include "sim/core/pe_loader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace sim::pe {
namespace {

// Turns the bytes of a driver file into an image laid out for a chosen base, and lists its
// functions. Check comes first: it parses the headers into a Layout, and the other functions index
// the file and image by that Layout without repeating its tests. Place then fills the image and
// adjusts its addresses. ReadCompanion builds unwind tables from a second file for an image
// without its own, and Functions reads the entries from either source.
constexpr uint32_t kDosHeaderSize = 64;
constexpr uint32_t kCoffSize = 20;
constexpr uint32_t kOptionalFixed = 112; // PE32+ optional header before the data directories
constexpr uint32_t kSectionHeaderSize = 40;
constexpr uint16_t kMaxSections = 96;
constexpr uint16_t kOptionalMagicPe32Plus = 0x20B;
constexpr uint16_t kFileRelocsStripped = 0x0001;
constexpr uint32_t kScnExecute = 0x20000000, kScnWrite = 0x80000000;
constexpr uint32_t kPageSize = 4096;

enum Directory : uint32_t {
  kDirImport = 1,
  kDirException = 3,
  kDirBaseReloc = 5,
  kDirTls = 9,
  kDirBoundImport = 11,
  kDirDelayImport = 13,
};

constexpr uint16_t kRelAbsolute = 0;
constexpr uint16_t kRelDir64 = 10;

// Bytes are put together one by one, so fields may sit at any alignment and read as little-endian
// on any host.
uint16_t U16(const uint8_t *p) {
  return (uint16_t)(p[0] | (p[1] << 8));
}
uint32_t U32(const uint8_t *p) {
  return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}
uint64_t U64(const uint8_t *p) {
  return (uint64_t)U32(p) | ((uint64_t)U32(p + 4) << 32);
}

std::string Hex(uint64_t v) {
  char b[24];
  std::snprintf(b, sizeof b, "0x%llX", (unsigned long long)v);
  return b;
}

EFI_STATUS Refuse(std::string *why, EFI_STATUS st, std::string text) {
  if (why) {
    *why = std::move(text);
  }
  return st;
}

// Whether [offset, offset + length) fits in size without wrapping.
bool Fits(uint64_t offset, uint64_t length, uint64_t size) {
  return offset <= size && length <= size - offset;
}

const char *SubsystemName(uint16_t s) {
  switch (s) {
  case 1:
    return "native";
  case 2:
    return "Windows GUI";
  case 3:
    return "Windows console";
  case kSubsystemApplication:
    return "EFI application";
  case kSubsystemBootServiceDriver:
    return "EFI boot service driver";
  case kSubsystemRuntimeDriver:
    return "EFI runtime driver";
  case 13:
    return "EFI ROM";
  default:
    return "unknown";
  }
}

// Finds the section that holds the whole range; a range that straddles two sections gives null.
// The rva >= s.rva test must come before the subtraction, which would otherwise wrap.
const Section *SectionAt(const Layout &layout, uint64_t rva, uint64_t length) {
  for (const Section &s : layout.sections) {
    if (rva >= s.rva && Fits(rva - s.rva, length, s.size)) {
      return &s;
    }
  }
  return nullptr;
}

} // namespace

// Fields are read only after the bytes under them are known to be in the file, so the order of the
// tests matters. out is written on success alone and may be null.
EFI_STATUS Check(const uint8_t *file, size_t size, Layout *out, std::string *why) {
  Layout layout;
  if (!file || size < kDosHeaderSize) {
    return Refuse(why, EFI_LOAD_ERROR, "file of " + std::to_string(size) + " bytes is shorter than a DOS header");
  }
  if (file[0] != 'M' || file[1] != 'Z') {
    return Refuse(why, EFI_LOAD_ERROR, "no MZ signature");
  }
  uint32_t pe = U32(file + 0x3C);
  if (!Fits(pe, 4 + kCoffSize, size)) {
    return Refuse(why, EFI_LOAD_ERROR, "PE header offset " + Hex(pe) + " is past the end of the file");
  }
  if (std::memcmp(file + pe, "PE\0\0", 4) != 0) {
    return Refuse(why, EFI_LOAD_ERROR, "no PE signature at " + Hex(pe));
  }
  const uint8_t *coff = file + pe + 4;
  uint16_t machine = U16(coff);
  uint16_t sections = U16(coff + 2);
  uint16_t optional_size = U16(coff + 16);
  uint16_t characteristics = U16(coff + 18);
  if (machine != kMachineX64) {
    return Refuse(why, EFI_UNSUPPORTED, "machine " + Hex(machine) + " is not x64 (0x8664)");
  }
  uint64_t opt_at = (uint64_t)pe + 4 + kCoffSize;
  // At least 112 bytes here make the fixed reads below valid, the last being the directory count
  // at 108 to 111.
  if (optional_size < kOptionalFixed || !Fits(opt_at, optional_size, size)) {
    return Refuse(why, EFI_LOAD_ERROR, "optional header of " + std::to_string(optional_size) + " bytes is truncated");
  }
  const uint8_t *opt = file + opt_at;
  if (U16(opt) != kOptionalMagicPe32Plus) {
    return Refuse(why, EFI_UNSUPPORTED, "optional header magic " + Hex(U16(opt)) + " is not PE32+");
  }
  layout.entry = U32(opt + 16);
  layout.preferred_base = U64(opt + 24);
  layout.section_alignment = U32(opt + 32);
  uint32_t file_alignment = U32(opt + 36);
  layout.image_size = U32(opt + 56);
  layout.headers_size = U32(opt + 60);
  layout.subsystem = U16(opt + 68);
  uint32_t directories = U32(opt + 108);
  layout.relocs_stripped = (characteristics & kFileRelocsStripped) != 0;

  if (layout.subsystem != kSubsystemApplication && layout.subsystem != kSubsystemBootServiceDriver &&
      layout.subsystem != kSubsystemRuntimeDriver) {
    return Refuse(why, EFI_UNSUPPORTED,
                  "subsystem " + std::to_string(layout.subsystem) + " (" + SubsystemName(layout.subsystem) +
                      ") is not an EFI image");
  }
  // Sections get page protections of their own, so they must start on pages.
  if (layout.section_alignment < kPageSize || (layout.section_alignment & (layout.section_alignment - 1)) != 0) {
    return Refuse(why, EFI_UNSUPPORTED,
                  "section alignment " + Hex(layout.section_alignment) + " is not a power of two of at least a page");
  }
  if (file_alignment == 0 || (file_alignment & (file_alignment - 1)) != 0 ||
      file_alignment > layout.section_alignment) {
    return Refuse(why, EFI_LOAD_ERROR,
                  "file alignment " + Hex(file_alignment) + " is not a power of two up to the section alignment");
  }
  if (layout.image_size == 0 || layout.image_size > kMaxImageSize) {
    return Refuse(why, EFI_LOAD_ERROR, "image size " + Hex(layout.image_size) + " is outside 1 byte to 64 MB");
  }
  if (layout.preferred_base % kPageSize != 0) {
    return Refuse(why, EFI_LOAD_ERROR, "image base " + Hex(layout.preferred_base) + " is not page aligned");
  }
  uint64_t table_at = opt_at + optional_size;
  uint64_t table_end = table_at + (uint64_t)sections * kSectionHeaderSize;
  // Place copies headers_size bytes from file to image, so it must fit both. The section table
  // must end within it too, which makes the reads in the section loop valid.
  if (layout.headers_size > size || layout.headers_size > layout.image_size || layout.headers_size < table_end) {
    return Refuse(why, EFI_LOAD_ERROR,
                  "headers size " + Hex(layout.headers_size) +
                      " does not cover the section table within the file and image");
  }
  if (sections == 0 || sections > kMaxSections) {
    return Refuse(why, EFI_LOAD_ERROR,
                  std::to_string(sections) + " sections (1 to " + std::to_string(kMaxSections) + " allowed)");
  }
  if (directories > 16 || kOptionalFixed + (uint64_t)directories * 8 > optional_size) {
    return Refuse(why, EFI_LOAD_ERROR,
                  std::to_string(directories) + " data directories do not fit the optional header");
  }

  // A directory past the stated count reads as address 0 and length 0, so a missing table is
  // handled like an empty one.
  auto directory = [&](uint32_t index, uint32_t *rva, uint32_t *length) {
    *rva = *length = 0;
    if (index >= directories) {
      return;
    }
    *rva = U32(opt + kOptionalFixed + index * 8);
    *length = U32(opt + kOptionalFixed + index * 8 + 4);
  };

  // The lowest address the next section may take. Headers of 0x400 bytes with alignment 0x1000
  // start it at 0x1000.
  uint32_t next_free =
      (uint32_t)((layout.headers_size + layout.section_alignment - 1) & ~(uint64_t)(layout.section_alignment - 1));
  for (uint16_t i = 0; i < sections; ++i) {
    const uint8_t *h = file + table_at + (uint64_t)i * kSectionHeaderSize;
    Section s;
    s.name.assign(reinterpret_cast<const char *>(h), strnlen(reinterpret_cast<const char *>(h), 8));
    uint32_t virtual_size = U32(h + 8);
    s.rva = U32(h + 12);
    uint32_t raw_size = U32(h + 16);
    s.file_offset = U32(h + 20);
    uint32_t flags = U32(h + 36);
    s.execute = (flags & kScnExecute) != 0;
    s.write = (flags & kScnWrite) != 0;
    // A virtual size of 0 falls back to the raw size. With virtual size 0x1234 and raw size
    // 0x1400, 0x1234 bytes are copied and the file padding is left out; with 0x3000 and 0x200, the
    // last 0x2E00 bytes stay zero.
    s.size = virtual_size ? virtual_size : raw_size;
    s.file_size = raw_size < s.size ? raw_size : s.size;
    const std::string label = "section " + std::to_string(i + 1) + " (" + s.name + ")";
    if (raw_size && !Fits(s.file_offset, raw_size, size)) {
      return Refuse(why, EFI_LOAD_ERROR,
                    label + " data at " + Hex(s.file_offset) + " + " + Hex(raw_size) +
                        " runs past the end of the file (" + Hex(size) + " bytes)");
    }
    if (s.rva % layout.section_alignment != 0) {
      return Refuse(why, EFI_LOAD_ERROR, label + " address " + Hex(s.rva) + " is not section aligned");
    }
    // Sections must come in rising address order. One that ends at 0x2234 pushes an aligned
    // successor to 0x3000 at least, so no two share a page and their protections stay apart.
    if (s.rva < next_free) {
      return Refuse(why, EFI_LOAD_ERROR,
                    label + " at " + Hex(s.rva) + " overlaps the headers or the section before it");
    }
    // This must pass before next_free is computed: the sum then stays within the 64 MB limit and
    // cannot wrap.
    if (!Fits(s.rva, s.size, layout.image_size)) {
      return Refuse(why, EFI_LOAD_ERROR,
                    label + " at " + Hex(s.rva) + " + " + Hex(s.size) + " runs past the image size " +
                        Hex(layout.image_size));
    }
    if (s.execute && s.write) {
      return Refuse(why, EFI_UNSUPPORTED, label + " is both writable and executable");
    }
    next_free = s.rva + s.size;
    // An empty section is held to the same rules but not kept, so stored sections have at least
    // one byte.
    if (s.size) {
      layout.sections.push_back(s);
    }
  }
  const Section *entry = SectionAt(layout, layout.entry, 1);
  if (!entry || !entry->execute) {
    return Refuse(why, EFI_LOAD_ERROR, "entry point " + Hex(layout.entry) + " is not in an executable section");
  }

  uint32_t rva, length;
  for (uint32_t index : {kDirImport, kDirBoundImport, kDirDelayImport}) {
    directory(index, &rva, &length);
    if (length != 0) {
      return Refuse(why, EFI_UNSUPPORTED,
                    std::string(index == kDirImport        ? "import"
                                : index == kDirBoundImport ? "bound import"
                                                           : "delay import") +
                        " table at " + Hex(rva) + " (" + std::to_string(length) +
                        " bytes): the image calls into other files");
    }
  }
  directory(kDirTls, &rva, &length);
  if (length != 0) {
    return Refuse(why, EFI_UNSUPPORTED,
                  "thread-local storage table at " + Hex(rva) + ": no firmware runs TLS callbacks");
  }
  directory(kDirBaseReloc, &layout.reloc_rva, &layout.reloc_size);
  if (layout.reloc_size && !SectionAt(layout, layout.reloc_rva, layout.reloc_size)) {
    return Refuse(why, EFI_LOAD_ERROR,
                  "relocation table at " + Hex(layout.reloc_rva) + " + " + Hex(layout.reloc_size) +
                      " is not inside one section");
  }
  directory(kDirException, &layout.pdata_rva, &layout.pdata_size);
  if (layout.pdata_size && (!SectionAt(layout, layout.pdata_rva, layout.pdata_size) || layout.pdata_size % 12 != 0)) {
    return Refuse(why, EFI_LOAD_ERROR,
                  "exception table at " + Hex(layout.pdata_rva) + " + " + Hex(layout.pdata_size) +
                      " is not a whole number of entries inside one section");
  }
  if (out) {
    *out = std::move(layout);
  }
  return EFI_SUCCESS;
}

// The headers must already have passed Check, since the offset at 0x3C is used as it is. With 0x80
// there, the field is at 0x80 + 4 + 20 + 24 = 0xB0.
uint32_t ImageBaseFieldOffset(const uint8_t *image) {
  return U32(image + 0x3C) + 4 + kCoffSize + 24;
}

// Expects the Layout that Check gave for this same file. The image is written before the
// relocations are judged, so a refusal leaves it partly built, with fixups counting what was
// applied so far.
EFI_STATUS Place(const uint8_t *file, size_t size, const Layout &layout, uint8_t *image, uint64_t base,
                 std::string *why, uint32_t *fixups) {
  if (fixups) {
    *fixups = 0;
  }
  std::memcpy(image, file, layout.headers_size);
  for (const Section &s : layout.sections) {
    if (s.file_size) {
      std::memcpy(image + s.rva, file + s.file_offset, s.file_size);
    }
  }
  // The headers in memory say where the image now is, as a core leaves them.
  uint8_t *opt_base = image + ImageBaseFieldOffset(image);
  for (int i = 0; i < 8; ++i) {
    opt_base[i] = (uint8_t)(base >> (8 * i));
  }

  // Unsigned arithmetic lets the image move down too: from 0x140000000 to 0x10000000 delta is
  // 0xFFFFFFFED0000000, and a stored 0x140001000 plus that wraps to 0x10001000.
  const uint64_t delta = base - layout.preferred_base;
  // An image with nothing to fix up moves freely, unless the linker says it stripped the fix-ups.
  if (layout.relocs_stripped && delta != 0) {
    return Refuse(why, EFI_LOAD_ERROR,
                  "image has its relocations stripped and cannot be moved from " + Hex(layout.preferred_base));
  }
  if (!layout.reloc_size) {
    return EFI_SUCCESS;
  }
  const uint8_t *table = image + layout.reloc_rva;
  // Blocks follow one another, each with a page address, its own size and then 2-byte entries. The
  // walk runs even when delta is 0, so a bad table is refused at any base.
  for (uint32_t at = 0; at < layout.reloc_size;) {
    if (!Fits(at, 8, layout.reloc_size)) {
      return Refuse(why, EFI_LOAD_ERROR, "relocation block at +" + Hex(at) + " is cut off by the end of the table");
    }
    uint32_t page = U32(table + at);
    uint32_t block = U32(table + at + 4);
    // The size includes the 8-byte block header, so less than 8 is malformed; a size of 0 would
    // also keep the outer loop on the same block for ever.
    if (block < 8 || block % 2 != 0 || !Fits(at, block, layout.reloc_size)) {
      return Refuse(why, EFI_LOAD_ERROR,
                    "relocation block at +" + Hex(at) + " has size " + Hex(block) + " (table holds " +
                        Hex(layout.reloc_size - at) + " more bytes)");
    }
    for (uint32_t e = 8; e < block; e += 2) {
      // The top four bits are the type and the low twelve the offset in the page: 0xA123 under
      // page 0x2000 is type 10 at 0x2123.
      uint16_t entry = U16(table + at + e);
      uint16_t type = entry >> 12;
      uint64_t target = (uint64_t)page + (entry & 0xFFF);
      if (type == kRelAbsolute) {
        continue;
      }
      if (type != kRelDir64) {
        return Refuse(why, EFI_UNSUPPORTED,
                      "relocation type " + std::to_string(type) + " at " + Hex(target) + " is not an x64 relocation");
      }
      // All eight bytes must lie in one section, so a fix-up can neither touch the headers nor
      // write past the image.
      if (!SectionAt(layout, target, 8)) {
        return Refuse(why, EFI_LOAD_ERROR, "relocation at " + Hex(target) + " lies outside every section");
      }
      uint8_t *p = image + target;
      uint64_t v = U64(p) + delta;
      for (int i = 0; i < 8; ++i) {
        p[i] = (uint8_t)(v >> (8 * i));
      }
      if (fixups) {
        ++*fixups;
      }
    }
    at += block;
  }
  return EFI_SUCCESS;
}

// Compares the companion with the image section by section, then lays out the sections worth
// keeping in tables. Both outputs are written only once the tests have passed. No relocations are
// applied, which the unwind entries do not need since they hold image offsets.
EFI_STATUS ReadCompanion(const uint8_t *file, size_t size, const Layout &layout, const uint8_t *companion,
                         size_t companion_size, std::vector<uint8_t> *tables, Layout *tables_layout, std::string *why) {
  Layout c;
  std::string bad;
  if (EFI_ERROR(Check(companion, companion_size, &c, &bad))) {
    return Refuse(why, EFI_LOAD_ERROR, "its unwind data file is not an image: " + bad);
  }
  auto section = [&](const std::string &name) -> const Section * {
    for (const Section &s : c.sections) {
      if (s.name == name) {
        return &s;
      }
    }
    return nullptr;
  };
  const EFI_STATUS other = EFI_INCOMPATIBLE_VERSION;
  if (c.entry != layout.entry || c.preferred_base != layout.preferred_base) {
    return Refuse(why, other, "its unwind data file has another entry point or base: it is from another build");
  }
  for (const Section &s : layout.sections) {
    const Section *m = section(s.name);
    // The relocation table follows the unwind tables there, so only its bytes must agree.
    bool relocs = layout.reloc_size && layout.reloc_rva >= s.rva && layout.reloc_rva - s.rva < s.size;
    // Sections are paired by name. The companion's may be larger, but its leading file_size bytes
    // must equal the image's; the one holding the relocation table may also sit at another
    // address.
    if (!m || (!relocs && m->rva != s.rva) || m->size < s.size || m->file_size < s.file_size ||
        std::memcmp(file + s.file_offset, companion + m->file_offset, s.file_size) != 0) {
      return Refuse(why, other, "its unwind data file holds other " + s.name + " bytes: it is from another build");
    }
  }
  // Two layouts are accepted: .debug_p with .debug_x, or else the section the exception directory
  // points to, with .xunwind.
  const Section *entries = section(".debug_p"), *codes = section(".debug_x");
  if (!entries) {
    entries = SectionAt(c, c.pdata_rva, c.pdata_size);
    codes = section(".xunwind");
  }
  if (!entries || !codes) {
    return Refuse(why, EFI_LOAD_ERROR, "its unwind data file holds no unwind tables");
  }
  // Everything but the DWARF, which only a debugger reads.
  Layout t = c;
  // t is a copy, not a move, so that entries and codes, which point into c.sections, stay valid
  // and can be told apart by address in the loop.
  t.sections.clear();
  t.image_size = c.headers_size;
  for (const Section &s : c.sections) {
    if (s.name.rfind(".debug_", 0) == 0 && &s != entries && &s != codes) {
      continue;
    }
    t.sections.push_back(s);
    // image_size ends at the furthest section kept, so dropped debug sections after it take no
    // room.
    t.image_size = std::max(t.image_size, s.rva + s.size);
  }
  t.pdata_rva = entries->rva;
  // The entry section is read from its start and cut to whole 12-byte entries: 512 bytes give 504,
  // or 42 entries.
  t.pdata_size = entries->size - entries->size % 12;
  tables->assign(t.image_size, 0);
  std::memcpy(tables->data(), companion, t.headers_size);
  for (const Section &s : t.sections) {
    std::memcpy(tables->data() + s.rva, companion + s.file_offset, s.file_size);
  }
  *tables_layout = std::move(t);
  return EFI_SUCCESS;
}

// Works on image offsets alone, so it takes a placed image or the tables from ReadCompanion, with
// the matching Layout. A refusal leaves the entries read before it in out.
EFI_STATUS Functions(const uint8_t *image, const Layout &layout, std::vector<Function> *out, std::string *why) {
  out->clear();
  for (uint32_t at = 0; at + 12 <= layout.pdata_size; at += 12) {
    const uint8_t *p = image + layout.pdata_rva + at;
    Function f{U32(p), U32(p + 4), U32(p + 8)};
    // For an empty or reversed range the length is set to 1, because a reversed end - begin would
    // wrap; the next test then refuses it.
    const Section *code = SectionAt(layout, f.begin, f.end > f.begin ? f.end - f.begin : 1);
    if (f.end <= f.begin || !code || !code->execute) {
      return Refuse(why, EFI_LOAD_ERROR,
                    "exception entry " + std::to_string(at / 12) + " covers " + Hex(f.begin) + "-" + Hex(f.end) +
                        ", not code");
    }
    // Four bytes is the fixed head of an UNWIND_INFO, before its codes.
    if (!SectionAt(layout, f.unwind, 4)) {
      return Refuse(why, EFI_LOAD_ERROR,
                    "exception entry " + std::to_string(at / 12) + " has its unwind data at " + Hex(f.unwind) +
                        ", outside the image");
    }
    out->push_back(f);
  }
  return EFI_SUCCESS;
}

} // namespace sim::pe
