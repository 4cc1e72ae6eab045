// Node parser of the BBS keyword (type 5): legacy boot devices.
#include "lib/devicepath/from_text_parsers.h"

static UINT16 BbsDeviceType(CONST CHAR16 *Text) {
  for (UINTN Index = 0; Index < DEVPATH_BBS_DEVICE_TYPE_NAMES; Index++) {
    if (TextIs(Text, DevPathBbsDeviceTypeNames[Index])) {
      return (UINT16)(Index + 1);
    }
  }
  return TextToU16(Text);
}

EFI_DEVICE_PATH_PROTOCOL *BbsFromText(CHAR16 *Params) {
  CHAR16 *Type = NextParam(&Params);
  CHAR16 *Description = NextParam(&Params);
  CHAR16 *Flags = NextParam(&Params);
  UINTN DescriptionLength = WideStrLen(Description);
  EFI_DEVICE_PATH_PROTOCOL *Node = CreateTextNode(BBS_DEVICE_PATH, 1, 9 + DescriptionLength);
  if (Node != NULL) {
    UINT8 *Bytes = (UINT8 *)Node;
    DevPathWriteU16(Bytes + 4, BbsDeviceType(Type));
    DevPathWriteU16(Bytes + 6, TextToU16(Flags));
    StoreNarrowText(Bytes + 8, Description, DescriptionLength);
  }
  return Node;
}
