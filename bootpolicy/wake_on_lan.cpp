// Wake-on-LAN boot at event 0x10030, phase 1 or 2, whichever comes first (to come).
#include "bootpolicy/internal.h"

EFI_STATUS EFIAPI WakeOnLanBoot(UINT32 EventCode, UINT32 Phase, UINT64 Argument, UINT32 SecondArgument) {
  return EFI_SUCCESS;
}
