// Binary device paths: the node model and utilities, text to device path, device path to text.
#pragma once

#include "lib/support/base.h"

// ---- node model and utilities ----

// ---- text to device path ----

// ---- device path to text ----
