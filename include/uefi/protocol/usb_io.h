// USB I/O protocol of a USB interface: transfers and the standard descriptors.
#pragma once

#include <stddef.h>

#include "industry/usb.h"
#include "uefi/base.h"

// Describes the table bound to one interface of a USB device, of which the descriptor queries and
// the port reset are typed. A caller reads the device and interface descriptors, takes string
// numbers from them, and fetches each string in a language listed by UsbGetSupportedLanguages. The
// transfer slots are plain pointers that hold their places.
#define EFI_USB_IO_PROTOCOL_GUID                                                                                       \
  EFI_GUID_VALUE(0x2b2f68d6, 0x0cd2, 0x44cf, 0x8e, 0x8b, 0xbb, 0xa2, 0x0b, 0x1b, 0x5b, 0x75)

typedef USB_DEVICE_DESCRIPTOR EFI_USB_DEVICE_DESCRIPTOR;
typedef USB_INTERFACE_DESCRIPTOR EFI_USB_INTERFACE_DESCRIPTOR;

struct EFI_USB_IO_PROTOCOL {
  // An untyped slot has to be given its real function type before it can be called; changing the
  // declaration alone keeps the layout, as both are 8 bytes.
  VOID *UsbControlTransfer;
  VOID *UsbBulkTransfer;
  VOID *UsbAsyncInterruptTransfer;
  VOID *UsbSyncInterruptTransfer;
  VOID *UsbIsochronousTransfer;
  VOID *UsbAsyncIsochronousTransfer;
  EFI_STATUS(EFIAPI *UsbGetDeviceDescriptor)(EFI_USB_IO_PROTOCOL *This, EFI_USB_DEVICE_DESCRIPTOR *Descriptor);
  VOID *UsbGetConfigDescriptor;
  EFI_STATUS(EFIAPI *UsbGetInterfaceDescriptor)(EFI_USB_IO_PROTOCOL *This, EFI_USB_INTERFACE_DESCRIPTOR *Descriptor);
  VOID *UsbGetEndpointDescriptor;
  // *String: a new pool string the caller frees.
  EFI_STATUS(EFIAPI *UsbGetStringDescriptor)(EFI_USB_IO_PROTOCOL *This, UINT16 LangID, UINT8 StringID, CHAR16 **String);
  // *LangIDTable: the device's table (not to be freed); *TableSize in bytes.
  EFI_STATUS(EFIAPI *UsbGetSupportedLanguages)(EFI_USB_IO_PROTOCOL *This, UINT16 **LangIDTable, UINT16 *TableSize);
  // Resets the whole device, so the other interfaces of a composite device are affected too.
  EFI_STATUS(EFIAPI *UsbPortReset)(EFI_USB_IO_PROTOCOL *This);
};
static_assert(sizeof(EFI_USB_IO_PROTOCOL) == 104, "USB I/O layout");
static_assert(offsetof(EFI_USB_IO_PROTOCOL, UsbGetDeviceDescriptor) == 48, "USB I/O layout");
static_assert(offsetof(EFI_USB_IO_PROTOCOL, UsbGetInterfaceDescriptor) == 64, "USB I/O layout");
static_assert(offsetof(EFI_USB_IO_PROTOCOL, UsbGetStringDescriptor) == 80, "USB I/O layout");
