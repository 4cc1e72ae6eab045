// images: which files the driver names stand for.
#include <gtest/gtest.h>

#include <string>

#include "sim/platform/description.h"
#include "sim/platform/platform.h"

namespace {

using sim::platform::Platform;

// Loads short descriptions and checks the image directory and suffix that result. Leaving out the
// images key gives the same as host, and efi switches both values together. Nothing is booted, so
// no image is opened by the test itself.
TEST(ImagesKey, ChoosesTheShippedOrTheHostImages) {
  const struct {
    const char *text;
    const char *dir, *suffix;
  } cases[] = {{"name: x\n", HOST_IMAGE_DIR, ".so"},
               {"images: host\n", HOST_IMAGE_DIR, ".so"},
               {"images: efi\n", EFI_IMAGE_DIR, ".efi"}};
  for (const auto &c : cases) {
    sim::desc::Diagnostics diag;
    std::unique_ptr<Platform> p = Platform::LoadText(c.text, "images.yaml", diag);
    ASSERT_NE(nullptr, p) << c.text << diag.Text();
    EXPECT_EQ(c.dir, p->image_dir()) << c.text;
    EXPECT_EQ(c.suffix, p->image_suffix()) << c.text;
  }
  sim::desc::Diagnostics diag;
  EXPECT_EQ(nullptr, Platform::LoadText("name: x\nimages: elf\n", "images.yaml", diag));
  EXPECT_NE(diag.Text().find("images.yaml:2: images must be host or efi, not 'elf'"), std::string::npos) << diag.Text();
}

} // namespace
