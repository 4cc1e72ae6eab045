// MP Services protocol (PI): the boot processor runs procedures on the application processors.
// Members in the order the protocol defines; StartupAllAPs and those before it are what callers
// here use, the rest complete the table.
#pragma once

#include "uefi/base.h"

// Describes the binary table through which the boot processor counts the processors, reads what
// each one is and starts a procedure on the others. A caller gets the total from
// GetNumberOfProcessors, walks the numbers from 0 to total minus one through GetProcessorInfo, and
// passes an EFI_AP_PROCEDURE to StartupAllAPs. The firmware supplies the table, so the position
// and signature of a slot are a fixed contract, and the assertions stop the build when a checked
// offset moves.
#define EFI_MP_SERVICES_PROTOCOL_GUID                                                                                  \
  {                                                                                                                    \
    0x3fdda605, 0xa76e, 0x4f46, {                                                                                      \
      0xad, 0x29, 0x12, 0xf4, 0x53, 0x1b, 0x3d, 0x08                                                                   \
    }                                                                                                                  \
  }

// StatusFlag bits of EFI_PROCESSOR_INFORMATION.
#define PROCESSOR_AS_BSP_BIT        0x00000001u
// The flags combine: 0x6 is an enabled, healthy application processor, and 0x7 is the same state
// on the boot processor.
#define PROCESSOR_ENABLED_BIT       0x00000002u
#define PROCESSOR_HEALTH_STATUS_BIT 0x00000004u

// Ends a failed-processor list.
#define END_OF_CPU_LIST 0xFFFFFFFFu

struct EFI_CPU_PHYSICAL_LOCATION {
  UINT32 Package;
  UINT32 Core;
  UINT32 Thread;
};
static_assert(sizeof(EFI_CPU_PHYSICAL_LOCATION) == 12, "CPU physical location layout");

// GetProcessorInfo writes this into the caller's buffer. The members pack without gaps, 8 + 4 + 12
// = 24 bytes, so an added member changes the size and fails the assertion below.
struct EFI_PROCESSOR_INFORMATION {
  UINT64 ProcessorId; // the APIC id
  UINT32 StatusFlag;
  EFI_CPU_PHYSICAL_LOCATION Location;
};
static_assert(offsetof(EFI_PROCESSOR_INFORMATION, StatusFlag) == 8, "processor information layout");
static_assert(offsetof(EFI_PROCESSOR_INFORMATION, Location) == 12, "processor information layout");
static_assert(sizeof(EFI_PROCESSOR_INFORMATION) == 24, "processor information layout");

// Runs on the application processor and returns nothing, so results go back through
// ProcedureArgument. StartupAllAPs hands the same pointer to each processor, so writes through it
// need separate slots or atomic operations. Boot services must not be called from such a
// procedure.
typedef VOID(EFIAPI *EFI_AP_PROCEDURE)(VOID *ProcedureArgument);

struct EFI_MP_SERVICES_PROTOCOL;

typedef EFI_STATUS(EFIAPI *EFI_MP_SERVICES_GET_NUMBER_OF_PROCESSORS)(EFI_MP_SERVICES_PROTOCOL *This,
                                                                     UINTN *NumberOfProcessors,
                                                                     UINTN *NumberOfEnabledProcessors);
typedef EFI_STATUS(EFIAPI *EFI_MP_SERVICES_GET_PROCESSOR_INFO)(EFI_MP_SERVICES_PROTOCOL *This, UINTN ProcessorNumber,
                                                               EFI_PROCESSOR_INFORMATION *ProcessorInfoBuffer);
// WaitEvent null: blocks until every enabled application processor has run the procedure.
typedef EFI_STATUS(EFIAPI *EFI_MP_SERVICES_STARTUP_ALL_APS)(EFI_MP_SERVICES_PROTOCOL *This, EFI_AP_PROCEDURE Procedure,
                                                            BOOLEAN SingleThread, EFI_EVENT WaitEvent,
                                                            UINTN TimeoutInMicroSeconds, VOID *ProcedureArgument,
                                                            UINTN **FailedCpuList);
typedef EFI_STATUS(EFIAPI *EFI_MP_SERVICES_STARTUP_THIS_AP)(EFI_MP_SERVICES_PROTOCOL *This, EFI_AP_PROCEDURE Procedure,
                                                            UINTN ProcessorNumber, EFI_EVENT WaitEvent,
                                                            UINTN TimeoutInMicroseconds, VOID *ProcedureArgument,
                                                            BOOLEAN *Finished);
typedef EFI_STATUS(EFIAPI *EFI_MP_SERVICES_SWITCH_BSP)(EFI_MP_SERVICES_PROTOCOL *This, UINTN ProcessorNumber,
                                                       BOOLEAN EnableOldBSP);
typedef EFI_STATUS(EFIAPI *EFI_MP_SERVICES_ENABLEDISABLEAP)(EFI_MP_SERVICES_PROTOCOL *This, UINTN ProcessorNumber,
                                                            BOOLEAN EnableAP, UINT32 *HealthFlag);
typedef EFI_STATUS(EFIAPI *EFI_MP_SERVICES_WHOAMI)(EFI_MP_SERVICES_PROTOCOL *This, UINTN *ProcessorNumber);

struct EFI_MP_SERVICES_PROTOCOL {
  EFI_MP_SERVICES_GET_NUMBER_OF_PROCESSORS GetNumberOfProcessors;
  EFI_MP_SERVICES_GET_PROCESSOR_INFO GetProcessorInfo;
  // A timeout of 0 sets no limit. The failed list holds UINTN elements while END_OF_CPU_LIST is a
  // 32-bit constant, so the terminator compares as 0x00000000FFFFFFFF and not as all ones.
  EFI_MP_SERVICES_STARTUP_ALL_APS StartupAllAPs;
  EFI_MP_SERVICES_STARTUP_THIS_AP StartupThisAP;
  EFI_MP_SERVICES_SWITCH_BSP SwitchBSP;
  EFI_MP_SERVICES_ENABLEDISABLEAP EnableDisableAP;
  // May also be called on an application processor, which lets a procedure find its own slot in
  // the shared argument.
  EFI_MP_SERVICES_WHOAMI WhoAmI;
};
static_assert(offsetof(EFI_MP_SERVICES_PROTOCOL, GetNumberOfProcessors) == 0, "MP services layout");
static_assert(offsetof(EFI_MP_SERVICES_PROTOCOL, GetProcessorInfo) == 8, "MP services layout");
static_assert(offsetof(EFI_MP_SERVICES_PROTOCOL, StartupAllAPs) == 16, "MP services layout");
// Six 8-byte pointers come before WhoAmI, hence 6 * 8 = 48.
static_assert(offsetof(EFI_MP_SERVICES_PROTOCOL, WhoAmI) == 48, "MP services layout");
static_assert(sizeof(EFI_MP_SERVICES_PROTOCOL) == 56, "MP services layout");
