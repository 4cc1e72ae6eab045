// Flash is counted in kilobytes per module: every shipped image stays within its budget. Raise
// a budget only with the reason next to it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "tests/efi/pe_file.h"

namespace {

struct Budget {
  const char *image;
  long kib;
};

const Budget kBudgets[] = {
    {"bootpolicy.efi", 48},
    {"bootscreen.efi", 40},
    {"platforminfo.efi", 16},
};

TEST(EfiImageSize, EveryImageFitsItsBudget) {
  int found = 0;
  for (const Budget &b : kBudgets) {
    std::string path = std::string(EFI_DIR) + "/" + b.image;
    struct stat sb;
    if (::stat(path.c_str(), &sb) != 0) {
      continue; // not built (yet)
    }
    ++found;
    EXPECT_LE(sb.st_size, b.kib * 1024) << b.image << " is " << sb.st_size << " bytes, over its " << b.kib
                                        << " KiB budget";
  }
  if (found == 0) {
    GTEST_SKIP() << "no EFI image built in " << EFI_DIR;
  }
}

// The formatting engine goes into every image: its code stays within 4 KiB as the images build
// it (-Oz). The object is COFF: the section count at 2, the optional header's size at 16, then
// 40-byte section headers with the raw size at 16 and the characteristics at 36.
TEST(EfiImageSize, TheFormattingEngineCodeFitsFourKilobytes) {
  const std::string path = std::string(BUILD_DIR) + "/efi-obj/bootpolicy/lib_support_print.cpp.obj";
  const std::vector<uint8_t> f = efi_test::ReadAll(path);
  if (f.size() < 20) {
    GTEST_SKIP() << "no EFI object at " << path;
  }
  const size_t count = efi_test::Le(f, 2, 2), table = 20 + efi_test::Le(f, 16, 2);
  uint64_t code = 0;
  for (size_t i = 0; i < count; ++i) {
    const size_t h = table + 40 * i;
    if (efi_test::Le(f, h + 36, 4) & 0x20) { // contains code
      code += efi_test::Le(f, h + 16, 4);
    }
  }
  EXPECT_GT(code, 1024u) << "no code read from " << path;
  EXPECT_LE(code, 4096u) << "the formatting engine is " << code << " bytes of code";
}

} // namespace
