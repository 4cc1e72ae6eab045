// Variable reads into new pool buffers. Sizes are bytes. A buffer handed back belongs to the
// caller, who frees it with PoolFree; on failure no buffer is left behind (*Buffer is none).
#pragma once

#include "uefi/base.h"

// "PlatformLang" of the global variable vendor: a size probe, then a buffer one zeroed byte
// longer than the variable (so the text is always terminated) and a second read. A probe that
// does not answer EFI_BUFFER_TOO_SMALL is returned as it is.
EFI_STATUS ReadPlatformLang(CHAR8 **Buffer);

// A global variable read with a 1 KB first try: a 1024-byte buffer first; when that is too
// small, a buffer of the size reported and a second read. The caller gets a buffer of exactly
// *Size bytes. Attributes and Size may be none.
EFI_STATUS ReadGlobalVariable(CONST CHAR16 *Name, UINT32 *Attributes, UINTN *Size, VOID **Buffer);

// Any variable read with a size probe: no buffer first; on EFI_BUFFER_TOO_SMALL a zeroed buffer
// of the size reported and a second read. EFI_OUT_OF_RESOURCES means only that the pool ran out
// (a second read that answers it is reported as EFI_DEVICE_ERROR); a probe that succeeds with no
// buffer is EFI_NOT_FOUND. Attributes may be none; *Size is 0 on failure.
EFI_STATUS ReadVariableProbed(CONST CHAR16 *Name, CONST EFI_GUID *Guid, UINT32 *Attributes, VOID **Buffer, UINTN *Size);
