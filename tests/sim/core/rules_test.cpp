// The rules a real core holds drivers to: the TPL each service may be called at, timer
// interrupts at service calls and hardware accesses, what exit-boot-services notifications may
// do, pool alignment, Exit, and the driver model's disconnect, reinstall and lookup answers.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "sim/core/firmware.h"

extern "C" {
// The host HAL's way into the machine: what a driver's TSC read and pause are.
UINT64 SimMachineReadTsc(VOID);
VOID SimMachinePause(VOID);
}

namespace {

constexpr EFI_GUID gProto = {0x5c1e0001, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr EFI_GUID gChild = {0x5c1e0002, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr EFI_GUID gVendor = {0x5c1e0003, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr EFI_GUID gDriverBinding = {0x18a031ab, 0xb443, 0x4d1a, {0xa5, 0xc0, 0x0c, 0x09, 0x26, 0x1e, 0x9f, 0x71}};
constexpr EFI_GUID gExitBootServices = {0x27abf055, 0xb1b8, 0x4c26, {0x80, 0x48, 0x74, 0x8f, 0x37, 0xba, 0xa2, 0xdf}};

sim::Firmware *gFw = nullptr;

const sim::TraceRecord *LastProblem(sim::Firmware &fw) {
  auto p = fw.trace().Problems();
  return p.empty() ? nullptr : p.back();
}

// ---- the TPL restriction table

TEST(TplRules, AServiceAboveItsTplIsAProblemNamingCallerServiceAndTplAndEndsTheBoot) {
  struct Case {
    const char *service;
    EFI_TPL tpl;
    const char *tpl_name;
    std::function<void(EFI_BOOT_SERVICES *, EFI_RUNTIME_SERVICES *)> call;
  };
  static int iface;
  const Case cases[] = {
      {"AllocatePool", TPL_HIGH_LEVEL, "TPL_HIGH_LEVEL",
       [](EFI_BOOT_SERVICES *bs, EFI_RUNTIME_SERVICES *) {
         VOID *p;
         bs->AllocatePool(EfiBootServicesData, 16, &p);
       }},
      {"FreePool", TPL_HIGH_LEVEL, "TPL_HIGH_LEVEL",
       [](EFI_BOOT_SERVICES *bs, EFI_RUNTIME_SERVICES *) { bs->FreePool(nullptr); }},
      {"InstallProtocolInterface", TPL_HIGH_LEVEL, "TPL_HIGH_LEVEL",
       [](EFI_BOOT_SERVICES *bs, EFI_RUNTIME_SERVICES *) {
         EFI_HANDLE h = nullptr;
         bs->InstallProtocolInterface(&h, &gProto, EFI_NATIVE_INTERFACE, &iface);
       }},
      {"GetVariable", TPL_NOTIFY, "TPL_NOTIFY",
       [](EFI_BOOT_SERVICES *, EFI_RUNTIME_SERVICES *rt) {
         UINTN size = 0;
         rt->GetVariable((CHAR16 *)u"V", &gVendor, nullptr, &size, nullptr);
       }},
      {"SetVariable", TPL_NOTIFY, "TPL_NOTIFY",
       [](EFI_BOOT_SERVICES *, EFI_RUNTIME_SERVICES *rt) {
         rt->SetVariable((CHAR16 *)u"V", &gVendor, EFI_VARIABLE_BOOTSERVICE_ACCESS, 1, "x");
       }},
      {"GetTime", TPL_NOTIFY, "TPL_NOTIFY",
       [](EFI_BOOT_SERVICES *, EFI_RUNTIME_SERVICES *rt) {
         EFI_TIME t;
         rt->GetTime(&t, nullptr);
       }},
      {"ConnectController", TPL_NOTIFY, "TPL_NOTIFY",
       [](EFI_BOOT_SERVICES *bs, EFI_RUNTIME_SERVICES *) { bs->ConnectController(nullptr, nullptr, nullptr, FALSE); }},
      {"LoadImage", TPL_CALLBACK, "TPL_CALLBACK",
       [](EFI_BOOT_SERVICES *bs, EFI_RUNTIME_SERVICES *) {
         EFI_HANDLE h;
         bs->LoadImage(FALSE, gFw->CoreImageHandle(), nullptr, nullptr, 0, &h);
       }},
      {"ExitBootServices", TPL_CALLBACK, "TPL_CALLBACK",
       [](EFI_BOOT_SERVICES *bs, EFI_RUNTIME_SERVICES *) { bs->ExitBootServices(gFw->CoreImageHandle(), 0); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.service);
    sim::Firmware fw;
    gFw = &fw;
    fw.BootServices()->RaiseTPL(c.tpl);
    EXPECT_THROW(c.call(fw.BootServices(), fw.RuntimeServices()), sim::BootHung);
    const sim::TraceRecord *p = LastProblem(fw);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->Service, "TplRestriction");
    EXPECT_EQ(p->Caller, "platform");
    EXPECT_EQ(p->Arg("Service"), c.service);
    EXPECT_EQ(p->Arg("Tpl"), c.tpl_name);
  }
}

TEST(TplRules, CallsAtTheirLimitPassAndWaitForEventAboveItIsRefused) {
  sim::Firmware fw;
  EFI_BOOT_SERVICES *bs = fw.BootServices();
  EFI_RUNTIME_SERVICES *rt = fw.RuntimeServices();
  EFI_TPL old = bs->RaiseTPL(TPL_NOTIFY);
  VOID *p = nullptr;
  EXPECT_EQ(EFI_SUCCESS, bs->AllocatePool(EfiBootServicesData, 16, &p));
  EXPECT_EQ(EFI_SUCCESS, bs->FreePool(p));
  bs->RestoreTPL(TPL_CALLBACK);
  EXPECT_EQ(EFI_SUCCESS, rt->SetVariable((CHAR16 *)u"V", &gVendor, EFI_VARIABLE_BOOTSERVICE_ACCESS, 1, "x"));
  UINTN size = 0;
  EXPECT_EQ(EFI_BUFFER_TOO_SMALL, rt->GetVariable((CHAR16 *)u"V", &gVendor, nullptr, &size, nullptr));
  EXPECT_TRUE(fw.trace().Problems().empty());
  // WaitForEvent keeps the answer it is defined to give, and the call is a problem.
  EFI_EVENT e = nullptr;
  bs->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &e);
  UINTN index;
  EXPECT_EQ(EFI_UNSUPPORTED, bs->WaitForEvent(1, &e, &index));
  ASSERT_NE(LastProblem(fw), nullptr);
  EXPECT_EQ(LastProblem(fw)->Arg("Service"), "WaitForEvent");
  EXPECT_EQ(LastProblem(fw)->Arg("Tpl"), "TPL_CALLBACK");
  bs->RestoreTPL(old);
}

// ---- timer interrupts

int gTicks = 0;
bool gInside = false; // the routine under test is between its read and its write
int gTicksInside = 0; // ticks that ran while it was
int gShared = 0;      // what the routine and the timer callback both update
VOID EFIAPI CountTick(EFI_EVENT, VOID *) {
  gTicks++;
  gTicksInside += gInside;
  gShared++;
}

class TimerInterrupts : public ::testing::Test {
protected:
  void SetUp() override {
    gTicks = gTicksInside = gShared = 0;
    gInside = false;
    bs = fw.BootServices();
    ASSERT_EQ(EFI_SUCCESS, bs->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CountTick, nullptr, &timer));
  }
  // A driver's wait of `ms` on the TSC: read, pause, read again.
  void SpinMs(uint64_t ms, const std::function<void()> &each = nullptr) {
    const uint64_t end = SimMachineReadTsc() + fw.machine().TscHz() / 1000 * ms;
    while (SimMachineReadTsc() < end) {
      if (each) {
        each();
      }
      SimMachinePause();
    }
  }
  sim::Firmware fw;
  EFI_BOOT_SERVICES *bs = nullptr;
  EFI_EVENT timer = nullptr;
};

TEST_F(TimerInterrupts, APeriodicTimerRunsWhileADriverLoopsOverServicesAndTheTsc) {
  ASSERT_EQ(EFI_SUCCESS, bs->SetTimer(timer, TimerPeriodic, 10000)); // 1 ms
  const uint64_t start = fw.machine().NowNs();
  VOID *iface;
  // A service call alone lets no time pass.
  bs->LocateProtocol(&gProto, nullptr, &iface);
  EXPECT_EQ(start, fw.machine().NowNs());
  SpinMs(10, [&] { bs->LocateProtocol(&gProto, nullptr, &iface); });
  const uint64_t spun_ms = (fw.machine().NowNs() - start) / 1000000;
  EXPECT_GE(gTicks, 9);
  EXPECT_LE((uint64_t)gTicks, spun_ms);
  EXPECT_EQ(TPL_APPLICATION, fw.Tpl());
}

TEST_F(TimerInterrupts, ARoutineSharingDataWithATimerCallbackSeesItRunInTheMiddleUnlessItRaisesTheTpl) {
  ASSERT_EQ(EFI_SUCCESS, bs->SetTimer(timer, TimerPeriodic, 10000));
  // Read, wait on the hardware, write back: the callback's updates in between are lost.
  auto update = [&] {
    int v = gShared;
    gInside = true;
    SpinMs(3);
    gInside = false;
    gShared = v + 1;
  };
  update();
  EXPECT_GT(gTicksInside, 0);
  EXPECT_NE(gShared, gTicks + 1) << "the callback's updates were lost";
  // The same routine at TPL_CALLBACK: the callback waits until the TPL drops.
  gTicks = gTicksInside = gShared = 0;
  EFI_TPL old = bs->RaiseTPL(TPL_CALLBACK);
  update();
  EXPECT_EQ(0, gTicks);
  bs->RestoreTPL(old);
  EXPECT_EQ(1, gTicks); // ticks that came due while held are one signal
  EXPECT_EQ(0, gTicksInside);
  EXPECT_EQ(gShared, gTicks + 1);
}

TEST_F(TimerInterrupts, ADueTimerIsTakenAtTheNextServiceEntryThatItsTplAllows) {
  ASSERT_EQ(EFI_SUCCESS, bs->SetTimer(timer, TimerRelative, 10000));
  EFI_TPL old = bs->RaiseTPL(TPL_CALLBACK);
  fw.machine().AdvanceNs(2000000); // time passed with no interrupt point
  EXPECT_EQ(0, gTicks);
  VOID *iface;
  bs->LocateProtocol(&gProto, nullptr, &iface);
  EXPECT_EQ(0, gTicks);
  bs->RestoreTPL(old);
  EXPECT_EQ(1, gTicks);
  // At TPL_HIGH_LEVEL the interrupt itself is held.
  ASSERT_EQ(EFI_SUCCESS, bs->SetTimer(timer, TimerRelative, 10000));
  old = bs->RaiseTPL(TPL_HIGH_LEVEL);
  fw.machine().AdvanceNs(2000000);
  SimMachineReadTsc();
  EXPECT_EQ(1, gTicks);
  bs->RestoreTPL(old);
  EXPECT_EQ(2, gTicks);
  // With no service call, a hardware access is where it is taken.
  ASSERT_EQ(EFI_SUCCESS, bs->SetTimer(timer, TimerRelative, 10000));
  fw.machine().AdvanceNs(2000000);
  SimMachineReadTsc();
  EXPECT_EQ(3, gTicks);
  // A timer that comes due inside a service is taken on its way out.
  ASSERT_EQ(EFI_SUCCESS, bs->SetTimer(timer, TimerRelative, 0));
  EXPECT_EQ(4, gTicks);
}

TEST_F(TimerInterrupts, WithATimerPeriodAnExpiryIsNoticedOnTheNextTick) {
  fw.SetTimerPeriod(10000000); // 10 ms
  ASSERT_EQ(EFI_SUCCESS, bs->SetTimer(timer, TimerRelative, 10000));
  bs->Stall(9000);
  EXPECT_EQ(0, gTicks);
  bs->Stall(2000);
  EXPECT_EQ(1, gTicks);
  // A periodic timer of period 0 fires on every tick.
  bs->Stall(9000); // to the tick at 20 ms
  gTicks = 0;
  ASSERT_EQ(EFI_SUCCESS, bs->SetTimer(timer, TimerPeriodic, 0));
  bs->Stall(50000);
  EXPECT_EQ(5, gTicks);
}

// ---- ExitBootServices

VOID EFIAPI AllocatingExitNotify(EFI_EVENT, VOID *) {
  VOID *p;
  gFw->BootServices()->AllocatePool(EfiBootServicesData, 8, &p);
}
// Waits 3 ms on the TSC, as a driver's exit handler might.
VOID EFIAPI SpinningExitNotify(EFI_EVENT, VOID *) {
  const uint64_t end = SimMachineReadTsc() + gFw->machine().TscHz() / 1000 * 3;
  while (SimMachineReadTsc() < end) {
    SimMachinePause();
  }
}

UINTN MapKey(EFI_BOOT_SERVICES *bs) {
  UINTN size = 0, key = 0, desc = 0;
  UINT32 version = 0;
  bs->GetMemoryMap(&size, nullptr, &key, &desc, &version);
  std::vector<uint8_t> map(size);
  bs->GetMemoryMap(&size, reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(map.data()), &key, &desc, &version);
  return key;
}

TEST(ExitBootServicesRules, NotificationsMayNotAllocateAndTheTimerHasStopped) {
  {
    sim::Firmware fw;
    gFw = &fw;
    EFI_BOOT_SERVICES *bs = fw.BootServices();
    EFI_EVENT e;
    bs->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, AllocatingExitNotify, nullptr, &gExitBootServices, &e);
    EXPECT_THROW(bs->ExitBootServices(fw.CoreImageHandle(), MapKey(bs)), sim::BootHung);
    ASSERT_NE(LastProblem(fw), nullptr);
    EXPECT_EQ(LastProblem(fw)->Arg("Service"), "AllocatePool");
  }
  sim::Firmware fw;
  gFw = &fw;
  EFI_BOOT_SERVICES *bs = fw.BootServices();
  gTicks = 0;
  EFI_EVENT timer, e;
  bs->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_NOTIFY, CountTick, nullptr, &timer);
  bs->SetTimer(timer, TimerPeriodic, 10000);
  // A TPL_NOTIFY timer would interrupt this TPL_CALLBACK notification, were the timer running.
  bs->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, SpinningExitNotify, nullptr, &gExitBootServices, &e);
  ASSERT_EQ(EFI_SUCCESS, bs->ExitBootServices(fw.CoreImageHandle(), MapKey(bs)));
  EXPECT_EQ(0, gTicks);
  fw.AdvanceTime(5000000);
  SimMachineReadTsc();
  EXPECT_EQ(0, gTicks);
  EXPECT_TRUE(fw.trace().Problems().empty());
}

// ---- pool

TEST(PoolRules, BlocksAreAlignedToEightAndNeverToSixteen) {
  sim::Firmware fw;
  EFI_BOOT_SERVICES *bs = fw.BootServices();
  std::vector<VOID *> blocks;
  for (UINTN size : {1, 8, 15, 16, 17, 24, 31, 32, 100, 4096, 5000}) {
    VOID *p = nullptr;
    ASSERT_EQ(EFI_SUCCESS, bs->AllocatePool(EfiBootServicesData, size, &p));
    EXPECT_EQ(8u, reinterpret_cast<uintptr_t>(p) % 16) << size;
    blocks.push_back(p);
  }
  for (VOID *p : blocks) {
    EXPECT_EQ(EFI_SUCCESS, bs->FreePool(p));
  }
}

// ---- Exit

EFI_STATUS EFIAPI ExitRaised(EFI_HANDLE image, EFI_SYSTEM_TABLE *st) {
  st->BootServices->RaiseTPL(TPL_CALLBACK);
  static CHAR16 text[] = u"not pool";
  st->BootServices->Exit(image, EFI_ABORTED, sizeof text, text);
  return EFI_SUCCESS;
}

TEST(ExitRules, ExitAboveApplicationLevelAndExitDataNotFromPoolAreProblems) {
  sim::Firmware fw;
  EFI_HANDLE h = nullptr;
  ASSERT_EQ(EFI_SUCCESS, fw.LoadBuiltinImage("exiter", ExitRaised, &h));
  UINTN size = 1;
  CHAR16 *data = nullptr;
  EXPECT_EQ(EFI_ABORTED, fw.BootServices()->StartImage(h, &size, &data));
  std::vector<std::string> reasons;
  for (const sim::TraceRecord *p : fw.trace().Problems()) {
    if (p->Service == "Exit") {
      reasons.push_back(p->Arg("Reason"));
    }
  }
  EXPECT_EQ((std::vector<std::string>{"called above TPL_APPLICATION", "exit data not allocated from pool"}), reasons);
  EXPECT_EQ(nullptr, data); // not handed on for the caller to free
  EXPECT_EQ(0u, size);
  EXPECT_EQ(TPL_APPLICATION, fw.Tpl());
}

// ---- the driver model

// A bus driver: opens the controller by driver and for each child it makes.
struct BusDriver {
  EFI_STATUS(EFIAPI *Supported)(BusDriver *, EFI_HANDLE, EFI_DEVICE_PATH_PROTOCOL *);
  EFI_STATUS(EFIAPI *Start)(BusDriver *, EFI_HANDLE, EFI_DEVICE_PATH_PROTOCOL *);
  EFI_STATUS(EFIAPI *Stop)(BusDriver *, EFI_HANDLE, UINTN, EFI_HANDLE *);
  UINT32 Version;
  EFI_HANDLE ImageHandle;
  EFI_HANDLE DriverBindingHandle;
  // The test's own bookkeeping after the binding's members.
  std::vector<std::string> *log;
  EFI_HANDLE children[2];
  bool let_go;  // Stop of the controller closes its open
  VOID *opened; // the interface the last Start opened
};

EFI_STATUS EFIAPI BusSupported(BusDriver *, EFI_HANDLE, EFI_DEVICE_PATH_PROTOCOL *) {
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI BusStart(BusDriver *d, EFI_HANDLE ctl, EFI_DEVICE_PATH_PROTOCOL *) {
  VOID *i;
  EFI_STATUS st =
      gFw->BootServices()->OpenProtocol(ctl, &gProto, &i, d->DriverBindingHandle, ctl, EFI_OPEN_PROTOCOL_BY_DRIVER);
  d->opened = i;
  d->log->push_back("start " + sim::StatusText(st));
  return st;
}
EFI_STATUS EFIAPI BusStop(BusDriver *d, EFI_HANDLE ctl, UINTN n, EFI_HANDLE *kids) {
  std::string entry = "stop " + std::to_string(n);
  for (UINTN i = 0; i < n; i++) {
    entry += kids[i] == d->children[0] ? " c0" : kids[i] == d->children[1] ? " c1" : " ?";
    gFw->BootServices()->CloseProtocol(ctl, &gProto, d->DriverBindingHandle, kids[i]);
  }
  if (n == 0 && d->let_go) {
    gFw->BootServices()->CloseProtocol(ctl, &gProto, d->DriverBindingHandle, ctl);
  }
  d->log->push_back(entry);
  return EFI_SUCCESS;
}

class DriverModel : public ::testing::Test {
protected:
  void SetUp() override {
    gFw = &fw;
    bs = fw.BootServices();
    ctl = fw.InstallProtocol(nullptr, gProto, &iface);
    driver = {BusSupported, BusStart, BusStop, 0x10, nullptr, nullptr, &log, {nullptr, nullptr}, true, nullptr};
    EFI_HANDLE dh = nullptr;
    ASSERT_EQ(EFI_SUCCESS, bs->InstallProtocolInterface(&dh, &gDriverBinding, EFI_NATIVE_INTERFACE, &driver));
    driver.DriverBindingHandle = driver.ImageHandle = dh;
    VOID *i;
    ASSERT_EQ(EFI_SUCCESS, bs->OpenProtocol(ctl, &gProto, &i, dh, ctl, EFI_OPEN_PROTOCOL_BY_DRIVER));
  }
  void MakeChildren() {
    for (EFI_HANDLE &c : driver.children) {
      static int child_iface;
      c = fw.InstallProtocol(nullptr, gChild, &child_iface);
      VOID *i;
      ASSERT_EQ(EFI_SUCCESS, bs->OpenProtocol(ctl, &gProto, &i, driver.DriverBindingHandle, c,
                                              EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER));
    }
  }
  sim::Firmware fw;
  EFI_BOOT_SERVICES *bs = nullptr;
  int iface = 0, other = 0;
  EFI_HANDLE ctl = nullptr;
  BusDriver driver{};
  std::vector<std::string> log;
};

TEST_F(DriverModel, DisconnectStopsABusDriversChildrenFirstThenTheController) {
  MakeChildren();
  EXPECT_EQ(EFI_SUCCESS, bs->DisconnectController(ctl, driver.DriverBindingHandle, driver.children[0]));
  EXPECT_EQ((std::vector<std::string>{"stop 1 c0"}), log);
  log.clear();
  EXPECT_EQ(EFI_SUCCESS, bs->DisconnectController(ctl, nullptr, nullptr));
  EXPECT_EQ((std::vector<std::string>{"stop 1 c1", "stop 0"}), log);
}

TEST_F(DriverModel, AnUninstallTheDriverRefusesConnectsItAgain) {
  driver.let_go = false;
  EXPECT_EQ(EFI_ACCESS_DENIED, bs->UninstallProtocolInterface(ctl, &gProto, &iface));
  ASSERT_EQ(2u, log.size());
  EXPECT_EQ("stop 0", log[0]);
  EXPECT_EQ(0u, log[1].rfind("start", 0)) << log[1];
}

TEST_F(DriverModel, ReinstallDisconnectsReplacesAndReconnects) {
  EXPECT_EQ(EFI_SUCCESS, bs->ReinstallProtocolInterface(ctl, &gProto, &iface, &other));
  EXPECT_EQ(&other, fw.Interface(ctl, gProto));
  ASSERT_EQ(2u, log.size());
  EXPECT_EQ("stop 0", log[0]);
  EXPECT_EQ("start Success", log[1]);
  EXPECT_EQ(&other, driver.opened);
  // A driver that will not let go keeps the old interface, and is connected again.
  log.clear();
  driver.let_go = false;
  EXPECT_EQ(EFI_ACCESS_DENIED, bs->ReinstallProtocolInterface(ctl, &gProto, &other, &iface));
  EXPECT_EQ(&other, fw.Interface(ctl, gProto));
  EXPECT_EQ("stop 0", log.at(0));
}

TEST_F(DriverModel, LocateHandleAnswersASizeProbeWithoutABuffer) {
  fw.InstallProtocol(nullptr, gProto, &other);
  UINTN size = sizeof(EFI_HANDLE);
  EXPECT_EQ(EFI_BUFFER_TOO_SMALL, bs->LocateHandle(ByProtocol, &gProto, nullptr, &size, nullptr));
  EXPECT_EQ(2 * sizeof(EFI_HANDLE), size);
  EXPECT_EQ(EFI_INVALID_PARAMETER, bs->LocateHandle(ByProtocol, &gProto, nullptr, &size, nullptr));
  EFI_HANDLE found[2];
  EXPECT_EQ(EFI_SUCCESS, bs->LocateHandle(ByProtocol, &gProto, nullptr, &size, found));
  EXPECT_EQ(ctl, found[0]);
}

} // namespace
