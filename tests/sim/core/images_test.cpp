// Fresh image instances: a load after the boot that used an object ended gets the same object
// back with the data it had right after loading; loads in one boot get objects of their own.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "sim/core/firmware.h"
#include "uefi/protocol/loaded_image.h"

namespace {

constexpr EFI_GUID gLoadedImage = EFI_LOADED_IMAGE_PROTOCOL_GUID;

struct Started {
  EFI_STATUS load = EFI_NOT_STARTED, entry = EFI_NOT_STARTED;
  void *base = nullptr;
};

Started LoadAndStart(sim::Firmware &fw, const std::string &path) {
  Started r;
  EFI_HANDLE h = nullptr;
  r.load = fw.LoadHostImage(path, &h);
  if (EFI_ERROR(r.load)) {
    return r;
  }
  auto *li = static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(fw.Interface(h, gLoadedImage));
  r.base = li ? li->ImageBase : nullptr;
  r.entry = fw.StartImage(h);
  return r;
}

TEST(ImageInstances, AReusedObjectStartsWithTheGlobalsOfAFreshLoad) {
  void *first_base = nullptr;
  {
    sim::Firmware fw;
    Started a = LoadAndStart(fw, FRESH_IMAGE);
    ASSERT_EQ(EFI_SUCCESS, a.load);
    EXPECT_EQ(EFI_SUCCESS, a.entry);
    first_base = a.base;
    // A second load in the same boot is another object, with globals of its own.
    Started b = LoadAndStart(fw, FRESH_IMAGE);
    EXPECT_EQ(EFI_SUCCESS, b.entry);
    EXPECT_NE(a.base, b.base);
  }
  for (int boot = 0; boot < 3; ++boot) {
    sim::Firmware fw;
    Started again = LoadAndStart(fw, FRESH_IMAGE);
    EXPECT_EQ(EFI_SUCCESS, again.entry) << "boot " << boot;
    // Taken from the pool, not opened anew.
    EXPECT_EQ(first_base, again.base) << "boot " << boot;
  }
}

// A fuzzer reads an image's coverage counters after all the boots of a run: a reuse of the object
// puts its data back as loaded, but not the counters.
TEST(ImageInstances, AReusedObjectKeepsItsCoverageCounters) {
  for (EFI_STATUS boot = 1; boot <= 3; ++boot) {
    sim::Firmware fw;
    Started s = LoadAndStart(fw, COUNTED_IMAGE);
    ASSERT_EQ(EFI_SUCCESS, s.load);
    EXPECT_EQ(boot, s.entry) << "starts counted before this boot's";
  }
}

// What a failed entry point left behind is listed, and its code is gone: a call into it ends the
// boot naming the image and the caller. The next boot gets the object back whole.
TEST(ImageInstances, ACallIntoAnImageUnloadedAfterItsEntryPointFailedEndsTheBoot) {
  constexpr EFI_GUID gGone = {0x90ee0001, 0x5555, 0x4444, {1, 2, 3, 4, 5, 6, 7, 8}};
  struct GoneProtocol {
    UINT64(EFIAPI *Answer)(VOID);
  };
  for (int boot = 0; boot < 2; ++boot) {
    SCOPED_TRACE(boot);
    sim::Firmware fw;
    Started s = LoadAndStart(fw, GONE_IMAGE);
    ASSERT_EQ(EFI_SUCCESS, s.load);
    EXPECT_EQ(EFI_DEVICE_ERROR, s.entry);
    std::vector<std::string> left;
    for (const sim::TraceRecord *p : fw.trace().Problems()) {
      EXPECT_EQ("gone_image", p->Arg("Image"));
      left.push_back(p->Arg("Reason"));
    }
    EXPECT_EQ((std::vector<std::string>{"event still open", "protocol notification still registered",
                                        "protocol still installed"}),
              left);
    GoneProtocol *gone = nullptr;
    ASSERT_EQ(EFI_SUCCESS, fw.BootServices()->LocateProtocol(&gGone, nullptr, (VOID **)&gone));
    try {
      gone->Answer();
      ADD_FAILURE() << "the call returned";
    } catch (const sim::BootHung &h) {
      EXPECT_EQ("call into unloaded image gone_image by platform", h.Reason);
    }
    const sim::TraceRecord *last = fw.trace().Problems().back();
    EXPECT_EQ("UnloadedImage", last->Service);
    EXPECT_EQ("gone_image", last->Arg("Image"));
    EXPECT_EQ("platform", last->Arg("Caller"));
  }
}

} // namespace

// The core reads a driver file whole, so only a regular file of at most 64 MiB is one: a FIFO
// would be waited on forever, a device or a folder is no image.
TEST(ImageFiles, OnlyARegularFileOfAtMost64MiBIsLoaded) {
  char dir[] = "/tmp/image-filesXXXXXX";
  const std::string tmp = mkdtemp(dir);
  ASSERT_EQ(0, mkfifo((tmp + "/fifo.so").c_str(), 0600));
  const std::string big = tmp + "/big.so";
  std::FILE *f = std::fopen(big.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  ASSERT_EQ(0, truncate(big.c_str(), (64 << 20) + 1));
  const std::pair<std::string, std::string> cases[] = {
      {tmp + "/fifo.so", "is a FIFO, not a regular file"},
      {tmp, "is a directory, not a regular file"},
      {"/dev/zero", "is a character device, not a regular file"},
      {big, "is larger than 64 MiB"},
  };
  sim::Firmware fw;
  for (const auto &[path, why] : cases) {
    EFI_HANDLE image = nullptr;
    EXPECT_EQ(EFI_LOAD_ERROR, fw.LoadHostImage(path, &image)) << path;
    EXPECT_NE(fw.LastLoadError().find(path + " " + why), std::string::npos) << fw.LastLoadError();
  }
  EFI_HANDLE image = nullptr;
  EXPECT_EQ(EFI_NOT_FOUND, fw.LoadHostImage(tmp + "/gone.so", &image));
  std::remove((tmp + "/fifo.so").c_str());
  std::remove(big.c_str());
  rmdir(tmp.c_str());
}
