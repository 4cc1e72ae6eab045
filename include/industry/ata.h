// ATA/ATAPI IDENTIFY (PACKET) DEVICE data: 256 words, strings with the two bytes of each word
// swapped.
#pragma once

#include <stdint.h>

#define ATA_IDENTIFY_BYTES 512
// Word 0, general configuration: bit 15 set for an ATAPI (packet) device.
#define ATA_IDENTIFY_CONFIG_WORD 0
#define ATA_IDENTIFY_ATAPI_BIT   0x8000u
// Values of word 0 that CompactFlash and CFA devices report although they are ATA devices.
#define ATA_IDENTIFY_CFA_CONFIG_A 0x844Au
#define ATA_IDENTIFY_CFA_CONFIG_B 0x848Au
// Serial number: words 10-19 (20 characters); model number: words 27-46 (40 characters).
#define ATA_IDENTIFY_SERIAL_WORD  10
#define ATA_IDENTIFY_SERIAL_WORDS 10
#define ATA_IDENTIFY_MODEL_WORD   27
#define ATA_IDENTIFY_MODEL_WORDS  20
#define ATA_IDENTIFY_MODEL_OFFSET (ATA_IDENTIFY_MODEL_WORD * 2)
static_assert(ATA_IDENTIFY_MODEL_OFFSET == 54, "IDENTIFY model number offset");
