// Formatted printing, number text and console position printing. Text goes into the caller's
// buffer (nothing here returns memory); results count characters, terminator excluded.
#pragma once

#include <stdarg.h>

#include "uefi/base.h"
#include "uefi/protocol/console.h"

// Flags a caller passes to the engine.
#define FMT_WIDE_OUTPUT 0x0040u
#define FMT_WIDE_FORMAT 0x0100u
#define FMT_COUNT_ONLY  0x2000u

// Flags of ValueToWideText (same bit values as the engine's per-directive state).
#define FMT_COMMA     0x08u
#define FMT_ZERO_FILL 0x20u
#define FMT_HEX       0x80u

// Size counts characters of the output width (FMT_WIDE_OUTPUT: UCS-2), terminator included.
// With FMT_COUNT_ONLY (no buffer, size 0) the length the text would have is returned.
UINTN FormatPrintV(VOID *Buffer, UINTN Size, UINTN Flags, CONST VOID *Format, va_list Arguments);
UINTN FormatPrint(VOID *Buffer, UINTN Size, UINTN Flags, CONST VOID *Format, ...);
// Narrow format and output; BufferSize in bytes (= characters).
UINTN AsciiFormatPrint(CHAR8 *Buffer, UINTN BufferSize, CONST CHAR8 *Format, ...);
// UCS-2 format and output; BufferSize in BYTES (halved to characters).
UINTN WideFormatPrint(CHAR16 *Buffer, UINTN BufferSize, CONST CHAR16 *Format, ...);

// Buffer holds Width + 1 UCS-2 characters (38 when Width is 0).
UINTN ValueToWideText(CHAR16 *Buffer, UINTN Flags, INT64 Value, UINTN Width);
// Writes 3 bytes: two hexadecimal digits and a terminator; returns 2.
UINTN ByteToHexText(CHAR8 *Buffer, UINT8 Value);

// Column and Row in character cells; a column of all ones leaves the cursor where it is. The
// formatted line is cut at 10239 characters.
EFI_STATUS ConsolePrintAt(UINTN Column, UINTN Row, EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Console, CONST CHAR16 *Format,
                          va_list Arguments);
EFI_STATUS PrintAt(UINTN Column, UINTN Row, CONST CHAR16 *Format, ...);
