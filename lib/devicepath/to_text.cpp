// Device path to text: the conversion loop, the growing text buffer, the formatter table and the
// generic form of nodes without a formatter.
#include "lib/devicepath/internal.h"

using namespace devpath_text;

// Smallest buffer ever allocated, in bytes; room for a typical path in one go.
#define TEXT_BUFFER_MIN_BYTES 128u
// Nodes up to this size are copied to the stack rather than to pool memory.
#define NODE_STACK_COPY_BYTES 256u

// MinLength is the fixed part of the node's layout: every field its formatter reads.
CONST DEVNODE_TO_TEXT_ENTRY DevNodeToTextTable[] = {
    {HARDWARE_DEVICE_PATH, HW_PCI_DP, sizeof(PCI_DEVICE_PATH), PciToText},
    {HARDWARE_DEVICE_PATH, HW_PCCARD_DP, sizeof(PCCARD_DEVICE_PATH), PcCardToText},
    {HARDWARE_DEVICE_PATH, HW_MEMMAP_DP, sizeof(MEMMAP_DEVICE_PATH), MemoryMappedToText},
    {HARDWARE_DEVICE_PATH, HW_VENDOR_DP, sizeof(VENDOR_DEVICE_PATH), VendorToText},
    {HARDWARE_DEVICE_PATH, HW_CONTROLLER_DP, sizeof(CONTROLLER_DEVICE_PATH), ControllerToText},
    {HARDWARE_DEVICE_PATH, HW_BMC_DP, sizeof(BMC_DEVICE_PATH), BmcToText},
    {ACPI_DEVICE_PATH, ACPI_DP, sizeof(ACPI_HID_DEVICE_PATH), AcpiToText},
    {ACPI_DEVICE_PATH, ACPI_EXTENDED_DP, sizeof(ACPI_EXTENDED_HID_DEVICE_PATH), AcpiExToText},
    {ACPI_DEVICE_PATH, ACPI_ADR_DP, sizeof(ACPI_ADR_DEVICE_PATH), AcpiAdrToText},
    {MESSAGING_DEVICE_PATH, MSG_ATAPI_DP, sizeof(ATAPI_DEVICE_PATH), AtaToText},
    {MESSAGING_DEVICE_PATH, MSG_SCSI_DP, sizeof(SCSI_DEVICE_PATH), ScsiToText},
    {MESSAGING_DEVICE_PATH, MSG_FIBRECHANNEL_DP, sizeof(FIBRECHANNEL_DEVICE_PATH), FibreToText},
    {MESSAGING_DEVICE_PATH, MSG_FIBRECHANNELEX_DP, sizeof(FIBRECHANNELEX_DEVICE_PATH), FibreExToText},
    {MESSAGING_DEVICE_PATH, MSG_SASEX_DP, sizeof(SASEX_DEVICE_PATH), SasExToText},
    {MESSAGING_DEVICE_PATH, MSG_NVME_NAMESPACE_DP, sizeof(NVME_NAMESPACE_DEVICE_PATH), NvmeToText},
    {MESSAGING_DEVICE_PATH, MSG_UFS_DP, sizeof(UFS_DEVICE_PATH), UfsToText},
    {MESSAGING_DEVICE_PATH, MSG_SD_DP, sizeof(SD_DEVICE_PATH), SdToText},
    {MESSAGING_DEVICE_PATH, MSG_1394_DP, sizeof(F1394_DEVICE_PATH), I1394ToText},
    {MESSAGING_DEVICE_PATH, MSG_USB_DP, sizeof(USB_DEVICE_PATH), UsbToText},
    {MESSAGING_DEVICE_PATH, MSG_USB_WWID_DP, sizeof(USB_WWID_DEVICE_PATH), UsbWwidToText},
    {MESSAGING_DEVICE_PATH, MSG_DEVICE_LOGICAL_UNIT_DP, sizeof(DEVICE_LOGICAL_UNIT_DEVICE_PATH), LogicalUnitToText},
    {MESSAGING_DEVICE_PATH, MSG_USB_CLASS_DP, sizeof(USB_CLASS_DEVICE_PATH), UsbClassToText},
    {MESSAGING_DEVICE_PATH, MSG_SATA_DP, sizeof(SATA_DEVICE_PATH), SataToText},
    {MESSAGING_DEVICE_PATH, MSG_I2O_DP, sizeof(I2O_DEVICE_PATH), I2oToText},
    {MESSAGING_DEVICE_PATH, MSG_MAC_ADDR_DP, sizeof(MAC_ADDR_DEVICE_PATH), MacToText},
    {MESSAGING_DEVICE_PATH, MSG_IPv4_DP, IPv4_DEVICE_PATH_MIN_LENGTH, Ipv4ToText},
    {MESSAGING_DEVICE_PATH, MSG_IPv6_DP, IPv6_DEVICE_PATH_MIN_LENGTH, Ipv6ToText},
    {MESSAGING_DEVICE_PATH, MSG_INFINIBAND_DP, sizeof(INFINIBAND_DEVICE_PATH), InfinibandToText},
    {MESSAGING_DEVICE_PATH, MSG_UART_DP, sizeof(UART_DEVICE_PATH), UartToText},
    {MESSAGING_DEVICE_PATH, MSG_VENDOR_DP, sizeof(VENDOR_DEVICE_PATH), VendorToText},
    {MESSAGING_DEVICE_PATH, MSG_ISCSI_DP, sizeof(ISCSI_DEVICE_PATH), IscsiToText},
    {MESSAGING_DEVICE_PATH, MSG_VLAN_DP, sizeof(VLAN_DEVICE_PATH), VlanToText},
    {MESSAGING_DEVICE_PATH, MSG_URI_DP, sizeof(URI_DEVICE_PATH), UriToText},
    {MESSAGING_DEVICE_PATH, MSG_BLUETOOTH_DP, sizeof(BLUETOOTH_DEVICE_PATH), BluetoothToText},
    {MESSAGING_DEVICE_PATH, MSG_WIFI_DP, sizeof(WIFI_DEVICE_PATH), WifiToText},
    {MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP, sizeof(HARDDRIVE_DEVICE_PATH), HardDriveToText},
    {MEDIA_DEVICE_PATH, MEDIA_CDROM_DP, sizeof(CDROM_DEVICE_PATH), CdromToText},
    {MEDIA_DEVICE_PATH, MEDIA_VENDOR_DP, sizeof(VENDOR_DEVICE_PATH), VendorToText},
    {MEDIA_DEVICE_PATH, MEDIA_PROTOCOL_DP, sizeof(MEDIA_PROTOCOL_DEVICE_PATH), MediaProtocolToText},
    {MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, sizeof(FILEPATH_DEVICE_PATH), FilePathToText},
    {MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_VOL_DP, sizeof(MEDIA_FW_VOL_DEVICE_PATH), FvToText},
    {MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_FILE_DP, sizeof(MEDIA_FW_VOL_FILEPATH_DEVICE_PATH), FvFileToText},
    {MEDIA_DEVICE_PATH, MEDIA_RELATIVE_OFFSET_RANGE_DP, sizeof(MEDIA_RELATIVE_OFFSET_RANGE_DEVICE_PATH), OffsetToText},
    {MEDIA_DEVICE_PATH, MEDIA_RAM_DISK_DP, sizeof(MEDIA_RAM_DISK_DEVICE_PATH), RamDiskToText},
    {BBS_DEVICE_PATH, BBS_BBS_DP, sizeof(BBS_BBS_DEVICE_PATH), BbsToText},
    {END_DEVICE_PATH_TYPE, END_INSTANCE_DEVICE_PATH_SUBTYPE, END_DEVICE_PATH_LENGTH, EndInstanceToText},
};
// Taken from the array itself, so a new table row reaches FindFormatter with no second edit. The
// first row that matches wins, so a repeated type and subtype pair would never be reached.
CONST UINTN DevNodeToTextRows = sizeof(DevNodeToTextTable) / sizeof(DevNodeToTextTable[0]);

// Pairs a node type with the keyword that opens its generic form in UnknownNodeToText.
struct DEVPATH_TYPE_NAME {
  UINT8 Type;
  CONST CHAR16 *Name;
};

namespace {

// A type without a row here is not an error: UnknownNodeToText then prints the type as a number.
CONST DEVPATH_TYPE_NAME DevPathTypeNameTable[] = {
    {HARDWARE_DEVICE_PATH, u"HardwarePath"}, {ACPI_DEVICE_PATH, u"AcpiPath"}, {MESSAGING_DEVICE_PATH, u"Msg"},
    {MEDIA_DEVICE_PATH, u"MediaPath"},       {BBS_DEVICE_PATH, u"BbsPath"},
};

// Format strings and output are both CHAR16. The counting pass and the printing pass in
// TextAppendV must share these flags, or the counted length would not fit what is printed.
#define WIDE_PRINT (FMT_WIDE_FORMAT | FMT_WIDE_OUTPUT)

// Makes room for Extra more characters and a terminator. The buffer at least doubles each time,
// so a text of N characters costs O(N) copying however it is appended.
BOOLEAN TextReserve(DEVPATH_TEXT_BUFFER *Buffer, UINT64 Extra) {
  // OutOfPool is sticky. Once an allocation has failed, later appends do nothing, so a text with a
  // gap in the middle can't be taken for a complete one.
  if (Buffer->OutOfPool) {
    return FALSE;
  }
  // Used and Extra count characters while Capacity counts bytes. The extra one is the terminator,
  // which Used leaves out.
  UINT64 Needed = (Buffer->Used + Extra + 1) * sizeof(CHAR16);
  if (Needed <= Buffer->Capacity) {
    return TRUE;
  }
  // An empty buffer goes from 0 to 128 bytes, which holds 63 characters and the terminator. A 64th
  // character needs 130 bytes, so the capacity becomes 256. A single long append can exceed the
  // doubled size, and then Needed decides.
  UINT64 NewCapacity = Buffer->Capacity * 2;
  if (NewCapacity < TEXT_BUFFER_MIN_BYTES) {
    NewCapacity = TEXT_BUFFER_MIN_BYTES;
  }
  if (NewCapacity < Needed) {
    NewCapacity = Needed;
  }
  // The old text stays in place until the new block exists, so on failure Buffer->Text is still
  // valid for FinishText to free.
  CHAR16 *NewText = (CHAR16 *)PoolAlloc(NewCapacity);
  if (NewText == nullptr) {
    Buffer->OutOfPool = TRUE;
    return FALSE;
  }
  if (Buffer->Text != nullptr) {
    MemCopy(NewText, Buffer->Text, Buffer->Used * sizeof(CHAR16));
    PoolFree(Buffer->Text);
  }
  // Only Used characters were copied, without a terminator. This also drops whatever a cut print
  // attempt left behind the counted text.
  NewText[Buffer->Used] = 0;
  Buffer->Text = NewText;
  Buffer->Capacity = NewCapacity;
  return TRUE;
}

// Appends formatted text in one pass when it fits, otherwise in three steps: count, reserve, print
// again. Used only grows after a complete print, so a cut attempt leaves the counted text as it
// was. Returns the whole text so far, or null once memory has run out.
CHAR16 *TextAppendV(DEVPATH_TEXT_BUFFER *Buffer, CONST CHAR16 *Format, va_list Arguments) {
  if (Buffer->OutOfPool) {
    return nullptr;
  }
  // Print straight into the free space; only a text that fills it may have been cut, and
  // only then is it counted and the buffer grown.
  UINT64 Room = Buffer->Capacity / sizeof(CHAR16) - Buffer->Used;
  // Room is 0 before the first allocation, when Text is still null, and 1 when just the terminator
  // fits. Neither can take a character, so both go straight to counting.
  if (Room >= 2) {
    va_list Try;
    // The arguments may be read twice, and a va_list can't be reused after a pass over it, so each
    // pass works on its own copy.
    va_copy(Try, Arguments);
    UINTN Written = FormatPrintV(Buffer->Text + Buffer->Used, Room, WIDE_PRINT, Format, Try);
    va_end(Try);
    // With Room at 10, up to 9 characters fit beside the terminator. A result of 8 is surely
    // complete, but 9 may be an exact fit or a cut text, so it takes the slow path.
    if (Written < Room - 1) {
      Buffer->Used += Written;
      return Buffer->Text;
    }
  }
  va_list Count;
  va_copy(Count, Arguments);
  UINTN Length = FormatPrintV(nullptr, 0, FMT_COUNT_ONLY | WIDE_PRINT, Format, Count);
  va_end(Count);
  // After an exact fit this finds the capacity sufficient and moves nothing; the second print then
  // just writes the same text again.
  if (!TextReserve(Buffer, Length)) {
    return nullptr;
  }
  // Must be computed again, as TextReserve may have replaced both Text and Capacity.
  Room = Buffer->Capacity / sizeof(CHAR16) - Buffer->Used;
  va_list Print;
  va_copy(Print, Arguments);
  FormatPrintV(Buffer->Text + Buffer->Used, Room, WIDE_PRINT, Format, Print);
  va_end(Print);
  Buffer->Used += Length;
  return Buffer->Text;
}

} // namespace

// The returned pointer is valid only until a later append moves the buffer. Formatters can ignore
// it, because a failure is kept in OutOfPool and FinishText turns it into a null result.
CHAR16 *DevPathTextAppend(DEVPATH_TEXT_BUFFER *Buffer, CONST CHAR16 *Format, ...) {
  va_list Arguments;
  va_start(Arguments, Format);
  CHAR16 *Text = TextAppendV(Buffer, Format, Arguments);
  va_end(Arguments);
  return Text;
}

namespace devpath_text {

VOID AppendHexBytes(DEVPATH_TEXT_BUFFER *Buffer, CONST UINT8 *Data, UINTN Count, BOOLEAN Reverse) {
  static CONST CHAR16 Digits[] = u"0123456789ABCDEF";
  // One reservation covers the whole run, so the loop can write through a raw pointer with no
  // further checks.
  if (!TextReserve(Buffer, (UINT64)Count * 2)) {
    return;
  }
  CHAR16 *Out = Buffer->Text + Buffer->Used;
  for (UINTN Index = 0; Index < Count; Index++) {
    // For the bytes 01 02 03, Reverse gives "030201": the bytes change order, the two digits of
    // each byte do not.
    UINT8 Byte = Reverse ? Data[Count - 1 - Index] : Data[Index];
    *Out++ = Digits[Byte >> 4];
    *Out++ = Digits[Byte & 0x0F];
  }
  *Out = 0;
  Buffer->Used += (UINT64)Count * 2;
}

// Writes the comma between two instances of a path. DevPathToTextBounded also compares against
// this function's address to decide where a slash belongs.
DEVNODE_FORMATTER(EndInstanceToText) {
  DevPathTextAppend(Buffer, u",");
}

} // namespace devpath_text

// Serves nodes that have no table row as well as nodes too short for their formatter, so it reads
// nothing beyond the header except the bytes that Length covers. A hardware node of subtype 9 with
// data AB 01 becomes "HardwarePath(9,AB01)".
VOID UnknownNodeToText(DEVPATH_TEXT_BUFFER *Buffer, CONST EFI_DEVICE_PATH_PROTOCOL *Node, BOOLEAN DisplayOnly,
                       BOOLEAN AllowShortcuts) {
  CONST CHAR16 *Name = nullptr;
  for (UINTN Index = 0; Index < sizeof(DevPathTypeNameTable) / sizeof(DevPathTypeNameTable[0]); Index++) {
    if (DevPathTypeNameTable[Index].Type == Node->Type) {
      Name = DevPathTypeNameTable[Index].Name;
      break;
    }
  }
  if (Name != nullptr) {
    DevPathTextAppend(Buffer, u"%s(%d", Name, (UINT32)Node->SubType);
  } else {
    DevPathTextAppend(Buffer, u"Path(%d,%d", (UINT32)Node->Type, (UINT32)Node->SubType);
  }
  UINT16 Length = NodeLength(Node);
  // The header takes 4 bytes. A node without data gets neither the comma nor any digits.
  if (Length > 4) {
    DevPathTextAppend(Buffer, u",");
    AppendHexBytes(Buffer, Bytes(Node) + 4, Length - 4, FALSE);
  }
  DevPathTextAppend(Buffer, u")");
}

namespace {

// Never returns null, so callers can use the result directly.
DEVNODE_TO_TEXT FindFormatter(CONST EFI_DEVICE_PATH_PROTOCOL *Node, UINT16 Length) {
  for (UINTN Index = 0; Index < DevNodeToTextRows; Index++) {
    CONST DEVNODE_TO_TEXT_ENTRY *Row = &DevNodeToTextTable[Index];
    if (Row->Type == Node->Type && Row->SubType == Node->SubType) {
      // This test lets formatters read their fixed fields without checking Length. A PCI node
      // needs 6 bytes; one of 5 bytes takes the generic form instead.
      return Length >= Row->MinLength ? Row->Formatter : UnknownNodeToText;
    }
  }
  return UnknownNodeToText;
}

// Formats one node from a private, zero-padded copy: formatters read fields at fixed offsets
// and strings up to their terminator, and neither may leave the copy.
VOID NodeToText(DEVPATH_TEXT_BUFFER *Buffer, CONST EFI_DEVICE_PATH_PROTOCOL *Node, DEVNODE_TO_TEXT Formatter,
                BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts) {
  // Declared as UINT64 so that the copy starts on an 8-byte boundary, wherever the node itself lay
  // in the path.
  UINT64 Stack[NODE_STACK_COPY_BYTES / sizeof(UINT64)];
  UINTN Length = NodeLength(Node);
  UINTN CopySize = Length + DEVNODE_COPY_PAD;
  VOID *Copy = Stack;
  // The padding counts too: a node of 252 bytes just fits in the 256 on the stack, and one of 253
  // goes to the pool.
  if (CopySize > sizeof(Stack)) {
    Copy = PoolAlloc(CopySize);
    if (Copy == nullptr) {
      // Without the flag the node would silently be missing from an otherwise normal text.
      Buffer->OutOfPool = TRUE;
      return;
    }
  }
  MemCopy(Copy, Node, Length);
  MemZero((UINT8 *)Copy + Length, DEVNODE_COPY_PAD);
  Formatter(Buffer, (CONST EFI_DEVICE_PATH_PROTOCOL *)Copy, DisplayOnly, AllowShortcuts);
  if (Copy != Stack) {
    PoolFree(Copy);
  }
}

// Ends the buffer's life: its text is either handed to the caller, who then owns it, or freed
// here.
CHAR16 *FinishText(DEVPATH_TEXT_BUFFER *Buffer) {
  if (Buffer->OutOfPool) {
    PoolFree(Buffer->Text);
    return nullptr;
  }
  // No characters is a valid result, for instance for a path that is just an end node. The caller
  // gets an allocated empty string, so null keeps its meaning of failure.
  if (Buffer->Used == 0) {
    PoolFree(Buffer->Text);
    return (CHAR16 *)PoolAllocZero(sizeof(CHAR16));
  }
  return Buffer->Text;
}

} // namespace

CHAR16 *DevPathToTextBounded(CONST EFI_DEVICE_PATH_PROTOCOL *Path, UINTN MaxSize, BOOLEAN DisplayOnly,
                             BOOLEAN AllowShortcuts) {
  if (Path == nullptr) {
    return nullptr;
  }
  // The whole path is checked before any text is made, so a bad node late in the path does
  // not leave a text that begins like a good one.
  // Well formed: every node header and node within MaxSize, an end node of exactly 4 bytes.
  UINTN Size = DevPathSizeWithin(Path, MaxSize, MaxSize, DevPathEndOfFour);
  // Size serves only as the verdict; the loop below finds the end by itself.
  if (Size == 0) {
    return nullptr;
  }
  DEVPATH_TEXT_BUFFER Buffer = {nullptr, 0, 0, FALSE};
  CONST UINT8 *Cursor = (CONST UINT8 *)Path;
  for (;;) {
    CONST EFI_DEVICE_PATH_PROTOCOL *Node = (CONST EFI_DEVICE_PATH_PROTOCOL *)Cursor;
    if (DevPathIsEndOfPath(Node)) {
      break;
    }
    UINT16 Length = NodeLength(Node);
    DEVNODE_TO_TEXT Formatter = FindFormatter(Node, Length);
    // Slashes go between nodes of one instance: none at the start, none before an instance
    // separator and none right after its comma, as in "PciRoot(0x0)/Pci(0x1,0x0),PciRoot(0x1)".
    // Testing Used first keeps the index from going below zero.
    if (Buffer.Used != 0 && Formatter != EndInstanceToText && Buffer.Text[Buffer.Used - 1] != u',') {
      DevPathTextAppend(&Buffer, u"/");
    }
    NodeToText(&Buffer, Node, Formatter, DisplayOnly, AllowShortcuts);
    if (Buffer.OutOfPool) {
      break;
    }
    // Stepping by Length relies on the size check above, which has already walked the same nodes.
    Cursor += Length;
  }
  return FinishText(&Buffer);
}

// A path that does not end within DEVPATH_TO_TEXT_MAX_SIZE gives null, not a shortened text.
CHAR16 *DevPathToText(CONST EFI_DEVICE_PATH_PROTOCOL *Path, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts) {
  return DevPathToTextBounded(Path, DEVPATH_TO_TEXT_MAX_SIZE, DisplayOnly, AllowShortcuts);
}

// Converts a single node and does not look for an end node. There is no size limit to compare
// with, so the caller must make sure that all the bytes Length announces are readable.
CHAR16 *DevNodeToText(CONST EFI_DEVICE_PATH_PROTOCOL *Node, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts) {
  if (Node == nullptr) {
    return nullptr;
  }
  UINT16 Length = NodeLength(Node);
  // A Length below 4 can't even cover the header, and the generic form would have nothing valid to
  // show.
  if (Length < 4) {
    return nullptr;
  }
  DEVPATH_TEXT_BUFFER Buffer = {nullptr, 0, 0, FALSE};
  NodeToText(&Buffer, Node, FindFormatter(Node, Length), DisplayOnly, AllowShortcuts);
  return FinishText(&Buffer);
}
