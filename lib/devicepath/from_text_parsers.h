// Node parsers of the text-to-path table and the helpers they share.
#pragma once

#include "lib/devicepath/devicepath.h"

// Exact, case-sensitive equality.
inline BOOLEAN TextIs(CONST CHAR16 *Text, CONST CHAR16 *Word) { return WideStrCompareN(Text, Word, ~(UINTN)0) == 0; }
// A zero-filled node, or NULL when the length cannot be held by the 16-bit Length field (a
// length that depends on a text is checked here, never cut, so no field outgrows its node).
EFI_DEVICE_PATH_PROTOCOL *CreateTextNode(UINT8 Type, UINT8 SubType, UINTN Length);
// The low byte of each of Length characters, then a zero byte.
VOID StoreNarrowText(UINT8 *Destination, CONST CHAR16 *Text, UINTN Length);
// TextToGuid into a field at any alignment.
VOID StoreGuidText(VOID *Destination, CONST CHAR16 *Text);
VOID StoreGuid(VOID *Destination, CONST EFI_GUID *Guid);
// Kept to the low 8 / 16 / 32 bits of TextToUintn.
inline UINT8 TextToU8(CONST CHAR16 *Text) { return (UINT8)TextToUintn(Text); }
inline UINT16 TextToU16(CONST CHAR16 *Text) { return (UINT16)TextToUintn(Text); }
inline UINT32 TextToU32(CONST CHAR16 *Text) { return (UINT32)TextToUintn(Text); }
inline UINT64 TextToU64(CONST CHAR16 *Text) {
  UINT64 Value;
  TextToUint64(Text, &Value);
  return Value;
}

// Value into Size (at most 8) bytes at any alignment: least significant byte first, or most
// significant first when BigEndian.
VOID StoreUnsigned(UINT8 *Destination, UINTN Size, UINT64 Value, BOOLEAN BigEndian);

// Nodes of fixed length whose parameters each fill one field, in order. A field says where the
// parameter's value goes and how its text is read; the first field of Size 0 ends the list.
enum TEXT_FIELD_FORM : UINT8 {
  TEXT_FIELD_NUMBER,     // TextToUintn, little-endian
  TEXT_FIELD_HEX,        // HexTextToUintn (hexadecimal with or without 0x), little-endian
  TEXT_FIELD_BIG_ENDIAN, // TextToUintn, most significant byte first
  TEXT_FIELD_GUID,       // TextToGuid, 16 bytes
  TEXT_FIELD_EISA_ID,    // TextToEisaId, 4 bytes
};
struct TEXT_NODE_FIELD {
  UINT8 Offset;
  UINT8 Size;
  UINT8 Form;
};
#define TEXT_NODE_FIELDS_MAX 5
struct TEXT_NODE_LAYOUT {
  UINT8 Type;
  UINT8 SubType;
  UINT8 Length;
  TEXT_NODE_FIELD Fields[TEXT_NODE_FIELDS_MAX];
};
EFI_DEVICE_PATH_PROTOCOL *FixedNodeFromText(CHAR16 *Params, CONST TEXT_NODE_LAYOUT *Layout);

#define NUMBER_FIELD(Offset, Size) {Offset, Size, TEXT_FIELD_NUMBER}
#define HEX_FIELD(Offset, Size) {Offset, Size, TEXT_FIELD_HEX}
#define BIG_ENDIAN_FIELD(Offset, Size) {Offset, Size, TEXT_FIELD_BIG_ENDIAN}
#define GUID_FIELD(Offset) {Offset, 16, TEXT_FIELD_GUID}
#define EISA_ID_FIELD(Offset) {Offset, 4, TEXT_FIELD_EISA_ID}

// The parser of one such keyword.
#define FIXED_NODE_KEYWORD(Name, Type, SubType, Length, ...)                  \
  EFI_DEVICE_PATH_PROTOCOL *Name(CHAR16 *Params) {                            \
    static CONST TEXT_NODE_LAYOUT Layout = {Type, SubType, Length, {__VA_ARGS__}}; \
    return FixedNodeFromText(Params, &Layout);                                \
  }

// Shared forms.
EFI_DEVICE_PATH_PROTOCOL *GenericNodeFromText(CHAR16 *Params, UINT8 Type);
EFI_DEVICE_PATH_PROTOCOL *VendorNodeFromText(CHAR16 *Params, UINT8 Type, UINT8 SubType);
EFI_DEVICE_PATH_PROTOCOL *FilePathNodeFromText(CHAR16 *Text);
EFI_DEVICE_PATH_PROTOCOL *AcpiShortcutNodeFromText(CHAR16 *Params, UINT32 Hid);

struct USB_CLASS_PRESET {
  BOOLEAN ClassGiven;
  UINT8 Class;
  BOOLEAN SubClassGiven;
  UINT8 SubClass;
};
EFI_DEVICE_PATH_PROTOCOL *UsbClassNodeFromText(CHAR16 *Params, CONST USB_CLASS_PRESET *Preset);

// Generic forms.
EFI_DEVICE_PATH_PROTOCOL *PathFromText(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *HardwarePathFromText(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *AcpiPathFromText(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *MsgFromText(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *MediaPathFromText(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *BbsPathFromText(CHAR16 *Params);

// Hardware.
EFI_DEVICE_PATH_PROTOCOL *PciFromText(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *PcCardFromText(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *MemoryMappedFromText(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *VenHwFromText(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *CtrlFromText(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *BmcFromText(CHAR16 *Params);

// ACPI.
EFI_DEVICE_PATH_PROTOCOL *AcpiFromText(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *PciRootFromText(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *PcieRootFromText(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *FloppyFromText(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *KeyboardFromText(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *SerialFromText(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *ParallelPortFromText(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *AcpiExFromText(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *AcpiExpFromText(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *AcpiAdrFromText(CHAR16 *Params);

// Messaging: storage and buses.
EFI_DEVICE_PATH_PROTOCOL *AtaFromText(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *ScsiFromText(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *FibreFromText(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *FibreExFromText(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *I1394FromText(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *UsbFromText(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *I2OFromText(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *InfinibandFromText(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *UnitFromText(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *SataFromText(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *NvmeFromText(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *UfsFromText(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *SdFromText(CHAR16 *Params);

// Messaging: vendor nodes.
EFI_DEVICE_PATH_PROTOCOL *VenMsgFromText(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *VenPcAnsiFromText(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *VenVt100FromText(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *VenVt100PlusFromText(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *VenUtf8FromText(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *DebugPortFromText(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *UartFlowCtrlFromText(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *SasFromText(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *SasExFromText(CHAR16 *Params);

// Messaging: networks.
EFI_DEVICE_PATH_PROTOCOL *MacFromText(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *Ipv4FromText(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *Ipv6FromText(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *VlanFromText(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *IscsiFromText(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *UriFromText(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *BluetoothFromText(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *WiFiFromText(CHAR16 *Params);

// Messaging: serial and USB.
EFI_DEVICE_PATH_PROTOCOL *UartFromText(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *UsbWwidFromText(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *UsbClassFromText(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *UsbAudioFromText(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *UsbCdcControlFromText(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *UsbHidFromText(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *UsbImageFromText(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *UsbPrinterFromText(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *UsbMassStorageFromText(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *UsbHubFromText(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *UsbCdcDataFromText(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *UsbSmartCardFromText(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *UsbVideoFromText(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *UsbDiagnosticFromText(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *UsbWirelessFromText(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *UsbDeviceFirmwareUpdateFromText(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *UsbIrdaBridgeFromText(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *UsbTestAndMeasurementFromText(CHAR16 *Params);

// Media.
EFI_DEVICE_PATH_PROTOCOL *HdFromText(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *CdromFromText(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *VenMediaFromText(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *MediaFromText(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *FvFromText(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *FvFileFromText(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *OffsetFromText(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *RamDiskFromText(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *VirtualDiskFromText(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *VirtualCdFromText(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *PersistentVirtualDiskFromText(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *PersistentVirtualCdFromText(CHAR16 *Params);

// BBS.
EFI_DEVICE_PATH_PROTOCOL *BbsFromText(CHAR16 *Params);
