// The runtime services table: the clock, variables, monotonic count, reset and capsules.
#include <cstring>

#include "sim/core/service_entry.h"

namespace sim {
namespace {

// ---- runtime services
constexpr int64_t kEpochDays = 17167; // 2017-01-01: the clock's power-on date

// Turns a count of days since 1970-01-01 into a Gregorian date. The count is moved to start at
// 0000-03-01, so a leap day is the last day of its year and needs no special case. For 17167: z
// becomes 736635, era 5, doe 6150, yoe 16, doy 306 and mp 10, which gives 2017-01-01.
void CivilFromDays(int64_t z, int *y, unsigned *m, unsigned *d) {
  z += 719468;
  // Division rounds toward zero, so a negative z is first moved down to get the floor; doe then
  // stays within 0 to 146096.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = (unsigned)(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t yy = (int64_t)yoe + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March (mp 0), and 153 days per five months gives their 31 and 30 day
  // pattern. January and February are mp 10 and 11 and belong to the next calendar year.
  const unsigned mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = (int)(yy + (*m <= 2));
}

// The inverse of CivilFromDays: 2017-01-01 counts as year 2016, doy 306, doe 6150, and gives 17167
// again. The date is not checked here; SetTime does that first.
int64_t DaysFromCivil(int y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = (unsigned)(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + (int64_t)doe - 719468;
}

// The time is the fixed power-on date plus the machine's own running time plus the offset SetTime
// left. With no offset, 3661.5 s after power-on reads 2017-01-01 01:01:01 and 500000000 ns.
EFI_STATUS EFIAPI GetTime(EFI_TIME *t, EFI_TIME_CAPABILITIES *caps) {
  ENTER_RT();
  if (!t) {
    return EFI_INVALID_PARAMETER;
  }
  uint64_t ns = c.machine().NowNs();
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
  // The offset is in whole seconds, so the fraction comes straight from the machine's clock.
  t->Nanosecond = (UINT32)(ns % 1000000000ull);
  t->TimeZone = 0x07FF; // EFI_UNSPECIFIED_TIMEZONE
  if (caps) {
    caps->Resolution = 1;
    caps->Accuracy = 50000000;
    caps->SetsToZero = FALSE;
  }
  return EFI_SUCCESS;
}

// Leaves the machine's clock alone and keeps only the difference to it, so time runs on from the
// value set. A rejected time leaves the old offset in place.
EFI_STATUS EFIAPI SetTime(EFI_TIME *t) {
  ENTER_RT();
  static const unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  constexpr INT16 kUnspecifiedTimeZone = 0x07FF;
  constexpr UINT8 kDaylightBits = 0x03; // EFI_TIME_ADJUST_DAYLIGHT | EFI_TIME_IN_DAYLIGHT
  EFI_STATUS st = EFI_SUCCESS;
  // The month range must be checked here, because the day test below uses Month - 1 as an index
  // into kDays.
  if (!t || t->Year < 1900 || t->Year > 9999 || t->Month < 1 || t->Month > 12 || t->Day < 1 || t->Hour > 23 ||
      t->Minute > 59 || t->Second > 59 || t->Nanosecond > 999999999 ||
      (t->TimeZone != kUnspecifiedTimeZone && (t->TimeZone < -1440 || t->TimeZone > 1440)) ||
      (t->Daylight & ~kDaylightBits)) {
    st = EFI_INVALID_PARAMETER;
  } else {
    const bool leap = (t->Year % 4 == 0 && t->Year % 100 != 0) || t->Year % 400 == 0;
    // February gets one more day in a leap year: 2000-02-29 passes, 2023-02-29 and 1900-02-29 do
    // not.
    if (t->Day > kDays[t->Month - 1] + (t->Month == 2 && leap)) {
      st = EFI_INVALID_PARAMETER;
    }
  }
  if (!EFI_ERROR(st)) {
    int64_t want = DaysFromCivil(t->Year, t->Month, t->Day) * 86400 + t->Hour * 3600 + t->Minute * 60 + t->Second;
    // Taken without the present offset, so a second SetTime replaces the first instead of adding
    // to it.
    int64_t now = kEpochDays * 86400 + (int64_t)(c.machine().NowNs() / 1000000000ull);
    c.time_offset_s = want - now;
  }
  c.Record("SetTime", {}, st);
  return st;
}

EFI_STATUS EFIAPI GetWakeupTime(BOOLEAN *e, BOOLEAN *p, EFI_TIME *t) {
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
// A pointer that is given stays as it was.
EFI_STATUS EFIAPI ConvertPointer(UINTN, VOID **a) {
  return a ? EFI_UNSUPPORTED : EFI_INVALID_PARAMETER;
}
EFI_STATUS EFIAPI GetVariable(CONST CHAR16 *n, CONST EFI_GUID *g, UINT32 *a, UINTN *s, VOID *d) {
  ENTER_RT();
  return c.vars->GetVariable(n, g, a, s, d);
}
EFI_STATUS EFIAPI GetNextVariableName(UINTN *s, CHAR16 *n, EFI_GUID *g) {
  ENTER_RT();
  EFI_STATUS st = EFI_SUCCESS;
  // Asked before the variable store, so an injected failure leaves the caller's size, name and
  // GUID untouched.
  if (c.faults.VariableNamesFailure(&st)) {
    c.Record("GetNextVariableName", {{"Injected", "yes"}}, st);
    return st;
  }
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
  // Only the high half moves: 0x100000005 becomes 0x200000005 and 2 is returned. A null h is
  // refused above, before a count is used up.
  c.monotonic += 1ull << 32;
  *h = (UINT32)(c.monotonic >> 32);
  return EFI_SUCCESS;
}
VOID EFIAPI ResetSystem(EFI_RESET_TYPE type, EFI_STATUS status, UINTN size, CONST VOID *data) {
  ENTER_RT();
  c.DoReset(type, status, size, data);
}
// No capsule is processed; the call is recorded with its count either way.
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
} // namespace

void FillRuntimeServices(EFI_RUNTIME_SERVICES &r) {
  // The CRC field is left at 0: it covers the pointers set below, so it can only be computed once
  // the table is filled.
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
}

} // namespace sim
