// NVM Express admin commands and the Identify Controller data structure fields read here.
#pragma once

#include <stdint.h>

#define NVME_ADMIN_IDENTIFY_OPCODE   0x06
#define NVME_IDENTIFY_CNS_CONTROLLER 1
#define NVME_IDENTIFY_DATA_BYTES     4096
// Identify Controller: serial number bytes 4-23, model number bytes 24-63 (ASCII, blank-padded).
#define NVME_ID_CTRL_SERIAL_OFFSET 4
#define NVME_ID_CTRL_SERIAL_BYTES  20
#define NVME_ID_CTRL_MODEL_OFFSET  24
#define NVME_ID_CTRL_MODEL_BYTES   40
