// The shipped PE32+ images, run natively, give the very report the host images give: every
// description under platforms/ is booted both ways, and so is a machine whose PM timer is stuck.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "tests/tools/bootsim/run_bootsim.h"

namespace {

using bootsim_test::Bootsim;
using bootsim_test::Outcome;

// The first line where two reports differ, for the failure message.
std::string FirstDifference(const std::string &a, const std::string &b) {
  std::istringstream sa(a), sb(b);
  std::string la, lb;
  for (int line = 1;; ++line) {
    bool ga = (bool)std::getline(sa, la), gb = (bool)std::getline(sb, lb);
    if (!ga && !gb) {
      return "";
    }
    if (la != lb || ga != gb) {
      return "line " + std::to_string(line) + ":\n  host: " + la + "\n  efi:  " + lb;
    }
  }
}

bool ShippedImagesBuilt() {
  struct stat sb;
  return ::stat(EFI_IMAGE_DIR "/bootpolicy.efi", &sb) == 0;
}

void ExpectSameReport(const std::string &description) {
  Outcome host = Bootsim(description);
  Outcome efi = Bootsim("--images efi " + description);
  ASSERT_EQ(host.status, 0) << description << ": " << host.err;
  EXPECT_EQ(efi.status, 0) << description << ": " << efi.err;
  EXPECT_EQ(efi.err, host.err) << description;
  const std::string &a = host.out, &b = efi.out;
  EXPECT_TRUE(a == b) << description << " differs at " << FirstDifference(a, b);
}

TEST(ShippedImages, EveryPlatformGivesTheHostImagesReport) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves 0x8fff7000-0x2008fff6fff as its shadow gap, which holds the MMIO "
                  "windows a native image faults on, and installs its own SIGSEGV handler";
#endif
  if (!ShippedImagesBuilt()) {
    GTEST_SKIP() << "the EFI images are not built (EFI_IMAGES=OFF)";
  }
  std::vector<std::string> descriptions;
  if (DIR *d = opendir(SOURCE_ROOT "/platforms")) {
    while (dirent *e = readdir(d)) {
      std::string n = e->d_name;
      if (n.size() > 5 && n.compare(n.size() - 5, 5, ".yaml") == 0) {
        descriptions.push_back("platforms/" + n);
      }
    }
    closedir(d);
  }
  ASSERT_FALSE(descriptions.empty());
  for (const std::string &description : descriptions) {
    ExpectSameReport(description);
  }
}

// The laptop with a PM timer that reads all ones: neither kind of image installs the TSC table,
// and both go on. A very fast TSC keeps the bounded wait short for the trapped native run.
TEST(ShippedImages, StuckPmTimerGivesTheSameReportWithoutTscTable) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves 0x8fff7000-0x2008fff6fff as its shadow gap, which holds the MMIO "
                  "windows a native image faults on, and installs its own SIGSEGV handler";
#endif
  if (!ShippedImagesBuilt()) {
    GTEST_SKIP() << "the EFI images are not built (EFI_IMAGES=OFF)";
  }
  char name[] = "/tmp/stuck-timerXXXXXX.yaml";
  int fd = mkstemps(name, 5);
  ASSERT_GE(fd, 0);
  std::string text = "name: laptop without a PM timer\n"
                     "machine: {tsc-hz: 400000000000, pm-timer: stuck}\n"
                     "drivers: [bootpolicy, platforminfo]\n"
                     "platforminfo: {memory: {dimms: {A0: {maker: samsung, size-mb: 8192}}}}\n";
  ASSERT_EQ((ssize_t)text.size(), write(fd, text.data(), text.size()));
  close(fd);
  Outcome host = Bootsim(name);
  ASSERT_EQ(host.status, 0) << host.err << host.out;
  EXPECT_NE(host.out.find("TscFrequencyTable: absent"), std::string::npos) << host.out;
  EXPECT_NE(host.out.find("platforminfo: load EFI_SUCCESS, entry point EFI_SUCCESS"), std::string::npos) << host.out;
  ExpectSameReport(name);
  std::remove(name);
}

} // namespace
