// Inside bootpolicy: the driver's globals, the one boot event handler type, the boot event table
// and the routines its files share.
#pragma once

#include "bootpolicy/bootpolicy.h"
#include "lib/support/base.h"

// ---- globals, written once at entry (the HOB list is the support library's gHobList) ----

extern DXE_SERVICES *gDxeServices;

// BootMode of the PHIT HOB, the first of the list.
EFI_BOOT_MODE GetBootMode(VOID);

// ---- the boot event table ----

// A boot event handler gets the four arguments of DispatchBootEvent unchanged; the status it
// returns never reaches the caller of Dispatch.
typedef EFI_STATUS EFIAPI BOOT_EVENT_HANDLER_FUNCTION(UINT32 EventCode, UINT32 Phase, UINT64 Argument,
                                                      UINT32 SecondArgument);
typedef BOOT_EVENT_HANDLER_FUNCTION *BOOT_EVENT_HANDLER;

// Rows are searched in order; each names the handlers of phase 1 and phase 2 (null-terminated
// lists, or none).
struct BOOT_EVENT_ROW {
  UINT32 EventCode;
  UINT8 PhaseOneReturnsThree;
  CONST BOOT_EVENT_HANDLER *PhaseOneHandlers;
  CONST BOOT_EVENT_HANDLER *PhaseTwoHandlers;
};

extern CONST BOOT_EVENT_ROW BootEventTable[];
extern CONST UINTN BootEventTableRows;

// ---- dispatch (dispatch.cpp) ----

UINT64 EFIAPI DispatchBootEvent(UINT32 EventCode, UINT32 Phase, UINT64 Argument, UINT32 SecondArgument);
EFI_TPL SwapTpl(EFI_TPL NewTpl);
EFI_STATUS SignalBootEventGroup(CONST EFI_GUID *Group);
BOOT_EVENT_HANDLER_FUNCTION SignalGroup10011Phase2;
BOOT_EVENT_HANDLER_FUNCTION SignalGroup10021Phase2;
BOOT_EVENT_HANDLER_FUNCTION SignalGroup10030Phase1;
BOOT_EVENT_HANDLER_FUNCTION SignalGroup10020Phase2;
BOOT_EVENT_HANDLER_FUNCTION SignalGroup10012Phase2;
BOOT_EVENT_HANDLER_FUNCTION SignalGroup10018Phase1;

// ---- memory type information upkeep (memory_type.cpp) ----

VOID ArmMemoryTypeHook(VOID);
EFI_STATUS EFIAPI MemoryTypeHook(UINT64 Argument);
VOID EFIAPI UpdateMemoryTypeInformation(EFI_EVENT Event, VOID *Context);
VOID RequestMemoryMapDrop(VOID);
EFI_STATUS DropLastMemoryMap(VOID);

// ---- the other handler families, one file each ----

// device_connect.cpp; DeferredConnectCheck is the notification of DEFERRED_CONNECT_GROUP_GUID.
BOOT_EVENT_HANDLER_FUNCTION ConnectOnEvent10011;
BOOT_EVENT_HANDLER_FUNCTION ConnectOnEvent10021;
BOOT_EVENT_HANDLER_FUNCTION ConnectOnEvent10029;
VOID EFIAPI DeferredConnectCheck(EFI_EVENT Event, VOID *Context);
// driver_option.cpp
BOOT_EVENT_HANDLER_FUNCTION ArmDriverOrderHook;
// wake_on_lan.cpp
BOOT_EVENT_HANDLER_FUNCTION WakeOnLanBoot;
// perf_ratio.cpp
BOOT_EVENT_HANDLER_FUNCTION ApplyBootPerformanceRatio;
// capsule.cpp
BOOT_EVENT_HANDLER_FUNCTION CheckFlashUpdateCapsule;
// allow_list.cpp
BOOT_EVENT_HANDLER_FUNCTION EnforceModuleAllowList;
// network_stop.cpp
BOOT_EVENT_HANDLER_FUNCTION StopOnboardNetwork;

// ---- PCH GPIO pads (pch_gpio.cpp), read through the sideband window ----
// A pad is series << 24 | group << 16 | number.

#define PCH_SERIES_H       1u
#define PCH_SERIES_LP      2u
#define PCH_SERIES_UNKNOWN 3u

#define GPIO_PAD_SERIES(Pad) ((UINT32)(Pad) >> 24)
#define GPIO_PAD_GROUP(Pad)  (((UINT32)(Pad) >> 16) & 0xFFu)
#define GPIO_PAD_NUMBER(Pad) ((UINT32)(Pad)&0xFFFFu)

#define PCH_LPC_DEVICE_ID_ADDRESS 0xF80F8002ull // bus 0, device 0x1F, function 0, offset 2
#define PCH_SIDEBAND_BASE         0xFD000000ull

struct GPIO_GROUP_INFO {
  UINT8 PortId;
  UINT32 PadOwnOffset;
  UINT16 PadCfgOffset;
  UINT32 PadCount;
  // The groups' interrupt, lock and host ownership registers are left out: nothing here reads them.
};

UINT32 GetPchSeries(VOID);
CONST GPIO_GROUP_INFO *GetGroupTable(UINT32 *Count);
BOOLEAN IsPadValid(UINT32 Pad);
UINT32 ReadPadConfigDw0(UINT32 Pad);
EFI_STATUS GetPadOwnership(UINT32 Pad, UINT32 *Ownership);
EFI_STATUS GetPadInputValue(UINT32 Pad, UINT32 *Value);

// ---- wireless module allow-list (allow_list.cpp) and the security switches (security_config.cpp) ----

// Reads the configuration into a buffer of SECURITY_CONFIG_SIZE bytes; bytes beyond what the
// variable holds read as 0 (off). A larger variable is unreadable.
EFI_STATUS ReadSecurityConfig(UINT8 *Config);

extern BOOLEAN AllowListStrapGate;
extern BOOLEAN AllowListEnabled;
extern BOOLEAN AllowListPending;
extern BOOLEAN WmaNotApplied;
extern BOOLEAN ResumeFromS4;

BOOLEAN ReadBoardStrap(VOID);
BOOLEAN ApplyWmaSupport(VOID);

// Stops the boot for good: the processor spins and never comes back.
VOID HaltBoot(VOID);
