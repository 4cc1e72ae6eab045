// The sweep tool on a driver that hangs on one failing path, leaks on another and crashes on a
// third: each fault is found and counted, the sweep goes on after each, and the exit status says so.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <string>

namespace {

struct Output {
  std::string text;
  int status = -1;
};

Output RunSweep(const std::string &args) {
  Output out;
  std::string cmd = std::string(BIN_DIR) + "/sweep " + args + " 2>&1";
  FILE *p = popen(cmd.c_str(), "r");
  if (!p) {
    return out;
  }
  std::array<char, 4096> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) {
    out.text.append(buf.data(), n);
  }
  int st = pclose(p);
  out.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return out;
}

std::string Description() {
  std::string path = ::testing::TempDir() + "/sloppy.yaml";
  std::ofstream(path) << "name: sloppy\ndrivers: [" << SLOPPY_DRIVER << "]\n";
  return path;
}

TEST(Sweep, EveryFailingAllocationIsTriedAndHangsLeaksAndCrashesAreCounted) {
  Output out = RunSweep("--mode alloc --timeout 1 " + Description());
  EXPECT_EQ(out.status, 1) << out.text;
  EXPECT_NE(out.text.find("LEAK     boot 1: pool allocation 2 of 3 fails: boot 1: the drivers hold 1 pool or page "
                          "blocks at the end, 0 without the fault: sloppy_driver 1"),
            std::string::npos)
      << out.text;
  EXPECT_NE(out.text.find("CRASH    boot 1: pool allocation 3 of 3 fails"), std::string::npos) << out.text;
  EXPECT_NE(out.text.find("HANG     boot 1: pool allocation 1 of 3 fails"), std::string::npos) << out.text;
  EXPECT_NE(out.text.find("3 faults injected, 1 crashes, 1 leaks, 1 problems"), std::string::npos) << out.text;
}

TEST(Sweep, ADescriptionThatDoesNotRunIsRefused) {
  std::string path = ::testing::TempDir() + "/broken.yaml";
  std::ofstream(path) << "machine: [\n";
  Output out = RunSweep(path);
  EXPECT_EQ(out.status, 2) << out.text;
}

} // namespace
