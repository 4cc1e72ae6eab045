// Node parsers of the media keywords (type 4).
#include "lib/devicepath/from_text_parsers.h"

// The virtual disk and CD types, volatile and persistent.
static CONST EFI_GUID VirtualDiskGuid = {0x77AB535A, 0x45FC, 0x624B, {0x55, 0x60, 0xF7, 0xB2, 0x81, 0xD1, 0xF9, 0x6E}};
static CONST EFI_GUID VirtualCdGuid = {0x3D5ABD30, 0x4175, 0x87CE, {0x6D, 0x64, 0xD2, 0xAD, 0xE5, 0x23, 0xC4, 0xBB}};
static CONST EFI_GUID PersistentVirtualDiskGuid = {0x5CEA02C9, 0x4D07, 0x69D3, {0x26, 0x9F, 0x44, 0x96, 0xFB, 0xE0, 0x96, 0xF9}};
static CONST EFI_GUID PersistentVirtualCdGuid = {0x08018188, 0x42CD, 0xBB48, {0x10, 0x0F, 0x53, 0x87, 0xD5, 0x3D, 0xED, 0x3D}};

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

EFI_DEVICE_PATH_PROTOCOL *CdromFromText(CHAR16 *Params) {
  CHAR16 *Entry = NextParam(&Params);
  CHAR16 *Start = NextParam(&Params);
  CHAR16 *Size = NextParam(&Params);
  EFI_DEVICE_PATH_PROTOCOL *Node = CreateTextNode(MEDIA_DEVICE_PATH, 2, 24);
  if (Node != NULL) {
    UINT8 *Bytes = (UINT8 *)Node;
    DevPathWriteU32(Bytes + 4, TextToU32(Entry));
    DevPathWriteU64(Bytes + 8, TextToU64(Start));
    DevPathWriteU64(Bytes + 16, TextToU64(Size));
  }
  return Node;
}

EFI_DEVICE_PATH_PROTOCOL *VenMediaFromText(CHAR16 *Params) { return VendorNodeFromText(Params, MEDIA_DEVICE_PATH, 3); }

static EFI_DEVICE_PATH_PROTOCOL *GuidNodeFromText(CHAR16 *Params, UINT8 SubType) {
  CHAR16 *Guid = NextParam(&Params);
  EFI_DEVICE_PATH_PROTOCOL *Node = CreateTextNode(MEDIA_DEVICE_PATH, SubType, 20);
  if (Node != NULL) {
    StoreGuidText((UINT8 *)Node + 4, Guid);
  }
  return Node;
}

EFI_DEVICE_PATH_PROTOCOL *MediaFromText(CHAR16 *Params) { return GuidNodeFromText(Params, 5); }
EFI_DEVICE_PATH_PROTOCOL *FvFileFromText(CHAR16 *Params) { return GuidNodeFromText(Params, 6); }
EFI_DEVICE_PATH_PROTOCOL *FvFromText(CHAR16 *Params) { return GuidNodeFromText(Params, 7); }

EFI_DEVICE_PATH_PROTOCOL *OffsetFromText(CHAR16 *Params) {
  CHAR16 *Start = NextParam(&Params);
  CHAR16 *End = NextParam(&Params);
  EFI_DEVICE_PATH_PROTOCOL *Node = CreateTextNode(MEDIA_DEVICE_PATH, 8, 24);
  if (Node != NULL) {
    DevPathWriteU64((UINT8 *)Node + 8, TextToU64(Start));
    DevPathWriteU64((UINT8 *)Node + 16, TextToU64(End));
  }
  return Node;
}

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
EFI_DEVICE_PATH_PROTOCOL *VirtualDiskFromText(CHAR16 *Params) { return RamDiskNodeFromText(Params, &VirtualDiskGuid); }
EFI_DEVICE_PATH_PROTOCOL *VirtualCdFromText(CHAR16 *Params) { return RamDiskNodeFromText(Params, &VirtualCdGuid); }
EFI_DEVICE_PATH_PROTOCOL *PersistentVirtualDiskFromText(CHAR16 *Params) {
  return RamDiskNodeFromText(Params, &PersistentVirtualDiskGuid);
}
EFI_DEVICE_PATH_PROTOCOL *PersistentVirtualCdFromText(CHAR16 *Params) {
  return RamDiskNodeFromText(Params, &PersistentVirtualCdGuid);
}
