// Text to device path: splitting into nodes and instances, keyword lookup, and the table of
// node parsers.
//
// Pool exhaustion anywhere in a conversion (the working copy, the path being built, a node)
// ends it: what was built is freed and the result is NULL, never a path missing some nodes.
// The same holds for a node that cannot be represented (a text that would need a node longer
// than 0xFFFF bytes) and for an end-of-path node with a bad Length written in the generic form.
#include "lib/devicepath/internal.h"

CONST DEVNODE_FROM_TEXT_ROW DevNodeFromTextTable[] = {
    {u"Path", PathFromText},
    {u"HardwarePath", HardwarePathFromText},
    {u"Pci", PciFromText},
    {u"PcCard", PcCardFromText},
    {u"MemoryMapped", MemoryMappedFromText},
    {u"VenHw", VenHwFromText},
    {u"Ctrl", CtrlFromText},
    {u"BMC", BmcFromText},
    {u"AcpiPath", AcpiPathFromText},
    {u"Acpi", AcpiFromText},
    {u"PciRoot", PciRootFromText},
    {u"PcieRoot", PcieRootFromText},
    {u"Floppy", FloppyFromText},
    {u"Keyboard", KeyboardFromText},
    {u"Serial", SerialFromText},
    {u"ParallelPort", ParallelPortFromText},
    {u"AcpiEx", AcpiExFromText},
    {u"AcpiExp", AcpiExpFromText},
    {u"AcpiAdr", AcpiAdrFromText},
    {u"Msg", MsgFromText},
    {u"Ata", AtaFromText},
    {u"Scsi", ScsiFromText},
    {u"Fibre", FibreFromText},
    {u"FibreEx", FibreExFromText},
    {u"I1394", I1394FromText},
    {u"USB", UsbFromText},
    {u"I2O", I2OFromText},
    {u"Infiniband", InfinibandFromText},
    {u"VenMsg", VenMsgFromText},
    {u"VenPcAnsi", VenPcAnsiFromText},
    {u"VenVt100", VenVt100FromText},
    {u"VenVt100Plus", VenVt100PlusFromText},
    {u"VenUtf8", VenUtf8FromText},
    {u"UartFlowCtrl", UartFlowCtrlFromText},
    {u"SAS", SasFromText},
    {u"SasEx", SasExFromText},
    {u"NVMe", NvmeFromText},
    {u"UFS", UfsFromText},
    {u"SD", SdFromText},
    {u"DebugPort", DebugPortFromText},
    {u"MAC", MacFromText},
    {u"IPv4", Ipv4FromText},
    {u"IPv6", Ipv6FromText},
    {u"Uart", UartFromText},
    {u"UsbClass", UsbClassFromText},
    {u"UsbAudio", UsbAudioFromText},
    {u"UsbCDCControl", UsbCdcControlFromText},
    {u"UsbHID", UsbHidFromText},
    {u"UsbImage", UsbImageFromText},
    {u"UsbPrinter", UsbPrinterFromText},
    {u"UsbMassStorage", UsbMassStorageFromText},
    {u"UsbHub", UsbHubFromText},
    {u"UsbCDCData", UsbCdcDataFromText},
    {u"UsbSmartCard", UsbSmartCardFromText},
    {u"UsbVideo", UsbVideoFromText},
    {u"UsbDiagnostic", UsbDiagnosticFromText},
    {u"UsbWireless", UsbWirelessFromText},
    {u"UsbDeviceFirmwareUpdate", UsbDeviceFirmwareUpdateFromText},
    {u"UsbIrdaBridge", UsbIrdaBridgeFromText},
    {u"UsbTestAndMeasurement", UsbTestAndMeasurementFromText},
    {u"UsbWwid", UsbWwidFromText},
    {u"Unit", UnitFromText},
    {u"iSCSI", IscsiFromText},
    {u"Vlan", VlanFromText},
    {u"Uri", UriFromText},
    {u"Bluetooth", BluetoothFromText},
    {u"Wi-Fi", WiFiFromText},
    {u"MediaPath", MediaPathFromText},
    {u"HD", HdFromText},
    {u"CDROM", CdromFromText},
    {u"VenMedia", VenMediaFromText},
    {u"Media", MediaFromText},
    {u"Fv", FvFromText},
    {u"FvFile", FvFileFromText},
    {u"Offset", OffsetFromText},
    {u"RamDisk", RamDiskFromText},
    {u"VirtualDisk", VirtualDiskFromText},
    {u"VirtualCD", VirtualCdFromText},
    {u"PersistentVirtualDisk", PersistentVirtualDiskFromText},
    {u"PersistentVirtualCD", PersistentVirtualCdFromText},
    {u"BbsPath", BbsPathFromText},
    {u"BBS", BbsFromText},
    {u"Sata", SataFromText},
};
CONST UINTN DevNodeFromTextRows = sizeof(DevNodeFromTextTable) / sizeof(DevNodeFromTextTable[0]);

EFI_DEVICE_PATH_PROTOCOL *CreateTextNode(UINT8 Type, UINT8 SubType, UINTN Length) {
  if (Length > DEVICE_PATH_NODE_MAX_LENGTH) {
    return nullptr;
  }
  return DevPathCreateNode(Type, SubType, (UINT16)Length);
}

// The rows by the first character of their keyword, made on the first lookup, so a lookup
// tries only the rows whose keyword can match, still in table order (the first match is the
// same row). Built in locals and then copied, so a notification that converts a text while the
// index is made builds the same index. A keyword that is empty or does not start with an ASCII
// character leaves the lookup a plain walk of the table.
#define FROM_TEXT_ROWS (sizeof(DevNodeFromTextTable) / sizeof(DevNodeFromTextTable[0]))
#define NO_ROW         0xFFFF
namespace {

UINT16 gFirstRowOf[128];
UINT16 gNextRowOf[FROM_TEXT_ROWS];
BOOLEAN gRowsIndexed;
BOOLEAN gRowsWalked;

VOID IndexRows(VOID) {
  UINT16 First[128];
  UINT16 Next[FROM_TEXT_ROWS];
  for (UINTN Index = 0; Index < 128; Index++) {
    First[Index] = NO_ROW;
  }
  for (UINTN Row = FROM_TEXT_ROWS; Row-- > 0;) {
    CHAR16 Initial = DevNodeFromTextTable[Row].Keyword[0];
    if (Initial == 0 || Initial >= 128) {
      gRowsWalked = TRUE;
      return;
    }
    Next[Row] = First[Initial];
    First[Initial] = (UINT16)Row;
  }
  MemCopy(gFirstRowOf, First, sizeof(First));
  MemCopy(gNextRowOf, Next, sizeof(Next));
  gRowsIndexed = TRUE;
}

// The first row to try for a text starting with Initial, and the one after Row; NO_ROW ends.
UINTN FirstRowFor(CHAR16 Initial) {
  if (!gRowsIndexed && !gRowsWalked) {
    IndexRows();
  }
  if (!gRowsIndexed) {
    return 0;
  }
  return Initial < 128 ? gFirstRowOf[Initial] : NO_ROW;
}

UINTN NextRowAfter(UINTN Row) {
  if (!gRowsIndexed) {
    return Row + 1 < FROM_TEXT_ROWS ? Row + 1 : NO_ROW;
  }
  return gNextRowOf[Row];
}

// One node from a text the caller owns and lets us write into. A keyword counts only as the
// whole name right before "("; its parameters end at the first ")", whatever follows it.
EFI_DEVICE_PATH_PROTOCOL *NodeFromOwnedText(CHAR16 *Text) {
  static_assert(FROM_TEXT_ROWS < NO_ROW, "row numbers fit the index");
  for (UINTN RowIndex = FirstRowFor(Text[0]); RowIndex != NO_ROW; RowIndex = NextRowAfter(RowIndex)) {
    CONST DEVNODE_FROM_TEXT_ROW *Row = &DevNodeFromTextTable[RowIndex];
    UINTN Index = 0;
    while (Row->Keyword[Index] != 0 && Text[Index] == Row->Keyword[Index]) {
      Index++;
    }
    if (Row->Keyword[Index] != 0 || Text[Index] != u'(') {
      continue;
    }
    CHAR16 *Params = Text + Index + 1;
    CHAR16 *Close = Params;
    while (*Close != 0 && *Close != u')') {
      Close++;
    }
    if (*Close == 0) {
      // No other keyword can match the same text: it is a file path.
      break;
    }
    *Close = 0;
    return Row->Parser(Params);
  }
  return FilePathNodeFromText(Text);
}

CHAR16 *CopyText(CONST CHAR16 *Text) {
  return (CHAR16 *)PoolAllocCopy((WideStrLen(Text) + 1) * sizeof(CHAR16), Text);
}

} // namespace

EFI_DEVICE_PATH_PROTOCOL *DevNodeFromText(CONST CHAR16 *Text) {
  if (Text == nullptr || *Text == 0) {
    return nullptr;
  }
  CHAR16 *Work = CopyText(Text);
  if (Work == nullptr) {
    return nullptr;
  }
  EFI_DEVICE_PATH_PROTOCOL *Node = NodeFromOwnedText(Work);
  PoolFree(Work);
  return Node;
}

// The path under construction: nodes without the final end node, in a buffer that doubles
// when full, so a conversion costs time linear in the length of its text.
struct PATH_BUILDER {
  UINT8 *Bytes;
  UINTN Used;
  UINTN Capacity;
};

namespace {

BOOLEAN BuilderReserve(PATH_BUILDER *Builder, UINTN Size) {
  // Room for Size more bytes and the end node that finishes the path.
  UINTN Needed = Builder->Used + Size + END_DEVICE_PATH_LENGTH;
  if (Needed <= Builder->Capacity) {
    return TRUE;
  }
  UINTN Capacity = Builder->Capacity != 0 ? Builder->Capacity : 64;
  while (Capacity < Needed) {
    Capacity *= 2;
  }
  UINT8 *Bytes = (UINT8 *)PoolAlloc(Capacity);
  if (Bytes == nullptr) {
    return FALSE;
  }
  if (Builder->Used != 0) {
    MemCopy(Bytes, Builder->Bytes, Builder->Used);
  }
  PoolFree(Builder->Bytes);
  Builder->Bytes = Bytes;
  Builder->Capacity = Capacity;
  return TRUE;
}

BOOLEAN BuilderAppend(PATH_BUILDER *Builder, CONST VOID *Data, UINTN Size) {
  if (!BuilderReserve(Builder, Size)) {
    return FALSE;
  }
  MemCopy(Builder->Bytes + Builder->Used, Data, Size);
  Builder->Used += Size;
  return TRUE;
}

// Appends a parsed node the way DevPathAppendNode would: an end-of-path node of Length 4
// changes nothing, any other node goes in whole.
BOOLEAN BuilderAppendNode(PATH_BUILDER *Builder, CONST EFI_DEVICE_PATH_PROTOCOL *Node) {
  UINT16 Length = DevPathNodeLength(Node);
  if (Length < END_DEVICE_PATH_LENGTH) {
    return FALSE;
  }
  if (DevPathIsEndOfPath(Node)) {
    return Length == END_DEVICE_PATH_LENGTH;
  }
  return BuilderAppend(Builder, Node, Length);
}

EFI_DEVICE_PATH_PROTOCOL *BuilderFinish(PATH_BUILDER *Builder) {
  MemCopy(Builder->Bytes + Builder->Used, &EndDevicePathTemplate, END_DEVICE_PATH_LENGTH);
  return (EFI_DEVICE_PATH_PROTOCOL *)Builder->Bytes;
}

BOOLEAN IsNodeSkipCharacter(CHAR16 Character) {
  return Character == u'/' || Character == u',' || Character == u'(' || Character == u')';
}

} // namespace

EFI_DEVICE_PATH_PROTOCOL *DevPathFromText(CONST CHAR16 *Text) {
  static CONST EFI_DEVICE_PATH_PROTOCOL EndInstance = {
      END_DEVICE_PATH_TYPE, END_INSTANCE_DEVICE_PATH_SUBTYPE, {END_DEVICE_PATH_LENGTH, 0}};
  if (Text == nullptr || *Text == 0) {
    return nullptr;
  }
  PATH_BUILDER Builder = {nullptr, 0, 0};
  if (!BuilderReserve(&Builder, 0)) {
    return nullptr;
  }
  CHAR16 *Work = CopyText(Text);
  if (Work == nullptr) {
    PoolFree(Builder.Bytes);
    return nullptr;
  }

  BOOLEAN Failed = FALSE;
  CHAR16 *Position = Work;
  while (*Position != 0) {
    while (IsNodeSkipCharacter(*Position)) {
      Position++;
    }
    // The node ends at the first "," or "/" outside parentheses; unpaired parentheses end
    // the conversion with the nodes made so far.
    CHAR16 *NodeText = Position;
    INTN Depth = 0;
    while (*Position != 0) {
      if (*Position == u'(') {
        Depth++;
      } else if (*Position == u')') {
        Depth--;
      } else if ((*Position == u',' || *Position == u'/') && Depth == 0) {
        break;
      }
      Position++;
    }
    if (*Position == 0 && Depth != 0) {
      break;
    }
    BOOLEAN EndsInstance = *Position == u',';
    if (*Position != 0) {
      *Position++ = 0;
    }

    if (*NodeText != 0) {
      EFI_DEVICE_PATH_PROTOCOL *Node = NodeFromOwnedText(NodeText);
      BOOLEAN Appended = Node != nullptr && BuilderAppendNode(&Builder, Node);
      PoolFree(Node);
      if (!Appended) {
        Failed = TRUE;
        break;
      }
    }
    if (EndsInstance && !BuilderAppend(&Builder, &EndInstance, END_DEVICE_PATH_LENGTH)) {
      Failed = TRUE;
      break;
    }
  }

  PoolFree(Work);
  if (Failed) {
    PoolFree(Builder.Bytes);
    return nullptr;
  }
  return BuilderFinish(&Builder);
}
