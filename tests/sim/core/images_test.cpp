// Fresh image instances: a load after the boot that used an object ended gets the same object
// back with the data it had right after loading; loads in one boot get objects of their own.
#include <gtest/gtest.h>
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

} // namespace
