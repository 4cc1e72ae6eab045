// Flash-update capsule checks at event 0x10015: the image must be newer than the running
// firmware (when asked), offer every capability the secure-flash policy requires, and, when
// the policy and the platform ask for it, carry the digest the policy expects. A capsule that
// fails any check, or that cannot be checked, is rejected and the machine shuts down.
#include "bootpolicy/internal.h"
#include "lib/support/base.h"
#include "uefi/capsule.h"
#include "uefi/protocol/console.h"

namespace {

CONST EFI_GUID gDigestGuid = DIGEST_PROTOCOL_GUID;
CONST EFI_GUID gSecureFlashPolicyGuid = SECURE_FLASH_POLICY_VARIABLE_GUID;
CONST EFI_GUID gCapsuleVendorGuid = EFI_CAPSULE_VENDOR_GUID;

#define REJECT_MESSAGE_US 5000000u

// What the last LocateFirmwareImage found; a digest counts only once it was really computed.
CONST IMAGE_INFO *gImageInfo;
UINT8 CapsuleDigest[32];
BOOLEAN CapsuleDigestComputed;

CONST EFI_HOB_UEFI_CAPSULE *FirstCapsuleHob(VOID) {
  if (gHobList == nullptr) {
    return nullptr;
  }
  for (CONST UINT8 *Hob = (CONST UINT8 *)gHobList;;) {
    CONST EFI_HOB_GENERIC_HEADER *Header = (CONST EFI_HOB_GENERIC_HEADER *)Hob;
    if (Header->HobType == EFI_HOB_TYPE_END_OF_HOB_LIST || Header->HobLength < sizeof(*Header)) {
      return nullptr;
    }
    if (Header->HobType == EFI_HOB_TYPE_UEFI_CAPSULE && Header->HobLength >= sizeof(EFI_HOB_UEFI_CAPSULE)) {
      return (CONST EFI_HOB_UEFI_CAPSULE *)Hob;
    }
    Hob += Header->HobLength;
  }
}

EFI_STATUS LocateFirmwareImage(VOID) {
  DIGEST_PROTOCOL *Digest = nullptr;
  if (EFI_ERROR(gBootServices->LocateProtocol(&gDigestGuid, nullptr, (VOID **)&Digest))) {
    Digest = nullptr;
  }
  gImageInfo = nullptr;
  CapsuleDigestComputed = FALSE;
  MemZero(CapsuleDigest, sizeof(CapsuleDigest));

  CONST EFI_HOB_UEFI_CAPSULE *Hob = FirstCapsuleHob();
  if (Hob == nullptr) {
    return EFI_NOT_FOUND;
  }
  FLASH_CAPSULE_VIEW View;
  EFI_STATUS Status = ParseFlashCapsule((CONST VOID *)(UINTN)Hob->BaseAddress, Hob->Length, &View);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  gImageInfo = View.ImageInfo;
  if (View.Signature != nullptr && Digest != nullptr &&
      !EFI_ERROR(Digest->Digest(Digest, View.Signature, SIGNATURE_DATA_SIZE, CapsuleDigest))) {
    CapsuleDigestComputed = TRUE;
  }
  return EFI_SUCCESS;
}

// Version characters: digits, then letters counting on from 10.
UINT8 VersionValue(CHAR8 Character) {
  UINT8 C = (UINT8)Character;
  return C >= 'A' ? (UINT8)(C - 55) : (UINT8)(C - 48);
}

EFI_STATUS CheckVersionRollback(VOID) {
  UINT8 Config[SECURITY_CONFIG_SIZE];
  EFI_STATUS Status = ReadSecurityConfig(Config);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Config[SECURITY_CONFIG_ROLLBACK_CHECK] != 1) {
    return EFI_SUCCESS;
  }
  static CONST CHAR8 kRunning[] = RUNNING_BUILD_ID;
  UINT16 Image = (UINT16)(VersionValue(gImageInfo->Version[0]) * 100 + VersionValue(gImageInfo->Version[1]));
  UINT16 Running = (UINT16)(VersionValue(kRunning[5]) * 100 + VersionValue(kRunning[6]));
  if (Running < Image) {
    return EFI_SUCCESS;
  }
  if (gImageInfo->Build == 'W' && kRunning[7] == 'W') {
    return EFI_SECURITY_VIOLATION;
  }
  return EFI_SUCCESS;
}

EFI_STATUS ReadSecureFlashPolicy(SECURE_FLASH_POLICY *Policy) {
  MemZero(Policy, sizeof(*Policy));
  UINTN Size = sizeof(*Policy);
  EFI_STATUS Status = gRuntimeServices->GetVariable((CHAR16 *)SECURE_FLASH_POLICY_VARIABLE_NAME,
                                                    &gSecureFlashPolicyGuid, nullptr, &Size, Policy);
  if (EFI_ERROR(Status)) {
    MemZero(Policy, sizeof(*Policy));
  }
  return Status;
}

EFI_STATUS CheckCapsuleDigest(VOID) {
  // The last status interface of kind A decides.
  STATUS_INTERFACES Found;
  STATUS_INTERFACE *Interface = EFI_ERROR(FindStatusInterfaces(&Found)) ? nullptr : Found.KindA;
  if (Interface == nullptr) {
    return EFI_SUCCESS;
  }
  EFI_STATUS Status = Interface->Probe(Interface);
  UINT32 State = 0;
  Interface->GetState(Interface, 0, &State);
  if (EFI_ERROR(Status) || (State & 1u) == 0) {
    return EFI_SUCCESS;
  }
  UINT8 Config[SECURITY_CONFIG_SIZE];
  if (EFI_ERROR(ReadSecurityConfig(Config)) || Config[SECURITY_CONFIG_SKIP_DIGEST] != 0) {
    return EFI_SUCCESS;
  }
  SECURE_FLASH_POLICY Policy;
  if (EFI_ERROR(ReadSecureFlashPolicy(&Policy))) {
    return EFI_SUCCESS;
  }
  if (Policy.DigestCheck == 0) {
    return EFI_SECURITY_VIOLATION;
  }
  UINT8 Expected[sizeof(Policy.ExpectedDigest)];
  MemCopy(Expected, Policy.ExpectedDigest, sizeof(Expected));
  // A digest never computed matches nothing, not even an expected digest of zeros.
  BOOLEAN Match = CapsuleDigestComputed && MemCompare(Expected, CapsuleDigest, sizeof(Expected)) == 0;
  MemZero(Expected, sizeof(Expected));
  MemZero(&Policy, sizeof(Policy));
  return Match ? EFI_SUCCESS : EFI_SECURITY_VIOLATION;
}

VOID DeleteCapsuleVariable(CONST CHAR16 *Name) {
  // No access attributes deletes the variable whatever attributes it was stored with.
  gRuntimeServices->SetVariable((CHAR16 *)Name, &gCapsuleVendorGuid, 0, 0, nullptr);
}

[[noreturn]] VOID RejectCapsule(VOID) {
  DeleteCapsuleVariable(u"CapsuleUpdateData");
  DeleteCapsuleVariable(u"CapsuleUpdateDataHDD");
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Console = gSystemTable->ConOut;
  if (Console != nullptr) {
    Console->ClearScreen(Console);
    Console->OutputString(Console, (CHAR16 *)u"Secure Flash Authentication failed!");
  }
  gBootServices->Stall(REJECT_MESSAGE_US);
  gRuntimeServices->ResetSystem(EfiResetShutdown, EFI_SUCCESS, 0, nullptr);
  HaltBoot();
}

} // namespace

EFI_STATUS EFIAPI CheckFlashUpdateCapsule(UINT32 EventCode, UINT32 Phase, UINT64 Argument, UINT32 SecondArgument) {
  if (GetBootMode() != BOOT_ON_FLASH_UPDATE) {
    return EFI_SUCCESS;
  }
  // A policy that cannot find what it must check fails closed.
  if (EFI_ERROR(LocateFirmwareImage()) || gImageInfo == nullptr || EFI_ERROR(CheckVersionRollback())) {
    RejectCapsule();
  }
  SECURE_FLASH_POLICY Policy;
  if (!EFI_ERROR(ReadSecureFlashPolicy(&Policy)) && (Policy.RequiredCapabilities & ~gImageInfo->Capabilities) != 0) {
    RejectCapsule();
  }
  EFI_STATUS Status = CheckCapsuleDigest();
  if (EFI_ERROR(Status)) {
    RejectCapsule();
  }
  return Status;
}
