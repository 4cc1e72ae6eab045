// The platform components platforminfo meets (see peers.h).
#include "sim/peers/platforminfo/peers.h"

#include <cstdio>
#include <cstring>

#include "sim/core/firmware.h"
#include "sim/machine/machine.h"
#include "sim/services/smbios/smbios.h"

namespace sim::platforminfo {

// Builds the tables, HOBs, protocols and registers that platforminfo reads, and decodes version
// records and resume scripts into report lines. The builders start from zero-filled buffers and
// set fields at fixed byte offsets, least significant byte first, so a changed offset or size
// alters the format a reader sees. The Install methods publish pointers into their own objects,
// which must therefore outlive the installed protocol. The decoders check lengths before reading
// the fields that depend on them.
const EFI_GUID gMemoryInfoHobGuid = {0x9b2071d4, 0xb054, 0x4e0c, {0x8d, 0x09, 0x11, 0xcf, 0x8b, 0x9f, 0x03, 0x23}};
const EFI_GUID gMemoryPolicyProtocolGuid = {
    0xc6aa1f27, 0x5597, 0x4802, {0x9f, 0x63, 0xd6, 0x28, 0x36, 0x59, 0x86, 0x35}};
const EFI_GUID gMemoryConfigBlockGuid = {0xa5c7dda8, 0x686b, 0x404f, {0x86, 0x40, 0xf8, 0x02, 0x0d, 0x84, 0x4c, 0x94}};
const EFI_GUID gVersionRecordTypeProtocolGuid = {
    0xeca27516, 0x306c, 0x4e28, {0x8c, 0x94, 0x4e, 0x52, 0x10, 0x96, 0x69, 0x5e}};
const EFI_GUID gMebxVersionProtocolGuid = {
    0x01ab1829, 0xcecd, 0x4cfa, {0xa1, 0x8c, 0xea, 0x75, 0xd6, 0x6f, 0x3e, 0x74}};
const EFI_GUID gMeInfoHobGuid = {0x992c52c8, 0xbc01, 0x4ecd, {0x20, 0xbf, 0xf9, 0x57, 0x16, 0x0e, 0x9e, 0xf7}};
const EFI_GUID gPchPolicyHobGuid = {0x524ed3ca, 0xb250, 0x49f5, {0x94, 0xd9, 0xa2, 0xba, 0xff, 0xc7, 0x0e, 0x14}};
const EFI_GUID gSaPolicyHobGuid = {0x762fa2e6, 0xea3b, 0x41c8, {0x8c, 0x52, 0x63, 0x76, 0x6d, 0x70, 0x39, 0xe0}};
const EFI_GUID gGraphicsPolicyHobGuid = {0xb3903068, 0x7482, 0x4424, {0xba, 0x4b, 0x40, 0x5f, 0x8f, 0xd7, 0x65, 0x4e}};
const EFI_GUID gCorePcdTokenSpaceGuid = {0xa1aff049, 0xfdeb, 0x442a, {0xb3, 0x20, 0x13, 0xab, 0x4c, 0xb7, 0x2b, 0xbc}};
const EFI_GUID gBootScriptDataLockBoxGuid = {
    0xaea6b965, 0xdcf5, 0x4311, {0xb4, 0xb8, 0x0f, 0x12, 0x46, 0x44, 0x94, 0xd2}};
const EFI_GUID gBootScriptBaseLockBoxGuid = {
    0x1810ab4a, 0x2314, 0x4df6, {0x81, 0xeb, 0x67, 0xc6, 0xec, 0x05, 0x85, 0x91}};
const EFI_GUID gEndOfDxeGroupGuid = {0x02ce967a, 0xdd7e, 0x4ffc, {0x9e, 0xe7, 0x81, 0x0c, 0xf0, 0x47, 0x08, 0x80}};
const EFI_GUID gDxeSmmReadyToLockGuid = {0x60ff8964, 0xe906, 0x41d0, {0xaf, 0xed, 0xf2, 0x41, 0xe9, 0x74, 0xe0, 0x8e}};

namespace {

// Neither this nor the other Put helpers check bounds; the caller must size the buffer to hold the
// whole field.
void Put16(std::vector<uint8_t> &b, size_t at, uint16_t v) {
  b[at] = (uint8_t)v;
  b[at + 1] = (uint8_t)(v >> 8);
}
void Put32(std::vector<uint8_t> &b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; i++) {
    b[at + i] = (uint8_t)(v >> (8 * i));
  }
}
void PutGuid(std::vector<uint8_t> &b, size_t at, const EFI_GUID &g) {
  std::memcpy(&b[at], &g, sizeof(g));
}

} // namespace

// ---- Memory controller results ----

std::array<uint8_t, 29> SpdManufacturing(JedecMaker maker, std::array<uint8_t, 4> serial, const std::string &part,
                                         bool ddr3_layout, uint8_t location, std::array<uint8_t, 2> date) {
  std::array<uint8_t, 29> spd{};
  spd[0] = maker.bank;
  spd[1] = maker.code;
  spd[2] = location;
  spd[3] = date[0];
  spd[4] = date[1];
  for (int i = 0; i < 4; i++) {
    spd[5 + i] = serial[i];
  }
  // In the DDR3 layout bytes 9 and 10 stay zero, and the part number gets 18 bytes in place of 20.
  size_t first = ddr3_layout ? 11 : 9;
  for (size_t i = first; i < spd.size(); i++) {
    size_t k = i - first;
    // A part number longer than the field is cut, and a shorter one is padded with blanks.
    spd[i] = k < part.size() ? (uint8_t)part[k] : (uint8_t)' ';
  }
  return spd;
}

std::vector<uint8_t> MemoryInfoHob(const MemoryInfo &info) {
  std::vector<uint8_t> b(kMemoryInfoSize, 0);
  b[0] = 1; // revision
  b[3] = info.socket_limit_8gb ? 1 : 0;
  Put16(b, 6, info.speed);
  for (int i = 0; i < 4; i++) {
    b[9 + i] = info.rc_version[i];
  }
  b[13] = info.ecc ? 1 : 0;
  b[14] = info.vdd_index;
  uint32_t total = 0;
  for (const DimmInfo &d : info.dimm) {
    if (d.status == kDimmStatusPresent) {
      total += d.size_mb;
    }
  }
  // An explicit total wins over the sum, so a test can describe a total that differs from its
  // modules. Two present modules of 8192 MB otherwise give 16384.
  Put32(b, 15, info.total_mb.value_or(total));
  // The voltages stand 4 bytes apart and must end before the module records at 222. Index 47 ends
  // at 220 and fits; index 48 would end at 224, so at most 48 are written.
  for (size_t i = 0; i < info.vdd_mv.size() && 30 + 4 * i + 2 <= 222; i++) {
    Put16(b, 30 + 4 * i, info.vdd_mv[i]);
  }
  for (size_t pos = 0; pos < 4; pos++) {
    const DimmInfo &d = info.dimm[pos];
    // Channels are 293 bytes apart and the slots within one 61, so positions 0 to 3 start at 222,
    // 283, 515 and 576. The 29 SPD bytes at offset 32 end exactly at 61, where the next slot
    // begins. Absent modules get a record too.
    size_t at = 293 * (pos / 2) + 61 * (pos % 2) + 222;
    b[at] = d.status;
    Put32(b, at + 2, d.size_mb);
    b[at + 28] = d.ranks;
    b[at + 29] = d.dram_type;
    b[at + 30] = d.module_type;
    b[at + 31] = d.bus_width;
    if (!d.spd.empty()) {
      std::memcpy(&b[at + 32], d.spd.data(), d.spd.size());
    }
  }
  return b;
}

namespace {

// The block table header is 36 bytes; each block starts with its own 28-byte header. A timing
// block stands before the memory configuration block, so a reader has to walk the table.
const EFI_GUID gMemoryTimingBlockGuid = {0x3b1d4e55, 0x1c2a, 0x4b8e, {0x9a, 0x61, 0x2f, 0x70, 0x4c, 0x8e, 0x11, 0x05}};

} // namespace

MemoryPolicy::MemoryPolicy(uint8_t slot_map_a, uint8_t slot_map_b, bool with_config_block) {
  const size_t kHeader = 36, kTiming = 48, kConfig = 64;
  // 36 + 48 + 64 = 148 bytes with the configuration block, 84 without it. The header carries this
  // size at offset 2 and the number of blocks at offset 30, and both must agree with the blocks
  // written below.
  size_t size = kHeader + kTiming + (with_config_block ? kConfig : 0);
  bytes_.assign(size, 0);
  Put16(bytes_, 2, (uint16_t)size);
  bytes_[24] = 1; // revision
  Put16(bytes_, 30, with_config_block ? 2 : 1);
  size_t at = kHeader;
  Put16(bytes_, at + 2, kTiming);
  PutGuid(bytes_, at + 8, gMemoryTimingBlockGuid);
  bytes_[at + 24] = 1;
  at += kTiming;
  if (with_config_block) {
    // Each block gives its own length, header included, at offset 2, which is how a reader steps
    // to the next one. The configuration block starts at 84, so its slot maps land at 120 and 121.
    Put16(bytes_, at + 2, kConfig);
    PutGuid(bytes_, at + 8, gMemoryConfigBlockGuid);
    bytes_[at + 24] = 1;
    bytes_[at + 36] = slot_map_a;
    bytes_[at + 37] = slot_map_b;
  }
}

EFI_HANDLE MemoryPolicy::Install(Firmware &fw) {
  return fw.InstallProtocol(nullptr, gMemoryPolicyProtocolGuid, table());
}

// ---- Policy and information HOBs ----

std::vector<uint8_t> PchPolicyHob(bool crid) {
  // The three policy builders differ only in size and in the place of their flag: byte 24 of 64
  // here, byte 94 of 128 for SaPolicyHob, byte 44 of 64 for GraphicsPolicyHob.
  std::vector<uint8_t> b(64, 0);
  b[0] = 1;
  b[24] = crid ? 1 : 0;
  return b;
}

std::vector<uint8_t> SaPolicyHob(bool crid) {
  std::vector<uint8_t> b(128, 0);
  b[0] = 1;
  b[94] = crid ? 1 : 0;
  return b;
}

std::vector<uint8_t> GraphicsPolicyHob(bool vbios_present) {
  std::vector<uint8_t> b(64, 0);
  b[0] = 1;
  b[44] = vbios_present ? 1 : 0;
  return b;
}

std::vector<uint8_t> MeInfoHob(const MeFirmware &fw) {
  std::vector<uint8_t> b(48, 0);
  b[0] = 1;
  // The version takes four 16-bit fields from offset 4. The default build 3425 is 0x0D61, stored
  // as 61 0D at offset 10. The feature word below becomes 0x00010321 for consumer and 0x00010421
  // for corporate.
  Put16(b, 4, fw.major);
  Put16(b, 6, fw.minor);
  Put16(b, 8, fw.hotfix);
  Put16(b, 10, fw.build);
  // Feature word: SKU in bits 8-11 (3: consumer, 4: corporate), other capability bits set.
  Put32(b, 28, 0x00010021u | ((fw.corporate ? 4u : 3u) << 8));
  return b;
}

// ---- Version protocols ----

EFI_HANDLE VersionRecordType::Install(Firmware &fw) {
  // The array lies inside the object itself, so the object must also stay where it is while the
  // protocol is installed.
  return fw.InstallProtocol(nullptr, gVersionRecordTypeProtocolGuid, bytes_.data());
}

std::vector<std::string> DescribeVersionRecord(const uint8_t *bytes, size_t size,
                                               const std::vector<std::string> &strings) {
  // The size test comes first, as it makes bytes 1 and 4 readable. Byte 1 is the record's own
  // length and may be smaller than size, but not larger.
  if (size < 5 || bytes[1] < 5 || bytes[1] > size) {
    return {};
  }
  const size_t count = bytes[4];
  // Five header bytes and 7 per entry must match the length exactly: 2 entries need 19. This also
  // keeps every entry read below within the record.
  if (5 + 7 * count != bytes[1]) {
    return {};
  }
  // String numbers start at 1; 0 stands for no string and gives null, as does a number past the
  // list.
  auto text = [&](uint8_t number) -> const std::string * {
    return number == 0 || number > strings.size() ? nullptr : &strings[number - 1];
  };
  std::vector<std::string> out;
  out.push_back(smbios::FieldLine("Entries:", std::to_string(count)));
  for (size_t i = 0; i < count; ++i) {
    const uint8_t *e = bytes + 5 + 7 * i;
    const std::string *name = text(e[0]);
    uint16_t build = (uint16_t)(e[5] | (e[6] << 8));
    // The component name is required, while the version text may be absent. One bad entry discards
    // the lines already made, so the caller never gets half a record.
    if (!name || (e[1] != 0 && !text(e[1]))) {
      return {}; // a string number past the strings: not a version record as it should be
    }
    std::string version;
    // Major, minor and revision all 0xFF mean that only the build may be set. Build 0x1A2B then
    // reads "build 0x1A2B", and 0xFFFF reads "unset".
    if (e[2] == 0xFF && e[3] == 0xFF && e[4] == 0xFF) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "%X", build);
      version = build == 0xFFFF ? "unset" : std::string("build 0x") + hex;
    } else {
      version =
          std::to_string(e[2]) + "." + std::to_string(e[3]) + "." + std::to_string(e[4]) + "." + std::to_string(build);
    }
    // A string holds no NUL, so the label and the value end where their strings do.
    std::string label = std::to_string(i + 1) + ". " + *name;
    // An entry of 1, 2, 11, 8, 50, 0x61, 0x0D shows string 1 as its label, then string 2 in quotes
    // and 11.8.50.3425.
    std::string value = (e[1] ? "\"" + *text(e[1]) + "\" " : std::string()) + version;
    out.push_back(smbios::FieldLine(label, value));
  }
  return out;
}

EFI_HANDLE MebxVersion::Install(Firmware &fw) {
  return fw.InstallProtocol(nullptr, gMebxVersionProtocolGuid, fields_.data());
}

// ---- Compatible revision id registers ----

void InstallCridRegister(Machine &machine, const CridRegister &reg) {
  PciFunction *fn = machine.Pci(reg.bdf);
  if (fn == nullptr) {
    fn = &machine.AddPci(reg.bdf);
  }
  fn->RawWrite(8, 1, reg.revision);
  // The two hooks and the reset callback share this one byte, and shared ownership keeps it alive
  // after this function returns.
  auto current = std::make_shared<uint8_t>(reg.revision);
  // Copied out because the callbacks outlive the call and must not hold the reference to reg.
  uint8_t crid = reg.crid, after = reg.after_crid;
  fn->Hook(
      8, 1, [current](PciFunction &, uint16_t, uint32_t) -> uint64_t { return *current; },
      [current, crid, after](PciFunction &, uint16_t, uint32_t, uint64_t value) {
        // Only the low byte is compared, and a write of any other value leaves the register as it
        // was.
        if ((uint8_t)value == crid) {
          *current = after;
        }
      });
  // A platform reset returns the register to its power-on value.
  uint8_t revision = reg.revision;
  machine.OnReset([current, revision] { *current = revision; });
}

// ---- The shared resume script ----

ScriptState ReadScriptState(uint64_t address) {
  ScriptState s;
  if (address == 0) {
    return s;
  }
  // The address is used directly as a pointer, so at least 21 bytes must be readable there. Zero
  // was handled above and gives the default state.
  const uint8_t *p = (const uint8_t *)(uintptr_t)address;
  s.table_base = Get64(p);
  s.table_length = Get32(p + 8);
  s.table_pages = Get16(p + 12);
  s.locked = p[20] != 0;
  return s;
}

std::vector<std::string> DecodeScript(const uint8_t *table, size_t size) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < size) {
    // The opcode takes two bytes and the length one, so fewer than 3 remaining bytes cannot form
    // an entry.
    if (size - at < 3) {
      out.push_back(Hex(at, 4) + ": truncated entry");
      break;
    }
    uint16_t op = Get16(table + at);
    uint8_t len = table[at + 2];
    std::string where = Hex(at, 4) + ": ";
    // The length counts these 3 bytes too. A length of 0 would keep the loop in place forever, and
    // one beyond the remaining bytes would read past the table.
    if (len < 3 || len > size - at) {
      out.push_back(where + "entry of opcode " + Hex(op, 2) + " with bad length " + std::to_string(len));
      break;
    }
    const uint8_t *e = table + at;
    // The total length field ends at byte 9, hence the minimum; a shorter header entry falls
    // through to the plain opcode line.
    if (op == 0xAA && len >= 9) {
      out.push_back(where + "header version " + std::to_string(Get16(e + 3)) + ", total length " +
                    std::to_string(Get32(e + 5)));
    } else if (op == 0x02 && len >= 20) {
      uint32_t width = Get32(e + 3), count = Get32(e + 7);
      uint64_t address = Get64(e + 11);
      static const char *kWidths[] = {"8", "16", "32", "64"};
      std::string w = width < 4 ? kWidths[width] : std::to_string(width);
      std::string line = where + "mem-write" + w + " " + Hex(address, 8) + " =";
      // The width code is a power of two: code 2 means 4 bytes. An unknown code gives 0, which
      // skips the values and leaves the line ending in "=".
      size_t bytes = width < 4 ? (size_t)1 << width : 0;
      // Values stop at the count or at the end of the entry, whichever comes first. With length
      // 27, 4-byte values and a count of 3, two are shown, as the third would end at 31.
      for (uint32_t i = 0; bytes && i < count && 19 + (i + 1) * bytes <= len; i++) {
        uint64_t v = 0;
        for (size_t k = 0; k < bytes; k++) {
          v |= (uint64_t)e[19 + i * bytes + k] << (8 * k);
        }
        line += " " + Hex(v, (int)bytes * 2);
      }
      out.push_back(line);
    } else if (op == 0xFF) {
      // The terminator ends the listing even when size allows more. A table without one simply
      // ends at size, with no extra line.
      out.push_back(where + "end");
      break;
    } else {
      std::string line = where + "opcode " + Hex(op, 2) + ", " + std::to_string(len) + " bytes";
      out.push_back(line);
    }
    at += len;
  }
  return out;
}

} // namespace sim::platforminfo
