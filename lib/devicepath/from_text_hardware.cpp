// Node parsers of the hardware keywords (type 1).
#include "lib/devicepath/internal.h"

// Pci(Device,Function)
FIXED_NODE_KEYWORD(PciFromText, HARDWARE_DEVICE_PATH, HW_PCI_DP, PCI_DEVICE_PATH, NUMBER_FIELD(Device),
                   NUMBER_FIELD(Function))
// PcCard(Function)
FIXED_NODE_KEYWORD(PcCardFromText, HARDWARE_DEVICE_PATH, HW_PCCARD_DP, PCCARD_DEVICE_PATH, NUMBER_FIELD(FunctionNumber))
// MemoryMapped(MemoryType,Start,End)
FIXED_NODE_KEYWORD(MemoryMappedFromText, HARDWARE_DEVICE_PATH, HW_MEMMAP_DP, MEMMAP_DEVICE_PATH,
                   NUMBER_FIELD(MemoryType), NUMBER_FIELD(StartingAddress), NUMBER_FIELD(EndingAddress))

EFI_DEVICE_PATH_PROTOCOL *VenHwFromText(CHAR16 *Params) {
  return VendorNodeFromText(Params, HARDWARE_DEVICE_PATH, HW_VENDOR_DP);
}

// Ctrl(Controller)
FIXED_NODE_KEYWORD(CtrlFromText, HARDWARE_DEVICE_PATH, HW_CONTROLLER_DP, CONTROLLER_DEVICE_PATH,
                   NUMBER_FIELD(ControllerNumber))
// BMC(InterfaceType,BaseAddress): the base address is always hexadecimal, with or without 0x.
FIXED_NODE_KEYWORD(BmcFromText, HARDWARE_DEVICE_PATH, HW_BMC_DP, BMC_DEVICE_PATH, NUMBER_FIELD(InterfaceType),
                   HEX_FIELD(BaseAddress))
