// Keyboard and pointer classification. Not built yet: input records keep their default names
// and class (input devices never get a screen line).
#include "bootscreen/internal.h"

VOID ClassifyKeyboard(DIAG_DEVICE *Device) {}

VOID ClassifyPointer(DIAG_DEVICE *Device) {}
