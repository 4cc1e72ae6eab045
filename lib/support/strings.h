// Bounded strings, narrow (8-bit) and UCS-2. Capacities and counts are characters of the
// destination, terminator included, at most BOUNDED_STRING_MAX; lengths are characters without
// the terminator. Nothing here allocates: results lie in the caller's buffers.
#pragma once

#include "uefi/base.h"

#define BOUNDED_STRING_MAX 1000000u

// EFI_INVALID_PARAMETER (null pointers, capacity 0 or too large), EFI_BUFFER_TOO_SMALL (the text
// does not fit), EFI_ACCESS_DENIED (overlap), EFI_BAD_BUFFER_SIZE (append onto an unterminated
// destination) or EFI_SUCCESS.
EFI_STATUS WideStrCopyBounded(CHAR16 *Destination, UINTN Capacity, CONST CHAR16 *Source);
EFI_STATUS WideStrCopyBoundedN(CHAR16 *Destination, UINTN Capacity, CONST CHAR16 *Source, UINTN Count);
EFI_STATUS WideStrAppendBounded(CHAR16 *Destination, UINTN Capacity, CONST CHAR16 *Source);
EFI_STATUS WideStrAppendBoundedN(CHAR16 *Destination, UINTN Capacity, CONST CHAR16 *Source, UINTN Count);
// Capacity in UCS-2 characters of Destination; each source byte becomes one character.
EFI_STATUS NarrowToWideBounded(CONST CHAR8 *Source, CHAR16 *Destination, UINTN Capacity);
EFI_STATUS NarrowStrCopyBounded(CHAR8 *Destination, UINTN Capacity, CONST CHAR8 *Source);
EFI_STATUS NarrowStrAppendBounded(CHAR8 *Destination, UINTN Capacity, CONST CHAR8 *Source);

// Compares up to Count characters; the difference where they part (0 when equal).
INTN WideStrCompareN(CONST CHAR16 *A, CONST CHAR16 *B, UINTN Count);
// Position of the first occurrence of Pattern inside Text (Text itself for an empty pattern), or none.
CHAR16 *WideStrFind(CONST CHAR16 *Text, CONST CHAR16 *Pattern);
UINTN WideStrLen(CONST CHAR16 *Text);
UINTN NarrowStrLen(CONST CHAR8 *Text);
