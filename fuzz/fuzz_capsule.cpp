// libFuzzer target: the capsule parser (capsule header, volume, files, "$TFH" package and its
// regions) and the readers of the security variables, over bytes an attacker chose. The parser
// gets exactly the input's bytes; the variables are served from slices of the same input by a
// small firmware of this harness.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "bootpolicy/internal.h"
#include "lib/support/base.h"

namespace {

const uint8_t *g_data;
size_t g_size;

// Variables are slices of the input: byte 0 splits it for the security configuration, byte 1
// for the module ids, byte 2 for the descriptor.
struct Slice {
  const uint8_t *p;
  size_t n;
};
Slice SliceOf(int which) {
  if (g_size < 3) {
    return {nullptr, 0};
  }
  size_t len = g_data[which];
  size_t start = 3 + (size_t)which * 32;
  if (start >= g_size) {
    return {nullptr, 0};
  }
  if (len > g_size - start) {
    len = g_size - start;
  }
  if (which == 0) {
    len = (len * 2) % (g_size - start + 1); // configurations longer than 139 happen too
  }
  return {g_data + start, len};
}

bool NameIs(const CHAR16 *a, const char16_t *b) {
  for (; *a && *b; ++a, ++b) {
    if (*a != *b) {
      return false;
    }
  }
  return *a == *b;
}

EFI_STATUS EFIAPI GetVariable(CONST CHAR16 *Name, CONST EFI_GUID *, UINT32 *Attributes, UINTN *Size, VOID *Data) {
  int which = NameIs(Name, u"VirellSecurityConfig") ? 0 : NameIs(Name, u"VirellWmaSupport") ? 1 : 2;
  Slice s = SliceOf(which);
  if (!s.p) {
    return EFI_NOT_FOUND;
  }
  if (Attributes) {
    *Attributes = 7;
  }
  if (*Size < s.n) {
    *Size = s.n;
    return EFI_BUFFER_TOO_SMALL;
  }
  memcpy(Data, s.p, s.n);
  *Size = s.n;
  return EFI_SUCCESS;
}

UINT8 EFIAPI ReadStatus(SECURITY_STATUS_PROTOCOL *, UINT8) {
  return g_size > 3 ? g_data[3] : 0;
}
EFI_STATUS EFIAPI AddAllowedModule(MODULE_ALLOW_PROTOCOL *, UINT32, MODULE_ALLOW_ENTRY *Entry) {
  volatile UINT32 touch = Entry->ModuleId ^ Entry->ModuleIdExtra;
  (void)touch;
  return EFI_SUCCESS;
}
SECURITY_STATUS_PROTOCOL gStatus = {ReadStatus};
MODULE_ALLOW_PROTOCOL gAllow = {AddAllowedModule};
const EFI_GUID gStatusGuid = SECURITY_STATUS_PROTOCOL_GUID;
const EFI_GUID gAllowGuid = MODULE_ALLOW_PROTOCOL_GUID;

EFI_STATUS EFIAPI LocateProtocol(CONST EFI_GUID *Protocol, VOID *, VOID **Interface) {
  if (!memcmp(Protocol, &gStatusGuid, sizeof(EFI_GUID))) {
    *Interface = &gStatus;
    return EFI_SUCCESS;
  }
  if (!memcmp(Protocol, &gAllowGuid, sizeof(EFI_GUID))) {
    *Interface = &gAllow;
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI CalculateCrc32(CONST VOID *Data, UINTN Size, UINT32 *Crc) {
  uint32_t c = 0xFFFFFFFFu;
  for (UINTN i = 0; i < Size; ++i) {
    c ^= ((const uint8_t *)Data)[i];
    for (int k = 0; k < 8; ++k) {
      c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    }
  }
  *Crc = ~c;
  return EFI_SUCCESS;
}

EFI_BOOT_SERVICES gBs;
EFI_RUNTIME_SERVICES gRs;
EFI_SYSTEM_TABLE gSt;

} // namespace

// The machine behind the HAL: every port and register reads as the input's byte 4 says.
extern "C" {
UINT64 SimMachineIoRead(UINT16, UINT32) {
  return g_size > 4 ? g_data[4] : 0;
}
VOID SimMachineIoWrite(UINT16, UINT32, UINT64) {}
UINT64 SimMachineMmioRead(UINT64, UINT32) {
  return g_size > 5 ? g_data[5] : 0;
}
VOID SimMachineMmioWrite(UINT64, UINT32, UINT64) {}
UINT64 SimMachineReadMsr(UINT32) {
  return 0;
}
VOID SimMachineWriteMsr(UINT32, UINT64) {}
VOID SimMachineCpuid(UINT32, UINT32, UINT32 *Regs) {
  Regs[0] = Regs[1] = Regs[2] = Regs[3] = 0;
}
UINT64 SimMachineReadTsc(VOID) {
  return 0;
}
VOID SimMachinePause(VOID) {}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  g_data = data;
  g_size = size;
  if (gSt.BootServices == nullptr) {
    gBs.LocateProtocol = LocateProtocol;
    gBs.CalculateCrc32 = CalculateCrc32;
    gRs.GetVariable = GetVariable;
    gSt.BootServices = &gBs;
    gSt.RuntimeServices = &gRs;
    StoreFirmwareServices((EFI_HANDLE)&gSt, &gSt);
  }

  // The parser sees exactly the input, nothing beyond it.
  FLASH_CAPSULE_VIEW view;
  if (ParseFlashCapsule(data, size, &view) == EFI_SUCCESS) {
    // What the policy reads: the whole ImageInfo and the signature bytes.
    volatile uint8_t touch = ((const uint8_t *)view.ImageInfo)[sizeof(IMAGE_INFO) - 1] ^
                             (view.Signature ? view.Signature[SIGNATURE_DATA_SIZE - 1] : 0);
    (void)touch;
  }
  const UINT8 *region = nullptr;
  UINT64 region_size = 0;
  if (size && FindFlashRegion(data, size, &region, &region_size) == EFI_SUCCESS && region_size) {
    volatile uint8_t touch = region[0] ^ region[region_size - 1];
    (void)touch;
  }
  const UINT8 *file = nullptr;
  UINT32 file_size = 0;
  if (FindFfsFile(data, size, nullptr, &file, &file_size) == EFI_SUCCESS) {
    volatile uint8_t touch = file[file_size - 1];
    (void)touch;
  }

  UINT8 config[SECURITY_CONFIG_SIZE];
  ReadSecurityConfig(config);
  ApplyWmaSupport();
  return 0;
}
