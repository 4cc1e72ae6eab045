// The diagnostic boot screen driver: the interface it installs, its records and variables, and
// the interfaces of the platform's other drivers that it meets.
#pragma once

#include <stddef.h>

#include "uefi/base.h"
#include "uefi/tables.h"

// ---- Installed: the screen protocol (also the GUID of the driver's HII package list) ----

#define DIAG_SCREEN_PROTOCOL_GUID                                                                                      \
  EFI_GUID_VALUE(0xfef58c89, 0xf74b, 0x4aa8, 0xa9, 0xa5, 0x03, 0xb5, 0xab, 0x82, 0x23, 0x2d)

struct DIAG_SCREEN_PROTOCOL;

// PromptKind 0: the setup-key prompt; 1: "Press any Key to Exit."; anything else: no prompt.
typedef EFI_STATUS(EFIAPI *DIAG_SHOW_SCREEN)(DIAG_SCREEN_PROTOCOL *This, UINT64 PromptKind);
typedef EFI_STATUS(EFIAPI *DIAG_RESTORE_SCREEN)(DIAG_SCREEN_PROTOCOL *This);

struct DIAG_SCREEN_PROTOCOL {
  DIAG_SHOW_SCREEN ShowScreen;
  DIAG_RESTORE_SCREEN RestoreScreen;
};
static_assert(sizeof(DIAG_SCREEN_PROTOCOL) == 16, "screen protocol layout");
static_assert(offsetof(DIAG_SCREEN_PROTOCOL, RestoreScreen) == 8, "screen protocol layout");

// ---- Variables written at load and read ----

#define BOOT_SCREEN_VARIABLE_GUID                                                                                      \
  EFI_GUID_VALUE(0xa7d8d9a6, 0x6ab0, 0x4aeb, 0xad, 0x9d, 0x16, 0x3e, 0x59, 0xa7, 0xa3, 0x80)
#define HOTKEY_VARIABLE_GUID EFI_GUID_VALUE(0x4650c401, 0x93f1, 0x4aeb, 0xb8, 0x7d, 0xc8, 0x20, 0x4c, 0x04, 0x7d, 0xec)

// "DIAGSPLSHSCRN": BS+RT, one u16; storage naming shows USB devices only while it holds this.
#define DIAG_SCREEN_VARIABLE_NAME       u"DIAGSPLSHSCRN"
#define DIAG_SCREEN_VARIABLE_ATTRIBUTES (EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS)
#define DIAG_SCREEN_VARIABLE_VALUE      ((UINT16)0xA0A0)

// "ZemHotkey": BS, the record below.
#define HOTKEY_VARIABLE_NAME       u"ZemHotkey"
#define HOTKEY_VARIABLE_ATTRIBUTES EFI_VARIABLE_BOOTSERVICE_ACCESS
#define HOTKEY_RECORD_KIND         7

#pragma pack(push, 1)
struct HOTKEY_RECORD {
  UINT8 Reserved[24];  // zero
  EFI_GUID ScreenGuid; // DIAG_SCREEN_PROTOCOL_GUID
  UINT16 Kind;         // HOTKEY_RECORD_KIND
  UINT8 Reserved2[6];  // zero
};
#pragma pack(pop)
static_assert(sizeof(HOTKEY_RECORD) == 48, "ZemHotkey record layout");
static_assert(offsetof(HOTKEY_RECORD, ScreenGuid) == 24, "ZemHotkey record layout");
static_assert(offsetof(HOTKEY_RECORD, Kind) == 40, "ZemHotkey record layout");

// "SetupHotKey" (BOOT_SCREEN_VARIABLE_GUID): a u16 UEFI scan code of the setup key.
#define SETUP_HOTKEY_VARIABLE_NAME u"SetupHotKey"

// ---- Device records ----

#define DIAG_KIND_BLOCK    1
#define DIAG_KIND_KEYBOARD 2
#define DIAG_KIND_POINTER  3

#define DIAG_CLASS_ATA          0
#define DIAG_CLASS_USB_STORAGE  1
#define DIAG_CLASS_SCSI         2
#define DIAG_CLASS_FLOPPY       3
#define DIAG_CLASS_PS2_KEYBOARD 4
#define DIAG_CLASS_USB_KEYBOARD 5
#define DIAG_CLASS_PS2_MOUSE    6
#define DIAG_CLASS_USB_MOUSE    7
#define DIAG_CLASS_SERIAL_MOUSE 8
#define DIAG_CLASS_NVME         9
#define DIAG_CLASS_UNKNOWN      10

struct DIAG_LIST_ENTRY {
  DIAG_LIST_ENTRY *ForwardLink;
  DIAG_LIST_ENTRY *BackLink;
};

// One per device seen; never removed and never freed.
struct DIAG_DEVICE {
  UINT32 Kind;
  UINT32 Class;
  EFI_HANDLE Handle;
  CHAR16 *Name; // owned by the record
  DIAG_LIST_ENTRY Link;
};
static_assert(sizeof(DIAG_DEVICE) == 40, "device record layout");
static_assert(offsetof(DIAG_DEVICE, Handle) == 8, "device record layout");
static_assert(offsetof(DIAG_DEVICE, Link) == 24, "device record layout");

// ---- Screen records: one frame holding three lists ----

#define DIAG_RECORD_LIST  5
#define DIAG_RECORD_FRAME 7

struct DIAG_WINDOW;

// Common head of both records; rectangles are inclusive character cells.
struct DIAG_RECORD_HEADER {
  DIAG_WINDOW *Parent;
  UINT32 Kind;
  UINT64 Id;
  UINT64 Left;
  UINT64 Top;
  UINT64 Right;
  UINT64 Bottom;
};
static_assert(sizeof(DIAG_RECORD_HEADER) == 56, "screen record header layout");
static_assert(offsetof(DIAG_RECORD_HEADER, Id) == 16, "screen record header layout");

struct DIAG_LIST;

struct DIAG_WINDOW {
  DIAG_RECORD_HEADER Header;
  DIAG_LIST **Children;
  UINT64 ChildCount;
  UINT64 FocusedChild;
  CHAR16 *Title;
  CHAR16 *Status;
  UINT64 BorderAttribute;
  UINT64 TitleAttribute;
  UINT64 FillAttribute;
};
static_assert(sizeof(DIAG_WINDOW) == 120, "frame record layout");
static_assert(offsetof(DIAG_WINDOW, Children) == 56, "frame record layout");
static_assert(offsetof(DIAG_WINDOW, FillAttribute) == 112, "frame record layout");

struct DIAG_LIST {
  DIAG_RECORD_HEADER Header;
  CHAR16 **Lines; // oldest first; the strings are never freed
  UINT64 LineCount;
  UINT64 SelectedLine;
  UINT64 FirstShownLine;
  UINT64 NormalAttribute;
  UINT64 SelectedAttribute;
};
static_assert(sizeof(DIAG_LIST) == 104, "list record layout");
static_assert(offsetof(DIAG_LIST, Lines) == 56, "list record layout");
static_assert(offsetof(DIAG_LIST, SelectedAttribute) == 96, "list record layout");

// ---- Outside interfaces ----

// Installed by another driver when the device watch is to end (only its installation matters).
#define DEVICE_WATCH_END_PROTOCOL_GUID                                                                                 \
  EFI_GUID_VALUE(0x93039971, 0x8545, 0x4b04, 0xb4, 0x5e, 0x32, 0xeb, 0x83, 0x26, 0x04, 0x0e)

// The compatibility support module's list of device paths, one pointer per BBS table entry in
// the same order (null for an entry without a path).
#define BBS_DEVICE_PATH_PROTOCOL_GUID                                                                                  \
  EFI_GUID_VALUE(0x621f60a2, 0xbbb4, 0x4fa6, 0xaf, 0x09, 0x36, 0x72, 0xbe, 0x53, 0x9a, 0x2a)

// Installed by the RAID driver on the SATA controller it manages in RAID mode.
#define RAID_CONTROLLER_MARKER_PROTOCOL_GUID                                                                           \
  EFI_GUID_VALUE(0xaf3926d2, 0x6a10, 0x40f9, 0x91, 0x7b, 0x7d, 0xec, 0x00, 0xa6, 0x74, 0xaa)
