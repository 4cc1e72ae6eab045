// Event set-up helpers. Events created here belong to the caller, who closes them (one-shot
// notifications close their own event).
#pragma once

#include "uefi/tables.h"

// A notification of Function at Tpl for every installation of Protocol, signalled once at once
// so that an installation made before is seen too. The event, or none when it cannot be made
// (nothing is left registered then).
EFI_EVENT WatchProtocol(CONST EFI_GUID *Protocol, EFI_TPL Tpl, EFI_EVENT_NOTIFY Function, VOID **Registration);

// The same without the initial signal: only installations from now on notify.
EFI_EVENT WatchProtocolFromNow(CONST EFI_GUID *Protocol, EFI_TPL Tpl, EFI_EVENT_NOTIFY Function, VOID **Registration);

// Joins the ready-to-boot group at TPL_NOTIFY; EFI_UNSUPPORTED before system table revision 2.0.
EFI_STATUS OnReadyToBoot(EFI_EVENT_NOTIFY Function, EFI_EVENT *Event);
