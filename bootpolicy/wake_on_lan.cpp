// Wake-on-LAN boot at event 0x10030, phase 1 or 2, whichever comes first: the CMOS wake mark is
// read, cleared and kept in "VirellWolInfo"; after a LAN wake the "VWO" record goes to the wake
// boot service.
#include "bootpolicy/internal.h"
#include "hal/hal.h"
#include "lib/devicepath/devicepath.h"
#include "lib/support/base.h"

namespace {

CONST EFI_GUID gWolBootProtocolGuid = WOL_BOOT_PROTOCOL_GUID;
CONST EFI_GUID gWolInfoVariableGuid = WOL_INFO_VARIABLE_GUID;
CONST EFI_GUID gPolicyVariableGuid = POLICY_VARIABLE_GUID;

BOOLEAN gWakeOnLanDone;
WOL_BOOT_PROTOCOL *gWolBoot;

} // namespace

UINT8 ReadWolState(VOID) {
  UINT32 Attributes = 0;
  UINT8 *Buffer = nullptr;
  UINTN Size = 0;
  UINT8 Stored = 0;
  if (EFI_ERROR(
          ReadVariableProbed(WOL_INFO_VARIABLE_NAME, &gWolInfoVariableGuid, &Attributes, (VOID **)&Buffer, &Size)) ||
      Size == 0) {
    Attributes = WOL_VARIABLE_ATTRIBUTES;
  } else {
    Stored = Buffer[0];
  }

  UINT8 State;
  if (GetBootMode() == BOOT_ON_S4_RESUME) {
    // The hibernated boot already consumed the mark; its state carries over.
    State = Stored;
  } else {
    HalIoWrite8(WOL_CMOS_INDEX_PORT, WOL_CMOS_REGISTER);
    if ((HalIoRead8(WOL_CMOS_DATA_PORT) & WOL_CMOS_LAN_WAKE) != 0) {
      State = 1;
      HalIoWrite8(WOL_CMOS_INDEX_PORT, WOL_CMOS_REGISTER);
      HalIoWrite8(WOL_CMOS_DATA_PORT, 0x00);
    } else {
      State = 0;
    }
  }
  gRuntimeServices->SetVariable(WOL_INFO_VARIABLE_NAME, &gWolInfoVariableGuid, Attributes, sizeof State, &State);
  PoolFree(Buffer);
  return State;
}

namespace {

// The stored record, or FALSE when there is none to read.
BOOLEAN ReadWolBootRecord(UINT8 **Record, UINTN *Size) {
  if (EFI_ERROR(
          ReadVariableProbed(WOL_BOOT_RECORD_VARIABLE_NAME, &gPolicyVariableGuid, nullptr, (VOID **)Record, Size))) {
    return FALSE;
  }
  if (*Size == 0) {
    PoolFree(*Record);
    return FALSE;
  }
  return TRUE;
}

// The default record: one file path node naming the boot option protocol, no data.
EFI_STATUS CreateWolBootRecord(UINT8 **Record, UINTN *Size) {
  EFI_DEVICE_PATH_PROTOCOL *Path = DevPathFromText(WOL_DEFAULT_BOOT_PATH_TEXT);
  if (Path == nullptr) {
    return EFI_NOT_FOUND;
  }
  UINTN PathSize = DevPathSize(Path);
  UINTN RecordSize = PathSize + WOL_BOOT_RECORD_OVERHEAD;
  UINT8 *Buffer = (UINT8 *)PoolAllocZero(RecordSize);
  if (Buffer == nullptr) {
    PoolFree(Path);
    return EFI_OUT_OF_RESOURCES;
  }
  WriteLe64(Buffer, PathSize);
  MemCopy(Buffer + WOL_BOOT_RECORD_PATH_OFFSET, Path, PathSize);
  WriteLe64(Buffer + WOL_BOOT_RECORD_PATH_OFFSET + PathSize, 0);
  gRuntimeServices->SetVariable(WOL_BOOT_RECORD_VARIABLE_NAME, &gPolicyVariableGuid, WOL_VARIABLE_ATTRIBUTES,
                                RecordSize, Buffer);
  PoolFree(Path);
  *Record = Buffer;
  *Size = RecordSize;
  return EFI_SUCCESS;
}

} // namespace

EFI_STATUS EFIAPI WakeOnLanBoot(UINT32 EventCode, UINT32 Phase, UINT64 Argument, UINT32 SecondArgument) {
  if (gWakeOnLanDone) {
    return EFI_SUCCESS;
  }
  gWakeOnLanDone = TRUE;
  if (gWolBoot == nullptr) {
    VOID *Interface = nullptr;
    EFI_STATUS Status = gBootServices->LocateProtocol(&gWolBootProtocolGuid, nullptr, &Interface);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    gWolBoot = (WOL_BOOT_PROTOCOL *)Interface;
  }

  UINT8 Wake = ReadWolState();

  UINT8 *Record = nullptr;
  UINTN Size = 0;
  // A stored record that does not parse is left as it is: the driver did not write it.
  if (!ReadWolBootRecord(&Record, &Size) && EFI_ERROR(CreateWolBootRecord(&Record, &Size))) {
    return EFI_SUCCESS;
  }
  WOL_BOOT_REQUEST Request;
  if (Wake == 1 && ParseWolBootRecord(Record, Size, &Request)) {
    gWolBoot->RequestBoot(Request.Path, 0, Request.Data, Request.DataSize, 0);
  }
  PoolFree(Record);
  return EFI_SUCCESS;
}
