// Node parsers shared by several keywords: the generic forms that name a node by its type and
// subtype, vendor nodes, and the media file path node that stands for any text without one.
#include "lib/devicepath/internal.h"

// Builds nodes from parameter text in three steps: NextParam cuts the parameters out in order, the
// node is created at its final size, and its fields are then filled in place. The generic keywords
// share one builder and differ only in the type they hand it, while fixed nodes take offsets,
// sizes and number forms from a layout. Each parser returns a new node, or NULL when
// CreateTextNode gives none, as for a length above 0xFFFF.
EFI_DEVICE_PATH_PROTOCOL *GenericNodeFromText(CHAR16 *Params, UINT8 Type) {
  CHAR16 *SubType = NextParam(&Params);
  CHAR16 *Data = NextParam(&Params);
  // Two hexadecimal characters a byte; an odd last character is dropped.
  UINTN DataSize = WideStrLen(Data) / 2;
  EFI_DEVICE_PATH_PROTOCOL *Node = CreateTextNode(Type, TextToU8(SubType), sizeof(EFI_DEVICE_PATH_PROTOCOL) + DataSize);
  if (Node != nullptr) {
    HexTextToBytes((UINT8 *)Node + sizeof(EFI_DEVICE_PATH_PROTOCOL), DataSize, Data);
  }
  return Node;
}

EFI_DEVICE_PATH_PROTOCOL *PathFromText(CHAR16 *Params) {
  // This must come first: NextParam moves Params past the type, so the shared builder finds the
  // subtype next.
  UINT8 Type = TextToU8(NextParam(&Params));
  return GenericNodeFromText(Params, Type);
}

EFI_DEVICE_PATH_PROTOCOL *HardwarePathFromText(CHAR16 *Params) {
  return GenericNodeFromText(Params, HARDWARE_DEVICE_PATH);
}

EFI_DEVICE_PATH_PROTOCOL *AcpiPathFromText(CHAR16 *Params) {
  return GenericNodeFromText(Params, ACPI_DEVICE_PATH);
}

EFI_DEVICE_PATH_PROTOCOL *MsgFromText(CHAR16 *Params) {
  return GenericNodeFromText(Params, MESSAGING_DEVICE_PATH);
}

EFI_DEVICE_PATH_PROTOCOL *MediaPathFromText(CHAR16 *Params) {
  return GenericNodeFromText(Params, MEDIA_DEVICE_PATH);
}

EFI_DEVICE_PATH_PROTOCOL *BbsPathFromText(CHAR16 *Params) {
  return GenericNodeFromText(Params, BBS_DEVICE_PATH);
}

EFI_DEVICE_PATH_PROTOCOL *FixedNodeFromText(CHAR16 *Params, CONST TEXT_NODE_LAYOUT *Layout) {
  CHAR16 *Texts[TEXT_NODE_FIELDS_MAX];
  UINTN Count = 0;
  // A field of Size 0 ends a layout that uses fewer than the maximum; the bound is tested first,
  // so a full layout is not read past its last field.
  while (Count < TEXT_NODE_FIELDS_MAX && Layout->Fields[Count].Size != 0) {
    Texts[Count] = NextParam(&Params);
    Count++;
  }
  EFI_DEVICE_PATH_PROTOCOL *Node = CreateTextNode(Layout->Type, Layout->SubType, Layout->Length);
  if (Node == nullptr) {
    return nullptr;
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    CONST TEXT_NODE_FIELD *Field = &Layout->Fields[Index];
    UINT8 *At = (UINT8 *)Node + Field->Offset;
    switch (Field->Form) {
    case TEXT_FIELD_GUID:
      StoreGuidText(At, Texts[Index]);
      break;
    case TEXT_FIELD_EISA_ID:
      DevPathWriteU32(At, TextToEisaId(Texts[Index]));
      break;
    case TEXT_FIELD_HEX:
      StoreUnsigned(At, Field->Size, HexTextToUint64(Texts[Index]), FALSE);
      break;
    default:
      // Plain and big-endian numbers both land here; only the last argument tells them apart.
      StoreUnsigned(At, Field->Size, TextToU64(Texts[Index]), Field->Form == TEXT_FIELD_BIG_ENDIAN);
      break;
    }
  }
  return Node;
}

EFI_DEVICE_PATH_PROTOCOL *VendorNodeFromText(CHAR16 *Params, UINT8 Type, UINT8 SubType) {
  CHAR16 *Guid = NextParam(&Params);
  CHAR16 *Data = NextParam(&Params);
  // An odd last character fills the high half of the last byte.
  UINTN DataSize = (WideStrLen(Data) + 1) / 2;
  // Three data characters make 2 bytes here, where GenericNodeFromText would make 1.
  EFI_DEVICE_PATH_PROTOCOL *Node = CreateTextNode(Type, SubType, sizeof(VENDOR_DEVICE_PATH) + DataSize);
  if (Node != nullptr) {
    StoreGuidText((UINT8 *)Node + offsetof(VENDOR_DEVICE_PATH, Guid), Guid);
    HexTextToBytes((UINT8 *)Node + sizeof(VENDOR_DEVICE_PATH), DataSize, Data);
  }
  return Node;
}

EFI_DEVICE_PATH_PROTOCOL *FilePathNodeFromText(CHAR16 *Text) {
  // The terminating zero is counted and copied into the node, so a one-letter text stores 2
  // characters in 4 bytes.
  UINTN Characters = WideStrLen(Text) + 1;
  EFI_DEVICE_PATH_PROTOCOL *Node =
      CreateTextNode(MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, sizeof(FILEPATH_DEVICE_PATH) + 2 * Characters);
  if (Node != nullptr) {
    UINT8 *Name = (UINT8 *)Node + sizeof(FILEPATH_DEVICE_PATH);
    for (UINTN Index = 0; Index < Characters; Index++) {
      DevPathWriteU16(Name + 2 * Index, Text[Index]);
    }
  }
  return Node;
}
