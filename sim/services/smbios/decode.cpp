// Field-by-field decoding of SMBIOS structures for the boot report.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "sim/services/smbios/smbios.h"

namespace sim::smbios {

namespace {

struct Name {
  unsigned value;
  const char *text;
};

// Lookup goes by value, not by position, because the lists start at 1 and may have gaps. Find
// returns nullptr for an unlisted value, and the caller supplies the fallback text.
struct Names {
  const Name *items;
  size_t count;
  const char *Find(unsigned v) const {
    for (size_t i = 0; i < count; i++) {
      if (items[i].value == v) {
        return items[i].text;
      }
    }
    return nullptr;
  }
};

// The parameter is variadic because the preprocessor splits the braced pairs at their commas;
// __VA_ARGS__ puts them back together. The item array comes first so that the second constant can
// hold its address and take its length from sizeof, which keeps count right when an entry is
// added.
#define NAMES(id, ...)                                                                                                 \
  constexpr Name id##_items[] = {__VA_ARGS__};                                                                         \
  constexpr Names id = {id##_items, sizeof id##_items / sizeof id##_items[0]}

NAMES(kArrayLocation, {1, "Other"}, {2, "Unknown"}, {3, "System Board Or Motherboard"}, {4, "ISA Add-on Card"},
      {5, "EISA Add-on Card"}, {6, "PCI Add-on Card"}, {7, "MCA Add-on Card"}, {8, "PCMCIA Add-on Card"},
      {9, "Proprietary Add-on Card"}, {10, "NuBus"});
NAMES(kArrayUse, {1, "Other"}, {2, "Unknown"}, {3, "System Memory"}, {4, "Video Memory"}, {5, "Flash Memory"},
      {6, "Non-volatile RAM"}, {7, "Cache Memory"});
NAMES(kErrorCorrection, {1, "Other"}, {2, "Unknown"}, {3, "None"}, {4, "Parity"}, {5, "Single-bit ECC"},
      {6, "Multi-bit ECC"}, {7, "CRC"});
NAMES(kFormFactor, {1, "Other"}, {2, "Unknown"}, {3, "SIMM"}, {4, "SIP"}, {5, "Chip"}, {6, "DIP"}, {7, "ZIP"},
      {8, "Proprietary Card"}, {9, "DIMM"}, {10, "TSOP"}, {11, "Row Of Chips"}, {12, "RIMM"}, {13, "SODIMM"},
      {14, "SRIMM"}, {15, "FB-DIMM"}, {16, "Die"});
// Values 21 to 23 have no entry, so a byte of 21 makes Find return nullptr and prints as "<out of
// range> (0x15)".
NAMES(kMemoryType, {1, "Other"}, {2, "Unknown"}, {3, "DRAM"}, {4, "EDRAM"}, {5, "VRAM"}, {6, "SRAM"}, {7, "RAM"},
      {8, "ROM"}, {9, "Flash"}, {10, "EEPROM"}, {11, "FEPROM"}, {12, "EPROM"}, {13, "CDRAM"}, {14, "3DRAM"},
      {15, "SDRAM"}, {16, "SGRAM"}, {17, "RDRAM"}, {18, "DDR"}, {19, "DDR2"}, {20, "DDR2 FB-DIMM"}, {24, "DDR3"},
      {25, "FBD2"}, {26, "DDR4"}, {27, "LPDDR"}, {28, "LPDDR2"}, {29, "LPDDR3"}, {30, "LPDDR4"},
      {31, "Logical non-volatile device"}, {32, "HBM"}, {33, "HBM2"}, {34, "DDR5"}, {35, "LPDDR5"});
// Keyed by bit number, not by mask: when 0x0080 is set, Value looks up 7 and gets "Synchronous".
NAMES(kTypeDetail, {1, "Other"}, {2, "Unknown"}, {3, "Fast-paged"}, {4, "Static Column"}, {5, "Pseudo-static"},
      {6, "RAMBus"}, {7, "Synchronous"}, {8, "CMOS"}, {9, "EDO"}, {10, "Window DRAM"}, {11, "Cache DRAM"},
      {12, "Non-Volatile"}, {13, "Registered (Buffered)"}, {14, "Unbuffered (Unregistered)"}, {15, "LRDIMM"});

// A kind settles two things that must agree: how many bytes are read, in Width, and how they are
// worded, in Value. A new kind needs a case in both, or it is read as one byte and printed as an
// empty string.
enum class Kind {
  kByte,
  kWord,
  kDword,
  kQword,
  kHandle,
  kString,
  kEnum,
  kBits,
  kKilobytes,
  kMegabytes,
  kSpeed,
  kMillivolts,
  kWidth,
  kRank
};

// The offset counts from the start of the structure, four-byte header included, so the first field
// sits at 0x04. names must be set for kEnum and kBits, since Value dereferences it there without a
// test.
struct Field {
  uint8_t offset;
  Kind kind;
  const char *name;
  const Names *names = nullptr;
};

// Rows must stay in ascending offset order, because Fields stops at the first one that does not
// fit and would drop a lower row placed after it.
constexpr Field kType16[] = {
    {0x04, Kind::kEnum, "Location", &kArrayLocation},
    {0x05, Kind::kEnum, "Use", &kArrayUse},
    {0x06, Kind::kEnum, "Memory Error Correction", &kErrorCorrection},
    {0x07, Kind::kKilobytes, "Maximum Capacity"},
    {0x0B, Kind::kHandle, "Memory Error Information Handle"},
    {0x0D, Kind::kWord, "Number Of Memory Devices"},
    {0x0F, Kind::kQword, "Extended Maximum Capacity (bytes)"},
};

// Each row starts where the one before it ends: Type Detail at 0x13 is two bytes wide, so Speed is
// at 0x15. A structure 0x1B bytes long prints up to Part Number, which ends at 0x1B, and stops at
// Attributes, which would need 0x1C.
constexpr Field kType17[] = {
    {0x04, Kind::kHandle, "Physical Memory Array Handle"},
    {0x06, Kind::kHandle, "Memory Error Information Handle"},
    {0x08, Kind::kWidth, "Total Width"},
    {0x0A, Kind::kWidth, "Data Width"},
    {0x0C, Kind::kMegabytes, "Size"},
    {0x0E, Kind::kEnum, "Form Factor", &kFormFactor},
    {0x0F, Kind::kByte, "Device Set"},
    {0x10, Kind::kString, "Device Locator"},
    {0x11, Kind::kString, "Bank Locator"},
    {0x12, Kind::kEnum, "Memory Type", &kMemoryType},
    {0x13, Kind::kBits, "Type Detail", &kTypeDetail},
    {0x15, Kind::kSpeed, "Speed"},
    {0x17, Kind::kString, "Manufacturer"},
    {0x18, Kind::kString, "Serial Number"},
    {0x19, Kind::kString, "Asset Tag"},
    {0x1A, Kind::kString, "Part Number"},
    {0x1B, Kind::kRank, "Attributes"},
    {0x1C, Kind::kDword, "Extended Size (MB)"},
    {0x20, Kind::kSpeed, "Configured Memory Speed"},
    {0x22, Kind::kMillivolts, "Minimum Voltage"},
    {0x24, Kind::kMillivolts, "Maximum Voltage"},
    {0x26, Kind::kMillivolts, "Configured Voltage"},
    {0x28, Kind::kByte, "Memory Technology"},
    {0x29, Kind::kWord, "Memory Operating Mode Capability"},
    {0x2B, Kind::kString, "Firmware Version"},
    {0x2C, Kind::kWord, "Module Manufacturer ID"},
    {0x2E, Kind::kWord, "Module Product ID"},
    {0x30, Kind::kWord, "Memory Subsystem Controller Manufacturer ID"},
    {0x32, Kind::kWord, "Memory Subsystem Controller Product ID"},
    {0x34, Kind::kQword, "Non-Volatile Size"},
    {0x3C, Kind::kQword, "Volatile Size"},
    {0x44, Kind::kQword, "Cache Size"},
    {0x4C, Kind::kQword, "Logical Size"},
    {0x54, Kind::kDword, "Extended Speed"},
    {0x58, Kind::kDword, "Extended Configured Memory Speed"},
};

constexpr Field kType19[] = {
    {0x04, Kind::kKilobytes, "Starting Address"},      {0x08, Kind::kKilobytes, "Ending Address"},
    {0x0C, Kind::kHandle, "Memory Array Handle"},      {0x0E, Kind::kByte, "Partition Width"},
    {0x0F, Kind::kQword, "Extended Starting Address"}, {0x17, Kind::kQword, "Extended Ending Address"},
};

size_t Width(Kind kind) {
  switch (kind) {
  case Kind::kByte:
  case Kind::kString:
  case Kind::kEnum:
  case Kind::kRank:
    return 1;
  case Kind::kWord:
  case Kind::kHandle:
  case Kind::kBits:
  case Kind::kMegabytes:
  case Kind::kSpeed:
  case Kind::kMillivolts:
  case Kind::kWidth:
    return 2;
  case Kind::kDword:
  case Kind::kKilobytes:
    return 4;
  case Kind::kQword:
    return 8;
  }
  // Reached only if kind holds a value outside the enumerators.
  return 1;
}

// Declared apart from the definition because GCC does not accept an attribute in this position on
// a definition. It makes the compiler check the arguments against the format string.
std::string Format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char *fmt, ...) {
  char buf[256];
  va_list ap;
  va_start(ap, fmt);
  // At most 255 characters and the terminator are written, so longer text is cut at that point.
  vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  return buf;
}

// Assembles a little-endian number byte by byte, so p needs no alignment: bytes 00 40 give 0x4000.
// The caller must have checked that width bytes are there.
uint64_t Read(const uint8_t *p, size_t width) {
  uint64_t v = 0;
  for (size_t i = 0; i < width; i++) {
    // The cast comes before the shift because the last byte of a quadword moves by 56 bits, too
    // far for an int.
    v |= uint64_t(p[i]) << (8 * i);
  }
  return v;
}

// The numbers of a field spelled directly (a report spells hundreds of fields a boot).
std::string Dec(uint64_t v) {
  return std::to_string(v);
}

// Upper-case hexadecimal, at least `digits` digits.
std::string Hex(uint64_t v, int digits) {
  char b[16];
  int n = 0;
  do {
    b[n++] = "0123456789ABCDEF"[v & 15];
    v >>= 4;
  } while (v != 0);
  std::string s(n < digits ? (size_t)(digits - n) : 0, '0');
  while (n > 0) {
    s += b[--n];
  }
  return s;
}

std::string Value(const Field &f, uint64_t v, const std::vector<std::string> &strings) {
  switch (f.kind) {
  case Kind::kByte:
    return "0x" + Hex(v, 2);
  case Kind::kWord:
    return Dec(v);
  case Kind::kDword:
  case Kind::kQword:
    return Dec(v) + " (0x" + Hex(v, 1) + ")";
  case Kind::kHandle:
    if (v == 0xFFFE) {
      return "0xFFFE (not provided)";
    }
    if (v == 0xFFFF) {
      return "0xFFFF (no error)";
    }
    return "0x" + Hex(v, 4);
  case Kind::kString:
    if (v == 0) {
      return "none (string 0)";
    }
    if (v > strings.size()) {
      return Format("<bad string %llu of %zu>", (unsigned long long)v, strings.size());
    }
    return "\"" + strings[v - 1] + "\" (string " + std::to_string(v) + ")";
  case Kind::kEnum: {
    const char *name = f.names->Find(unsigned(v));
    return std::string(name ? name : "<out of range>") + " (0x" + Hex(v, 2) + ")";
  }
  case Kind::kBits: {
    std::string names;
    for (unsigned bit = 0; bit < 16; bit++) {
      if (!(v & (1u << bit))) {
        continue;
      }
      const char *name = f.names->Find(bit);
      if (!names.empty()) {
        names += ", ";
      }
      names += name ? std::string(name) : "bit " + Dec(bit);
    }
    return "0x" + Hex(v, 4) + (names.empty() ? " (none)" : " (" + names + ")");
  }
  case Kind::kKilobytes:
    if (v == 0xFFFFFFFFull) {
      return "0xFFFFFFFF (see the extended field)";
    }
    if (v == 0x80000000ull) {
      return "0x80000000 KB (see the extended field)";
    }
    return Dec(v) + " KB (0x" + Hex(v, 8) + ")";
  case Kind::kMegabytes:
    if (v == 0) {
      return "0 (no module installed)";
    }
    if (v == 0xFFFF) {
      return "0xFFFF (unknown)";
    }
    if (v == 0x7FFF) {
      return "0x7FFF (see Extended Size)";
    }
    if (v & 0x8000) {
      return Dec(v & 0x7FFF) + " KB";
    }
    return Dec(v) + " MB";
  case Kind::kSpeed:
    if (v == 0) {
      return "0 (unknown)";
    }
    if (v == 0xFFFF) {
      return "0xFFFF (see the extended field)";
    }
    return Dec(v) + " MT/s";
  case Kind::kMillivolts:
    if (v == 0) {
      return "0 (unknown)";
    }
    return Dec(v) + " mV";
  case Kind::kWidth:
    if (v == 0xFFFF) {
      return "0xFFFF (unknown)";
    }
    return Dec(v) + " bits";
  case Kind::kRank:
    return "0x" + Hex(v, 2) + " (rank " + Dec(v & 0x0F) + ")";
  }
  return "";
}

void Fields(const Record &r, const Field *fields, size_t count, std::vector<std::string> *out) {
  const std::vector<std::string> strings = r.Strings();
  const size_t length = r.Length();
  for (size_t i = 0; i < count; i++) {
    const Field &f = fields[i];
    const size_t w = Width(f.kind);
    if (f.offset + w > length) {
      break; // older, shorter layouts end here
    }
    out->push_back(FieldLine(std::string(f.name) + ":", Value(f, Read(&r.bytes[f.offset], w), strings)));
  }
}

void Bytes(const Record &r, std::vector<std::string> *out) {
  const size_t length = r.Length();
  for (size_t row = 0; row < length; row += 16) {
    std::string line = FieldLine(row == 0 ? "Bytes:" : "", "");
    line.pop_back(); // the label's column alone
    for (size_t i = row; i < row + 16 && i < length; i++) {
      line += ' ';
      line += Hex(r.bytes[i], 2);
    }
    out->push_back(line);
  }
  const std::vector<std::string> strings = r.Strings();
  if (strings.empty()) {
    out->push_back(FieldLine("Strings:", "none"));
  }
  for (size_t i = 0; i < strings.size(); i++) {
    out->push_back(FieldLine("String " + Dec(i + 1) + ":", "\"" + strings[i] + "\""));
  }
}

} // namespace

std::string FieldLine(std::string_view label, std::string_view value) {
  std::string line;
  line.reserve(48 + value.size());
  line.append("  ").append(label);
  if (label.size() < 44) {
    line.append(44 - label.size(), ' ');
  }
  line.append(" ").append(value);
  if (line.size() > 255) {
    line.resize(255);
  }
  return line;
}

std::vector<std::string> DescribeRecord(const Record &r, RecordDescriber describer) {
  std::vector<std::string> out;
  out.push_back("Handle 0x" + Hex(r.handle, 4) + ", type " + Dec(r.Type()) + " (" + TypeName(r.Type()) + "), " +
                Dec(r.Length()) + " bytes formatted, " + Dec(r.bytes.size()) + " in all");
  switch (r.Type()) {
  case 16:
    Fields(r, kType16, sizeof kType16 / sizeof kType16[0], &out);
    break;
  case 17:
    Fields(r, kType17, sizeof kType17 / sizeof kType17[0], &out);
    break;
  case 19:
    Fields(r, kType19, sizeof kType19 / sizeof kType19[0], &out);
    break;
  default: {
    std::vector<std::string> lines = describer ? describer(r) : std::vector<std::string>{};
    if (lines.empty()) {
      Bytes(r, &out);
    }
    out.insert(out.end(), lines.begin(), lines.end());
    break;
  }
  }
  return out;
}

} // namespace sim::smbios
