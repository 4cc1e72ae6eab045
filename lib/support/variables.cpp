// Variable reads into new pool buffers.
#include "lib/support/base.h"

namespace {

CONST EFI_GUID gGlobalVariableGuid = EFI_GLOBAL_VARIABLE_GUID;

#define FIRST_READ_SIZE 1024

} // namespace

EFI_STATUS ReadPlatformLang(CHAR8 **Buffer) {
  *Buffer = nullptr;
  UINTN size = 0;
  EFI_STATUS status = gRuntimeServices->GetVariable(u"PlatformLang", &gGlobalVariableGuid, nullptr, &size, nullptr);
  if (status != EFI_BUFFER_TOO_SMALL) {
    return status;
  }
  // The OS can write this variable: one spare zeroed byte keeps the text terminated even when
  // the stored value is not.
  CHAR8 *text = (CHAR8 *)PoolAllocZero(size + 1);
  if (text == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  status = gRuntimeServices->GetVariable(u"PlatformLang", &gGlobalVariableGuid, nullptr, &size, text);
  if (EFI_ERROR(status)) {
    PoolFree(text);
    return status;
  }
  *Buffer = text;
  return EFI_SUCCESS;
}

EFI_STATUS ReadGlobalVariable(CONST CHAR16 *Name, UINT32 *Attributes, UINTN *Size, VOID **Buffer) {
  *Buffer = nullptr;
  VOID *data = PoolAlloc(FIRST_READ_SIZE);
  if (data == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  UINTN size = FIRST_READ_SIZE;
  EFI_STATUS status = gRuntimeServices->GetVariable(Name, &gGlobalVariableGuid, Attributes, &size, data);
  if (status == EFI_BUFFER_TOO_SMALL) {
    PoolFree(data);
    data = PoolAlloc(size);
    if (data == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
    status = gRuntimeServices->GetVariable(Name, &gGlobalVariableGuid, Attributes, &size, data);
    if (EFI_ERROR(status)) {
      PoolFree(data);
      return status;
    }
  } else if (EFI_ERROR(status)) {
    PoolFree(data);
    return status;
  } else {
    VOID *exact = PoolAllocCopy(size, data);
    PoolFree(data);
    if (exact == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
    data = exact;
  }
  if (Size != nullptr) {
    *Size = size;
  }
  *Buffer = data;
  return EFI_SUCCESS;
}

EFI_STATUS ReadVariableProbed(CONST CHAR16 *Name, CONST EFI_GUID *Guid, UINT32 *Attributes, VOID **Buffer,
                              UINTN *Size) {
  *Buffer = nullptr;
  *Size = 0;
  UINTN DataSize = 0;
  EFI_STATUS Status = gRuntimeServices->GetVariable(Name, Guid, Attributes, &DataSize, nullptr);
  // Success without a buffer means there is no data to return; it becomes EFI_NOT_FOUND, so
  // success always comes with a buffer.
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return EFI_ERROR(Status) ? Status : EFI_NOT_FOUND;
  }
  VOID *Data = PoolAllocZero(DataSize);
  if (Data == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  // If the variable grew since the size was taken, this read fails with EFI_BUFFER_TOO_SMALL,
  // which goes to the caller without another try.
  Status = gRuntimeServices->GetVariable(Name, Guid, Attributes, &DataSize, Data);
  if (EFI_ERROR(Status)) {
    PoolFree(Data);
    // EFI_OUT_OF_RESOURCES is kept for the pool: callers give up on it, not on a failed read.
    return Status == EFI_OUT_OF_RESOURCES ? EFI_DEVICE_ERROR : Status;
  }
  *Buffer = Data;
  *Size = DataSize;
  return EFI_SUCCESS;
}
