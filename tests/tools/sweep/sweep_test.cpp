// The sweep tool on a driver that hangs on one failing path, leaks on another and crashes on a
// third and on a short variable: each fault is found and counted, the sweep goes on after each,
// and the exit status says so.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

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
  // One file per test process: CTest runs the tests of this file side by side.
  std::string path = ::testing::TempDir() + "/sloppy-" + std::to_string(getpid()) + ".yaml";
  std::ofstream(path) << "name: sloppy\ndrivers: [" << SLOPPY_DRIVER << "]\n"
                      << "variables: [{name: SloppyCount, guid: 0F3E6A52-8C1D-4B7A-9E21-3D5C7B9A1E04, size: 4}]\n"
                      << "boots: [~, ~]\n";
  return path;
}

// Each fault is taken at its own call in its own boot, however many runs go side by side: the
// driver's three allocations fail in both boots, and before the first its variable is cut short
// (3 lengths), made longer, garbled, given other attributes and deleted (16 faults).
TEST(Sweep, EveryFaultIsTriedAndHangsLeaksAndCrashesAreCounted) {
  for (const char *jobs : {"1", "3"}) {
    SCOPED_TRACE(jobs);
    Output out = RunSweep(std::string("--jobs ") + jobs + " --timeout 1 " + Description());
    EXPECT_EQ(out.status, 1) << out.text;
    for (std::string at : {"boot 1", "boot 2"}) {
      EXPECT_NE(
          out.text.find("LEAK     " + at + ": pool allocation 2 of 3 fails: " + at +
                        ": sloppy_driver leaves 1 pool or page blocks that nothing reaches (0 without the fault)"),
          std::string::npos)
          << out.text;
      EXPECT_NE(out.text.find("CRASH    " + at + ": pool allocation 3 of 3 fails"), std::string::npos) << out.text;
      EXPECT_NE(out.text.find("HANG     " + at + ": pool allocation 1 of 3 fails"), std::string::npos) << out.text;
    }
    for (const char *cut : {"1", "2", "3"}) {
      EXPECT_NE(out.text.find(std::string("CRASH    boot 1: \"SloppyCount\" cut to ") + cut + " of 4 bytes"),
                std::string::npos)
          << out.text;
    }
    EXPECT_NE(out.text.find("22 faults injected, 5 crashes, 2 leaks, 2 problems"), std::string::npos) << out.text;
  }
}

// The faults a run would inject, one "FAULT ..." line each.
std::vector<std::string> Listed(const std::string &args) {
  Output out = RunSweep("--list " + args);
  EXPECT_EQ(out.status, 0) << out.text;
  std::vector<std::string> faults;
  std::istringstream lines(out.text);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("FAULT ", 0) == 0) {
      faults.push_back(line);
    }
  }
  return faults;
}

// Shards of a sweep of two descriptions (a laptop with wake-on-LAN and a small one) together hold every
// fault of the whole sweep exactly once, whatever the number of shards.
TEST(Sweep, ShardsTogetherAreExactlyTheWholeSweep) {
  std::string both = std::string(SOURCE_ROOT) + "/platforms/wake-on-lan.yaml " + Description();
  std::vector<std::string> whole = Listed(both);
  ASSERT_GT(whole.size(), 100u);
  for (size_t n : {1, 2, 3, 7}) {
    std::multiset<std::string> seen;
    for (size_t k = 1; k <= n; ++k) {
      std::vector<std::string> part = Listed("--shard " + std::to_string(k) + "/" + std::to_string(n) + " " + both);
      EXPECT_LE(part.size(), whole.size() / n + 1) << k << "/" << n;
      seen.insert(part.begin(), part.end());
    }
    EXPECT_EQ(seen, std::multiset<std::string>(whole.begin(), whole.end())) << n << " shards";
  }
  for (const char *bad : {"0/2", "3/2", "1/0", "1", "a/b", "1/2x"}) {
    EXPECT_EQ(RunSweep(std::string("--list --shard ") + bad + " " + Description()).status, 1) << bad;
  }
}

// Without the cap every allocation of every boot fails once; with it, past the first 200 only new
// callers, types and sizes (and the last) do.
TEST(Sweep, FullFailsEveryAllocation) {
  std::string laptop = std::string(SOURCE_ROOT) + "/platforms/laptop.yaml";
  std::vector<std::string> capped = Listed("--mode alloc " + laptop);
  std::vector<std::string> full = Listed("--mode alloc --full " + laptop);
  EXPECT_GT(full.size(), capped.size());
  std::set<std::string> all(full.begin(), full.end());
  EXPECT_EQ(all.size(), full.size());
  for (const std::string &f : capped) {
    EXPECT_TRUE(all.count(f)) << f;
  }
  // "boot 1: pool allocation N of CALLS fails" for every N from 1 to CALLS.
  size_t calls = 0, boot1 = 0;
  for (const std::string &f : full) {
    if (f.find("boot 1: pool allocation ") != std::string::npos) {
      ++boot1;
      calls = std::stoul(f.substr(f.find(" of ") + 4));
    }
  }
  EXPECT_GT(calls, 200u);
  EXPECT_EQ(boot1, calls);
}

// The description the whole-boot fuzzing starts from: its sequence has the drivers read every
// variable an operating system can write, so the sweep garbles each of them before a boot that
// reads it.
TEST(Sweep, TheOsVariablesDescriptionHasEveryOsWrittenVariableRead) {
  std::string listed;
  for (const std::string &f : Listed("--mode variables " + std::string(SOURCE_ROOT) + "/platforms/os-variables.yaml")) {
    listed += f + "\n";
  }
  for (const char *name : {"Boot0000", "BootOrder", "Driver0001", "Driver0002", "DriverOrder", "VWO", "VirellWolInfo",
                           "VirellSecurityConfig", "VirellWmaSupport", "VirellSecureFlashSecurityPolicy"}) {
    EXPECT_NE(listed.find("boot 1: \"" + std::string(name) + "\" "), std::string::npos) << name << "\n" << listed;
  }
  // The wake state the first boot stored is read on the resume from hibernation, the second.
  EXPECT_NE(listed.find("boot 2: \"VirellWolInfo\" filled with 0xFF"), std::string::npos) << listed;
}

TEST(Sweep, ADescriptionThatDoesNotRunIsRefused) {
  std::string path = ::testing::TempDir() + "/broken.yaml";
  std::ofstream(path) << "machine: [\n";
  Output out = RunSweep(path);
  EXPECT_EQ(out.status, 2) << out.text;
}

} // namespace
