// bootsim on the default laptop and on a refused description.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "tests/tools/bootsim/run_bootsim.h"

namespace {

using bootsim_test::Bootsim;
using bootsim_test::Outcome;

TEST(Bootsim, BootsTheDefaultLaptopAndWritesTheConsole) {
  char dir[] = "/tmp/bootsim-outXXXXXX";
  std::string out = mkdtemp(dir);
  Outcome r = Bootsim("--out " + out + " platforms/laptop.yaml");
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  // The laptop boots at least twice, the first boot ending in a reset.
  for (const char *want : {"== Boot 1 of ", "== Boot 2 of ", "bootpolicy: load EFI_SUCCESS, entry point EFI_SUCCESS",
                           "  reset: warm", "groups signalled:", "EFI_EVENT_GROUP_READY_TO_BOOT",
                           "virtual time:", "Non-volatile variables after the last boot", "\"PlatformLang\""}) {
    EXPECT_NE(r.out.find(want), std::string::npos) << "missing '" << want << "' in\n" << r.out;
  }
  std::ifstream console(out + "/console.txt");
  EXPECT_TRUE(console.good());
  std::system(("rm -rf " + out).c_str());
}

TEST(Bootsim, RefusedDescriptionExitsTwoWithTheLine) {
  char path[] = "/tmp/bootsim-badXXXXXX.yaml";
  int fd = mkstemps(path, 5);
  ASSERT_GE(fd, 0);
  const char text[] = "name: bad\nmachine:\n  processors: many\n";
  ASSERT_EQ(write(fd, text, sizeof text - 1), (ssize_t)(sizeof text - 1));
  close(fd);
  Outcome r = Bootsim(path);
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find(std::string(path) + ":3: 'many' is not a number"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
  unlink(path);
  EXPECT_EQ(Bootsim("--help").status, 0);
}

// A report is a function of the description and the images alone: two runs of every platform
// under platforms/ (each its own process, with its own address layout) print the same bytes.
TEST(Bootsim, EveryPlatformGivesTheSameReportOnEveryRun) {
  int platforms = 0;
  for (const auto &entry : std::filesystem::directory_iterator(SOURCE_ROOT "/platforms")) {
    if (entry.path().extension() != ".yaml") {
      continue;
    }
    ++platforms;
    std::string file = "platforms/" + entry.path().filename().string();
    Outcome first = Bootsim(file);
    Outcome second = Bootsim(file);
    ASSERT_EQ(first.status, 0) << file << "\n" << first.err;
    EXPECT_EQ(first.out, second.out) << file;
    // Addresses in the report are the firmware's own, in its model of physical memory.
    std::smatch host;
    EXPECT_FALSE(std::regex_search(first.out, host, std::regex("0x(55|56|7F)[0-9A-Fa-f]{10}\\b")))
        << file << ": a host address in the report: " << host.str();
  }
  EXPECT_GT(platforms, 0);
}

// The description bench/callgrind_boot.sh counts a boot without the screen by still runs, and
// shows no screen.
TEST(Bootsim, TheBenchDescriptionWithoutTheScreenRuns) {
  Outcome r = Bootsim("bench/no-screen.yaml");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("screens shown: 0"), std::string::npos) << r.out;
}

// A warm or cold reset returns device registers to their power-on values: every boot of the
// default laptop finds the compatible revision ids unset (0x21 before, 0x1D after the PCH's).
TEST(Bootsim, EveryBootAfterAResetFindsTheRevisionIdsAtTheirPowerOnValues) {
  Outcome r = Bootsim("platforms/laptop.yaml");
  ASSERT_EQ(r.status, 0) << r.err;
  auto count = [&](const std::string &what) {
    size_t n = 0;
    for (size_t at = r.out.find(what); at != std::string::npos; at = r.out.find(what, at + 1)) {
      ++n;
    }
    return n;
  };
  size_t boots = count("\n== Boot ");
  ASSERT_GE(boots, 2u);
  EXPECT_EQ(count("\"Disabled\""), 0u) << r.out;
  EXPECT_EQ(count("\"Enabled \" unset"), 2 * boots) << r.out; // PCH and system agent
  EXPECT_EQ(count("build 0x21\n"), boots) << r.out;           // the PCH's original value
  EXPECT_EQ(count("build 0x1D\n"), boots) << r.out;           // and its new one
}

TEST(Bootsim, FindsItsDefaultLaptopFromAnyFolderAndNamesWhatIsWrongWithItsArguments) {
  int rc = std::system("cd / && " BIN_DIR "/bootsim >/dev/null 2>&1");
  EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0) << "bootsim run from / without a description";
  Outcome out = Bootsim("--out");
  EXPECT_EQ(out.status, 1);
  EXPECT_NE(out.err.find("--out needs a folder"), std::string::npos) << out.err;
  Outcome missing = Bootsim("no/such.yaml");
  EXPECT_EQ(missing.status, 2);
  EXPECT_NE(missing.err.find("no/such.yaml:0: cannot read the file: No such file or directory"), std::string::npos)
      << missing.err;
}

// A description or a driver image that is not a regular file is refused before anything runs:
// a FIFO would be waited on forever, /dev/zero never ends, a directory or /dev/null holds no image.
TEST(Bootsim, FilesThatAreNotRegularOrTooLargeAreRefusedBeforeAnythingRuns) {
  char dir[] = "/tmp/bootsim-filesXXXXXX";
  const std::string tmp = mkdtemp(dir);
  ASSERT_EQ(0, mkfifo((tmp + "/fifo").c_str(), 0600));
  ASSERT_EQ(0, mkdir((tmp + "/folder").c_str(), 0700));
  // One byte over the limit, and sparse, so nothing is written to make it.
  std::ofstream(tmp + "/big.efi").close();
  ASSERT_EQ(0, truncate((tmp + "/big.efi").c_str(), (64 << 20) + 1));
  const struct {
    std::string path, kind;
  } cases[] = {
      {tmp + "/fifo", "a FIFO"},
      {tmp + "/folder", "a directory"},
      {"/dev/null", "a character device"},
      {"/dev/zero", "a character device"},
  };
  const std::string description = tmp + "/driver.yaml";
  auto with_driver = [&](const std::string &path) {
    std::ofstream(description) << "name: one driver\ndrivers:\n  - \"" << path << "\"\n";
    return Bootsim(description);
  };
  for (const auto &c : cases) {
    Outcome as_description = Bootsim(c.path);
    EXPECT_EQ(as_description.status, 2) << c.path;
    EXPECT_NE(as_description.err.find(c.path + ":0: the description is " + c.kind + ", not a regular file"),
              std::string::npos)
        << as_description.err;
    EXPECT_EQ(as_description.out, "");
    Outcome as_driver = with_driver(c.path);
    EXPECT_EQ(as_driver.status, 2) << c.path;
    EXPECT_NE(as_driver.err.find(description + ":3: driver image '" + c.path + "' (" + c.path + ") is " + c.kind +
                                 ", not a regular file"),
              std::string::npos)
        << as_driver.err;
    EXPECT_EQ(as_driver.out, "");
  }
  Outcome big = with_driver(tmp + "/big.efi");
  EXPECT_EQ(big.status, 2);
  EXPECT_NE(
      big.err.find(description + ":3: driver image '" + tmp + "/big.efi' (" + tmp + "/big.efi) is larger than 64 MiB"),
      std::string::npos)
      << big.err;
  Outcome gone = with_driver(tmp + "/gone.efi");
  EXPECT_EQ(gone.status, 2);
  EXPECT_NE(gone.err.find(description + ":3: no driver image '" + tmp + "/gone.efi'"), std::string::npos) << gone.err;
  std::system(("rm -rf " + tmp).c_str());
}

TEST(Bootsim, TheSummaryCountsTheScreensTheBootsShowed) {
  Outcome r = Bootsim("platforms/laptop.yaml");
  ASSERT_EQ(r.status, 0) << r.err;
  size_t summary = r.out.find("== Summary ==");
  ASSERT_NE(summary, std::string::npos) << r.out;
  size_t screens = 0;
  std::regex note("\n +screen [0-9]+:\n");
  for (auto it = std::sregex_iterator(r.out.begin(), r.out.begin() + (long)summary, note); it != std::sregex_iterator();
       ++it) {
    ++screens;
  }
  EXPECT_GT(screens, 0u);
  EXPECT_NE(r.out.find("screens shown: " + std::to_string(screens) + "\n", summary), std::string::npos)
      << r.out.substr(summary);
}

} // namespace
