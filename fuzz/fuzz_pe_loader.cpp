// The PE32+ loader of the host firmware on any bytes: header checks, placement with relocations,
// the unwind entries, the search for CPUID and PAUSE and the call frame information built from
// the unwind data. Nothing is mapped executable or run.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/core/native.h"
#include "sim/core/pe_loader.h"

namespace {
// Larger images are checked but not placed, to keep each run fast; Check bounds them anyway.
constexpr uint32_t kMaxPlaced = 4u << 20;
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  sim::pe::Layout layout;
  std::string why;
  if (EFI_ERROR(sim::pe::Check(data, size, &layout, &why))) {
    return 0;
  }
  if (layout.image_size > kMaxPlaced) {
    return 0;
  }
  std::vector<uint8_t> image(layout.image_size, 0);
  if (EFI_ERROR(sim::pe::Place(data, size, layout, image.data(), 0x7F5500000000ull, &why))) {
    return 0;
  }
  std::vector<sim::pe::Function> functions;
  if (EFI_ERROR(sim::pe::Functions(image.data(), layout, &functions, &why))) {
    return 0;
  }
  std::vector<sim::NativePatch> patches;
  sim::PatchUnfaultable(image.data(), layout, functions, &patches, &why);
  std::vector<uint8_t> eh_frame;
  sim::BuildEhFrame(image.data(), layout, (uint64_t)(uintptr_t)image.data(), functions, &eh_frame, &why);
  return 0;
}
