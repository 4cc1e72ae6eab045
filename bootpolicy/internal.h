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
[[noreturn]] VOID HaltBoot(VOID);

// ---- flash-update capsule (capsule_parse.cpp, capsule.cpp) ----

// Where a flash-update capsule keeps what the policy checks. Every pointer lies inside the
// capsule's bytes; none is set when its check failed.
struct FLASH_CAPSULE_VIEW {
  CONST IMAGE_INFO *ImageInfo; // inside the image, which holds all of it
  CONST UINT8 *Signature;      // SIGNATURE_DATA_SIZE bytes, or null without a signature block
};

// `Available` counts the bytes readable from `Volume`. With no name, the first file is found.
EFI_STATUS FindFfsFile(CONST VOID *Volume, UINT64 Available, CONST EFI_GUID *Name, CONST UINT8 **File, UINT32 *Size);
EFI_STATUS FindFlashRegion(CONST VOID *Package, UINT64 Length, CONST UINT8 **Region, UINT64 *Size);
// EFI_SUCCESS with an image and its ImageInfo; EFI_NOT_FOUND without an image;
// EFI_VOLUME_CORRUPTED when a length or offset of the capsule does not hold.
EFI_STATUS ParseFlashCapsule(CONST VOID *Capsule, UINT64 Length, FLASH_CAPSULE_VIEW *View);

// The build of the firmware that is running: characters 6 and 7 its version, 8 its build letter.
#define RUNNING_BUILD_ID "Q7VET41W"

// ---- driver options and the boot order guard (driver_option.cpp, load_option.cpp) ----

// One accepted Driver#### variable; lives for the life of the driver (the list only grows).
struct DRIVER_OPTION {
  UINT16 OptionNumber;
  UINT32 Attributes;
  CHAR16 *Description;
  UINTN DescriptionSize; // bytes, terminator included
  UINT16 FilePathListLength;
  EFI_DEVICE_PATH_PROTOCOL *FilePath;
  UINT32 OptionalDataSize;
  VOID *OptionalData; // null when OptionalDataSize is 0
  DRIVER_OPTION *Next;
};

// Load option checks: every length comes from a variable the OS can write, and nothing at or
// past Size is read. The description size counts bytes, terminator included.
BOOLEAN IsValidDriverOption(CONST UINT8 *Data, UINTN Size);
BOOLEAN IsValidBootOption(CONST UINT8 *Data, UINTN Size);
// A new record (pool, freed with FreeDriverOption) from a valid option.
EFI_STATUS ParseDriverOption(UINTN Size, CONST UINT8 *Data, UINT16 OptionNumber, DRIVER_OPTION **Option);
VOID FreeDriverOption(DRIVER_OPTION *Option);

EFI_STATUS EFIAPI DriverOrderHook(UINT64 Argument1, UINT64 Argument2, UINT64 Argument3, UINT64 Argument4);
EFI_STATUS ConnectDevicePath(EFI_DEVICE_PATH_PROTOCOL *Path);
EFI_STATUS ConnectWithDispatch(EFI_HANDLE Handle, EFI_DEVICE_PATH_PROTOCOL *Remaining, BOOLEAN Recursive);

// ---- device connection and fast resume (device_connect.cpp): the fixed connect lists ----
struct DEVICE_CONNECT_ENTRY {
  CONST CHAR16 *Text; // null ends a list
  UINT8 Recursive;
};
extern CONST DEVICE_CONNECT_ENTRY PciConnectList[];
extern CONST DEVICE_CONNECT_ENTRY StorageConnectList[];
extern CONST DEVICE_CONNECT_ENTRY RootPort1C3ConnectList[];

EFI_STATUS ConnectDeviceList(CONST DEVICE_CONNECT_ENTRY *List);
BOOLEAN IsWindowsBootManagerFirst(VOID);
BOOLEAN StatusRequestsConnect(VOID);
extern BOOLEAN WindowsBootManagerFirst;

// ---- the status interfaces (status_interface.cpp) ----

// The last interface of each kind the platform offers; a kind not offered stays null.
struct STATUS_INTERFACES {
  STATUS_INTERFACE *KindA;
  STATUS_INTERFACE *KindB;
  STATUS_INTERFACE *KindC;
};
// The status of the handle lookup when there is no interface at all, else EFI_SUCCESS.
EFI_STATUS FindStatusInterfaces(STATUS_INTERFACES *Found);

// ---- wake-on-LAN boot (wake_on_lan.cpp, wol_record.cpp) ----

// The platform marks a LAN wake in upper-bank CMOS register 0x55, bit 2.
#define WOL_CMOS_INDEX_PORT 0x72u
#define WOL_CMOS_DATA_PORT  0x73u
#define WOL_CMOS_REGISTER   0x55u
#define WOL_CMOS_LAN_WAKE   0x04u

// The record names a boot option protocol by GUID when "VWO" does not exist yet.
#define WOL_DEFAULT_BOOT_PATH_TEXT u"BootOptionProtocol(af4aa878-2a2b-4efc-a79c-f5cc8f3d3803)"

// What a well-formed record asks for; Path and Data point into the record.
struct WOL_BOOT_REQUEST {
  EFI_DEVICE_PATH_PROTOCOL *Path;
  VOID *Data; // null when the record holds no data
  UINT32 DataSize;
};

// Checks a record of Size bytes: at least 20 bytes, 4 <= N <= Size - 16, a device path that ends
// with an end-of-path node within its N bytes, M <= Size - 16 - N. FALSE leaves Request alone.
BOOLEAN ParseWolBootRecord(CONST UINT8 *Record, UINTN Size, WOL_BOOT_REQUEST *Request);
// The wake state (the stored one on an S4 resume, else the CMOS mark, which is then cleared),
// written back to "VirellWolInfo".
UINT8 ReadWolState(VOID);

// ---- boot performance ratio (perf_ratio.cpp) ----

// Run on each application processor through StartupAllAPs; ignores its argument.
VOID EFIAPI SetPerfCtlOnProcessor(VOID *Argument);
