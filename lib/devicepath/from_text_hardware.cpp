// Node parsers of the hardware keywords (type 1).
#include "lib/devicepath/from_text_parsers.h"

// Pci(Device,Function)
FIXED_NODE_KEYWORD(PciFromText, HARDWARE_DEVICE_PATH, 1, 6, NUMBER_FIELD(5, 1), NUMBER_FIELD(4, 1))
// PcCard(Function)
FIXED_NODE_KEYWORD(PcCardFromText, HARDWARE_DEVICE_PATH, 2, 5, NUMBER_FIELD(4, 1))
// MemoryMapped(MemoryType,Start,End)
FIXED_NODE_KEYWORD(MemoryMappedFromText, HARDWARE_DEVICE_PATH, 3, 24, NUMBER_FIELD(4, 4), NUMBER_FIELD(8, 8),
                   NUMBER_FIELD(16, 8))

EFI_DEVICE_PATH_PROTOCOL *VenHwFromText(CHAR16 *Params) { return VendorNodeFromText(Params, HARDWARE_DEVICE_PATH, 4); }

// Ctrl(Controller)
FIXED_NODE_KEYWORD(CtrlFromText, HARDWARE_DEVICE_PATH, 5, 8, NUMBER_FIELD(4, 4))
// BMC(InterfaceType,BaseAddress): the base address is always hexadecimal, with or without 0x.
FIXED_NODE_KEYWORD(BmcFromText, HARDWARE_DEVICE_PATH, 6, 13, NUMBER_FIELD(4, 1), HEX_FIELD(5, 8))
