// ISA I/O protocol (PI): a legacy ISA device's resources and port access.
#pragma once

#include <stddef.h>

#include "uefi/base.h"

// Declares how a driver reaches a legacy ISA device: its assigned resources, and reads and writes
// of its memory and ports. A driver walks ResourceList to find its ranges, then calls the Io or
// Mem pair with an access width and a count.
#define EFI_ISA_IO_PROTOCOL_GUID                                                                                       \
  EFI_GUID_VALUE(0x7ee2bd44, 0x3da0, 0x11d4, 0x9a, 0x38, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0x4d)

// The low two bits give the unit size and the next two the mode. EfiIsaIoWidthFifoUint16 is 5: 5 &
// 3 = 1 means 2-byte units, and 5 >> 2 = 1 means Fifo.
enum EFI_ISA_IO_PROTOCOL_WIDTH : UINT32 {
  EfiIsaIoWidthUint8,
  EfiIsaIoWidthUint16,
  EfiIsaIoWidthUint32,
  EfiIsaIoWidthReserved,
  // Fifo widths repeat one device address while the buffer advances; Fill widths repeat one buffer
  // element while the address advances.
  EfiIsaIoWidthFifoUint8,
  EfiIsaIoWidthFifoUint16,
  EfiIsaIoWidthFifoUint32,
  EfiIsaIoWidthFifoReserved,
  EfiIsaIoWidthFillUint8,
  EfiIsaIoWidthFillUint16,
  EfiIsaIoWidthFillUint32,
  EfiIsaIoWidthFillReserved,
  EfiIsaIoWidthMaximum
};

// The device's compressed EISA id (HID) and instance (UID).
struct EFI_ISA_ACPI_DEVICE_ID {
  UINT32 HID;
  UINT32 UID;
};

struct EFI_ISA_ACPI_RESOURCE {
  UINT32 Type; // 0 ends the list
  UINT32 Attribute;
  UINT32 StartRange;
  // Inclusive: 0x3F8 to 0x3FF is 8 ports.
  UINT32 EndRange;
};

struct EFI_ISA_ACPI_RESOURCE_LIST {
  EFI_ISA_ACPI_DEVICE_ID Device;
  EFI_ISA_ACPI_RESOURCE *ResourceItem;
};
static_assert(sizeof(EFI_ISA_ACPI_RESOURCE_LIST) == 16, "ISA resource list layout");

struct EFI_ISA_IO_PROTOCOL;
// Count is in units of Width, not bytes.
typedef EFI_STATUS(EFIAPI *EFI_ISA_IO_PROTOCOL_IO_MEM)(EFI_ISA_IO_PROTOCOL *This, EFI_ISA_IO_PROTOCOL_WIDTH Width,
                                                       UINT32 Offset, UINTN Count, VOID *Buffer);
struct EFI_ISA_IO_PROTOCOL_ACCESS {
  EFI_ISA_IO_PROTOCOL_IO_MEM Read;
  EFI_ISA_IO_PROTOCOL_IO_MEM Write;
};

struct EFI_ISA_IO_PROTOCOL {
  EFI_ISA_IO_PROTOCOL_ACCESS Mem;
  EFI_ISA_IO_PROTOCOL_ACCESS Io;
  // The VOID * members keep the later offsets right; calling one needs a cast to its real
  // signature.
  VOID *CopyMem;
  VOID *Map;
  VOID *Unmap;
  VOID *AllocateBuffer;
  VOID *FreeBuffer;
  VOID *Flush;
  EFI_ISA_ACPI_RESOURCE_LIST *ResourceList;
  UINT32 RomSize;
  VOID *RomImage;
};
static_assert(sizeof(EFI_ISA_IO_PROTOCOL) == 104, "ISA I/O layout");
static_assert(offsetof(EFI_ISA_IO_PROTOCOL, Io) == 16, "ISA I/O layout");
static_assert(offsetof(EFI_ISA_IO_PROTOCOL, ResourceList) == 80, "ISA I/O layout");
