// Formatted printing, number text and console position printing.
#pragma once

#include <stdarg.h>

#include "uefi/base.h"
#include "uefi/protocol/console.h"

// Flags a caller passes to the engine.
#define FMT_WIDE_OUTPUT 0x0040u
#define FMT_WIDE_FORMAT 0x0100u
#define FMT_COUNT_ONLY 0x2000u

// Flags of ValueToWideText (same bit values as the engine's per-directive state).
#define FMT_COMMA 0x08u
#define FMT_ZERO_FILL 0x20u
#define FMT_HEX 0x80u

UINTN FormatPrintV(VOID *Buffer, UINTN Size, UINTN Flags, CONST VOID *Format, va_list Arguments);
UINTN FormatPrint(VOID *Buffer, UINTN Size, UINTN Flags, CONST VOID *Format, ...);
UINTN AsciiFormatPrint(CHAR8 *Buffer, UINTN BufferSize, CONST CHAR8 *Format, ...);
UINTN WideFormatPrint(CHAR16 *Buffer, UINTN BufferSize, CONST CHAR16 *Format, ...);

UINTN ValueToWideText(CHAR16 *Buffer, UINTN Flags, INT64 Value, UINTN Width);
UINTN ByteToHexText(CHAR8 *Buffer, UINT8 Value);

EFI_STATUS ConsolePrintAt(UINTN Column, UINTN Row, EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Console, CONST CHAR16 *Format,
                          va_list Arguments);
EFI_STATUS PrintAt(UINTN Column, UINTN Row, CONST CHAR16 *Format, ...);
