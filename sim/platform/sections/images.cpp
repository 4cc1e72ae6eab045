// images: which files the driver names stand for. `host` (default): the host images
// HOST_IMAGE_DIR/NAME.so; `efi`: the shipped PE32+ images EFI_IMAGE_DIR/NAME.efi, run natively.
// bootsim --images overrides it.
#include "sim/platform/platform.h"
#include "sim/platform/internal.h"

namespace sim::platform {
namespace {

// The platform reads the value itself before the driver names are checked (Platform::Load);
// this section only checks it.
class ImagesSection : public Section {
public:
  void Parse(const desc::Node &v, int, desc::Diagnostics &diag) override {
    std::string kind;
    if (desc::ToString(v, diag, &kind) && kind != "host" && kind != "efi") {
      diag.Error(v, "images must be host or efi, not '" + kind + "'");
    }
  }
};
SIM_REGISTER_SECTION(images, "images", kTopLevel, [] { return std::make_unique<ImagesSection>(); });

} // namespace
} // namespace sim::platform
