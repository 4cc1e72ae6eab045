// Boot processor performance ratio at event 0x10037 (to come).
#include "bootpolicy/internal.h"

EFI_STATUS EFIAPI ApplyBootPerformanceRatio(UINT32 EventCode, UINT32 Phase, UINT64 Argument, UINT32 SecondArgument) {
  return EFI_SUCCESS;
}
