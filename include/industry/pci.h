// PCI (PCI-SIG): the type 0 configuration header and the option ROM headers of the PCI firmware
// specification.
#pragma once

#include "uefi/base.h"

#pragma pack(push, 1)
struct PCI_DEVICE_INDEPENDENT_REGION {
  UINT16 VendorId;
  UINT16 DeviceId;
  UINT16 Command;
  UINT16 Status;
  UINT8 RevisionID;
  UINT8 ClassCode[3]; // programming interface, subclass, base class
  UINT8 CacheLineSize;
  UINT8 LatencyTimer;
  UINT8 HeaderType;
  UINT8 BIST;
};

struct PCI_DEVICE_HEADER_TYPE_REGION {
  UINT32 Bar[6];
  UINT32 CISPtr;
  UINT16 SubsystemVendorID;
  UINT16 SubsystemID;
  UINT32 ExpansionRomBar;
  UINT8 CapabilityPtr;
  UINT8 Reserved1[3];
  UINT32 Reserved2;
  UINT8 InterruptLine;
  UINT8 InterruptPin;
  UINT8 MinGnt;
  UINT8 MaxLat;
};

struct PCI_TYPE00 {
  PCI_DEVICE_INDEPENDENT_REGION Hdr;
  PCI_DEVICE_HEADER_TYPE_REGION Device;
};
#pragma pack(pop)
static_assert(sizeof(PCI_DEVICE_INDEPENDENT_REGION) == 0x10, "PCI configuration header layout");
static_assert(offsetof(PCI_DEVICE_INDEPENDENT_REGION, RevisionID) == 0x08, "PCI configuration header layout");
static_assert(offsetof(PCI_DEVICE_INDEPENDENT_REGION, ClassCode) == 0x09, "PCI configuration header layout");
static_assert(offsetof(PCI_DEVICE_INDEPENDENT_REGION, HeaderType) == 0x0E, "PCI configuration header layout");
static_assert(sizeof(PCI_TYPE00) == 0x40, "PCI type 0 configuration header layout");
static_assert(offsetof(PCI_TYPE00, Device.SubsystemVendorID) == 0x2C, "PCI type 0 configuration header layout");
static_assert(offsetof(PCI_TYPE00, Device.InterruptLine) == 0x3C, "PCI type 0 configuration header layout");

// Offsets of the configuration registers read one at a time.
#define PCI_VENDOR_ID_OFFSET   0x00
#define PCI_DEVICE_ID_OFFSET   0x02
#define PCI_REVISION_ID_OFFSET 0x08
#define PCI_CLASSCODE_OFFSET   0x09

// Class codes (base class, subclass) the code looks for.
#define PCI_CLASS_MASS_STORAGE      0x01
#define PCI_CLASS_MASS_STORAGE_RAID 0x04

// Option ROM headers as the PCI firmware specification lays them out.
#define PCI_EXPANSION_ROM_HEADER_SIGNATURE 0xAA55
#define PCI_DATA_STRUCTURE_SIGNATURE       0x52494350u // "PCIR"

#pragma pack(push, 1)
struct PCI_EXPANSION_ROM_HEADER {
  UINT16 Signature; // 0xAA55
  UINT8 Reserved[0x16];
  UINT16 PcirOffset;
};

struct PCI_DATA_STRUCTURE {
  UINT32 Signature; // "PCIR"
  UINT16 VendorId;
  UINT16 DeviceId;
  UINT16 DeviceListOffset;
  UINT16 Length;
  UINT8 Revision;
  UINT8 ClassCode[3]; // programming interface, subclass, base class
  UINT16 ImageLength;
  UINT16 CodeRevision;
  UINT8 CodeType;
  UINT8 Indicator;
  UINT16 MaxRuntimeImageLength;
  UINT16 ConfigUtilityCodeHeaderOffset;
  UINT16 DmtfClpEntryPointOffset;
};
#pragma pack(pop)
static_assert(sizeof(PCI_EXPANSION_ROM_HEADER) == 0x1A, "option ROM header layout");
static_assert(offsetof(PCI_EXPANSION_ROM_HEADER, PcirOffset) == 0x18, "option ROM header layout");
static_assert(offsetof(PCI_DATA_STRUCTURE, ClassCode) == 0x0D, "PCI data structure layout");
static_assert(offsetof(PCI_DATA_STRUCTURE, CodeRevision) == 0x12, "PCI data structure layout");
static_assert(sizeof(PCI_DATA_STRUCTURE) == 0x1C, "PCI data structure layout");
