// Node parsers of the hardware keywords (type 1).
#include "lib/devicepath/from_text_parsers.h"

EFI_DEVICE_PATH_PROTOCOL *PciFromText(CHAR16 *Params) {
  CHAR16 *Device = NextParam(&Params);
  CHAR16 *Function = NextParam(&Params);
  EFI_DEVICE_PATH_PROTOCOL *Node = CreateTextNode(HARDWARE_DEVICE_PATH, 1, 6);
  if (Node != NULL) {
    UINT8 *Bytes = (UINT8 *)Node;
    Bytes[4] = TextToU8(Function);
    Bytes[5] = TextToU8(Device);
  }
  return Node;
}

EFI_DEVICE_PATH_PROTOCOL *PcCardFromText(CHAR16 *Params) {
  CHAR16 *Function = NextParam(&Params);
  EFI_DEVICE_PATH_PROTOCOL *Node = CreateTextNode(HARDWARE_DEVICE_PATH, 2, 5);
  if (Node != NULL) {
    ((UINT8 *)Node)[4] = TextToU8(Function);
  }
  return Node;
}

EFI_DEVICE_PATH_PROTOCOL *MemoryMappedFromText(CHAR16 *Params) {
  CHAR16 *MemoryType = NextParam(&Params);
  CHAR16 *Start = NextParam(&Params);
  CHAR16 *End = NextParam(&Params);
  EFI_DEVICE_PATH_PROTOCOL *Node = CreateTextNode(HARDWARE_DEVICE_PATH, 3, 24);
  if (Node != NULL) {
    UINT8 *Bytes = (UINT8 *)Node;
    DevPathWriteU32(Bytes + 4, TextToU32(MemoryType));
    DevPathWriteU64(Bytes + 8, TextToU64(Start));
    DevPathWriteU64(Bytes + 16, TextToU64(End));
  }
  return Node;
}

EFI_DEVICE_PATH_PROTOCOL *VenHwFromText(CHAR16 *Params) { return VendorNodeFromText(Params, HARDWARE_DEVICE_PATH, 4); }

EFI_DEVICE_PATH_PROTOCOL *CtrlFromText(CHAR16 *Params) {
  CHAR16 *Controller = NextParam(&Params);
  EFI_DEVICE_PATH_PROTOCOL *Node = CreateTextNode(HARDWARE_DEVICE_PATH, 5, 8);
  if (Node != NULL) {
    DevPathWriteU32((UINT8 *)Node + 4, TextToU32(Controller));
  }
  return Node;
}

EFI_DEVICE_PATH_PROTOCOL *BmcFromText(CHAR16 *Params) {
  CHAR16 *InterfaceType = NextParam(&Params);
  CHAR16 *BaseAddress = NextParam(&Params);
  EFI_DEVICE_PATH_PROTOCOL *Node = CreateTextNode(HARDWARE_DEVICE_PATH, 6, 13);
  if (Node != NULL) {
    UINT8 *Bytes = (UINT8 *)Node;
    Bytes[4] = TextToU8(InterfaceType);
    // The base address is always hexadecimal, with or without 0x.
    DevPathWriteU64(Bytes + 5, HexTextToUint64(BaseAddress));
  }
  return Node;
}
