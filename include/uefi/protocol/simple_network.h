// Simple Network protocol and Network Interface Identifier 3.1 (the UNDI's identity).
#pragma once

#include "uefi/base.h"

// Describes the packet-level interface of a network card and the record that identifies the UNDI
// driver beneath it. A caller takes the interface from stopped to started with Start and to
// initialized with Initialize, sets the receive filters, and then exchanges frames with Transmit
// and Receive; Shutdown and Stop undo the two steps in reverse. Mode points to state that the
// driver keeps current and the caller reads, such as addresses, limits and link presence. Calls
// made in the wrong state fail, so that order matters.
#define EFI_SIMPLE_NETWORK_PROTOCOL_GUID                                                                               \
  EFI_GUID_VALUE(0xa19832b9, 0xac25, 0x11d3, 0x9a, 0x2d, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0x4d)
#define EFI_NETWORK_INTERFACE_IDENTIFIER_PROTOCOL_GUID_31                                                              \
  EFI_GUID_VALUE(0x1aced566, 0x76ed, 0x4218, 0xbc, 0x81, 0x76, 0x7f, 0x1f, 0x97, 0x7a, 0x89)

#define EFI_SIMPLE_NETWORK_PROTOCOL_REVISION 0x00010000ull
#define MAX_MCAST_FILTER_CNT                 16

// Sized for the longest address type, not for Ethernet. HwAddressSize in the mode tells how many
// leading bytes count, 6 on Ethernet, so compare that many and not all 32.
struct EFI_MAC_ADDRESS {
  UINT8 Addr[32];
};
static_assert(sizeof(EFI_MAC_ADDRESS) == 32, "MAC address layout");

// The UINT32 view gives the union 4-byte alignment. Nothing in it tells IPv4 from IPv6; that comes
// from elsewhere, as with the IPv6 flag of MCastIpToMac.
union EFI_IP_ADDRESS {
  UINT32 Addr[4];
  UINT8 v4[4];
  UINT8 v6[16];
};
static_assert(sizeof(EFI_IP_ADDRESS) == 16, "IP address layout");

// Start moves 0 to 1 and Initialize 1 to 2; Shutdown goes back to 1 and Stop to 0. The last
// enumerator is a bound, not a state.
enum EFI_SIMPLE_NETWORK_STATE : UINT32 {
  EfiSimpleNetworkStopped = 0,
  EfiSimpleNetworkStarted = 1,
  EfiSimpleNetworkInitialized = 2,
  EfiSimpleNetworkMaxState = 3,
};

// Ten UINT32 fields take 40 bytes, the filter array 16 * 32 = 512, which puts CurrentAddress at
// 552, and three addresses of 32 bytes put IfType at 648. The last flag ends at 653, and alignment
// to 4 rounds the size up to 656.
struct EFI_SIMPLE_NETWORK_MODE {
  UINT32 State;
  UINT32 HwAddressSize;
  UINT32 MediaHeaderSize;
  UINT32 MaxPacketSize;
  UINT32 NvRamSize;
  UINT32 NvRamAccessSize;
  UINT32 ReceiveFilterMask;
  UINT32 ReceiveFilterSetting;
  UINT32 MaxMCastFilterCount;
  // Number of entries of MCastFilter in use; the rest of the array is not meaningful.
  UINT32 MCastFilterCount;
  EFI_MAC_ADDRESS MCastFilter[MAX_MCAST_FILTER_CNT];
  EFI_MAC_ADDRESS CurrentAddress;
  EFI_MAC_ADDRESS BroadcastAddress;
  EFI_MAC_ADDRESS PermanentAddress;
  UINT8 IfType;
  BOOLEAN MacAddressChangeable;
  BOOLEAN MultipleTxSupported;
  // MediaPresent says something about the link only when this is true; without it a false
  // MediaPresent does not mean an unplugged cable.
  BOOLEAN MediaPresentSupported;
  BOOLEAN MediaPresent;
};
static_assert(offsetof(EFI_SIMPLE_NETWORK_MODE, MCastFilter) == 40, "simple network mode layout");
static_assert(offsetof(EFI_SIMPLE_NETWORK_MODE, CurrentAddress) == 552, "simple network mode layout");
static_assert(offsetof(EFI_SIMPLE_NETWORK_MODE, IfType) == 648, "simple network mode layout");
static_assert(offsetof(EFI_SIMPLE_NETWORK_MODE, MediaPresent) == 652, "simple network mode layout");
static_assert(sizeof(EFI_SIMPLE_NETWORK_MODE) == 656, "simple network mode layout");

struct EFI_SIMPLE_NETWORK_PROTOCOL;
typedef EFI_STATUS(EFIAPI *EFI_SIMPLE_NETWORK_START)(EFI_SIMPLE_NETWORK_PROTOCOL *This);
typedef EFI_STATUS(EFIAPI *EFI_SIMPLE_NETWORK_STOP)(EFI_SIMPLE_NETWORK_PROTOCOL *This);
typedef EFI_STATUS(EFIAPI *EFI_SIMPLE_NETWORK_INITIALIZE)(EFI_SIMPLE_NETWORK_PROTOCOL *This, UINTN ExtraRxBufferSize,
                                                          UINTN ExtraTxBufferSize);
typedef EFI_STATUS(EFIAPI *EFI_SIMPLE_NETWORK_RESET)(EFI_SIMPLE_NETWORK_PROTOCOL *This, BOOLEAN ExtendedVerification);
typedef EFI_STATUS(EFIAPI *EFI_SIMPLE_NETWORK_SHUTDOWN)(EFI_SIMPLE_NETWORK_PROTOCOL *This);
// Enable is applied before Disable, so a bit set in both ends up off.
typedef EFI_STATUS(EFIAPI *EFI_SIMPLE_NETWORK_RECEIVE_FILTERS)(EFI_SIMPLE_NETWORK_PROTOCOL *This, UINT32 Enable,
                                                               UINT32 Disable, BOOLEAN ResetMCastFilter,
                                                               UINTN MCastFilterCnt, EFI_MAC_ADDRESS *MCastFilter);
// With Reset true the card goes back to PermanentAddress and New is not used.
typedef EFI_STATUS(EFIAPI *EFI_SIMPLE_NETWORK_STATION_ADDRESS)(EFI_SIMPLE_NETWORK_PROTOCOL *This, BOOLEAN Reset,
                                                               EFI_MAC_ADDRESS *New);
// Statistics points at an EFI_NETWORK_STATISTICS table, which nothing here reads.
typedef EFI_STATUS(EFIAPI *EFI_SIMPLE_NETWORK_STATISTICS)(EFI_SIMPLE_NETWORK_PROTOCOL *This, BOOLEAN Reset,
                                                          UINTN *StatisticsSize, VOID *StatisticsTable);
typedef EFI_STATUS(EFIAPI *EFI_SIMPLE_NETWORK_MCAST_IP_TO_MAC)(EFI_SIMPLE_NETWORK_PROTOCOL *This, BOOLEAN IPv6,
                                                               EFI_IP_ADDRESS *IP, EFI_MAC_ADDRESS *MAC);
typedef EFI_STATUS(EFIAPI *EFI_SIMPLE_NETWORK_NVDATA)(EFI_SIMPLE_NETWORK_PROTOCOL *This, BOOLEAN ReadWrite,
                                                      UINTN Offset, UINTN BufferSize, VOID *Buffer);
// Reading the interrupt status clears it. *TxBuf returns one transmitted buffer per call, or null
// when there is none to hand back.
typedef EFI_STATUS(EFIAPI *EFI_SIMPLE_NETWORK_GET_STATUS)(EFI_SIMPLE_NETWORK_PROTOCOL *This, UINT32 *InterruptStatus,
                                                          VOID **TxBuf);
// Queues the frame and can return before it is sent, so Buffer must stay untouched until GetStatus
// hands it back. HeaderSize 0 means the caller has already built the media header; otherwise it
// must equal MediaHeaderSize, and DestAddr and Protocol are required.
typedef EFI_STATUS(EFIAPI *EFI_SIMPLE_NETWORK_TRANSMIT)(EFI_SIMPLE_NETWORK_PROTOCOL *This, UINTN HeaderSize,
                                                        UINTN BufferSize, VOID *Buffer, EFI_MAC_ADDRESS *SrcAddr,
                                                        EFI_MAC_ADDRESS *DestAddr, UINT16 *Protocol);
// Does not wait: with no frame pending it returns EFI_NOT_READY. *BufferSize is the capacity on
// entry and the frame's size on return, so it must be set again before each call.
typedef EFI_STATUS(EFIAPI *EFI_SIMPLE_NETWORK_RECEIVE)(EFI_SIMPLE_NETWORK_PROTOCOL *This, UINTN *HeaderSize,
                                                       UINTN *BufferSize, VOID *Buffer, EFI_MAC_ADDRESS *SrcAddr,
                                                       EFI_MAC_ADDRESS *DestAddr, UINT16 *Protocol);

struct EFI_SIMPLE_NETWORK_PROTOCOL {
  UINT64 Revision;
  EFI_SIMPLE_NETWORK_START Start;
  EFI_SIMPLE_NETWORK_STOP Stop;
  EFI_SIMPLE_NETWORK_INITIALIZE Initialize;
  EFI_SIMPLE_NETWORK_RESET Reset;
  EFI_SIMPLE_NETWORK_SHUTDOWN Shutdown;
  EFI_SIMPLE_NETWORK_RECEIVE_FILTERS ReceiveFilters;
  EFI_SIMPLE_NETWORK_STATION_ADDRESS StationAddress;
  EFI_SIMPLE_NETWORK_STATISTICS Statistics;
  EFI_SIMPLE_NETWORK_MCAST_IP_TO_MAC MCastIpToMac;
  EFI_SIMPLE_NETWORK_NVDATA NvData;
  EFI_SIMPLE_NETWORK_GET_STATUS GetStatus;
  EFI_SIMPLE_NETWORK_TRANSMIT Transmit;
  EFI_SIMPLE_NETWORK_RECEIVE Receive;
  EFI_EVENT WaitForPacket;
  EFI_SIMPLE_NETWORK_MODE *Mode;
};
static_assert(offsetof(EFI_SIMPLE_NETWORK_PROTOCOL, Start) == 8, "simple network layout");
static_assert(offsetof(EFI_SIMPLE_NETWORK_PROTOCOL, Stop) == 16, "simple network layout");
static_assert(offsetof(EFI_SIMPLE_NETWORK_PROTOCOL, Shutdown) == 40, "simple network layout");
// Revision and 13 function pointers come first, 8 + 13 * 8 = 112.
static_assert(offsetof(EFI_SIMPLE_NETWORK_PROTOCOL, WaitForPacket) == 112, "simple network layout");
static_assert(offsetof(EFI_SIMPLE_NETWORK_PROTOCOL, Mode) == 120, "simple network layout");
static_assert(sizeof(EFI_SIMPLE_NETWORK_PROTOCOL) == 128, "simple network layout");

// Network Interface Identifier, revision 3.1: where the UNDI is and what it drives.
#define EFI_NETWORK_INTERFACE_IDENTIFIER_PROTOCOL_REVISION 0x00020000ull

enum EFI_NETWORK_INTERFACE_TYPE : UINT8 {
  EfiNetworkInterfaceUndi = 1,
};

// IfNum tells apart several interfaces served by one UNDI. It ends at byte 38, and the 8-byte
// alignment of the first members rounds the size up to 40.
struct EFI_NETWORK_INTERFACE_IDENTIFIER_PROTOCOL {
  UINT64 Revision;
  UINT64 Id; // address of the !PXE structure
  UINT64 ImageAddr;
  UINT32 ImageSize;
  // The four characters fill the array, so there is no terminator: compare 4 bytes and do not
  // treat it as a C string.
  CHAR8 StringId[4]; // "UNDI"
  UINT8 Type;
  UINT8 MajorVer;
  UINT8 MinorVer;
  BOOLEAN Ipv6Supported;
  UINT16 IfNum;
};
static_assert(offsetof(EFI_NETWORK_INTERFACE_IDENTIFIER_PROTOCOL, ImageSize) == 24, "NII layout");
static_assert(offsetof(EFI_NETWORK_INTERFACE_IDENTIFIER_PROTOCOL, StringId) == 28, "NII layout");
static_assert(offsetof(EFI_NETWORK_INTERFACE_IDENTIFIER_PROTOCOL, Type) == 32, "NII layout");
static_assert(offsetof(EFI_NETWORK_INTERFACE_IDENTIFIER_PROTOCOL, IfNum) == 36, "NII layout");
static_assert(sizeof(EFI_NETWORK_INTERFACE_IDENTIFIER_PROTOCOL) == 40, "NII layout");
