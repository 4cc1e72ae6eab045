// Node parser of the BBS keyword (type 5): legacy boot devices.
#include "lib/devicepath/internal.h"

namespace {

UINT16 BbsDeviceType(CONST CHAR16 *Text) {
  for (UINTN Index = 0; Index < DEVPATH_BBS_DEVICE_TYPE_NAMES; Index++) {
    if (TextIs(Text, DevPathBbsDeviceTypeNames[Index])) {
      return (UINT16)(Index + 1);
    }
  }
  return TextToU16(Text);
}

} // namespace

EFI_DEVICE_PATH_PROTOCOL *BbsFromText(CHAR16 *Params) {
  CHAR16 *Type = NextParam(&Params);
  CHAR16 *Description = NextParam(&Params);
  CHAR16 *Flags = NextParam(&Params);
  UINTN DescriptionLength = WideStrLen(Description);
  // The extra byte holds the string's closing zero: 6 characters take 7 bytes.
  EFI_DEVICE_PATH_PROTOCOL *Node =
      CreateTextNode(BBS_DEVICE_PATH, BBS_BBS_DP, sizeof(BBS_BBS_DEVICE_PATH) + DescriptionLength + 1);
  if (Node != nullptr) {
    BBS_BBS_DEVICE_PATH *Bbs = (BBS_BBS_DEVICE_PATH *)Node;
    Bbs->DeviceType = BbsDeviceType(Type);
    Bbs->StatusFlag = TextToU16(Flags);
    StoreNarrowText((UINT8 *)Node + sizeof(BBS_BBS_DEVICE_PATH), Description, DescriptionLength);
  }
  return Node;
}
