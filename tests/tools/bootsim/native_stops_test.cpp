// bootsim on PE files that would take the host down: each boot loads one from disk, and each
// ends with the report naming the image and the offset of the instruction that stopped it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tests/common/mini_pe.h"
#include "tests/tools/bootsim/run_bootsim.h"

namespace {

using bootsim_test::Bootsim;
using bootsim_test::Outcome;

// Writes tiny PE images made of raw machine code to a temporary directory, lists them as the boots
// of one YAML description and runs bootsim on it once. The images loop for ever, hit an illegal
// instruction with the stack pointer cleared, recurse without end or hit a breakpoint, and a good
// image follows them. The report is then cut into boot blocks, matched to the case table by
// position, so the boots must be listed in table order.
TEST(BootsimNativeStops, EachPeFileEndsItsBootWithTheImageAndOffsetInTheReport) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer installs its own SIGSEGV handler and holds the address range native images "
                  "fault on";
#endif
  char dir[] = "/tmp/bootsim-nativeXXXXXX";
  const std::string tmp = mkdtemp(dir);
  const struct {
    const char *file;
    // The code starts at image offset 0x1000. EB FE jumps back 2 bytes onto itself, and E8 FB FF
    // FF FF is a 5-byte call with displacement -5, so it calls 0x1000 again. In badstack, 31 E4
    // zeroes the stack pointer first, which puts ud2 at 0x1002.
    std::vector<uint8_t> code;
    const char *stop; // the boot's step result
  } cases[] = {
      {"spin", {0xEB, 0xFE}, "spin.efi+0x1000 (jmp 0x1000): ran for 1 s of host CPU time"},
      {"badstack", {0x31, 0xE4, 0x0F, 0x0B}, "badstack.efi+0x1002 (ud2): invalid opcode"},
      {"recurse", {0xE8, 0xFB, 0xFF, 0xFF, 0xFF}, "recurse.efi+0x1000 (call 0x1000): stack overflow"},
      {"trap", {0x90, 0xCC}, "trap.efi+0x1001 (int3): breakpoint"},
  };
  std::string description = "name: native stops\nnative: {cpu-seconds: 1}\nboots:\n";
  for (const auto &c : cases) {
    std::vector<uint8_t> file = mini_pe::MiniImage(c.code);
    // The temporary stream closes at the end of the statement, so the image is complete on disk
    // before bootsim runs.
    std::ofstream(tmp + "/" + c.file + ".efi", std::ios::binary)
        .write(reinterpret_cast<const char *>(file.data()), (std::streamsize)file.size());
    description += std::string("  - {name: ") + c.file + ", drivers: [\"" + tmp + "/" + c.file + ".efi\"]}\n";
  }
  // A well-behaved image last: the boots after the stops still run.
  std::vector<uint8_t> fine = mini_pe::MiniImage();
  std::ofstream(tmp + "/fine.efi", std::ios::binary)
      .write(reinterpret_cast<const char *>(fine.data()), (std::streamsize)fine.size());
  description += "  - {name: fine, drivers: [\"" + tmp + "/fine.efi\"]}\n";
  std::ofstream(tmp + "/stops.yaml") << description;

  Outcome r = Bootsim(tmp + "/stops.yaml");
  EXPECT_EQ(r.status, 0) << r.err;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const std::string boot = "== Boot " + std::to_string(i + 1) + " of 5: " + cases[i].file + " ==";
    size_t at = r.out.find(boot);
    ASSERT_NE(at, std::string::npos) << boot << "\n" << r.out;
    size_t next = r.out.find("== Boot ", at + boot.size());
    std::string block = r.out.substr(at, next - at);
    EXPECT_NE(block.find(std::string("hung: native image stopped at ") + cases[i].stop), std::string::npos) << block;
    const std::string offset = cases[i].stop;
    // An offset such as 0x1002 is six characters long, so "badstack.efi+0x1002 (ud2)..." gives
    // Image=badstack.efi and Offset=0x1002.
    EXPECT_NE(block.find("PROBLEM NativeImage(Image=" + offset.substr(0, offset.find('+')) +
                         ", Offset=" + offset.substr(offset.find('+') + 1, 6)),
              std::string::npos)
        << block;
  }
  size_t last = r.out.find("== Boot 5 of 5: fine ==");
  ASSERT_NE(last, std::string::npos) << r.out;
  EXPECT_NE(r.out.find("fine.efi: load EFI_SUCCESS, entry point EFI_SUCCESS", last), std::string::npos) << r.out;
  // One problem for each of the four stopped images.
  EXPECT_NE(r.out.find("  problems the firmware found: 4\n"), std::string::npos) << r.out;
  std::system(("rm -rf " + tmp).c_str());
}

} // namespace
