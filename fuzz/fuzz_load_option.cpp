// Any bytes as the value of a Driver#### or Boot#### variable, which the operating system can
// write: the checks must never read outside the bytes, and what they accept must hold
// together (every length inside the option, the path's end node inside the bytes).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "bootpolicy/internal.h"
#include "lib/devicepath/devicepath.h"
#include "tools/devpath/host_pool.h"

namespace {

size_t DescriptionEnd(const uint8_t *data, size_t size) {
  size_t at = 6;
  while (at + 2 <= size && (data[at] != 0 || data[at + 1] != 0))
    at += 2;
  return at + 2;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool installed = (host_pool::Install(), true);
  (void)installed;
  // A heap block of exactly the variable's bytes, so a read past them is caught.
  uint8_t *option = new uint8_t[size ? size : 1];
  if (size != 0)
    std::memcpy(option, data, size);

  if (IsValidDriverOption(option, size)) {
    DRIVER_OPTION *record = nullptr;
    if (ParseDriverOption(size, option, 0x0001, &record) != EFI_SUCCESS)
      std::abort();
    if (6 + record->DescriptionSize + record->FilePathListLength + record->OptionalDataSize != size)
      std::abort();
    // The copied list holds its nodes up to an end node, each wholly inside it.
    const uint8_t *list = (const uint8_t *)record->FilePath;
    size_t at = 0;
    for (;;) {
      if (at + 4 > record->FilePathListLength)
        std::abort();
      const auto *node = (const EFI_DEVICE_PATH_PROTOCOL *)(list + at);
      size_t length = DevPathNodeLength(node);
      if (length < 4 || at + length > record->FilePathListLength)
        std::abort();
      at += length;
      if (DevPathIsEndOfPath(node))
        break;
    }
    FreeDriverOption(record);
  } else {
    DRIVER_OPTION *record = nullptr;
    if (ParseDriverOption(size, option, 0x0001, &record) != EFI_INVALID_PARAMETER || record != nullptr)
      std::abort();
  }

  if (IsValidBootOption(option, size)) {
    // The boot manager test walks the accepted path to its end node without a bound of its own.
    size_t at = DescriptionEnd(option, size);
    for (;;) {
      if (at + 4 > size)
        std::abort();
      const auto *node = (const EFI_DEVICE_PATH_PROTOCOL *)(option + at);
      if (DevPathIsEndOfPath(node))
        break;
      size_t length = DevPathNodeLength(node);
      if (length < 4)
        std::abort();
      at += length;
    }
  }
  delete[] option;
  return 0;
}
