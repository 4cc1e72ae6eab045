// Device path to text: media nodes (type 4, the vendor node excepted) and the BBS node (type 5).
#include "lib/devicepath/to_text_internal.h"

namespace devpath_text {

#define SIGNATURE_TYPE_MBR 1
#define SIGNATURE_TYPE_GUID 2

DEVNODE_FORMATTER(HardDriveToText) {
  UINT32 Partition = U32(Node, 4);
  UINT8 SignatureType = U8(Node, 41);
  if (SignatureType == SIGNATURE_TYPE_MBR) {
    DevPathTextAppend(Buffer, u"HD(%d,%s,0x%08x,", Partition, u"MBR", U32(Node, 24));
  } else if (SignatureType == SIGNATURE_TYPE_GUID) {
    EFI_GUID Signature = Guid(Node, 24);
    DevPathTextAppend(Buffer, u"HD(%d,%s,%g,", Partition, u"GPT", &Signature);
  } else {
    DevPathTextAppend(Buffer, u"HD(%d,%d,0,", Partition, (UINT32)SignatureType);
  }
  DevPathTextAppend(Buffer, u"0x%lx,0x%lx)", U64(Node, 8), U64(Node, 16));
}

DEVNODE_FORMATTER(CdromToText) {
  if (DisplayOnly) {
    DevPathTextAppend(Buffer, u"CDROM(0x%x)", U32(Node, 4));
    return;
  }
  DevPathTextAppend(Buffer, u"CDROM(0x%x,0x%lx,0x%lx)", U32(Node, 4), U64(Node, 8), U64(Node, 16));
}

// The path name runs to its terminator or to the end of the node, where the copy's padding
// supplies one.
DEVNODE_FORMATTER(FilePathToText) {
  DevPathTextAppend(Buffer, u"%s", (CONST CHAR16 *)(Bytes(Node) + 4));
}

DEVNODE_FORMATTER(MediaProtocolToText) {
  EFI_GUID Protocol = Guid(Node, 4);
  DevPathTextAppend(Buffer, u"Media(%g)", &Protocol);
}

DEVNODE_FORMATTER(FvFileToText) {
  EFI_GUID Name = Guid(Node, 4);
  DevPathTextAppend(Buffer, u"FvFile(%g)", &Name);
}

DEVNODE_FORMATTER(FvToText) {
  EFI_GUID Name = Guid(Node, 4);
  DevPathTextAppend(Buffer, u"Fv(%g)", &Name);
}

DEVNODE_FORMATTER(OffsetToText) { DevPathTextAppend(Buffer, u"Offset(0x%lx,0x%lx)", U64(Node, 8), U64(Node, 16)); }

struct RAM_DISK_KIND {
  CONST EFI_GUID *Type;
  CONST CHAR16 *Format;
};

static CONST RAM_DISK_KIND RamDiskKinds[] = {
    {&DevPathVirtualDiskGuid, u"VirtualDisk(0x%lx,0x%lx,%d)"},
    {&DevPathVirtualCdGuid, u"VirtualCD(0x%lx,0x%lx,%d)"},
    {&DevPathPersistentVirtualDiskGuid, u"PersistentVirtualDisk(0x%lx,0x%lx,%d)"},
    {&DevPathPersistentVirtualCdGuid, u"PersistentVirtualCD(0x%lx,0x%lx,%d)"},
};

DEVNODE_FORMATTER(RamDiskToText) {
  UINT64 Start = U64(Node, 4);
  UINT64 End = U64(Node, 12);
  EFI_GUID Type = Guid(Node, 20);
  UINT32 Instance = U16(Node, 36);
  for (UINTN Index = 0; Index < sizeof(RamDiskKinds) / sizeof(RamDiskKinds[0]); Index++) {
    if (GuidEqual(&Type, RamDiskKinds[Index].Type)) {
      DevPathTextAppend(Buffer, RamDiskKinds[Index].Format, Start, End, Instance);
      return;
    }
  }
  DevPathTextAppend(Buffer, u"RamDisk(0x%lx,0x%lx,%d,%g)", Start, End, Instance, &Type);
}

// The description runs to its zero byte or to the end of the node (the copy's padding).
DEVNODE_FORMATTER(BbsToText) {
  UINT16 DeviceType = U16(Node, 4);
  if (DeviceType >= 1 && DeviceType <= DEVPATH_BBS_DEVICE_TYPE_NAMES) {
    DevPathTextAppend(Buffer, u"BBS(%s,%a", DevPathBbsDeviceTypeNames[DeviceType - 1], Narrow(Node, 8));
  } else {
    DevPathTextAppend(Buffer, u"BBS(0x%x,%a", (UINT32)DeviceType, Narrow(Node, 8));
  }
  if (DisplayOnly) {
    DevPathTextAppend(Buffer, u")");
  } else {
    DevPathTextAppend(Buffer, u",0x%x)", (UINT32)U16(Node, 6));
  }
}

}  // namespace devpath_text
