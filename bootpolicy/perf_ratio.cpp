// Boot processor performance ratio at event 0x10037: a ratio byte of the platform configuration
// block, chosen by platform status registers, goes to IA32_PERF_CTL of the boot processor and of
// every application processor, when the processor has Enhanced Intel SpeedStep Technology.
#include "bootpolicy/internal.h"
#include "hal/hal.h"
#include "industry/ia32.h"
#include "lib/support/base.h"
#include "uefi/protocol/mp_services.h"

namespace {

CONST EFI_GUID gStatusRegisterProtocolGuid = STATUS_REGISTER_PROTOCOL_GUID;
CONST EFI_GUID gMpServicesProtocolGuid = EFI_MP_SERVICES_PROTOCOL_GUID;
CONST EFI_GUID gPlatformConfigProtocolGuid = PLATFORM_CONFIG_PROTOCOL_GUID;

STATUS_REGISTER_PROTOCOL *gStatusRegisters;
EFI_MP_SERVICES_PROTOCOL *gMpServices;
PLATFORM_CONFIG_PROTOCOL *gPlatformConfig;

// Read by the application processors while they run; not changed until they are done.
volatile UINT16 gBootRatio;

EFI_STATUS LocateKept(CONST EFI_GUID *Guid, VOID **Kept) {
  if (*Kept != nullptr) {
    return EFI_SUCCESS;
  }
  return gBootServices->LocateProtocol(Guid, nullptr, Kept);
}

UINT8 StatusRegister(UINT8 Index) {
  return gStatusRegisters->ReadStatus(gStatusRegisters, Index);
}

// A status value fails with bit 7 set, bit 4 clear and its low three bits 2 or more.
BOOLEAN StatusCheckFails(UINT8 Value) {
  return (Value & 0x80) != 0 && (Value & 0x10) == 0 && (Value & 0x07) >= 2;
}

BOOLEAN RatioConditionMet(VOID) {
  if ((StatusRegister(STATUS_INDEX_SELECT) & 0x10) == 0) {
    return FALSE;
  }
  if ((StatusRegister(STATUS_INDEX_OVERRIDE) & 0x80) != 0) {
    return TRUE;
  }
  if (StatusRegister(STATUS_INDEX_LIMIT) >= 90) {
    return FALSE;
  }
  BOOLEAN FirstFails = StatusCheckFails(StatusRegister(STATUS_INDEX_CHECK_1));
  BOOLEAN SecondFails = StatusCheckFails(StatusRegister(STATUS_INDEX_CHECK_2));
  return !FirstFails && !SecondFails;
}

// The ratio field holds seven bits; a larger ratio must not reach bit 15 and above.
VOID WritePerfCtlRatio(VOID) {
  UINT64 PerfCtl = HalReadMsr(MSR_IA32_PERF_CTL);
  PerfCtl &= ~IA32_PERF_CTL_RATIO_MASK;
  PerfCtl |= ((UINT64)gBootRatio << IA32_PERF_CTL_RATIO_SHIFT) & IA32_PERF_CTL_RATIO_MASK;
  HalWriteMsr(MSR_IA32_PERF_CTL, PerfCtl);
}

} // namespace

VOID EFIAPI SetPerfCtlOnProcessor(VOID *Argument) {
  WritePerfCtlRatio();
}

namespace {

VOID SetPerformanceRatio(VOID) {
  UINT32 Ecx = 0;
  CpuidLeaf(CPUID_VERSION_INFO, nullptr, nullptr, &Ecx, nullptr);
  if ((Ecx & CPUID_VERSION_INFO_ECX_EIST) == 0) {
    return;
  }
  // IA32_PERF_CTL takes a ratio only while Enhanced SpeedStep is enabled.
  UINT64 MiscEnable = HalReadMsr(MSR_IA32_MISC_ENABLE);
  BOOLEAN WasEnabled = (MiscEnable & IA32_MISC_ENABLE_EIST) != 0;
  if (!WasEnabled) {
    HalWriteMsr(MSR_IA32_MISC_ENABLE, MiscEnable | IA32_MISC_ENABLE_EIST);
  }
  WritePerfCtlRatio();
  gMpServices->StartupAllAPs(gMpServices, SetPerfCtlOnProcessor, TRUE, nullptr, 0, nullptr, nullptr);
  if (!WasEnabled) {
    HalWriteMsr(MSR_IA32_MISC_ENABLE, HalReadMsr(MSR_IA32_MISC_ENABLE) & ~IA32_MISC_ENABLE_EIST);
  }
}

} // namespace

EFI_STATUS EFIAPI ApplyBootPerformanceRatio(UINT32 EventCode, UINT32 Phase, UINT64 Argument, UINT32 SecondArgument) {
  if (EFI_ERROR(LocateKept(&gStatusRegisterProtocolGuid, (VOID **)&gStatusRegisters)) ||
      EFI_ERROR(LocateKept(&gMpServicesProtocolGuid, (VOID **)&gMpServices)) ||
      EFI_ERROR(LocateKept(&gPlatformConfigProtocolGuid, (VOID **)&gPlatformConfig))) {
    return EFI_SUCCESS;
  }
  // An interface without its block is no interface: looked for again next time.
  CONST UINT8 *Block = gPlatformConfig->ConfigBlock;
  if (Block == nullptr) {
    gPlatformConfig = nullptr;
    return EFI_SUCCESS;
  }
  gBootRatio = 0;
  if (RatioConditionMet()) {
    gBootRatio = Block[CONFIG_BLOCK_RATIO_CONDITION];
  } else if ((StatusRegister(STATUS_INDEX_SELECT) & 0x10) != 0) {
    gBootRatio = Block[CONFIG_BLOCK_RATIO_SELECTED];
  } else {
    gBootRatio = Block[CONFIG_BLOCK_RATIO_DEFAULT];
  }
  if (gBootRatio != 0) {
    SetPerformanceRatio();
  }
  return EFI_SUCCESS;
}
