// The outside interfaces the boot manager and the earlier boot phases share with the boot
// policy driver, written here from what those components publish: the boot manager's hook
// service, its caller of the boot event handler, the memory type update trigger, the memory
// type information arrays and the platform state HOB. The driver keeps its own account of
// them; a layout the two read differently shows up as a failing test, not as agreement.
#pragma once

#include <cstddef>
#include <cstdint>

#include "uefi/base.h"

namespace sim::bootpolicy {

// ---- The boot event handler the boot manager calls ----
// {EEA190F0-962F-11E0-AA80-0800200C9A66}
constexpr EFI_GUID gBootEventHandlerProtocolGuid = {
    0xEEA190F0, 0x962F, 0x11E0, {0xAA, 0x80, 0x08, 0x00, 0x20, 0x0C, 0x9A, 0x66}};

using BootEventDispatch = UINT64(EFIAPI *)(UINT32 EventCode, UINT32 Phase, UINT64 Argument, UINT32 SecondArgument);

// What the handler installs: its id, its level and the dispatcher the boot manager calls.
struct BootEventHandlerInterface {
  EFI_GUID HandlerId;
  UINT64 HandlerLevel;
  BootEventDispatch Dispatch;
};
static_assert(offsetof(BootEventHandlerInterface, HandlerLevel) == 16);
static_assert(offsetof(BootEventHandlerInterface, Dispatch) == 24);
static_assert(sizeof(BootEventHandlerInterface) == 32);

// ---- The boot manager's hook service ----
// {0C817335-77C3-4743-99A1-9426CF17A495}
constexpr EFI_GUID gBootHookProtocolGuid = {
    0x0C817335, 0x77C3, 0x4743, {0x99, 0xA1, 0x94, 0x26, 0xCF, 0x17, 0xA4, 0x95}};
constexpr unsigned kHookDriverOptions = 5; // the driver-option service: four arguments
constexpr unsigned kHookMemoryMap = 6;     // the memory-map service: one argument

using HookFunction1 = EFI_STATUS(EFIAPI *)(UINT64 Argument);
using HookFunction4 = EFI_STATUS(EFIAPI *)(UINT64 Argument1, UINT64 Argument2, UINT64 Argument3, UINT64 Argument4);

struct BootHookProtocol {
  EFI_STATUS(EFIAPI *RegisterHook)
  (BootHookProtocol *This, UINTN HookNumber, VOID *Hook, VOID *Context, VOID **Registration);
  EFI_STATUS(EFIAPI *CallNext)
  (BootHookProtocol *This, VOID *Registration, UINT64 Argument1, UINT64 Argument2, UINT64 Argument3, UINT64 Argument4);
};
static_assert(offsetof(BootHookProtocol, CallNext) == 8);
static_assert(sizeof(BootHookProtocol) == 16);

// ---- Installed (with no interface) when the memory type information may be brought up to date ----
// {477D5F89-E3B5-4252-B5A2-A759851BC7CB}
constexpr EFI_GUID gMemoryTypeUpdateTriggerGuid = {
    0x477D5F89, 0xE3B5, 0x4252, {0xB5, 0xA2, 0xA7, 0x59, 0x85, 0x1B, 0xC7, 0xCB}};

// ---- Memory type information: the core's table, the boot-start HOB and both variables ----
// {4C19049F-4137-4DD3-9C10-8B97A83FFDFA}
constexpr EFI_GUID gMemoryTypeInformationGuid = {
    0x4C19049F, 0x4137, 0x4DD3, {0x9C, 0x10, 0x8B, 0x97, 0xA8, 0x3F, 0xFD, 0xFA}};
constexpr const char16_t *kMemoryTypeInformationName = u"MemoryTypeInformation";

struct MemoryTypeEntry {
  UINT32 Type;
  UINT32 NumberOfPages;
};
static_assert(sizeof(MemoryTypeEntry) == 8);
constexpr uint32_t kMemoryTypeEnd = 15; // EfiMaxMemoryType ends every array

// The driver's record of the pages used, under its own vendor GUID (the name is spelled so).
// {2A4DC6B7-41F5-45DD-B46F-2DD334C1CF65}
constexpr EFI_GUID gPolicyVariableGuid = {0x2A4DC6B7, 0x41F5, 0x45DD, {0xB4, 0x6F, 0x2D, 0xD3, 0x34, 0xC1, 0xCF, 0x65}};
constexpr const char16_t *kLastMemoryMapName = u"LastMemoryMapInfomation";

// ---- The platform state HOB of an earlier phase ----
// {96832F80-E7CA-4826-8843-E2A5A6E8AF08}; bit 2 of data byte 24 (HOB byte 48) asks for the
// recorded memory map to be dropped.
constexpr EFI_GUID gPlatformStateHobGuid = {
    0x96832F80, 0xE7CA, 0x4826, {0x88, 0x43, 0xE2, 0xA5, 0xA6, 0xE8, 0xAF, 0x08}};
constexpr size_t kPlatformStateDataBytes = 25;
constexpr size_t kPlatformStateFlagsByte = 24; // within the HOB's data
constexpr uint8_t kPlatformStateDropMemoryMap = 0x04;

// ---- Event groups of the boot events, joined by the platform's other drivers ----
// DEFERRED_CONNECT is signalled by another driver when connections skipped on a fast resume
// may be made.
struct NamedGroup {
  const char *name;
  EFI_GUID guid;
};
inline constexpr NamedGroup kBootEventGroups[] = {
    {"BOOT_EVENT_10011_PHASE2", {0x0488A1A3, 0x7E69, 0x417D, {0x87, 0xA0, 0x33, 0x95, 0xD7, 0xD2, 0x42, 0x0F}}},
    {"BOOT_EVENT_10021_PHASE2", {0xC40B40E7, 0xE2FC, 0x47FD, {0xAE, 0xB2, 0x7B, 0x2D, 0xF1, 0x3E, 0x41, 0x43}}},
    {"BOOT_EVENT_10030_PHASE1", {0xDD154194, 0x05AE, 0x4CE2, {0x8E, 0x87, 0x85, 0x21, 0x17, 0x29, 0x23, 0x91}}},
    {"BOOT_EVENT_10020_PHASE2", {0x2CEACF61, 0x9532, 0x4A0A, {0x8E, 0x58, 0x2B, 0xCD, 0x0E, 0x3E, 0x2B, 0xE4}}},
    {"BOOT_EVENT_10012_PHASE2", {0x98823AB2, 0xEABF, 0x4A69, {0x82, 0xA7, 0xD0, 0xA8, 0xE4, 0xD0, 0x13, 0x9A}}},
    {"BOOT_EVENT_10018_PHASE1", {0x481C4F7B, 0x1021, 0x496F, {0x9C, 0x0D, 0x45, 0x63, 0x7B, 0xC6, 0xC8, 0x90}}},
    {"DEFERRED_CONNECT", {0x184EDE46, 0xBD0F, 0x4479, {0xA8, 0x71, 0xCC, 0x2D, 0xCB, 0xA8, 0x65, 0xCB}}},
};

// Names a description may use for the GUIDs above.
inline constexpr NamedGroup kInterfaceNames[] = {
    {"POLICY_VARIABLE_GUID", gPolicyVariableGuid},
    {"EFI_MEMORY_TYPE_INFORMATION_GUID", gMemoryTypeInformationGuid},
    {"PLATFORM_STATE_HOB_GUID", gPlatformStateHobGuid},
    {"BOOT_HOOK_PROTOCOL", gBootHookProtocolGuid},
    {"BOOT_EVENT_HANDLER_PROTOCOL", gBootEventHandlerProtocolGuid},
    {"MEMORY_TYPE_UPDATE_TRIGGER_PROTOCOL", gMemoryTypeUpdateTriggerGuid},
};

} // namespace sim::bootpolicy
