// Bounded string copies and appends (capacities count characters including the terminator),
// comparison and search. Narrow and UCS-2 strings share one implementation.
#include "lib/support/base.h"

namespace {

// Copies, appends, widens, compares and searches strings, with templates serving both character
// widths behind the public wrappers. The bounded functions run all their checks before the first
// write, so a refused call leaves the destination unchanged. They rest on BoundedLength, which
// reads at most Limit characters and returns Limit itself when it met no terminator; a result
// equal to the capacity therefore means that the text does not fit or is unterminated.
template <typename C> UINTN BoundedLength(CONST C *Text, UINTN Limit) {
  UINTN n = 0;
  while (n < Limit && Text[n] != 0) {
    ++n;
  }
  return n;
}

// Treats both ranges as half-open, so buffers that merely touch do not overlap: 16 bytes at 0x100
// and a range starting at 0x110 pass.
bool Overlaps(CONST VOID *A, UINTN ABytes, CONST VOID *B, UINTN BBytes) {
  UINTN a = (UINTN)A, b = (UINTN)B;
  return a < b + BBytes && b < a + ABytes;
}

// The upper limit also keeps the later Capacity * sizeof(C) products far from overflowing.
bool BadCapacity(CONST VOID *Destination, UINTN Capacity, CONST VOID *Source) {
  return Destination == nullptr || Source == nullptr || Capacity == 0 || Capacity > BOUNDED_STRING_MAX;
}

// Writes Count + 1 characters, so callers must have shown that Count is below the room left.
template <typename C> VOID CopyChars(C *Destination, CONST C *Source, UINTN Count) {
  for (UINTN i = 0; i < Count; ++i) {
    Destination[i] = Source[i];
  }
  Destination[Count] = 0;
}

template <typename C> EFI_STATUS CopyBounded(C *Destination, UINTN Capacity, CONST C *Source) {
  if (BadCapacity(Destination, Capacity, Source)) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN length = BoundedLength(Source, Capacity);
  if (length >= Capacity) {
    return EFI_BUFFER_TOO_SMALL;
  }
  // The destination counts with its whole capacity, not just the part to be written, so a source
  // lying in its unused tail is refused too.
  if (Overlaps(Destination, Capacity * sizeof(C), Source, (length + 1) * sizeof(C))) {
    return EFI_ACCESS_DENIED;
  }
  CopyChars(Destination, Source, length);
  return EFI_SUCCESS;
}

// The copy's checks come first (a source that could never fit, an overlap), then the
// destination's own text: unterminated, or too long to leave room for the source.
template <typename C> EFI_STATUS AppendBounded(C *Destination, UINTN Capacity, CONST C *Source) {
  if (BadCapacity(Destination, Capacity, Source)) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN length = BoundedLength(Source, Capacity);
  if (length >= Capacity) {
    return EFI_BUFFER_TOO_SMALL;
  }
  if (Overlaps(Destination, Capacity * sizeof(C), Source, (length + 1) * sizeof(C))) {
    return EFI_ACCESS_DENIED;
  }
  UINTN present = BoundedLength(Destination, Capacity);
  if (present == Capacity) {
    return EFI_BAD_BUFFER_SIZE;
  }
  // present is below Capacity here, so at least one character is left. With capacity 8 and 5
  // present, 3 are left: a source of 2 fits with its terminator, one of 3 does not.
  if (length >= Capacity - present) {
    return EFI_BUFFER_TOO_SMALL;
  }
  CopyChars(Destination + present, Source, length);
  return EFI_SUCCESS;
}

} // namespace

// The limit is all ones, so only the terminator ends the scan: Text must be non-null and
// terminated.
UINTN WideStrLen(CONST CHAR16 *Text) {
  return BoundedLength(Text, ~(UINTN)0);
}
UINTN NarrowStrLen(CONST CHAR8 *Text) {
  return BoundedLength(Text, ~(UINTN)0);
}

EFI_STATUS WideStrCopyBounded(CHAR16 *Destination, UINTN Capacity, CONST CHAR16 *Source) {
  return CopyBounded(Destination, Capacity, Source);
}

EFI_STATUS NarrowStrCopyBounded(CHAR8 *Destination, UINTN Capacity, CONST CHAR8 *Source) {
  return CopyBounded(Destination, Capacity, Source);
}

EFI_STATUS WideStrAppendBounded(CHAR16 *Destination, UINTN Capacity, CONST CHAR16 *Source) {
  return AppendBounded(Destination, Capacity, Source);
}

EFI_STATUS NarrowStrAppendBounded(CHAR8 *Destination, UINTN Capacity, CONST CHAR8 *Source) {
  return AppendBounded(Destination, Capacity, Source);
}

// Count cuts the source short without an error, whereas a text too long for the destination is
// refused. With capacity 4, "abcdef" and Count 3 gives "abc", but Count 10 gives
// EFI_BUFFER_TOO_SMALL.
EFI_STATUS WideStrCopyBoundedN(CHAR16 *Destination, UINTN Capacity, CONST CHAR16 *Source, UINTN Count) {
  if (BadCapacity(Destination, Capacity, Source) || Count > BOUNDED_STRING_MAX) {
    return EFI_INVALID_PARAMETER;
  }
  // A Count below Capacity fits whatever the source holds, so the source is measured only
  // otherwise. Past this test the length is below Capacity in both cases.
  if (Count >= Capacity && BoundedLength(Source, Capacity) >= Capacity) {
    return EFI_BUFFER_TOO_SMALL;
  }
  UINTN length = BoundedLength(Source, Count);
  if (Overlaps(Destination, Capacity * sizeof(CHAR16), Source, (length + 1) * sizeof(CHAR16))) {
    return EFI_ACCESS_DENIED;
  }
  CopyChars(Destination, Source, length);
  return EFI_SUCCESS;
}

EFI_STATUS WideStrAppendBoundedN(CHAR16 *Destination, UINTN Capacity, CONST CHAR16 *Source, UINTN Count) {
  if (BadCapacity(Destination, Capacity, Source) || Count > BOUNDED_STRING_MAX) {
    return EFI_INVALID_PARAMETER;
  }
  // Only the characters that would be copied count for the overlap.
  UINTN length = BoundedLength(Source, Count);
  if (Overlaps(Destination, Capacity * sizeof(CHAR16), Source, (length + 1) * sizeof(CHAR16))) {
    return EFI_ACCESS_DENIED;
  }
  UINTN present = BoundedLength(Destination, Capacity);
  if (present == Capacity) {
    return EFI_BAD_BUFFER_SIZE;
  }
  UINTN left = Capacity - present;
  // With capacity 8 and 5 present, left is 3: Count 2 is sure to fit, while Count 3 fits only if
  // the source ends within its first 3 characters, as "ab" does and "abc" does not.
  if (left <= Count && BoundedLength(Source, left) >= left) {
    return EFI_BUFFER_TOO_SMALL;
  }
  CopyChars(Destination + present, Source, length);
  return EFI_SUCCESS;
}

EFI_STATUS NarrowToWideBounded(CONST CHAR8 *Source, CHAR16 *Destination, UINTN Capacity) {
  if (BadCapacity(Destination, Capacity, Source)) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN length = BoundedLength(Source, Capacity);
  if (length >= Capacity) {
    return EFI_BUFFER_TOO_SMALL;
  }
  // Source characters are single bytes, so only the destination size is scaled.
  if (Overlaps(Destination, Capacity * sizeof(CHAR16), Source, length + 1)) {
    return EFI_ACCESS_DENIED;
  }
  for (UINTN i = 0; i < length; ++i) {
    // Going through UINT8 prevents sign extension: byte 0xE9 becomes 0x00E9, not 0xFFE9, where
    // CHAR8 is signed.
    Destination[i] = (CHAR16)(UINT8)Source[i];
  }
  Destination[length] = 0;
  return EFI_SUCCESS;
}

INTN WideStrCompareN(CONST CHAR16 *A, CONST CHAR16 *B, UINTN Count) {
  if (Count == 0) {
    return 0;
  }
  UINTN i = 0;
  // Stopping at index Count - 1 leaves a valid pair for the subtraction below. For "abcd" and
  // "abxx" with Count 3, i ends at 2 and the result is 'c' - 'x' = -21.
  while (i + 1 < Count && A[i] != 0 && A[i] == B[i]) {
    ++i;
  }
  return (INTN)A[i] - (INTN)B[i];
}

CHAR16 *WideStrFind(CONST CHAR16 *Text, CONST CHAR16 *Pattern) {
  if (*Pattern == 0) {
    return (CHAR16 *)Text;
  }
  for (; *Text != 0; ++Text) {
    UINTN i = 0;
    // Pattern[i] is non-zero when compared, so the terminator of Text counts as a mismatch and
    // nothing behind it is read.
    while (Pattern[i] != 0 && Text[i] == Pattern[i]) {
      ++i;
    }
    if (Pattern[i] == 0) {
      return (CHAR16 *)Text;
    }
  }
  return nullptr;
}
