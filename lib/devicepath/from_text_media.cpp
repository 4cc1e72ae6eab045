// Node parsers of the media keywords (type 4).
#include "lib/devicepath/from_text_parsers.h"

EFI_DEVICE_PATH_PROTOCOL *HdFromText(CHAR16 *Params) {
  CHAR16 *Partition = NextParam(&Params);
  CHAR16 *Type = NextParam(&Params);
  CHAR16 *Signature = NextParam(&Params);
  CHAR16 *Start = NextParam(&Params);
  CHAR16 *Size = NextParam(&Params);
  EFI_DEVICE_PATH_PROTOCOL *Node = CreateTextNode(MEDIA_DEVICE_PATH, 1, 42);
  if (Node == NULL) {
    return NULL;
  }
  UINT8 *Bytes = (UINT8 *)Node;
  DevPathWriteU32(Bytes + 4, TextToU32(Partition));
  DevPathWriteU64(Bytes + 8, TextToU64(Start));
  DevPathWriteU64(Bytes + 16, TextToU64(Size));
  if (TextIs(Type, u"MBR")) {
    Bytes[40] = 1;
    Bytes[41] = 1;
    DevPathWriteU32(Bytes + 24, TextToU32(Signature));
  } else if (TextIs(Type, u"GPT")) {
    Bytes[40] = 2;
    Bytes[41] = 2;
    StoreGuidText(Bytes + 24, Signature);
  } else {
    Bytes[41] = TextToU8(Type);
  }
  return Node;
}

// CDROM(Entry,Start,Size)
FIXED_NODE_KEYWORD(CdromFromText, MEDIA_DEVICE_PATH, 2, 24, NUMBER_FIELD(4, 4), NUMBER_FIELD(8, 8), NUMBER_FIELD(16, 8))

EFI_DEVICE_PATH_PROTOCOL *VenMediaFromText(CHAR16 *Params) { return VendorNodeFromText(Params, MEDIA_DEVICE_PATH, 3); }

// Media(Guid), FvFile(Guid), Fv(Guid)
FIXED_NODE_KEYWORD(MediaFromText, MEDIA_DEVICE_PATH, 5, 20, GUID_FIELD(4))
FIXED_NODE_KEYWORD(FvFileFromText, MEDIA_DEVICE_PATH, 6, 20, GUID_FIELD(4))
FIXED_NODE_KEYWORD(FvFromText, MEDIA_DEVICE_PATH, 7, 20, GUID_FIELD(4))
// Offset(Start,End)
FIXED_NODE_KEYWORD(OffsetFromText, MEDIA_DEVICE_PATH, 8, 24, NUMBER_FIELD(8, 8), NUMBER_FIELD(16, 8))

// RAM disk of the given type; with no type given, the fourth parameter names it.
static EFI_DEVICE_PATH_PROTOCOL *RamDiskNodeFromText(CHAR16 *Params, CONST EFI_GUID *DiskType) {
  CHAR16 *Start = NextParam(&Params);
  CHAR16 *End = NextParam(&Params);
  CHAR16 *Instance = NextParam(&Params);
  CHAR16 *TypeGuid = DiskType == NULL ? NextParam(&Params) : NULL;
  EFI_DEVICE_PATH_PROTOCOL *Node = CreateTextNode(MEDIA_DEVICE_PATH, 9, 38);
  if (Node != NULL) {
    UINT8 *Bytes = (UINT8 *)Node;
    DevPathWriteU64(Bytes + 4, TextToU64(Start));
    DevPathWriteU64(Bytes + 12, TextToU64(End));
    if (DiskType != NULL) {
      StoreGuid(Bytes + 20, DiskType);
    } else {
      StoreGuidText(Bytes + 20, TypeGuid);
    }
    DevPathWriteU16(Bytes + 36, TextToU16(Instance));
  }
  return Node;
}

EFI_DEVICE_PATH_PROTOCOL *RamDiskFromText(CHAR16 *Params) { return RamDiskNodeFromText(Params, NULL); }
EFI_DEVICE_PATH_PROTOCOL *VirtualDiskFromText(CHAR16 *Params) {
  return RamDiskNodeFromText(Params, &DevPathVirtualDiskGuid);
}
EFI_DEVICE_PATH_PROTOCOL *VirtualCdFromText(CHAR16 *Params) {
  return RamDiskNodeFromText(Params, &DevPathVirtualCdGuid);
}
EFI_DEVICE_PATH_PROTOCOL *PersistentVirtualDiskFromText(CHAR16 *Params) {
  return RamDiskNodeFromText(Params, &DevPathPersistentVirtualDiskGuid);
}
EFI_DEVICE_PATH_PROTOCOL *PersistentVirtualCdFromText(CHAR16 *Params) {
  return RamDiskNodeFromText(Params, &DevPathPersistentVirtualCdGuid);
}
