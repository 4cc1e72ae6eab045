// System table, boot services, runtime services and the PI DXE services table.
#pragma once

#include "uefi/base.h"
#include "uefi/protocol/device_path.h"

// Describes the tables a UEFI image receives and calls the firmware through. The entry point gets
// an EFI_SYSTEM_TABLE, which leads to the boot services, the runtime services, the consoles and an
// array of configuration tables found by GUID. Boot services end with a successful
// ExitBootServices, while runtime services stay usable after it. The slots are called by position,
// so members must not be reordered or dropped, and the size and offset assertions guard that. The
// console protocols are only declared, since pointers to them are all that is needed here.
struct EFI_SIMPLE_TEXT_INPUT_PROTOCOL;
struct EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL;

// The numbers are part of the interface and appear in memory map entries: EfiConventionalMemory,
// the free memory, is 7. EfiMaxMemoryType, 15, is a bound and not a type.
enum EFI_MEMORY_TYPE : UINT32 {
  EfiReservedMemoryType,
  EfiLoaderCode,
  EfiLoaderData,
  EfiBootServicesCode,
  EfiBootServicesData,
  EfiRuntimeServicesCode,
  EfiRuntimeServicesData,
  EfiConventionalMemory,
  EfiUnusableMemory,
  EfiACPIReclaimMemory,
  EfiACPIMemoryNVS,
  EfiMemoryMappedIO,
  EfiMemoryMappedIOPortSpace,
  EfiPalCode,
  EfiPersistentMemory,
  EfiMaxMemoryType
};

// The type decides how AllocatePages reads *Memory on entry: ignored, the highest address allowed,
// or the exact address wanted.
enum EFI_ALLOCATE_TYPE : UINT32 { AllocateAnyPages, AllocateMaxAddress, AllocateAddress, MaxAllocateType };

enum EFI_TIMER_DELAY : UINT32 { TimerCancel, TimerPeriodic, TimerRelative };

enum EFI_INTERFACE_TYPE : UINT32 { EFI_NATIVE_INTERFACE };

enum EFI_LOCATE_SEARCH_TYPE : UINT32 { AllHandles, ByRegisterNotify, ByProtocol };

enum EFI_RESET_TYPE : UINT32 { EfiResetCold, EfiResetWarm, EfiResetShutdown, EfiResetPlatformSpecific };

// Four padding bytes after Type align PhysicalStart at 8. Step through a map by the DescriptorSize
// that GetMemoryMap returns, not by sizeof: with 48 the third entry is at 96, not at 80.
struct EFI_MEMORY_DESCRIPTOR {
  UINT32 Type;
  EFI_PHYSICAL_ADDRESS PhysicalStart;
  EFI_VIRTUAL_ADDRESS VirtualStart;
  UINT64 NumberOfPages;
  UINT64 Attribute;
};
static_assert(sizeof(EFI_MEMORY_DESCRIPTOR) == 40, "EFI_MEMORY_DESCRIPTOR layout");

struct EFI_OPEN_PROTOCOL_INFORMATION_ENTRY {
  EFI_HANDLE AgentHandle;
  EFI_HANDLE ControllerHandle;
  UINT32 Attributes;
  UINT32 OpenCount;
};

// The payload starts HeaderSize bytes in, which may be more than the 28 bytes declared here.
// CapsuleImageSize counts header and payload together.
struct EFI_CAPSULE_HEADER {
  EFI_GUID CapsuleGuid;
  UINT32 HeaderSize;
  UINT32 Flags;
  UINT32 CapsuleImageSize;
};

// Flags to combine: a timer event with a callback is EVT_TIMER | EVT_NOTIFY_SIGNAL = 0x80000200.
#define EVT_TIMER                         0x80000000u
#define EVT_RUNTIME                       0x40000000u
#define EVT_NOTIFY_WAIT                   0x00000100u
#define EVT_NOTIFY_SIGNAL                 0x00000200u
// This and the next are complete event types that already contain EVT_NOTIFY_SIGNAL; pass them as
// they are.
#define EVT_SIGNAL_EXIT_BOOT_SERVICES     0x00000201u
#define EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE 0x60000202u

// Attributes of OpenProtocol. GET_PROTOCOL needs no CloseProtocol, while BY_DRIVER and EXCLUSIVE
// opens are tracked and keep conflicting agents out until closed.
#define EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL  0x01u
#define EFI_OPEN_PROTOCOL_GET_PROTOCOL        0x02u
#define EFI_OPEN_PROTOCOL_TEST_PROTOCOL       0x04u
#define EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER 0x08u
#define EFI_OPEN_PROTOCOL_BY_DRIVER           0x10u
#define EFI_OPEN_PROTOCOL_EXCLUSIVE           0x20u

// Combined per variable: one that survives a reset and is readable by the operating system has
// 0x01 | 0x02 | 0x04 = 0x07. Runtime access requires boot service access as well.
#define EFI_VARIABLE_NON_VOLATILE                          0x01u
#define EFI_VARIABLE_BOOTSERVICE_ACCESS                    0x02u
#define EFI_VARIABLE_RUNTIME_ACCESS                        0x04u
#define EFI_VARIABLE_HARDWARE_ERROR_RECORD                 0x08u
#define EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS            0x10u
#define EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS 0x20u
// Acts on the one write and is not stored, so GetVariable does not report it.
#define EFI_VARIABLE_APPEND_WRITE                          0x40u

// Unsigned 32-bit: multiply it by a 64-bit page count, because 0x100000 pages in 32 bits already
// wrap to 0.
#define EFI_PAGE_SIZE 4096u

// Runs at the NotifyTpl given when the event was created, which limits the services it may call.
typedef VOID(EFIAPI *EFI_EVENT_NOTIFY)(EFI_EVENT Event, VOID *Context);

struct EFI_BOOT_SERVICES {
  EFI_TABLE_HEADER Hdr;
  // Returns the previous level, which must go back to RestoreTPL. Nested raises are undone in
  // reverse order, and the new level must not be below the current one.
  EFI_TPL(EFIAPI *RaiseTPL)(EFI_TPL NewTpl);
  VOID(EFIAPI *RestoreTPL)(EFI_TPL OldTpl);
  EFI_STATUS(EFIAPI *AllocatePages)
  (EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType, UINTN Pages, EFI_PHYSICAL_ADDRESS *Memory);
  EFI_STATUS(EFIAPI *FreePages)(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages);
  // Call first with a small size: EFI_BUFFER_TOO_SMALL comes with the size needed. Allocating that
  // buffer can itself add entries, so leave room for a few more.
  EFI_STATUS(EFIAPI *GetMemoryMap)
  (UINTN *MemoryMapSize, EFI_MEMORY_DESCRIPTOR *MemoryMap, UINTN *MapKey, UINTN *DescriptorSize,
   UINT32 *DescriptorVersion);
  EFI_STATUS(EFIAPI *AllocatePool)(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID **Buffer);
  EFI_STATUS(EFIAPI *FreePool)(VOID *Buffer);
  EFI_STATUS(EFIAPI *CreateEvent)
  (UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction, VOID *NotifyContext, EFI_EVENT *Event);
  // TriggerTime is in 100 ns units, so one second is 10000000. Stall takes microseconds and
  // SetWatchdogTimer seconds.
  EFI_STATUS(EFIAPI *SetTimer)(EFI_EVENT Event, EFI_TIMER_DELAY Type, UINT64 TriggerTime);
  // Blocks, and is allowed only at the application priority level. *Index tells which event was
  // signalled.
  EFI_STATUS(EFIAPI *WaitForEvent)(UINTN NumberOfEvents, EFI_EVENT *Event, UINTN *Index);
  EFI_STATUS(EFIAPI *SignalEvent)(EFI_EVENT Event);
  EFI_STATUS(EFIAPI *CloseEvent)(EFI_EVENT Event);
  // Does not block, and clears the signalled state of the event when it reports it, so a second
  // call can give EFI_NOT_READY.
  EFI_STATUS(EFIAPI *CheckEvent)(EFI_EVENT Event);
  // A null *Handle creates a new handle and returns it; otherwise the protocol is added to the
  // given one.
  EFI_STATUS(EFIAPI *InstallProtocolInterface)
  (EFI_HANDLE *Handle, CONST EFI_GUID *Protocol, EFI_INTERFACE_TYPE InterfaceType, VOID *Interface);
  EFI_STATUS(EFIAPI *ReinstallProtocolInterface)
  (EFI_HANDLE Handle, CONST EFI_GUID *Protocol, VOID *OldInterface, VOID *NewInterface);
  EFI_STATUS(EFIAPI *UninstallProtocolInterface)(EFI_HANDLE Handle, CONST EFI_GUID *Protocol, VOID *Interface);
  EFI_STATUS(EFIAPI *HandleProtocol)(EFI_HANDLE Handle, CONST EFI_GUID *Protocol, VOID **Interface);
  VOID *Reserved;
  // *Registration is the key to pass later as SearchKey with ByRegisterNotify, or to
  // LocateProtocol, to get just the newly installed interfaces.
  EFI_STATUS(EFIAPI *RegisterProtocolNotify)(CONST EFI_GUID *Protocol, EFI_EVENT Event, VOID **Registration);
  // *BufferSize is in bytes and the caller owns the buffer. LocateHandleBuffer allocates it and
  // returns a count of handles instead.
  EFI_STATUS(EFIAPI *LocateHandle)
  (EFI_LOCATE_SEARCH_TYPE SearchType, CONST EFI_GUID *Protocol, VOID *SearchKey, UINTN *BufferSize, EFI_HANDLE *Buffer);
  // Moves *DevicePath on to the part that was not matched, so keep a copy of the original pointer.
  EFI_STATUS(EFIAPI *LocateDevicePath)
  (CONST EFI_GUID *Protocol, EFI_DEVICE_PATH_PROTOCOL **DevicePath, EFI_HANDLE *Device);
  // An entry with the same GUID is replaced, and a null Table removes it. The table is referenced,
  // not copied, so its memory must outlive the entry.
  EFI_STATUS(EFIAPI *InstallConfigurationTable)(CONST EFI_GUID *Guid, VOID *Table);
  EFI_STATUS(EFIAPI *LoadImage)
  (BOOLEAN BootPolicy, EFI_HANDLE ParentImageHandle, EFI_DEVICE_PATH_PROTOCOL *DevicePath, VOID *SourceBuffer,
   UINTN SourceSize, EFI_HANDLE *ImageHandle);
  EFI_STATUS(EFIAPI *StartImage)(EFI_HANDLE ImageHandle, UINTN *ExitDataSize, CHAR16 **ExitData);
  EFI_STATUS(EFIAPI *Exit)(EFI_HANDLE ImageHandle, EFI_STATUS ExitStatus, UINTN ExitDataSize, CHAR16 *ExitData);
  EFI_STATUS(EFIAPI *UnloadImage)(EFI_HANDLE ImageHandle);
  // MapKey must come from the latest memory map. If the map changed in between, the call fails and
  // the map has to be fetched again before another try; other boot services should not be used
  // between the two.
  EFI_STATUS(EFIAPI *ExitBootServices)(EFI_HANDLE ImageHandle, UINTN MapKey);
  EFI_STATUS(EFIAPI *GetNextMonotonicCount)(UINT64 *Count);
  EFI_STATUS(EFIAPI *Stall)(UINTN Microseconds);
  // A Timeout of 0 turns the watchdog off.
  EFI_STATUS(EFIAPI *SetWatchdogTimer)(UINTN Timeout, UINT64 WatchdogCode, UINTN DataSize, CHAR16 *WatchdogData);
  EFI_STATUS(EFIAPI *ConnectController)
  (EFI_HANDLE ControllerHandle, EFI_HANDLE *DriverImageHandle, EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath,
   BOOLEAN Recursive);
  EFI_STATUS(EFIAPI *DisconnectController)
  (EFI_HANDLE ControllerHandle, EFI_HANDLE DriverImageHandle, EFI_HANDLE ChildHandle);
  EFI_STATUS(EFIAPI *OpenProtocol)
  (EFI_HANDLE Handle, CONST EFI_GUID *Protocol, VOID **Interface, EFI_HANDLE AgentHandle, EFI_HANDLE ControllerHandle,
   UINT32 Attributes);
  EFI_STATUS(EFIAPI *CloseProtocol)
  (EFI_HANDLE Handle, CONST EFI_GUID *Protocol, EFI_HANDLE AgentHandle, EFI_HANDLE ControllerHandle);
  EFI_STATUS(EFIAPI *OpenProtocolInformation)
  (EFI_HANDLE Handle, CONST EFI_GUID *Protocol, EFI_OPEN_PROTOCOL_INFORMATION_ENTRY **EntryBuffer, UINTN *EntryCount);
  // The caller frees the array, but the GUIDs its elements point to belong to the firmware.
  EFI_STATUS(EFIAPI *ProtocolsPerHandle)(EFI_HANDLE Handle, EFI_GUID ***ProtocolBuffer, UINTN *ProtocolBufferCount);
  // The caller frees *Buffer with FreePool.
  EFI_STATUS(EFIAPI *LocateHandleBuffer)
  (EFI_LOCATE_SEARCH_TYPE SearchType, CONST EFI_GUID *Protocol, VOID *SearchKey, UINTN *NoHandles, EFI_HANDLE **Buffer);
  EFI_STATUS(EFIAPI *LocateProtocol)(CONST EFI_GUID *Protocol, VOID *Registration, VOID **Interface);
  // Takes pairs of GUID pointer and interface, ended by a null pointer. If one install fails,
  // those already made by the call are undone.
  EFI_STATUS(EFIAPI *InstallMultipleProtocolInterfaces)(EFI_HANDLE *Handle, ...);
  EFI_STATUS(EFIAPI *UninstallMultipleProtocolInterfaces)(EFI_HANDLE Handle, ...);
  EFI_STATUS(EFIAPI *CalculateCrc32)(CONST VOID *Data, UINTN DataSize, UINT32 *Crc32);
  VOID(EFIAPI *CopyMem)(VOID *Destination, CONST VOID *Source, UINTN Length);
  VOID(EFIAPI *SetMem)(VOID *Buffer, UINTN Size, UINT8 Value);
  // With EventGroup set, signalling one member signals all events of the group. The group GUIDs at
  // the end go here.
  EFI_STATUS(EFIAPI *CreateEventEx)
  (UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction, CONST VOID *NotifyContext,
   CONST EFI_GUID *EventGroup, EFI_EVENT *Event);
};
static_assert(sizeof(EFI_BOOT_SERVICES) == 24 + 44 * 8, "EFI_BOOT_SERVICES layout");
// LocateProtocol is slot 37 after the 24-byte header, 24 + 296 = 320. Reserved counts as a slot,
// so it must stay.
static_assert(offsetof(EFI_BOOT_SERVICES, LocateProtocol) == 24 + 37 * 8, "EFI_BOOT_SERVICES layout");

struct EFI_RUNTIME_SERVICES {
  EFI_TABLE_HEADER Hdr;
  EFI_STATUS(EFIAPI *GetTime)(EFI_TIME *Time, EFI_TIME_CAPABILITIES *Capabilities);
  EFI_STATUS(EFIAPI *SetTime)(EFI_TIME *Time);
  EFI_STATUS(EFIAPI *GetWakeupTime)(BOOLEAN *Enabled, BOOLEAN *Pending, EFI_TIME *Time);
  EFI_STATUS(EFIAPI *SetWakeupTime)(BOOLEAN Enable, EFI_TIME *Time);
  // Can be used once, after boot services have ended. Pointers a runtime driver keeps must be
  // changed with ConvertPointer while the address change event is being handled.
  EFI_STATUS(EFIAPI *SetVirtualAddressMap)
  (UINTN MemoryMapSize, UINTN DescriptorSize, UINT32 DescriptorVersion, EFI_MEMORY_DESCRIPTOR *VirtualMap);
  EFI_STATUS(EFIAPI *ConvertPointer)(UINTN DebugDisposition, VOID **Address);
  // *DataSize is the capacity on entry and the real size on return; EFI_BUFFER_TOO_SMALL reports
  // the size needed.
  EFI_STATUS(EFIAPI *GetVariable)
  (CONST CHAR16 *VariableName, CONST EFI_GUID *VendorGuid, UINT32 *Attributes, UINTN *DataSize, VOID *Data);
  // Name and GUID are both input and output: pass the previous result back unchanged to get the
  // next. The size is in bytes, not characters.
  EFI_STATUS(EFIAPI *GetNextVariableName)(UINTN *VariableNameSize, CHAR16 *VariableName, EFI_GUID *VendorGuid);
  // A DataSize of 0 without the append attribute deletes the variable. Attributes must match those
  // of an existing one.
  EFI_STATUS(EFIAPI *SetVariable)
  (CONST CHAR16 *VariableName, CONST EFI_GUID *VendorGuid, UINT32 Attributes, UINTN DataSize, CONST VOID *Data);
  EFI_STATUS(EFIAPI *GetNextHighMonotonicCount)(UINT32 *HighCount);
  // Does not return, so everything that must be kept has to be written before.
  VOID(EFIAPI *ResetSystem)(EFI_RESET_TYPE ResetType, EFI_STATUS ResetStatus, UINTN DataSize, CONST VOID *ResetData);
  EFI_STATUS(EFIAPI *UpdateCapsule)
  (EFI_CAPSULE_HEADER **CapsuleHeaderArray, UINTN CapsuleCount, EFI_PHYSICAL_ADDRESS ScatterGatherList);
  EFI_STATUS(EFIAPI *QueryCapsuleCapabilities)
  (EFI_CAPSULE_HEADER **CapsuleHeaderArray, UINTN CapsuleCount, UINT64 *MaximumCapsuleSize, EFI_RESET_TYPE *ResetType);
  EFI_STATUS(EFIAPI *QueryVariableInfo)
  (UINT32 Attributes, UINT64 *MaximumVariableStorageSize, UINT64 *RemainingVariableStorageSize,
   UINT64 *MaximumVariableSize);
};
static_assert(sizeof(EFI_RUNTIME_SERVICES) == 24 + 14 * 8, "EFI_RUNTIME_SERVICES layout");

struct EFI_CONFIGURATION_TABLE {
  EFI_GUID VendorGuid;
  VOID *VendorTable;
};
static_assert(sizeof(EFI_CONFIGURATION_TABLE) == 24, "EFI_CONFIGURATION_TABLE layout");

// FirmwareRevision is followed by four padding bytes, which put ConsoleInHandle at 40 and
// BootServices at 96. ConfigurationTable is an array of NumberOfTableEntries elements with no end
// marker.
struct EFI_SYSTEM_TABLE {
  EFI_TABLE_HEADER Hdr;
  CHAR16 *FirmwareVendor;
  UINT32 FirmwareRevision;
  EFI_HANDLE ConsoleInHandle;
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *ConIn;
  EFI_HANDLE ConsoleOutHandle;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut;
  EFI_HANDLE StandardErrorHandle;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *StdErr;
  EFI_RUNTIME_SERVICES *RuntimeServices;
  EFI_BOOT_SERVICES *BootServices;
  UINTN NumberOfTableEntries;
  EFI_CONFIGURATION_TABLE *ConfigurationTable;
};
static_assert(sizeof(EFI_SYSTEM_TABLE) == 120, "EFI_SYSTEM_TABLE layout");
static_assert(offsetof(EFI_SYSTEM_TABLE, BootServices) == 96, "EFI_SYSTEM_TABLE layout");

#define EFI_SYSTEM_TABLE_SIGNATURE     0x5453595320494249ULL
#define EFI_BOOT_SERVICES_SIGNATURE    0x56524553544f4f42ULL
#define EFI_RUNTIME_SERVICES_SIGNATURE 0x56524553544e5552ULL
// Major number in the high half, minor in the low half counted in hundredths: 2.70 gives
// 0x00020046, so a minor of 7 would be wrong.
#define EFI_2_70_SYSTEM_TABLE_REVISION ((2u << 16) | 70u)

typedef EFI_STATUS(EFIAPI *EFI_IMAGE_ENTRY_POINT)(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// PI DXE services table; only Dispatch is called by the drivers, the rest keep the layout.
#define DXE_SERVICES_TABLE_GUID                                                                                        \
  EFI_GUID_VALUE(0x05ad34ba, 0x6f02, 0x4214, 0x95, 0x2e, 0x4d, 0xa0, 0x39, 0x8e, 0x2b, 0xb9)
#define DXE_SERVICES_SIGNATURE 0x565245535f455844ULL

// Thirteen untyped slots bring Dispatch to 24 + 13 * 8 = 128.
struct DXE_SERVICES {
  EFI_TABLE_HEADER Hdr;
  VOID *AddMemorySpace;
  VOID *AllocateMemorySpace;
  VOID *FreeMemorySpace;
  VOID *RemoveMemorySpace;
  VOID *GetMemorySpaceDescriptor;
  VOID *SetMemorySpaceAttributes;
  VOID *GetMemorySpaceMap;
  VOID *AddIoSpace;
  VOID *AllocateIoSpace;
  VOID *FreeIoSpace;
  VOID *RemoveIoSpace;
  VOID *GetIoSpaceDescriptor;
  VOID *GetIoSpaceMap;
  // Runs drivers that have become ready since the last pass, for instance from a newly added
  // firmware volume.
  EFI_STATUS(EFIAPI *Dispatch)(VOID);
  VOID *Schedule;
  VOID *Trust;
  VOID *ProcessFirmwareVolume;
  VOID *SetMemorySpaceCapabilities;
};
static_assert(offsetof(DXE_SERVICES, Dispatch) == 24 + 13 * 8, "DXE_SERVICES layout");

// Vendor GUID of the variables the UEFI specification defines, such as BootOrder.
#define EFI_GLOBAL_VARIABLE_GUID                                                                                       \
  EFI_GUID_VALUE(0x8be4df61, 0x93ca, 0x11d2, 0xaa, 0x0d, 0x00, 0xe0, 0x98, 0x03, 0x2b, 0x8c)
// Signalled when the boot manager is about to start a boot option, so it can happen more than
// once.
#define EFI_EVENT_GROUP_READY_TO_BOOT_GUID                                                                             \
  EFI_GUID_VALUE(0x7ce88fb3, 0x4bd7, 0x4679, 0x87, 0xa8, 0xa8, 0xd8, 0xde, 0xe5, 0x0d, 0x2b)
#define EFI_END_OF_DXE_EVENT_GROUP_GUID                                                                                \
  EFI_GUID_VALUE(0x02ce967a, 0xdd7e, 0x4ffc, 0x9e, 0xe7, 0x81, 0x0c, 0xf0, 0x47, 0x08, 0x80)
