// JEDEC serial presence detect (SPD) fields read from memory modules: the DRAM device type (byte
// 2), the module type (byte 3, low nibble) and the module manufacturing block.
#pragma once

#include "uefi/base.h"

#define SPD_DRAM_DDR3       0x0B
#define SPD_DRAM_DDR4       0x0C
#define SPD_DRAM_LPDDR3     0x0F
#define SPD_DRAM_LPDDR3_ALT 0xF1
#define SPD_MODULE_SOLDERED 0x0E

// The SPD manufacturing block as the module stores it.
struct SPD_MANUFACTURING_DATA {
  UINT8 ManufacturerBank; // continuation count in bits 0-6, odd parity in bit 7
  UINT8 ManufacturerCode;
  UINT8 Location;
  UINT8 Date[2];
  UINT8 SerialNumber[4];
  UINT8 PartNumber[20]; // DDR4 layout; DDR3 part numbers start two bytes later
};
static_assert(sizeof(SPD_MANUFACTURING_DATA) == 29, "SPD manufacturing block layout");
static_assert(offsetof(SPD_MANUFACTURING_DATA, SerialNumber) == 5, "SPD manufacturing block layout");
static_assert(offsetof(SPD_MANUFACTURING_DATA, PartNumber) == 9, "SPD manufacturing block layout");
