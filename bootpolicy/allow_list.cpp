// Wireless module allow-list at event 0x10038: the board straps arm it, the stored module ids
// are handed to the allow-list service, and a module left without a verdict stops the boot.
#include "bootpolicy/internal.h"
#include "hal/hal.h"
#include "uefi/protocol/pcd.h"

// Holds a boot until the platform's module verdict is settled, and otherwise resets, halts or
// reports an unauthorized card. EnforceModuleAllowList goes ahead only while the first three flags
// are all TRUE. It polls the verdict word, has ApplyWmaSupport pass the stored ids to the
// allow-list service, then reads the verdict again. AllowListPending is cleared once the check is
// settled or the report step is over, so later events return at once.
BOOLEAN AllowListStrapGate = FALSE;
BOOLEAN AllowListEnabled = TRUE;
BOOLEAN AllowListPending = TRUE;
// Inverted sense: FALSE once ApplyWmaSupport has got through to the allow-list service.
BOOLEAN WmaNotApplied = TRUE;
BOOLEAN ResumeFromS4 = FALSE;

namespace {

CONST EFI_GUID gModuleAllowGuid = MODULE_ALLOW_PROTOCOL_GUID;
CONST EFI_GUID gSecurityStatusGuid = SECURITY_STATUS_PROTOCOL_GUID;
CONST EFI_GUID gPlatformConfigGuid = PLATFORM_CONFIG_PROTOCOL_GUID;
CONST EFI_GUID gErrorReportGuid = ERROR_REPORT_PROTOCOL_GUID;
CONST EFI_GUID gPcdGuid = PCD_PROTOCOL_GUID;
CONST EFI_GUID gWmaSupportGuid = WMA_SUPPORT_VARIABLE_GUID;
CONST EFI_GUID gWmaDescriptorGuid = WMA_DESCRIPTOR_VARIABLE_GUID;

// Indexed by the strap value; 0 marks the board variants that carry the check.
CONST UINT8 BoardStrapTable[16] = {1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 3};

CONST UINT32 BoardStrapPads[4] = {BOARD_STRAP_PAD_0, BOARD_STRAP_PAD_1, BOARD_STRAP_PAD_2, BOARD_STRAP_PAD_3};

#define PLATFORM_STATUS_PORT       0x406
#define CMOS_UPPER_INDEX_PORT      0x72
#define CMOS_UPPER_DATA_PORT       0x73
#define CMOS_MODULE_CHECK_REGISTER 0x3D
#define CMOS_MODULE_CHECK_BIT      0x04

// 70 passes of 100,000 microseconds bound the stalls to 7 seconds in total.
#define VERDICT_PASSES  70u
#define VERDICT_PASS_US 100000u

CONST CHAR16 kUnauthorizedModuleMessage[] =
    u"1802: Unauthorized network card is plugged in - Power off and remove the network card.";

} // namespace
// 86 characters and the terminating zero, which the copy in EnforceModuleAllowList takes along.
static_assert(sizeof(kUnauthorizedModuleMessage) / sizeof(CHAR16) == 87, "message length");

BOOLEAN ReadBoardStrap(VOID) {
  UINT32 Index = 0;
  for (UINT32 Pad : BoardStrapPads) {
    UINT32 Value = 0;
    // A pad that can't be read gives the same answer as a board variant without the check.
    if (EFI_ERROR(GetPadInputValue(Pad, &Value))) {
      return FALSE;
    }
    // The first pad becomes the highest bit, so the order of BoardStrapPads matters. Pads 1, 0, 1,
    // 1 give 1, 2, 5, 11; entry 11 is 2, so the result is FALSE. Masking to one bit keeps the
    // index within 0 to 15.
    Index = Index * 2u + (Value & 1u);
  }
  return BoardStrapTable[Index] == 0;
}

namespace {

VOID AddModule(MODULE_ALLOW_PROTOCOL *Allow, UINT32 Slot, UINT32 ModuleId, UINT32 Extra) {
  MODULE_ALLOW_ENTRY Entry = {ModuleId, Extra};
  Allow->AddAllowedModule(Allow, Slot, &Entry);
}

} // namespace

// Returns TRUE when the stored ids could not be handed over, and FALSE once the service was
// reached, even if no slot qualified.
BOOLEAN ApplyWmaSupport(VOID) {
  UINT8 Config[SECURITY_CONFIG_SIZE];
  if (!EFI_ERROR(ReadSecurityConfig(Config))) {
    // EnforceModuleAllowList tests this flag before it calls here, so a new value counts from the
    // next event on.
    AllowListEnabled = Config[SECURITY_CONFIG_ALLOW_LIST_SWITCH] != 0;
  }

  SECURITY_STATUS_PROTOCOL *Status = nullptr;
  if (EFI_ERROR(gBootServices->LocateProtocol(&gSecurityStatusGuid, nullptr, (VOID **)&Status))) {
    return TRUE;
  }
  UINT8 State = Status->ReadStatus(Status, SECURITY_STATUS_MODULE_INDEX);

  BOOLEAN Withheld = (HalIoRead16(PLATFORM_STATUS_PORT) & 1u) != 0;
  if (!Withheld) {
    // The index port selects the register that the data port then reads, so this write must come
    // first.
    HalIoWrite8(CMOS_UPPER_INDEX_PORT, CMOS_MODULE_CHECK_REGISTER);
    Withheld = (HalIoRead8(CMOS_UPPER_DATA_PORT) & CMOS_MODULE_CHECK_BIT) != 0;
  }
  // Either platform flag holds the ids back, but only while bit 0 of the status byte is clear.
  if (Withheld && (State & 1u) == 0) {
    return TRUE;
  }

  // The ids are only as good as their CRC: a variable of any other size is not ours.
  WMA_SUPPORT_DATA Data;
  MemZero(&Data, sizeof(Data));
  UINTN Size = sizeof(Data);
  if (EFI_ERROR(gRuntimeServices->GetVariable((CHAR16 *)WMA_SUPPORT_VARIABLE_NAME, &gWmaSupportGuid, nullptr, &Size,
                                              &Data)) ||
      Size != sizeof(Data)) {
    return TRUE;
  }
  UINT32 Crc = 0;
  // The checksum covers the 28 bytes in front of the Crc32 field.
  if (EFI_ERROR(gBootServices->CalculateCrc32(&Data, offsetof(WMA_SUPPORT_DATA, Crc32), &Crc)) || Crc != Data.Crc32) {
    return TRUE;
  }

  MODULE_ALLOW_PROTOCOL *Allow = nullptr;
  if (EFI_ERROR(gBootServices->LocateProtocol(&gModuleAllowGuid, nullptr, (VOID **)&Allow))) {
    return TRUE;
  }
  // A slot is added only if it has a stored id and its own switch is on.
  if (Data.Slot1ModuleId != 0 && Config[SECURITY_CONFIG_ALLOW_LIST_SWITCH] != 0) {
    AddModule(Allow, 1, Data.Slot1ModuleId, MODULE_ID_EXTRA_ANY);
  }
  if (Data.Slot2ModuleId != 0 && Config[SECURITY_CONFIG_SLOT2_SWITCH] != 0) {
    AddModule(Allow, 2, Data.Slot2ModuleId, MODULE_ID_EXTRA_ANY);
  }
  // Slot 0 alone is matched on its stored extra value; the other two accept any.
  if (Data.Slot0ModuleId != 0 && Config[SECURITY_CONFIG_SLOT0_SWITCH] != 0) {
    AddModule(Allow, 0, Data.Slot0ModuleId, Data.Slot0Extra);
  }
  return FALSE;
}

namespace {

UINT32 ModuleVerdict(PLATFORM_CONFIG_PROTOCOL *Platform) {
  // Another driver settles this word while we wait.
  return *(volatile UINT32 *)(Platform->ConfigBlock + PLATFORM_CONFIG_MODULE_VERDICT);
}

// A module id the platform recorded for a card whose descriptor it could not read.
BOOLEAN HandOverDescriptorModule(VOID) {
  UINT32 ModuleId = 0;
  UINTN Size = sizeof(ModuleId);
  if (EFI_ERROR(gRuntimeServices->GetVariable((CHAR16 *)WMA_DESCRIPTOR_VARIABLE_NAME, &gWmaDescriptorGuid, nullptr,
                                              &Size, &ModuleId)) ||
      Size != sizeof(ModuleId) || ModuleId == 0) {
    return FALSE;
  }
  MODULE_ALLOW_PROTOCOL *Allow = nullptr;
  if (!EFI_ERROR(gBootServices->LocateProtocol(&gModuleAllowGuid, nullptr, (VOID **)&Allow))) {
    AddModule(Allow, 1, ModuleId, MODULE_ID_EXTRA_ANY);
  }
  return TRUE;
}

} // namespace

EFI_STATUS EFIAPI EnforceModuleAllowList(UINT32 EventCode, UINT32 Phase, UINT64 Argument, UINT32 SecondArgument) {
  if (!AllowListStrapGate || !AllowListEnabled || !AllowListPending) {
    return EFI_SUCCESS;
  }
  PLATFORM_CONFIG_PROTOCOL *Platform = nullptr;
  EFI_STATUS Status = gBootServices->LocateProtocol(&gPlatformConfigGuid, nullptr, (VOID **)&Platform);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // An interface without its block is no interface: the check stays pending.
  if (Platform == nullptr || Platform->ConfigBlock == nullptr) {
    return EFI_NOT_FOUND;
  }

  for (UINT32 Pass = 0; Pass < VERDICT_PASSES && ModuleVerdict(Platform) == 0; ++Pass) {
    if (HandOverDescriptorModule()) {
      break;
    }
    gBootServices->Stall(VERDICT_PASS_US);
  }

  ResumeFromS4 = GetBootMode() == BOOT_ON_S4_RESUME;
  WmaNotApplied = ApplyWmaSupport();
  if ((ResumeFromS4 && !WmaNotApplied) || ModuleVerdict(Platform) != 0) {
    AllowListPending = FALSE;
    return EFI_SUCCESS;
  }

  SECURITY_STATUS_PROTOCOL *Security = nullptr;
  Status = gBootServices->LocateProtocol(&gSecurityStatusGuid, nullptr, (VOID **)&Security);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if ((Security->ReadStatus(Security, SECURITY_STATUS_MODULE_INDEX) & 1u) == 0) {
    gRuntimeServices->ResetSystem(EfiResetCold, EFI_SUCCESS, 0, nullptr);
    HaltBoot();
  }

  PCD_PROTOCOL *Pcd = nullptr;
  BOOLEAN ReportSkipped = !EFI_ERROR(gBootServices->LocateProtocol(&gPcdGuid, nullptr, (VOID **)&Pcd)) &&
                          Pcd->GetBool(PCD_TOKEN_SKIP_MODULE_REPORT);
  if (!ReportSkipped) {
    CHAR16 Message[sizeof(kUnauthorizedModuleMessage) / sizeof(CHAR16)];
    MemCopy(Message, kUnauthorizedModuleMessage, sizeof(Message));
    ERROR_REPORT_PROTOCOL *Report = nullptr;
    if (EFI_ERROR(gBootServices->LocateProtocol(&gErrorReportGuid, nullptr, (VOID **)&Report)) ||
        EFI_ERROR(Report->ReportError(0x90000002u, 0x018C1802u, 2, 20, gImageHandle, "1010", Message, nullptr))) {
      HaltBoot();
    }
  }
  AllowListPending = FALSE;
  return EFI_SUCCESS;
}
