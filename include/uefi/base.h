// Base types, status codes, GUIDs and calling convention of the UEFI specification.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Every function that crosses the firmware boundary uses the Microsoft x64 convention,
// in the EFI build and in the host build alike.
#define EFIAPI __attribute__((ms_abi))

#define IN
#define OUT
#define OPTIONAL
#define CONST const
#define VOID  void

// The widths are part of the firmware ABI: tables and structures in memory are read through these
// types, so none may change size.
typedef uint8_t UINT8;
typedef uint16_t UINT16;
typedef uint32_t UINT32;
typedef uint64_t UINT64;
typedef int8_t INT8;
typedef int16_t INT16;
typedef int32_t INT32;
typedef int64_t INT64;
// UEFI makes this the native word; it is fixed at 64 bits here, which ties the headers to x64.
typedef uint64_t UINTN;
typedef int64_t INTN;
// One byte, not a C++ bool: firmware may store any nonzero value, so test against FALSE or zero
// instead of comparing with TRUE.
typedef unsigned char BOOLEAN;
typedef char CHAR8;
// char16_t stays two bytes on every host, unlike wchar_t, and lets u"" literals be passed as
// firmware strings.
typedef char16_t CHAR16;

#define TRUE  ((BOOLEAN)1)
#define FALSE ((BOOLEAN)0)

static_assert(sizeof(UINTN) == 8, "x64 only");
static_assert(sizeof(CHAR16) == 2, "UCS-2");

typedef UINTN EFI_STATUS;
typedef VOID *EFI_HANDLE;
typedef VOID *EFI_EVENT;
typedef UINTN EFI_TPL;
typedef UINT64 EFI_PHYSICAL_ADDRESS;
typedef UINT64 EFI_VIRTUAL_ADDRESS;
typedef UINT64 EFI_LBA;

// Variadic lists of EFIAPI functions (InstallMultipleProtocolInterfaces): on the host the
// native list is the System V one, so the Microsoft flavour has to be named explicitly.
#if defined(_WIN32)
#include <stdarg.h>
// A Windows target's own va_list already follows the Microsoft convention, so the plain macros
// suffice.
typedef va_list EFI_MS_VA_LIST;
#define EFI_MS_VA_START(ap, last) va_start(ap, last)
#define EFI_MS_VA_ARG(ap, type)   va_arg(ap, type)
#define EFI_MS_VA_END(ap)         va_end(ap)
#else
// A Microsoft list walks 8-byte slots in order, while a System V list tracks saved registers, so
// the two cannot be mixed inside an EFIAPI function.
typedef __builtin_ms_va_list EFI_MS_VA_LIST;
#define EFI_MS_VA_START(ap, last) __builtin_ms_va_start(ap, last)
#define EFI_MS_VA_ARG(ap, type)   __builtin_va_arg(ap, type)
#define EFI_MS_VA_END(ap)         __builtin_ms_va_end(ap)
#endif

// The first three fields are little-endian integers and Data4 is plain bytes, so the memory image
// differs from the text form: a Data1 of 0x7739f24c lies in memory as 4c f2 39 77.
struct EFI_GUID {
  UINT32 Data1;
  UINT16 Data2;
  UINT16 Data3;
  UINT8 Data4[8];
};
static_assert(sizeof(EFI_GUID) == 16, "EFI_GUID layout");

// A GUID initializer from its eleven fields, as the text form spells them
// ({Data1-Data2-Data3-B0B1-B2B3B4B5B6B7}); GUID names are defined with it.
// clang-format off
#define EFI_GUID_VALUE(Data1, Data2, Data3, B0, B1, B2, B3, B4, B5, B6, B7) {Data1, Data2, Data3, {B0, B1, B2, B3, B4, B5, B6, B7}}
// clang-format on

#define EFI_ERROR_BIT       0x8000000000000000ULL
// Errors carry the top bit: EFI_NOT_FOUND, number 14, becomes 0x800000000000000E.
#define EFI_ENCODE_ERROR(n) ((EFI_STATUS)(EFI_ERROR_BIT | (n)))
// Tests the top bit as a sign. Warnings are small positive numbers and do not count as errors, so
// a false result does not prove EFI_SUCCESS.
#define EFI_ERROR(s)        (((INTN)(EFI_STATUS)(s)) < 0)

#define EFI_SUCCESS              ((EFI_STATUS)0)
#define EFI_LOAD_ERROR           EFI_ENCODE_ERROR(1)
#define EFI_INVALID_PARAMETER    EFI_ENCODE_ERROR(2)
#define EFI_UNSUPPORTED          EFI_ENCODE_ERROR(3)
#define EFI_BAD_BUFFER_SIZE      EFI_ENCODE_ERROR(4)
#define EFI_BUFFER_TOO_SMALL     EFI_ENCODE_ERROR(5)
#define EFI_NOT_READY            EFI_ENCODE_ERROR(6)
#define EFI_DEVICE_ERROR         EFI_ENCODE_ERROR(7)
#define EFI_WRITE_PROTECTED      EFI_ENCODE_ERROR(8)
#define EFI_OUT_OF_RESOURCES     EFI_ENCODE_ERROR(9)
#define EFI_VOLUME_CORRUPTED     EFI_ENCODE_ERROR(10)
#define EFI_VOLUME_FULL          EFI_ENCODE_ERROR(11)
#define EFI_NO_MEDIA             EFI_ENCODE_ERROR(12)
#define EFI_MEDIA_CHANGED        EFI_ENCODE_ERROR(13)
#define EFI_NOT_FOUND            EFI_ENCODE_ERROR(14)
#define EFI_ACCESS_DENIED        EFI_ENCODE_ERROR(15)
#define EFI_NO_RESPONSE          EFI_ENCODE_ERROR(16)
#define EFI_NO_MAPPING           EFI_ENCODE_ERROR(17)
#define EFI_TIMEOUT              EFI_ENCODE_ERROR(18)
#define EFI_NOT_STARTED          EFI_ENCODE_ERROR(19)
#define EFI_ALREADY_STARTED      EFI_ENCODE_ERROR(20)
#define EFI_ABORTED              EFI_ENCODE_ERROR(21)
#define EFI_ICMP_ERROR           EFI_ENCODE_ERROR(22)
#define EFI_TFTP_ERROR           EFI_ENCODE_ERROR(23)
#define EFI_PROTOCOL_ERROR       EFI_ENCODE_ERROR(24)
#define EFI_INCOMPATIBLE_VERSION EFI_ENCODE_ERROR(25)
#define EFI_SECURITY_VIOLATION   EFI_ENCODE_ERROR(26)
#define EFI_CRC_ERROR            EFI_ENCODE_ERROR(27)
#define EFI_END_OF_MEDIA         EFI_ENCODE_ERROR(28)
// The numbering jumps from 28 to 31; the values are fixed by the specification and must not be
// closed up.
#define EFI_END_OF_FILE          EFI_ENCODE_ERROR(31)
#define EFI_INVALID_LANGUAGE     EFI_ENCODE_ERROR(32)
#define EFI_COMPROMISED_DATA     EFI_ENCODE_ERROR(33)

// Warnings reuse small numbers without the error bit: EFI_WARN_BUFFER_TOO_SMALL is 4, while
// EFI_BAD_BUFFER_SIZE is 4 with the top bit set.
#define EFI_WARN_UNKNOWN_GLYPH    ((EFI_STATUS)1)
#define EFI_WARN_DELETE_FAILURE   ((EFI_STATUS)2)
#define EFI_WARN_WRITE_FAILURE    ((EFI_STATUS)3)
#define EFI_WARN_BUFFER_TOO_SMALL ((EFI_STATUS)4)
#define EFI_WARN_STALE_DATA       ((EFI_STATUS)5)

// Higher numbers run at higher priority and hold off notifications at or below their level.
#define TPL_APPLICATION ((EFI_TPL)4)
#define TPL_CALLBACK    ((EFI_TPL)8)
#define TPL_NOTIFY      ((EFI_TPL)16)
#define TPL_HIGH_LEVEL  ((EFI_TPL)31)

// Common head of the UEFI tables. HeaderSize counts the whole table, not these 24 bytes, and CRC32
// is computed over that size with the CRC32 field taken as zero.
struct EFI_TABLE_HEADER {
  UINT64 Signature;
  UINT32 Revision;
  UINT32 HeaderSize;
  UINT32 CRC32;
  UINT32 Reserved;
};
static_assert(sizeof(EFI_TABLE_HEADER) == 24, "EFI_TABLE_HEADER layout");

// The pad bytes are named so that the layout is explicit: Pad1 fills byte 7 and puts Nanosecond on
// byte 8, and Pad2 completes the 16 bytes.
struct EFI_TIME {
  UINT16 Year;
  UINT8 Month;
  UINT8 Day;
  UINT8 Hour;
  UINT8 Minute;
  UINT8 Second;
  UINT8 Pad1;
  UINT32 Nanosecond;
  INT16 TimeZone;
  UINT8 Daylight;
  UINT8 Pad2;
};
static_assert(sizeof(EFI_TIME) == 16, "EFI_TIME layout");

struct EFI_TIME_CAPABILITIES {
  UINT32 Resolution;
  UINT32 Accuracy;
  BOOLEAN SetsToZero;
};
