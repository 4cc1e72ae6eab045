// Native images: mapping, and the traps that serve their hardware instructions.
//
// In a Linux process port I/O and MSR instructions fault (#GP), the MMIO windows are reserved
// without access so loads and stores there fault, and PR_SET_TSC makes RDTSC fault. CPUID and
// PAUSE cannot be made to fault, so the loader replaces each by UD2 (same length) and serves
// the invalid-opcode trap with the original instruction. The handler decodes the instruction
// with Capstone, performs it on the machine model and resumes after it. What the model cannot
// serve ends the boot (BootHung) naming the instruction and its place in the image, as a problem
// of the boot. Inside a call into an image (CallIntoImage) it is raised from there; otherwise it
// is raised from a frame made to look called by the faulting instruction, so it unwinds through
// the native frames with their own unwind data. A device that ends the boot from an instruction
// (a reset) does the latter whenever the stack allows it. The handler runs on its own stack, so
// a fault on a bad stack or a stack overflow reaches it too.
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <ucontext.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "sim/core/native.h"
#include "sim/core/core.h"
#include "sim/core/firmware.h"
#include "sim/machine/machine.h"
#include "sim/machine/instruction.h"

#ifndef MAP_FIXED_NOREPLACE
#define MAP_FIXED_NOREPLACE 0x100000
#endif

extern "C" void __register_frame(void *);
extern "C" void __deregister_frame(void *);

namespace sim {

namespace {

constexpr uint64_t kTrapFlag = 0x100;
constexpr int kGreg[16] = {REG_RAX, REG_RCX, REG_RDX, REG_RBX, REG_RSP, REG_RBP, REG_RSI, REG_RDI,
                           REG_R8,  REG_R9,  REG_R10, REG_R11, REG_R12, REG_R13, REG_R14, REG_R15};

struct Window {
  uint64_t base, size;
};
constexpr Window kWindows[] = {{kPciExpressBase, (uint64_t)kPciExpressBuses << 20}, {kSidebandBase, kSidebandSize}};

std::vector<NativeImage *> g_images;
struct sigaction g_old[NSIG];
bool g_installed = false, g_windows = false;
bool g_rearm_tsc = false; // a host RDTSC is being single-stepped with the TSC enabled
std::exception_ptr g_pending;

// Code and data of images the core unloaded, kept inaccessible so that whatever still reaches
// them ends the boot: the image, and the return address or instruction that reached it.
struct Gone {
  uintptr_t lo, hi;
  std::string name;
};
std::vector<Gone> g_gone;
struct GoneTouch {
  std::string name;
  uint64_t from = 0;
  bool call = false;
} g_gone_touch;

const Gone *FindGone(uint64_t a) {
  for (const Gone &g : g_gone) {
    if (a >= g.lo && a < g.hi) {
      return &g;
    }
  }
  return nullptr;
}

std::string Addr(uint64_t v) {
  char b[24];
  std::snprintf(b, sizeof b, "0x%llX", (unsigned long long)v);
  return b;
}

bool InWindow(uint64_t a) {
  for (const Window &w : kWindows) {
    if (a >= w.base && a - w.base < w.size) {
      return true;
    }
  }
  return false;
}

// Raised in place of the faulting instruction: see Redirect.
[[noreturn]] __attribute__((noinline, force_align_arg_pointer)) void RaisePending() {
  std::exception_ptr e = g_pending;
  g_pending = nullptr;
  std::rethrow_exception(e);
}

// Entered in place of code that touched an unloaded image, as if called from there.
[[noreturn]] __attribute__((noinline, force_align_arg_pointer)) void TouchedGone() {
  GoneTouch t = g_gone_touch;
  Firmware *fw = Firmware::Current();
  std::string caller = fw ? fw->CallerName(reinterpret_cast<const void *>(t.from)) : "platform";
  std::string what = t.call ? "call into unloaded image " : "access to unloaded image ";
  if (fw) {
    fw->Problem("UnloadedImage", {{"Image", t.name},
                                  {"Caller", caller},
                                  {"Reason", t.call ? "call into an unloaded image" : "access to an unloaded image"}});
  }
  throw BootHung{what + t.name + " by " + caller};
}

// A timer interrupt taken by native code: entered as if the interrupted instruction called it,
// it keeps every register and the flags, runs what is due, and returns to the next instruction.
extern "C" void SimTakeNativeInterrupt() {
  TakeInterrupt();
}
// base is where the frame the stub returns through begins: 8 when the interrupted code has
// unwind data (the stub returns into it), 16 in a leaf without any, whose own return address
// lies above the pushed resume address, so an exception skips the leaf as if it tail-called.
asm(R"(
  # Both ways into the firmware keep the vector registers in 256 bytes on an aligned stack.
  .macro SIM_SAVE_XMM
  .irp n, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15
  movdqa %xmm\n, \n*16(%rsp)
  .endr
  .endm
  .macro SIM_RESTORE_XMM
  .irp n, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15
  movdqa \n*16(%rsp), %xmm\n
  .endr
  .endm
  .macro SIM_INTERRUPT_STUB name, base
  .text
  .p2align 4
  .type \name, @function
\name:
  .cfi_startproc
  .cfi_def_cfa_offset \base
  pushfq
  .cfi_adjust_cfa_offset 8
  pushq %rax
  .cfi_adjust_cfa_offset 8
  .cfi_offset %rax, -(\base + 16)
  pushq %rcx
  .cfi_adjust_cfa_offset 8
  .cfi_offset %rcx, -(\base + 24)
  pushq %rdx
  .cfi_adjust_cfa_offset 8
  .cfi_offset %rdx, -(\base + 32)
  pushq %rsi
  .cfi_adjust_cfa_offset 8
  .cfi_offset %rsi, -(\base + 40)
  pushq %rdi
  .cfi_adjust_cfa_offset 8
  .cfi_offset %rdi, -(\base + 48)
  pushq %r8
  .cfi_adjust_cfa_offset 8
  .cfi_offset %r8, -(\base + 56)
  pushq %r9
  .cfi_adjust_cfa_offset 8
  .cfi_offset %r9, -(\base + 64)
  pushq %r10
  .cfi_adjust_cfa_offset 8
  .cfi_offset %r10, -(\base + 72)
  pushq %r11
  .cfi_adjust_cfa_offset 8
  .cfi_offset %r11, -(\base + 80)
  pushq %rbx
  .cfi_adjust_cfa_offset 8
  .cfi_offset %rbx, -(\base + 88)
  movq %rsp, %rbx
  .cfi_def_cfa_register %rbx
  andq $-16, %rsp
  subq $256, %rsp
  SIM_SAVE_XMM
  cld
  call SimTakeNativeInterrupt
  SIM_RESTORE_XMM
  movq %rbx, %rsp
  .cfi_def_cfa_register %rsp
  popq %rbx
  .cfi_adjust_cfa_offset -8
  popq %r11
  .cfi_adjust_cfa_offset -8
  popq %r10
  .cfi_adjust_cfa_offset -8
  popq %r9
  .cfi_adjust_cfa_offset -8
  popq %r8
  .cfi_adjust_cfa_offset -8
  popq %rdi
  .cfi_adjust_cfa_offset -8
  popq %rsi
  .cfi_adjust_cfa_offset -8
  popq %rdx
  .cfi_adjust_cfa_offset -8
  popq %rcx
  .cfi_adjust_cfa_offset -8
  popq %rax
  .cfi_adjust_cfa_offset -8
  popfq
  .cfi_adjust_cfa_offset -8
  ret
  .cfi_endproc
  .size \name, .-\name
  .endm
  SIM_INTERRUPT_STUB SimNativeInterrupt, 8
  SIM_INTERRUPT_STUB SimNativeInterruptLeaf, 16
)");
extern "C" void SimNativeInterrupt();
extern "C" void SimNativeInterruptLeaf();

// Called by a copied function (native_sites.cpp) in place of its hardware instruction, with the
// address of the jump back on top of the stack. It keeps every register and the flags for
// SimServeNativeSite, which performs the instruction and says where to go on: "mode" 0 returns
// to "target" with the stack as it was before the call; 1 goes to "target" leaving the slot of
// the return address (which the server rewrote) on the stack, as if the site had called it.
asm(R"(
  .text
  .p2align 4
  .type SimNativeSite, @function
SimNativeSite:
  leaq -16(%rsp), %rsp
  pushfq
  pushq %r15
  pushq %r14
  pushq %r13
  pushq %r12
  pushq %r11
  pushq %r10
  pushq %r9
  pushq %r8
  pushq %rdi
  pushq %rsi
  pushq %rbp
  pushq %rsp
  pushq %rbx
  pushq %rdx
  pushq %rcx
  pushq %rax
  movq %rsp, %rbx
  movq %rsp, %rdi
  andq $-16, %rsp
  subq $256, %rsp
  SIM_SAVE_XMM
  cld
  call SimServeNativeSite
  SIM_RESTORE_XMM
  movq %rbx, %rsp
  popq %rax
  popq %rcx
  popq %rdx
  popq %rbx
  leaq 8(%rsp), %rsp
  popq %rbp
  popq %rsi
  popq %rdi
  popq %r8
  popq %r9
  popq %r10
  popq %r11
  popq %r12
  popq %r13
  popq %r14
  popq %r15
  cmpq $0, 8(%rsp)
  jne 1f
  popfq
  leaq 8(%rsp), %rsp
  ret $8
1:
  popfq
  leaq 8(%rsp), %rsp
  ret
  .size SimNativeSite, .-SimNativeSite
SimNativeSiteEnd:
)");
extern "C" void SimNativeSite();
extern "C" void SimNativeSiteEnd();

uint64_t g_traps_served = 0, g_sites_served = 0;
bool g_serving = false;      // a copied function's instruction is being served
bool g_watchdog_due = false; // the watchdog ran out while it did

} // namespace

struct NativeTraps {
  static NativeImage *Find(uint64_t address) {
    for (NativeImage *img : g_images) {
      uint64_t base = (uint64_t)(uintptr_t)img->base_;
      if (address >= base && address - base < img->layout_.image_size) {
        return img;
      }
    }
    return nullptr;
  }

  static bool InFunction(const NativeImage &img, uint32_t rva) {
    auto it = std::upper_bound(img.functions_.begin(), img.functions_.end(), rva,
                               [](uint32_t v, const pe::Function &f) { return v < f.begin; });
    return it != img.functions_.begin() && rva < std::prev(it)->end;
  }

  // Makes the interrupted code call RaisePending from the faulting instruction: inside a
  // function with unwind data a return address just past the fault start is pushed; a leaf
  // function has none and its own return address is on top of the stack, as if it tail-called.
  static void Redirect(greg_t *g, const NativeImage &img, uint64_t rip, std::exception_ptr e) {
    g_pending = std::move(e);
    if (InFunction(img, (uint32_t)(rip - (uint64_t)(uintptr_t)img.base_))) {
      uint64_t rsp = (uint64_t)g[REG_RSP] - 8;
      *reinterpret_cast<uint64_t *>(rsp) = rip + 1;
      g[REG_RSP] = (greg_t)rsp;
    }
    g[REG_RIP] = (greg_t)(uintptr_t)&RaisePending;
  }

  static void Chain(int sig, siginfo_t *si, void *ctx) {
    const struct sigaction &old = g_old[sig];
    if ((old.sa_flags & SA_SIGINFO) && old.sa_sigaction) {
      old.sa_sigaction(sig, si, ctx);
    } else if (old.sa_handler != SIG_DFL && old.sa_handler != SIG_IGN) {
      old.sa_handler(sig);
    } else {
      // Not ours: the default action happens when the instruction faults again.
      signal(sig, SIG_DFL);
    }
  }

  static bool HostTscRead(uint64_t rip) {
    const uint8_t *p = reinterpret_cast<const uint8_t *>(rip);
    return p[0] == 0x0F && (p[1] == 0x31 || (p[1] == 0x01 && p[2] == 0xF9));
  }

  // Ends the boot from the trap: from the innermost call into an image when there is one, else
  // from the faulting instruction when the stack can be unwound.
  static void Raise(greg_t *g, const NativeImage &img, uint64_t rip, std::exception_ptr e) {
    if (NativeCanEscape()) {
      NativeEscape(std::move(e));
    }
    if (NativeStackUsable((uint64_t)g[REG_RSP])) {
      Redirect(g, img, rip, std::move(e));
      return;
    }
    // Nowhere to go: say why before the process goes.
    try {
      std::rethrow_exception(e);
    } catch (const BootHung &h) {
      std::fprintf(stderr, "%s\n", h.Reason.c_str());
    } catch (...) {
    }
    std::abort();
  }

  // An int3 (and int 3) traps with the instruction pointer past it.
  static uint32_t TrapOffset(const NativeImage &img, int sig, const siginfo_t *si, uint32_t rva) {
    if (sig != SIGTRAP || si->si_code != SI_KERNEL) {
      return rva;
    }
    const uint8_t *code = img.base_;
    if (rva >= 1 && code[rva - 1] == 0xCC) {
      return rva - 1;
    }
    if (rva >= 2 && code[rva - 2] == 0xCD && code[rva - 1] == 0x03) {
      return rva - 2;
    }
    return rva;
  }

  static void Handle(int sig, siginfo_t *si, void *ctx) {
    auto *uc = static_cast<ucontext_t *>(ctx);
    greg_t *g = uc->uc_mcontext.gregs;
    uint64_t rip = (uint64_t)g[REG_RIP];
    if (sig == kNativeWatchdogSignal) {
      Watchdog(sig, si, ctx);
      return;
    }
    if (sig == SIGTRAP && g_rearm_tsc) {
      g_rearm_tsc = false;
      g[REG_EFL] &= ~(greg_t)kTrapFlag;
      prctl(PR_SET_TSC, PR_TSC_SIGSEGV, 0, 0, 0);
      return;
    }
    if (sig == SIGSEGV && si->si_code != SI_KERNEL) {
      const uint64_t at = (uint64_t)(uintptr_t)si->si_addr;
      if (const Gone *gone = FindGone(at)) {
        // A call (or jump) into gone code has the caller's return address on top of the stack;
        // a load or store from live code names the instruction that made it.
        g_gone_touch.name = gone->name;
        g_gone_touch.call = at == rip;
        g_gone_touch.from = at == rip ? *reinterpret_cast<const uint64_t *>(g[REG_RSP]) : rip;
        if (!g_gone_touch.call) {
          uint64_t rsp = (uint64_t)g[REG_RSP] - 8;
          *reinterpret_cast<uint64_t *>(rsp) = rip + 1;
          g[REG_RSP] = (greg_t)rsp;
        }
        g[REG_RIP] = (greg_t)(uintptr_t)&TouchedGone;
        return;
      }
    }
    NativeImage *img = Find(rip);
    if (!img) {
      // The host's own TSC reads (the C library's clock) run with the TSC enabled for one step.
      if (sig == SIGSEGV && si->si_code == SI_KERNEL && !g_images.empty() && HostTscRead(rip)) {
        prctl(PR_SET_TSC, PR_TSC_ENABLE, 0, 0, 0);
        g[REG_EFL] |= (greg_t)kTrapFlag;
        g_rearm_tsc = true;
        return;
      }
      Chain(sig, si, ctx);
      return;
    }
    const uint64_t base = (uint64_t)(uintptr_t)img->base_;
    const uint32_t rva = TrapOffset(*img, sig, si, (uint32_t)(rip - base));
    rip = base + rva;
    // Code does not change after load, so each faulting instruction is decoded once.
    auto cached = img->decoded_.find(rva);
    if (cached == img->decoded_.end()) {
      NativeImage::Decoded d;
      uint8_t code[16];
      size_t avail = std::min<size_t>(sizeof code, img->layout_.image_size - rva);
      std::memcpy(code, img->base_ + rva, avail);
      for (const NativePatch &p : img->patches_) {
        if (p.rva >= rva && p.rva - rva + 2 <= avail) {
          std::memcpy(code + (p.rva - rva), p.original, 2);
        }
        d.patched |= p.rva == rva;
      }
      d.ok = DecodeInstruction(code, avail, rva, &d.insn);
      cached = img->decoded_.emplace(rva, std::move(d)).first;
    }
    const DecodedInstruction &insn = cached->second.insn;
    const bool decoded = cached->second.ok, patched = cached->second.patched;
    auto stop = [&](const std::string &reason) {
      Stop(g, *img, rip, rva, decoded ? insn.text : "undecodable", reason);
    };
    uint64_t memory = 0;
    using K = DecodedInstruction;
    switch (sig) {
    case SIGILL:
      if (!patched) {
        return stop("invalid opcode");
      }
      break;
    case SIGSEGV:
      if (si->si_code == SI_KERNEL) {
        if (!decoded || (insn.kind != K::kIn && insn.kind != K::kOut && insn.kind != K::kRdmsr &&
                         insn.kind != K::kWrmsr && insn.kind != K::kRdtsc && insn.kind != K::kRdtscp)) {
          return stop("privileged instruction the machine model does not serve");
        }
      } else {
        memory = (uint64_t)(uintptr_t)si->si_addr;
        if (NativeStackOverflow(memory)) {
          return stop("stack overflow (the stack pointer reached " + Addr((uint64_t)g[REG_RSP]) + ")");
        }
        if (!InWindow(memory)) {
          return stop("access to " + Addr(memory) +
                      ", which is neither memory the firmware handed out nor an MMIO window");
        }
        if (!decoded || (insn.kind != K::kLoad && insn.kind != K::kStore)) {
          return stop("MMIO access at " + Addr(memory) + " by an instruction other than a plain load or store");
        }
      }
      break;
    case SIGFPE:
      return stop("divide error");
    case SIGBUS:
      return stop("bus error");
    default:
      return stop(si->si_code == SI_KERNEL ? "breakpoint" : "debug trap");
    }
    if (!decoded) {
      return stop("the instruction cannot be decoded");
    }
    CpuRegisters regs;
    for (int i = 0; i < 16; ++i) {
      regs.gpr[i] = (uint64_t)g[kGreg[i]];
    }
    ++g_traps_served;
    std::string reason;
    try {
      AccessOrigin origin(reinterpret_cast<const void *>(rip));
      if (!PerformInstruction(CurrentMachine(), insn, memory, regs, &reason)) {
        return stop(reason);
      }
    } catch (...) {
      // A device that ends the boot (a reset port) ends it from the instruction.
      if (NativeStackUsable((uint64_t)g[REG_RSP])) {
        Redirect(g, *img, rip, std::current_exception());
      } else {
        Raise(g, *img, rip, std::current_exception());
      }
      return;
    }
    for (int i = 0; i < 16; ++i) {
      g[kGreg[i]] = (greg_t)regs.gpr[i];
    }
    g[REG_RIP] = (greg_t)(rip + insn.length);
    // A timer that came due is taken before the next instruction, as the host HAL takes it
    // after its access.
    if (InterruptPending() && NativeStackUsable((uint64_t)g[REG_RSP])) {
      uint64_t rsp = (uint64_t)g[REG_RSP] - 8;
      *reinterpret_cast<uint64_t *>(rsp) = rip + insn.length;
      g[REG_RSP] = (greg_t)rsp;
      g[REG_RIP] = (greg_t)(uintptr_t)(InFunction(*img, rva) ? &SimNativeInterrupt : &SimNativeInterruptLeaf);
    }
  }

  static void InstallHandler() {
    if (!g_installed) {
      struct sigaction sa {};
      sa.sa_sigaction = Handle;
      sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
      // One trap at a time: a watchdog tick waits for the trap being served, and the other way.
      sigemptyset(&sa.sa_mask);
      for (int sig : kNativeSignals) {
        sigaddset(&sa.sa_mask, sig);
      }
      for (int sig : kNativeSignals) {
        sigaction(sig, &sa, &g_old[sig]);
      }
      g_installed = true;
    }
  }

  // The problem of the boot, recorded, and what ends it.
  static std::exception_ptr Stopped(const NativeImage &img, uint32_t rva, const std::string &insn,
                                    const std::string &reason) {
    std::string where = img.name_ + ".efi+" + Addr(rva);
    if (Core *c = CurrentCore()) {
      c->Problem("NativeImage",
                 {{"Image", img.name_ + ".efi"}, {"Offset", Addr(rva)}, {"Instruction", insn}, {"Reason", reason}});
    }
    return std::make_exception_ptr(BootHung{"native image stopped at " + where + " (" + insn + "): " + reason});
  }

  static void Stop(greg_t *g, const NativeImage &img, uint64_t rip, uint32_t rva, const std::string &insn,
                   const std::string &reason) {
    Raise(g, img, rip, Stopped(img, rva, insn, reason));
  }

  static bool InCopies(uint64_t address) {
    for (NativeImage *img : g_images) {
      uint64_t area = (uint64_t)(uintptr_t)img->base_ + img->mapping_bytes_ - kNativeSiteAreaBytes;
      if (address >= area && address - area < kNativeSiteAreaBytes) {
        return true;
      }
    }
    return false;
  }

  // A copied function's instruction. f holds the registers in encoding order, the flags, the
  // stub's mode and target and the return address into the copy (which points at the jump back,
  // followed by the site). The outcome is what the trap of the original instruction would
  // have given: the same registers, the same timer taken, the same way out of the boot.
  enum { kFlags = 16, kMode, kTarget, kReturn };
  static void Serve(uint64_t *f) {
    const uint64_t back = f[kReturn];
    const NativeSite *site;
    std::memcpy(&site, reinterpret_cast<const void *>(back + 5), sizeof site);
    const NativeImage &img = *site->image;
    const uint64_t rip = (uint64_t)(uintptr_t)img.base_ + site->rva;
    const uint64_t rsp = (uint64_t)(uintptr_t)&f[kReturn + 1]; // as at the instruction
    // As the stub would make the code call `to` from the instruction: a return address just
    // past its start inside a function with unwind data, none in a leaf.
    auto call_from_site = [&](uint64_t to) {
      f[kTarget] = to;
      if (InFunction(img, site->rva)) {
        f[kMode] = 1;
        f[kReturn] = rip + 1;
      } else {
        f[kMode] = 0;
      }
    };
    auto raise = [&](std::exception_ptr e, bool stop) {
      g_serving = false; // an escape leaves this frame without its destructors
      if (stop && NativeCanEscape()) {
        NativeEscape(std::move(e));
      }
      if (!NativeStackUsable(rsp)) {
        if (NativeCanEscape()) {
          NativeEscape(std::move(e));
        }
        std::abort();
      }
      g_pending = std::move(e);
      call_from_site((uint64_t)(uintptr_t)&RaisePending);
    };
    struct Serving {
      Serving() {
        g_serving = true;
      }
      ~Serving() {
        g_serving = false;
      }
    } serving;
    CpuRegisters regs;
    std::memcpy(regs.gpr, f, sizeof regs.gpr);
    regs.gpr[4] = rsp;
    std::string reason;
    bool ok = false;
    std::exception_ptr failed;
    try {
      AccessOrigin origin(reinterpret_cast<const void *>(rip));
      ok = PerformInstruction(CurrentMachine(), site->insn, 0, regs, &reason);
    } catch (...) {
      failed = std::current_exception();
    }
    ++g_sites_served;
    if (failed) {
      return raise(failed, false); // a device that ends the boot ends it from the instruction
    }
    if (!ok) {
      return raise(Stopped(img, site->rva, site->insn.text, reason), true);
    }
    if (g_watchdog_due) {
      g_watchdog_due = false;
      char budget_text[32];
      Core *c = CurrentCore();
      std::snprintf(budget_text, sizeof budget_text, "%g", (double)(c ? c->native_cpu_ns : kDefaultNativeCpuNs) / 1e9);
      return raise(Stopped(img, site->rva, site->insn.text,
                           std::string("ran for ") + budget_text +
                               " s of host CPU time without returning or calling the firmware"),
                   true);
    }
    for (int i = 0; i < 16; ++i) {
      if (i != 4) {
        f[i] = regs.gpr[i];
      }
    }
    if (InterruptPending() && NativeStackUsable(rsp)) {
      // Taken before the next instruction, which is the original's.
      f[kTarget] = (uint64_t)(uintptr_t)(InFunction(img, site->rva) ? &SimNativeInterrupt : &SimNativeInterruptLeaf);
      f[kMode] = 1;
      f[kReturn] = rip + site->insn.length;
      return;
    }
    f[kMode] = 0;
    f[kTarget] = back;
  }

  // A tick of host CPU time: an image that has run its budget without a crossing is stopped
  // where it is.
  static void Watchdog(int sig, siginfo_t *si, void *ctx) {
    if (si->si_code != SI_TIMER) {
      Chain(sig, si, ctx);
      return;
    }
    greg_t *g = static_cast<ucontext_t *>(ctx)->uc_mcontext.gregs;
    const uint64_t rip = (uint64_t)g[REG_RIP];
    NativeImage *img = Find(rip);
    Core *c = CurrentCore();
    uint64_t budget = c ? c->native_cpu_ns : kDefaultNativeCpuNs;
    // Time in a copied function and in the model serving it is the image's, as a trap's is; it
    // is stopped once the model is done with the instruction.
    const bool copied =
        !img && (g_serving || InCopies(rip) ||
                 (rip >= (uint64_t)(uintptr_t)&SimNativeSite && rip < (uint64_t)(uintptr_t)&SimNativeSiteEnd));
    if (!NativeWatchdogExpired(img != nullptr || copied, budget)) {
      return;
    }
    if (copied) {
      g_watchdog_due = true;
      return;
    }
    const uint32_t rva = (uint32_t)(rip - (uint64_t)(uintptr_t)img->base_);
    uint8_t code[16];
    size_t avail = std::min<size_t>(sizeof code, img->layout_.image_size - rva);
    std::memcpy(code, img->base_ + rva, avail);
    DecodedInstruction insn;
    bool decoded = DecodeInstruction(code, avail, rva, &insn);
    char budget_text[32];
    std::snprintf(budget_text, sizeof budget_text, "%g", (double)budget / 1e9);
    Stop(g, *img, rip, rva, decoded ? insn.text : "undecodable",
         std::string("ran for ") + budget_text + " s of host CPU time without returning or calling the firmware");
  }

  static bool Install(std::string *why) {
    if (!g_windows) {
      for (const Window &w : kWindows) {
        void *p = mmap(reinterpret_cast<void *>(w.base), w.size, PROT_NONE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
        if (p == MAP_FAILED || p != reinterpret_cast<void *>(w.base)) {
          if (p != MAP_FAILED) {
            munmap(p, w.size);
          }
          *why = "the MMIO window at " + Addr(w.base) + " cannot be reserved in this process (" + std::strerror(errno) +
                 "): something else is mapped there";
          return false;
        }
      }
      g_windows = true;
    }
    if (!PrepareNativeThread(why)) {
      return false;
    }
    InstallHandler();
    if (g_images.empty() && prctl(PR_SET_TSC, PR_TSC_SIGSEGV, 0, 0, 0) != 0) {
      *why = std::string("the TSC cannot be made to fault (PR_SET_TSC: ") + std::strerror(errno) + ")";
      return false;
    }
    return true;
  }

  static void Add(NativeImage *img) {
    if (g_images.empty()) {
      StartNativeWatchdog();
      g_watchdog_due = false;
    }
    g_images.push_back(img);
  }

  static void Remove(NativeImage *img) {
    g_images.erase(std::remove(g_images.begin(), g_images.end(), img), g_images.end());
    if (g_images.empty()) {
      StopNativeWatchdog();
      prctl(PR_SET_TSC, PR_TSC_ENABLE, 0, 0, 0);
    }
  }
};

void MarkGone(uintptr_t lo, uintptr_t hi, const std::string &name) {
  NativeTraps::InstallHandler();
  g_gone.push_back({lo, hi, name});
}

void ForgetGone(uintptr_t lo) {
  g_gone.erase(std::remove_if(g_gone.begin(), g_gone.end(), [&](const Gone &g) { return g.lo == lo; }), g_gone.end());
}

void NativeImage::Unmap() {
  if (base_ && !gone_) {
    mprotect(base_, mapping_bytes_, PROT_NONE);
    MarkGone((uintptr_t)base_, (uintptr_t)base_ + mapping_bytes_, name_);
    gone_ = true;
  }
}

NativeImage::~NativeImage() {
  ForgetGone((uintptr_t)base_);
  NativeTraps::Remove(this);
  if (Park()) {
    return;
  }
  if (registered_) {
    __deregister_frame(eh_frame_.data());
  }
  if (base_) {
    munmap(base_, mapping_bytes_);
  }
}

extern "C" void SimServeNativeSite(uint64_t *frame) {
  NativeTraps::Serve(frame);
}

uint64_t NativeSiteEntry() {
  return (uint64_t)(uintptr_t)&SimNativeSite;
}

uint64_t NativeTrapsServed() {
  return g_traps_served;
}

uint64_t NativeSitesServed() {
  return g_sites_served;
}

bool InstallNativeTraps(std::string *why) {
  return NativeTraps::Install(why);
}

void AddNativeImage(NativeImage *image) {
  NativeTraps::Add(image);
}

} // namespace sim
