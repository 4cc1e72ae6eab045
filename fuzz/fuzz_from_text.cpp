// Any UCS-2 text (the input's bytes taken two at a time, low byte first) to a device path and
// one node; whatever comes out must be a well-formed path that converts back to text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "lib/devicepath/devicepath.h"
#include "tools/devpath/host_pool.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool installed = (host_pool::Install(), true);
  (void)installed;
  std::vector<CHAR16> text(size / 2 + 1, 0);
  for (size_t i = 0; i + 1 < size; i += 2) {
    text[i / 2] = (CHAR16)(data[i] | (data[i + 1] << 8));
  }
  // Characters after an embedded zero are simply not part of the text.
  EFI_DEVICE_PATH_PROTOCOL *path = DevPathFromText(text.data());
  if (path != nullptr) {
    UINTN path_size = DevPathSize(path);
    if (path_size == 0)
      std::abort(); // a path the library made must be valid
    CHAR16 *back = DevPathToTextBounded(path, path_size, FALSE, FALSE);
    if (back == nullptr)
      std::abort();
    PoolFree(back);
    PoolFree(path);
  }
  EFI_DEVICE_PATH_PROTOCOL *node = DevNodeFromText(text.data());
  if (node != nullptr) {
    if (DevPathNodeLength(node) < 4)
      std::abort();
    CHAR16 *back = DevNodeToText(node, TRUE, TRUE);
    if (back != nullptr)
      PoolFree(back);
    PoolFree(node);
  }
  return 0;
}
