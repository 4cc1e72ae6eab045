// What keeps a native image from taking the host process down with it: calls into images that
// can be left from the trap handler when the image's own frames cannot be unwound (its stack
// pointer is garbage, or it ran off the end of the stack), the alternate stack the handler runs
// on so that a fault on a bad stack still reaches it, and the watchdog on host CPU time.
#include <pthread.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "sim/core/native.h"

namespace sim {
namespace {

struct EscapePoint {
  sigjmp_buf env;
  EscapePoint *outer;
};
EscapePoint *g_escape = nullptr; // the innermost call into an image
std::exception_ptr g_escaped;

std::atomic<uint64_t> g_crossings{0};

// Big enough for the handler: it decodes with Capstone and serves devices from the model.
constexpr size_t kAltStackBytes = 1u << 20;
// What a stack must still have below the stack pointer for the unwinder to run on it.
constexpr uint64_t kStackReserve = 64u << 10;

struct ThreadStack {
  pid_t tid = 0;
  uint64_t lo = 0, hi = 0;
};
ThreadStack g_stack;

timer_t g_timer;
bool g_timer_made = false, g_timer_running = false;
uint64_t g_seen_crossings = 0, g_stuck_ns = 0;

pid_t ThreadId() {
  return (pid_t)syscall(SYS_gettid);
}

} // namespace

void GuardedCall(void (*fn)(void *), void *ctx) {
  EscapePoint point;
  point.outer = g_escape;
  // The mask is not saved (that would be a system call on every call into an image): the
  // handler unblocks its signals itself before it jumps here.
  if (sigsetjmp(point.env, 0) != 0) {
    g_escape = point.outer;
    std::exception_ptr e = g_escaped;
    g_escaped = nullptr;
    std::rethrow_exception(e);
  }
  g_escape = &point;
  try {
    fn(ctx);
  } catch (...) {
    g_escape = point.outer;
    throw;
  }
  g_escape = point.outer;
}

bool NativeCanEscape() {
  return g_escape != nullptr;
}

void NativeEscape(std::exception_ptr e) {
  g_escaped = std::move(e);
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kNativeSignals) {
    sigaddset(&set, sig);
  }
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  siglongjmp(g_escape->env, 1);
}

void NoteFirmwareCrossing() {
  g_crossings.fetch_add(1, std::memory_order_relaxed);
}

bool NativeStackUsable(uint64_t rsp) {
  if (g_stack.tid != ThreadId()) {
    return true; // a thread the traps were not set up on: nothing known about its stack
  }
  return rsp >= g_stack.lo + kStackReserve && rsp <= g_stack.hi;
}

uint64_t NativeStackFloor() {
  // Twice the unwinder's reserve: the model runs on this stack too.
  return g_stack.tid == ThreadId() ? g_stack.lo + 2 * kStackReserve : 0;
}

bool NativeStackOverflow(uint64_t address) {
  return g_stack.tid == ThreadId() && address < g_stack.lo + kStackReserve && address + (64u << 20) >= g_stack.lo;
}

bool PrepareNativeThread(std::string *why) {
  stack_t now{};
  if (sigaltstack(nullptr, &now) == 0 && (now.ss_flags & SS_DISABLE)) {
    // Kept for the life of the thread: the handler may run on it at any trap.
    void *p = mmap(nullptr, kAltStackBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
      *why = "no memory for the trap handler's stack";
      return false;
    }
    stack_t alt{};
    alt.ss_sp = p;
    alt.ss_size = kAltStackBytes;
    if (sigaltstack(&alt, nullptr) != 0) {
      munmap(p, kAltStackBytes);
      *why = std::string("the trap handler's stack cannot be set (sigaltstack: ") + std::strerror(errno) + ")";
      return false;
    }
  }
  if (g_stack.tid != ThreadId()) {
    pthread_attr_t attr;
    void *addr = nullptr;
    size_t size = 0;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      pthread_attr_getstack(&attr, &addr, &size);
      pthread_attr_destroy(&attr);
    }
    g_stack.tid = ThreadId();
    g_stack.lo = (uint64_t)(uintptr_t)addr;
    g_stack.hi = g_stack.lo + size;
  }
  return true;
}

void StartNativeWatchdog() {
  if (!g_timer_made) {
    struct sigevent sev {};
    sev.sigev_notify = SIGEV_THREAD_ID;
    sev.sigev_signo = kNativeWatchdogSignal;
    sev._sigev_un._tid = ThreadId();
    if (timer_create(CLOCK_THREAD_CPUTIME_ID, &sev, &g_timer) != 0) {
      return; // no watchdog on this host: a spinning image then hangs as it would without one
    }
    g_timer_made = true;
  }
  struct itimerspec its {};
  its.it_value.tv_nsec = (long)kNativeWatchdogTickNs;
  its.it_interval.tv_nsec = (long)kNativeWatchdogTickNs;
  timer_settime(g_timer, 0, &its, nullptr);
  g_timer_running = true;
  g_stuck_ns = 0;
}

void StopNativeWatchdog() {
  if (g_timer_running) {
    struct itimerspec off {};
    timer_settime(g_timer, 0, &off, nullptr);
    g_timer_running = false;
  }
}

bool NativeWatchdogExpired(bool in_image, uint64_t budget_ns) {
  uint64_t crossings = g_crossings.load(std::memory_order_relaxed);
  if (!in_image || crossings != g_seen_crossings) {
    g_seen_crossings = crossings;
    g_stuck_ns = 0;
    if (!in_image) {
      return false;
    }
  }
  g_stuck_ns += kNativeWatchdogTickNs;
  if (g_stuck_ns < budget_ns) {
    return false;
  }
  g_stuck_ns = 0;
  return true;
}

} // namespace sim
