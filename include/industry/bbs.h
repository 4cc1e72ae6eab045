// BIOS Boot Specification: the boot table entries a compatibility support module keeps, one
// per legacy boot device, byte-packed.
#pragma once

#include <stddef.h>
#include <stdint.h>

#pragma pack(push, 1)
// Entries are 69 bytes with no padding, so in an array the second starts at byte 69 and its wider
// fields are unaligned. Access them through this packed type, not through plain uint32_t pointers.
struct BBS_TABLE {
  uint16_t BootPriority;
  uint32_t Bus;
  uint32_t Device;
  uint32_t Function;
  uint8_t Class;
  uint8_t SubClass;
  uint16_t MfgStringOffset;
  uint16_t MfgStringSegment;
  uint16_t DeviceType;
  uint16_t StatusFlags;
  uint16_t BootHandlerOffset;
  uint16_t BootHandlerSegment;
  uint16_t DescStringOffset; // the description: a real-mode address, segment x 16 + offset
  // Segment 0xF000 with offset 0x1234 gives the linear address 0xF1234.
  uint16_t DescStringSegment;
  uint32_t InitPerReserved;
  uint32_t AdditionalIrq13Handler;
  uint32_t AdditionalIrq18Handler;
  uint32_t AdditionalIrq19Handler;
  uint32_t AdditionalIrq40Handler;
  uint8_t AssignedDriveNumber;
  uint32_t AdditionalIrq41Handler;
  uint32_t AdditionalIrq46Handler;
  uint32_t IBV1;
  uint32_t IBV2;
};
#pragma pack(pop)
static_assert(sizeof(BBS_TABLE) == 69, "BBS table entry layout");
// Two bytes of priority plus three 4-byte numbers make 14; natural alignment would pad before Bus
// and move Class to 16.
static_assert(offsetof(BBS_TABLE, Class) == 14, "BBS table entry layout");
static_assert(offsetof(BBS_TABLE, DeviceType) == 20, "BBS table entry layout");
static_assert(offsetof(BBS_TABLE, DescStringOffset) == 28, "BBS table entry layout");
static_assert(offsetof(BBS_TABLE, DescStringSegment) == 30, "BBS table entry layout");

// Values for DeviceType, not for the PCI-style Class field.
#define BBS_FLOPPY            0x01
#define BBS_HARDDISK          0x02
#define BBS_CDROM             0x03
#define BBS_DESCRIPTION_CHARS 32
