// platforminfo: the outside interfaces it reads and writes. It installs no interface of its own;
// the layouts here are read by other images (the resume path, the lock-box service) or written by
// them (HOBs, policy and version protocols). The SMBIOS structures are in industry/smbios.h, the
// SPD fields in industry/spd.h; the driver's globals and routines are in internal.h.
#pragma once

#include "industry/smbios.h"
#include "industry/spd.h"
#include "uefi/hob.h"
#include "uefi/protocol/smbios.h"
#include "uefi/tables.h"

// ---------------------------------------------------------------------------------------------
// Memory controller results (HOB of the memory initialisation phase)
// ---------------------------------------------------------------------------------------------

#define MEMORY_INFO_HOB_GUID EFI_GUID_VALUE(0x9b2071d4, 0xb054, 0x4e0c, 0x8d, 0x09, 0x11, 0xcf, 0x8b, 0x9f, 0x03, 0x23)

#define MEMORY_CHANNELS          2
#define MEMORY_DIMMS_PER_CHANNEL 2
#define MEMORY_POSITIONS         (MEMORY_CHANNELS * MEMORY_DIMMS_PER_CHANNEL)
#define MEMORY_VDD_PROFILES      48

#define DIMM_STATUS_PRESENT 2 // DimmStatusPresent

#pragma pack(push, 1)
struct MEMORY_INFO_DIMM {
  UINT8 Status; // DIMM_STATUS_PRESENT when a module answered
  UINT8 Reserved1;
  UINT32 SizeMb;
  UINT8 Reserved6[22];
  UINT8 RankInDimm;            // low 4 bits
  UINT8 SpdDramDeviceType;     // SPD byte 2
  UINT8 SpdModuleType;         // SPD byte 3, low 4 bits
  UINT8 SpdModuleOrganization; // bus width: bits 0-2 primary width code, bits 3-4 extension code
  SPD_MANUFACTURING_DATA SpdSave;
};

struct MEMORY_INFO_CHANNEL {
  MEMORY_INFO_DIMM Dimm[MEMORY_DIMMS_PER_CHANNEL];
  UINT8 Reserved[171];
};

struct MEMORY_INFO_VDD {
  UINT16 Millivolts;
  UINT16 Reserved;
};

// Data of the memory information HOB (24 bytes after the HOB's start).
struct MEMORY_INFO_DATA {
  UINT8 Revision;
  UINT8 Reserved1[2];
  UINT8 SocketLimit8Gb; // not 0: a socket holds at most 8 GiB; 0: 16 GiB
  UINT8 Reserved4[2];
  UINT16 MemorySpeed; // MT/s
  UINT8 Reserved8;
  UINT8 RcVersion[4]; // memory reference code: major, minor, revision, build
  UINT8 EccEnabled;
  UINT8 VddIndex; // active entry of Vdd
  UINT32 TotalMemoryMb;
  UINT8 Reserved19[11];
  MEMORY_INFO_VDD Vdd[MEMORY_VDD_PROFILES];
  MEMORY_INFO_CHANNEL Channel[MEMORY_CHANNELS];
};
#pragma pack(pop)

static_assert(sizeof(MEMORY_INFO_DIMM) == 61, "memory info DIMM layout");
static_assert(offsetof(MEMORY_INFO_DIMM, SizeMb) == 2, "memory info DIMM layout");
static_assert(offsetof(MEMORY_INFO_DIMM, RankInDimm) == 28, "memory info DIMM layout");
static_assert(offsetof(MEMORY_INFO_DIMM, SpdSave) == 32, "memory info DIMM layout");
static_assert(sizeof(MEMORY_INFO_CHANNEL) == 293, "memory info channel layout");
static_assert(offsetof(MEMORY_INFO_DATA, SocketLimit8Gb) == 3, "memory info layout");
static_assert(offsetof(MEMORY_INFO_DATA, MemorySpeed) == 6, "memory info layout");
static_assert(offsetof(MEMORY_INFO_DATA, RcVersion) == 9, "memory info layout");
static_assert(offsetof(MEMORY_INFO_DATA, EccEnabled) == 13, "memory info layout");
static_assert(offsetof(MEMORY_INFO_DATA, VddIndex) == 14, "memory info layout");
static_assert(offsetof(MEMORY_INFO_DATA, TotalMemoryMb) == 15, "memory info layout");
static_assert(offsetof(MEMORY_INFO_DATA, Vdd) == 30, "memory info layout");
static_assert(offsetof(MEMORY_INFO_DATA, Channel) == 222, "memory info layout");
static_assert(sizeof(MEMORY_INFO_DATA) == 808, "memory info layout");

// ---------------------------------------------------------------------------------------------
// Memory policy: a table of configuration blocks
// ---------------------------------------------------------------------------------------------

#define MEMORY_POLICY_PROTOCOL_GUID                                                                                    \
  EFI_GUID_VALUE(0xc6aa1f27, 0x5597, 0x4802, 0x9f, 0x63, 0xd6, 0x28, 0x36, 0x59, 0x86, 0x35)
#define MEMORY_CONFIG_BLOCK_GUID                                                                                       \
  EFI_GUID_VALUE(0xa5c7dda8, 0x686b, 0x404f, 0x86, 0x40, 0xf8, 0x02, 0x0d, 0x84, 0x4c, 0x94)

struct CONFIG_BLOCK_HEADER {
  UINT16 Reserved0;
  UINT16 Size; // whole block, header included
  UINT32 Reserved4;
  EFI_GUID Guid;
  UINT8 Revision;
  UINT8 Reserved25[3];
};
static_assert(sizeof(CONFIG_BLOCK_HEADER) == 28, "config block header layout");
static_assert(offsetof(CONFIG_BLOCK_HEADER, Size) == 2, "config block header layout");
static_assert(offsetof(CONFIG_BLOCK_HEADER, Guid) == 8, "config block header layout");

struct CONFIG_BLOCK_TABLE_HEADER {
  UINT16 Reserved0;
  UINT16 TableSize; // whole table in bytes, this header included
  UINT32 Reserved4;
  EFI_GUID Guid;
  UINT8 Revision;
  UINT8 Reserved25[5];
  UINT16 NumberOfBlocks;
  UINT16 AvailableSize;
  UINT16 Reserved34;
  // blocks follow, back to back
};
static_assert(sizeof(CONFIG_BLOCK_TABLE_HEADER) == 36, "config block table layout");
static_assert(offsetof(CONFIG_BLOCK_TABLE_HEADER, TableSize) == 2, "config block table layout");
static_assert(offsetof(CONFIG_BLOCK_TABLE_HEADER, NumberOfBlocks) == 30, "config block table layout");

// The interface installed under MEMORY_POLICY_PROTOCOL_GUID is the table itself.
typedef CONFIG_BLOCK_TABLE_HEADER MEMORY_POLICY_PROTOCOL;

#define SLOT_MAP_DIMM0 0x01
#define SLOT_MAP_DIMM1 0x02

struct MEMORY_CONFIG_BLOCK {
  CONFIG_BLOCK_HEADER Header;
  UINT8 Reserved28[8];
  UINT8 SlotMap[MEMORY_CHANNELS]; // per channel: SLOT_MAP_DIMM0 | SLOT_MAP_DIMM1 for each socket that exists
  UINT8 Reserved38[2];
};
static_assert(offsetof(MEMORY_CONFIG_BLOCK, SlotMap) == 36, "memory config block layout");
static_assert(sizeof(MEMORY_CONFIG_BLOCK) == 40, "memory config block layout");

// ---------------------------------------------------------------------------------------------
// Version information records
// ---------------------------------------------------------------------------------------------

#define VERSION_RECORD_TYPE_PROTOCOL_GUID                                                                              \
  EFI_GUID_VALUE(0xeca27516, 0x306c, 0x4e28, 0x8c, 0x94, 0x4e, 0x52, 0x10, 0x96, 0x69, 0x5e)

// The platform chooses the OEM structure type of the version records.
struct VERSION_RECORD_TYPE_PROTOCOL {
  UINT8 Revision;
  UINT8 RecordType;
};
static_assert(offsetof(VERSION_RECORD_TYPE_PROTOCOL, RecordType) == 1, "version record type layout");

#pragma pack(push, 1)
struct VERSION_ENTRY {
  EFI_SMBIOS_STRING ComponentName;
  EFI_SMBIOS_STRING VersionString; // 0: none
  UINT8 Major;
  UINT8 Minor;
  UINT8 Revision;
  UINT16 Build;
};

struct VERSION_RECORD {
  EFI_SMBIOS_TABLE_HEADER Hdr; // Length = 5 + 7 x Count
  UINT8 Count;
  // VERSION_ENTRY Entry[Count] follows
};
#pragma pack(pop)
static_assert(sizeof(VERSION_ENTRY) == 7, "version entry layout");
static_assert(offsetof(VERSION_ENTRY, Build) == 5, "version entry layout");
static_assert(sizeof(VERSION_RECORD) == 5, "version record layout");

#define VERSION_UNSET_BYTE  0xFF
#define VERSION_UNSET_BUILD 0xFFFF

#define MEBX_VERSION_PROTOCOL_GUID                                                                                     \
  EFI_GUID_VALUE(0x01ab1829, 0xcecd, 0x4cfa, 0xa1, 0x8c, 0xea, 0x75, 0xd6, 0x6f, 0x3e, 0x74)

struct MEBX_VERSION_PROTOCOL {
  UINT16 Major;
  UINT16 Minor;
  UINT16 Hotfix;
  UINT16 Build;
};
static_assert(sizeof(MEBX_VERSION_PROTOCOL) == 8, "MEBx version layout");
static_assert(offsetof(MEBX_VERSION_PROTOCOL, Build) == 6, "MEBx version layout");

#define ME_INFO_HOB_GUID EFI_GUID_VALUE(0x992c52c8, 0xbc01, 0x4ecd, 0x20, 0xbf, 0xf9, 0x57, 0x16, 0x0e, 0x9e, 0xf7)

#define ME_FW_SKU_CORPORATE 4

struct ME_INFO_DATA {
  UINT32 Revision;
  UINT16 FwMajor;
  UINT16 FwMinor;
  UINT16 FwHotfix;
  UINT16 FwBuild;
  UINT8 Reserved12[16];
  UINT32 FwFeatures; // bits 8-11: firmware SKU
};
static_assert(offsetof(ME_INFO_DATA, FwMajor) == 4, "ME info layout");
static_assert(offsetof(ME_INFO_DATA, FwBuild) == 10, "ME info layout");
static_assert(offsetof(ME_INFO_DATA, FwFeatures) == 28, "ME info layout");
static_assert(sizeof(ME_INFO_DATA) == 32, "ME info layout");

#define PCH_POLICY_HOB_GUID EFI_GUID_VALUE(0x524ed3ca, 0xb250, 0x49f5, 0x94, 0xd9, 0xa2, 0xba, 0xff, 0xc7, 0x0e, 0x14)
#define SA_POLICY_HOB_GUID  EFI_GUID_VALUE(0x762fa2e6, 0xea3b, 0x41c8, 0x8c, 0x52, 0x63, 0x76, 0x6d, 0x70, 0x39, 0xe0)
#define GRAPHICS_POLICY_HOB_GUID                                                                                       \
  EFI_GUID_VALUE(0xb3903068, 0x7482, 0x4424, 0xba, 0x4b, 0x40, 0x5f, 0x8f, 0xd7, 0x65, 0x4e)

struct PCH_POLICY_DATA {
  UINT8 Reserved0[24];
  UINT8 CridFlags; // bit 0: apply the compatible revision id
};
static_assert(offsetof(PCH_POLICY_DATA, CridFlags) == 24, "PCH policy layout");

struct SA_POLICY_DATA {
  UINT8 Reserved0[94];
  UINT8 CridEnable; // 1: apply the compatible revision id
};
static_assert(offsetof(SA_POLICY_DATA, CridEnable) == 94, "SA policy layout");

struct GRAPHICS_POLICY_DATA {
  UINT8 Reserved0[44];
  UINT8 VbiosFlags; // bit 0: a legacy video BIOS is present and may be asked its version
};
static_assert(offsetof(GRAPHICS_POLICY_DATA, VbiosFlags) == 44, "graphics policy layout");

// ---------------------------------------------------------------------------------------------
// S3 resume script, shared by every writer of the firmware, and the lock-box requests
// ---------------------------------------------------------------------------------------------

#define CORE_PCD_TOKEN_SPACE_GUID                                                                                      \
  EFI_GUID_VALUE(0xa1aff049, 0xfdeb, 0x442a, 0xb3, 0x20, 0x13, 0xab, 0x4c, 0xb7, 0x2b, 0xbc)
#define PCD_BOOT_SCRIPT_STATE_TOKEN 0x30000

struct BOOT_SCRIPT_STATE {
  UINT64 TableBase;   // 0: no table yet
  UINT32 TableLength; // from the header on, terminator excluded
  UINT16 TablePages;
  UINT8 InSmm;
  UINT8 AtRuntime;
  UINT32 BootTimeLength;
  UINT8 Locked; // closed and saved at ready-to-lock
  UINT8 ResumedFromS3;
  UINT8 Reserved22[2];
};
static_assert(sizeof(BOOT_SCRIPT_STATE) == 24, "boot script state layout");
static_assert(offsetof(BOOT_SCRIPT_STATE, TableLength) == 8, "boot script state layout");
static_assert(offsetof(BOOT_SCRIPT_STATE, TablePages) == 12, "boot script state layout");
static_assert(offsetof(BOOT_SCRIPT_STATE, InSmm) == 14, "boot script state layout");
static_assert(offsetof(BOOT_SCRIPT_STATE, BootTimeLength) == 16, "boot script state layout");
static_assert(offsetof(BOOT_SCRIPT_STATE, Locked) == 20, "boot script state layout");
static_assert(offsetof(BOOT_SCRIPT_STATE, ResumedFromS3) == 21, "boot script state layout");

#define BOOT_SCRIPT_TABLE_OPCODE     0xAA
#define BOOT_SCRIPT_MEM_WRITE_OPCODE 0x02
#define BOOT_SCRIPT_TERMINATE_OPCODE 0xFF
#define BOOT_SCRIPT_TABLE_VERSION    1
#define BOOT_SCRIPT_WIDTH_UINT8      0
#define BOOT_SCRIPT_TABLE_PAGES      4
#define BOOT_SCRIPT_SPARE_PAGES      2
#define BOOT_SCRIPT_MAX_ENTRY        255

#pragma pack(push, 1)
struct BOOT_SCRIPT_TABLE_HEADER {
  UINT16 OpCode; // 0xAA
  UINT8 Length;  // 13
  UINT16 Version;
  UINT32 TableLength; // including the terminator; 0 until closed
  UINT8 Reserved[4];
};

struct BOOT_SCRIPT_MEM_WRITE {
  UINT16 OpCode; // 2
  UINT8 Length;  // 20
  UINT32 Width;
  UINT32 Count;
  UINT64 Address;
  UINT8 Value; // one byte for an 8-bit write of count 1
};

struct BOOT_SCRIPT_TERMINATE {
  UINT16 OpCode; // 0xFF
  UINT8 Length;  // 3
};
#pragma pack(pop)
static_assert(sizeof(BOOT_SCRIPT_TABLE_HEADER) == 13, "boot script table header layout");
static_assert(offsetof(BOOT_SCRIPT_TABLE_HEADER, TableLength) == 5, "boot script table header layout");
static_assert(sizeof(BOOT_SCRIPT_MEM_WRITE) == 20, "boot script memory write layout");
static_assert(offsetof(BOOT_SCRIPT_MEM_WRITE, Width) == 3, "boot script memory write layout");
static_assert(offsetof(BOOT_SCRIPT_MEM_WRITE, Count) == 7, "boot script memory write layout");
static_assert(offsetof(BOOT_SCRIPT_MEM_WRITE, Address) == 11, "boot script memory write layout");
static_assert(offsetof(BOOT_SCRIPT_MEM_WRITE, Value) == 19, "boot script memory write layout");
static_assert(sizeof(BOOT_SCRIPT_TERMINATE) == 3, "boot script terminator layout");

#define LOCK_BOX_COMMUNICATION_GUID                                                                                    \
  EFI_GUID_VALUE(0x2a3cfebd, 0x27e8, 0x4d0a, 0x8b, 0x79, 0xd6, 0x88, 0xc2, 0xa3, 0xe1, 0xc0)
#define BOOT_SCRIPT_DATA_LOCK_BOX_GUID                                                                                 \
  EFI_GUID_VALUE(0xaea6b965, 0xdcf5, 0x4311, 0xb4, 0xb8, 0x0f, 0x12, 0x46, 0x44, 0x94, 0xd2)
#define BOOT_SCRIPT_BASE_LOCK_BOX_GUID                                                                                 \
  EFI_GUID_VALUE(0x1810ab4a, 0x2314, 0x4df6, 0x81, 0xeb, 0x67, 0xc6, 0xec, 0x05, 0x85, 0x91)

#define LOCK_BOX_COMMAND_SAVE               1
#define LOCK_BOX_COMMAND_UPDATE             2
#define LOCK_BOX_COMMAND_RESTORE            3
#define LOCK_BOX_COMMAND_SET_ATTRIBUTES     4
#define LOCK_BOX_ATTRIBUTE_RESTORE_IN_PLACE 1

struct LOCK_BOX_PARAMETER_HEADER {
  UINT32 Command;
  UINT32 DataLength;   // this header and the parameters after it
  UINT64 ReturnStatus; // all ones when sent; the service's status comes back here
};
static_assert(sizeof(LOCK_BOX_PARAMETER_HEADER) == 16, "lock-box parameter header layout");

struct LOCK_BOX_SAVE_REQUEST {
  EFI_GUID HeaderGuid; // LOCK_BOX_COMMUNICATION_GUID
  UINT64 MessageLength;
  LOCK_BOX_PARAMETER_HEADER Header;
  EFI_GUID LockBoxGuid;
  UINT64 Buffer;
  UINT64 Length;
};
static_assert(sizeof(LOCK_BOX_SAVE_REQUEST) == 72, "lock-box save request layout");
static_assert(offsetof(LOCK_BOX_SAVE_REQUEST, Header) == 24, "lock-box save request layout");
static_assert(offsetof(LOCK_BOX_SAVE_REQUEST, LockBoxGuid) == 40, "lock-box save request layout");
static_assert(offsetof(LOCK_BOX_SAVE_REQUEST, Buffer) == 56, "lock-box save request layout");
static_assert(offsetof(LOCK_BOX_SAVE_REQUEST, Length) == 64, "lock-box save request layout");

struct LOCK_BOX_SET_ATTRIBUTES_REQUEST {
  EFI_GUID HeaderGuid;
  UINT64 MessageLength;
  LOCK_BOX_PARAMETER_HEADER Header;
  EFI_GUID LockBoxGuid;
  UINT64 Attributes;
};
static_assert(sizeof(LOCK_BOX_SET_ATTRIBUTES_REQUEST) == 64, "lock-box attributes request layout");
static_assert(offsetof(LOCK_BOX_SET_ATTRIBUTES_REQUEST, Attributes) == 56, "lock-box attributes request layout");
