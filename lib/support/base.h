// The support library's base routines, one header per concern; include the one needed, or this
// umbrella for all of them. Printing is in print.h.
#pragma once

#include "lib/support/bytes.h"
#include "lib/support/config_tables.h"
#include "lib/support/events.h"
#include "lib/support/firmware.h"
#include "lib/support/hii.h"
#include "lib/support/pool.h"
#include "lib/support/processor.h"
#include "lib/support/strings.h"
#include "lib/support/variables.h"
