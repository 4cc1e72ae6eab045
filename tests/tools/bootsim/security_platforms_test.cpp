// bootsim on the two security platforms: each capsule boot's verdict and reason, and the board
// straps of the allow-list boots.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/common/platform_report.h"

namespace {

// Runs bootsim once per platform description and checks the text report boot by boot. The helper
// returns the report and the exit status, and each test stops at once if the status is not 0. The
// tables list, in boot order, the pieces of text each boot's block must contain; the position in
// the table is the only link to the boot, so a new boot in a description needs its row in the same
// place.
std::string RunBootsim(const std::string &description, int *status) {
  char dir[] = "/tmp/bootsim-securityXXXXXX";
  std::string tmp = mkdtemp(dir);
  std::string cmd =
      "cd " SOURCE_ROOT " && " BIN_DIR "/bootsim --out " + tmp + " " + description + " >" + tmp + "/report 2>&1";
  // Standard error goes into the same file as the report, so a failed run's messages appear in the
  // test's failure output.
  int rc = std::system(cmd.c_str());
  *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  std::ifstream in(tmp + "/report");
  std::stringstream ss;
  ss << in.rdbuf();
  // The report has already been copied into the string stream, so the directory can go.
  std::system(("rm -rf " + tmp).c_str());
  return ss.str();
}

TEST(SecurityPlatforms, CapsuleBootsEndWithTheirVerdicts) {
  int status = -1;
  std::string r = RunBootsim("platforms/capsule.yaml", &status);
  ASSERT_EQ(status, 0) << r;
  // The second boot shows that an equal version counts as a rollback: image 41 against running 41
  // is refused. Its 5 s message accounts for the whole 5000 ms of virtual time.
  const std::vector<std::vector<std::string>> boots = {
      {"verdict: accepted: newer, capable and the digest matches", "reset: none", "still there"},
      {"verdict: rejected: rollback (image 41 W is not newer than the running 41 W)", "reset: shutdown",
       "|Secure Flash Authentication failed!", "message shown for 5 s, then shutdown",
       "CapsuleUpdateData, CapsuleUpdateDataHDD: deleted", "virtual time: 5000.000000 ms"},
      {"verdict: rejected: capability (policy requires 0x5, image offers 0x4)", "reset: shutdown"},
      {"verdict: rejected: digest (the capsule's differs from the policy's)", "reset: shutdown"},
      {"region \"Bios\" of a $TFH package (header at 0x1000, the one at 0x0 lists oversized regions)",
       "verdict: accepted", "reset: none"},
  };
  for (size_t i = 0; i < boots.size(); ++i) {
    // Boots are numbered from 1 in the report, while the table starts at 0.
    std::string b = BootBlock(r, (int)i + 1);
    ASSERT_FALSE(b.empty()) << r;
    for (const std::string &want : boots[i]) {
      EXPECT_NE(b.find(want), std::string::npos) << want << "\n" << b;
    }
    EXPECT_EQ(b.find("host firmware expected"), std::string::npos) << b;
    EXPECT_EQ(b.find("problems found"), std::string::npos) << b;
  }
}

TEST(SecurityPlatforms, AllowListBootsEndWithTheirVerdicts) {
  int status = -1;
  std::string r = RunBootsim("platforms/allow-list.yaml", &status);
  ASSERT_EQ(status, 0) << r;
  // The strap value reads the four digits as binary, highest first: 0 0 1 0 is 2 and arms the
  // check, 0 1 0 0 is 4 and does not. The wait is a count of 100 ms polls, so 3 give 0.3 s and 70
  // give 7.0 s.
  const std::vector<std::vector<std::string>> boots = {
      {"read 0 0 1 0 (value 2): the check is armed", "handed over: slot 1 0x8086A001/0xFFFFFFFF at 0.0 s",
       "verdict: settled at 0.3 s", "waited: 0.3 s (3 x 100 ms)", "reset: none"},
      {"verdict: none", "waited: 7.0 s (70 x 100 ms)", "reset: cold"},
      {"waited: 7.0 s",
       "ReportError(0x90000002, 0x018C1802, 2, 20, bootpolicy, \"1010\", \"1802: Unauthorized network "
       "card is plugged in - Power off and remove the network card.\", null) -> stopped the boot",
       "halted: the error report service stopped the boot"},
      {"verdict: none (the service never settles)", "waited: 7.0 s", "-> EFI_SUCCESS", "reset: none"},
      {"boot mode: 0x5", "waited: 7.0 s", "reset: none"},
      {"read 0 1 0 0 (value 4): the check is not armed", "waited: 0.0 s (0 x 100 ms)", "reset: none"},
  };
  for (size_t i = 0; i < boots.size(); ++i) {
    std::string b = BootBlock(r, (int)i + 1);
    ASSERT_FALSE(b.empty()) << r;
    for (const std::string &want : boots[i]) {
      EXPECT_NE(b.find(want), std::string::npos) << want << "\n" << b;
    }
  }
  // Boot 5 waits the full 7.0 s as boot 3 does, but must not report an error for it.
  EXPECT_EQ(BootBlock(r, 5).find("ReportError"), std::string::npos);
  EXPECT_EQ(r.find("problems found"), std::string::npos) << r;
}

} // namespace
