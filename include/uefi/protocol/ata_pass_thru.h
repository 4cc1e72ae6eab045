// ATA Pass Thru protocol: found on the controller of ATA devices (only its presence is used here).
#pragma once

#include <stddef.h>

#include "uefi/base.h"

// Declares the interface a controller offers for sending raw ATA commands, as a mode pointer and
// seven functions in the order the firmware lays them out. The order and the calling convention
// have to stay even for functions nobody calls, because each is found by its offset.
#define EFI_ATA_PASS_THRU_PROTOCOL_GUID                                                                                \
  EFI_GUID_VALUE(0x1d3de7f0, 0x0807, 0x424f, 0xaa, 0x69, 0x11, 0xa5, 0x4e, 0x19, 0xa4, 0x6f)

struct EFI_ATA_PASS_THRU_MODE {
  UINT32 Attributes;
  UINT32 IoAlign;
};

struct EFI_ATA_PASS_THRU_PROTOCOL {
  // Owned by the driver that produces the protocol; callers only read through it.
  EFI_ATA_PASS_THRU_MODE *Mode;
  EFI_STATUS(EFIAPI *PassThru)
  (EFI_ATA_PASS_THRU_PROTOCOL *This, UINT16 Port, UINT16 PortMultiplierPort, VOID *Packet, EFI_EVENT Event);
  // Steps through the ports: the caller starts with 0xFFFF and passes each result back in.
  EFI_STATUS(EFIAPI *GetNextPort)(EFI_ATA_PASS_THRU_PROTOCOL *This, UINT16 *Port);
  EFI_STATUS(EFIAPI *GetNextDevice)(EFI_ATA_PASS_THRU_PROTOCOL *This, UINT16 Port, UINT16 *PortMultiplierPort);
  EFI_STATUS(EFIAPI *BuildDevicePath)
  (EFI_ATA_PASS_THRU_PROTOCOL *This, UINT16 Port, UINT16 PortMultiplierPort, VOID **DevicePath);
  EFI_STATUS(EFIAPI *GetDevice)
  (EFI_ATA_PASS_THRU_PROTOCOL *This, VOID *DevicePath, UINT16 *Port, UINT16 *PortMultiplierPort);
  EFI_STATUS(EFIAPI *ResetPort)(EFI_ATA_PASS_THRU_PROTOCOL *This, UINT16 Port);
  EFI_STATUS(EFIAPI *ResetDevice)(EFI_ATA_PASS_THRU_PROTOCOL *This, UINT16 Port, UINT16 PortMultiplierPort);
};
// Eight pointers of 8 bytes.
static_assert(sizeof(EFI_ATA_PASS_THRU_PROTOCOL) == 64, "ATA Pass Thru layout");
