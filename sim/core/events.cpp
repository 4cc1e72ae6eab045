// Events, task priority levels, event groups and timers on the virtual clock.
//
// Notifications are queued per TPL and run when the TPL drops below theirs: highest TPL first,
// first signalled first within a TPL, each at its own TPL. A notify-signal event signalled again
// before its notification ran runs once. Timers fire as virtual time passes (Stall, waits);
// nothing sleeps. A timer that came due is noticed at the next instant the processor can take
// an interrupt: a boot service entry or return, a driver's hardware access, a pause. With a
// timer period set, expiries are noticed only on its ticks. At TPL_HIGH_LEVEL timer
// "interrupts" are held until the TPL drops.
#include <algorithm>
#include <cstdio>
#include <optional>

#include "sim/core/core.h"
#include "sim/core/native.h"
#include "sim/core/service_entry.h"

namespace sim {
namespace {

constexpr EFI_GUID gVirtualAddressChangeGroup = {
    0x13fa7698, 0xc831, 0x49c7, {0x87, 0xea, 0x8f, 0x43, 0xfc, 0xc2, 0x51, 0x96}};
constexpr uint64_t kTimerTickNs = 1000000;                    // a zero period means every tick
constexpr uint64_t kMaxWaitNs = 24ull * 3600 * 1000000000ull; // a wait longer than this hangs the boot

std::string Num(uint64_t v) {
  return std::to_string(v);
}

// The machine asks at every hardware access of a driver whether the boot in progress has a
// timer interrupt to take.
bool TickPending() {
  return g_core && g_core->TimerPending();
}
void TakeTick() {
  if (Core *c = CurrentCore()) {
    c->FireDueTimers();
  }
}

} // namespace

uint64_t Core::TickNs() const {
  return timer_period_ns ? timer_period_ns : kTimerTickNs;
}

uint64_t Core::NoticedAt(uint64_t due) const {
  if (!timer_period_ns) {
    return due;
  }
  uint64_t ticks = due / timer_period_ns + (due % timer_period_ns != 0);
  return ticks > UINT64_MAX / timer_period_ns ? UINT64_MAX : ticks * timer_period_ns;
}

void Core::RecomputeNextDue() {
  next_due = UINT64_MAX;
  if (timers_stopped) {
    return;
  }
  for (auto &[id, e] : events) {
    if (e->timer_armed) {
      next_due = std::min(next_due, NoticedAt(e->due_ns));
    }
  }
}

// Looks the pointer up before reading through it, so a foreign handle is not dereferenced. Null
// and unknown handles give nullptr; a closed event also records a problem.
CoreEvent *Core::AsEvent(EFI_EVENT e) {
  auto *ev = static_cast<CoreEvent *>(e);
  if (!ev || !event_ids.count(ev)) {
    if (ev && closed_set.count(ev)) {
      Problem("Event", {{"Reason", "use of a closed event"}});
    }
    return nullptr;
  }
  return ev;
}

// A refused raise changes nothing and returns the current level, so a caller that later restores
// the returned value stays where it was.
EFI_TPL Core::RaiseTPL(EFI_TPL t) {
  EFI_TPL old = tpl;
  if (t < tpl || t > TPL_HIGH_LEVEL) {
    Problem("RaiseTPL", {{"NewTpl", Num(t)},
                         {"Current", Num(tpl)},
                         {"Reason", t < tpl ? "below the current TPL" : "above TPL_HIGH_LEVEL"}});
    return old;
  }
  Record("RaiseTPL", {{"NewTpl", Num(t)}, {"Old", Num(old)}});
  tpl = t;
  return old;
}

void Core::RestoreTPL(EFI_TPL t) {
  if (t > tpl) {
    Problem("RestoreTPL", {{"OldTpl", Num(t)}, {"Current", Num(tpl)}, {"Reason", "above the current TPL"}});
    return;
  }
  Record("RestoreTPL", {{"OldTpl", Num(t)}, {"From", Num(tpl)}});
  // FireDueTimers returns at once at TPL_HIGH_LEVEL, so the level first drops by one. At that
  // level the expired timers only get queued; the Dispatch below then runs them together with
  // whatever was already waiting above t.
  if (t < TPL_HIGH_LEVEL && tpl == TPL_HIGH_LEVEL) {
    tpl = TPL_HIGH_LEVEL - 1; // timers held while interrupts were off come due now
    FireDueTimers();
  }
  // Dispatch sets tpl to t when it has finished, so the level is not assigned here.
  Dispatch(t);
}

void Core::Queue(CoreEvent *e) {
  if (e->queued) {
    return;
  }
  e->queued = true;
  queue[e->tpl].push_back(e);
}

void Core::Dispatch(EFI_TPL floor) {
  for (;;) {
    int level = -1;
    for (int l = TPL_HIGH_LEVEL; l > (int)floor; l--) {
      if (!queue[l].empty()) {
        level = l;
        break;
      }
    }
    if (level < 0) {
      break;
    }
    CoreEvent *e = queue[level].front();
    queue[level].pop_front();
    e->queued = false;
    if (e->type & EVT_NOTIFY_SIGNAL) {
      e->signaled = false;
    }
    tpl = (EFI_TPL)level;
    Record("Notify", {{"Event", Num(e->id)}, {"Tpl", Num((uint64_t)level)}, {"Owner", e->owner}});
    EFI_EVENT_NOTIFY fn = e->fn;
    void *ctx = e->ctx;
    CoreImage *img = ImageAt(reinterpret_cast<const void *>(fn));
    const std::string saved_caller = caller;
    try {
      BootRecorder::Scoped span(recorder(), img ? img->name : e->owner,
                                e->has_group            ? "notification of group " + GuidText(e->group)
                                : (e->type & EVT_TIMER) ? std::string("timer notification")
                                                        : "notification of event " + Num(e->id),
                                "notification");
      CallIntoImage([&] {
        Scope s(*this, img ? img->name : e->owner);
        fn(e, ctx); // may close its own event: e is not touched after this
      });
    } catch (...) {
      caller = saved_caller; // an image stopped from the trap handler left its frames behind
      throw;
    }
    if (tpl != (EFI_TPL)level) {
      Problem("Notify", {{"Tpl", Num((uint64_t)level)},
                         {"ReturnedAt", Num(tpl)},
                         {"Reason", "notification returned at another TPL"}});
      tpl = (EFI_TPL)level;
    }
  }
  tpl = floor;
}

EFI_STATUS Core::CreateEventEx(UINT32 type, EFI_TPL t, EFI_EVENT_NOTIFY fn, const void *ctx, const EFI_GUID *group,
                               EFI_EVENT *event) {
  const char *service = group ? "CreateEventEx" : "CreateEvent";
  auto rec = [&](EFI_STATUS st, uint64_t id) {
    Record(
        service,
        {{"Type", Hex(type)}, {"Tpl", Num(t)}, {"Group", group ? GuidText(*group) : ""}, {"Event", id ? Num(id) : ""}},
        st);
    return st;
  };
  if (!event) {
    return rec(EFI_INVALID_PARAMETER, 0);
  }
  *event = nullptr;
  const EFI_GUID *g = group;
  if (type == EVT_SIGNAL_EXIT_BOOT_SERVICES || type == EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE) {
    if (group) {
      return rec(EFI_INVALID_PARAMETER, 0);
    }
    g = type == EVT_SIGNAL_EXIT_BOOT_SERVICES ? &gExitBootServicesGroup : &gVirtualAddressChangeGroup;
  } else {
    const UINT32 known = EVT_TIMER | EVT_RUNTIME | EVT_NOTIFY_WAIT | EVT_NOTIFY_SIGNAL;
    if (type & ~known) {
      return rec(EFI_INVALID_PARAMETER, 0);
    }
    if ((type & EVT_NOTIFY_WAIT) && (type & EVT_NOTIFY_SIGNAL)) {
      return rec(EFI_INVALID_PARAMETER, 0);
    }
  }
  if (type & (EVT_NOTIFY_WAIT | EVT_NOTIFY_SIGNAL)) {
    if (!fn || t <= TPL_APPLICATION || t >= TPL_HIGH_LEVEL) {
      return rec(EFI_INVALID_PARAMETER, 0);
    }
  }
  auto e = std::make_unique<CoreEvent>();
  e->id = next_event_id++;
  e->type = type;
  e->tpl = (type & (EVT_NOTIFY_WAIT | EVT_NOTIFY_SIGNAL)) ? t : TPL_APPLICATION;
  e->fn = fn;
  e->ctx = const_cast<void *>(ctx);
  if (g) {
    e->has_group = true;
    e->group = *g;
  }
  e->owner = caller;
  CoreEvent *raw = e.get();
  event_ids[raw] = raw->id;
  events[raw->id] = std::move(e);
  *event = raw;
  return rec(EFI_SUCCESS, raw->id);
}

namespace {

// Signals one event: its notification is queued unless it already is.
void SignalOne(Core &c, CoreEvent *e) {
  if (e->signaled) {
    return;
  }
  e->signaled = true;
  if (e->type & EVT_NOTIFY_SIGNAL) {
    c.Queue(e);
  }
}

} // namespace

EFI_STATUS Core::SignalEvent(EFI_EVENT event) {
  CoreEvent *e = AsEvent(event);
  if (!e) {
    Record("SignalEvent", {{"Event", Hex((uint64_t)event)}}, EFI_INVALID_PARAMETER);
    return EFI_INVALID_PARAMETER;
  }
  Record("SignalEvent", {{"Event", Num(e->id)}, {"Group", e->has_group ? GuidText(e->group) : ""}}, EFI_SUCCESS);
  EFI_TPL old = tpl;
  // Every group member is queued before the first notification runs. A notification may create or
  // close events, which must not happen while the loop walks the map.
  tpl = TPL_HIGH_LEVEL;
  if (e->has_group) {
    EFI_GUID g = e->group;
    for (auto &[id, m] : events) {
      if (m->has_group && GuidEq(m->group, g)) {
        SignalOne(*this, m.get());
      }
    }
  } else {
    SignalOne(*this, e);
  }
  tpl = old;
  // Members at or below the caller's TPL stay queued until the level drops beneath theirs.
  Dispatch(old);
  return EFI_SUCCESS;
}

// Signals a group without needing an event that belongs to it.
void Core::SignalGroupMembers(const EFI_GUID &group) {
  EFI_TPL old = tpl;
  tpl = TPL_HIGH_LEVEL;
  for (auto &[id, m] : events) {
    if (m->has_group && GuidEq(m->group, group)) {
      SignalOne(*this, m.get());
    }
  }
  tpl = old;
  Dispatch(old);
}

EFI_STATUS Core::CloseEvent(EFI_EVENT event) {
  CoreEvent *e = AsEvent(event);
  if (!e) {
    Record("CloseEvent", {{"Event", Hex((uint64_t)event)}}, EFI_INVALID_PARAMETER);
    return EFI_INVALID_PARAMETER;
  }
  Record("CloseEvent", {{"Event", Num(e->id)}}, EFI_SUCCESS);
  // A notification still pending is dropped with its event, or Dispatch would later run it.
  if (e->queued) {
    auto &q = queue[e->tpl];
    q.erase(std::remove(q.begin(), q.end(), e), q.end());
  }
  registrations.erase(std::remove_if(registrations.begin(), registrations.end(),
                                     [&](const std::unique_ptr<Registration> &r) { return r->event == e; }),
                      registrations.end());
  uint64_t id = e->id;
  event_ids.erase(e);
  e->timer_armed = false;
  closed_set.insert(e);
  // The object is kept, not freed, so a late use is still recognised through closed_set, and code
  // holding the pointer across a notification, such as CheckEvent, can still read its id.
  closed_events.push_back(std::move(events[id]));
  events.erase(id);
  return EFI_SUCCESS;
}

EFI_STATUS Core::CheckEvent(EFI_EVENT event) {
  CoreEvent *e = AsEvent(event);
  auto rec = [&](EFI_STATUS st) {
    Record("CheckEvent", {{"Event", e ? Num(e->id) : Hex((uint64_t)event)}}, st);
    return st;
  };
  if (!e || (e->type & EVT_NOTIFY_SIGNAL)) {
    return rec(EFI_INVALID_PARAMETER);
  }
  // Overdue timers are signalled first, so an event whose time has come counts as ready in this
  // call.
  FireDueTimers();
  if (!AsEvent(event)) {
    return rec(EFI_INVALID_PARAMETER); // a timer notification closed it
  }
  if (!e->signaled && (e->type & EVT_NOTIFY_WAIT)) {
    EFI_TPL old = tpl;
    tpl = TPL_HIGH_LEVEL;
    // The notification gets its chance to signal the event. It runs here only if its TPL is above
    // the caller's; otherwise it stays queued and the answer is not ready.
    Queue(e);
    tpl = old;
    Dispatch(old);
    if (!AsEvent(event)) {
      return rec(EFI_NOT_READY);
    }
  }
  if (e->signaled) {
    // A successful check consumes the signal.
    e->signaled = false;
    return rec(EFI_SUCCESS);
  }
  return rec(EFI_NOT_READY);
}

EFI_STATUS Core::WaitForEvent(UINTN count, EFI_EVENT *list, UINTN *index) {
  Record("WaitForEvent", {{"Count", Num(count)}});
  if (!count || !list || !index) {
    return EFI_INVALID_PARAMETER;
  }
  if (tpl != TPL_APPLICATION) {
    return EFI_UNSUPPORTED;
  }
  const uint64_t start = machine().NowNs();
  BootRecorder::Scoped span(recorder(), caller, "WaitForEvent", "wait");
  for (uint64_t rounds = 0;; rounds++) {
    for (UINTN i = 0; i < count; i++) {
      EFI_STATUS st = CheckEvent(list[i]);
      if (st != EFI_NOT_READY) {
        *index = i;
        return st;
      }
    }
    bool more = false;
    if (idle) {
      more = idle();
      bool ready = false;
      for (UINTN i = 0; i < count && !ready; i++) {
        CoreEvent *e = AsEvent(list[i]);
        ready = e && e->signaled;
      }
      if (ready) {
        continue;
      }
    }
    RecomputeNextDue();
    uint64_t next = next_due;
    uint64_t now = machine().NowNs();
    if (next != UINT64_MAX) {
      AdvanceTime(next > now ? next - now : 0);
    } else if (more) {
      AdvanceTime(TickNs());
    } else {
      Problem("WaitForEvent", {{"Reason", "no event can ever be signalled"}});
      throw BootHung{"WaitForEvent: no event can ever be signalled"};
    }
    if (machine().NowNs() - start > kMaxWaitNs || rounds > 10000000) {
      Problem("WaitForEvent", {{"Reason", "waited a day of virtual time"}});
      throw BootHung{"WaitForEvent: waited a day of virtual time"};
    }
  }
}

EFI_STATUS Core::SetTimer(EFI_EVENT event, EFI_TIMER_DELAY type, UINT64 trigger) {
  CoreEvent *e = AsEvent(event);
  auto rec = [&](EFI_STATUS st) {
    Record("SetTimer",
           {{"Event", e ? Num(e->id) : Hex((uint64_t)event)}, {"Type", Num(type)}, {"TriggerTime", Num(trigger)}}, st);
    return st;
  };
  if (!e || !(e->type & EVT_TIMER) || type > TimerRelative) {
    return rec(EFI_INVALID_PARAMETER);
  }
  e->timer_armed = false;
  if (type == TimerCancel) {
    return rec(EFI_SUCCESS);
  }
  uint64_t ns = trigger > UINT64_MAX / 100 ? UINT64_MAX / 2 : trigger * 100;
  e->timer_armed = true;
  if (type == TimerPeriodic) {
    e->period_ns = ns ? ns : TickNs();
    e->due_ns = machine().NowNs() + e->period_ns;
  } else {
    e->period_ns = 0;
    e->due_ns = machine().NowNs() + ns;
  }
  if (!timers_stopped) {
    next_due = std::min(next_due, NoticedAt(e->due_ns));
  }
  SetInterruptSource({TickPending, TakeTick});
  return rec(EFI_SUCCESS);
}

void Core::FireDueTimers() {
  if (tpl >= TPL_HIGH_LEVEL || timers_stopped) {
    return;
  }
  const uint64_t now = machine().NowNs();
  if (now < next_due) {
    return; // nothing can be due before the earliest armed timer
  }
  std::vector<CoreEvent *> due;
  for (auto &[id, e] : events) {
    if (e->timer_armed && NoticedAt(e->due_ns) <= now) {
      due.push_back(e.get());
    }
  }
  if (due.empty()) {
    RecomputeNextDue();
    return;
  }
  std::stable_sort(due.begin(), due.end(), [](CoreEvent *a, CoreEvent *b) { return a->due_ns < b->due_ns; });
  EFI_TPL old = tpl;
  tpl = TPL_HIGH_LEVEL;
  for (CoreEvent *e : due) {
    if (e->period_ns) {
      uint64_t behind = (now - std::min(now, e->due_ns)) / e->period_ns + 1;
      e->due_ns += behind * e->period_ns;
    } else {
      e->timer_armed = false;
    }
    if (e->has_group) {
      for (auto &[id, m] : events) {
        if (m->has_group && GuidEq(m->group, e->group)) {
          SignalOne(*this, m.get());
        }
      }
    } else {
      SignalOne(*this, e);
    }
  }
  RecomputeNextDue();
  tpl = old;
  Dispatch(old);
}

void Firmware::SetTimerPeriod(uint64_t ns) {
  core_->timer_period_ns = ns;
  core_->RecomputeNextDue();
}

void Core::AdvanceTime(uint64_t ns) {
  const uint64_t target = machine().NowNs() + ns;
  // A wait's own passes of time are part of the wait.
  bool stall = recorder().Category() != "wait" || recorder().Track() != caller;
  std::optional<BootRecorder::Scoped> span;
  if (stall) {
    span.emplace(recorder(), caller, "Stall", "stall");
  }
  for (;;) {
    uint64_t now = machine().NowNs();
    if (tpl >= TPL_HIGH_LEVEL) { // interrupts off: time passes, timers wait for the TPL to drop
      if (target > now) {
        machine().AdvanceNs(target - now);
      }
      return;
    }
    uint64_t next = timers_stopped ? UINT64_MAX : next_due;
    if (watchdog_due) {
      next = std::min(next, watchdog_due);
    }
    if (next > target) {
      if (target > now) {
        machine().AdvanceNs(target - now);
      }
      return;
    }
    if (next > now) {
      machine().AdvanceNs(next - now);
    }
    if (watchdog_due && machine().NowNs() >= watchdog_due) {
      watchdog_due = 0;
      Problem("Watchdog", {{"Reason", "watchdog timer expired"}});
      DoReset(EfiResetCold, EFI_TIMEOUT, 0, nullptr);
    }
    FireDueTimers();
  }
}

} // namespace sim
