// Globals, string ids and the routines the driver's files share.
#pragma once

#include "bootscreen/bootscreen.h"
#include "lib/support/base.h"
#include "uefi/protocol/pcd.h"
#include "uefi/protocol/smbios.h"

// ---- String ids of the driver's package ----
enum : UINT16 {
  STR_LANGUAGE_NAME = 1,
  STR_BANNER_FIRST = 2, // 2 to 5: banner lines of the header
  STR_BANNER_YEAR = 3,  // holds the "-2" that the year edit fills in
  STR_BANNER_LAST = 5,
  STR_BUILD_TIME = 6,
  STR_SETUP_PROMPT = 7,
  STR_EXIT_PROMPT = 8,
  // 9 to 13: the lines of a framed banner box, which the screen does not show.
  STR_CPU = 14,
  STR_SYSTEM_RAM = 15,
  STR_L2_CACHE = 16,
  STR_SYSTEM_BIOS_SHADOWED = 17,
  STR_VIDEO_BIOS_SHADOWED = 18,
  STR_BIOS_VERSION = 19,
  STR_FIXED_DISK = 20,
  STR_ATAPI_CDROM = 21,
  STR_USB_DEVICE = 22,
};

// The string package: a u32 total length, then the UEFI string package.
extern CONST UINT8 *CONST gBootScreenStrings;

// ---- Screen geometry and attributes ----
#define SCREEN_COLUMNS  80
#define SCREEN_ROWS     25
#define ATTR_TEXT       0x0F
#define ATTR_BLACK      0x00
#define REGION_HEADER   0
#define REGION_BODY     1
#define REGION_FOOTER   2
#define HEADER_CAPACITY 6
#define BODY_VISIBLE    17
#define FRAME_ID        100

// Value texts: zeroed 256-byte buffers, at most 127 characters.
#define VALUE_BYTES 256
#define VALUE_CHARS (VALUE_BYTES / sizeof(CHAR16))

// ---- Globals ----
extern EFI_SMBIOS_PROTOCOL *gSmbios;
extern BOOLEAN gScreenActive;
extern UINT8 gWatchEnded;
extern DIAG_LIST_ENTRY gDeviceList;
extern EFI_EVENT gBlockIoEvent, gKeyboardEvent, gPointerEvent, gReadyToBootEvent;
extern VOID *gBlockIoRegistration, *gKeyboardRegistration, *gPointerRegistration, *gWatchEndRegistration;
extern PCD_PROTOCOL *gCorePcd;

// Display state kept for the restore.
extern UINT8 gDisplayModeChanged;
extern INT32 gSavedTextMode;
extern UINT32 gSavedGraphicsMode;
extern INT32 gSavedAttribute;

// The current layout; all null until CreateScreenLayout has built every record.
extern DIAG_WINDOW *gFrame;
extern DIAG_LIST *gHeader, *gBody, *gFooter;

// ---- Screen protocol and device watch (screen.cpp, devices.cpp) ----
EFI_STATUS EFIAPI ShowScreen(DIAG_SCREEN_PROTOCOL *This, UINT64 PromptKind);
EFI_STATUS EFIAPI RestoreScreen(DIAG_SCREEN_PROTOCOL *This);
VOID InitDeviceList(VOID);
VOID EFIAPI BlockIoInstalled(EFI_EVENT Event, VOID *Context);
VOID EFIAPI KeyboardInstalled(EFI_EVENT Event, VOID *Context);
VOID EFIAPI PointerInstalled(EFI_EVENT Event, VOID *Context);
VOID EFIAPI StopDeviceWatch(EFI_EVENT Event, VOID *Context);
// Steps 1 to 4 of recording a Block I/O handle; EFI_OUT_OF_RESOURCES when no record could be made.
EFI_STATUS RecordBlockDevice(EFI_HANDLE Handle, DIAG_DEVICE **Record);
VOID ScanBlockDevices(VOID);
VOID ClassifyRecordedDevices(VOID);

// ---- Display mode (display.cpp) ----
VOID SwitchDisplayMode(VOID);
VOID RestoreDisplayMode(VOID);

// ---- Drawing and the line store (window.cpp, layout.cpp) ----
VOID ClearScreenBlack(VOID);
EFI_STATUS FillRectangle(UINT64 Left, UINT64 Top, UINT64 Right, UINT64 Bottom, UINT64 Attribute);
EFI_STATUS DrawWindow(DIAG_WINDOW *Frame);
EFI_STATUS CreateList(DIAG_WINDOW *Frame, UINT64 Id, UINT64 Top, UINT64 Bottom, CHAR16 **Lines, UINT64 LineCount,
                      UINT64 SelectedLine, DIAG_LIST *List);
EFI_STATUS DrawList(DIAG_LIST *List);
EFI_STATUS RefreshList(DIAG_LIST *List);
// Grows a pointer array by one entry (a new array; the old one is freed).
EFI_STATUS AppendPointer(VOID ***Array, UINT64 *Count, VOID *Item);
EFI_STATUS CreateScreenLayout(VOID);
EFI_STATUS AddScreenLine(CONST CHAR16 *First, CONST CHAR16 *Second, UINT64 Region);

// ---- Summary and footer (summary.cpp, data_hub.cpp, footer.cpp) ----
VOID AddBannerLines(VOID);
CHAR8 *GetSmbiosString(UINT8 **Record, UINT16 StringNumber);
VOID ShowSmbiosSummary(UINT64 PromptKind);
EFI_STATUS ShowDataHubSummary(UINT64 PromptKind);
VOID ShowFooterPrompt(UINT64 PromptKind);
EFI_STATUS ScanCodeToKeyName(UINT16 ScanCode, CHAR16 *Name);
// Text with its first "-2" made into the year; a new string the caller frees (null when none).
CHAR16 *WithBannerYear(CONST CHAR16 *Text);
// The prompt with the key name after its first "<"; a new string the caller frees.
CHAR16 *WithKeyName(CONST CHAR16 *Prompt, CONST CHAR16 *Name);
// "<number><unit>" in a new zeroed value buffer, every digit kept; the caller frees it.
CHAR16 *SizeText(UINT64 Value, CONST CHAR16 *Unit);

// ---- Legacy boot table and controller names (bbs.cpp) ----
struct BBS_DEVICE_INFO {
  UINT8 Class;
  UINT8 SubClass;
  UINT16 DeviceType;  // 2: hard disk
  CHAR8 *Description; // a new pool copy, at most 32 characters; the caller frees it
};
#define BBS_TYPE_HARDDISK      2
#define PCI_CLASS_MASS_STORAGE 1
EFI_STATUS FindBbsEntry(EFI_DEVICE_PATH_PROTOCOL *Path, BBS_DEVICE_INFO *Info);
// New strings the caller frees, or null.
CHAR16 *GetAtaControllerName(EFI_DEVICE_PATH_PROTOCOL *Path);
CHAR16 *GetPciControllerName(EFI_DEVICE_PATH_PROTOCOL *Path);
BOOLEAN IsRaidControllerPresent(VOID);

// ---- Device naming (storage.cpp, input.cpp) ----
// The handle LocateDevicePath finds for Guid on Path (which is left alone), or null; with Whole,
// whether it consumed the whole path (the rest is the end node).
EFI_HANDLE HandleOnPath(CONST EFI_GUID *Guid, EFI_DEVICE_PATH_PROTOCOL *Path, BOOLEAN *Whole);
// Replaces a record's name with a new copy of Text (the old one is freed).
VOID SetDeviceName(DIAG_DEVICE *Device, CONST CHAR16 *Text, UINTN Bytes);
VOID ClassifyBlockDevice(DIAG_DEVICE *Device);
VOID ClassifyKeyboard(DIAG_DEVICE *Device);
struct EFI_ISA_IO_PROTOCOL;
// The keyboard controller's handshakes: EFI_SUCCESS, EFI_TIMEOUT or EFI_DEVICE_ERROR.
EFI_STATUS WaitInputEmpty(EFI_ISA_IO_PROTOCOL *Isa);
EFI_STATUS WaitKeyboardAck(EFI_ISA_IO_PROTOCOL *Isa);
EFI_STATUS SendAuxCommand(EFI_ISA_IO_PROTOCOL *Isa, UINT8 Command, BOOLEAN Retry);
VOID ClassifyPointer(DIAG_DEVICE *Device);
