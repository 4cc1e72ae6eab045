// Storage device classification and naming. Not built yet: every Block I/O record keeps its
// default name and class, and gets no body line.
#include "bootscreen/internal.h"

VOID ClassifyBlockDevice(DIAG_DEVICE *Device) {}
