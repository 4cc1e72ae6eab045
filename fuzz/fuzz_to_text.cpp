// Any bytes as a device path, framed so that the input ends with an end-of-path node: the
// conversion must never read outside the bytes, hang, or leak, whatever the nodes claim.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "lib/devicepath/devicepath.h"
#include "tools/devpath/host_pool.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool installed = (host_pool::Install(), true);
  (void)installed;
  // A heap block of exactly the framed bytes, so a read past them is caught.
  size_t framed = size + 4;
  uint8_t *path = new uint8_t[framed];
  if (size != 0)
    std::memcpy(path, data, size);
  static const uint8_t kEnd[] = {0x7F, 0xFF, 0x04, 0x00};
  std::memcpy(path + size, kEnd, sizeof kEnd);

  const auto *p = (const EFI_DEVICE_PATH_PROTOCOL *)path;
  for (int flags = 0; flags < 4; flags++) {
    CHAR16 *text = DevPathToTextBounded(p, framed, (flags & 1) != 0, (flags & 2) != 0);
    if (text != nullptr) {
      // The text reads back without harm (it need not give the same bytes).
      if (flags == 0) {
        EFI_DEVICE_PATH_PROTOCOL *again = DevPathFromText(text);
        if (again != nullptr)
          PoolFree(again);
      }
      PoolFree(text);
    }
  }
  // Every node on its own, as far as the walk can go within the bytes.
  size_t offset = 0;
  while (framed - offset >= 4) {
    const auto *node = (const EFI_DEVICE_PATH_PROTOCOL *)(path + offset);
    size_t length = DevPathNodeLength(node);
    if (length < 4 || length > framed - offset)
      break;
    CHAR16 *text = DevNodeToText(node, FALSE, TRUE);
    if (text != nullptr)
      PoolFree(text);
    offset += length;
  }
  delete[] path;
  return 0;
}
