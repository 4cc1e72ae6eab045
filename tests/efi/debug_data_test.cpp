// The shipped images carry no bytes only the host firmware or a debugger reads: their unwind
// tables and DWARF live in NAME.debug beside each, the same image linked with them, and the
// shipped files are the same bytes whether the build writes DWARF or not.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "tests/efi/pe_file.h"

namespace {

using efi_test::Directory;
using efi_test::ReadAll;
using efi_test::Sections;

const char *const kImages[] = {"bootpolicy", "bootscreen", "platforminfo"};

bool Built() {
  struct stat sb;
  return ::stat((std::string(EFI_DIR) + "/bootpolicy.efi").c_str(), &sb) == 0;
}

TEST(EfiDebugData, ShippedImagesHoldNoUnwindTablesOrDebuggingData) {
  if (!Built()) {
    GTEST_SKIP() << "no EFI image built in " << EFI_DIR;
  }
  for (const char *name : kImages) {
    std::vector<uint8_t> f = ReadAll(std::string(EFI_DIR) + "/" + name + ".efi");
    auto sections = Sections(f);
    EXPECT_EQ(sections.size(), 4u) << name;
    for (const char *kept : {".text", ".rdata", ".data", ".reloc"}) {
      EXPECT_TRUE(sections.count(kept)) << name << " has no " << kept;
    }
    EXPECT_EQ(Directory(f, 3), std::make_pair(0u, 0u)) << name << ": exception table";
    EXPECT_EQ(Directory(f, 6), std::make_pair(0u, 0u)) << name << ": debug directory";
    size_t pe = efi_test::Le(f, 0x3C, 4);
    EXPECT_EQ(efi_test::Le(f, pe + 12, 4), 0u) << name << ": symbol table";
    EXPECT_EQ(efi_test::Le(f, pe + 8, 4), 0u) << name << ": time stamp";
  }
}

// Every section of the image is in NAME.debug at the same offset with the same bytes (the
// relocations follow the unwind tables there, so only their bytes are compared), next to the
// unwind tables and, when the build writes it, the DWARF.
TEST(EfiDebugData, CompanionHoldsTheImagesCodeAndDataWithItsTables) {
  if (!Built()) {
    GTEST_SKIP() << "no EFI image built in " << EFI_DIR;
  }
  for (const char *name : kImages) {
    auto image = Sections(ReadAll(std::string(EFI_DIR) + "/" + name + ".efi"));
    auto companion = Sections(ReadAll(std::string(EFI_DIR) + "/" + name + ".debug"));
    ASSERT_FALSE(companion.empty()) << name << ".debug";
    for (auto &[section, s] : image) {
      ASSERT_TRUE(companion.count(section)) << name << ".debug has no " << section;
      const efi_test::Section &c = companion[section];
      if (section != ".reloc") {
        EXPECT_EQ(c.rva, s.rva) << name << " " << section;
      }
      ASSERT_GE(c.bytes.size(), s.bytes.size()) << name << " " << section;
      EXPECT_TRUE(std::equal(s.bytes.begin(), s.bytes.end(), c.bytes.begin())) << name << " " << section;
    }
    EXPECT_GT(companion[".debug_p"].size, 12u * 20) << name;
    EXPECT_EQ(companion[".debug_p"].size % 12, 0u) << name;
    EXPECT_GT(companion[".debug_x"].size, 0u) << name;
    EXPECT_EQ(companion.count(".debug_info") && companion.count(".debug_line"), EFI_DEBUG_INFO != 0) << name;
  }
}

// A second build of the images with the other EFI_DEBUG_INFO setting gives the same .efi bytes.
TEST(EfiDebugData, ShippedImagesAreTheSameBytesWithAndWithoutDwarf) {
  if (!Built()) {
    GTEST_SKIP() << "no EFI image built in " << EFI_DIR;
  }
  const std::string other = std::string(BUILD_DIR) + "/efi-other-debug-info";
  const std::string targets = "bootpolicy_efi bootscreen_efi platforminfo_efi";
  std::string configure = std::string(CMAKE_COMMAND) + " -S " SOURCE_ROOT " -B " + other +
                          " -DEFI_DEBUG_INFO=" + (EFI_DEBUG_INFO ? "OFF" : "ON") + " >" + other + ".log 2>&1";
  std::string build =
      std::string(CMAKE_COMMAND) + " --build " + other + " -j2 --target " + targets + " >>" + other + ".log 2>&1";
  ASSERT_EQ(std::system(configure.c_str()), 0) << configure << " (log: " << other << ".log)";
  ASSERT_EQ(std::system(build.c_str()), 0) << build << " (log: " << other << ".log)";
  for (const char *name : kImages) {
    std::vector<uint8_t> here = ReadAll(std::string(EFI_DIR) + "/" + name + ".efi");
    std::vector<uint8_t> there = ReadAll(other + "/efi/" + name + ".efi");
    ASSERT_FALSE(there.empty()) << name;
    EXPECT_TRUE(here == there) << name << ".efi differs between the builds with and without DWARF";
    auto companion = Sections(ReadAll(other + "/efi/" + name + ".debug"));
    EXPECT_EQ(companion.count(".debug_info") != 0, EFI_DEBUG_INFO == 0) << name;
    EXPECT_TRUE(companion.count(".debug_p")) << name;
  }
}

} // namespace
