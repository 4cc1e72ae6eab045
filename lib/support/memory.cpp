// Pool and memory helpers. Pool memory is always boot services data and belongs to the caller.
#include "lib/support/base.h"

namespace {

// Allows 8-byte access at any address and over objects of any type; a plain UINT64 pointer would
// promise alignment and break the aliasing rules.
typedef UINT64 __attribute__((may_alias, aligned(1))) UNALIGNED_UINT64;

} // namespace

VOID *PoolAlloc(UINTN Size) {
  VOID *buffer = nullptr;
  if (EFI_ERROR(gBootServices->AllocatePool(EfiBootServicesData, Size, &buffer))) {
    return nullptr;
  }
  return buffer;
}

VOID *PoolAllocZero(UINTN Size) {
  VOID *buffer = PoolAlloc(Size);
  if (buffer != nullptr) {
    MemZero(buffer, Size);
  }
  return buffer;
}

VOID *PoolAllocCopy(UINTN Size, CONST VOID *Source) {
  VOID *buffer = PoolAlloc(Size);
  // Source is not touched when Size is 0, so it may then be null.
  if (buffer != nullptr && Size != 0) {
    MemCopy(buffer, Source, Size);
  }
  return buffer;
}

VOID *PoolRealloc(UINTN OldSize, UINTN NewSize, VOID *OldBuffer) {
  VOID *buffer = PoolAllocZero(NewSize);
  // A null OldBuffer makes this a plain zeroed allocation. The old buffer is freed only after its
  // bytes are copied.
  if (buffer != nullptr && OldBuffer != nullptr) {
    MemCopy(buffer, OldBuffer, OldSize < NewSize ? OldSize : NewSize);
    PoolFree(OldBuffer);
  }
  return buffer;
}

VOID PoolFree(VOID *Buffer) {
  if (Buffer != nullptr) {
    gBootServices->FreePool(Buffer);
  }
}

VOID *MemCopy(VOID *Destination, CONST VOID *Source, UINTN Length) {
  UINT8 *d = (UINT8 *)Destination;
  CONST UINT8 *s = (CONST UINT8 *)Source;
  if (d > s && d < s + Length) {
    // The destination starts inside the source: copy from the end so nothing is read after
    // it was overwritten.
    while (Length > 0) {
      --Length;
      d[Length] = s[Length];
    }
    return Destination;
  }
  // A destination below an overlapping source can go upwards in 8-byte steps, because each step
  // loads its source bytes before storing over them. A length of 19 takes two such steps and three
  // single bytes.
  while (Length >= 8) {
    *(UNALIGNED_UINT64 *)d = *(CONST UNALIGNED_UINT64 *)s;
    d += 8;
    s += 8;
    Length -= 8;
  }
  while (Length > 0) {
    *d++ = *s++;
    --Length;
  }
  return Destination;
}

VOID *MemZero(VOID *Buffer, UINTN Length) {
  UINT8 *b = (UINT8 *)Buffer;
  while (Length >= 8) {
    *(UNALIGNED_UINT64 *)b = 0;
    b += 8;
    Length -= 8;
  }
  while (Length > 0) {
    *b++ = 0;
    --Length;
  }
  return Buffer;
}

INTN MemCompare(CONST VOID *A, CONST VOID *B, UINTN Length) {
  CONST UINT8 *a = (CONST UINT8 *)A;
  CONST UINT8 *b = (CONST UINT8 *)B;
  for (UINTN i = 0; i < Length; ++i) {
    if (a[i] != b[i]) {
      return (INTN)a[i] - (INTN)b[i];
    }
  }
  return 0;
}

BOOLEAN GuidEqual(CONST EFI_GUID *A, CONST EFI_GUID *B) {
  CONST UNALIGNED_UINT64 *a = (CONST UNALIGNED_UINT64 *)A;
  CONST UNALIGNED_UINT64 *b = (CONST UNALIGNED_UINT64 *)B;
  // The 16 bytes of a GUID are compared as two halves, and neither pointer needs to be aligned.
  return a[0] == b[0] && a[1] == b[1];
}
