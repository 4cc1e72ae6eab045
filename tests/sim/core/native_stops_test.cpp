// Native code that would take the host down: a spin that never touches the hardware, a fault on
// a stack pointer that is garbage, a runaway recursion and a breakpoint each stop the boot as a
// problem naming the image and the offset of the instruction, and the firmware goes on.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "sim/core/firmware.h"
#include "sim/core/native.h"
#include "tests/common/mini_pe.h"

namespace {

struct Stop {
  bool stopped = false;
  std::string reason;
  std::vector<std::string> problems;
};

Stop RunCode(sim::Firmware &fw, const std::vector<uint8_t> &code) {
  Stop s;
  std::vector<uint8_t> file = mini_pe::MiniImage(code);
  EFI_HANDLE image = nullptr;
  EFI_STATUS st = fw.BootServices()->LoadImage(FALSE, fw.CoreImageHandle(), nullptr, file.data(), file.size(), &image);
  if (EFI_ERROR(st)) {
    ADD_FAILURE() << fw.LastLoadError();
    return s;
  }
  try {
    fw.StartImage(image);
  } catch (const sim::BootHung &h) {
    s.stopped = true;
    s.reason = h.Reason;
  }
  for (const sim::TraceRecord *p : fw.trace().Problems()) {
    s.problems.push_back(p->Text());
  }
  return s;
}

class NativeStops : public ::testing::Test {
protected:
  void SetUp() override {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves 0x8fff7000-0x2008fff6fff as its shadow gap, which holds the MMIO "
                    "windows a native image faults on, and installs its own SIGSEGV handler";
#endif
  }
};

TEST_F(NativeStops, EachStopsTheBootNamingTheImageAndTheInstructionThatTrapped) {
  const struct {
    const char *what;
    std::vector<uint8_t> code;
    const char *where, *reason;
  } cases[] = {
      {"jmp $", {0xEB, 0xFE}, "buffer.efi+0x1000 (jmp 0x1000)", "of host CPU time without returning"},
      {"xor esp, esp; ud2", {0x31, 0xE4, 0x0F, 0x0B}, "buffer.efi+0x1002 (ud2)", "invalid opcode"},
      {"call $", {0xE8, 0xFB, 0xFF, 0xFF, 0xFF}, "buffer.efi+0x1000 (call 0x1000)", "stack overflow"},
      {"nop; int3", {0x90, 0xCC}, "buffer.efi+0x1001 (int3)", "breakpoint"},
      {"nop; int 3", {0x90, 0xCD, 0x03}, "buffer.efi+0x1001 (int 3)", "breakpoint"},
      // A function that loads before its port read faults in the image, not in a copy of it.
      {"xor ecx, ecx; call f; ret; f: mov eax, [rcx]; in eax, dx; ret",
       {0x31, 0xC9, 0xE8, 0x01, 0x00, 0x00, 0x00, 0xC3, 0x8B, 0x01, 0xED, 0xC3},
       "buffer.efi+0x1008 (mov eax, dword ptr [rcx])",
       "access to 0x0,"},
  };
  sim::Firmware fw;
  fw.SetNativeCpuLimit(300000000);
  for (const auto &c : cases) {
    Stop s = RunCode(fw, c.code);
    ASSERT_TRUE(s.stopped) << c.what;
    EXPECT_NE(s.reason.find(std::string("native image stopped at ") + c.where + ": "), std::string::npos)
        << c.what << ": " << s.reason;
    EXPECT_NE(s.reason.find(c.reason), std::string::npos) << c.what << ": " << s.reason;
    ASSERT_FALSE(s.problems.empty()) << c.what;
    EXPECT_NE(s.problems.back().find("NativeImage"), std::string::npos) << s.problems.back();
    EXPECT_NE(s.problems.back().find("Offset=0x100"), std::string::npos) << s.problems.back();
  }
  // The firmware still runs images after all that.
  Stop fine = RunCode(fw, {0x31, 0xC0, 0xC3});
  EXPECT_FALSE(fine.stopped) << fine.reason;
}

// A port read at every level of a runaway recursion: served on the image's stack while there
// is room, trapped below that, and the overflow still stops the boot naming the image.
TEST_F(NativeStops, ARecursionThatReadsAPortAtEveryLevelStopsAtTheOverflow) {
  sim::Firmware fw;
  const uint64_t traps = sim::NativeTrapsServed(), served = sim::NativeSitesServed();
  // l: call f; call l; f: in eax, dx; ret
  Stop s = RunCode(fw, {0xE8, 0x05, 0x00, 0x00, 0x00, 0xE8, 0xF6, 0xFF, 0xFF, 0xFF, 0xED, 0xC3});
  ASSERT_TRUE(s.stopped);
  EXPECT_NE(s.reason.find("native image stopped at buffer.efi+0x100"), std::string::npos) << s.reason;
  EXPECT_NE(s.reason.find("stack overflow"), std::string::npos) << s.reason;
  EXPECT_GT(sim::NativeSitesServed() - served, 1000u);
  EXPECT_GT(sim::NativeTrapsServed() - traps, 0u);
  EXPECT_FALSE(RunCode(fw, {0x31, 0xC0, 0xC3}).stopped);
}

// A loop that does nothing but read a port spends its time in the model: that time is the
// image's, and the watchdog stops it.
TEST_F(NativeStops, ALoopOfPortReadsRunsOutOfTime) {
  sim::Firmware fw;
  fw.SetNativeCpuLimit(300000000);
  // l: call f; jmp l; f: in eax, dx; ret
  Stop s = RunCode(fw, {0xE8, 0x02, 0x00, 0x00, 0x00, 0xEB, 0xF9, 0xED, 0xC3});
  ASSERT_TRUE(s.stopped);
  EXPECT_NE(s.reason.find("native image stopped at buffer.efi+0x100"), std::string::npos) << s.reason;
  EXPECT_NE(s.reason.find("of host CPU time without returning"), std::string::npos) << s.reason;
  EXPECT_FALSE(RunCode(fw, {0x31, 0xC0, 0xC3}).stopped);
}

// The budget counts the time an image runs on its own: ticks with a crossing of the firmware
// boundary between them, or in host code, start it again.
TEST(NativeWatchdog, CountsOnlyTheTimeAnImageRunsWithoutACrossing) {
  const uint64_t tick = sim::kNativeWatchdogTickNs, budget = 3 * tick;
  auto ticks_until_expiry = [&](const std::function<void(int)> &between) {
    sim::NativeWatchdogExpired(false, budget);
    for (int i = 1; i <= 20; ++i) {
      between(i);
      if (sim::NativeWatchdogExpired(true, budget)) {
        return i;
      }
    }
    return 0;
  };
  EXPECT_EQ(3, ticks_until_expiry([](int) {}));
  EXPECT_EQ(0, ticks_until_expiry([](int) { sim::NoteFirmwareCrossing(); }));
  EXPECT_EQ(0, ticks_until_expiry([&](int i) {
              if (i % 2 == 0) {
                sim::NativeWatchdogExpired(false, budget);
              }
            }));
  // A crossing after the second tick: three more ticks from there.
  EXPECT_EQ(5, ticks_until_expiry([](int i) {
              if (i == 3) {
                sim::NoteFirmwareCrossing();
              }
            }));
}

} // namespace
