// The report's field-by-field lines of a structure: every kind of value, the special values of
// each, layouts cut short, a line cut at 255 bytes, and structures no decoder knows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/services/smbios/smbios.h"
#include "tests/sim/services/smbios/helpers.h"

namespace {

using sim::smbios::DescribeRecord;
using sim::smbios::Record;
using smbios_test::Structure;

// Wraps raw bytes as a record. The handle is given apart from the one inside `bytes`, and the
// report's first line shows this one: the type 16 and 19 structures below carry the helper's
// default 0x1234 but print as 0x0010 and 0x0011.
Record Of(std::vector<uint8_t> bytes, uint16_t handle) {
  Record r;
  r.handle = handle;
  r.bytes = std::move(bytes);
  return r;
}

// Compares line by line so that a failure names the line that differs. The size check must come
// first and be an ASSERT: it leaves this function before the loop can index past the end of `got`.
void ExpectLines(const std::vector<std::string> &got, const std::vector<std::string> &want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i], want[i]) << "line " << i;
  }
}

TEST(SmbiosDecode, MemoryDeviceFieldsWithTheirSpecialValues) {
  // Long enough to force the cut: the quotes, 240 letters and ` (string 1)` already take 253
  // characters before the label is added. The expected line is built in full and cut to 255, which
  // drops the closing quote and the string number.
  const std::string maker(240, 'M');
  // Formatted up to the minimum voltage: the fields after it are left out.
  Record r = Of(Structure(17, {0xFF, 0xFF, 0x34, 0x12, 0xFF, 0xFF, 72, 0,    0x10, 0x80, 0x40, 0xFE, 0, 9, 0x22, 0x03,
                               0x80, 0xFF, 0xFF, 1,    2,    0,    0,  0x32, 0x78, 0x56, 0x34, 0x12, 0, 0, 0x4C, 0x04},
                          {maker, "S/N 7"}, 0x0042),
                0x0042);
  // Multi-byte fields are little-endian. Size 0x10, 0x80 reads 0x8010, where bit 15 selects KB and
  // the rest is 16. Type Detail 0x03, 0x80 reads 0x8003, so bits 0, 1 and 15 are listed, bit 0
  // without a name. The voltage 0x4C, 0x04 is 0x044C, 1100 mV. String number 0 means none, while 9
  // exceeds the two strings present and is reported as bad. The total is 36 formatted bytes, 241
  // and 6 for the strings with their NULs, and a closing NUL: 284.
  ExpectLines(DescribeRecord(r),
              {
                  "Handle 0x0042, type 17 (Memory Device), 36 bytes formatted, 284 in all",
                  "  Physical Memory Array Handle:                0xFFFF (no error)",
                  "  Memory Error Information Handle:             0x1234",
                  "  Total Width:                                 0xFFFF (unknown)",
                  "  Data Width:                                  72 bits",
                  "  Size:                                        16 KB",
                  "  Form Factor:                                 <out of range> (0x40)",
                  "  Device Set:                                  0xFE",
                  "  Device Locator:                              none (string 0)",
                  "  Bank Locator:                                <bad string 9 of 2>",
                  "  Memory Type:                                 DDR5 (0x22)",
                  "  Type Detail:                                 0x8003 (bit 0, Other, LRDIMM)",
                  "  Speed:                                       0xFFFF (see the extended field)",
                  ("  Manufacturer:                                \"" + maker + "\" (string 1)").substr(0, 255),
                  "  Serial Number:                               \"S/N 7\" (string 2)",
                  "  Asset Tag:                                   none (string 0)",
                  "  Part Number:                                 none (string 0)",
                  "  Attributes:                                  0x32 (rank 2)",
                  "  Extended Size (MB):                          305419896 (0x12345678)",
                  "  Configured Memory Speed:                     0 (unknown)",
                  "  Minimum Voltage:                             1100 mV",
              });
}

TEST(SmbiosDecode, ArrayAndMappedAddressSizes) {
  // Covers capacities and addresses whose 32-bit field can defer to a wider one. Neither structure
  // has strings, so each total is the formatted length plus two NULs.
  Record array =
      Of(Structure(16, {0x03, 0x03, 0x06, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 4, 0, 0, 0x10, 0, 0, 0x01, 0, 0, 0}),
         0x0010);
  // The all-ones capacity is shown raw with a pointer to the extended field. That field is the
  // last eight bytes, 0x100001000, which is 4 GiB plus 4096 bytes.
  ExpectLines(DescribeRecord(array),
              {
                  "Handle 0x0010, type 16 (Physical Memory Array), 23 bytes formatted, 25 in all",
                  "  Location:                                    System Board Or Motherboard (0x03)",
                  "  Use:                                         System Memory (0x03)",
                  "  Memory Error Correction:                     Multi-bit ECC (0x06)",
                  "  Maximum Capacity:                            0xFFFFFFFF (see the extended field)",
                  "  Memory Error Information Handle:             0xFFFE (not provided)",
                  "  Number Of Memory Devices:                    4",
                  "  Extended Maximum Capacity (bytes):           4294971392 (0x100001000)",
              });
  // The fields stop at the partition width, before any extended address. The starting address
  // still prints its pointer to the extended field, so that note follows from the value alone and
  // no extended line appears. The ending address 0xFF, 0x0F, 0, 0 is an ordinary 0x0FFF, 4095 KB.
  Record mapped = Of(Structure(19, {0, 0, 0, 0x80, 0xFF, 0x0F, 0, 0, 0x10, 0, 2}), 0x0011);
  ExpectLines(DescribeRecord(mapped),
              {
                  "Handle 0x0011, type 19 (Memory Array Mapped Address), 15 bytes formatted, 17 in all",
                  "  Starting Address:                            0x80000000 KB (see the extended field)",
                  "  Ending Address:                              4095 KB (0x00000FFF)",
                  "  Memory Array Handle:                         0x0010",
                  "  Partition Width:                             0x02",
              });
}

TEST(SmbiosDecode, AStructureNoDecoderKnowsShowsItsBytesAndStrings) {
  std::vector<uint8_t> body;
  for (uint8_t i = 0; i < 16; ++i) {
    // Multiplying by 17 repeats the digit, giving 00, 11, 22 up to FF, so a lost or swapped byte
    // is easy to spot in the dump.
    body.push_back((uint8_t)(i * 17));
  }
  // The dump covers the whole formatted area, header included: C8 is type 200, 14 is length 20 and
  // CD AB is the handle, low byte first. Rows hold 16 bytes, so the 20 split into 16 and 4. The
  // strings are listed apart and add 6 + 7 + 1 bytes, making 34.
  ExpectLines(DescribeRecord(Of(Structure(200, body, {"first", "second"}, 0xABCD), 0xABCD)),
              {
                  "Handle 0xABCD, type 200 (OEM-specific), 20 bytes formatted, 34 in all",
                  "  Bytes:                                       C8 14 CD AB 00 11 22 33 44 55 66 77 88 99 AA BB",
                  "                                               CC DD EE FF",
                  "  String 1:                                    \"first\"",
                  "  String 2:                                    \"second\"",
              });
  // The smallest case: one byte after the header and no strings, which gets an explicit line
  // saying none. The two closing NULs count in the 7 but are not dumped.
  ExpectLines(DescribeRecord(Of(Structure(201, {0x5A}, {}, 0x0001), 0x0001)),
              {
                  "Handle 0x0001, type 201 (OEM-specific), 5 bytes formatted, 7 in all",
                  "  Bytes:                                       C9 05 01 00 5A",
                  "  Strings:                                     none",
              });
}

} // namespace
