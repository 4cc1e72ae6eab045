// PCD protocols: the PI one (EFI_PCD_PROTOCOL, tokens addressed by token space GUID and number)
// and the core's own (PCD_PROTOCOL, the default token space by number, Ex forms by GUID).
#pragma once

#include "uefi/base.h"

// Describes two function tables for reading, writing and watching platform configuration values.
// In EFI_PCD_PROTOCOL a value is named by token space GUID and number; PCD_PROTOCOL takes a bare
// number and offers the GUID in a second, Ex set. Getters return the value itself and so have no
// status to report an error with, while setters return one. Both tables begin with SetSku but
// differ from the next slot on, so an interface must be used through the structure that belongs to
// the GUID it was located by.
#define EFI_PCD_PROTOCOL_GUID EFI_GUID_VALUE(0x13a3f0f6, 0x264a, 0x3ef0, 0xf2, 0xe0, 0xde, 0xc5, 0x12, 0x34, 0x2f, 0x34)
#define PCD_PROTOCOL_GUID     EFI_GUID_VALUE(0x11b34006, 0xd85b, 0x4d0a, 0xa2, 0x90, 0xd5, 0xa5, 0x71, 0x31, 0x0e, 0xf7)

// Registered with CallbackOnSet for one token and called when that token is set. TokenData is
// untyped, so the function must know the token's type or go by TokenDataSize.
typedef VOID(EFIAPI *EFI_PCD_PROTOCOL_CALLBACK)(CONST EFI_GUID *Guid, UINTN CallBackToken, VOID *TokenData,
                                                UINTN TokenDataSize);

struct EFI_PCD_PROTOCOL {
  VOID(EFIAPI *SetSku)(UINTN SkuId);
  UINT8(EFIAPI *Get8)(CONST EFI_GUID *Guid, UINTN TokenNumber);
  UINT16(EFIAPI *Get16)(CONST EFI_GUID *Guid, UINTN TokenNumber);
  UINT32(EFIAPI *Get32)(CONST EFI_GUID *Guid, UINTN TokenNumber);
  UINT64(EFIAPI *Get64)(CONST EFI_GUID *Guid, UINTN TokenNumber);
  // The pointer carries no length; GetSize for the same token gives it in bytes.
  VOID *(EFIAPI *GetPtr)(CONST EFI_GUID *Guid, UINTN TokenNumber);
  BOOLEAN(EFIAPI *GetBool)(CONST EFI_GUID *Guid, UINTN TokenNumber);
  UINTN(EFIAPI *GetSize)(CONST EFI_GUID *Guid, UINTN TokenNumber);
  EFI_STATUS(EFIAPI *Set8)(CONST EFI_GUID *Guid, UINTN TokenNumber, UINT8 Value);
  EFI_STATUS(EFIAPI *Set16)(CONST EFI_GUID *Guid, UINTN TokenNumber, UINT16 Value);
  EFI_STATUS(EFIAPI *Set32)(CONST EFI_GUID *Guid, UINTN TokenNumber, UINT32 Value);
  EFI_STATUS(EFIAPI *Set64)(CONST EFI_GUID *Guid, UINTN TokenNumber, UINT64 Value);
  // *SizeOfBuffer works both ways: the bytes offered on entry, and the largest size the token
  // takes when the request was too big.
  EFI_STATUS(EFIAPI *SetPtr)(CONST EFI_GUID *Guid, UINTN TokenNumber, UINTN *SizeOfBuffer, VOID *Buffer);
  EFI_STATUS(EFIAPI *SetBool)(CONST EFI_GUID *Guid, UINTN TokenNumber, BOOLEAN Value);
  EFI_STATUS(EFIAPI *CallbackOnSet)
  (CONST EFI_GUID *Guid, UINTN CallBackToken, EFI_PCD_PROTOCOL_CALLBACK CallBackFunction);
  // Needs the same GUID, token and function that were registered, because the three together
  // identify the entry.
  EFI_STATUS(EFIAPI *CancelCallback)
  (CONST EFI_GUID *Guid, UINTN CallBackToken, EFI_PCD_PROTOCOL_CALLBACK CallBackFunction);
  // Walks one token space: start with 0 and feed each returned number back in.
  EFI_STATUS(EFIAPI *GetNextToken)(CONST EFI_GUID *Guid, UINTN *TokenNumber);
  // Walks the token spaces: a null *Guid asks for the first, and the pointer returned is the input
  // of the next call.
  EFI_STATUS(EFIAPI *GetNextTokenSpace)(CONST EFI_GUID **Guid);
};
static_assert(sizeof(EFI_PCD_PROTOCOL) == 18 * 8, "EFI_PCD_PROTOCOL layout");
static_assert(offsetof(EFI_PCD_PROTOCOL, Get64) == 4 * 8, "EFI_PCD_PROTOCOL layout");
static_assert(offsetof(EFI_PCD_PROTOCOL, Set64) == 11 * 8, "EFI_PCD_PROTOCOL layout");

typedef VOID(EFIAPI *PCD_PROTOCOL_CALLBACK)(CONST EFI_GUID *CallBackGuid, UINTN CallBackToken, VOID *TokenData,
                                            UINTN TokenDataSize);

// The plain getters fill slots 1 to 7 and their Ex forms 8 to 14, so Set8 lands in slot 15. In
// EFI_PCD_PROTOCOL slot 8 is Set8, while here it is Get8Ex: a cast to the wrong table compiles and
// then calls another function.
struct PCD_PROTOCOL {
  VOID(EFIAPI *SetSku)(UINTN SkuId);
  UINT8(EFIAPI *Get8)(UINTN TokenNumber);
  UINT16(EFIAPI *Get16)(UINTN TokenNumber);
  UINT32(EFIAPI *Get32)(UINTN TokenNumber);
  UINT64(EFIAPI *Get64)(UINTN TokenNumber);
  VOID *(EFIAPI *GetPtr)(UINTN TokenNumber);
  BOOLEAN(EFIAPI *GetBool)(UINTN TokenNumber);
  UINTN(EFIAPI *GetSize)(UINTN TokenNumber);
  UINT8(EFIAPI *Get8Ex)(CONST EFI_GUID *Guid, UINTN TokenNumber);
  UINT16(EFIAPI *Get16Ex)(CONST EFI_GUID *Guid, UINTN TokenNumber);
  UINT32(EFIAPI *Get32Ex)(CONST EFI_GUID *Guid, UINTN TokenNumber);
  UINT64(EFIAPI *Get64Ex)(CONST EFI_GUID *Guid, UINTN TokenNumber);
  VOID *(EFIAPI *GetPtrEx)(CONST EFI_GUID *Guid, UINTN TokenNumber);
  BOOLEAN(EFIAPI *GetBoolEx)(CONST EFI_GUID *Guid, UINTN TokenNumber);
  UINTN(EFIAPI *GetSizeEx)(CONST EFI_GUID *Guid, UINTN TokenNumber);
  EFI_STATUS(EFIAPI *Set8)(UINTN TokenNumber, UINT8 Value);
  EFI_STATUS(EFIAPI *Set16)(UINTN TokenNumber, UINT16 Value);
  EFI_STATUS(EFIAPI *Set32)(UINTN TokenNumber, UINT32 Value);
  EFI_STATUS(EFIAPI *Set64)(UINTN TokenNumber, UINT64 Value);
  EFI_STATUS(EFIAPI *SetPtr)(UINTN TokenNumber, UINTN *SizeOfBuffer, VOID *Buffer);
  EFI_STATUS(EFIAPI *SetBool)(UINTN TokenNumber, BOOLEAN Value);
  EFI_STATUS(EFIAPI *Set8Ex)(CONST EFI_GUID *Guid, UINTN TokenNumber, UINT8 Value);
  EFI_STATUS(EFIAPI *Set16Ex)(CONST EFI_GUID *Guid, UINTN TokenNumber, UINT16 Value);
  EFI_STATUS(EFIAPI *Set32Ex)(CONST EFI_GUID *Guid, UINTN TokenNumber, UINT32 Value);
  EFI_STATUS(EFIAPI *Set64Ex)(CONST EFI_GUID *Guid, UINTN TokenNumber, UINT64 Value);
  EFI_STATUS(EFIAPI *SetPtrEx)(CONST EFI_GUID *Guid, UINTN TokenNumber, UINTN *SizeOfBuffer, VOID *Buffer);
  EFI_STATUS(EFIAPI *SetBoolEx)(CONST EFI_GUID *Guid, UINTN TokenNumber, BOOLEAN Value);
  // Has no Ex twin: the GUID is a parameter already, and null selects the default token space.
  EFI_STATUS(EFIAPI *CallbackOnSet)(CONST EFI_GUID *Guid, UINTN CallBackToken, PCD_PROTOCOL_CALLBACK CallBackFunction);
  EFI_STATUS(EFIAPI *CancelCallback)(CONST EFI_GUID *Guid, UINTN CallBackToken, PCD_PROTOCOL_CALLBACK CallBackFunction);
  EFI_STATUS(EFIAPI *GetNextToken)(CONST EFI_GUID *Guid, UINTN *TokenNumber);
  EFI_STATUS(EFIAPI *GetNextTokenSpace)(CONST EFI_GUID **Guid);
};
static_assert(sizeof(PCD_PROTOCOL) == 31 * 8, "PCD_PROTOCOL layout");
static_assert(offsetof(PCD_PROTOCOL, Set8) == 15 * 8, "PCD_PROTOCOL layout");
