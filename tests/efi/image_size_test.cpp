// Flash is counted in kilobytes per module: every shipped image stays within its budget. Raise
// a budget only with the reason next to it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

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

} // namespace
