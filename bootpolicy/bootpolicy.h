// Boot and platform policy: the boot event handler interface this driver installs, and the
// outside interfaces it calls or joins (the boot manager's hooks, triggers and event groups,
// the memory type information of the core, the platform state HOB). Layouts only; the driver's
// own globals, table and routines are in internal.h.
#pragma once

#include "uefi/base.h"
#include "uefi/hob.h"
#include "uefi/tables.h"

// ---------------------------------------------------------------------------------------------
// BOOT_EVENT_HANDLER_PROTOCOL: installed on a new handle; the boot manager locates it and calls
// Dispatch with numbered boot events in phase 1 or 2. Result 1, or 3 where the row asks for it.

#define BOOT_EVENT_HANDLER_PROTOCOL_GUID                                                                               \
  EFI_GUID_VALUE(0xeea190f0, 0x962f, 0x11e0, 0xaa, 0x80, 0x08, 0x00, 0x20, 0x0c, 0x9a, 0x66)
#define BOOT_EVENT_HANDLER_ID_GUID                                                                                     \
  EFI_GUID_VALUE(0x6a628efe, 0x3682, 0x4fdc, 0xa3, 0x1e, 0xc6, 0x35, 0xbd, 0xf1, 0x8c, 0xc8)
#define BOOT_EVENT_HANDLER_LEVEL 31u

#define BOOT_EVENT_RESULT_DONE            1u
#define BOOT_EVENT_RESULT_PHASE_ONE_THREE 3u

typedef UINT64(EFIAPI *BOOT_EVENT_DISPATCH)(UINT32 EventCode, UINT32 Phase, UINT64 Argument, UINT32 SecondArgument);

struct BOOT_EVENT_HANDLER_INTERFACE {
  EFI_GUID HandlerId;
  UINT64 HandlerLevel;
  BOOT_EVENT_DISPATCH Dispatch;
};
static_assert(offsetof(BOOT_EVENT_HANDLER_INTERFACE, HandlerId) == 0, "boot event handler layout");
static_assert(offsetof(BOOT_EVENT_HANDLER_INTERFACE, HandlerLevel) == 16, "boot event handler layout");
static_assert(offsetof(BOOT_EVENT_HANDLER_INTERFACE, Dispatch) == 24, "boot event handler layout");
static_assert(sizeof(BOOT_EVENT_HANDLER_INTERFACE) == 32, "boot event handler layout");

// Boot event codes of the table.
#define BOOT_EVENT_10011 0x10011u
#define BOOT_EVENT_10012 0x10012u
#define BOOT_EVENT_10015 0x10015u
#define BOOT_EVENT_10018 0x10018u
#define BOOT_EVENT_10020 0x10020u
#define BOOT_EVENT_10021 0x10021u
#define BOOT_EVENT_10022 0x10022u
#define BOOT_EVENT_10029 0x10029u
#define BOOT_EVENT_10030 0x10030u
#define BOOT_EVENT_10037 0x10037u
#define BOOT_EVENT_10038 0x10038u
#define BOOT_EVENT_10045 0x10045u

// Event groups signalled for boot events; other drivers of the firmware join them.
#define BOOT_EVENT_10011_PHASE2_GROUP_GUID                                                                             \
  EFI_GUID_VALUE(0x0488a1a3, 0x7e69, 0x417d, 0x87, 0xa0, 0x33, 0x95, 0xd7, 0xd2, 0x42, 0x0f)
#define BOOT_EVENT_10021_PHASE2_GROUP_GUID                                                                             \
  EFI_GUID_VALUE(0xc40b40e7, 0xe2fc, 0x47fd, 0xae, 0xb2, 0x7b, 0x2d, 0xf1, 0x3e, 0x41, 0x43)
#define BOOT_EVENT_10030_PHASE1_GROUP_GUID                                                                             \
  EFI_GUID_VALUE(0xdd154194, 0x05ae, 0x4ce2, 0x8e, 0x87, 0x85, 0x21, 0x17, 0x29, 0x23, 0x91)
#define BOOT_EVENT_10020_PHASE2_GROUP_GUID                                                                             \
  EFI_GUID_VALUE(0x2ceacf61, 0x9532, 0x4a0a, 0x8e, 0x58, 0x2b, 0xcd, 0x0e, 0x3e, 0x2b, 0xe4)
#define BOOT_EVENT_10012_PHASE2_GROUP_GUID                                                                             \
  EFI_GUID_VALUE(0x98823ab2, 0xeabf, 0x4a69, 0x82, 0xa7, 0xd0, 0xa8, 0xe4, 0xd0, 0x13, 0x9a)
#define BOOT_EVENT_10018_PHASE1_GROUP_GUID                                                                             \
  EFI_GUID_VALUE(0x481c4f7b, 0x1021, 0x496f, 0x9c, 0x0d, 0x45, 0x63, 0x7b, 0xc6, 0xc8, 0x90)

// Signalled by another driver when connections skipped on a fast resume may be made.
#define DEFERRED_CONNECT_GROUP_GUID                                                                                    \
  EFI_GUID_VALUE(0x184ede46, 0xbd0f, 0x4479, 0xa8, 0x71, 0xcc, 0x2d, 0xcb, 0xa8, 0x65, 0xcb)

// ---------------------------------------------------------------------------------------------
// BOOT_HOOK_PROTOCOL: the boot manager's hook service. A hook registered under a hook number is
// called in place of the boot-manager service of that number, with that service's own
// arguments; it lets the service (or the next hook of the chain) run through CallNext. A hook
// that returns without calling CallNext ends the chain: the service does not run for that call.
//   hook 5: the driver-option service, four 64-bit arguments (BOOT_HOOK_FUNCTION_4);
//   hook 6: the memory-map service, one 64-bit argument (BOOT_HOOK_FUNCTION_1).
// RegisterHook adds the hook at the head of the chain of its number and hands back the
// registration that the hook passes to CallNext; Context is kept with the registration for the
// provider and not passed to the hook. CallNext always takes four arguments; the provider
// forwards as many as the service of the registration's hook number takes.

#define BOOT_HOOK_PROTOCOL_GUID                                                                                        \
  EFI_GUID_VALUE(0x0c817335, 0x77c3, 0x4743, 0x99, 0xa1, 0x94, 0x26, 0xcf, 0x17, 0xa4, 0x95)

#define BOOT_HOOK_DRIVER_OPTIONS 5u
#define BOOT_HOOK_MEMORY_MAP     6u

typedef EFI_STATUS(EFIAPI *BOOT_HOOK_FUNCTION_1)(UINT64 Argument);
typedef EFI_STATUS(EFIAPI *BOOT_HOOK_FUNCTION_4)(UINT64 Argument1, UINT64 Argument2, UINT64 Argument3,
                                                 UINT64 Argument4);

struct BOOT_HOOK_PROTOCOL;

typedef EFI_STATUS(EFIAPI *BOOT_HOOK_REGISTER)(BOOT_HOOK_PROTOCOL *This, UINTN HookNumber, VOID *Hook, VOID *Context,
                                               VOID **Registration);
typedef EFI_STATUS(EFIAPI *BOOT_HOOK_CALL_NEXT)(BOOT_HOOK_PROTOCOL *This, VOID *Registration, UINT64 Argument1,
                                                UINT64 Argument2, UINT64 Argument3, UINT64 Argument4);

struct BOOT_HOOK_PROTOCOL {
  BOOT_HOOK_REGISTER RegisterHook;
  BOOT_HOOK_CALL_NEXT CallNext;
};
static_assert(offsetof(BOOT_HOOK_PROTOCOL, RegisterHook) == 0, "boot hook layout");
static_assert(offsetof(BOOT_HOOK_PROTOCOL, CallNext) == 8, "boot hook layout");
static_assert(sizeof(BOOT_HOOK_PROTOCOL) == 16, "boot hook layout");

// Installed by the boot manager when the memory type information may be brought up to date;
// only the installation matters, the interface is not used.
#define MEMORY_TYPE_UPDATE_TRIGGER_PROTOCOL_GUID                                                                       \
  EFI_GUID_VALUE(0x477d5f89, 0xe3b5, 0x4252, 0xb5, 0xa2, 0xa7, 0x59, 0x85, 0x1b, 0xc7, 0xcb)

// ---------------------------------------------------------------------------------------------
// Memory type information: the core's per-type bucket sizes. One array layout for the live
// configuration table, the boot-start GUID HOB (data at HOB byte 24) and both variables; it ends
// with the entry of Type EfiMaxMemoryType.

#define EFI_MEMORY_TYPE_INFORMATION_GUID                                                                               \
  EFI_GUID_VALUE(0x4c19049f, 0x4137, 0x4dd3, 0x9c, 0x10, 0x8b, 0x97, 0xa8, 0x3f, 0xfd, 0xfa)
#define EFI_MEMORY_TYPE_INFORMATION_VARIABLE_NAME u"MemoryTypeInformation"

struct EFI_MEMORY_TYPE_INFORMATION {
  UINT32 Type;
  UINT32 NumberOfPages;
};
static_assert(sizeof(EFI_MEMORY_TYPE_INFORMATION) == 8, "memory type information layout");
static_assert(offsetof(EFI_MEMORY_TYPE_INFORMATION, NumberOfPages) == 4, "memory type information layout");

#define MEMORY_TYPE_TERMINATOR 15u // EfiMaxMemoryType

// Vendor of the driver's own variables.
#define POLICY_VARIABLE_GUID          EFI_GUID_VALUE(0x2a4dc6b7, 0x41f5, 0x45dd, 0xb4, 0x6f, 0x2d, 0xd3, 0x34, 0xc1, 0xcf, 0x65)
#define LAST_MEMORY_MAP_VARIABLE_NAME u"LastMemoryMapInfomation"

// GUID extension HOB of an earlier phase; bit 2 of data byte 24 (HOB byte 48) asks for the
// recorded memory map to be dropped.
#define PLATFORM_STATE_HOB_GUID                                                                                        \
  EFI_GUID_VALUE(0x96832f80, 0xe7ca, 0x4826, 0x88, 0x43, 0xe2, 0xa5, 0xa6, 0xe8, 0xaf, 0x08)
#define PLATFORM_STATE_FLAGS_DATA_OFFSET 24u // data byte 24
#define PLATFORM_STATE_DROP_MEMORY_MAP   0x04u

// ---------------------------------------------------------------------------------------------
// Wireless module allow-list: the outside services it meets and the variables it reads.

// "VirellSecurityConfig": switches of the security policies, one byte each (non-zero: on).
#define SECURITY_CONFIG_VARIABLE_GUID                                                                                  \
  EFI_GUID_VALUE(0xa2c1808f, 0x0d4f, 0x4cc9, 0xa6, 0x19, 0xd1, 0xe6, 0x41, 0xd3, 0x9d, 0x49)
#define SECURITY_CONFIG_VARIABLE_NAME     u"VirellSecurityConfig"
#define SECURITY_CONFIG_SIZE              139u
#define SECURITY_CONFIG_SKIP_DIGEST       18u
#define SECURITY_CONFIG_SLOT0_SWITCH      22u
#define SECURITY_CONFIG_ALLOW_LIST_SWITCH 24u // also the slot 1 switch
#define SECURITY_CONFIG_SLOT2_SWITCH      25u
#define SECURITY_CONFIG_ROLLBACK_CHECK    46u

#define WMA_SUPPORT_VARIABLE_GUID                                                                                      \
  EFI_GUID_VALUE(0x286091ef, 0x33a8, 0x48e6, 0xaf, 0x77, 0x1e, 0x03, 0x34, 0x4c, 0x7a, 0x18)
#define WMA_SUPPORT_VARIABLE_NAME u"VirellWmaSupport"
#define WMA_DESCRIPTOR_VARIABLE_GUID                                                                                   \
  EFI_GUID_VALUE(0x5f2d721f, 0x8f08, 0x4fe2, 0x88, 0x35, 0xa2, 0x72, 0xcf, 0xec, 0x07, 0x95)
#define WMA_DESCRIPTOR_VARIABLE_NAME u"VirellWmaSupportMalFormedDescriptor"

struct WMA_SUPPORT_DATA {
  UINT32 Slot1ModuleId;
  UINT32 Slot2ModuleId;
  UINT32 Slot0ModuleId;
  UINT32 Slot0Extra;
  UINT8 Reserved[12];
  UINT32 Crc32; // of bytes 0 to 27
};
static_assert(offsetof(WMA_SUPPORT_DATA, Slot0ModuleId) == 8, "WMA support layout");
static_assert(offsetof(WMA_SUPPORT_DATA, Slot0Extra) == 12, "WMA support layout");
static_assert(offsetof(WMA_SUPPORT_DATA, Crc32) == 28, "WMA support layout");
static_assert(sizeof(WMA_SUPPORT_DATA) == 32, "WMA support layout");

struct MODULE_ALLOW_ENTRY {
  UINT32 ModuleId;
  UINT32 ModuleIdExtra; // 0xFFFFFFFF: any
};
static_assert(sizeof(MODULE_ALLOW_ENTRY) == 8, "allow entry layout");
#define MODULE_ID_EXTRA_ANY 0xFFFFFFFFu

#define MODULE_ALLOW_PROTOCOL_GUID                                                                                     \
  EFI_GUID_VALUE(0x4212a9d4, 0x4a92, 0x4bfb, 0xb4, 0x7f, 0x27, 0x34, 0x35, 0x5f, 0x54, 0xac)
struct MODULE_ALLOW_PROTOCOL;
typedef EFI_STATUS(EFIAPI *MODULE_ALLOW_ADD)(MODULE_ALLOW_PROTOCOL *This, UINT32 Slot, MODULE_ALLOW_ENTRY *Entry);
struct MODULE_ALLOW_PROTOCOL {
  MODULE_ALLOW_ADD AddAllowedModule;
};
static_assert(offsetof(MODULE_ALLOW_PROTOCOL, AddAllowedModule) == 0, "allow-list service layout");

#define SECURITY_STATUS_PROTOCOL_GUID                                                                                  \
  EFI_GUID_VALUE(0x44029fa7, 0xab98, 0x4506, 0x96, 0x6c, 0x32, 0xd2, 0xde, 0xeb, 0x2a, 0x0a)
#define SECURITY_STATUS_MODULE_INDEX 0x26u
struct SECURITY_STATUS_PROTOCOL;
typedef UINT8(EFIAPI *SECURITY_STATUS_READ)(SECURITY_STATUS_PROTOCOL *This, UINT8 Index);
struct SECURITY_STATUS_PROTOCOL {
  SECURITY_STATUS_READ ReadStatus;
};
static_assert(offsetof(SECURITY_STATUS_PROTOCOL, ReadStatus) == 0, "security status layout");

#define PLATFORM_CONFIG_PROTOCOL_GUID                                                                                  \
  EFI_GUID_VALUE(0xe6f014ab, 0xcb0e, 0x456e, 0x8a, 0xf7, 0x72, 0x21, 0xed, 0xb7, 0x02, 0xf7)
#define PLATFORM_CONFIG_MODULE_VERDICT 0x808u // u32, non-zero once the module check is settled
struct PLATFORM_CONFIG_PROTOCOL {
  UINT8 *ConfigBlock;
};
static_assert(offsetof(PLATFORM_CONFIG_PROTOCOL, ConfigBlock) == 0, "platform configuration layout");

#define ERROR_REPORT_PROTOCOL_GUID                                                                                     \
  EFI_GUID_VALUE(0xaf4cf576, 0x30a9, 0x4412, 0x9b, 0x66, 0xae, 0x7e, 0x8d, 0xb1, 0xa7, 0x5a)
typedef EFI_STATUS(EFIAPI *ERROR_REPORT_FUNCTION)(UINT32 Type, UINT32 Value, UINT32 Argument3, UINT32 Argument4,
                                                  EFI_HANDLE Reporter, CONST CHAR8 *Code, CONST CHAR16 *Message,
                                                  VOID *Extra);
struct ERROR_REPORT_PROTOCOL {
  VOID *Reserved;
  ERROR_REPORT_FUNCTION ReportError;
};
static_assert(offsetof(ERROR_REPORT_PROTOCOL, ReportError) == 8, "error report layout");

#define PCD_TOKEN_SKIP_MODULE_REPORT 286u

// Board variants: the strap value of four PCH-LP pads indexes this table; 0 arms the check.
#define BOARD_STRAP_PAD_0 0x02050008u
#define BOARD_STRAP_PAD_1 0x02050009u
#define BOARD_STRAP_PAD_2 0x0205000Au
#define BOARD_STRAP_PAD_3 0x0205000Bu

// ---------------------------------------------------------------------------------------------
// Flash-update capsule policy. The capsule is written by whoever asked for the update: every
// offset and size in it is checked against the bytes that are really there.

#define FIRMWARE_IMAGE_FILE_GUID                                                                                       \
  {                                                                                                                    \
    0x6c60ee00, 0xc316, 0x4c95, {                                                                                      \
      0xa6, 0x84, 0xcd, 0xc7, 0xe7, 0x03, 0x33, 0x11                                                                   \
    }                                                                                                                  \
  }
#define PACKAGED_IMAGE_FILE_GUID                                                                                       \
  {                                                                                                                    \
    0xf33e367f, 0x41d2, 0x4201, {                                                                                      \
      0x9c, 0xb7, 0xaf, 0xa6, 0x3d, 0xcc, 0xee, 0xc9                                                                   \
    }                                                                                                                  \
  }

// A flash image package: "$TFH" headers on 4 KB boundaries, each with a table of regions.
#define FLASH_IMAGE_SIGNATURE     0x48465424u // "$TFH"
#define FLASH_IMAGE_HEADER_ALIGN  4096u
#define FLASH_IMAGE_DEFAULT_TABLE 220u // the region table follows the header here by default
#define FLASH_IMAGE_MAX_REGIONS   255u

#pragma pack(push, 1)
struct FLASH_IMAGE_HEADER {
  UINT32 Signature;
  UINT32 Reserved0;
  UINT32 HeaderBound; // 240..4096
  UINT16 Reserved1;
  UINT32 UpperBound; // above HeaderBound
  UINT16 Reserved2;
  UINT32 RegionCount; // below 255
  UINT32 RegionTable; // from the package start; used when in 220..package length
};
#pragma pack(pop)
static_assert(offsetof(FLASH_IMAGE_HEADER, HeaderBound) == 8, "flash image header layout");
static_assert(offsetof(FLASH_IMAGE_HEADER, UpperBound) == 14, "flash image header layout");
static_assert(offsetof(FLASH_IMAGE_HEADER, RegionCount) == 20, "flash image header layout");
static_assert(offsetof(FLASH_IMAGE_HEADER, RegionTable) == 24, "flash image header layout");
static_assert(sizeof(FLASH_IMAGE_HEADER) == 28, "flash image header layout");

struct FLASH_REGION_ENTRY {
  UINT32 Offset; // from the package start
  UINT32 Size;
  UINT32 Reserved[2];
  UINT32 NameOffset; // from the package start; ASCII, zero-terminated
};
static_assert(offsetof(FLASH_REGION_ENTRY, NameOffset) == 16, "flash region layout");
static_assert(sizeof(FLASH_REGION_ENTRY) == 20, "flash region layout");

// The image's own description, at a fixed place in the firmware image.
#define IMAGE_INFO_OFFSET 0x9E000u
#pragma pack(push, 1)
struct IMAGE_INFO {
  UINT8 Reserved[18];
  CHAR8 Version[2];
  CHAR8 Build;
  UINT8 Reserved2;
  UINT32 Capabilities;
};
#pragma pack(pop)
static_assert(offsetof(IMAGE_INFO, Version) == 18, "image info layout");
static_assert(offsetof(IMAGE_INFO, Build) == 20, "image info layout");
static_assert(offsetof(IMAGE_INFO, Capabilities) == 22, "image info layout");
static_assert(sizeof(IMAGE_INFO) == 26, "image info layout");

// The signed-contents entry of the volume's extension header, offsets from that header.
#define SIGNATURE_ENTRY_TYPE_OFFSET 22u
#define SIGNATURE_FORMAT_OFFSET     24u
#define SIGNATURE_CERT_TYPE_OFFSET  46u
#define SIGNATURE_CERT_GUID_OFFSET  48u
#define SIGNATURE_DATA_OFFSET       336u
#define SIGNATURE_DATA_SIZE         256u

#define SECURE_FLASH_POLICY_VARIABLE_GUID                                                                              \
  {                                                                                                                    \
    0xedb0ac07, 0x2737, 0x4440, {                                                                                      \
      0xbc, 0x7c, 0x4b, 0x34, 0x6b, 0xe5, 0x3e, 0x58                                                                   \
    }                                                                                                                  \
  }
#define SECURE_FLASH_POLICY_VARIABLE_NAME u"VirellSecureFlashSecurityPolicy"

#pragma pack(push, 1)
struct SECURE_FLASH_POLICY {
  UINT32 RequiredCapabilities;
  UINT8 DigestCheck; // 0: the digest check fails
  UINT8 ExpectedDigest[32];
  UINT8 Reserved[3];
};
#pragma pack(pop)
static_assert(offsetof(SECURE_FLASH_POLICY, DigestCheck) == 4, "secure flash policy layout");
static_assert(offsetof(SECURE_FLASH_POLICY, ExpectedDigest) == 5, "secure flash policy layout");
static_assert(sizeof(SECURE_FLASH_POLICY) == 40, "secure flash policy layout");

#define DIGEST_PROTOCOL_GUID                                                                                           \
  {                                                                                                                    \
    0x73e47354, 0xb0c5, 0x4e00, {                                                                                      \
      0xa7, 0x14, 0x9d, 0x0d, 0x5a, 0x4f, 0xdb, 0xfd                                                                   \
    }                                                                                                                  \
  }
struct DIGEST_PROTOCOL;
typedef EFI_STATUS(EFIAPI *DIGEST_FUNCTION)(DIGEST_PROTOCOL *This, CONST VOID *Data, UINTN Size, UINT8 *Digest);
struct DIGEST_PROTOCOL {
  DIGEST_FUNCTION Digest;
};
static_assert(offsetof(DIGEST_PROTOCOL, Digest) == 0, "digest service layout");

// STATUS_INTERFACE_PROTOCOL: installed by the platform on several handles; each interface opens
// with the GUID of its kind, followed by its operations (slots of 8 bytes).

#define STATUS_INTERFACE_PROTOCOL_GUID                                                                                 \
  EFI_GUID_VALUE(0x2846b2a8, 0x77c8, 0x4432, 0x86, 0xec, 0x19, 0x9f, 0x20, 0x5d, 0x37, 0xca)
#define STATUS_KIND_A_GUID EFI_GUID_VALUE(0xb2d39f58, 0x0d08, 0x41af, 0x8c, 0xa0, 0xaf, 0x72, 0x8b, 0xcc, 0x02, 0xa7)
#define STATUS_KIND_B_GUID EFI_GUID_VALUE(0x16cb32fe, 0x532a, 0x4ad0, 0x9b, 0x9b, 0x1e, 0x66, 0x35, 0x9f, 0x20, 0x36)
#define STATUS_KIND_C_GUID EFI_GUID_VALUE(0x3b3e7b1f, 0xe27e, 0x46ec, 0x80, 0xf7, 0x70, 0xc8, 0x8b, 0x69, 0xa3, 0x77)

struct STATUS_INTERFACE;
typedef EFI_STATUS(EFIAPI *STATUS_GET_STATE)(STATUS_INTERFACE *This, UINT32 Index, UINT32 *State);
typedef EFI_STATUS(EFIAPI *STATUS_PROBE)(STATUS_INTERFACE *This);

struct STATUS_INTERFACE {
  EFI_GUID Kind;
  VOID *Slot0;
  VOID *Slot1;
  VOID *Slot2;
  STATUS_GET_STATE GetState; // slot 3
  VOID *Slot4;
  VOID *Slot5;
  VOID *Slot6;
  STATUS_PROBE Probe; // slot 7
};
static_assert(offsetof(STATUS_INTERFACE, GetState) == 40, "status interface layout");
static_assert(offsetof(STATUS_INTERFACE, Probe) == 72, "status interface layout");

// Wake-on-LAN boot: the variables and the wake boot service.

// "VirellWolInfo": one byte, 1 after a LAN wake, else 0; kept for a resume from hibernation.
#define WOL_INFO_VARIABLE_GUID                                                                                         \
  {                                                                                                                    \
    0x0af4027f, 0x9b58, 0x41c0, {                                                                                      \
      0xb6, 0x2f, 0xcd, 0x3a, 0x1c, 0xef, 0x54, 0xee                                                                   \
    }                                                                                                                  \
  }
#define WOL_INFO_VARIABLE_NAME        u"VirellWolInfo"
#define WOL_BOOT_RECORD_VARIABLE_NAME u"VWO" // vendor POLICY_VARIABLE_GUID
#define WOL_VARIABLE_ATTRIBUTES                                                                                        \
  (EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS)

// WOL_BOOT_RECORD, as stored in "VWO" (the OS can write it): u64 N, N bytes of device path,
// u64 M, M bytes of data. Byte-packed; the sizes are read byte by byte.
#define WOL_BOOT_RECORD_PATH_OFFSET 8u
#define WOL_BOOT_RECORD_OVERHEAD    16u // the two size fields
#define WOL_BOOT_RECORD_MIN_SIZE    20u // both sizes and an end-of-path node
static_assert(WOL_BOOT_RECORD_PATH_OFFSET == sizeof(UINT64), "VWO record layout: N comes first");
static_assert(WOL_BOOT_RECORD_OVERHEAD == 2 * sizeof(UINT64), "VWO record layout: N and M");
static_assert(WOL_BOOT_RECORD_MIN_SIZE == WOL_BOOT_RECORD_OVERHEAD + sizeof(EFI_DEVICE_PATH_PROTOCOL),
              "VWO record layout: the shortest path is an end node");

// WOL_BOOT_PROTOCOL, another driver's service. RequestBoot takes no interface pointer.
#define WOL_BOOT_PROTOCOL_GUID                                                                                         \
  {                                                                                                                    \
    0x0b7646a4, 0x6b44, 0x4332, {                                                                                      \
      0x85, 0x88, 0xc8, 0x99, 0x81, 0x17, 0xf2, 0xef                                                                   \
    }                                                                                                                  \
  }

typedef EFI_STATUS(EFIAPI *WOL_REQUEST_BOOT)(EFI_DEVICE_PATH_PROTOCOL *DevicePath, UINTN Reserved, VOID *Data,
                                             UINT32 DataSize, UINT32 Flags);

struct WOL_BOOT_PROTOCOL {
  VOID *Slot0;
  VOID *Slot1;
  WOL_REQUEST_BOOT RequestBoot;
};
static_assert(offsetof(WOL_BOOT_PROTOCOL, RequestBoot) == 16, "wake boot service layout");

// ---------------------------------------------------------------------------------------------
// Boot processor performance ratio: the status register service and the ratio bytes of the
// platform configuration block (PLATFORM_CONFIG_PROTOCOL above).

#define STATUS_REGISTER_PROTOCOL_GUID                                                                                  \
  {                                                                                                                    \
    0x3161ddab, 0x9600, 0x4301, {                                                                                      \
      0xaa, 0xb2, 0x93, 0x00, 0x63, 0x95, 0x82, 0x4a                                                                   \
    }                                                                                                                  \
  }

struct STATUS_REGISTER_PROTOCOL;
typedef UINT8(EFIAPI *STATUS_REGISTER_READ)(STATUS_REGISTER_PROTOCOL *This, UINT8 Index);

struct STATUS_REGISTER_PROTOCOL {
  STATUS_REGISTER_READ ReadStatus;
};
static_assert(offsetof(STATUS_REGISTER_PROTOCOL, ReadStatus) == 0, "status register service layout");

// Indices read; what they stand for is the service's business.
#define STATUS_INDEX_SELECT   0x46u // bit 4: the ratio comes from the condition or byte 0xDFC
#define STATUS_INDEX_OVERRIDE 0x34u // bit 7: the condition holds outright
#define STATUS_INDEX_LIMIT    0xC9u // 90 or more: the condition fails
#define STATUS_INDEX_CHECK_1  0x38u // each fails the condition with bit 7 set, bit 4 clear
#define STATUS_INDEX_CHECK_2  0x39u // and its low three bits 2 or more

// Ratio bytes of the configuration block; 0 leaves the ratio alone.
#define CONFIG_BLOCK_RATIO_SELECTED  0xDFCu // status 0x46 bit 4 set, condition not met
#define CONFIG_BLOCK_RATIO_DEFAULT   0xDFDu // status 0x46 bit 4 clear
#define CONFIG_BLOCK_RATIO_CONDITION 0xDFEu // condition met
