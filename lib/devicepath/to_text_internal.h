// Shared pieces of the device path to text formatters: field reads from a node copy, hex runs,
// and the formatters the table in to_text.cpp lists.
#pragma once

#include "lib/devicepath/devicepath.h"
#include "lib/support/print.h"

// Node copies are zero-padded by this many bytes past their Length, so any string a formatter
// reads inside the node is terminated within the copy.
#define DEVNODE_COPY_PAD 4u

namespace devpath_text {

inline CONST UINT8 *Bytes(CONST EFI_DEVICE_PATH_PROTOCOL *Node) { return (CONST UINT8 *)Node; }
inline UINT16 NodeLength(CONST EFI_DEVICE_PATH_PROTOCOL *Node) { return DevPathNodeLength(Node); }

// Fields of a node copy, by offset.
inline UINT8 U8(CONST EFI_DEVICE_PATH_PROTOCOL *Node, UINTN Offset) { return Bytes(Node)[Offset]; }
inline UINT16 U16(CONST EFI_DEVICE_PATH_PROTOCOL *Node, UINTN Offset) { return DevPathReadU16(Bytes(Node) + Offset); }
inline UINT32 U32(CONST EFI_DEVICE_PATH_PROTOCOL *Node, UINTN Offset) { return DevPathReadU32(Bytes(Node) + Offset); }
inline UINT64 U64(CONST EFI_DEVICE_PATH_PROTOCOL *Node, UINTN Offset) { return DevPathReadU64(Bytes(Node) + Offset); }
inline EFI_GUID Guid(CONST EFI_DEVICE_PATH_PROTOCOL *Node, UINTN Offset) {
  EFI_GUID G;
  MemCopy(&G, Bytes(Node) + Offset, sizeof(G));
  return G;
}
inline CONST CHAR8 *Narrow(CONST EFI_DEVICE_PATH_PROTOCOL *Node, UINTN Offset) {
  return (CONST CHAR8 *)(Bytes(Node) + Offset);
}

// Appends Count bytes as two upper-case hexadecimal digits each ("%02x" per byte), in order,
// or in reverse order when Reverse is set.
VOID AppendHexBytes(DEVPATH_TEXT_BUFFER *Buffer, CONST UINT8 *Data, UINTN Count, BOOLEAN Reverse);

// The device topology text of SAS and SasEx nodes; the SAS form ends every part with a comma.
VOID AppendSasTopology(DEVPATH_TEXT_BUFFER *Buffer, UINT16 Topology, BOOLEAN SasExForm);

// Formatters, by node type.
#define DEVNODE_FORMATTER(Name)                                                                          \
  VOID Name(DEVPATH_TEXT_BUFFER *Buffer, CONST EFI_DEVICE_PATH_PROTOCOL *Node, BOOLEAN DisplayOnly, \
            BOOLEAN AllowShortcuts)

DEVNODE_FORMATTER(PciToText);
DEVNODE_FORMATTER(PcCardToText);
DEVNODE_FORMATTER(MemoryMappedToText);
DEVNODE_FORMATTER(VendorToText);
DEVNODE_FORMATTER(ControllerToText);
DEVNODE_FORMATTER(BmcToText);

DEVNODE_FORMATTER(AcpiToText);
DEVNODE_FORMATTER(AcpiExToText);
DEVNODE_FORMATTER(AcpiAdrToText);

DEVNODE_FORMATTER(AtaToText);
DEVNODE_FORMATTER(ScsiToText);
DEVNODE_FORMATTER(FibreToText);
DEVNODE_FORMATTER(FibreExToText);
DEVNODE_FORMATTER(SasExToText);
DEVNODE_FORMATTER(NvmeToText);
DEVNODE_FORMATTER(UfsToText);
DEVNODE_FORMATTER(SdToText);
DEVNODE_FORMATTER(I1394ToText);
DEVNODE_FORMATTER(UsbToText);
DEVNODE_FORMATTER(UsbWwidToText);
DEVNODE_FORMATTER(LogicalUnitToText);
DEVNODE_FORMATTER(UsbClassToText);
DEVNODE_FORMATTER(SataToText);
DEVNODE_FORMATTER(I2oToText);
DEVNODE_FORMATTER(MacToText);
DEVNODE_FORMATTER(Ipv4ToText);
DEVNODE_FORMATTER(Ipv6ToText);
DEVNODE_FORMATTER(InfinibandToText);
DEVNODE_FORMATTER(UartToText);
DEVNODE_FORMATTER(IscsiToText);
DEVNODE_FORMATTER(VlanToText);
DEVNODE_FORMATTER(UriToText);
DEVNODE_FORMATTER(BluetoothToText);
DEVNODE_FORMATTER(WifiToText);

DEVNODE_FORMATTER(HardDriveToText);
DEVNODE_FORMATTER(CdromToText);
DEVNODE_FORMATTER(FilePathToText);
DEVNODE_FORMATTER(MediaProtocolToText);
DEVNODE_FORMATTER(FvFileToText);
DEVNODE_FORMATTER(FvToText);
DEVNODE_FORMATTER(OffsetToText);
DEVNODE_FORMATTER(RamDiskToText);
DEVNODE_FORMATTER(BbsToText);

DEVNODE_FORMATTER(EndInstanceToText);

}  // namespace devpath_text
