// The boot event table, its dispatcher, the event-group signallers and the TPL switch.
#include "bootpolicy/internal.h"

namespace {

CONST EFI_GUID gGroup10011Phase2 = BOOT_EVENT_10011_PHASE2_GROUP_GUID;
CONST EFI_GUID gGroup10021Phase2 = BOOT_EVENT_10021_PHASE2_GROUP_GUID;
CONST EFI_GUID gGroup10030Phase1 = BOOT_EVENT_10030_PHASE1_GROUP_GUID;
CONST EFI_GUID gGroup10020Phase2 = BOOT_EVENT_10020_PHASE2_GROUP_GUID;
CONST EFI_GUID gGroup10012Phase2 = BOOT_EVENT_10012_PHASE2_GROUP_GUID;
CONST EFI_GUID gGroup10018Phase1 = BOOT_EVENT_10018_PHASE1_GROUP_GUID;

} // namespace

// Sets any TPL, higher or lower, and returns the previous one. RaiseTPL must not be given a level
// below the current one, so the code first goes to the top, which is always allowed, and then
// comes down to NewTpl.
EFI_TPL SwapTpl(EFI_TPL NewTpl) {
  EFI_TPL Old = gBootServices->RaiseTPL(TPL_HIGH_LEVEL);
  gBootServices->RestoreTPL(NewTpl);
  return Old;
}

namespace {

// The signalling event is only a handle on the group; the members do the work.
VOID EFIAPI GroupSignalNotify(EFI_EVENT Event, VOID *Context) {}

} // namespace

EFI_STATUS SignalBootEventGroup(CONST EFI_GUID *Group) {
  EFI_EVENT Event = nullptr;
  // EVT_NOTIFY_SIGNAL requires a notification function, so the empty GroupSignalNotify has to be
  // supplied.
  if (EFI_ERROR(
          gBootServices->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, GroupSignalNotify, nullptr, Group, &Event))) {
    // Failing to create the event is not reported: the group is simply not signalled this time.
    return EFI_SUCCESS;
  }
  // Signalling one member signals the whole group. The event is closed straight afterwards, so
  // repeated calls do not pile up members.
  gBootServices->SignalEvent(Event);
  gBootServices->CloseEvent(Event);
  // The caller may sit at a raised TPL: let the members queued at TPL_CALLBACK run now.
  SwapTpl(SwapTpl(TPL_APPLICATION));
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SignalGroup10011Phase2(UINT32, UINT32, UINT64, UINT32) {
  return SignalBootEventGroup(&gGroup10011Phase2);
}
EFI_STATUS EFIAPI SignalGroup10021Phase2(UINT32, UINT32, UINT64, UINT32) {
  return SignalBootEventGroup(&gGroup10021Phase2);
}
EFI_STATUS EFIAPI SignalGroup10030Phase1(UINT32, UINT32, UINT64, UINT32) {
  return SignalBootEventGroup(&gGroup10030Phase1);
}
EFI_STATUS EFIAPI SignalGroup10020Phase2(UINT32, UINT32, UINT64, UINT32) {
  return SignalBootEventGroup(&gGroup10020Phase2);
}
EFI_STATUS EFIAPI SignalGroup10012Phase2(UINT32, UINT32, UINT64, UINT32) {
  return SignalBootEventGroup(&gGroup10012Phase2);
}
EFI_STATUS EFIAPI SignalGroup10018Phase1(UINT32, UINT32, UINT64, UINT32) {
  return SignalBootEventGroup(&gGroup10018Phase1);
}

namespace {

CONST BOOT_EVENT_HANDLER gOn10011Phase1[] = {ConnectOnEvent10011, nullptr};
CONST BOOT_EVENT_HANDLER gOn10011Phase2[] = {SignalGroup10011Phase2, nullptr};
CONST BOOT_EVENT_HANDLER gOn10021Phase1[] = {ConnectOnEvent10021, nullptr};
CONST BOOT_EVENT_HANDLER gOn10021Phase2[] = {SignalGroup10021Phase2, nullptr};
CONST BOOT_EVENT_HANDLER gOn10022Phase1[] = {ArmDriverOrderHook, nullptr};
CONST BOOT_EVENT_HANDLER gOn10030Phase1[] = {SignalGroup10030Phase1, WakeOnLanBoot, nullptr};
CONST BOOT_EVENT_HANDLER gOn10030Phase2[] = {WakeOnLanBoot, nullptr};
CONST BOOT_EVENT_HANDLER gOn10020Phase2[] = {SignalGroup10020Phase2, nullptr};
CONST BOOT_EVENT_HANDLER gOn10012Phase2[] = {SignalGroup10012Phase2, nullptr};
CONST BOOT_EVENT_HANDLER gOn10029Phase2[] = {ConnectOnEvent10029, nullptr};
CONST BOOT_EVENT_HANDLER gOn10037Phase1[] = {ApplyBootPerformanceRatio, nullptr};
CONST BOOT_EVENT_HANDLER gOn10015Phase1[] = {CheckFlashUpdateCapsule, nullptr};
CONST BOOT_EVENT_HANDLER gOn10018Phase1[] = {SignalGroup10018Phase1, nullptr};
CONST BOOT_EVENT_HANDLER gOn10038Phase1[] = {EnforceModuleAllowList, nullptr};
CONST BOOT_EVENT_HANDLER gOn10045Phase1[] = {StopOnboardNetwork, nullptr};

} // namespace

// A null list means the row has nothing for that phase. The second column affects only the result
// of phase 1.
CONST BOOT_EVENT_ROW BootEventTable[] = {
    {BOOT_EVENT_10011, 0, gOn10011Phase1, gOn10011Phase2}, {BOOT_EVENT_10021, 0, gOn10021Phase1, gOn10021Phase2},
    {BOOT_EVENT_10022, 1, gOn10022Phase1, nullptr},        {BOOT_EVENT_10030, 0, gOn10030Phase1, gOn10030Phase2},
    {BOOT_EVENT_10020, 0, nullptr, gOn10020Phase2},        {BOOT_EVENT_10012, 0, nullptr, gOn10012Phase2},
    {BOOT_EVENT_10029, 0, nullptr, gOn10029Phase2},        {BOOT_EVENT_10037, 0, gOn10037Phase1, nullptr},
    {BOOT_EVENT_10015, 0, gOn10015Phase1, nullptr},        {BOOT_EVENT_10018, 0, gOn10018Phase1, nullptr},
    {BOOT_EVENT_10038, 0, gOn10038Phase1, nullptr},        {BOOT_EVENT_10045, 0, gOn10045Phase1, nullptr},
};
CONST UINTN BootEventTableRows = sizeof(BootEventTable) / sizeof(BootEventTable[0]);

namespace {

VOID RunHandlers(CONST BOOT_EVENT_HANDLER *Handlers, UINT32 EventCode, UINT32 Phase, UINT64 Argument,
                 UINT32 SecondArgument) {
  for (; *Handlers != nullptr; ++Handlers) {
    (*Handlers)(EventCode, Phase, Argument, SecondArgument);
  }
}

} // namespace

// Event 0x10022 in phase 1 runs ArmDriverOrderHook and returns BOOT_EVENT_RESULT_PHASE_ONE_THREE,
// because its row has 1 in the second column. In phase 2 the same row has no list, the search runs
// to the end, and the result is BOOT_EVENT_RESULT_DONE.
UINT64 EFIAPI DispatchBootEvent(UINT32 EventCode, UINT32 Phase, UINT64 Argument, UINT32 SecondArgument) {
  for (UINTN Index = 0; Index < BootEventTableRows; ++Index) {
    CONST BOOT_EVENT_ROW *Row = &BootEventTable[Index];
    if (Row->EventCode != EventCode) {
      continue;
    }
    // The first row with a list for the phase ends the search, so a second row for the same code
    // and phase would never run.
    if (Phase == 1 && Row->PhaseOneHandlers != nullptr) {
      RunHandlers(Row->PhaseOneHandlers, EventCode, Phase, Argument, SecondArgument);
      return Row->PhaseOneReturnsThree ? BOOT_EVENT_RESULT_PHASE_ONE_THREE : BOOT_EVENT_RESULT_DONE;
    }
    if (Phase == 2 && Row->PhaseTwoHandlers != nullptr) {
      RunHandlers(Row->PhaseTwoHandlers, EventCode, Phase, Argument, SecondArgument);
      return BOOT_EVENT_RESULT_DONE;
    }
  }
  return BOOT_EVENT_RESULT_DONE;
}
