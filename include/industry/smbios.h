// SMBIOS (DMTF DSP0134): the structure header, the 32-bit and 64-bit entry points, and the memory
// structures written here: physical memory array (type 16), memory device (type 17) and memory
// array mapped address (type 19). Structures are byte-packed; strings follow the formatted area
// and are numbered from 1 (0: no string).
#pragma once

#include "uefi/base.h"

// A string number, not a pointer or offset: removing a string from a structure's set renumbers
// those after it.
typedef UINT8 SMBIOS_TABLE_STRING;

#pragma pack(push, 1)
struct SMBIOS_STRUCTURE {
  UINT8 Type;
  // Adding Length to a structure's address reaches its strings, not the next structure. The string
  // set ends with two zero bytes, which are present even when there are no strings.
  UINT8 Length; // formatted area, header included; the string set follows it
  UINT16 Handle;
};

// The 32-bit entry point has two checksums, each making its bytes sum to zero modulo 256. The
// intermediate one covers the 15 bytes from "_DMI_" at offset 0x10, the other all 0x1F bytes. The
// intermediate one must be filled first, because the outer sum includes it.
struct SMBIOS_TABLE_ENTRY_POINT {
  UINT8 AnchorString[4]; // "_SM_"
  UINT8 EntryPointStructureChecksum;
  UINT8 EntryPointLength; // 0x1F
  UINT8 MajorVersion;
  UINT8 MinorVersion;
  UINT16 MaxStructureSize;
  UINT8 EntryPointRevision;
  UINT8 FormattedArea[5];
  UINT8 IntermediateAnchorString[5]; // "_DMI_"
  UINT8 IntermediateChecksum;
  UINT16 TableLength;
  // Only 32 bits wide, so the structure table has to lie below 4 GB to be reachable from this
  // entry point.
  UINT32 TableAddress;
  UINT16 NumberOfSmbiosStructures;
  UINT8 SmbiosBcdRevision;
};

// Has a single checksum over all 0x18 bytes and no structure count, so a reader stops at the
// end-of-table structure or at the maximum size.
struct SMBIOS_TABLE_3_0_ENTRY_POINT {
  UINT8 AnchorString[5]; // "_SM3_"
  UINT8 EntryPointStructureChecksum;
  UINT8 EntryPointLength; // 0x18
  UINT8 MajorVersion;
  UINT8 MinorVersion;
  UINT8 DocRev;
  UINT8 EntryPointRevision; // 1
  UINT8 Reserved;
  // An upper bound on the table's size, which may be larger than the bytes in use.
  UINT32 TableMaximumSize;
  UINT64 TableAddress;
};
#pragma pack(pop)

static_assert(sizeof(SMBIOS_STRUCTURE) == 4, "SMBIOS structure header layout");
static_assert(sizeof(SMBIOS_TABLE_ENTRY_POINT) == 0x1F, "SMBIOS entry point layout");
static_assert(offsetof(SMBIOS_TABLE_ENTRY_POINT, TableAddress) == 0x18, "SMBIOS entry point layout");
static_assert(sizeof(SMBIOS_TABLE_3_0_ENTRY_POINT) == 0x18, "SMBIOS 3.0 entry point layout");
static_assert(offsetof(SMBIOS_TABLE_3_0_ENTRY_POINT, TableMaximumSize) == 0x0C, "SMBIOS 3.0 entry point layout");
static_assert(offsetof(SMBIOS_TABLE_3_0_ENTRY_POINT, TableAddress) == 0x10, "SMBIOS 3.0 entry point layout");

// ---- memory structures ----

#define MEMORY_ARRAY_LOCATION_SYSTEM_BOARD     0x03
// The 0x03 values here belong to separate enumerations (location, use, error correction) and are
// not interchangeable.
#define MEMORY_ARRAY_USE_SYSTEM_MEMORY         0x03
#define MEMORY_ERROR_CORRECTION_NONE           0x03
#define MEMORY_ERROR_CORRECTION_SINGLE_BIT_ECC 0x05
// Means that no error information structure is provided; 0xFFFF would instead say that one is
// supported but no error was detected.
#define MEMORY_ERROR_INFO_NONE                 0xFFFE

#define MEMORY_FORM_FACTOR_UNKNOWN      0x02
#define MEMORY_FORM_FACTOR_DIMM         0x09
#define MEMORY_FORM_FACTOR_ROW_OF_CHIPS 0x0B
#define MEMORY_FORM_FACTOR_RIMM         0x0C
#define MEMORY_FORM_FACTOR_SODIMM       0x0D

#define MEMORY_TYPE_UNKNOWN 0x02
#define MEMORY_TYPE_DDR3    0x18
#define MEMORY_TYPE_DDR4    0x1A
#define MEMORY_TYPE_LPDDR3  0x1D
#define MEMORY_TYPE_LPDDR4  0x1E

// Type Detail is a bit mask, so these combine: synchronous and unbuffered give 0x4080.
#define MEMORY_TYPE_DETAIL_SYNCHRONOUS 0x0080
// Registered (buffered) is bit 13 of Type Detail; bit 6 would read as RAMBus.
#define MEMORY_TYPE_DETAIL_REGISTERED 0x2000
#define MEMORY_TYPE_DETAIL_UNBUFFERED 0x4000

// Size field value that defers to Extended Size.
#define MEMORY_SIZE_EXTENDED 0x7FFF
// Maximum Capacity value that defers to Extended Maximum Capacity (KB).
#define MEMORY_CAPACITY_EXTENDED 0x80000000u
// Starting/Ending Address value that defers to the extended (byte) address fields.
#define MEMORY_ADDRESS_EXTENDED 0xFFFFFFFFu

#pragma pack(push, 1)
struct SMBIOS_TABLE_TYPE16 {
  SMBIOS_STRUCTURE Hdr;
  UINT8 Location;
  UINT8 Use;
  UINT8 MemoryErrorCorrection;
  // 32 GB is 0x02000000 here. 2 TB would be 0x80000000, the deferring value itself, so capacities
  // from 2 TB up go in the extended field, which is otherwise zero.
  UINT32 MaximumCapacity; // KB
  UINT16 MemoryErrorInformationHandle;
  UINT16 NumberOfMemoryDevices;
  UINT64 ExtendedMaximumCapacity; // bytes
};

struct SMBIOS_TABLE_TYPE17 {
  SMBIOS_STRUCTURE Hdr;
  // Holds the Handle of the type 16 structure this device belongs to, so the two must be kept in
  // step.
  UINT16 MemoryArrayHandle;
  UINT16 MemoryErrorInformationHandle;
  // Counts error correction bits as well: a 64-bit module with 8 ECC bits has a total width of 72
  // and a data width of 64.
  UINT16 TotalWidth;
  UINT16 DataWidth;
  // Bit 15 switches the unit to KB, so 16 GB fits as 0x4000 but 32 GB (0x8000) does not. It is
  // stored as 0x7FFF here with 32768 in ExtendedSize. Zero means an empty socket.
  UINT16 Size; // MB
  UINT8 FormFactor;
  UINT8 DeviceSet;
  SMBIOS_TABLE_STRING DeviceLocator;
  SMBIOS_TABLE_STRING BankLocator;
  UINT8 MemoryType;
  UINT16 TypeDetail;
  UINT16 Speed;
  SMBIOS_TABLE_STRING Manufacturer;
  SMBIOS_TABLE_STRING SerialNumber;
  SMBIOS_TABLE_STRING AssetTag;
  SMBIOS_TABLE_STRING PartNumber;
  UINT8 Attributes;
  UINT32 ExtendedSize; // MB
  UINT16 ConfiguredMemoryClockSpeed;
  // Voltages are in millivolts, so 1.2 V is 1200; zero means unknown.
  UINT16 MinimumVoltage;
  UINT16 MaximumVoltage;
  UINT16 ConfiguredVoltage;
};

struct SMBIOS_TABLE_TYPE19 {
  SMBIOS_STRUCTURE Hdr;
  UINT32 StartingAddress; // KB
  // Inclusive: it names the last KB of the range, so 4 GB starting at 0 ends at 0x3FFFFF.
  UINT32 EndingAddress;   // KB
  UINT16 MemoryArrayHandle;
  UINT8 PartitionWidth;
  UINT64 ExtendedStartingAddress; // bytes
  UINT64 ExtendedEndingAddress;   // bytes
};
#pragma pack(pop)

// These sizes are also what Hdr.Length must hold, since the strings are found right after that
// many bytes. A field added to a structure changes both.
static_assert(sizeof(SMBIOS_TABLE_TYPE16) == 23, "type 16 layout");
static_assert(offsetof(SMBIOS_TABLE_TYPE16, MaximumCapacity) == 7, "type 16 layout");
static_assert(offsetof(SMBIOS_TABLE_TYPE16, MemoryErrorInformationHandle) == 11, "type 16 layout");
static_assert(offsetof(SMBIOS_TABLE_TYPE16, NumberOfMemoryDevices) == 13, "type 16 layout");
static_assert(offsetof(SMBIOS_TABLE_TYPE16, ExtendedMaximumCapacity) == 15, "type 16 layout");

static_assert(sizeof(SMBIOS_TABLE_TYPE17) == 40, "type 17 layout");
static_assert(offsetof(SMBIOS_TABLE_TYPE17, TotalWidth) == 8, "type 17 layout");
static_assert(offsetof(SMBIOS_TABLE_TYPE17, Size) == 12, "type 17 layout");
static_assert(offsetof(SMBIOS_TABLE_TYPE17, FormFactor) == 14, "type 17 layout");
static_assert(offsetof(SMBIOS_TABLE_TYPE17, DeviceLocator) == 16, "type 17 layout");
static_assert(offsetof(SMBIOS_TABLE_TYPE17, MemoryType) == 18, "type 17 layout");
static_assert(offsetof(SMBIOS_TABLE_TYPE17, TypeDetail) == 19, "type 17 layout");
static_assert(offsetof(SMBIOS_TABLE_TYPE17, Speed) == 21, "type 17 layout");
static_assert(offsetof(SMBIOS_TABLE_TYPE17, Manufacturer) == 23, "type 17 layout");
static_assert(offsetof(SMBIOS_TABLE_TYPE17, PartNumber) == 26, "type 17 layout");
static_assert(offsetof(SMBIOS_TABLE_TYPE17, Attributes) == 27, "type 17 layout");
static_assert(offsetof(SMBIOS_TABLE_TYPE17, ExtendedSize) == 28, "type 17 layout");
static_assert(offsetof(SMBIOS_TABLE_TYPE17, ConfiguredMemoryClockSpeed) == 32, "type 17 layout");
static_assert(offsetof(SMBIOS_TABLE_TYPE17, ConfiguredVoltage) == 38, "type 17 layout");

static_assert(sizeof(SMBIOS_TABLE_TYPE19) == 31, "type 19 layout");
static_assert(offsetof(SMBIOS_TABLE_TYPE19, EndingAddress) == 8, "type 19 layout");
static_assert(offsetof(SMBIOS_TABLE_TYPE19, MemoryArrayHandle) == 12, "type 19 layout");
static_assert(offsetof(SMBIOS_TABLE_TYPE19, PartitionWidth) == 14, "type 19 layout");
// An 8-byte field at an odd offset, which is why it should be accessed through the packed
// structure.
static_assert(offsetof(SMBIOS_TABLE_TYPE19, ExtendedStartingAddress) == 15, "type 19 layout");
static_assert(offsetof(SMBIOS_TABLE_TYPE19, ExtendedEndingAddress) == 23, "type 19 layout");
