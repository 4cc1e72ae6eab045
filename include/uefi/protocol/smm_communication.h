// SMM Communication protocol (PI): hands a buffer to a handler in SMM and gets it back.
#pragma once

#include "uefi/base.h"

#define EFI_SMM_COMMUNICATION_PROTOCOL_GUID                                                                            \
  EFI_GUID_VALUE(0xc68ed8e2, 0x9dc6, 0x4cbd, 0x9d, 0x94, 0xdb, 0x65, 0xac, 0xc5, 0xc3, 0x32)

// Every communication buffer starts with this header; the message follows it.
struct EFI_SMM_COMMUNICATE_HEADER {
  EFI_GUID HeaderGuid;
  UINTN MessageLength;
  // message data follows at byte 24
};
static_assert(sizeof(EFI_SMM_COMMUNICATE_HEADER) == 24, "SMM communicate header layout");

struct EFI_SMM_COMMUNICATION_PROTOCOL {
  EFI_STATUS(EFIAPI *Communicate)(CONST EFI_SMM_COMMUNICATION_PROTOCOL *This, VOID *CommBuffer, UINTN *CommSize);
};
