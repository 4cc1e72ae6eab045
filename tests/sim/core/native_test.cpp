// Native images: a PE32+ test image built with the EFI toolchain performs every kind of hardware
// access through the real x64 HAL; the host firmware serves each from the machine model, carries
// a reset or an Exit through the image's frames, and stops the boot on what it cannot serve.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <x86intrin.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <functional>
#include <set>
#include <string>

#include "sim/core/firmware.h"
#include "sim/core/native.h"
#include "sim/machine/machine.h"
#include "uefi/protocol/loaded_image.h"

namespace {

const EFI_GUID gResults = {0x6e0a9d41, 0x57c3, 0x4b1e, {0x9a, 0x2d, 0x11, 0x70, 0x3c, 0x5e, 0x88, 0x01}};
const std::string kProbe = std::string(EFI_TEST_DIR) + "/native_probe.efi";

std::vector<char> ReadBytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), {});
}

class NativeImage : public ::testing::Test {
protected:
  void SetUp() override {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves 0x8fff7000-0x2008fff6fff as its shadow gap, which holds the MMIO "
                    "windows a native image faults on, and installs its own SIGSEGV handler";
#endif
    struct stat sb;
    if (::stat(kProbe.c_str(), &sb) != 0) {
      GTEST_SKIP() << "the EFI test image is not built (EFI_IMAGES=OFF)";
    }
    Fresh();
  }

  // A new boot: a firmware of its own, with the probe's ports.
  void Fresh() {
    fw_.reset();
    fw_ = std::make_unique<sim::Firmware>();
    sim::Machine &m = fw_->machine();
    m.ClaimIo(0x510, 4, [this](uint16_t, uint32_t) -> uint64_t { return mode_; }, {});
    m.ClaimIo(0x514, 4, [this](uint16_t, uint32_t) -> uint64_t { return arg_; }, {});
    m.ClaimIo(0xCF9, 1, {}, [this](uint16_t, uint32_t, uint64_t) {
      fw_->RuntimeServices()->ResetSystem(EfiResetCold, EFI_SUCCESS, 0, nullptr);
    });
  }

  // Loads and starts the probe in the given mode.
  EFI_STATUS Run(uint32_t mode) {
    mode_ = mode;
    EFI_HANDLE image = nullptr;
    EFI_STATUS st = fw_->LoadHostImage(kProbe, &image);
    if (EFI_ERROR(st)) {
      ADD_FAILURE() << fw_->LastLoadError();
      return st;
    }
    last_image_ = image;
    return fw_->StartImage(image);
  }

  // Where the image loaded last is mapped.
  const void *LastBase() {
    const EFI_GUID loaded_image = EFI_LOADED_IMAGE_PROTOCOL_GUID;
    auto *li = static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(fw_->Interface(last_image_, loaded_image));
    return li ? li->ImageBase : nullptr;
  }

  std::unique_ptr<sim::Firmware> fw_;
  EFI_HANDLE last_image_ = nullptr;
  uint32_t mode_ = 0, arg_ = 0;
};

TEST_F(NativeImage, HardwareInstructionsAreServedByTheMachine) {
  sim::Machine &m = fw_->machine();
  m.SetTscHz(1000000000ull);
  m.SetPlatformStatus(0xBEEF);
  m.SetMsrAll(0x199, 0);
  m.SetCpuid(7, 0, {0x11111111, 0x22222222, 0x33333333, 0x44444444});
  sim::PciFunction &host_bridge = m.AddPciDevice(sim::Bdf(0, 0, 0), 0x8086, 0x5904);
  host_bridge.RawWrite(8, 1, 0x02);
  ASSERT_EQ(EFI_SUCCESS, Run(0));

  std::vector<EFI_HANDLE> handles = fw_->HandlesWith(gResults);
  ASSERT_EQ(1u, handles.size());
  const uint64_t *r = static_cast<const uint64_t *>(fw_->Interface(handles[0], gResults));
  EXPECT_EQ(0xA5u, r[0]); // CMOS upper bank through ports 0x72/0x73
  EXPECT_EQ(m.Cmos(1, 0x55), 0xA5);
  EXPECT_EQ(0xBEEFu, r[1]);
  EXPECT_EQ(0x1234567800001F00ull, r[2]);
  EXPECT_EQ(0x2222222211111111ull, r[3]); // CPUID leaf 7 subleaf 0 from the model, not the host
  EXPECT_EQ(0x4444444433333333ull, r[4]);
  // 1000 pauses between two TSC reads: the virtual time the model lets pass for the same
  // accesses through the host HAL.
  sim::Machine same;
  same.SetTscHz(1000000000ull);
  uint64_t tsc_start = same.ReadTsc();
  for (int i = 0; i < 1000; ++i) {
    same.Pause();
  }
  EXPECT_EQ(same.ReadTsc() - tsc_start, r[6] - r[5]);
  EXPECT_GE(r[6] - r[5], 10000u);
  EXPECT_EQ(0x59048086u, r[7]);
  EXPECT_EQ(0x5904u, r[8]);
  EXPECT_EQ(0x02u, r[9]);
  EXPECT_EQ(0xCAFEF00Du, r[10]);
  EXPECT_EQ(0x1234F099u, r[11]); // narrow stores merge into the 32-bit sideband register
  EXPECT_EQ(0x1234F099u, m.Sideband32(0xAF, 0x500));
  bool msr_written = false;
  for (const sim::MachineWrite &w : m.writes()) {
    msr_written |= w.kind == sim::MachineWrite::kMsr && w.address == 0x199 && w.value == 0x1234567800001F00ull;
  }
  EXPECT_TRUE(msr_written);
  // The host's own clock still works while a native image is mapped (its TSC reads are
  // single-stepped with the TSC enabled).
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_GE(std::chrono::steady_clock::now(), t0);
  for (const sim::TraceRecord *p : fw_->trace().Problems()) {
    ADD_FAILURE() << p->Text();
  }
}

// A file path the way a Driver#### option names it: the driver directory and suffix the platform
// chose turn "\EFI\Drivers\native_probe.efi" into the PE32+ file, run natively.
TEST_F(NativeImage, LoadImageByFilePathFindsTheEfiFile) {
  fw_->SetDriverImages(EFI_TEST_DIR, ".efi");
  const std::u16string name = u"\\EFI\\Drivers\\native_probe.efi";
  std::vector<uint8_t> path;
  const size_t node = 4 + 2 * (name.size() + 1);
  path.insert(path.end(), {0x04, 0x04, (uint8_t)node, (uint8_t)(node >> 8)});
  for (char16_t c : name) {
    path.push_back((uint8_t)c);
    path.push_back((uint8_t)(c >> 8));
  }
  path.insert(path.end(), {0, 0, 0x7F, 0xFF, 0x04, 0x00});
  EFI_HANDLE image = nullptr;
  ASSERT_EQ(EFI_SUCCESS, fw_->BootServices()->LoadImage(FALSE, fw_->CoreImageHandle(),
                                                        reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(path.data()),
                                                        nullptr, 0, &image))
      << fw_->LastLoadError();
  EXPECT_EQ("native_probe", fw_->ImageName(image));
  EXPECT_EQ(EFI_SUCCESS, fw_->StartImage(image));
  EXPECT_EQ(1u, fw_->HandlesWith(gResults).size());
}

TEST_F(NativeImage, ResetAndExitUnwindThroughTheImage) {
  // ResetSystem called by the image, and a reset done by a device the image wrote to, through a
  // served call and from a write that trapped inside a function with a frame.
  for (uint32_t mode : {1u, 4u, 9u}) {
    bool reset = false;
    try {
      Run(mode);
    } catch (const sim::BootEnded &e) {
      reset = true;
      EXPECT_EQ(mode == 1 ? EfiResetWarm : EfiResetCold, e.Type);
    }
    EXPECT_TRUE(reset) << "mode " << mode;
  }
  for (const sim::MachineWrite &w : fw_->machine().writes()) {
    EXPECT_FALSE(w.kind == sim::MachineWrite::kIo && w.address == 0x80) << "the image ran on after the reset";
  }
  EXPECT_EQ(EFI_ABORTED, Run(2));
  // After all that the image still runs, and the host's TSC is its own again after unload.
  EXPECT_EQ(EFI_SUCCESS, Run(0));
  fw_.reset();
  EXPECT_NE(__rdtsc(), 0u);
}

// The image's unwind tables come from native_probe.debug beside it. One from another build (a
// byte of its code, data or entry point not the image's) is refused, never used; an image with
// no such file beside it still loads, with no tables.
TEST_F(NativeImage, UnwindTablesComeFromTheFileOfTheSameBuildBesideIt) {
  char dir[] = "/tmp/native-companionXXXXXX";
  ASSERT_NE(nullptr, mkdtemp(dir));
  const std::string image = std::string(dir) + "/native_probe.efi",
                    companion = std::string(dir) + "/native_probe.debug";
  std::vector<char> efi = ReadBytes(kProbe);
  std::vector<char> debug = ReadBytes(std::string(EFI_TEST_DIR) + "/native_probe.debug");
  ASSERT_FALSE(efi.empty());
  ASSERT_FALSE(debug.empty());
  auto write = [](const std::string &path, const std::vector<char> &bytes) {
    FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(nullptr, f);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  };
  write(image, efi);
  auto load = [&](std::string *why) {
    sim::Firmware fw;
    EFI_HANDLE h = nullptr;
    EFI_STATUS st = fw.LoadHostImage(image, &h);
    *why = fw.LastLoadError();
    if (!EFI_ERROR(st)) {
      EXPECT_EQ(1u, fw.NativeLoads().size());
      *why = fw.NativeLoads().back().Unwind + " " + std::to_string(fw.NativeLoads().back().Functions);
    }
    return st;
  };
  std::string why;
  EXPECT_EQ(EFI_SUCCESS, load(&why));
  EXPECT_EQ("none 0", why);
  write(companion, debug);
  EXPECT_EQ(EFI_SUCCESS, load(&why));
  EXPECT_EQ(0u, why.find("native_probe.debug ")) << why;
  EXPECT_NE("native_probe.debug 0", why);

  // The first byte of each section's file data, then the entry point in the optional header.
  auto le = [&](size_t at, int n) {
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) {
      v = v << 8 | (uint8_t)debug[at + i];
    }
    return v;
  };
  size_t pe = le(0x3C, 4), table = pe + 24 + le(pe + 20, 2);
  std::vector<std::pair<std::string, size_t>> sites;
  for (size_t i = 0; i < le(pe + 6, 2); ++i) {
    std::string name(&debug[table + 40 * i], strnlen(&debug[table + 40 * i], 8));
    bool image_section = name == ".text" || name == ".data" || name == ".rdata" || name == ".reloc";
    if (image_section && le(table + 40 * i + 16, 4) != 0) {
      sites.push_back({name, le(table + 40 * i + 20, 4)});
    }
  }
  sites.push_back({"entry point", pe + 24 + 16});
  ASSERT_GE(sites.size(), 3u); // .text, .rdata and the entry point at least
  for (auto &[what, at] : sites) {
    std::vector<char> other = debug;
    other[at] ^= 0x5A;
    write(companion, other);
    EXPECT_EQ(EFI_INCOMPATIBLE_VERSION, load(&why)) << what;
    EXPECT_NE(why.find("another build"), std::string::npos) << what << ": " << why;
  }
  std::vector<char> cut(debug.begin(), debug.begin() + 0x100);
  write(companion, cut);
  EXPECT_EQ(EFI_LOAD_ERROR, load(&why));
  EXPECT_NE(why.find("unwind data file is not an image"), std::string::npos) << why;
  std::remove(companion.c_str());
  std::remove(image.c_str());
  rmdir(dir);
}

// Values the caller keeps in callee-saved registers across a call of the image's entry point,
// which the image's prolog pushed and the unwinder must take back from its frame.
__attribute__((noinline)) bool RegistersSurvive(EFI_IMAGE_ENTRY_POINT entry, EFI_HANDLE image, EFI_SYSTEM_TABLE *st) {
  uint64_t a = 0x1111, b = 0x2222, c = 0x3333, d = 0x4444, e = 0x5555, f = 0x6666;
  asm volatile("" : "+r"(a), "+r"(b), "+r"(c), "+r"(d), "+r"(e), "+r"(f));
  try {
    entry(image, st);
  } catch (const sim::BootEnded &) {
  }
  asm volatile("" : "+r"(a), "+r"(b), "+r"(c), "+r"(d), "+r"(e), "+r"(f));
  return a == 0x1111 && b == 0x2222 && c == 0x3333 && d == 0x4444 && e == 0x5555 && f == 0x6666;
}

TEST_F(NativeImage, CalleeSavedRegistersComeBackAfterAResetUnwinds) {
  mode_ = 1;
  EFI_HANDLE image = nullptr;
  ASSERT_EQ(EFI_SUCCESS, fw_->LoadHostImage(kProbe, &image));
  const EFI_GUID loaded_image = EFI_LOADED_IMAGE_PROTOCOL_GUID;
  auto *li = static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(fw_->Interface(image, loaded_image));
  ASSERT_NE(nullptr, li);
  const uint8_t *base = static_cast<const uint8_t *>(li->ImageBase);
  uint32_t pe, entry_rva;
  std::memcpy(&pe, base + 0x3C, 4);
  std::memcpy(&entry_rva, base + pe + 24 + 16, 4);
  auto entry = reinterpret_cast<EFI_IMAGE_ENTRY_POINT>(const_cast<uint8_t *>(base) + entry_rva);
  EXPECT_TRUE(RegistersSurvive(entry, image, fw_->SystemTable()));
}

TEST_F(NativeImage, WhatTheModelCannotServeStopsTheBootNamingIt) {
  // In a leaf function of the HAL, and in the entry point's own frame.
  for (uint32_t mode : {3u, 6u}) {
    try {
      Run(mode);
      ADD_FAILURE() << "the image ran on in mode " << mode;
    } catch (const sim::BootHung &h) {
      EXPECT_NE(h.Reason.find("native_probe.efi+0x"), std::string::npos) << h.Reason;
      EXPECT_NE(h.Reason.find("(mov "), std::string::npos) << h.Reason;
      EXPECT_NE(h.Reason.find(mode == 3 ? "access to 0x1000," : "access to 0x1008,"), std::string::npos) << h.Reason;
    }
  }
  EXPECT_EQ(EFI_SUCCESS, Run(0));
}

TEST_F(NativeImage, StuckPmTimerGivesNoTscTableNatively) {
  const EFI_GUID tsc_table = {0xdba6a7e3, 0xbb57, 0x4be7, {0x8a, 0xf8, 0xd5, 0x78, 0xdb, 0x7e, 0x56, 0x87}};
  // A very fast TSC keeps the bounded wait short: every timer read and pause is a trap.
  fw_->machine().SetTscHz(400000000000ull);
  fw_->machine().SetPmTimerStuck(true);
  EXPECT_EQ(EFI_SUCCESS, Run(5));
  EXPECT_EQ(nullptr, fw_->FindConfigTable(tsc_table));
  fw_->machine().SetTscHz(2400000000ull);
  fw_->machine().SetPmTimerStuck(false);
  EXPECT_EQ(EFI_SUCCESS, Run(5));
  const uint64_t *hz = static_cast<const uint64_t *>(fw_->FindConfigTable(tsc_table));
  ASSERT_NE(nullptr, hz);
  EXPECT_NEAR((double)*hz, 2.4e9 * 3580 / 3579545 * 1000, 2.4e9 * 0.0005);
}

// The timer loop polls port 0x1808 thousands of times, with a PAUSE and now and then an RDTSC
// between reads: the HAL's functions for them are called without a single trap, and the value
// comes out as when each was trapped.
TEST_F(NativeImage, HardwareCallsAreServedWithoutATrap) {
  const EFI_GUID tsc_table = {0xdba6a7e3, 0xbb57, 0x4be7, {0x8a, 0xf8, 0xd5, 0x78, 0xdb, 0x7e, 0x56, 0x87}};
  fw_->machine().SetTscHz(2400000000ull);
  const uint64_t traps = sim::NativeTrapsServed(), served = sim::NativeSitesServed();
  ASSERT_EQ(EFI_SUCCESS, Run(5));
  EXPECT_EQ(sim::NativeTrapsServed(), traps);
  EXPECT_GE(sim::NativeSitesServed() - served, 2u * 3580);
  const uint64_t *hz = static_cast<const uint64_t *>(fw_->FindConfigTable(tsc_table));
  ASSERT_NE(nullptr, hz);
  EXPECT_NEAR((double)*hz, 2.4e9 * 3580 / 3579545 * 1000, 2.4e9 * 0.0005);
  // Port reads, port writes, an MSR each way, CPUID, RDTSC and PAUSE: one function each.
  ASSERT_EQ(1u, fw_->NativeLoads().size());
  EXPECT_GE(fw_->NativeLoads()[0].ServedFunctions, 9u);
  EXPECT_GE(fw_->NativeLoads()[0].ServedCalls, fw_->NativeLoads()[0].ServedFunctions);
}

// Every boot loads the drivers again: the next boot may get the same mapping back, and then
// finds the image's data as the file has it, not as the last boot left it.
TEST_F(NativeImage, AnImageLoadedInTheNextBootStartsFromItsFile) {
  std::set<const void *> bases[2];
  for (std::set<const void *> &base : bases) {
    Fresh();
    ASSERT_EQ(EFI_SUCCESS, Run(0));
    base.insert(LastBase());
    std::vector<EFI_HANDLE> handles = fw_->HandlesWith(gResults);
    ASSERT_EQ(1u, handles.size());
    const uint64_t *r = static_cast<const uint64_t *>(fw_->Interface(handles[0], gResults));
    EXPECT_EQ(1u, r[15]);
    EXPECT_EQ(0xA5u, r[0]);
    // A second copy, whose port write resets: the run ends at the write, whichever mapping it has.
    EXPECT_THROW(Run(4), sim::BootEnded);
    base.insert(LastBase());
    for (const sim::MachineWrite &w : fw_->machine().writes()) {
      EXPECT_FALSE(w.kind == sim::MachineWrite::kIo && w.address == 0x80) << "the image ran on after the reset";
    }
  }
  EXPECT_EQ(bases[0], bases[1]) << "the second boot had mappings of its own";
}

int gNativeTicks = 0;
VOID EFIAPI CountNativeTick(EFI_EVENT, VOID *) {
  gNativeTicks++;
}

// A timer interrupts native code at its hardware accesses, as it does a host image's, and the
// code goes on with every register as it was: the same turns give the same values.
TEST_F(NativeImage, ATimerInterruptsNativeCodeAndLeavesItsRegistersAlone) {
  sim::Machine &m = fw_->machine();
  m.SetTscHz(1000000000ull);
  arg_ = 5000000; // 5 ms of TSC ticks
  EFI_BOOT_SERVICES *bs = fw_->BootServices();
  EFI_EVENT timer = nullptr;
  ASSERT_EQ(EFI_SUCCESS,
            bs->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CountNativeTick, nullptr, &timer));
  ASSERT_EQ(EFI_SUCCESS, bs->SetTimer(timer, TimerPeriodic, 10000));
  gNativeTicks = 0;
  ASSERT_EQ(EFI_SUCCESS, Run(7));
  EXPECT_GE(gNativeTicks, 4);
  std::vector<EFI_HANDLE> handles = fw_->HandlesWith(gResults);
  ASSERT_EQ(1u, handles.size());
  const uint64_t *r = static_cast<const uint64_t *>(fw_->Interface(handles[0], gResults));
  uint64_t x = 1, y = 7;
  uint64_t z = 5;
  for (uint64_t turn = 0; turn < r[0]; ++turn) {
    x = x * 3 + turn;
    y ^= x >> 3;
    z = z * 5 + (y & 0xFF);
  }
  EXPECT_GT(r[0], 0u);
  EXPECT_EQ(x, r[1]);
  EXPECT_EQ(y, r[2]);
  EXPECT_EQ(z, r[3]);
}

// A native image unloaded after its entry point failed is gone: a call into what it left
// installed ends the boot naming it.
TEST_F(NativeImage, ACallIntoAnUnloadedNativeImageEndsTheBootNamingIt) {
  const EFI_GUID gLeftBehind = {0x6e0a9d42, 0x57c3, 0x4b1e, {0x9a, 0x2d, 0x11, 0x70, 0x3c, 0x5e, 0x88, 0x02}};
  struct LeftBehind {
    UINT64(EFIAPI *Answer)(VOID);
  };
  EXPECT_EQ(EFI_DEVICE_ERROR, Run(8));
  LeftBehind *left = nullptr;
  ASSERT_EQ(EFI_SUCCESS, fw_->BootServices()->LocateProtocol(&gLeftBehind, nullptr, (VOID **)&left));
  try {
    left->Answer();
    ADD_FAILURE() << "the call returned";
  } catch (const sim::BootHung &h) {
    EXPECT_EQ("call into unloaded image native_probe by platform", h.Reason);
  }
  ASSERT_FALSE(fw_->trace().Problems().empty());
  EXPECT_EQ("UnloadedImage", fw_->trace().Problems().back()->Service);
}

} // namespace
