// Little-endian values at any byte address, as the byte-packed layouts others write hold them.
#include <gtest/gtest.h>

#include "lib/support/bytes.h"

namespace {

TEST(LittleEndianBytes, ReadAndWriteAtAnyAddress) {
  const uint8_t b[] = {0xEE, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09};
  EXPECT_EQ(ReadLe16(b + 1), 0x0201u);
  EXPECT_EQ(ReadLe24(b + 1), 0x030201u);
  EXPECT_EQ(ReadLe32(b + 1), 0x04030201u);
  EXPECT_EQ(ReadLe64(b + 1), 0x0807060504030201ull);
  EXPECT_EQ(ReadLe32(b), 0x030201EEu);
  uint8_t out[11] = {};
  WriteLe64(out + 1, 0x8877665544332211ull);
  WriteLe32(out + 9 - 4, 0xDDCCBBAAu);
  const uint8_t want[11] = {0, 0x11, 0x22, 0x33, 0x44, 0xAA, 0xBB, 0xCC, 0xDD, 0, 0};
  for (int i = 0; i < 11; ++i) {
    EXPECT_EQ(out[i], want[i]) << i;
  }
  static_assert(ReadLe16((const uint8_t[]){0x34, 0x12}) == 0x1234, "usable in constant expressions");
}

} // namespace
