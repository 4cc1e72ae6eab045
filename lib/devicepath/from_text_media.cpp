// Node parsers of the media keywords (type 4).
#include "lib/devicepath/internal.h"

// Turns the parameter text of media keywords, such as a hard drive, CD-ROM, firmware volume or RAM
// disk, into binary nodes of type MEDIA_DEVICE_PATH. HdFromText and RamDiskNodeFromText first take
// their parameters with NextParam, in text order because each call moves Params on, then get a
// zero-filled node from CreateTextNode and fill it; a null node is passed on to the caller.
// Keywords whose parameters map one to one onto fields are declared through FIXED_NODE_KEYWORD,
// and the RAM disk keywords differ only in where the type GUID comes from.
EFI_DEVICE_PATH_PROTOCOL *HdFromText(CHAR16 *Params) {
  CHAR16 *Partition = NextParam(&Params);
  CHAR16 *Type = NextParam(&Params);
  CHAR16 *Signature = NextParam(&Params);
  CHAR16 *Start = NextParam(&Params);
  CHAR16 *Size = NextParam(&Params);
  EFI_DEVICE_PATH_PROTOCOL *Node = CreateTextNode(MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP, sizeof(HARDDRIVE_DEVICE_PATH));
  if (Node == nullptr) {
    return nullptr;
  }
  HARDDRIVE_DEVICE_PATH *Hd = (HARDDRIVE_DEVICE_PATH *)Node;
  Hd->PartitionNumber = TextToU32(Partition);
  Hd->PartitionStart = TextToU64(Start);
  Hd->PartitionSize = TextToU64(Size);
  if (TextIs(Type, u"MBR")) {
    Hd->MBRType = MBR_TYPE_PCAT;
    Hd->SignatureType = SIGNATURE_TYPE_MBR;
    // An MBR signature is a 32-bit number, so it fills the first four bytes of Signature; the rest
    // keep the zeros of the new node.
    DevPathWriteU32(Hd->Signature, TextToU32(Signature));
  } else if (TextIs(Type, u"GPT")) {
    Hd->MBRType = MBR_TYPE_EFI_PARTITION_TABLE_HEADER;
    Hd->SignatureType = SIGNATURE_TYPE_GUID;
    StoreGuidText(Hd->Signature, Signature);
  } else {
    // A Type other than the two exact words is read as a number. The signature text is not used
    // then, so Signature and MBRType stay zero.
    Hd->SignatureType = TextToU8(Type);
  }
  return Node;
}

// CDROM(Entry,Start,Size)
FIXED_NODE_KEYWORD(CdromFromText, MEDIA_DEVICE_PATH, MEDIA_CDROM_DP, CDROM_DEVICE_PATH, NUMBER_FIELD(BootEntry),
                   NUMBER_FIELD(PartitionStart), NUMBER_FIELD(PartitionSize))

EFI_DEVICE_PATH_PROTOCOL *VenMediaFromText(CHAR16 *Params) {
  return VendorNodeFromText(Params, MEDIA_DEVICE_PATH, MEDIA_VENDOR_DP);
}

// Media(Guid), FvFile(Guid), Fv(Guid)
FIXED_NODE_KEYWORD(MediaFromText, MEDIA_DEVICE_PATH, MEDIA_PROTOCOL_DP, MEDIA_PROTOCOL_DEVICE_PATH,
                   GUID_FIELD(Protocol))
FIXED_NODE_KEYWORD(FvFileFromText, MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_FILE_DP, MEDIA_FW_VOL_FILEPATH_DEVICE_PATH,
                   GUID_FIELD(FvFileName))
FIXED_NODE_KEYWORD(FvFromText, MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_VOL_DP, MEDIA_FW_VOL_DEVICE_PATH, GUID_FIELD(FvName))
// Offset(Start,End)
FIXED_NODE_KEYWORD(OffsetFromText, MEDIA_DEVICE_PATH, MEDIA_RELATIVE_OFFSET_RANGE_DP,
                   MEDIA_RELATIVE_OFFSET_RANGE_DEVICE_PATH, NUMBER_FIELD(StartingOffset), NUMBER_FIELD(EndingOffset))

namespace {

// RAM disk of the given type; with no type given, the fourth parameter names it.
EFI_DEVICE_PATH_PROTOCOL *RamDiskNodeFromText(CHAR16 *Params, CONST EFI_GUID *DiskType) {
  CHAR16 *Start = NextParam(&Params);
  CHAR16 *End = NextParam(&Params);
  CHAR16 *Instance = NextParam(&Params);
  CHAR16 *TypeGuid = DiskType == nullptr ? NextParam(&Params) : nullptr;
  EFI_DEVICE_PATH_PROTOCOL *Node =
      CreateTextNode(MEDIA_DEVICE_PATH, MEDIA_RAM_DISK_DP, sizeof(MEDIA_RAM_DISK_DEVICE_PATH));
  if (Node != nullptr) {
    MEDIA_RAM_DISK_DEVICE_PATH *RamDisk = (MEDIA_RAM_DISK_DEVICE_PATH *)Node;
    RamDisk->StartingAddr = TextToU64(Start);
    RamDisk->EndingAddr = TextToU64(End);
    UINT8 *Type = (UINT8 *)Node + offsetof(MEDIA_RAM_DISK_DEVICE_PATH, TypeGuid);
    if (DiskType != nullptr) {
      StoreGuid(Type, DiskType);
    } else {
      StoreGuidText(Type, TypeGuid);
    }
    RamDisk->Instance = TextToU16(Instance);
  }
  return Node;
}

} // namespace

EFI_DEVICE_PATH_PROTOCOL *RamDiskFromText(CHAR16 *Params) {
  return RamDiskNodeFromText(Params, nullptr);
}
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
