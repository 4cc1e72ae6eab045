// IDE Controller Init protocol (PI): the IDE or SATA controller driver's interface to the bus
// driver (only its presence on a controller is used here).
#pragma once

#include "uefi/base.h"

#define EFI_IDE_CONTROLLER_INIT_PROTOCOL_GUID                                                                          \
  EFI_GUID_VALUE(0xa1e37052, 0x80d9, 0x4e65, 0xa3, 0x17, 0x3e, 0x9a, 0x55, 0xc4, 0x3e, 0xc9)

struct EFI_IDE_CONTROLLER_INIT_PROTOCOL {
  VOID *GetChannelInfo;
  VOID *NotifyPhase;
  VOID *SubmitData;
  VOID *DisqualifyMode;
  VOID *CalculateMode;
  VOID *SetTiming;
  BOOLEAN EnumAll;
  UINT8 ChannelCount;
};
static_assert(sizeof(EFI_IDE_CONTROLLER_INIT_PROTOCOL) == 56, "IDE Controller Init layout");
