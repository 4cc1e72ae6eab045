// NVM Express Pass Thru protocol: admin and I/O commands sent to an NVMe controller.
#pragma once

#include <stddef.h>

#include "uefi/base.h"

// Describes how a caller hands one NVMe command to the driver of a controller. The caller fills an
// EFI_NVM_EXPRESS_COMMAND, points a packet at it, at the data buffer and at a completion record,
// then calls PassThru with a namespace id. The controller's own answer lands in the completion
// record.
#define EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL_GUID                                                                        \
  EFI_GUID_VALUE(0x52c78312, 0x8edc, 0x4233, 0x98, 0xf2, 0x1a, 0x1a, 0xa5, 0xe3, 0x88, 0xa5)

// Flags: which command dwords are valid.
#define CDW2_VALID  0x01
#define CDW3_VALID  0x02
#define CDW10_VALID 0x04
#define CDW11_VALID 0x08
#define CDW12_VALID 0x10
#define CDW13_VALID 0x20
#define CDW14_VALID 0x40
#define CDW15_VALID 0x80

#define NVME_ADMIN_QUEUE 0x00
#define NVME_IO_QUEUE    0x01

struct EFI_NVM_EXPRESS_COMMAND {
  UINT32 Cdw0; // bits 7-0 the opcode, 9-8 fused operation
  // Holds the CDWn_VALID bits: a command that uses Cdw10 and Cdw11 needs 0x04 | 0x08 = 0x0C. Three
  // padding bytes follow and put Nsid at 8.
  UINT8 Flags;
  UINT32 Nsid;
  UINT32 Cdw2;
  UINT32 Cdw3;
  UINT32 Cdw10;
  UINT32 Cdw11;
  UINT32 Cdw12;
  UINT32 Cdw13;
  UINT32 Cdw14;
  UINT32 Cdw15;
};
static_assert(sizeof(EFI_NVM_EXPRESS_COMMAND) == 44, "NVMe command layout");
static_assert(offsetof(EFI_NVM_EXPRESS_COMMAND, Nsid) == 8, "NVMe command layout");
static_assert(offsetof(EFI_NVM_EXPRESS_COMMAND, Cdw10) == 20, "NVMe command layout");

struct EFI_NVM_EXPRESS_COMPLETION {
  UINT32 DW0;
  UINT32 DW1;
  UINT32 DW2;
  UINT32 DW3;
};
static_assert(sizeof(EFI_NVM_EXPRESS_COMPLETION) == 16, "NVMe completion layout");

struct EFI_NVM_EXPRESS_PASS_THRU_COMMAND_PACKET {
  UINT64 CommandTimeout; // 100 ns units; 0 waits for ever
  VOID *TransferBuffer;
  UINT32 TransferLength; // bytes
  VOID *MetadataBuffer;
  UINT32 MetadataLength;
  // Sits at 36, right after MetadataLength; three padding bytes then align NvmeCmd at 40.
  UINT8 QueueType;
  EFI_NVM_EXPRESS_COMMAND *NvmeCmd;
  EFI_NVM_EXPRESS_COMPLETION *NvmeCompletion;
};
static_assert(sizeof(EFI_NVM_EXPRESS_PASS_THRU_COMMAND_PACKET) == 56, "NVMe packet layout");
static_assert(offsetof(EFI_NVM_EXPRESS_PASS_THRU_COMMAND_PACKET, QueueType) == 36, "NVMe packet layout");
static_assert(offsetof(EFI_NVM_EXPRESS_PASS_THRU_COMMAND_PACKET, NvmeCmd) == 40, "NVMe packet layout");

struct EFI_NVM_EXPRESS_PASS_THRU_MODE {
  UINT32 Attributes;
  // Alignment the packet's buffers must have; 0 or 1 asks for none.
  UINT32 IoAlign;
  UINT32 NvmeVersion;
};

struct EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL {
  EFI_NVM_EXPRESS_PASS_THRU_MODE *Mode;
  // A null Event blocks until the command ends. With an event the call can return early, so the
  // packet and all it points to must stay valid until the signal.
  EFI_STATUS(EFIAPI *PassThru)
  (EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL *This, UINT32 NamespaceId, EFI_NVM_EXPRESS_PASS_THRU_COMMAND_PACKET *Packet,
   EFI_EVENT Event);
  // 0xFFFFFFFF in *NamespaceId asks for the first namespace; each result is the input of the next
  // call.
  EFI_STATUS(EFIAPI *GetNextNamespace)(EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL *This, UINT32 *NamespaceId);
  EFI_STATUS(EFIAPI *BuildDevicePath)(EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL *This, UINT32 NamespaceId, VOID **DevicePath);
  EFI_STATUS(EFIAPI *GetNamespace)(EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL *This, VOID *DevicePath, UINT32 *NamespaceId);
};
static_assert(sizeof(EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL) == 40, "NVMe Pass Thru layout");
