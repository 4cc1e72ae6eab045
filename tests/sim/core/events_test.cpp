// Events, TPLs, groups, timers and protocol notification cursors of the host firmware core.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/core/firmware.h"

namespace {

// Drives the firmware core's event, timer and notification services through the boot services
// table and judges them by the order of strings in one shared log. Make creates an event whose
// context is its name, and when the core runs the notification, LogNotify appends that name and
// the TPL of the moment. The notification functions receive no fixture pointer, so the log and the
// firmware are globals that SetUp resets before a test body. Time is the machine's virtual clock,
// which the tests move with Stall and WaitForEvent.
std::vector<std::string> gLog;
sim::Firmware *gFw = nullptr;

// Context is the name logged; the TPL the notification ran at is logged with it.
VOID EFIAPI LogNotify(EFI_EVENT, VOID *ctx) {
  // The context must be a C string, since building a std::string from null is undefined. The
  // events here created with a null context have no notification type, so they never come this
  // way. TPL_CALLBACK logs as 8 and TPL_NOTIFY as 16.
  gLog.push_back(std::string(static_cast<const char *>(ctx)) + "@" + std::to_string(gFw->Tpl()));
}

VOID EFIAPI CloseSelf(EFI_EVENT e, VOID *ctx) {
  LogNotify(e, ctx);
  gFw->BootServices()->CloseEvent(e);
}

constexpr EFI_GUID gGroup = {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr EFI_GUID gProto = {0x44444444, 0x5555, 0x6666, {8, 7, 6, 5, 4, 3, 2, 1}};

// googletest builds a new fixture for each test, so events, handles, TPL and clock start over with
// fw, while the two globals do not.
class EventsTest : public ::testing::Test {
protected:
  void SetUp() override {
    gLog.clear();
    gFw = &fw;
    bs = fw.BootServices();
  }
  // The name becomes the notification context by pointer, so it has to outlive the event, as the
  // literals passed here do. A failed creation is noted with EXPECT because ASSERT needs a
  // function returning void.
  EFI_EVENT Make(UINT32 type, EFI_TPL tpl, const char *name, const EFI_GUID *group = nullptr,
                 EFI_EVENT_NOTIFY fn = LogNotify) {
    EFI_EVENT e = nullptr;
    EXPECT_EQ(EFI_SUCCESS, bs->CreateEventEx(type, tpl, fn, name, group, &e));
    return e;
  }
  sim::Firmware fw;
  EFI_BOOT_SERVICES *bs = nullptr;
};

TEST_F(EventsTest, NotificationsRunByTplThenFifoOnceEachWhenTheTplDrops) {
  EFI_EVENT a = Make(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, "a");
  EFI_EVENT b = Make(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, "b");
  EFI_EVENT c = Make(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, "c");
  EFI_EVENT d = Make(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, "d");
  EFI_TPL old = bs->RaiseTPL(TPL_HIGH_LEVEL);
  EXPECT_EQ(TPL_APPLICATION, old);
  bs->SignalEvent(a);
  bs->SignalEvent(b);
  bs->SignalEvent(c);
  bs->SignalEvent(a); // signalled again before it ran: runs once
  bs->SignalEvent(d);
  bs->RestoreTPL(TPL_NOTIFY); // nothing above TPL_NOTIFY is queued; events close at most there
  bs->CloseEvent(d);          // closing removes the pending notification
  // An event waits until the TPL is below its own: b at 16 is not below 16 yet, and a and c lie
  // lower still.
  EXPECT_TRUE(gLog.empty());
  bs->RestoreTPL(old);
  EXPECT_EQ((std::vector<std::string>{"b@16", "a@8", "c@8"}), gLog);
  EXPECT_EQ(TPL_APPLICATION, fw.Tpl());
}

TEST_F(EventsTest, SignalRunsAtOnceBelowTheEventTplAndWaitsAtOrAboveIt) {
  EFI_EVENT a = Make(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, "a");
  bs->SignalEvent(a);
  EXPECT_EQ((std::vector<std::string>{"a@8"}), gLog);
  EFI_TPL old = bs->RaiseTPL(TPL_CALLBACK);
  bs->SignalEvent(a);
  EXPECT_EQ(1u, gLog.size());
  bs->RestoreTPL(old);
  EXPECT_EQ(2u, gLog.size());
  // A notification may close its own event.
  EFI_EVENT s = Make(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, "s", nullptr, CloseSelf);
  bs->SignalEvent(s);
  // The closed handle is used on purpose: the core must still recognise it, refuse it and record
  // one problem.
  EXPECT_EQ(EFI_INVALID_PARAMETER, bs->SignalEvent(s));
  ASSERT_EQ(1u, fw.trace().Problems().size());
  EXPECT_EQ("use of a closed event", fw.trace().Problems()[0]->Arg("Reason"));
}

TEST_F(EventsTest, CreateEventRejectsBadTypesAndTpls) {
  EFI_EVENT e;
  EXPECT_EQ(EFI_INVALID_PARAMETER, bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_APPLICATION, LogNotify, nullptr, &e));
  // A notification TPL has to lie strictly between TPL_APPLICATION and TPL_HIGH_LEVEL, so both
  // ends are refused.
  EXPECT_EQ(EFI_INVALID_PARAMETER, bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_HIGH_LEVEL, LogNotify, nullptr, &e));
  EXPECT_EQ(EFI_INVALID_PARAMETER, bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, nullptr, nullptr, &e));
  EXPECT_EQ(EFI_INVALID_PARAMETER,
            bs->CreateEvent(EVT_NOTIFY_SIGNAL | EVT_NOTIFY_WAIT, TPL_CALLBACK, LogNotify, nullptr, &e));
  EXPECT_EQ(EFI_INVALID_PARAMETER, bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, LogNotify, nullptr, nullptr));
  EXPECT_EQ(EFI_INVALID_PARAMETER,
            bs->CreateEventEx(EVT_SIGNAL_EXIT_BOOT_SERVICES, TPL_CALLBACK, LogNotify, nullptr, &gGroup, &e));
  // Without a notification type, neither the TPL nor the function matters, so zero and null are
  // accepted.
  EXPECT_EQ(EFI_SUCCESS, bs->CreateEvent(0, 0, nullptr, nullptr, &e));
}

TEST_F(EventsTest, SignallingOneGroupMemberSignalsTheWholeGroup) {
  EFI_EVENT a = Make(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, "a", &gGroup);
  Make(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, "b", &gGroup);
  Make(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, "outside");
  bs->SignalEvent(a);
  // b runs before a although a was the one signalled, because the higher TPL goes first.
  EXPECT_EQ((std::vector<std::string>{"b@16", "a@8"}), gLog);
  gLog.clear();
  fw.SignalGroup(gGroup); // as another driver would
  EXPECT_EQ((std::vector<std::string>{"b@16", "a@8"}), gLog);
  gLog.clear();
  // Installing a configuration table signals the group of its GUID.
  static UINT64 table = 1;
  EXPECT_EQ(EFI_SUCCESS, bs->InstallConfigurationTable(&gGroup, &table));
  EXPECT_EQ(2u, gLog.size());
}

TEST_F(EventsTest, ProtocolNotifyCursorsHandOutEachNewHandleOnce) {
  EFI_EVENT e1 = Make(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, "n1");
  EFI_EVENT e2 = Make(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, "n2");
  VOID *r1, *r2;
  ASSERT_EQ(EFI_SUCCESS, bs->RegisterProtocolNotify(&gProto, e1, &r1));
  EFI_HANDLE before = fw.InstallProtocol(nullptr, gProto, nullptr); // before r2: r2 never sees it
  ASSERT_EQ(EFI_SUCCESS, bs->RegisterProtocolNotify(&gProto, e2, &r2));
  // Raised to hold the notifications back, so both installations below fall into one pending
  // signal for each event.
  EFI_TPL old = bs->RaiseTPL(TPL_NOTIFY);
  static int i1, i2;
  EFI_HANDLE h1 = fw.InstallProtocol(nullptr, gProto, &i1);
  EFI_HANDLE h2 = fw.InstallProtocol(nullptr, gProto, &i2);
  bs->RestoreTPL(old);
  // Two installations while raised: each event ran once.
  EXPECT_EQ((std::vector<std::string>{"n1@8", "n1@8", "n2@8"}), gLog);

  EFI_HANDLE got;
  UINTN size = 0;
  // The failed size query must not move the cursor: the loop below still gets the handle "before"
  // first. It also leaves size at one handle for that loop.
  EXPECT_EQ(EFI_BUFFER_TOO_SMALL, bs->LocateHandle(ByRegisterNotify, nullptr, r1, &size, &got));
  EXPECT_EQ(sizeof(EFI_HANDLE), size);
  std::vector<EFI_HANDLE> seen;
  while (bs->LocateHandle(ByRegisterNotify, nullptr, r1, &size, &got) == EFI_SUCCESS) {
    seen.push_back(got);
  }
  EXPECT_EQ((std::vector<EFI_HANDLE>{before, h1, h2}), seen);
  VOID *iface = nullptr;
  // LocateProtocol moves the registration's cursor too. r2 starts after "before", so it yields i1,
  // then i2, then nothing.
  ASSERT_EQ(EFI_SUCCESS, bs->LocateProtocol(&gProto, r2, &iface));
  EXPECT_EQ(&i1, iface);
  ASSERT_EQ(EFI_SUCCESS, bs->LocateProtocol(&gProto, r2, &iface));
  EXPECT_EQ(&i2, iface);
  EXPECT_EQ(EFI_NOT_FOUND, bs->LocateProtocol(&gProto, r2, &iface));
  EXPECT_EQ(nullptr, iface);
  // A closed event takes its registration with it.
  bs->CloseEvent(e1);
  // Set again so that a short buffer cannot be the reason for the refusal.
  size = sizeof got;
  EXPECT_EQ(EFI_INVALID_PARAMETER, bs->LocateHandle(ByRegisterNotify, nullptr, r1, &size, &got));
}

TEST_F(EventsTest, TimersFireAsVirtualTimePassesAndNeverSleep) {
  EFI_EVENT once = Make(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, "once");
  EFI_EVENT tick = Make(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_NOTIFY, "tick");
  ASSERT_EQ(EFI_SUCCESS, bs->SetTimer(once, TimerRelative, 100000)); // 10 ms in 100 ns units
  ASSERT_EQ(EFI_SUCCESS, bs->SetTimer(tick, TimerPeriodic, 30000));  // every 3 ms
  uint64_t t0 = fw.machine().NowNs();
  // Stall takes microseconds. At 5 ms the 3 ms tick has fired once. At 15 ms it has fired at 3, 6,
  // 9, 12 and 15, the last exactly on the end of the stall, and the one-shot at 10.
  bs->Stall(5000);
  EXPECT_EQ(1, std::count(gLog.begin(), gLog.end(), "tick@16"));
  EXPECT_EQ(0, std::count(gLog.begin(), gLog.end(), "once@8"));
  bs->Stall(10000);
  EXPECT_EQ(5, std::count(gLog.begin(), gLog.end(), "tick@16"));
  EXPECT_EQ(1, std::count(gLog.begin(), gLog.end(), "once@8"));
  EXPECT_EQ(15000000u, fw.machine().NowNs() - t0);
  // With interrupts off the timer waits for the TPL to drop.
  gLog.clear();
  EFI_TPL old = bs->RaiseTPL(TPL_HIGH_LEVEL);
  // The clock goes from 15 to 19 ms, past the single tick due at 18.
  bs->Stall(4000);
  EXPECT_TRUE(gLog.empty());
  bs->RestoreTPL(old);
  EXPECT_EQ((std::vector<std::string>{"tick@16"}), gLog);
  bs->SetTimer(tick, TimerCancel, 0);
}

TEST_F(EventsTest, WaitForEventAdvancesToTheTimerAndRefusesRaisedTpl) {
  EFI_EVENT t = Make(EVT_TIMER, 0, nullptr);
  ASSERT_EQ(EFI_SUCCESS, bs->SetTimer(t, TimerRelative, 20000000)); // 2 s
  UINTN index = 9;
  uint64_t t0 = fw.machine().NowNs();
  ASSERT_EQ(EFI_SUCCESS, bs->WaitForEvent(1, &t, &index));
  EXPECT_EQ(0u, index);
  EXPECT_EQ(2000000000u, fw.machine().NowNs() - t0);
  // The wait consumed the signal, and a relative timer does not fire again.
  EXPECT_EQ(EFI_NOT_READY, bs->CheckEvent(t));
  EFI_TPL old = bs->RaiseTPL(TPL_CALLBACK);
  EXPECT_EQ(EFI_UNSUPPORTED, bs->WaitForEvent(1, &t, &index));
  bs->RestoreTPL(old);
  EFI_EVENT sig = Make(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, "s");
  EXPECT_EQ(EFI_INVALID_PARAMETER, bs->CheckEvent(sig));
  // Nothing can ever signal it: the boot hangs instead of spinning forever.
  EFI_EVENT never = Make(0, 0, nullptr);
  EXPECT_THROW(bs->WaitForEvent(1, &never, &index), sim::BootHung);
}

TEST_F(EventsTest, TplMisuseIsReportedNotObeyed) {
  EFI_TPL old = bs->RaiseTPL(TPL_NOTIFY);
  // Refused, the TPL stays at 16. The RestoreTPL to 8 further down is refused at TPL_APPLICATION,
  // which makes the second problem.
  bs->RaiseTPL(TPL_CALLBACK); // lowering through RaiseTPL
  EXPECT_EQ(TPL_NOTIFY, fw.Tpl());
  bs->RestoreTPL(old);
  bs->RestoreTPL(TPL_CALLBACK); // raising through RestoreTPL
  EXPECT_EQ(TPL_APPLICATION, fw.Tpl());
  EXPECT_EQ(2u, fw.trace().Problems().size());
}

} // namespace
