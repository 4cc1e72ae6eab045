// The boot services table: its EFIAPI entry points, each attributing the call and passing it
// to the core, with the faults a description injects into event creation, protocol
// installation and lookup.
#include <cstring>

#include "sim/core/service_entry.h"

namespace sim {

void ApProblem(Core &c, const char *service) {
  c.Problem("BootService", {{"Reason", "called from an application processor"},
                            {"Service", service},
                            {"Processor", std::to_string(c.machine().CurrentProcessor())}});
}

namespace {

// Faults of event creation, protocol installation and lookup count the calls images make
// through the tables, not the core's and the platform's own set-up.
EFI_STATUS InjectedEventFailure(Core &c, const char *service, EFI_EVENT *e) {
  EFI_STATUS st = EFI_SUCCESS;
  if (!e || !c.faults.EventCreationFailure(&st)) {
    return EFI_SUCCESS;
  }
  *e = nullptr;
  c.Record(service, {{"Injected", "yes"}}, st);
  return st;
}
EFI_STATUS InjectedInstallFailure(Core &c, const char *service, const EFI_GUID *g) {
  EFI_STATUS st = EFI_SUCCESS;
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
  EFI_STATUS st = EFI_SUCCESS;
  if (g && c.faults.ProtocolHandleFailure(*g, &st)) {
    if (i) {
      *i = nullptr;
    }
    c.Record("HandleProtocol", {{"Handle", c.HandleText(h)}, {"Protocol", GuidText(*g)}, {"Injected", "yes"}}, st);
    return st;
  }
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
  c.monotonic = (c.monotonic & 0xFFFFFFFF00000000ull) | ((c.monotonic + 1) & 0xFFFFFFFFull);
  *n = c.monotonic;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI Stall(UINTN us) {
  ENTER();
  c.Record("Stall", {{"Microseconds", std::to_string(us)}}, EFI_SUCCESS);
  c.AdvanceTime(us > UINT64_MAX / 1000 ? UINT64_MAX / 2 : us * 1000);
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI SetWatchdogTimer(UINTN timeout, UINT64 code, UINTN, CHAR16 *) {
  ENTER();
  c.Record("SetWatchdogTimer", {{"Timeout", std::to_string(timeout)}, {"Code", Hex(code)}}, EFI_SUCCESS);
  // A timeout too long to count in nanoseconds never expires.
  const uint64_t kNeverNs = UINT64_MAX / 2;
  if (!timeout) {
    c.watchdog_due = 0;
  } else if (timeout >= kNeverNs / 1000000000ull) {
    c.watchdog_due = kNeverNs;
  } else {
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
  EFI_STATUS st = EFI_SUCCESS;
  if (g && c.faults.ProtocolOpenFailure(*g, &st)) {
    if (i && at != EFI_OPEN_PROTOCOL_TEST_PROTOCOL) {
      *i = nullptr;
    }
    c.Record("OpenProtocol", {{"Handle", c.HandleText(h)}, {"Protocol", GuidText(*g)}, {"Injected", "yes"}}, st);
    return st;
  }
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
  EFI_STATUS st = (!d || !crc || !n) ? EFI_INVALID_PARAMETER : EFI_SUCCESS;
  if (!EFI_ERROR(st)) {
    *crc = Crc32(d, n);
  }
  c.Record("CalculateCrc32", {{"Size", std::to_string(n)}}, st);
  return st;
}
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

} // namespace

void FillBootServices(EFI_BOOT_SERVICES &b) {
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
}

} // namespace sim
