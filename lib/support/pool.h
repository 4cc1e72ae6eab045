// Pool memory and plain memory operations. Sizes and lengths count bytes. Pool memory is
// EfiBootServicesData; every buffer returned belongs to the caller, who frees it with PoolFree.
#pragma once

#include "uefi/base.h"

// A new buffer of Size bytes, or none.
VOID *PoolAlloc(UINTN Size);
// The same, zero-filled.
VOID *PoolAllocZero(UINTN Size);
// A new buffer holding a copy of Size bytes of Source, or none.
VOID *PoolAllocCopy(UINTN Size, CONST VOID *Source);
// A new zeroed buffer of NewSize bytes holding the first min(OldSize, NewSize) bytes of
// OldBuffer, which is freed; none when the pool runs out, and OldBuffer is then left as it was.
VOID *PoolRealloc(UINTN OldSize, UINTN NewSize, VOID *OldBuffer);
// Frees a pool buffer; a null Buffer is no buffer and is left alone (the one way to free a
// buffer that may not be there).
VOID PoolFree(VOID *Buffer);

// Overlapping ranges are safe. Return Destination / Buffer.
VOID *MemCopy(VOID *Destination, CONST VOID *Source, UINTN Length);
VOID *MemZero(VOID *Buffer, UINTN Length);
// (first differing byte of A) - (that byte of B) as unsigned bytes; 0 when equal or Length is 0.
INTN MemCompare(CONST VOID *A, CONST VOID *B, UINTN Length);
BOOLEAN GuidEqual(CONST EFI_GUID *A, CONST EFI_GUID *B);
