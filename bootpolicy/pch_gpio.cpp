// PCH GPIO pad reads: which PCH is fitted, whether a pad exists on it, and a pad's ownership and
// input state through the sideband window. Read only; no pad is ever changed.
#include "bootpolicy/internal.h"
#include "hal/hal.h"

namespace {

CONST GPIO_GROUP_INFO PchLpGroupTable[] = {
    {0xAF, 0x20, 0x400, 24}, {0xAF, 0x30, 0x4C0, 24}, {0xAE, 0x20, 0x400, 24}, {0xAE, 0x30, 0x4C0, 24},
    {0xAE, 0x40, 0x580, 24}, {0xAC, 0x20, 0x400, 24}, {0xAC, 0x30, 0x4C0, 8},  {0xAD, 0x20, 0x400, 12},
};

CONST GPIO_GROUP_INFO PchHGroupTable[] = {
    {0xAF, 0x20, 0x400, 24}, {0xAF, 0x2C, 0x4C0, 24}, {0xAE, 0x20, 0x400, 24}, {0xAE, 0x2C, 0x4C0, 24},
    {0xAE, 0x38, 0x580, 13}, {0xAE, 0x40, 0x5E8, 24}, {0xAE, 0x4C, 0x6A8, 24}, {0xAE, 0x58, 0x768, 24},
    {0xAC, 0x20, 0x400, 11}, {0xAD, 0x20, 0x400, 12},
};

} // namespace

// LPC bridge device ids, as inclusive ranges, in the order they are tested.
struct DEVICE_ID_RANGE {
  UINT16 First, Last;
  UINT32 Series;
};

namespace {

CONST DEVICE_ID_RANGE PchDeviceIds[] = {
    {0xA141, 0xA14B, PCH_SERIES_H},  {0xA14D, 0xA14E, PCH_SERIES_H},  {0xA150, 0xA154, PCH_SERIES_H},
    {0xA156, 0xA156, PCH_SERIES_H},  {0xA2C0, 0xA2C1, PCH_SERIES_H},  {0xA2C3, 0xA2C9, PCH_SERIES_H},
    {0xA2CE, 0xA2D4, PCH_SERIES_H},  {0x9D41, 0x9D43, PCH_SERIES_LP}, {0x9D46, 0x9D46, PCH_SERIES_LP},
    {0x9D48, 0x9D48, PCH_SERIES_LP}, {0x9D4B, 0x9D4B, PCH_SERIES_LP}, {0x9D4E, 0x9D4E, PCH_SERIES_LP},
    {0x9D50, 0x9D53, PCH_SERIES_LP}, {0x9D56, 0x9D56, PCH_SERIES_LP}, {0x9D58, 0x9D58, PCH_SERIES_LP},
};

UINT32 gPchSeries = PCH_SERIES_UNKNOWN;

} // namespace

UINT32 GetPchSeries(VOID) {
  if (gPchSeries != PCH_SERIES_UNKNOWN) {
    return gPchSeries;
  }
  UINT16 DeviceId = HalMmioRead16(PCH_LPC_DEVICE_ID_ADDRESS);
  UINT32 Series = PCH_SERIES_UNKNOWN;
  for (CONST DEVICE_ID_RANGE &Range : PchDeviceIds) {
    if (DeviceId >= Range.First && DeviceId <= Range.Last) {
      Series = Range.Series;
      break;
    }
  }
  // An unknown PCH is not cached: the bridge may not be decoded yet, so ask again next time.
  gPchSeries = Series;
  return Series;
}

CONST GPIO_GROUP_INFO *GetGroupTable(UINT32 *Count) {
  if (GetPchSeries() == PCH_SERIES_LP) {
    *Count = sizeof(PchLpGroupTable) / sizeof(PchLpGroupTable[0]);
    return PchLpGroupTable;
  }
  *Count = sizeof(PchHGroupTable) / sizeof(PchHGroupTable[0]);
  return PchHGroupTable;
}

BOOLEAN IsPadValid(UINT32 Pad) {
  UINT32 Series = GetPchSeries();
  if (Series == PCH_SERIES_UNKNOWN || GPIO_PAD_SERIES(Pad) != Series) {
    return FALSE;
  }
  UINT32 Count = 0;
  CONST GPIO_GROUP_INFO *Groups = GetGroupTable(&Count);
  if (GPIO_PAD_GROUP(Pad) >= Count) {
    return FALSE;
  }
  return GPIO_PAD_NUMBER(Pad) < Groups[GPIO_PAD_GROUP(Pad)].PadCount;
}

namespace {

UINT64 SidebandAddress(UINT8 PortId, UINT32 Offset) {
  return PCH_SIDEBAND_BASE | ((UINT64)PortId << 16) | (Offset & 0xFFFFu);
}

CONST GPIO_GROUP_INFO *GroupOf(UINT32 Pad) {
  UINT32 Count = 0;
  return &GetGroupTable(&Count)[GPIO_PAD_GROUP(Pad)];
}

} // namespace

UINT32 ReadPadConfigDw0(UINT32 Pad) {
  CONST GPIO_GROUP_INFO *Group = GroupOf(Pad);
  return HalMmioRead32(SidebandAddress(Group->PortId, Group->PadCfgOffset + GPIO_PAD_NUMBER(Pad) * 8u));
}

EFI_STATUS GetPadOwnership(UINT32 Pad, UINT32 *Ownership) {
  if (!IsPadValid(Pad)) {
    return EFI_INVALID_PARAMETER;
  }
  CONST GPIO_GROUP_INFO *Group = GroupOf(Pad);
  UINT32 Number = GPIO_PAD_NUMBER(Pad);
  UINT32 Register = HalMmioRead32(SidebandAddress(Group->PortId, Group->PadOwnOffset + (Number / 8u) * 4u));
  *Ownership = (Register >> ((Number % 8u) * 4u)) & 0x3u;
  return EFI_SUCCESS;
}

EFI_STATUS GetPadInputValue(UINT32 Pad, UINT32 *Value) {
  if (!IsPadValid(Pad)) {
    return EFI_INVALID_PARAMETER;
  }
  UINT32 Ownership = 0;
  GetPadOwnership(Pad, &Ownership);
  // A pad owned by the management engine or the integrated sensor hub is not ours to read.
  if (Ownership != 0) {
    return EFI_UNSUPPORTED;
  }
  *Value = (ReadPadConfigDw0(Pad) >> 1) & 1u;
  return EFI_SUCCESS;
}
