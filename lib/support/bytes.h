// Little-endian values at any byte address. The layouts other components write (load options,
// capsules and firmware volumes, the records of other drivers, configuration space) are
// byte-packed, so a field may sit at any address: these read and write it byte by byte.
#pragma once

#include "uefi/base.h"

constexpr UINT16 ReadLe16(CONST UINT8 *At) {
  return (UINT16)(At[0] | (At[1] << 8));
}
// The three-byte sizes of firmware file headers.
constexpr UINT32 ReadLe24(CONST UINT8 *At) {
  return (UINT32)At[0] | ((UINT32)At[1] << 8) | ((UINT32)At[2] << 16);
}
constexpr UINT32 ReadLe32(CONST UINT8 *At) {
  return (UINT32)ReadLe16(At) | ((UINT32)ReadLe16(At + 2) << 16);
}
constexpr UINT64 ReadLe64(CONST UINT8 *At) {
  return (UINT64)ReadLe32(At) | ((UINT64)ReadLe32(At + 4) << 32);
}

constexpr VOID WriteLe32(UINT8 *At, UINT32 Value) {
  for (UINTN Index = 0; Index < 4; ++Index) {
    At[Index] = (UINT8)(Value >> (8 * Index));
  }
}
constexpr VOID WriteLe64(UINT8 *At, UINT64 Value) {
  WriteLe32(At, (UINT32)Value);
  WriteLe32(At + 4, (UINT32)(Value >> 32));
}
