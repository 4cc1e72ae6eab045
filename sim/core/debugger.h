// Where a debugger learns what the host firmware is doing: tools/gdb/bootsim.py breaks in these
// functions to add a native image's symbols at the base it was mapped to, to take them away when
// the image goes, and to know the boot that runs. They do nothing else.
#pragma once

#include <cstdint>

extern "C" {
// An image was loaded: its name, the file it came from, the file holding its symbols ("" when
// the debugger finds them itself, as for the host images), where it lies and the base it was
// linked for (0 when it was not linked for one).
void BootsimImageLoaded(const char *name, const char *file, const char *symbols, uint64_t base, uint64_t size,
                        uint64_t linked_base);
// The image at `base` is gone: its code is unmapped or closed.
void BootsimImageUnloaded(uint64_t base);
// Boot `boot` (1-based) of `boots` of the description `file` starts; the images of the boot
// before are gone.
void BootsimBootStarted(int boot, int boots, const char *file);
}
