// Shipped PE32+ driver images run natively inside the host firmware: mapped and relocated by
// the PE loader, their hardware instructions trapped and served by the machine model.
#pragma once

#include <signal.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "sim/core/firmware.h"
#include "sim/core/pe_loader.h"
#include "sim/machine/instruction.h"

namespace sim {

// A byte change the loader made to the mapped code: an instruction that cannot be made to
// fault (CPUID, PAUSE) replaced by UD2 of the same length, served from the machine model.
struct NativePatch {
  uint32_t rva;
  uint8_t original[2];
  const char *what;
};

class NativeImage;

// A hardware instruction at the start of a small function of the image (the HAL's port, MSR,
// TSC, CPUID and PAUSE wrappers), served without a trap: the image's direct calls of that
// function go to a copy of it beside the image that calls the machine model instead.
struct NativeSite {
  NativeImage *image;
  uint32_t function; // image offset of the function
  uint32_t rva;      // of the instruction
  DecodedInstruction insn;
};

// Bytes reserved after the image for the copies: a page.
constexpr size_t kNativeSiteAreaBytes = 4096;

// What loading finds in a file's code, the same at any base: kept per file, so that a file
// loaded again is not disassembled again.
struct NativePlan {
  bool ok = false;
  std::string why; // when not
  std::vector<NativePatch> patches;
  struct Site {
    uint32_t function, lead; // the hardware instruction is `lead` bytes into the function
    DecodedInstruction insn;
  };
  std::vector<Site> sites;
  std::vector<std::pair<uint32_t, uint32_t>> calls; // offset of a direct call, its site
};

class NativeImage {
public:
  ~NativeImage();
  const std::string &name() const {
    return name_;
  }
  uint8_t *base() const {
    return base_;
  }
  size_t size() const {
    return layout_.image_size;
  }
  uint64_t entry() const {
    return (uint64_t)(uintptr_t)base_ + layout_.entry;
  }
  const std::vector<NativePatch> &patches() const {
    return patches_;
  }
  uint64_t linked_base() const {
    return layout_.preferred_base;
  }
  size_t functions() const {
    return functions_.size();
  }
  bool unwind_from_companion() const {
    return companion_;
  }
  size_t mapping_bytes() const {
    return mapping_bytes_;
  }
  const std::vector<std::unique_ptr<NativeSite>> &sites() const {
    return sites_;
  }
  uint32_t served_calls() const {
    return served_calls_;
  }
  // What loading changed in the mapping, for the report.
  NativeLoad Changes(const std::string &file, uint64_t file_bytes) const;
  // The image was unloaded: its mapping stays reserved but inaccessible until the boot ends.
  void Unmap();

private:
  friend std::unique_ptr<NativeImage> LoadNativeImage(const std::string &, const uint8_t *, size_t, const uint8_t *,
                                                      size_t, EFI_STATUS *, std::string *);
  friend struct NativeTraps;
  // Points the direct calls (their offsets) of the functions that begin with a hardware
  // instruction at copies in the area after the image. Functions that do not qualify, and
  // every other way in, keep trapping.
  void ServeCallsDirectly(const NativePlan &plan);
  // The mapping's protections, as at load.
  void Protect();
  // A loaded image whose boot is over keeps its mapping, inaccessible, for the next load of
  // the same files: the same code at the same base, its data put back as loading left it.
  bool Park();
  static std::unique_ptr<NativeImage> Unpark(const std::string &name, const uint8_t *file, size_t size,
                                             const uint8_t *companion, size_t companion_size);
  bool parkable_ = false;
  std::vector<uint8_t> file_, companion_file_; // what it was loaded from
  std::vector<uint8_t> loaded_;                // the image's bytes as loading left them
  std::string name_;
  uint8_t *base_ = nullptr;
  size_t mapping_bytes_ = 0; // the image's pages and the area of copies after them
  pe::Layout layout_;
  std::vector<pe::Function> functions_; // sorted by begin
  bool companion_ = false;              // the unwind tables came from the file beside it
  std::vector<NativePatch> patches_;
  std::vector<std::unique_ptr<NativeSite>> sites_;
  uint32_t served_calls_ = 0;
  uint32_t fixups_ = 0;
  std::vector<uint8_t> eh_frame_;
  bool registered_ = false;
  bool gone_ = false;
  struct Decoded {
    DecodedInstruction insn;
    bool ok = false, patched = false;
  };
  std::unordered_map<uint32_t, Decoded> decoded_; // by image offset
};

// Memory of an unloaded image, made inaccessible by the caller: whatever reaches it later ends the
// boot with a problem naming the image and who reached it. ForgetGone when it is given back.
void MarkGone(uintptr_t lo, uintptr_t hi, const std::string &name);
void ForgetGone(uintptr_t lo);

// The trap handler, installed once, and the images whose traps it serves (native_traps.cpp).
bool InstallNativeTraps(std::string *why);
void AddNativeImage(NativeImage *image);

// Checks, maps, relocates and prepares a driver file. An image without unwind tables of its own
// takes them from `companion` (the NAME.debug file beside it; nullptr when there is none), which
// must be of the same build. On refusal returns nullptr with the status and a message naming
// what is wrong.
std::unique_ptr<NativeImage> LoadNativeImage(const std::string &name, const uint8_t *file, size_t size,
                                             const uint8_t *companion, size_t companion_size, EFI_STATUS *status,
                                             std::string *why);

// Call frame information for the image's functions, built from x64 unwind data (`tables`, laid
// out as `layout` says, with the image's offsets), so that a reset or an Exit thrown by the host
// firmware unwinds through native frames. The functions run at `code_base` + their offset.
bool BuildEhFrame(const uint8_t *tables, const pe::Layout &layout, uint64_t code_base,
                  const std::vector<pe::Function> &functions, std::vector<uint8_t> *out, std::string *why);

// The CPUID and PAUSE instructions of the image's code, found by disassembling each code
// section, replaced by UD2. False when the code does not decode cleanly from every function start.
// direct_calls (when given) receives the offsets of the calls and jumps with a 32-bit
// displacement that the walk reached.
bool PatchUnfaultable(uint8_t *image, const pe::Layout &layout, const std::vector<pe::Function> &functions,
                      std::vector<NativePatch> *patches, std::string *why,
                      std::vector<uint32_t> *direct_calls = nullptr);

// The functions that begin with a hardware instruction (after at most a few plain ones) among
// the targets of `calls`, and the calls of them, into plan->sites and plan->calls. `image` has
// plan->patches applied.
void PlanDirectCalls(const uint8_t *image, const pe::Layout &layout, const std::vector<uint32_t> &calls,
                     NativePlan *plan);

// ---- Calls into native images that the image cannot take down with it (native_guard.cpp).

// The watchdog counts host CPU time in ticks of this signal; an image that runs for the core's
// budget (Core::native_cpu_ns) without returning or calling the firmware is stopped.
constexpr int kNativeWatchdogSignal = SIGXCPU;
constexpr uint64_t kNativeWatchdogTickNs = 100000000; // 0.1 s
constexpr uint64_t kDefaultNativeCpuNs = 5000000000;  // 5 s
constexpr int kNativeSignals[] = {SIGSEGV, SIGILL, SIGTRAP, SIGBUS, SIGFPE, kNativeWatchdogSignal};

// Runs fn(ctx) so that the trap handler can end it with an exception thrown from here, when
// the image's frames cannot be unwound (NativeEscape).
void GuardedCall(void (*fn)(void *), void *ctx);
// The lowest stack pointer at which a copied function may call the model on the image's own
// stack; below it the copy goes to the original, which traps (0 when nothing is known).
uint64_t NativeStackFloor();
// Where a copied function calls the model (native_traps.cpp).
uint64_t NativeSiteEntry();
// Traps served from an image's instructions, and instructions served without one.
uint64_t NativeTrapsServed();
uint64_t NativeSitesServed();
template <typename F> void CallIntoImage(F &&f) {
  GuardedCall([](void *c) { (*static_cast<F *>(c))(); }, &f);
}
bool NativeCanEscape(); // a GuardedCall is running
// From the trap handler: leaves the innermost GuardedCall, which throws e. What ran below it
// (the image's frames, and host frames between) is dropped without being unwound.
[[noreturn]] void NativeEscape(std::exception_ptr e);
// Every call across the firmware boundary (a service called, a call into an image) counts.
void NoteFirmwareCrossing();
// The alternate stack the handler runs on and the bounds of the thread's stack.
bool PrepareNativeThread(std::string *why);
bool NativeStackUsable(uint64_t rsp);       // room below rsp for the unwinder to run
bool NativeStackOverflow(uint64_t address); // a fault just past the end of the stack
void StartNativeWatchdog();
void StopNativeWatchdog();
// One tick of the watchdog, the code at the tick inside an image or not: true when the image has
// now run for budget_ns without a crossing.
bool NativeWatchdogExpired(bool in_image, uint64_t budget_ns);

} // namespace sim
