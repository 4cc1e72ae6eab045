#include "sim/core/debugger.h"

namespace {

// What the last call told, written so that no call is optimised away.
struct Seen {
  const char *name, *file, *symbols;
  uint64_t base, size, linked_base;
  int boot, boots;
};
volatile Seen g_seen;

} // namespace

extern "C" {

__attribute__((noinline)) void BootsimImageLoaded(const char *name, const char *file, const char *symbols,
                                                  uint64_t base, uint64_t size, uint64_t linked_base) {
  g_seen.name = name;
  g_seen.file = file;
  g_seen.symbols = symbols;
  g_seen.base = base;
  g_seen.size = size;
  g_seen.linked_base = linked_base;
}

__attribute__((noinline)) void BootsimImageUnloaded(uint64_t base) {
  g_seen.base = base;
}

__attribute__((noinline)) void BootsimBootStarted(int boot, int boots, const char *file) {
  g_seen.boot = boot;
  g_seen.boots = boots;
  g_seen.file = file;
}

} // extern "C"
