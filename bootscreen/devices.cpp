// The device list: Block I/O, keyboard and pointer handles recorded as they appear, from load
// until ready-to-boot or the device-watch end, and the walk that names them on every display.
#include "bootscreen/internal.h"
#include "lib/devicepath/devicepath.h"
#include "uefi/protocol/block_io.h"

// Keeps a circular list of device records whose head, gDeviceList, is a bare link and not a
// device. InitDeviceList must run before anything appends or walks, because an empty list is one
// whose head points to itself. Devices enter through ScanBlockDevices or through the three install
// handlers, which drain their protocol registrations. A handler classifies a new record at once
// while gScreenActive is set; otherwise the record waits for ClassifyRecordedDevices.
// StopDeviceWatch ends the additions by event but leaves the records in place.
DIAG_LIST_ENTRY gDeviceList;

namespace {

CONST EFI_GUID gBlockIoGuid = EFI_BLOCK_IO_PROTOCOL_GUID;

// Default names; the trailing blank is part of each.
struct DefaultName {
  CONST CHAR16 *Text;
  // Size with the terminator: the block name has 24 characters, so (24 + 1) * 2 = 50.
  UINTN Bytes;
};
// Indexed by the DIAG_KIND_ value, which starts at 1; the first entry only fills slot 0. A new
// kind needs its entry at the matching position.
CONST DefaultName kDefaultNames[] = {
    {u"", 0},
    {u"UnKnown Block Io Device ", 50},
    {u"UnKnown Keyboard Device ", 50},
    {u"UnKnown Mouse Device ", 44},
};

// Steps back from the embedded link to its record: Link is at offset 24, so a link at 0x1018
// belongs to the record at 0x1000. The list head has no record around it and must not be passed.
DIAG_DEVICE *RecordOf(DIAG_LIST_ENTRY *Link) {
  return (DIAG_DEVICE *)((UINT8 *)Link - offsetof(DIAG_DEVICE, Link));
}

VOID Append(DIAG_DEVICE *Device) {
  DIAG_LIST_ENTRY *tail = gDeviceList.BackLink;
  // The new entry's own links are set before the old tail points to it, so a walk that reaches it
  // always finds its way back to the head.
  Device->Link.ForwardLink = &gDeviceList;
  Device->Link.BackLink = tail;
  tail->ForwardLink = &Device->Link;
  gDeviceList.BackLink = &Device->Link;
}

BOOLEAN IsRecorded(EFI_HANDLE Handle) {
  for (DIAG_LIST_ENTRY *l = gDeviceList.ForwardLink; l != &gDeviceList; l = l->ForwardLink) {
    if (RecordOf(l)->Handle == Handle) {
      return TRUE;
    }
  }
  return FALSE;
}

// Fills a record of the given kind; FALSE when its name cannot be allocated.
BOOLEAN InitRecord(DIAG_DEVICE *Device, UINT32 Kind, EFI_HANDLE Handle) {
  CONST DefaultName &name = kDefaultNames[Kind];
  Device->Kind = Kind;
  Device->Class = DIAG_CLASS_UNKNOWN;
  Device->Handle = Handle;
  Device->Name = (CHAR16 *)PoolAllocZero(name.Bytes);
  if (Device->Name == nullptr) {
    return FALSE;
  }
  WideStrCopyBounded(Device->Name, name.Bytes / sizeof(CHAR16), name.Text);
  return TRUE;
}

// Keyboards and pointers: every handle new to the registration (the core hands out one per
// call), each buffer freed.
VOID RecordInputDevices(VOID *Registration, UINT32 Kind) {
  for (;;) {
    UINTN count = 0;
    EFI_HANDLE *handles = nullptr;
    if (EFI_ERROR(gBootServices->LocateHandleBuffer(ByRegisterNotify, nullptr, Registration, &count, &handles))) {
      return;
    }
    for (UINTN i = 0; i < count; ++i) {
      DIAG_DEVICE *device = (DIAG_DEVICE *)PoolAlloc(sizeof(DIAG_DEVICE));
      if (device != nullptr && !InitRecord(device, Kind, handles[i])) {
        PoolFree(device);
        device = nullptr;
      }
      if (device == nullptr) {
        PoolFree(handles);
        return;
      }
      Append(device);
      if (gScreenActive) {
        if (Kind == DIAG_KIND_KEYBOARD) {
          ClassifyKeyboard(device);
        } else {
          ClassifyPointer(device);
        }
      }
    }
    PoolFree(handles);
  }
}

} // namespace

EFI_HANDLE HandleOnPath(CONST EFI_GUID *Guid, EFI_DEVICE_PATH_PROTOCOL *Path, BOOLEAN *Whole) {
  EFI_DEVICE_PATH_PROTOCOL *rest = Path;
  EFI_HANDLE handle = nullptr;
  if (Path == nullptr || EFI_ERROR(gBootServices->LocateDevicePath(Guid, &rest, &handle))) {
    return nullptr;
  }
  if (Whole != nullptr) {
    *Whole = rest != nullptr && DevPathIsEndOfPath(rest);
  }
  return handle;
}

VOID InitDeviceList(VOID) {
  gDeviceList.ForwardLink = &gDeviceList;
  gDeviceList.BackLink = &gDeviceList;
}

EFI_STATUS RecordBlockDevice(EFI_HANDLE Handle, DIAG_DEVICE **Record) {
  *Record = nullptr;
  EFI_BLOCK_IO_PROTOCOL *blockIo = nullptr;
  if (EFI_ERROR(gBootServices->HandleProtocol(Handle, &gBlockIoGuid, (VOID **)&blockIo)) || blockIo == nullptr) {
    return EFI_NOT_FOUND;
  }
  if (IsRecorded(Handle)) {
    return EFI_ALREADY_STARTED;
  }
  // Partitions are never listed; the whole disk is.
  if (blockIo->Media != nullptr && blockIo->Media->LogicalPartition) {
    return EFI_UNSUPPORTED;
  }
  DIAG_DEVICE *device = (DIAG_DEVICE *)PoolAllocZero(sizeof(DIAG_DEVICE));
  if (device == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (!InitRecord(device, DIAG_KIND_BLOCK, Handle)) {
    PoolFree(device);
    return EFI_OUT_OF_RESOURCES;
  }
  Append(device);
  *Record = device;
  return EFI_SUCCESS;
}

VOID EFIAPI BlockIoInstalled(EFI_EVENT Event, VOID *Context) {
  for (;;) {
    EFI_HANDLE handle = nullptr;
    UINTN size = sizeof(handle);
    if (EFI_ERROR(gBootServices->LocateHandle(ByRegisterNotify, &gBlockIoGuid, gBlockIoRegistration, &size, &handle))) {
      return;
    }
    DIAG_DEVICE *device = nullptr;
    EFI_STATUS status = RecordBlockDevice(handle, &device);
    if (status == EFI_OUT_OF_RESOURCES) {
      return;
    }
    if (device != nullptr && gScreenActive) {
      ClassifyBlockDevice(device);
    }
  }
}

VOID EFIAPI KeyboardInstalled(EFI_EVENT Event, VOID *Context) {
  RecordInputDevices(gKeyboardRegistration, DIAG_KIND_KEYBOARD);
}

VOID EFIAPI PointerInstalled(EFI_EVENT Event, VOID *Context) {
  RecordInputDevices(gPointerRegistration, DIAG_KIND_POINTER);
}

// Closes the three install events and the ready-to-boot event. The flag turns a second signal into
// a no-op, and the array holds the addresses of the globals so that they can be cleared as well as
// closed.
VOID EFIAPI StopDeviceWatch(EFI_EVENT Event, VOID *Context) {
  if (gWatchEnded == 1) {
    return;
  }
  gWatchEnded = 1;
  EFI_EVENT *events[] = {&gBlockIoEvent, &gKeyboardEvent, &gPointerEvent, &gReadyToBootEvent};
  for (EFI_EVENT *e : events) {
    if (*e != nullptr) {
      gBootServices->CloseEvent(*e);
    }
    *e = nullptr;
  }
}

VOID ScanBlockDevices(VOID) {
  UINTN count = 0;
  EFI_HANDLE *handles = nullptr;
  if (EFI_ERROR(gBootServices->LocateHandleBuffer(ByProtocol, &gBlockIoGuid, nullptr, &count, &handles))) {
    return;
  }
  for (UINTN i = 0; i < count; ++i) {
    DIAG_DEVICE *device = nullptr;
    if (RecordBlockDevice(handles[i], &device) == EFI_OUT_OF_RESOURCES) {
      break;
    }
  }
  PoolFree(handles);
}

// Classifies the whole list again on each call, including records a handler has already
// classified.
VOID ClassifyRecordedDevices(VOID) {
  // Handlers only append at the tail, so this walk stays valid while one runs.
  for (DIAG_LIST_ENTRY *l = gDeviceList.ForwardLink; l != &gDeviceList; l = l->ForwardLink) {
    DIAG_DEVICE *device = RecordOf(l);
    switch (device->Kind) {
    case DIAG_KIND_BLOCK:
      ClassifyBlockDevice(device);
      break;
    case DIAG_KIND_KEYBOARD:
      ClassifyKeyboard(device);
      break;
    case DIAG_KIND_POINTER:
      ClassifyPointer(device);
      break;
    default:
      break;
    }
  }
}
