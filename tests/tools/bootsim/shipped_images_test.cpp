// The shipped PE32+ images, run natively, give the very report the host images give: every
// description under platforms/ is booted both ways, and so is a machine whose PM timer is stuck.
// The native run's report also lists what the loader changed in each mapping, checked here
// against the files themselves.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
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

const char kNativeHeading[] = "== Native images ==";

// The report without its native-images block (and the blank line before it). That block is the
// record of the driver code's own bytes and mapping, which only a native run has.
std::string WithoutNativeBlock(const std::string &report) {
  std::istringstream in(report);
  std::vector<std::string> lines;
  std::string line;
  bool skipping = false;
  while (std::getline(in, line)) {
    if (line == kNativeHeading) {
      skipping = true;
      if (!lines.empty() && lines.back().empty()) {
        lines.pop_back();
      }
      continue;
    }
    if (skipping && line.rfind("== ", 0) == 0) {
      skipping = false;
      lines.push_back("");
    }
    if (!skipping) {
      lines.push_back(line);
    }
  }
  std::string out;
  for (const std::string &l : lines) {
    out += l + "\n";
  }
  return out;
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
  EXPECT_EQ(host.out.find(kNativeHeading), std::string::npos) << description;
  EXPECT_NE(efi.out.find(kNativeHeading), std::string::npos) << description;
  std::string a = host.out, b = WithoutNativeBlock(efi.out);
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

std::vector<uint8_t> ReadAll(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

uint64_t Le(const std::vector<uint8_t> &f, size_t at, int bytes) {
  uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) {
    v = v << 8 | (at + i < f.size() ? f[at + i] : 0);
  }
  return v;
}

// The file offset holding image offset `rva`, from the file's own section table; 0 when no
// section's file data holds it.
size_t FileOffset(const std::vector<uint8_t> &f, uint32_t rva) {
  size_t pe = Le(f, 0x3C, 4);
  size_t sections = Le(f, pe + 6, 2), table = pe + 24 + Le(f, pe + 20, 2);
  for (size_t i = 0; i < sections; ++i) {
    size_t s = table + 40 * i;
    uint64_t va = Le(f, s + 12, 4), raw_size = Le(f, s + 16, 4), raw = Le(f, s + 20, 4);
    if (rva >= va && rva + 2 <= va + raw_size) {
      return raw + (rva - va);
    }
  }
  return 0;
}

// DIR64 entries (type 10) of the file's base relocation table, read from the file.
uint32_t Dir64Count(const std::vector<uint8_t> &f) {
  size_t pe = Le(f, 0x3C, 4);
  uint32_t rva = Le(f, pe + 24 + 112 + 5 * 8, 4), size = Le(f, pe + 24 + 112 + 5 * 8 + 4, 4);
  size_t at = FileOffset(f, rva), end = at + size, count = 0;
  while (at && at + 8 <= end) {
    uint32_t block = Le(f, at + 4, 4);
    if (block < 8) {
      break;
    }
    for (size_t e = 8; e + 2 <= block; e += 2) {
      count += Le(f, at + e, 2) >> 12 == 10;
    }
    at += block;
  }
  return count;
}

// Every site the block lists as patched holds that instruction in the file, at the file offset
// the section table gives; every shipped image the laptop loads is listed, with the relocation
// count and linked base its file holds.
TEST(ShippedImages, NativeBlockListsTheChangesTheFilesCallFor) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves 0x8fff7000-0x2008fff6fff as its shadow gap, which holds the MMIO "
                  "windows a native image faults on, and installs its own SIGSEGV handler";
#endif
  if (!ShippedImagesBuilt()) {
    GTEST_SKIP() << "the EFI images are not built (EFI_IMAGES=OFF)";
  }
  Outcome efi = Bootsim("--images efi platforms/laptop.yaml");
  ASSERT_EQ(efi.status, 0) << efi.err;
  size_t start = efi.out.find(kNativeHeading);
  ASSERT_NE(start, std::string::npos) << efi.out;
  std::istringstream block(efi.out.substr(start, efi.out.find("\n== ", start) - start));
  const std::map<std::string, std::vector<uint8_t>> kOriginal = {{"cpuid", {0x0F, 0xA2}}, {"pause", {0xF3, 0x90}}};
  std::map<std::string, std::map<std::string, int>> patched;
  std::map<std::string, std::string> relocations, lines_of;
  std::string line, file;
  while (std::getline(block, line)) {
    if (line.rfind("  ", 0) == 0 && line[2] != ' ') {
      file = line.substr(2, line.find(' ', 2) - 2);
      patched[file];
    }
    lines_of[file] += line + "\n";
    if (line.rfind("    relocations applied: ", 0) == 0) {
      relocations[file] = line.substr(25);
    }
    if (line.rfind("    patched ", 0) != 0) {
      continue;
    }
    std::istringstream words(line.substr(12));
    std::string site, from, arrow, to;
    words >> site >> from >> arrow >> to;
    std::string name = site.substr(0, site.find('+'));
    EXPECT_EQ(name, file) << line;
    EXPECT_EQ(to, "ud2") << line;
    ASSERT_TRUE(kOriginal.count(from)) << line;
    uint32_t rva = (uint32_t)std::stoul(site.substr(site.find('+') + 1), nullptr, 16);
    std::vector<uint8_t> f = ReadAll(EFI_IMAGE_DIR "/" + name);
    size_t at = FileOffset(f, rva);
    ASSERT_NE(at, 0u) << line;
    EXPECT_EQ(std::vector<uint8_t>(f.begin() + at, f.begin() + at + 2), kOriginal.at(from)) << line;
    ++patched[name][from];
  }
  // HalCpuid's CPUID and HalPause's PAUSE, in the images that carry them.
  const struct {
    const char *name;
    int cpuid, pause;
  } kImages[] = {{"bootpolicy.efi", 1, 1}, {"platforminfo.efi", 1, 1}, {"bootscreen.efi", 0, 1}};
  for (const auto &image : kImages) {
    const std::string name = image.name;
    ASSERT_TRUE(patched.count(name)) << name << " not listed:\n" << block.str();
    EXPECT_EQ(patched[name]["cpuid"], image.cpuid) << name;
    EXPECT_EQ(patched[name]["pause"], image.pause) << name;
    std::vector<uint8_t> f = ReadAll(EFI_IMAGE_DIR "/" + name);
    EXPECT_EQ(relocations[name], std::to_string(Dir64Count(f)) + " DIR64") << name;
    char linked[64];
    std::snprintf(linked, sizeof linked, "ImageBase at header +0x%llX: 0x%llX ->",
                  (unsigned long long)(Le(f, 0x3C, 4) + 48), (unsigned long long)Le(f, Le(f, 0x3C, 4) + 48, 8));
    EXPECT_NE(lines_of[name].find(linked), std::string::npos) << name << ": " << linked;
    // Each section protected as its characteristics ask: code read and execute, data read and write.
    size_t pe = Le(f, 0x3C, 4), table = pe + 24 + Le(f, pe + 20, 2);
    for (size_t i = 0; i < Le(f, pe + 6, 2); ++i) {
      size_t at = table + 40 * i;
      std::string section(f.begin() + at, f.begin() + at + 8);
      section = section.substr(0, section.find('\0'));
      uint64_t flags = Le(f, at + 36, 4), pages = (Le(f, at + 8, 4) + 4095) / 4096 * 4096;
      char want[128];
      std::snprintf(want, sizeof want, "protection +0x%llX 0x%llX %s %s\n", (unsigned long long)Le(f, at + 12, 4),
                    (unsigned long long)pages,
                    flags & 0x20000000   ? "r-x"
                    : flags & 0x80000000 ? "rw-"
                                         : "r--",
                    section.c_str());
      EXPECT_NE(lines_of[name].find(want), std::string::npos) << name << ": " << want;
    }
  }
  // Reproducible from run to run: no host address in it.
  Outcome again = Bootsim("--images efi platforms/laptop.yaml");
  EXPECT_EQ(again.out, efi.out);
}

} // namespace
