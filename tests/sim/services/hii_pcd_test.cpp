// HII string packages as the HII database decodes them, and both PCD protocols.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sim/services/hii.h"
#include "sim/services/pcd.h"

namespace {

using sim::platform::Hii;
using sim::platform::Pcd;

// Builds HII package lists byte by byte, registers them with the Hii model and reads the strings
// back by language and id. Bytes appends little-endian values and returns itself so that calls
// chain; StringPackage wraps blocks in a header, and PackageList joins packages and fills in the
// total length. The PCD test defines tokens in one Pcd and works on them through both of its
// protocols.
struct Bytes {
  std::vector<uint8_t> b;
  Bytes &u8(uint8_t v) {
    return b.push_back(v), *this;
  }
  Bytes &u16(uint16_t v) {
    return u8(v & 0xFF).u8(v >> 8);
  }
  Bytes &u32(uint32_t v) {
    return u16(v & 0xFFFF).u16(v >> 16);
  }
  Bytes &ucs2(const char16_t *s) {
    for (; *s; ++s) {
      u16(*s);
    }
    return u16(0);
  }
  Bytes &ascii(const char *s) {
    for (; *s; ++s) {
      u8(*s);
    }
    return u8(0);
  }
};

// A string package for `lang` with the given blocks, header lengths filled in.
std::vector<uint8_t> StringPackage(const char *lang, const Bytes &blocks) {
  Bytes h;
  // 46 is the fixed part: 4 + 4 + 4 bytes of lengths, 16 x 2 of language window and 2 of language
  // name id. "en-US" and its NUL make it 52.
  uint32_t hdr = 46 + (uint32_t)std::strlen(lang) + 1;
  // The first word is a placeholder. Header size and string offset are equal because the blocks
  // start right behind the header.
  h.u32(0).u32(hdr).u32(hdr);
  for (int i = 0; i < 16; ++i) {
    h.u16(0);
  }
  h.u16(1).ascii(lang);
  h.b.insert(h.b.end(), blocks.b.begin(), blocks.b.end());
  uint32_t len = (uint32_t)h.b.size();
  // Length and type share one word, the length in the low 24 bits, so it is written once the
  // blocks are in and the size is known.
  uint32_t head = len | (EFI_HII_PACKAGE_STRINGS << 24);
  std::memcpy(h.b.data(), &head, 4);
  return h.b;
}

std::vector<uint8_t> PackageList(const std::vector<std::vector<uint8_t>> &pkgs, bool with_end = true) {
  Bytes l;
  // The list's GUID, simply the bytes 0 to 15; the length follows at offset 16.
  for (int i = 0; i < 16; ++i) {
    l.u8((uint8_t)i);
  }
  l.u32(0);
  for (auto &p : pkgs) {
    l.b.insert(l.b.end(), p.begin(), p.end());
  }
  if (with_end) {
    // The end package is a bare header, hence length 4.
    l.u32(4u | (EFI_HII_PACKAGE_END << 24));
  }
  uint32_t n = (uint32_t)l.b.size();
  std::memcpy(l.b.data() + 16, &n, 4);
  return l.b;
}

// Block kinds of a real package: single, grouped, skips, a duplicate, a font block, SCSU.
Bytes EnglishBlocks() {
  // Ids are not stored in the blocks but counted from 1 as they are walked, so adding or moving a
  // block shifts the ids after it.
  Bytes b;
  b.u8(EFI_HII_SIBT_STRING_UCS2).ucs2(u"One");                             // 1
  b.u8(EFI_HII_SIBT_STRINGS_UCS2).u16(2).ucs2(u"Two").ucs2(u"Three");      // 2, 3
  b.u8(EFI_HII_SIBT_SKIP1).u8(2);                                          // 4, 5 absent
  // The 8 is the length of the whole block with its own header: 1 + 1 + 2 + 1 + 2 + 1. A decoder
  // needs it to step over the block.
  b.u8(EFI_HII_SIBT_EXT2).u8(EFI_HII_SIBT_FONT).u16(8).u8(0).u16(0).u8(0); // no id
  b.u8(EFI_HII_SIBT_STRING_UCS2_FONT).u8(1).ucs2(u"Six");                  // 6
  b.u8(EFI_HII_SIBT_DUPLICATE).u16(2);                                     // 7 = "Two"
  // Skips 0x100 ids from 8 on, so the next string is 8 + 0x100 = 0x108.
  b.u8(EFI_HII_SIBT_SKIP2).u16(0x100);                                     // 8 .. 0x107 absent
  b.u8(EFI_HII_SIBT_STRING_SCSU).ascii("Plain");                           // 0x108
  b.u8(EFI_HII_SIBT_END);
  return b;
}

// Asks twice, as UEFI callers do: with size 0 to learn the size, then with a buffer of that size.
// Any first answer but EFI_BUFFER_TOO_SMALL goes to the caller in `st` with an empty text.
std::u16string Get(Hii &hii, const char *lang, EFI_HII_HANDLE h, uint16_t id, EFI_STATUS *st) {
  UINTN size = 0;
  *st = hii.strings()->GetString(hii.strings(), lang, h, id, nullptr, &size, nullptr);
  if (*st != EFI_BUFFER_TOO_SMALL) {
    return u"";
  }
  // The size is in bytes and includes the NUL: "One" takes 8 bytes, which is 4 units.
  std::vector<char16_t> buf(size / 2);
  UINTN probe = size;
  *st = hii.strings()->GetString(hii.strings(), lang, h, id, buf.data(), &size, nullptr);
  EXPECT_EQ(size, probe);
  return *st == EFI_SUCCESS ? std::u16string(buf.data()) : u"";
}

TEST(HiiStrings, StringIdsFollowTheBlocksOfThePackage) {
  Hii hii;
  Bytes fr;
  fr.u8(EFI_HII_SIBT_STRING_UCS2).ucs2(u"Un").u8(EFI_HII_SIBT_END);
  auto list = PackageList({StringPackage("en-US", EnglishBlocks()), StringPackage("fr-FR", fr)});
  EFI_HII_HANDLE h = nullptr;
  ASSERT_EQ(hii.database()->NewPackageList(hii.database(), (EFI_HII_PACKAGE_LIST_HEADER *)list.data(), nullptr, &h),
            EFI_SUCCESS);
  struct Case {
    uint16_t id;
    EFI_STATUS status;
    std::u16string text;
  } cases[] = {{1, EFI_SUCCESS, u"One"},   {2, EFI_SUCCESS, u"Two"}, {3, EFI_SUCCESS, u"Three"},
               {4, EFI_NOT_FOUND, u""},    {5, EFI_NOT_FOUND, u""},  {6, EFI_SUCCESS, u"Six"},
               {7, EFI_SUCCESS, u"Two"},   {8, EFI_NOT_FOUND, u""},  {0x108, EFI_SUCCESS, u"Plain"},
               {0x109, EFI_NOT_FOUND, u""}};
  for (const Case &c : cases) {
    EFI_STATUS st;
    std::u16string s = Get(hii, "en-US", h, c.id, &st);
    EXPECT_EQ(st, c.status) << "string id " << c.id;
    EXPECT_EQ(s, c.text) << "string id " << c.id;
  }
  EFI_STATUS st;
  EXPECT_EQ(Get(hii, "fr-FR", h, 1, &st), u"Un");
  Get(hii, "de-DE", h, 1, &st);
  // A language the list does not have is told apart from an id missing in a known language, which
  // is EFI_NOT_FOUND.
  EXPECT_EQ(st, EFI_INVALID_LANGUAGE);
  UINTN size = 0;
  EXPECT_EQ(hii.strings()->GetLanguages(hii.strings(), h, nullptr, &size), EFI_BUFFER_TOO_SMALL);
  // sizeof counts the NUL, as the service does: 11 characters and 1 make 12.
  EXPECT_EQ(size, sizeof("en-US;fr-FR"));
  // Filled with '?' so that the NUL the comparison relies on has to come from the service.
  std::string langs(size, '?');
  EXPECT_EQ(hii.strings()->GetLanguages(hii.strings(), h, langs.data(), &size), EFI_SUCCESS);
  EXPECT_STREQ(langs.c_str(), "en-US;fr-FR");
  // The address of a local stands in for a handle that the database did not give out.
  EXPECT_EQ(hii.strings()->GetLanguages(hii.strings(), (EFI_HII_HANDLE)&size, langs.data(), &size), EFI_NOT_FOUND);
}

TEST(HiiStrings, MalformedPackageListsAreRefused) {
  Hii hii;
  EFI_HII_HANDLE h = nullptr;
  Bytes unterminated; // a string running off the end of the package
  // Neither a terminating zero nor an end block follows the two characters.
  unterminated.u8(EFI_HII_SIBT_STRING_UCS2).u16('A').u16('B');
  Bytes no_end;
  // The string is complete here, but the blocks stop without an end block.
  no_end.u8(EFI_HII_SIBT_STRING_UCS2).ucs2(u"A");
  Bytes bad_ext; // an extended block longer than the package
  bad_ext.u8(EFI_HII_SIBT_EXT2).u8(EFI_HII_SIBT_FONT).u16(0x4000).u8(EFI_HII_SIBT_END);
  std::vector<std::vector<uint8_t>> bad = {
      PackageList({StringPackage("en-US", unterminated)}),
      PackageList({StringPackage("en-US", no_end)}),
      PackageList({StringPackage("en-US", bad_ext)}),
      PackageList({StringPackage("en-US", EnglishBlocks())}, /*with_end=*/false),
  };
  for (size_t i = 0; i < bad.size(); ++i) {
    EXPECT_EQ(hii.database()->NewPackageList(hii.database(), (EFI_HII_PACKAGE_LIST_HEADER *)bad[i].data(), nullptr, &h),
              EFI_INVALID_PARAMETER)
        << "case " << i;
  }
  // A refused list leaves nothing registered.
  EXPECT_TRUE(hii.lists().empty());
}

TEST(Pcd, PiProtocolByTokenSpaceAndCoreProtocolByNumber) {
  const EFI_GUID space = {0xa1aff049, 0xfdeb, 0x442a, {0xb3, 0x20, 0x13, 0xab, 0x4c, 0xb7, 0x2b, 0xbc}};
  Pcd pcd;
  pcd.Define(space, 0x30000, Pcd::Type::kU64, {0, 0, 0, 0, 0, 0, 0, 0});
  pcd.Define(Pcd::gDefaultSpace, 0x144, Pcd::Type::kU8, {0});
  EFI_PCD_PROTOCOL *pi = pcd.pi();
  PCD_PROTOCOL *core = pcd.core();
  EXPECT_EQ(pi->Get64(&space, 0x30000), 0u);
  EXPECT_EQ(pi->Set64(&space, 0x30000, 0x7F000000ull), EFI_SUCCESS);
  EXPECT_EQ(pi->Get64(&space, 0x30000), 0x7F000000ull);
  // Both protocols work on the same values: what was set through one is read through the other.
  EXPECT_EQ(core->Get64Ex(&space, 0x30000), 0x7F000000ull);
  EXPECT_EQ(core->Set8(0x144, 1), EFI_SUCCESS);
  EXPECT_EQ(core->Get8(0x144), 1);
  // The core protocol's plain numbers mean tokens of the default space.
  EXPECT_EQ(pcd.Value(Pcd::gDefaultSpace, 0x144), 1u);
  EXPECT_EQ(core->Set16(0x144, 1), EFI_INVALID_PARAMETER); // the token is 8 bits wide
  EXPECT_EQ(core->Set8(0x145, 1), EFI_NOT_FOUND);
  EXPECT_EQ(pi->Set64(&Pcd::gDefaultSpace, 0x30000, 1), EFI_NOT_FOUND); // same number, other space
  // Refused sets are recorded too: two succeeded, and three failed on width, number and space.
  EXPECT_EQ(pcd.sets().size(), 5u);
  // Token 0 starts the walk, and 0 comes back after the last token of the space.
  UINTN token = 0;
  EXPECT_EQ(pi->GetNextToken(&space, &token), EFI_SUCCESS);
  EXPECT_EQ(token, 0x30000u);
  EXPECT_EQ(pi->GetNextToken(&space, &token), EFI_SUCCESS);
  EXPECT_EQ(token, 0u);
  const EFI_GUID *g = nullptr;
  EXPECT_EQ(pi->GetNextTokenSpace(&g), EFI_SUCCESS);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(std::memcmp(g, &space, sizeof space), 0);
  pcd.faults().Fail("Set64", EFI_DEVICE_ERROR);
  EXPECT_EQ(pi->Set64(&space, 0x30000, 5), EFI_DEVICE_ERROR);
  // A set that fails leaves the earlier value in place.
  EXPECT_EQ(pi->Get64(&space, 0x30000), 0x7F000000ull);
}

} // namespace
