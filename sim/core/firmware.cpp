// The service tables and their EFIAPI entry points, configuration tables, the HOB list, runtime
// services, and the Firmware object that ties one boot together.
#include <dlfcn.h>

#include <cstdio>
#include <cstring>

#include "sim/core/core.h"
#include "uefi/protocol/arch.h"

namespace sim {
namespace {

// Presents the simulated core to images as UEFI tables and builds and takes down one boot.
// FillTables points the tables at thin EFIAPI functions that find the Core through g_core,
// attribute the call to the calling image and forward it. The Core constructor publishes the
// tables, the HOB list and the first protocols; later changes to a table need RefreshCrcs.
// Firmware owns the Core and gives the platform direct access, past the faults injected in the
// table entries. Both globals follow the newest Firmware, and its destructor brings back the
// previous one.
Firmware *g_firmware = nullptr;
// Table functions receive no context argument, so they reach the running core through this
// pointer.
Core *g_core = nullptr;

// The constructor reserves this many entries and InstallConfigurationTable refuses more, so the
// array does not move while images hold the address published in the system table.
constexpr size_t kMaxConfigTables = 128;
// Size of the fixed buffer behind the HOB list. The list is rebuilt in place, because the
// configuration table hands out its address once.
constexpr size_t kHobBytes = 512 * 1024;
constexpr EFI_GUID kHobListGuid = HOB_LIST_GUID;
constexpr EFI_GUID kDxeServicesGuid = DXE_SERVICES_TABLE_GUID;
constexpr EFI_GUID kBeforeExitBootServicesGroup = {
    0x8be0e274, 0x3970, 0x4b44, {0x80, 0xc5, 0x1a, 0xb9, 0x50, 0x2f, 0x3b, 0xfc}};
constexpr EFI_GUID kVariableArchGuid = EFI_VARIABLE_ARCH_PROTOCOL_GUID;
constexpr EFI_GUID kVariableWriteArchGuid = EFI_VARIABLE_WRITE_ARCH_PROTOCOL_GUID;
CHAR16 kVendor[] = u"Virell Host Firmware";

// Boot services belong to the boot processor; a procedure run on an application processor
// must not call them.
void ApProblem(Core &c, const char *service) {
  c.Problem("BootService", {{"Reason", "called from an application processor"},
                            {"Service", service},
                            {"Processor", std::to_string(c.machine().CurrentProcessor())}});
}

// Every service entry attributes the call to the image it came from.
#define ENTER()                                                                                                        \
  Core &c = *g_core;                                                                                                   \
  Core::Scope scope_(c, __builtin_return_address(0));                                                                  \
  if (c.exited)                                                                                                        \
    c.Problem("BootService", {{"Reason", "called after ExitBootServices"}, {"Service", __func__}});                    \
  if (c.machine().CurrentProcessor() != 0)                                                                             \
  ApProblem(c, __func__)
// Runtime services remain callable after ExitBootServices, so this form has no check for it. It is
// a macro because the return address must be taken in the entry function itself, where it points
// into the calling image.
#define ENTER_RT()                                                                                                     \
  Core &c = *g_core;                                                                                                   \
  Core::Scope scope_(c, __builtin_return_address(0))

// Faults of event creation, protocol installation and lookup count the calls images make
// through the tables, not the core's and the platform's own set-up.
EFI_STATUS InjectedEventFailure(Core &c, const char *service, EFI_EVENT *e) {
  EFI_STATUS st = EFI_SUCCESS;
  // EFI_SUCCESS means nothing was injected and the real service goes on. A call with a null event
  // pointer is not counted, and the real service rejects it.
  if (!e || !c.faults.EventCreationFailure(&st)) {
    return EFI_SUCCESS;
  }
  *e = nullptr;
  c.Record(service, {{"Injected", "yes"}}, st);
  return st;
}
EFI_STATUS InjectedInstallFailure(Core &c, const char *service, const EFI_GUID *g) {
  EFI_STATUS st = EFI_SUCCESS;
  // As with events, a null GUID is left to the real service and does not use up a count.
  if (!g || !c.faults.ProtocolInstallFailure(*g, &st)) {
    return EFI_SUCCESS;
  }
  c.Record(service, {{"Protocol", GuidText(*g)}, {"Injected", "yes"}}, st);
  return st;
}

// ---- boot services
EFI_TPL EFIAPI RaiseTPL(EFI_TPL t) {
  ENTER();
  return c.RaiseTPL(t);
}
VOID EFIAPI RestoreTPL(EFI_TPL t) {
  ENTER();
  c.RestoreTPL(t);
}
EFI_STATUS EFIAPI AllocatePages(EFI_ALLOCATE_TYPE a, EFI_MEMORY_TYPE t, UINTN n, EFI_PHYSICAL_ADDRESS *m) {
  ENTER();
  return c.AllocatePages(a, t, n, m);
}
EFI_STATUS EFIAPI FreePages(EFI_PHYSICAL_ADDRESS m, UINTN n) {
  ENTER();
  return c.FreePages(m, n);
}
EFI_STATUS EFIAPI GetMemoryMap(UINTN *s, EFI_MEMORY_DESCRIPTOR *m, UINTN *k, UINTN *d, UINT32 *v) {
  ENTER();
  return c.GetMemoryMap(s, m, k, d, v);
}
EFI_STATUS EFIAPI AllocatePool(EFI_MEMORY_TYPE t, UINTN s, VOID **b) {
  ENTER();
  return c.AllocatePool(t, s, b);
}
EFI_STATUS EFIAPI FreePool(VOID *b) {
  ENTER();
  return c.FreePool(b);
}
EFI_STATUS EFIAPI CreateEvent(UINT32 type, EFI_TPL t, EFI_EVENT_NOTIFY f, VOID *ctx, EFI_EVENT *e) {
  ENTER();
  if (EFI_STATUS st = InjectedEventFailure(c, "CreateEvent", e); EFI_ERROR(st)) {
    return st;
  }
  return c.CreateEventEx(type, t, f, ctx, nullptr, e);
}
EFI_STATUS EFIAPI SetTimer(EFI_EVENT e, EFI_TIMER_DELAY t, UINT64 v) {
  ENTER();
  return c.SetTimer(e, t, v);
}
EFI_STATUS EFIAPI WaitForEvent(UINTN n, EFI_EVENT *e, UINTN *i) {
  ENTER();
  return c.WaitForEvent(n, e, i);
}
EFI_STATUS EFIAPI SignalEvent(EFI_EVENT e) {
  ENTER();
  return c.SignalEvent(e);
}
EFI_STATUS EFIAPI CloseEvent(EFI_EVENT e) {
  ENTER();
  return c.CloseEvent(e);
}
EFI_STATUS EFIAPI CheckEvent(EFI_EVENT e) {
  ENTER();
  return c.CheckEvent(e);
}
EFI_STATUS EFIAPI InstallProtocolInterface(EFI_HANDLE *h, CONST EFI_GUID *g, EFI_INTERFACE_TYPE t, VOID *i) {
  ENTER();
  if (EFI_STATUS st = InjectedInstallFailure(c, "InstallProtocolInterface", g); EFI_ERROR(st)) {
    return st;
  }
  return c.InstallProtocolInterface(h, g, t, i);
}
EFI_STATUS EFIAPI ReinstallProtocolInterface(EFI_HANDLE h, CONST EFI_GUID *g, VOID *o, VOID *n) {
  ENTER();
  return c.ReinstallProtocolInterface(h, g, o, n);
}
EFI_STATUS EFIAPI UninstallProtocolInterface(EFI_HANDLE h, CONST EFI_GUID *g, VOID *i) {
  ENTER();
  return c.UninstallProtocolInterface(h, g, i);
}
EFI_STATUS EFIAPI HandleProtocol(EFI_HANDLE h, CONST EFI_GUID *g, VOID **i) {
  ENTER();
  return c.HandleProtocol(h, g, i);
}
EFI_STATUS EFIAPI RegisterProtocolNotify(CONST EFI_GUID *g, EFI_EVENT e, VOID **r) {
  ENTER();
  return c.RegisterProtocolNotify(g, e, r);
}
EFI_STATUS EFIAPI LocateHandle(EFI_LOCATE_SEARCH_TYPE t, CONST EFI_GUID *g, VOID *k, UINTN *s, EFI_HANDLE *b) {
  ENTER();
  return c.LocateHandle(t, g, k, s, b);
}
EFI_STATUS EFIAPI LocateDevicePath(CONST EFI_GUID *g, EFI_DEVICE_PATH_PROTOCOL **p, EFI_HANDLE *d) {
  ENTER();
  return c.LocateDevicePath(g, p, d);
}
EFI_STATUS EFIAPI InstallConfigurationTable(CONST EFI_GUID *g, VOID *t) {
  ENTER();
  return c.InstallConfigurationTable(g, t);
}
EFI_STATUS EFIAPI LoadImage(BOOLEAN b, EFI_HANDLE p, EFI_DEVICE_PATH_PROTOCOL *d, VOID *s, UINTN n, EFI_HANDLE *i) {
  ENTER();
  return c.LoadImage(b, p, d, s, n, i);
}
EFI_STATUS EFIAPI StartImage(EFI_HANDLE i, UINTN *s, CHAR16 **d) {
  ENTER();
  return c.StartImage(i, s, d);
}
EFI_STATUS EFIAPI Exit(EFI_HANDLE i, EFI_STATUS s, UINTN n, CHAR16 *d) {
  ENTER();
  return c.Exit(i, s, n, d);
}
EFI_STATUS EFIAPI UnloadImage(EFI_HANDLE i) {
  ENTER();
  return c.UnloadImage(i);
}
EFI_STATUS EFIAPI ExitBootServices(EFI_HANDLE i, UINTN k) {
  ENTER();
  return c.ExitBootServices(i, k);
}
EFI_STATUS EFIAPI GetNextMonotonicCount(UINT64 *n) {
  ENTER();
  if (!n) {
    return EFI_INVALID_PARAMETER;
  }
  // Advances the low half alone: 0x100000005 becomes 0x100000006. The masks keep a carry out of
  // the high half, which GetNextHighMonotonicCount moves.
  c.monotonic = (c.monotonic & 0xFFFFFFFF00000000ull) | ((c.monotonic + 1) & 0xFFFFFFFFull);
  *n = c.monotonic;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI Stall(UINTN us) {
  ENTER();
  c.Record("Stall", {{"Microseconds", std::to_string(us)}}, EFI_SUCCESS);
  // Microseconds become nanoseconds, so 5 gives 5000; a product beyond 64 bits is replaced by
  // UINT64_MAX / 2. Due timers fire during the stall, and an expiring watchdog ends the boot from
  // inside this call.
  c.AdvanceTime(us > UINT64_MAX / 1000 ? UINT64_MAX / 2 : us * 1000);
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI SetWatchdogTimer(UINTN timeout, UINT64 code, UINTN, CHAR16 *) {
  ENTER();
  c.Record("SetWatchdogTimer", {{"Timeout", std::to_string(timeout)}, {"Code", Hex(code)}}, EFI_SUCCESS);
  // A timeout too long to count in nanoseconds never expires.
  const uint64_t kNeverNs = UINT64_MAX / 2;
  // A timeout of 0 switches the watchdog off, since AdvanceTime reads a due time of 0 as not set.
  if (!timeout) {
    c.watchdog_due = 0;
  } else if (timeout >= kNeverNs / 1000000000ull) {
    c.watchdog_due = kNeverNs;
  } else {
    // The timeout is in seconds: 300 puts the deadline 300000000000 ns after now. Calling again
    // replaces the earlier deadline.
    c.watchdog_due = c.machine().NowNs() + timeout * 1000000000ull;
  }
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI ConnectController(EFI_HANDLE h, EFI_HANDLE *d, EFI_DEVICE_PATH_PROTOCOL *r, BOOLEAN rec) {
  ENTER();
  return c.ConnectController(h, d, r, rec);
}
EFI_STATUS EFIAPI DisconnectController(EFI_HANDLE h, EFI_HANDLE d, EFI_HANDLE ch) {
  ENTER();
  return c.DisconnectController(h, d, ch);
}
EFI_STATUS EFIAPI OpenProtocol(EFI_HANDLE h, CONST EFI_GUID *g, VOID **i, EFI_HANDLE a, EFI_HANDLE ct, UINT32 at) {
  ENTER();
  return c.OpenProtocol(h, g, i, a, ct, at);
}
EFI_STATUS EFIAPI CloseProtocol(EFI_HANDLE h, CONST EFI_GUID *g, EFI_HANDLE a, EFI_HANDLE ct) {
  ENTER();
  return c.CloseProtocol(h, g, a, ct);
}
EFI_STATUS EFIAPI OpenProtocolInformation(EFI_HANDLE h, CONST EFI_GUID *g, EFI_OPEN_PROTOCOL_INFORMATION_ENTRY **e,
                                          UINTN *n) {
  ENTER();
  return c.OpenProtocolInformation(h, g, e, n);
}
EFI_STATUS EFIAPI ProtocolsPerHandle(EFI_HANDLE h, EFI_GUID ***b, UINTN *n) {
  ENTER();
  return c.ProtocolsPerHandle(h, b, n);
}
EFI_STATUS EFIAPI LocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE t, CONST EFI_GUID *g, VOID *k, UINTN *n, EFI_HANDLE **b) {
  ENTER();
  return c.LocateHandleBuffer(t, g, k, n, b);
}
EFI_STATUS EFIAPI LocateProtocol(CONST EFI_GUID *g, VOID *r, VOID **i) {
  ENTER();
  EFI_STATUS st = EFI_SUCCESS;
  // Calls with a null GUID or null result pointer are not counted by the fault rules and go to the
  // core. An injected failure clears the result, so the caller is not left with an old pointer.
  if (g && i && c.faults.ProtocolLookupFailure(*g, &st)) {
    *i = nullptr;
    c.Record("LocateProtocol", {{"Protocol", GuidText(*g)}, {"Injected", "yes"}}, st);
    return st;
  }
  return c.LocateProtocol(g, r, i);
}

constexpr size_t kMaxVarargPairs = 64;

// The GUID and interface pairs of a multiple-protocol call, up to the null GUID that ends them.
// A list that runs past kMaxVarargPairs has lost its terminator: the call is refused.
bool ReadPairs(Core &c, EFI_MS_VA_LIST &ap, const char *service,
               std::vector<std::pair<const EFI_GUID *, void *>> *pairs) {
  // The loop makes one pass more than the limit, so a list of exactly 64 pairs can still show its
  // terminator. A non-null GUID on that last pass ends the loop and the call is refused.
  for (size_t i = 0; i <= kMaxVarargPairs; i++) {
    const EFI_GUID *g = EFI_MS_VA_ARG(ap, const EFI_GUID *);
    if (!g) {
      return true;
    }
    if (i == kMaxVarargPairs) {
      break;
    }
    void *iface = EFI_MS_VA_ARG(ap, void *);
    pairs->push_back({g, iface});
  }
  c.Problem(service, {{"Pairs", "no terminator within 64 pairs"}});
  return false;
}

EFI_STATUS EFIAPI InstallMultipleProtocolInterfaces(EFI_HANDLE *h, ...) {
  ENTER();
  EFI_MS_VA_LIST ap;
  EFI_MS_VA_START(ap, h);
  std::vector<std::pair<const EFI_GUID *, void *>> pairs;
  bool ok = ReadPairs(c, ap, "InstallMultipleProtocolInterfaces", &pairs);
  EFI_MS_VA_END(ap);
  if (!ok) {
    return EFI_INVALID_PARAMETER;
  }
  // Each pair is checked against the fault rules before the first one is installed, so an injected
  // failure leaves no part of the list behind. Pairs ahead of the failing one have been counted by
  // then.
  for (auto &[g, iface] : pairs) {
    if (EFI_STATUS st = InjectedInstallFailure(c, "InstallMultipleProtocolInterfaces", g); EFI_ERROR(st)) {
      return st;
    }
  }
  return c.InstallMultiple(h, pairs);
}

EFI_STATUS EFIAPI UninstallMultipleProtocolInterfaces(EFI_HANDLE h, ...) {
  ENTER();
  EFI_MS_VA_LIST ap;
  EFI_MS_VA_START(ap, h);
  std::vector<std::pair<const EFI_GUID *, void *>> pairs;
  bool ok = ReadPairs(c, ap, "UninstallMultipleProtocolInterfaces", &pairs);
  EFI_MS_VA_END(ap);
  return ok ? c.UninstallMultiple(h, pairs) : EFI_INVALID_PARAMETER;
}

EFI_STATUS EFIAPI CalculateCrc32(CONST VOID *d, UINTN n, UINT32 *crc) {
  ENTER();
  // A size of zero is an error here, like a null pointer.
  EFI_STATUS st = (!d || !crc || !n) ? EFI_INVALID_PARAMETER : EFI_SUCCESS;
  if (!EFI_ERROR(st)) {
    *crc = Crc32(d, n);
  }
  c.Record("CalculateCrc32", {{"Size", std::to_string(n)}}, st);
  return st;
}
// Source and destination may overlap, hence memmove. A zero size skips the call, because memmove
// may not be given null pointers even then. Without ENTER the copy does no caller checks of its
// own.
VOID EFIAPI CopyMem(VOID *d, CONST VOID *s, UINTN n) {
  if (n) {
    std::memmove(d, s, n);
  }
}
VOID EFIAPI SetMem(VOID *b, UINTN n, UINT8 v) {
  if (n) {
    std::memset(b, v, n);
  }
}
EFI_STATUS EFIAPI CreateEventEx(UINT32 type, EFI_TPL t, EFI_EVENT_NOTIFY f, CONST VOID *ctx, CONST EFI_GUID *g,
                                EFI_EVENT *e) {
  ENTER();
  if (EFI_STATUS st = InjectedEventFailure(c, "CreateEventEx", e); EFI_ERROR(st)) {
    return st;
  }
  return c.CreateEventEx(type, t, f, ctx, g, e);
}

// ---- runtime services
constexpr int64_t kEpochDays = 17167; // 2017-01-01: the clock's power-on date

// Turns days since 1970-01-01 into a date by counting years from 1 March, which puts the leap day
// at the end of a year. Day 17167 becomes 736635 after the shift: era 5, day 6150 of the era, year
// 16, day 306 of that year, month index 10, which is 1 January 2017.
void CivilFromDays(int64_t z, int *y, unsigned *m, unsigned *d) {
  z += 719468;
  // An era is 400 years or 146097 days. The adjustment for negative values makes the division
  // round down, so the day of the era stays between 0 and 146096.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = (unsigned)(z - era * 146097);
  // Takes the leap days out of the day count before dividing by 365, which gives the year within
  // the era, 0 to 399.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t yy = (int64_t)yoe + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Five months counted from March have 153 days, so this linear formula finds the month, with 0
  // for March and 11 for February.
  const unsigned mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = (int)(yy + (*m <= 2));
}

// The inverse of CivilFromDays. For 2017-01-01 the year becomes 2016, so era 5, year 16, day 306
// and day 6150 of the era, which gives 730485 + 6150 - 719468 = 17167.
int64_t DaysFromCivil(int y, unsigned m, unsigned d) {
  // January and February belong to the year that began the March before.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = (unsigned)(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + (int64_t)doe - 719468;
}

EFI_STATUS EFIAPI GetTime(EFI_TIME *t, EFI_TIME_CAPABILITIES *caps) {
  ENTER_RT();
  if (!t) {
    return EFI_INVALID_PARAMETER;
  }
  uint64_t ns = c.machine().NowNs();
  // Power-on date, elapsed virtual time and the offset kept by SetTime add up to the answer. With
  // an offset of 0 and the clock at 90 s this gives 2017-01-01 00:01:30.
  int64_t secs = kEpochDays * 86400 + (int64_t)(ns / 1000000000ull) + c.time_offset_s;
  int y;
  unsigned m, d;
  CivilFromDays(secs / 86400, &y, &m, &d);
  int64_t rem = secs % 86400;
  std::memset(t, 0, sizeof *t);
  t->Year = (UINT16)y;
  t->Month = (UINT8)m;
  t->Day = (UINT8)d;
  t->Hour = (UINT8)(rem / 3600);
  t->Minute = (UINT8)(rem / 60 % 60);
  t->Second = (UINT8)(rem % 60);
  // The fraction comes straight from the virtual clock; SetTime shifts whole seconds.
  t->Nanosecond = (UINT32)(ns % 1000000000ull);
  t->TimeZone = 0x07FF; // EFI_UNSPECIFIED_TIMEZONE
  if (caps) {
    caps->Resolution = 1;
    caps->Accuracy = 50000000;
    caps->SetsToZero = FALSE;
  }
  return EFI_SUCCESS;
}

// Setting the time stores an offset and leaves the virtual clock alone, so armed timers and the
// watchdog keep their deadlines.
EFI_STATUS EFIAPI SetTime(EFI_TIME *t) {
  ENTER_RT();
  static const unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  constexpr INT16 kUnspecifiedTimeZone = 0x07FF;
  constexpr UINT8 kDaylightBits = 0x03; // EFI_TIME_ADJUST_DAYLIGHT | EFI_TIME_IN_DAYLIGHT
  EFI_STATUS st = EFI_SUCCESS;
  // The month is checked here because it indexes kDays below. The upper limit of the day depends
  // on month and year, so it is tested afterwards.
  if (!t || t->Year < 1900 || t->Year > 9999 || t->Month < 1 || t->Month > 12 || t->Day < 1 || t->Hour > 23 ||
      t->Minute > 59 || t->Second > 59 || t->Nanosecond > 999999999 ||
      (t->TimeZone != kUnspecifiedTimeZone && (t->TimeZone < -1440 || t->TimeZone > 1440)) ||
      (t->Daylight & ~kDaylightBits)) {
    st = EFI_INVALID_PARAMETER;
  } else {
    // By the Gregorian rule 2000 is a leap year and 1900 is not.
    const bool leap = (t->Year % 4 == 0 && t->Year % 100 != 0) || t->Year % 400 == 0;
    if (t->Day > kDays[t->Month - 1] + (t->Month == 2 && leap)) {
      st = EFI_INVALID_PARAMETER;
    }
  }
  if (!EFI_ERROR(st)) {
    int64_t want = DaysFromCivil(t->Year, t->Month, t->Day) * 86400 + t->Hour * 3600 + t->Minute * 60 + t->Second;
    int64_t now = kEpochDays * 86400 + (int64_t)(c.machine().NowNs() / 1000000000ull);
    // Setting 2017-01-02 00:00:10 when the clock has run for 10 s gives an offset of 86400.
    c.time_offset_s = want - now;
  }
  c.Record("SetTime", {}, st);
  return st;
}

EFI_STATUS EFIAPI GetWakeupTime(BOOLEAN *e, BOOLEAN *p, EFI_TIME *t) {
  // Bad pointers are reported before the missing support, so a caller's mistake is not hidden
  // behind EFI_UNSUPPORTED.
  if (!e || !p || !t) {
    return EFI_INVALID_PARAMETER;
  }
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI SetWakeupTime(BOOLEAN, EFI_TIME *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI SetVirtualAddressMap(UINTN, UINTN, UINT32, EFI_MEMORY_DESCRIPTOR *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI ConvertPointer(UINTN, VOID **a) {
  return a ? EFI_UNSUPPORTED : EFI_INVALID_PARAMETER;
}
EFI_STATUS EFIAPI GetVariable(CONST CHAR16 *n, CONST EFI_GUID *g, UINT32 *a, UINTN *s, VOID *d) {
  ENTER_RT();
  return c.vars->GetVariable(n, g, a, s, d);
}
EFI_STATUS EFIAPI GetNextVariableName(UINTN *s, CHAR16 *n, EFI_GUID *g) {
  ENTER_RT();
  return c.vars->GetNextVariableName(s, n, g);
}
EFI_STATUS EFIAPI SetVariable(CONST CHAR16 *n, CONST EFI_GUID *g, UINT32 a, UINTN s, CONST VOID *d) {
  ENTER_RT();
  return c.vars->SetVariable(n, g, a, s, d);
}
EFI_STATUS EFIAPI GetNextHighMonotonicCount(UINT32 *h) {
  ENTER_RT();
  if (!h) {
    return EFI_INVALID_PARAMETER;
  }
  // Adding to the high half leaves the low half as it was: 0x100000005 becomes 0x200000005 and the
  // caller gets 2.
  c.monotonic += 1ull << 32;
  *h = (UINT32)(c.monotonic >> 32);
  return EFI_SUCCESS;
}
VOID EFIAPI ResetSystem(EFI_RESET_TYPE type, EFI_STATUS status, UINTN size, CONST VOID *data) {
  ENTER_RT();
  // DoReset throws, so control does not come back to the image.
  c.DoReset(type, status, size, data);
}
EFI_STATUS EFIAPI UpdateCapsule(EFI_CAPSULE_HEADER **caps, UINTN n, EFI_PHYSICAL_ADDRESS) {
  ENTER_RT();
  c.Record("UpdateCapsule", {{"Count", std::to_string(n)}}, caps ? EFI_UNSUPPORTED : EFI_INVALID_PARAMETER);
  return caps ? EFI_UNSUPPORTED : EFI_INVALID_PARAMETER;
}
EFI_STATUS EFIAPI QueryCapsuleCapabilities(EFI_CAPSULE_HEADER **caps, UINTN, UINT64 *max, EFI_RESET_TYPE *r) {
  if (!caps || !max || !r) {
    return EFI_INVALID_PARAMETER;
  }
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI QueryVariableInfo(UINT32 a, UINT64 *m, UINT64 *r, UINT64 *s) {
  ENTER_RT();
  return c.vars->QueryVariableInfo(a, m, r, s);
}

// ---- DXE services
EFI_STATUS EFIAPI Dispatch() {
  ENTER();
  return c.DxeDispatch();
}
// Fills the slots of the DXE services table that have no implementation. It reads no arguments, so
// one function can stand in for slots of different signatures.
EFI_STATUS EFIAPI DxeUnsupported() {
  return EFI_UNSUPPORTED;
}

// Writes the headers with a CRC of 0; RefreshCrcs must run before an image checks them. The tables
// live inside the Core, so their addresses hold as long as it does.
void FillTables(Core &c) {
  EFI_BOOT_SERVICES &b = c.bs;
  b.Hdr = {EFI_BOOT_SERVICES_SIGNATURE, EFI_2_70_SYSTEM_TABLE_REVISION, (UINT32)sizeof(EFI_BOOT_SERVICES), 0, 0};
  b.RaiseTPL = RaiseTPL;
  b.RestoreTPL = RestoreTPL;
  b.AllocatePages = AllocatePages;
  b.FreePages = FreePages;
  b.GetMemoryMap = GetMemoryMap;
  b.AllocatePool = AllocatePool;
  b.FreePool = FreePool;
  b.CreateEvent = CreateEvent;
  b.SetTimer = SetTimer;
  b.WaitForEvent = WaitForEvent;
  b.SignalEvent = SignalEvent;
  b.CloseEvent = CloseEvent;
  b.CheckEvent = CheckEvent;
  b.InstallProtocolInterface = InstallProtocolInterface;
  b.ReinstallProtocolInterface = ReinstallProtocolInterface;
  b.UninstallProtocolInterface = UninstallProtocolInterface;
  b.HandleProtocol = HandleProtocol;
  b.Reserved = nullptr;
  b.RegisterProtocolNotify = RegisterProtocolNotify;
  b.LocateHandle = LocateHandle;
  b.LocateDevicePath = LocateDevicePath;
  b.InstallConfigurationTable = InstallConfigurationTable;
  b.LoadImage = LoadImage;
  b.StartImage = StartImage;
  b.Exit = Exit;
  b.UnloadImage = UnloadImage;
  b.ExitBootServices = ExitBootServices;
  b.GetNextMonotonicCount = GetNextMonotonicCount;
  b.Stall = Stall;
  b.SetWatchdogTimer = SetWatchdogTimer;
  b.ConnectController = ConnectController;
  b.DisconnectController = DisconnectController;
  b.OpenProtocol = OpenProtocol;
  b.CloseProtocol = CloseProtocol;
  b.OpenProtocolInformation = OpenProtocolInformation;
  b.ProtocolsPerHandle = ProtocolsPerHandle;
  b.LocateHandleBuffer = LocateHandleBuffer;
  b.LocateProtocol = LocateProtocol;
  b.InstallMultipleProtocolInterfaces = InstallMultipleProtocolInterfaces;
  b.UninstallMultipleProtocolInterfaces = UninstallMultipleProtocolInterfaces;
  b.CalculateCrc32 = CalculateCrc32;
  b.CopyMem = CopyMem;
  b.SetMem = SetMem;
  b.CreateEventEx = CreateEventEx;

  EFI_RUNTIME_SERVICES &r = c.rt;
  r.Hdr = {EFI_RUNTIME_SERVICES_SIGNATURE, EFI_2_70_SYSTEM_TABLE_REVISION, (UINT32)sizeof(EFI_RUNTIME_SERVICES), 0, 0};
  r.GetTime = GetTime;
  r.SetTime = SetTime;
  r.GetWakeupTime = GetWakeupTime;
  r.SetWakeupTime = SetWakeupTime;
  r.SetVirtualAddressMap = SetVirtualAddressMap;
  r.ConvertPointer = ConvertPointer;
  r.GetVariable = GetVariable;
  r.GetNextVariableName = GetNextVariableName;
  r.SetVariable = SetVariable;
  r.GetNextHighMonotonicCount = GetNextHighMonotonicCount;
  r.ResetSystem = ResetSystem;
  r.UpdateCapsule = UpdateCapsule;
  r.QueryCapsuleCapabilities = QueryCapsuleCapabilities;
  r.QueryVariableInfo = QueryVariableInfo;

  DXE_SERVICES &d = c.dxe;
  d.Hdr = {DXE_SERVICES_SIGNATURE, (1u << 16) | 70u, (UINT32)sizeof(DXE_SERVICES), 0, 0};
  // Treats everything after the header as an array of pointers beginning at AddMemorySpace. A
  // member of the table that is not pointer-sized would break this.
  void **slots = reinterpret_cast<void **>(&d.AddMemorySpace);
  for (size_t i = 0; i < (sizeof(DXE_SERVICES) - sizeof(EFI_TABLE_HEADER)) / sizeof(void *); i++) {
    slots[i] = reinterpret_cast<void *>(DxeUnsupported);
  }
  // Must follow the loop, which would otherwise overwrite it.
  d.Dispatch = Dispatch;

  EFI_SYSTEM_TABLE &s = c.st;
  s.Hdr = {EFI_SYSTEM_TABLE_SIGNATURE, EFI_2_70_SYSTEM_TABLE_REVISION, (UINT32)sizeof(EFI_SYSTEM_TABLE), 0, 0};
  s.FirmwareVendor = kVendor;
  s.FirmwareRevision = 0x00010000;
  s.RuntimeServices = &c.rt;
  s.BootServices = &c.bs;
}

} // namespace

Core *CurrentCore() {
  return g_core;
}

// Each CRC is computed with its own field set to zero, as UEFI requires, so the field is cleared
// first.
void Core::RefreshCrcs() {
  bs.Hdr.CRC32 = 0;
  bs.Hdr.CRC32 = Crc32(&bs, bs.Hdr.HeaderSize);
  rt.Hdr.CRC32 = 0;
  rt.Hdr.CRC32 = Crc32(&rt, rt.Hdr.HeaderSize);
  dxe.Hdr.CRC32 = 0;
  dxe.Hdr.CRC32 = Crc32(&dxe, dxe.Hdr.HeaderSize);
  // The entry count and array address are part of the system table, so they are updated before its
  // CRC is taken.
  st.NumberOfTableEntries = config.size();
  st.ConfigurationTable = config.data();
  st.Hdr.CRC32 = 0;
  st.Hdr.CRC32 = Crc32(&st, st.Hdr.HeaderSize);
}

Core::Core(Firmware &f, NvStore *nv, Machine *m) : fw(f) {
  // A machine passed in is borrowed and outlives this core; otherwise the core makes and owns one.
  if (m) {
    machine_ = m;
  } else {
    own_machine_ = std::make_unique<Machine>();
    machine_ = own_machine_.get();
  }
  // Set early, since whatever set-up below calls through the tables needs it.
  g_core = this;
  // Records made during set-up carry this name; the last line of the constructor switches to the
  // platform's.
  caller = "core";
  // A model that adds a record without saying who called gets the running image and the time.
  trace.SetStamp([this](TraceRecord &r) {
    r.Caller = caller;
    r.TimeNs = machine().NowNs();
  });
  config.reserve(kMaxConfigTables);
  // Sized once and not resized later, because RebuildHobs writes in place and the address is
  // published below.
  hob_storage.assign(kHobBytes / 8, 0);
  FillTables(*this);
  vars = std::make_unique<Variables>(fw, nv);
  // The core's own image handle: the agent of HandleProtocol opens and the parent of images.
  auto core = std::make_unique<CoreImage>();
  core->name = "core";
  core->builtin = true;
  core->loaded.Revision = EFI_LOADED_IMAGE_PROTOCOL_REVISION;
  core->loaded.SystemTable = &st;
  core->loaded.ImageCodeType = EfiBootServicesCode;
  core->loaded.ImageDataType = EfiBootServicesData;
  // The raw pointer is taken before the list of images takes ownership.
  core_image = core.get();
  images.push_back(std::move(core));
  EFI_HANDLE h = nullptr;
  // The null handle asks for a new one, which then becomes the handle of the core image.
  InstallProtocolInterface(&h, &kLoadedImageGuid, EFI_NATIVE_INTERFACE, &core_image->loaded);
  core_image->handle = AsHandle(h);
  RebuildHobs();
  InstallConfigurationTable(&kDxeServicesGuid, &dxe);
  InstallConfigurationTable(&kHobListGuid, hob_storage.data());
  RebuildMemoryTypeInformation();
  InstallConfigurationTable(&kMemoryTypeInformationGuid, mti);
  // The two protocols have no interface; their presence is the message that variables can be read
  // and written. Both go on the same handle, which SetVariableWriteReady uses later.
  InstallProtocolInterface(&variable_handle, &kVariableArchGuid, EFI_NATIVE_INTERFACE, nullptr);
  InstallProtocolInterface(&variable_handle, &kVariableWriteArchGuid, EFI_NATIVE_INTERFACE, nullptr);
  RefreshCrcs();
  caller = "platform";
}

// Takes the boot apart in dependency order: first whatever could run or refer to an event, then
// handles and memory, and the loaded code last.
Core::~Core() {
  // Notifications no longer run, images go, memory goes.
  for (auto &q : queue) {
    q.clear();
  }
  registrations.clear();
  events.clear();
  event_ids.clear();
  for (CoreHandle *h : handles) {
    delete h;
  }
  for (CoreHandle *h : dead_handles) {
    delete h;
  }
  handles.clear();
  dead_handles.clear();
  closed_events.clear();
  handle_set.clear();
  ReleaseAllMemory();
  // Shared objects are released after events, handles and memory, which may hold pointers into
  // their code and data. Images without one, such as the core's own, are skipped.
  for (auto &img : images) {
    if (img->dl) {
      ReleaseImageObject(img->dl);
    }
  }
  images.clear();
  // Clears the global only while it still points here; a newer core may have taken it over.
  if (g_core == this) {
    g_core = nullptr;
  }
}

// Writes the whole list again: the handoff block, the GUID entries, the other entries and the end
// marker. Call it after each change to boot_mode, guid_hobs or other_hobs.
void Core::RebuildHobs() {
  uint8_t *base = reinterpret_cast<uint8_t *>(hob_storage.data());
  // Only what the previous list used needs clearing; the rest of the storage is still zero.
  std::memset(base, 0, std::min(hob_bytes_used, kHobBytes));
  EFI_HOB_HANDOFF_INFO_TABLE phit{};
  phit.Header = {EFI_HOB_TYPE_HANDOFF, (UINT16)sizeof(phit), 0};
  phit.Version = 9;
  phit.BootMode = boot_mode;
  phit.EfiMemoryTop = 0x80000000ull;
  phit.EfiMemoryBottom = 0x100000ull;
  phit.EfiFreeMemoryTop = 0x7F000000ull;
  phit.EfiFreeMemoryBottom = 0x200000ull;
  // Room for the handoff block is left at the front and filled in last, because it holds the
  // address of the end marker.
  size_t off = sizeof(phit);
  for (auto &[g, data] : guid_hobs) {
    // Entries are padded to a multiple of 8. The header has 24 bytes, so 5 bytes of data give 29,
    // rounded up to 32. The padding stays zero from the clearing above.
    size_t len = (sizeof(EFI_HOB_GUID_TYPE) + data.size() + 7) & ~size_t(7);
    // The length field has 16 bits, and 0xFFF8 is the largest multiple of 8 that fits. The extra 8
    // bytes keep space for the end marker. An entry that does not fit is left out, and the ones
    // after it are still tried.
    if (len > 0xFFF8 || off + len + 8 > kHobBytes) {
      continue; // cannot be described by a HOB
    }
    EFI_HOB_GUID_TYPE hdr{{EFI_HOB_TYPE_GUID_EXTENSION, (UINT16)len, 0}, g};
    std::memcpy(base + off, &hdr, sizeof hdr);
    std::memcpy(base + off + sizeof hdr, data.data(), data.size());
    off += len;
  }
  for (auto &[type, body] : other_hobs) {
    size_t len = (sizeof(EFI_HOB_GENERIC_HEADER) + body.size() + 7) & ~size_t(7);
    if (len > 0xFFF8 || off + len + 8 > kHobBytes) {
      continue;
    }
    EFI_HOB_GENERIC_HEADER hdr{type, (UINT16)len, 0};
    std::memcpy(base + off, &hdr, sizeof hdr);
    std::memcpy(base + off + sizeof hdr, body.data(), body.size());
    off += len;
  }
  EFI_HOB_GENERIC_HEADER end{EFI_HOB_TYPE_END_OF_HOB_LIST, (UINT16)sizeof(EFI_HOB_GENERIC_HEADER), 0};
  std::memcpy(base + off, &end, sizeof end);
  phit.EfiEndOfHobList = reinterpret_cast<uint64_t>(base + off);
  std::memcpy(base, &phit, sizeof phit);
  // Remembered so that the next rebuild knows how much to clear.
  hob_bytes_used = off + sizeof end;
}

// Adds, replaces or removes an entry by GUID. A known GUID takes the new pointer, or is removed
// when table is null; removing an unknown one gives EFI_NOT_FOUND.
EFI_STATUS Core::InstallConfigurationTable(const EFI_GUID *guid, VOID *table) {
  auto rec = [&](EFI_STATUS st) {
    Record("InstallConfigurationTable", {{"Guid", guid ? GuidText(*guid) : "(null)"}, {"Table", Hex((uint64_t)table)}},
           st);
    return st;
  };
  if (!guid) {
    return rec(EFI_INVALID_PARAMETER);
  }
  size_t i = 0;
  for (; i < config.size(); i++) {
    if (GuidEq(config[i].VendorGuid, *guid)) {
      break;
    }
  }
  if (i < config.size()) {
    if (table) {
      config[i].VendorTable = table;
    } else {
      config.erase(config.begin() + (long)i);
    }
  } else {
    if (!table) {
      return rec(EFI_NOT_FOUND);
    }
    // Going past the reserved capacity would move the array, so the call fails instead.
    if (config.size() >= kMaxConfigTables) {
      return rec(EFI_OUT_OF_RESOURCES);
    }
    config.push_back({*guid, table});
  }
  // Runs before the group is signalled, so notifications already see the new count, pointer and
  // CRC.
  RefreshCrcs();
  rec(EFI_SUCCESS);
  // Whoever waits on the table's GUID as an event group hears about it.
  SignalGroupMembers(*guid);
  return EFI_SUCCESS;
}

EFI_STATUS Core::ExitBootServices(EFI_HANDLE image, UINTN key) {
  // The key must be that of the current memory map. After a change of map_key an older key is
  // refused here, with nothing signalled and no state changed, so the caller can fetch the map and
  // try again.
  if (!AsImage(image) || key != map_key) {
    Record("ExitBootServices", {{"Image", HandleText(image)}, {"MapKey", std::to_string(key)}}, EFI_INVALID_PARAMETER);
    return EFI_INVALID_PARAMETER;
  }
  Record("ExitBootServices", {{"Image", HandleText(image)}}, EFI_SUCCESS);
  // The before-exit group is signalled ahead of the exit group, so its members get to run while
  // the exit notifications are still to come.
  SignalGroupMembers(kBeforeExitBootServicesGroup);
  SignalGroupMembers(kExitBootServicesGroup);
  // Set after both groups have been signalled, because notifications may still call boot services
  // and ENTER would report them.
  exited = true;
  watchdog_due = 0;
  st.ConsoleInHandle = st.ConsoleOutHandle = st.StandardErrorHandle = nullptr;
  st.ConIn = nullptr;
  st.ConOut = st.StdErr = nullptr;
  // The pointer goes away but the table stays in memory, so an image that kept a copy still
  // reaches the entry functions, which record the late call.
  st.BootServices = nullptr;
  RefreshCrcs();
  return EFI_SUCCESS;
}

// Ends the boot by throwing the BootEnded value, so it does not return to its caller. State that
// must survive has to be stored before the call, as AdvanceTime does with the watchdog.
void Core::DoReset(EFI_RESET_TYPE type, EFI_STATUS status, UINTN size, const void *data) {
  static const char *const kTypes[] = {"Cold", "Warm", "Shutdown", "PlatformSpecific"};
  BootEnded b{type, status, {}};
  if (data && size) {
    // At most 4096 bytes of reset data are kept, while the record shows the full size the caller
    // gave.
    size_t n = size > 4096 ? 4096 : size;
    const uint8_t *p = static_cast<const uint8_t *>(data);
    b.Data.assign(p, p + n);
  }
  Record("ResetSystem", {{"Type", type < 4 ? kTypes[type] : std::to_string(type)},
                         {"Status", StatusText(status)},
                         {"DataSize", std::to_string(size)}});
  // Saved before the throw, so Firmware::reset() can answer after the exception has been handled.
  reset = b;
  throw b;
}

TraceRecord &Core::Record(std::string service, std::vector<std::pair<std::string, std::string>> args) {
  TraceRecord r;
  r.TimeNs = machine().NowNs();
  r.Service = std::move(service);
  r.Caller = caller;
  r.Args = std::move(args);
  return trace.Add(std::move(r));
}

// Same as the form without a status, but marks the record as having one, so a success can be told
// from a call that recorded no result.
TraceRecord &Core::Record(std::string service, std::vector<std::pair<std::string, std::string>> args, EFI_STATUS st) {
  TraceRecord r;
  r.TimeNs = machine().NowNs();
  r.Service = std::move(service);
  r.Caller = caller;
  r.Args = std::move(args);
  r.HasStatus = true;
  r.Status = st;
  return trace.Add(std::move(r));
}

void Core::Problem(std::string service, std::vector<std::pair<std::string, std::string>> args) {
  // The flag is set on the record after it was added, so it relies on Record returning a reference
  // to the stored entry.
  Record(std::move(service), std::move(args)).Problem = true;
}

// ---------------------------------------------------------------------------------------------
namespace {
// The host HAL reaches the machine of the boot in progress through the machine layer.
Machine *RunningMachine() {
  // Null between boots, when no Firmware exists.
  return g_firmware ? &g_firmware->machine() : nullptr;
}
} // namespace

Firmware::Firmware(NvStore *nv, Machine *machine) {
  SetMachineSource(RunningMachine);
  // The previous object is remembered so that boots can nest. They must be destroyed in reverse
  // order, or the globals would be put back to an object that is gone.
  prev_ = g_firmware;
  g_firmware = this;
  core_ = std::make_unique<Core>(*this, nv, machine);
}

Firmware::~Firmware() {
  // An exception leaving a destructor would end the program, so whatever the leak report throws is
  // dropped and the rest of the shutdown still runs.
  try {
    core_->ReportLeaks();
  } catch (...) {
  }
  // The core goes while g_firmware still points here; its destructor clears g_core, which is then
  // set to the core of the previous boot.
  core_.reset();
  g_firmware = prev_;
  if (prev_) {
    g_core = &prev_->core();
  }
}

Firmware *Firmware::Current() {
  return g_firmware;
}
std::string Firmware::CallerName(const void *return_address) {
  return core_->CallerName(return_address);
}
TraceRecord &Firmware::Record(std::string service, std::vector<std::pair<std::string, std::string>> args) {
  return core_->Record(std::move(service), std::move(args));
}
TraceRecord &Firmware::Record(std::string service, std::vector<std::pair<std::string, std::string>> args,
                              EFI_STATUS status) {
  return core_->Record(std::move(service), std::move(args), status);
}
void Firmware::Problem(std::string service, std::vector<std::pair<std::string, std::string>> args) {
  core_->Problem(std::move(service), std::move(args));
}
std::string Firmware::Caller() const {
  return core_->caller;
}
EFI_SYSTEM_TABLE *Firmware::SystemTable() {
  return &core_->st;
}
EFI_BOOT_SERVICES *Firmware::BootServices() {
  return &core_->bs;
}
EFI_RUNTIME_SERVICES *Firmware::RuntimeServices() {
  return &core_->rt;
}
DXE_SERVICES *Firmware::DxeServices() {
  return &core_->dxe;
}
Machine &Firmware::machine() {
  return core_->machine();
}

void Firmware::SetBootMode(UINT32 mode) {
  core_->boot_mode = mode;
  // The boot mode is stored in the handoff block, so the list has to be written again.
  core_->RebuildHobs();
  core_->Record("SetBootMode", {{"BootMode", std::to_string(mode)}});
}
UINT32 Firmware::BootMode() const {
  return core_->boot_mode;
}

void Firmware::AddGuidHob(const EFI_GUID &guid, const void *data, size_t size) {
  const uint8_t *p = static_cast<const uint8_t *>(data);
  // The bytes are copied, so the caller may free its buffer. A null pointer gives an entry without
  // data, whatever the size says.
  core_->guid_hobs.push_back({guid, std::vector<uint8_t>(p, p + (p ? size : 0))});
  core_->RebuildHobs();
  if (GuidEq(guid, kMemoryTypeInformationGuid)) {
    // The memory type table published by the constructor is refreshed when its HOB arrives, so the
    // two do not drift apart.
    core_->RebuildMemoryTypeInformation();
  }
  core_->Record("AddGuidHob", {{"Guid", GuidText(guid)}, {"Size", std::to_string(size)}});
}

// The body starts after the generic header, which RebuildHobs writes itself. As above, it is
// copied and may be null.
void Firmware::AddHob(UINT16 type, const void *body, size_t size) {
  const uint8_t *p = static_cast<const uint8_t *>(body);
  core_->other_hobs.push_back({type, std::vector<uint8_t>(p, p + (p ? size : 0))});
  core_->RebuildHobs();
  core_->Record("AddHob", {{"Type", Hex(type, 4)}, {"Size", std::to_string(size)}});
}

void *Firmware::HobList() {
  return core_->hob_storage.data();
}

// A null handle creates a new one. The result is the handle used, or null when the installation
// failed.
EFI_HANDLE Firmware::InstallProtocol(EFI_HANDLE handle, const EFI_GUID &guid, void *iface) {
  EFI_HANDLE h = handle;
  EFI_STATUS st = core_->InstallProtocolInterface(&h, &guid, EFI_NATIVE_INTERFACE, iface);
  return EFI_ERROR(st) ? nullptr : h;
}

EFI_STATUS Firmware::UninstallProtocol(EFI_HANDLE handle, const EFI_GUID &guid, void *iface) {
  return core_->UninstallProtocolInterface(handle, &guid, iface);
}

EFI_STATUS Firmware::InstallConfigTable(const EFI_GUID &guid, void *table) {
  return core_->InstallConfigurationTable(&guid, table);
}

// Null means that the GUID is not in the table, since an entry with a null pointer cannot be
// installed.
void *Firmware::FindConfigTable(const EFI_GUID &guid) const {
  for (auto &e : core_->config) {
    if (GuidEq(e.VendorGuid, guid)) {
      return e.VendorTable;
    }
  }
  return nullptr;
}

void Firmware::SetSystemTableRevision(UINT32 revision) {
  core_->st.Hdr.Revision = revision;
  core_->bs.Hdr.Revision = revision;
  core_->rt.Hdr.Revision = revision;
  // The revision is part of each header and so of its CRC. The DXE table keeps its own revision.
  core_->RefreshCrcs();
}

void Firmware::RefreshTableCrcs() {
  core_->RefreshCrcs();
}

void Firmware::SetVariableWriteReady(bool ready) {
  Core &c = *core_;
  // Asking for the present state does nothing, so the protocol is not installed or removed twice.
  if (ready == c.variable_write_ready) {
    return;
  }
  // Changed before the protocol is installed, so code notified of the installation already finds
  // the new state.
  c.variable_write_ready = ready;
  if (ready) {
    c.InstallProtocolInterface(&c.variable_handle, &kVariableWriteArchGuid, EFI_NATIVE_INTERFACE, nullptr);
  } else {
    c.UninstallProtocolInterface(c.variable_handle, &kVariableWriteArchGuid, nullptr);
  }
}

void Firmware::AddMemoryDescriptor(EFI_MEMORY_TYPE type, EFI_PHYSICAL_ADDRESS start, UINT64 pages) {
  core_->extra_descriptors.push_back({type, start, 0, pages, 0x8});
  // Keys handed out earlier become stale, which makes ExitBootServices refuse them until the
  // caller has fetched the new map.
  core_->map_key++;
}

void Firmware::SetConnectHandler(ConnectHandler fn) {
  core_->connect = std::move(fn);
}
void Firmware::SetDisconnectHandler(DisconnectHandler fn) {
  core_->disconnect = std::move(fn);
}
void Firmware::SetIdleHandler(std::function<bool()> fn) {
  core_->idle = std::move(fn);
}

// Loads a driver from a shared object on the host. A name with a slash is used as the path; any
// other name is put between driver_dir and driver_suffix.
EFI_STATUS Firmware::LoadHostImage(const std::string &name, EFI_HANDLE *image) {
  Core &c = *core_;
  if (!image) {
    return EFI_INVALID_PARAMETER;
  }
  *image = nullptr;
  std::string path = name.find('/') != std::string::npos ? name : c.driver_dir + "/" + name + c.driver_suffix;
  // The image is known by its bare name: build/Foo.efi becomes Foo. Fault rules and FindImage
  // compare against this form.
  std::string base = name;
  if (size_t s = base.find_last_of('/'); s != std::string::npos) {
    base = base.substr(s + 1);
  }
  for (const char *suffix : {".so", ".efi"}) {
    size_t n = std::strlen(suffix);
    // The size test keeps a name that consists of nothing but the suffix from becoming empty.
    if (base.size() > n && base.compare(base.size() - n, n, suffix) == 0) {
      base.resize(base.size() - n);
    }
  }
  EFI_STATUS st;
  // Checked before the file is touched, so an injected failure works even when the file does not
  // exist.
  if (c.faults.ImageLoadFailure(base, &st)) {
    c.Record("LoadImage", {{"Name", base}}, st);
    return st;
  }
  st = c.LoadFile(base, path, nullptr, c.core_image->handle, nullptr, image);
  c.Record("LoadImage", {{"Name", base}, {"Path", path}}, st);
  return st;
}

// Makes an image from a function already in the host program, so the path is empty and no file
// name has to be worked out.
EFI_STATUS Firmware::LoadBuiltinImage(const std::string &name, EFI_IMAGE_ENTRY_POINT entry, EFI_HANDLE *image) {
  Core &c = *core_;
  if (!image || !entry) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS st = c.LoadFile(name, "", entry, c.core_image->handle, nullptr, image);
  c.Record("LoadImage", {{"Name", name}, {"Builtin", "yes"}}, st);
  return st;
}

std::string Firmware::LastLoadError() const {
  return core_->last_load_error;
}

std::vector<NativeLoad> Firmware::NativeLoads() const {
  return core_->native_loads;
}

EFI_STATUS Firmware::StartImage(EFI_HANDLE image) {
  return core_->StartImage(image, nullptr, nullptr);
}

void Firmware::SetDriverImages(const std::string &dir, const std::string &suffix) {
  core_->driver_dir = dir;
  core_->driver_suffix = suffix;
}

void Firmware::RegisterImageFile(const std::string &file_name, const std::string &so_path) {
  core_->image_files[file_name] = so_path;
}
void Firmware::RegisterBuiltinImageFile(const std::string &file_name, EFI_IMAGE_ENTRY_POINT entry) {
  core_->builtin_files[file_name] = entry;
}
void Firmware::QueueDriver(const std::string &name) {
  core_->dispatch_queue.push_back(name);
}

std::string Firmware::ImageName(EFI_HANDLE image) const {
  CoreImage *img = core_->AsImage(image);
  return img ? img->name : "";
}

EFI_HANDLE Firmware::FindImage(const std::string &name) const {
  for (auto &img : core_->images) {
    // Unloaded images can still be in the list and are passed over. When several share a name, the
    // first in the list is returned.
    if (img->name == name && !img->unloaded) {
      return img->handle;
    }
  }
  return nullptr;
}

EFI_HANDLE Firmware::CoreImageHandle() const {
  return core_->core_image->handle;
}

// Signals a group by the route an image would take: a temporary member is created and signalled,
// which signals the whole group and leaves the event records in the trace.
void Firmware::SignalGroup(const EFI_GUID &group) {
  Core &c = *core_;
  EFI_EVENT e = nullptr;
  struct Empty {
    // An event that notifies on signal needs a function, even one that does nothing.
    static VOID EFIAPI Fn(EFI_EVENT, VOID *) {}
  };
  if (EFI_ERROR(c.CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Empty::Fn, nullptr, &group, &e))) {
    return;
  }
  c.SignalEvent(e);
  // If the current TPL is TPL_CALLBACK or higher, the temporary event's own notification is still
  // queued, and closing the event removes it.
  c.CloseEvent(e);
}

EFI_TPL Firmware::Tpl() const {
  return core_->tpl;
}
void Firmware::AdvanceTime(uint64_t ns) {
  core_->AdvanceTime(ns);
}
Variables &Firmware::variables() {
  return *core_->vars;
}
NvStore &Firmware::nv() {
  return core_->vars->Store();
}

// Returns a copy, so the caller may install and remove protocols while walking it.
std::vector<EFI_HANDLE> Firmware::Handles() const {
  return std::vector<EFI_HANDLE>(core_->handles.begin(), core_->handles.end());
}

std::vector<EFI_HANDLE> Firmware::HandlesWith(const EFI_GUID &guid) const {
  std::vector<EFI_HANDLE> r;
  for (CoreHandle *h : core_->handles) {
    if (core_->FindProtocol(h, guid)) {
      r.push_back(h);
    }
  }
  return r;
}

void *Firmware::Interface(EFI_HANDLE handle, const EFI_GUID &guid) const {
  ProtocolEntry *p = core_->FindProtocol(core_->AsHandle(handle), guid);
  // A protocol installed without an interface also gives null, as the variable protocols do;
  // HandlesWith tells the two cases apart.
  return p ? p->iface : nullptr;
}

// Lists pool blocks first and page ranges after them, with the flag set for pages. Page counts are
// converted to bytes so that sizes compare directly.
std::vector<Allocation> Firmware::LiveAllocations() const {
  std::vector<Allocation> r;
  for (auto &[p, b] : core_->pool) {
    r.push_back({p, b.size, b.type, false, b.owner});
  }
  for (auto &[a, b] : core_->pages) {
    r.push_back({reinterpret_cast<void *>(a), b.pages * EFI_PAGE_SIZE, b.type, true, b.owner});
  }
  return r;
}

// Sums the owner's pool blocks; page ranges are listed by LiveAllocations.
size_t Firmware::LiveBytes(const std::string &owner) const {
  size_t n = 0;
  for (auto &[p, b] : core_->pool) {
    if (b.owner == owner) {
      n += b.size;
    }
  }
  return n;
}

bool Firmware::IsPool(const void *p) const {
  // Matches the start address of a live block; a pointer into its middle is not found.
  return core_->pool.count(const_cast<void *>(p)) != 0;
}
Trace &Firmware::trace() {
  return core_->trace;
}
Faults &Firmware::faults() {
  return core_->faults;
}
// Empty until DoReset has run.
std::optional<BootEnded> Firmware::reset() const {
  return core_->reset;
}
bool Firmware::BootServicesExited() const {
  return core_->exited;
}

} // namespace sim
