// "VirellSecurityConfig", the switches both security policies read, and the halt both may end in.
#include "bootpolicy/internal.h"

namespace {

CONST EFI_GUID gSecurityConfigGuid = SECURITY_CONFIG_VARIABLE_GUID;

} // namespace

EFI_STATUS ReadSecurityConfig(UINT8 *Config) {
  // The OS can write this variable at any length: a short one must leave the switches it does
  // not reach off, never whatever the buffer held before.
  MemZero(Config, SECURITY_CONFIG_SIZE);
  UINTN Size = SECURITY_CONFIG_SIZE;
  EFI_STATUS Status = gRuntimeServices->GetVariable((CHAR16 *)SECURITY_CONFIG_VARIABLE_NAME, &gSecurityConfigGuid,
                                                    nullptr, &Size, Config);
  if (EFI_ERROR(Status)) {
    MemZero(Config, SECURITY_CONFIG_SIZE);
  }
  return Status;
}

VOID HaltBoot(VOID) {
  for (;;) {
    SpinPause();
  }
}
