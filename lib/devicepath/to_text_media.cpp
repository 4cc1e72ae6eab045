// Device path to text: media nodes (type 4, the vendor node excepted) and the BBS node (type 5).
#include "lib/devicepath/internal.h"

namespace devpath_text {

// Converts media nodes, such as partitions, file paths, firmware volumes and RAM disks, as well as
// BBS boot entries. Each formatter works on the padded node copy and appends to the shared buffer,
// some of them in several steps that together form one text. GUIDs are copied into locals before
// their address is passed on for printing. DisplayOnly shortens the CD-ROM and BBS texts, while
// the other formatters here ignore it.
DEVNODE_FORMATTER(HardDriveToText) {
  CONST HARDDRIVE_DEVICE_PATH *Hd = NODE_AS(HARDDRIVE_DEVICE_PATH);
  UINT32 Partition = Hd->PartitionNumber;
  UINT8 SignatureType = Hd->SignatureType;
  // The signature field is read according to its type: four bytes as a number for MBR, sixteen as
  // a GUID for GPT. For other types it can't be interpreted, so the type number and a 0 take its
  // place.
  if (SignatureType == SIGNATURE_TYPE_MBR) {
    DevPathTextAppend(Buffer, u"HD(%d,%s,0x%08x,", Partition, u"MBR", DevPathReadU32(Hd->Signature));
  } else if (SignatureType == SIGNATURE_TYPE_GUID) {
    EFI_GUID Signature = Guid(Node, offsetof(HARDDRIVE_DEVICE_PATH, Signature));
    DevPathTextAppend(Buffer, u"HD(%d,%s,%g,", Partition, u"GPT", &Signature);
  } else {
    DevPathTextAppend(Buffer, u"HD(%d,%d,0,", Partition, (UINT32)SignatureType);
  }
  // Closes the parenthesis that each of the three branches above leaves open.
  DevPathTextAppend(Buffer, u"0x%lx,0x%lx)", Hd->PartitionStart, Hd->PartitionSize);
}

DEVNODE_FORMATTER(CdromToText) {
  CONST CDROM_DEVICE_PATH *Cdrom = NODE_AS(CDROM_DEVICE_PATH);
  if (DisplayOnly) {
    DevPathTextAppend(Buffer, u"CDROM(0x%x)", Cdrom->BootEntry);
    return;
  }
  DevPathTextAppend(Buffer, u"CDROM(0x%x,0x%lx,0x%lx)", Cdrom->BootEntry, Cdrom->PartitionStart, Cdrom->PartitionSize);
}

// The path name runs to its terminator or to the end of the node, where the copy's padding
// supplies one.
DEVNODE_FORMATTER(FilePathToText) {
  // This also holds for an odd number of name bytes: the last byte pairs with one byte of padding,
  // and the next two padding bytes form the terminator.
  DevPathTextAppend(Buffer, u"%s", (CONST CHAR16 *)(Bytes(Node) + sizeof(FILEPATH_DEVICE_PATH)));
}

DEVNODE_FORMATTER(MediaProtocolToText) {
  EFI_GUID Protocol = NODE_AS(MEDIA_PROTOCOL_DEVICE_PATH)->Protocol;
  DevPathTextAppend(Buffer, u"Media(%g)", &Protocol);
}

DEVNODE_FORMATTER(FvFileToText) {
  EFI_GUID Name = NODE_AS(MEDIA_FW_VOL_FILEPATH_DEVICE_PATH)->FvFileName;
  DevPathTextAppend(Buffer, u"FvFile(%g)", &Name);
}

DEVNODE_FORMATTER(FvToText) {
  EFI_GUID Name = NODE_AS(MEDIA_FW_VOL_DEVICE_PATH)->FvName;
  DevPathTextAppend(Buffer, u"Fv(%g)", &Name);
}

DEVNODE_FORMATTER(OffsetToText) {
  CONST MEDIA_RELATIVE_OFFSET_RANGE_DEVICE_PATH *Offset = NODE_AS(MEDIA_RELATIVE_OFFSET_RANGE_DEVICE_PATH);
  DevPathTextAppend(Buffer, u"Offset(0x%lx,0x%lx)", Offset->StartingOffset, Offset->EndingOffset);
}

// Pairs a RAM disk type GUID with the format of its keyword form.
struct RAM_DISK_KIND {
  CONST EFI_GUID *Type;
  CONST CHAR16 *Format;
};

namespace {

// All formats take start, end and instance, in that order and with the same widths, because
// RamDiskToText passes one argument list to whichever row matches.
CONST RAM_DISK_KIND RamDiskKinds[] = {
    {&DevPathVirtualDiskGuid, u"VirtualDisk(0x%lx,0x%lx,%d)"},
    {&DevPathVirtualCdGuid, u"VirtualCD(0x%lx,0x%lx,%d)"},
    {&DevPathPersistentVirtualDiskGuid, u"PersistentVirtualDisk(0x%lx,0x%lx,%d)"},
    {&DevPathPersistentVirtualCdGuid, u"PersistentVirtualCD(0x%lx,0x%lx,%d)"},
};

} // namespace

DEVNODE_FORMATTER(RamDiskToText) {
  CONST MEDIA_RAM_DISK_DEVICE_PATH *RamDisk = NODE_AS(MEDIA_RAM_DISK_DEVICE_PATH);
  UINT64 Start = RamDisk->StartingAddr;
  UINT64 End = RamDisk->EndingAddr;
  EFI_GUID Type = RamDisk->TypeGuid;
  UINT32 Instance = RamDisk->Instance;
  for (UINTN Index = 0; Index < sizeof(RamDiskKinds) / sizeof(RamDiskKinds[0]); Index++) {
    if (GuidEqual(&Type, RamDiskKinds[Index].Type)) {
      DevPathTextAppend(Buffer, RamDiskKinds[Index].Format, Start, End, Instance);
      return;
    }
  }
  // A type without a keyword adds its GUID as a fourth part, so the text still tells which type it
  // was.
  DevPathTextAppend(Buffer, u"RamDisk(0x%lx,0x%lx,%d,%g)", Start, End, Instance, &Type);
}

// The description runs to its zero byte or to the end of the node (the copy's padding).
DEVNODE_FORMATTER(BbsToText) {
  CONST BBS_BBS_DEVICE_PATH *Bbs = NODE_AS(BBS_BBS_DEVICE_PATH);
  UINT16 DeviceType = Bbs->DeviceType;
  CONST CHAR8 *Description = Narrow(Node, sizeof(BBS_BBS_DEVICE_PATH));
  // Names are stored from index 0 while device types count from 1. Type 0 and types past the table
  // are printed as numbers, which also keeps the index in range.
  if (DeviceType >= 1 && DeviceType <= DEVPATH_BBS_DEVICE_TYPE_NAMES) {
    DevPathTextAppend(Buffer, u"BBS(%s,%a", DevPathBbsDeviceTypeNames[DeviceType - 1], Description);
  } else {
    DevPathTextAppend(Buffer, u"BBS(0x%x,%a", (UINT32)DeviceType, Description);
  }
  // Both branches above leave the parenthesis open, and DisplayOnly closes it without the status
  // flag.
  if (DisplayOnly) {
    DevPathTextAppend(Buffer, u")");
  } else {
    DevPathTextAppend(Buffer, u",0x%x)", (UINT32)Bbs->StatusFlag);
  }
}

} // namespace devpath_text
