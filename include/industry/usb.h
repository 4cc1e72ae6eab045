// USB standard descriptors (USB 2.0 chapter 9), as the USB I/O protocol returns them.
#pragma once

#include <stddef.h>
#include <stdint.h>

#pragma pack(push, 1)
// Gives the byte layout of the USB device and interface descriptors, with the constants a caller
// compares their fields against. Both structs are packed and the assertions below pin their sizes
// and offsets, so a returned buffer can be read straight through them.
struct USB_DEVICE_DESCRIPTOR {
  uint8_t Length;
  uint8_t DescriptorType;
  uint16_t BcdUSB;
  uint8_t DeviceClass;
  uint8_t DeviceSubClass;
  uint8_t DeviceProtocol;
  uint8_t MaxPacketSize0;
  uint16_t IdVendor;
  uint16_t IdProduct;
  uint16_t BcdDevice;
  // This and the next two bytes are string descriptor indexes, not text; 0 means the device has no
  // such string.
  uint8_t StrManufacturer;
  uint8_t StrProduct;
  uint8_t StrSerialNumber;
  uint8_t NumConfigurations;
};
struct USB_INTERFACE_DESCRIPTOR {
  uint8_t Length;
  uint8_t DescriptorType;
  uint8_t InterfaceNumber;
  uint8_t AlternateSetting;
  uint8_t NumEndpoints;
  uint8_t InterfaceClass;
  uint8_t InterfaceSubClass;
  uint8_t InterfaceProtocol;
  uint8_t Interface;
};
#pragma pack(pop)
static_assert(sizeof(USB_DEVICE_DESCRIPTOR) == 18, "USB device descriptor layout");
static_assert(offsetof(USB_DEVICE_DESCRIPTOR, StrManufacturer) == 14, "USB device descriptor layout");
static_assert(sizeof(USB_INTERFACE_DESCRIPTOR) == 9, "USB interface descriptor layout");
static_assert(offsetof(USB_INTERFACE_DESCRIPTOR, InterfaceClass) == 5, "USB interface descriptor layout");

#define USB_DESC_TYPE_DEVICE      0x01
#define USB_DESC_TYPE_INTERFACE   0x04
#define USB_CLASS_HID             0x03
#define USB_CLASS_MASS_STORAGE    0x08
// Subclass and protocol only have meaning under their class: a boot keyboard is class 3, subclass
// 1, protocol 1.
#define USB_HID_SUBCLASS_BOOT     0x01
#define USB_HID_PROTOCOL_KEYBOARD 0x01
#define USB_HID_PROTOCOL_MOUSE    0x02
#define USB_LANGUAGE_ENGLISH_US   0x0409
