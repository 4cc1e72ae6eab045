// Any bytes as the "VWO" wake boot record the OS may have written: the reader must never read
// outside the bytes, and a record it accepts must hand over a terminated path and data that lie
// inside the record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "bootpolicy/internal.h"
#include "lib/devicepath/devicepath.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // A heap block of exactly the input, so a read past it is caught.
  uint8_t *record = new uint8_t[size ? size : 1];
  if (size != 0)
    std::memcpy(record, data, size);
  WOL_BOOT_REQUEST request = {};
  if (ParseWolBootRecord(record, size, &request)) {
    const uint8_t *path = (const uint8_t *)request.Path;
    if (path < record || path >= record + size)
      std::abort();
    // The path walk of the library trusts the end node; it must be there.
    UINTN path_size = DevPathSize(request.Path);
    if (path_size == 0 || path + path_size > record + size)
      std::abort();
    if (request.Data != nullptr) {
      const uint8_t *d = (const uint8_t *)request.Data;
      if (request.DataSize == 0 || d < path + path_size || d + request.DataSize > record + size)
        std::abort();
    } else if (request.DataSize != 0) {
      std::abort();
    }
  }
  delete[] record;
  return 0;
}
