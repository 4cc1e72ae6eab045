// What the compiler may emit calls to in a freestanding image.
#include "uefi/base.h"

extern "C" {
void *memcpy(void *Destination, const void *Source, size_t Length) {
  UINT8 *d = (UINT8 *)Destination;
  const UINT8 *s = (const UINT8 *)Source;
  while (Length--) {
    *d++ = *s++;
  }
  return Destination;
}
void *memmove(void *Destination, const void *Source, size_t Length) {
  UINT8 *d = (UINT8 *)Destination;
  const UINT8 *s = (const UINT8 *)Source;
  if (d > s && d < s + Length) {
    while (Length--) {
      d[Length] = s[Length];
    }
  } else {
    while (Length--) {
      *d++ = *s++;
    }
  }
  return Destination;
}
void *memset(void *Buffer, int Value, size_t Length) {
  UINT8 *b = (UINT8 *)Buffer;
  while (Length--) {
    *b++ = (UINT8)Value;
  }
  return Buffer;
}
size_t strlen(const char *Text) {
  size_t n = 0;
  while (Text[n] != 0) {
    ++n;
  }
  return n;
}
int memcmp(const void *A, const void *B, size_t Length) {
  const UINT8 *a = (const UINT8 *)A, *b = (const UINT8 *)B;
  for (; Length; --Length, ++a, ++b) {
    if (*a != *b) {
      return *a - *b;
    }
  }
  return 0;
}
}
