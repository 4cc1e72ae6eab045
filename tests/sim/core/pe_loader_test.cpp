// The PE32+ loader: a small hand-made image, each header, section and relocation fault refused
// with its own message, relocations applied at the new base, and the shipped images cut short.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "sim/core/pe_loader.h"
#include "tests/common/mini_pe.h"
#include "sim/core/firmware.h"
#include "uefi/protocol/loaded_image.h"

namespace {

using namespace mini_pe;

// Returns an empty vector, with no error, when the file can't be opened;
// ShippedImagesCutShortAreRefused tests for that to skip an image.
std::vector<uint8_t> ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Check validates the file and fills in the layout; Place then needs that layout and a buffer of
// image_size bytes, so the order is fixed.
TEST(PeLoader, RelocationsMoveTheImageToItsNewBase) {
  std::vector<uint8_t> f = MiniImage();
  sim::pe::Layout layout;
  std::string why;
  ASSERT_EQ(EFI_SUCCESS, sim::pe::Check(f.data(), f.size(), &layout, &why)) << why;
  EXPECT_EQ(0x4000u, layout.image_size);
  EXPECT_EQ(0x1000u, layout.entry);
  // The buffer is sized by the image in memory, not by the file: 0x4000 bytes here against 0x800
  // on disk, since sections sit further apart once loaded.
  std::vector<uint8_t> image(layout.image_size, 0);
  // The base needs more than 32 bits, so a fix-up that adjusted only the low half of a pointer
  // would fail the comparison below.
  const uint64_t base = 0x7F1234560000ull;
  // Starts at a value the image can't produce, so the check for 1 passes only if Place writes the
  // count.
  uint32_t fixups = 99;
  ASSERT_EQ(EFI_SUCCESS, sim::pe::Place(f.data(), f.size(), layout, image.data(), base, &why, &fixups)) << why;
  EXPECT_EQ(1u, fixups); // the block's padding entry fixes nothing up
  uint64_t pointer, header_base;
  std::memcpy(&pointer, &image[0x2000], 8);
  // Offset 24 of a PE32+ optional header is ImageBase. Place has to update it in the loaded copy
  // too, so the header agrees with where the image now lies.
  std::memcpy(&header_base, &image[kOptional + 24], 8);
  EXPECT_EQ(base + 0x1000, pointer);
  EXPECT_EQ(base, header_base);
  EXPECT_EQ(0x31, image[0x1000]);
  EXPECT_EQ(0, image[0x1010]); // past the virtual size: zeros, not the rest of the file block
}

TEST(PeLoader, MalformedImagesAreRefusedNamingTheFault) {
  // One fault per case: spoil edits a good image in place, and the status and message must both
  // match whichever of Check or Place refuses it.
  struct Case {
    const char *what;
    std::function<void(std::vector<uint8_t> &)> spoil;
    EFI_STATUS status;
    const char *message;
  };
  // Section headers are 40 bytes each, so kSections + 40 + 20 is the second one's file offset, and
  // data directories are 8 bytes each from kOptional + 112. The relocation block starts at file
  // offset 0x600: page address, block size at 0x604, first entry at 0x608. An entry holds its type
  // in the top four bits and a page offset below, so 0xA00C is type 10 at 0x2000 + 0x00C = 0x200C.
  // The block is 12 bytes long; a table size of 16 leaves 4 bytes at +0xC, too few for another
  // 8-byte block header.
  const Case cases[] = {
      {"cut inside the DOS header", [](auto &f) { f.resize(63); }, EFI_LOAD_ERROR, "shorter than a DOS header"},
      {"cut inside the optional header", [](auto &f) { f.resize(0x80); }, EFI_LOAD_ERROR, "truncated"},
      {"no MZ", [](auto &f) { f[0] = 'X'; }, EFI_LOAD_ERROR, "no MZ signature"},
      {"PE header past the end", [](auto &f) { Put(f, 0x3C, 0x7FF0, 4); }, EFI_LOAD_ERROR, "past the end of the file"},
      {"32-bit machine", [](auto &f) { Put(f, kCoff, 0x14C, 2); }, EFI_UNSUPPORTED, "not x64"},
      {"PE32 optional header", [](auto &f) { Put(f, kOptional, 0x10B, 2); }, EFI_UNSUPPORTED, "not PE32+"},
      {"Windows subsystem", [](auto &f) { Put(f, kOptional + 68, 2, 2); }, EFI_UNSUPPORTED, "Windows GUI"},
      {"section data past the file", [](auto &f) { Put(f, kSections + 40 + 20, 0x700, 4); }, EFI_LOAD_ERROR,
       "section 2 (.data) data at 0x700 + 0x200 runs past the end of the file"},
      {"file one byte short of the last section", [](auto &f) { f.resize(kFileSize - 1); }, EFI_LOAD_ERROR,
       "section 3 (.reloc) data at 0x600 + 0x200 runs past the end of the file (0x7FF bytes)"},
      {"section past the image", [](auto &f) { Put(f, kOptional + 56, 0x3008, 4); }, EFI_LOAD_ERROR,
       "section 3 (.reloc) at 0x3000 + 0x10 runs past the image size 0x3008"},
      {"overlapping sections", [](auto &f) { Put(f, kSections + 40 + 12, 0x1000, 4); }, EFI_LOAD_ERROR, "overlaps"},
      {"entry point in data", [](auto &f) { Put(f, kOptional + 16, 0x2000, 4); }, EFI_LOAD_ERROR,
       "entry point 0x2000 is not in an executable section"},
      {"an added import", [](auto &f) { Put(f, kOptional + 112 + 8 + 4, 40, 4); }, EFI_UNSUPPORTED,
       "import table at 0x0 (40 bytes): the image calls into other files"},
      {"relocation block of size 0", [](auto &f) { Put(f, 0x604, 0, 4); }, EFI_LOAD_ERROR,
       "relocation block at +0x0 has size 0x0"},
      {"relocation block past the table", [](auto &f) { Put(f, 0x604, 14, 4); }, EFI_LOAD_ERROR,
       "relocation block at +0x0 has size 0xE"},
      {"relocation table cut inside a block header", [](auto &f) { Put(f, kOptional + 112 + 44, 16, 4); },
       EFI_LOAD_ERROR, "relocation block at +0xC is cut off"},
      {"relocation of another machine", [](auto &f) { Put(f, 0x608, 0x3000, 2); }, EFI_UNSUPPORTED,
       "relocation type 3 at 0x2000 is not an x64 relocation"},
      {"relocation outside the sections", [](auto &f) { Put(f, 0x600, 0x1800, 4); }, EFI_LOAD_ERROR,
       "relocation at 0x1800 lies outside every section"},
      {"relocation straddling a section end", [](auto &f) { Put(f, 0x608, 0xA00C, 2); }, EFI_LOAD_ERROR,
       "relocation at 0x200C lies outside every section"},
  };
  for (const Case &c : cases) {
    // Each case spoils a fresh image, so faults don't add up from one case to the next.
    std::vector<uint8_t> f = MiniImage();
    c.spoil(f);
    sim::pe::Layout layout;
    std::string why;
    EFI_STATUS st = sim::pe::Check(f.data(), f.size(), &layout, &why);
    // Some faults show up only while relocations are applied. Place runs only after Check
    // succeeds, because layout can't be relied on otherwise.
    if (!EFI_ERROR(st)) {
      std::vector<uint8_t> image(layout.image_size, 0);
      st = sim::pe::Place(f.data(), f.size(), layout, image.data(), 0x7F0000000000ull, &why);
    }
    EXPECT_EQ(c.status, st) << c.what << ": " << why;
    // Matches part of the text, so a message may say more than the table lists.
    EXPECT_NE(why.find(c.message), std::string::npos) << c.what << ": " << why;
  }
}

// Without a relocation table the image has nothing to fix up and moves freely; only the linker's
// relocations-stripped flag ties it to its base.
TEST(PeLoader, StrippedRelocationsTieTheImageToItsBase) {
  std::vector<uint8_t> f = MiniImage();
  // Entry 5 of the data directories is the base relocation table: 5 * 8 = 40 for its address and
  // 44 for its size. Zeroing both removes the table.
  Put(f, kOptional + 112 + 40, 0, 4);
  Put(f, kOptional + 112 + 44, 0, 4);
  for (bool stripped : {false, true}) {
    // Bit 0 of the COFF characteristics is the relocations-stripped flag, the only difference
    // between 0x22 and 0x23.
    Put(f, kCoff + 18, stripped ? 0x23 : 0x22, 2);
    sim::pe::Layout layout;
    std::string why;
    ASSERT_EQ(EFI_SUCCESS, sim::pe::Check(f.data(), f.size(), &layout, &why)) << why;
    std::vector<uint8_t> image(layout.image_size, 0);
    // At the preferred base nothing has to move, so the flag makes no difference.
    EXPECT_EQ(EFI_SUCCESS, sim::pe::Place(f.data(), f.size(), layout, image.data(), kPreferredBase, &why));
    EXPECT_EQ(stripped ? EFI_LOAD_ERROR : EFI_SUCCESS,
              sim::pe::Place(f.data(), f.size(), layout, image.data(), kPreferredBase + 0x10000, &why));
    if (stripped) {
      EXPECT_NE(why.find("relocations stripped and cannot be moved from 0x140000000"), std::string::npos) << why;
    }
  }
}

// Through LoadImage: the file is run natively, and a refusal keeps the reason.
TEST(PeLoader, LoadImageRunsTheFileOrSaysWhyNot) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves 0x8fff7000-0x2008fff6fff as its shadow gap, which holds the MMIO "
                  "windows a native image faults on, and installs its own SIGSEGV handler";
#endif
  sim::Firmware fw;
  std::vector<uint8_t> f = MiniImage();
  EFI_HANDLE image = nullptr;
  // The file is passed as a memory buffer with no device path.
  ASSERT_EQ(EFI_SUCCESS, fw.BootServices()->LoadImage(FALSE, fw.CoreImageHandle(), nullptr, f.data(), f.size(), &image))
      << fw.LastLoadError();
  void *iface = nullptr;
  const EFI_GUID loaded_image = EFI_LOADED_IMAGE_PROTOCOL_GUID;
  ASSERT_EQ(EFI_SUCCESS, fw.BootServices()->HandleProtocol(image, &loaded_image, &iface));
  auto *li = static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(iface);
  EXPECT_EQ(0x4000u, li->ImageSize);
  ASSERT_NE(nullptr, li->ImageBase);
  // If the image landed on its preferred base, the pointer check below would hold even without
  // relocation.
  EXPECT_NE(kPreferredBase, (uint64_t)(uintptr_t)li->ImageBase);
  uint64_t pointer;
  std::memcpy(&pointer, static_cast<uint8_t *>(li->ImageBase) + 0x2000, 8);
  EXPECT_EQ((uint64_t)(uintptr_t)li->ImageBase + 0x1000, pointer);
  EXPECT_EQ(EFI_SUCCESS, fw.StartImage(image));

  Put(f, kCoff, 0xAA64, 2);
  EXPECT_EQ(EFI_UNSUPPORTED,
            fw.BootServices()->LoadImage(FALSE, fw.CoreImageHandle(), nullptr, f.data(), f.size(), &image));
  // LoadImage returns only a status, so the reason is read from the firmware object.
  EXPECT_NE(fw.LastLoadError().find("machine 0xAA64 is not x64"), std::string::npos) << fw.LastLoadError();
}

// The shipped images cut anywhere in their headers or sections are refused, never run.
TEST(PeLoader, ShippedImagesCutShortAreRefused) {
  for (const char *name : {"bootpolicy", "platforminfo", "bootscreen"}) {
    std::vector<uint8_t> f = ReadFile(std::string(EFI_IMAGE_DIR) + "/" + name + ".efi");
    if (f.empty()) {
      continue;
    }
    sim::pe::Layout layout;
    std::string why;
    // The whole file must pass first, so that a later refusal can only come from the cut.
    ASSERT_EQ(EFI_SUCCESS, sim::pe::Check(f.data(), f.size(), &layout, &why)) << name << ": " << why;
    // 0x3C falls inside the 64-byte DOS header; the last cut drops a single byte, which is refused
    // only if the sections' extent is checked against the file size.
    for (size_t cut : {(size_t)0x3C, (size_t)0x100, (size_t)0x2FF, f.size() / 2, f.size() - 1}) {
      // Only the size shrinks; the bytes past the cut are still in the buffer, so Check has to go
      // by the size it is given.
      EXPECT_EQ(EFI_LOAD_ERROR, sim::pe::Check(f.data(), cut, &layout, &why)) << name << " cut at " << cut;
      EXPECT_FALSE(why.empty());
    }
  }
}

} // namespace
