// Parsing of flash-update capsules, called directly: the image, its ImageInfo and the signature
// block are found on both roads, and no length or offset of a capsule leads outside its bytes.
// Buffers are exactly as long as the bytes given, so a read past them shows under ASan.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "bootpolicy/internal.h"
#include "sim/peers/bootpolicy/capsule.h"

namespace {

using sim::peers::bootpolicy::BuildCapsule;
using sim::peers::bootpolicy::BuiltCapsule;
using sim::peers::bootpolicy::CapsulePackageSpec;
using sim::peers::bootpolicy::CapsuleSpec;

const EFI_GUID gFirmwareImageFile = {0x6c60ee00, 0xc316, 0x4c95, {0xa6, 0x84, 0xcd, 0xc7, 0xe7, 0x03, 0x33, 0x11}};

void Put16(std::vector<uint8_t> &b, size_t at, uint16_t v) {
  memcpy(b.data() + at, &v, 2);
}
void Put32(std::vector<uint8_t> &b, size_t at, uint32_t v) {
  memcpy(b.data() + at, &v, 4);
}
void Put64(std::vector<uint8_t> &b, size_t at, uint64_t v) {
  memcpy(b.data() + at, &v, 8);
}
uint32_t Get32(const std::vector<uint8_t> &b, size_t at) {
  uint32_t v;
  memcpy(&v, b.data() + at, 4);
  return v;
}

// Capsule header 32 bytes, then the volume: FvLength at 32, HeaderLength at 48, ExtHeaderOffset
// at 52; the extension header at volume + 72 with its size at +16; the first file after it.
constexpr size_t kVolume = 32;
constexpr size_t kExt = kVolume + 72;

struct Parsed {
  EFI_STATUS status;
  FLASH_CAPSULE_VIEW view;
};

Parsed Parse(const std::vector<uint8_t> &bytes, uint64_t length) {
  // Exactly `bytes` long, whatever the length claims.
  std::unique_ptr<uint8_t[]> copy(new uint8_t[bytes.size()]);
  memcpy(copy.get(), bytes.data(), bytes.size());
  Parsed p;
  p.status = ParseFlashCapsule(copy.get(), length, &p.view);
  if (p.view.ImageInfo) {
    // Offsets against the copy, so the caller can compare them with the builder's.
    p.view.ImageInfo = (const IMAGE_INFO *)((const UINT8 *)p.view.ImageInfo - copy.get());
    if (p.view.Signature) {
      p.view.Signature = (const UINT8 *)(p.view.Signature - copy.get());
    }
  }
  return p;
}

TEST(CapsuleParse, ImageFileAndSignatureBlockAreFound) {
  BuiltCapsule c = BuildCapsule(CapsuleSpec());
  Parsed p = Parse(c.bytes, c.bytes.size());
  ASSERT_EQ(p.status, EFI_SUCCESS);
  EXPECT_EQ((size_t)p.view.ImageInfo, c.image_offset + 0x9E000);
  ASSERT_TRUE(c.signature_offset);
  EXPECT_EQ((size_t)p.view.Signature, *c.signature_offset);
  EXPECT_EQ((size_t)p.view.Signature, kExt + 336);
}

TEST(CapsuleParse, PackageRoadSkipsAnOversizedFirstHeader) {
  CapsuleSpec s;
  s.package = CapsulePackageSpec{true, "Bios"};
  BuiltCapsule c = BuildCapsule(s);
  ASSERT_EQ(c.first_header, 0x1000u);
  Parsed p = Parse(c.bytes, c.bytes.size());
  ASSERT_EQ(p.status, EFI_SUCCESS);
  EXPECT_EQ((size_t)p.view.ImageInfo, c.image_offset + 0x9E000);
}

TEST(CapsuleParse, RegionNameMustBeBiosExactly) {
  // The names differ in case, are one letter longer or one shorter, so neither a comparison
  // without case nor a prefix match gets through.
  for (const char *name : {"BIOS", "Bios2", "bios", "Bio"}) {
    CapsuleSpec s;
    s.package = CapsulePackageSpec{false, name};
    BuiltCapsule c = BuildCapsule(s);
    EXPECT_EQ(Parse(c.bytes, c.bytes.size()).status, EFI_NOT_FOUND) << name;
  }
}

TEST(CapsuleParse, NoSignatureBlockWithoutAnExtensionHeaderOrWithTheWrongEntry) {
  CapsuleSpec s;
  s.signature = false;
  BuiltCapsule plain = BuildCapsule(s);
  Parsed p = Parse(plain.bytes, plain.bytes.size());
  ASSERT_EQ(p.status, EFI_SUCCESS);
  // A missing block is no parse error: the image is still returned and the caller has to look at
  // Signature for null.
  EXPECT_EQ(p.view.Signature, nullptr);

  struct Case {
    size_t at;
    uint8_t value;
  };
  // Entry type (ext + 22), format GUID (ext + 24), certificate type (ext + 46), certificate GUID (ext + 48).
  for (Case k : {Case{kExt + 22, 1}, Case{kExt + 24, 0}, Case{kExt + 46, 0xF0}, Case{kExt + 48, 0x15}}) {
    BuiltCapsule c = BuildCapsule(CapsuleSpec());
    c.bytes[k.at] = k.value;
    Parsed q = Parse(c.bytes, c.bytes.size());
    ASSERT_EQ(q.status, EFI_SUCCESS) << k.at;
    EXPECT_EQ(q.view.Signature, nullptr) << k.at;
  }
}

// Each row damages a fresh copy and returns the length to claim. The values sit past a limit or
// make a sum wrap, and all of them end in EFI_VOLUME_CORRUPTED with a cleared view.
TEST(CapsuleParse, EveryLengthAndOffsetIsCheckedAgainstTheCapsule) {
  struct Case {
    const char *what;
    std::function<uint64_t(std::vector<uint8_t> &)> change; // returns the HOB length
  };
  const BuiltCapsule c = BuildCapsule(CapsuleSpec());
  const uint64_t size = c.bytes.size();
  const uint64_t fv = size - kVolume;
  const Case cases[] = {
      {"HOB shorter than the capsule header", [](std::vector<uint8_t> &) { return 27; }},
      {"capsule larger than the HOB says", [&](std::vector<uint8_t> &) { return size - 1; }},
      {"header size past the capsule",
       [&](std::vector<uint8_t> &b) {
         Put32(b, 16, (uint32_t)size + 1);
         return size;
       }},
      {"header size below the header",
       [&](std::vector<uint8_t> &b) {
         Put32(b, 16, 0);
         return size;
       }},
      {"volume longer than the capsule",
       [&](std::vector<uint8_t> &b) {
         Put64(b, kVolume + 32, fv + 1);
         return size;
       }},
      {"volume length wraps",
       [&](std::vector<uint8_t> &b) {
         // An end computed as 32 + (2^64 - 1) wraps to 31 and would look as if it lay inside the
         // capsule, so the length has to be compared with the bytes that remain.
         Put64(b, kVolume + 32, ~0ull);
         return size;
       }},
      {"volume header longer than the volume",
       [&](std::vector<uint8_t> &b) {
         Put64(b, kVolume + 32, 64);
         Put16(b, kVolume + 48, 72);
         return size;
       }},
      {"volume header below its fixed part",
       [&](std::vector<uint8_t> &b) {
         // The fixed part of a firmware volume header, before the block map, is 56 bytes long; 55
         // is one too few.
         Put16(b, kVolume + 48, 55);
         return size;
       }},
      {"extension header past the volume",
       [&](std::vector<uint8_t> &b) {
         Put16(b, kVolume + 52, 0xFFF0);
         // Volume length 0x10000 leaves 16 bytes behind offset 0xFFF0, fewer than the 20 that the
         // fixed part of the extension header takes.
         Put64(b, kVolume + 32, 0x10000);
         return size;
       }},
      {"extension header size past the volume",
       [&](std::vector<uint8_t> &b) {
         // 72 + 0xFFFFFFF0 is 0x100000038, which in 32 bits would be 56 and pass for an offset
         // inside the volume.
         Put32(b, kExt + 16, 0xFFFFFFF0u);
         return size;
       }},
      {"extension header size below its fixed part",
       [&](std::vector<uint8_t> &b) {
         Put32(b, kExt + 16, 19);
         return size;
       }},
      {"capsule of the header alone",
       [](std::vector<uint8_t> &b) {
         Put32(b, 24, 32);
         return 32;
       }},
  };
  for (const Case &k : cases) {
    std::vector<uint8_t> b = c.bytes;
    uint64_t length = k.change(b);
    Parsed p = Parse(b, std::min<uint64_t>(length, b.size()));
    EXPECT_EQ(p.status, EFI_VOLUME_CORRUPTED) << k.what;
    EXPECT_EQ(p.view.ImageInfo, nullptr) << k.what;
  }
}

TEST(CapsuleParse, FilesThatDoNotFitTheVolumeAreNotFound) {
  const BuiltCapsule c = BuildCapsule(CapsuleSpec());
  const size_t file = kExt + Get32(c.bytes, kExt + 16); // already a multiple of 8 here
  struct Case {
    const char *what;
    uint32_t file_size;
  };
  // The size is a 24-bit field; the mask drops the byte at 23, which belongs to another field, and
  // the writes below leave it alone.
  const uint32_t whole = Get32(c.bytes, file + 20) & 0xFFFFFF;
  // The limits are 24 bytes for the file header and 26 bytes of ImageInfo at 0x9E000 inside the
  // image. With 24 + 0x9E000 + 25 the last of those bytes is missing. Such a file gives
  // EFI_NOT_FOUND, not EFI_VOLUME_CORRUPTED, as the volume header itself is sound.
  for (Case k : {Case{"size 0 never moves on", 0}, Case{"size below the header", 23},
                 Case{"one byte past the volume", (uint32_t)(c.bytes.size() - file + 1)},
                 Case{"image too short for its ImageInfo", 24 + 0x9E000 + 25}}) {
    std::vector<uint8_t> b = c.bytes;
    b[file + 20] = (uint8_t)k.file_size;
    b[file + 21] = (uint8_t)(k.file_size >> 8);
    b[file + 22] = (uint8_t)(k.file_size >> 16);
    EXPECT_EQ(Parse(b, b.size()).status, EFI_NOT_FOUND) << k.what;
  }
  // The whole image with its ImageInfo just inside is still an image.
  ASSERT_GE(whole, 24u + 0x9E000 + 26);
}

// ---- FindFfsFile ----

TEST(CapsuleParse, FindFfsFileWalksFilesInEightByteSteps) {
  // Volume: 72-byte header, no extension; files of 30 and 24 bytes (the second at 72 + 32).
  std::vector<uint8_t> v(72 + 32 + 24, 0xFF);
  memset(v.data(), 0, 72);
  Put64(v, 32, v.size());
  Put16(v, 48, 72);
  const EFI_GUID second = {0x12345678, 0x9abc, 0xdef0, {1, 2, 3, 4, 5, 6, 7, 8}};
  memset(v.data() + 72, 0x11, 16);
  v[72 + 20] = 30, v[72 + 21] = 0, v[72 + 22] = 0;
  memcpy(v.data() + 104, &second, 16);
  v[104 + 20] = 24, v[104 + 21] = 0, v[104 + 22] = 0;
  std::unique_ptr<uint8_t[]> buf(new uint8_t[v.size()]);
  memcpy(buf.get(), v.data(), v.size());

  const UINT8 *f = nullptr;
  UINT32 n = 0;
  ASSERT_EQ(FindFfsFile(buf.get(), v.size(), nullptr, &f, &n), EFI_SUCCESS);
  EXPECT_EQ(f - buf.get(), 72);
  EXPECT_EQ(n, 30u);
  ASSERT_EQ(FindFfsFile(buf.get(), v.size(), &second, &f, &n), EFI_SUCCESS);
  EXPECT_EQ(f - buf.get(), 104);
  EXPECT_EQ(n, 24u);
  EXPECT_EQ(FindFfsFile(buf.get(), v.size(), &gFirmwareImageFile, &f, &n), EFI_NOT_FOUND);
  // The volume's claimed length is held against the bytes that are there.
  EXPECT_EQ(FindFfsFile(buf.get(), v.size() - 1, &second, &f, &n), EFI_NOT_FOUND);
  EXPECT_EQ(FindFfsFile(buf.get(), v.size(), &second, nullptr, &n), EFI_INVALID_PARAMETER);
  EXPECT_EQ(FindFfsFile(buf.get(), v.size(), &second, &f, nullptr), EFI_INVALID_PARAMETER);
}

// ---- FindFlashRegion ----

struct Region {
  uint32_t offset, size, name;
};

// A package of `length` bytes with one "$TFH" at `at`: fields as given, table at +220.
std::vector<uint8_t> Package(size_t length, size_t at, uint32_t bound, uint32_t upper, std::vector<Region> regions,
                             uint32_t table = 0) {
  std::vector<uint8_t> p(length, 0);
  memcpy(p.data() + at, "$TFH", 4);
  Put32(p, at + 8, bound);
  Put32(p, at + 14, upper);
  Put32(p, at + 20, (uint32_t)regions.size());
  Put32(p, at + 24, table);
  // A usable table offset counts from the start of the package, while the fallback counts from the
  // header. An offset of 0x900 in a package of 0x800 bytes puts the entries at at + 220, where the
  // search is expected to look instead.
  size_t t = table >= 220 && table < length ? table : at + 220;
  for (size_t i = 0; i < regions.size() && t + i * 20 + 20 <= length; ++i) {
    Put32(p, t + i * 20, regions[i].offset);
    Put32(p, t + i * 20 + 4, regions[i].size);
    Put32(p, t + i * 20 + 16, regions[i].name);
  }
  return p;
}

struct Found {
  EFI_STATUS status;
  int64_t offset; // -1: none
  uint64_t size;
};

Found Find(const std::vector<uint8_t> &p) {
  std::unique_ptr<uint8_t[]> buf(new uint8_t[p.size()]);
  memcpy(buf.get(), p.data(), p.size());
  // Values that no result has, so the -1 and 0 expected on failure show that the function cleared
  // both outputs itself.
  const UINT8 *r = (const UINT8 *)1;
  UINT64 n = 99;
  EFI_STATUS s = FindFlashRegion(buf.get(), p.size(), &r, &n);
  return {s, r ? r - buf.get() : -1, n};
}

void Name(std::vector<uint8_t> &p, size_t at, const char *name) {
  memcpy(p.data() + at, name, strlen(name) + 1);
}

TEST(CapsuleParse, FlashHeaderFieldsDecideWhichCandidateIsValid) {
  struct Case {
    uint32_t bound, upper, count;
    bool valid;
  };
  // The rows sit on both sides of each limit: bound from 240 to 4096, upper greater than bound,
  // count up to 254.
  const Case cases[] = {
      {240, 241, 1, true},  {239, 400, 1, false}, {4096, 4097, 1, true}, {4097, 5000, 1, false},
      {300, 300, 1, false}, {300, 299, 1, false}, {300, 301, 254, true}, {300, 301, 255, false},
  };
  for (const Case &k : cases) {
    // Fillers of one byte keep the sum of sizes small: 0x100 + 253 = 509. 254 entries from 220 end
    // at 5300, below the name at 0x2000, and 255 would still fit, so the count alone refuses that
    // row.
    std::vector<Region> regions(k.count, Region{0, 1, 0});
    regions[0] = {0x3000, 0x100, 0x2000};
    std::vector<uint8_t> p = Package(0x4000, 0, k.bound, k.upper, regions);
    Name(p, 0x2000, "Bios");
    Found f = Find(p);
    EXPECT_EQ(f.status == EFI_SUCCESS, k.valid) << k.bound << " " << k.upper << " " << k.count;
    if (k.valid) {
      EXPECT_EQ(f.offset, 0x3000);
      EXPECT_EQ(f.size, 0x100u);
    } else {
      EXPECT_EQ(f.offset, -1);
      EXPECT_EQ(f.size, 0u);
    }
  }
}

TEST(CapsuleParse, RegionSizesAreSummedWithoutWrapping) {
  // Two regions of 2 GB sum to 4 GB: in 32 bits that would be 0 and pass.
  std::vector<uint8_t> p = Package(0x4000, 0, 300, 400, {{0x3000, 0x80000000u, 0x2000}, {0, 0x80000000u, 0x2000}});
  Name(p, 0x2000, "Bios");
  EXPECT_EQ(Find(p).status, EFI_NOT_FOUND);
  // A valid candidate further on is still found.
  std::vector<uint8_t> q = Package(0x3000, 0x1000, 300, 400, {{0x2800, 0x100, 0x2000}});
  memcpy(q.data(), p.data(), 0x1000);
  Name(q, 0x2000, "Bios");
  Found f = Find(q);
  EXPECT_EQ(f.status, EFI_SUCCESS);
  EXPECT_EQ(f.offset, 0x2800);
}

TEST(CapsuleParse, TablesNamesAndRegionsStayInsideThePackage) {
  struct Case {
    const char *what;
    std::function<std::vector<uint8_t>()> make;
    EFI_STATUS status;
  };
  const Case cases[] = {
      {"header with fewer than 28 bytes left",
       [] {
         std::vector<uint8_t> p(0x1000 + 27, 0);
         memcpy(p.data() + 0x1000, "$TFH", 4);
         return p;
       },
       EFI_NOT_FOUND},
      {"table running past the package",
       [] {
         return Package(220 + 19, 0, 300, 400, {{0, 1, 0}});
       },
       EFI_NOT_FOUND},
      {"table offset in the package is used",
       [] {
         auto p = Package(0x800, 0, 300, 400, {{0x700, 0x10, 0x600}}, 0x400);
         Name(p, 0x600, "Bios");
         return p;
       },
       EFI_SUCCESS},
      {"table offset past the package falls back to +220",
       [] {
         auto p = Package(0x800, 0, 300, 400, {{0x700, 0x10, 0x600}}, 0x900);
         Name(p, 0x600, "Bios");
         return p;
       },
       EFI_SUCCESS},
      {"name offset past the package",
       [] {
         return Package(0x800, 0, 300, 400, {{0x700, 0x10, 0x7FFFFFFF}});
       },
       EFI_NOT_FOUND},
      {"name cut off by the package end",
       [] {
         auto p = Package(0x800, 0, 300, 400, {{0x700, 0x10, 0x800 - 4}});
         // Four letters fill the last four bytes, which leaves no room for the terminating zero.
         memcpy(p.data() + 0x800 - 4, "Bios", 4);
         return p;
       },
       EFI_NOT_FOUND},
      {"Bios region past the package",
       [] {
         // 0x700 + 0x101 = 0x801, one byte past the end.
         auto p = Package(0x800, 0, 300, 400, {{0x700, 0x101, 0x600}});
         Name(p, 0x600, "Bios");
         return p;
       },
       EFI_NOT_FOUND},
      {"Bios region offset wrapping 32 bits",
       [] {
         // 0xFFFFFFF0 + 0x20 gives 0x10 in 32 bits, which would look like an end inside the
         // package.
         auto p = Package(0x800, 0, 300, 400, {{0xFFFFFFF0u, 0x20, 0x600}});
         Name(p, 0x600, "Bios");
         return p;
       },
       EFI_NOT_FOUND},
  };
  for (const Case &k : cases) {
    Found f = Find(k.make());
    EXPECT_EQ(f.status, k.status) << k.what;
    if (k.status != EFI_SUCCESS) {
      EXPECT_EQ(f.offset, -1) << k.what;
    }
  }
  const UINT8 *r = nullptr;
  UINT64 n = 0;
  uint8_t one = 0;
  EXPECT_EQ(FindFlashRegion(&one, 0, &r, &n), EFI_INVALID_PARAMETER);
  EXPECT_EQ(FindFlashRegion(&one, 1, nullptr, &n), EFI_INVALID_PARAMETER);
}

TEST(CapsuleParse, FirstBiosEntryWins) {
  // The third entry has the right name as well, so a search that kept the last match would return
  // 0xA00.
  auto p = Package(0x1000, 0, 300, 400, {{0x800, 0x10, 0x600}, {0x900, 0x20, 0x610}, {0xA00, 0x30, 0x600}});
  Name(p, 0x600, "Bios");
  Name(p, 0x610, "BIOS");
  Found f = Find(p);
  EXPECT_EQ(f.status, EFI_SUCCESS);
  EXPECT_EQ(f.offset, 0x800);
  EXPECT_EQ(f.size, 0x10u);
}

} // namespace
