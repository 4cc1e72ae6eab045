// Node parsers of the serial and USB messaging keywords: UART, USB WWID and the USB class
// keywords.
#include "lib/devicepath/internal.h"

// Translates UART, USB WWID and USB class keywords into messaging nodes. Each parser takes its
// parameters in order with NextParam, creates a zero-filled node and stores the converted values,
// or returns null if the node cannot be made. UART settings may be words or numbers, with parity
// and stop bits looked up in shared name tables. All USB class keywords run through
// UsbClassNodeFromText, and a constant preset per keyword decides whether class and subclass are
// fixed or read from the text.
#define UART_DEFAULT_BAUD_RATE 115200
#define UART_DEFAULT_DATA_BITS 8

namespace {

UINT8 UartParity(CONST CHAR16 *Text) {
  for (UINTN Index = 0; DevPathUartParityLetters[Index] != 0; Index++) {
    if (Text[0] == DevPathUartParityLetters[Index]) {
      return (UINT8)Index;
    }
  }
  return TextToU8(Text);
}

UINT8 UartStopBits(CONST CHAR16 *Text) {
  for (UINTN Index = 0; Index < DEVPATH_UART_STOP_BITS_NAMES; Index++) {
    if (TextIs(Text, DevPathUartStopBitsNames[Index])) {
      return (UINT8)Index;
    }
  }
  return TextToU8(Text);
}

} // namespace

EFI_DEVICE_PATH_PROTOCOL *UartFromText(CHAR16 *Params) {
  CHAR16 *Baud = NextParam(&Params);
  CHAR16 *DataBits = NextParam(&Params);
  CHAR16 *Parity = NextParam(&Params);
  CHAR16 *StopBits = NextParam(&Params);
  EFI_DEVICE_PATH_PROTOCOL *Node = CreateTextNode(MESSAGING_DEVICE_PATH, MSG_UART_DP, sizeof(UART_DEVICE_PATH));
  if (Node != nullptr) {
    UART_DEVICE_PATH *Uart = (UART_DEVICE_PATH *)Node;
    // Only the exact word DEFAULT selects the preset rate; an explicit "0" is passed through as a
    // number.
    Uart->BaudRate = TextIs(Baud, u"DEFAULT") ? UART_DEFAULT_BAUD_RATE : TextToU64(Baud);
    Uart->DataBits = TextIs(DataBits, u"DEFAULT") ? UART_DEFAULT_DATA_BITS : TextToU8(DataBits);
    Uart->Parity = UartParity(Parity);
    Uart->StopBits = UartStopBits(StopBits);
  }
  return Node;
}

EFI_DEVICE_PATH_PROTOCOL *UsbWwidFromText(CHAR16 *Params) {
  CHAR16 *Vid = NextParam(&Params);
  CHAR16 *Pid = NextParam(&Params);
  CHAR16 *Interface = NextParam(&Params);
  CHAR16 *Serial = NextParam(&Params);
  UINTN SerialLength = WideStrLen(Serial);
  // One pair of surrounding quotes is dropped, so "AB" in quotes goes from length 4 to 2. The
  // length check keeps a lone quote from counting as both the opening and the closing one.
  if (SerialLength >= 2 && Serial[0] == u'"' && Serial[SerialLength - 1] == u'"') {
    Serial++;
    SerialLength -= 2;
  }
  // Each serial character takes two bytes and no terminator is added, so three characters extend
  // the node by 6 bytes. The serial's length can be found only from the node's length.
  EFI_DEVICE_PATH_PROTOCOL *Node =
      CreateTextNode(MESSAGING_DEVICE_PATH, MSG_USB_WWID_DP, sizeof(USB_WWID_DEVICE_PATH) + 2 * SerialLength);
  if (Node != nullptr) {
    USB_WWID_DEVICE_PATH *Wwid = (USB_WWID_DEVICE_PATH *)Node;
    Wwid->InterfaceNumber = TextToU16(Interface);
    Wwid->VendorId = TextToU16(Vid);
    Wwid->ProductId = TextToU16(Pid);
    UINT8 *SerialNumber = (UINT8 *)Node + sizeof(USB_WWID_DEVICE_PATH);
    for (UINTN Index = 0; Index < SerialLength; Index++) {
      DevPathWriteU16(SerialNumber + 2 * Index, Serial[Index]);
    }
  }
  return Node;
}

EFI_DEVICE_PATH_PROTOCOL *UsbClassNodeFromText(CHAR16 *Params, CONST USB_CLASS_PRESET *Preset) {
  CHAR16 *Vid = NextParam(&Params);
  CHAR16 *Pid = NextParam(&Params);
  // A preset value consumes no parameter, so later ones move up: a keyword with a fixed class
  // reads Vid, Pid, SubClass, Protocol, and one with both fixed reads Vid, Pid, Protocol. Class,
  // subclass and protocol must therefore be taken in this order, in separate statements.
  UINT8 Class = Preset->ClassGiven ? Preset->Class : TextToU8(NextParam(&Params));
  UINT8 SubClass = Preset->SubClassGiven ? Preset->SubClass : TextToU8(NextParam(&Params));
  CHAR16 *Protocol = NextParam(&Params);
  EFI_DEVICE_PATH_PROTOCOL *Node =
      CreateTextNode(MESSAGING_DEVICE_PATH, MSG_USB_CLASS_DP, sizeof(USB_CLASS_DEVICE_PATH));
  if (Node != nullptr) {
    USB_CLASS_DEVICE_PATH *UsbClass = (USB_CLASS_DEVICE_PATH *)Node;
    UsbClass->VendorId = TextToU16(Vid);
    UsbClass->ProductId = TextToU16(Pid);
    UsbClass->DeviceClass = Class;
    UsbClass->DeviceSubClass = SubClass;
    UsbClass->DeviceProtocol = TextToU8(Protocol);
  }
  return Node;
}

// One parser per class keyword: the class, and for the application-specific class 254 the
// subclass too, come from the keyword instead of the text.
#define USB_CLASS_KEYWORD(Name, Preset)                                                                                \
  EFI_DEVICE_PATH_PROTOCOL *Name(CHAR16 *Params) {                                                                     \
    static CONST USB_CLASS_PRESET ThisPreset = Preset;                                                                 \
    return UsbClassNodeFromText(Params, &ThisPreset);                                                                  \
  }
// Braces do not protect commas in macro arguments. Naming the initializer through a macro lets
// USB_CLASS_KEYWORD receive it as one argument.
#define USB_CLASS_FROM_TEXT                                                                                            \
  { FALSE, 0, FALSE, 0 }
// USB_CLASS(3) becomes TRUE, 3, FALSE, 0: class 3 is fixed and the subclass is still read from the
// text. The last 0 is not used while its flag is FALSE.
#define USB_CLASS(Class)                                                                                               \
  { TRUE, Class, FALSE, 0 }
#define USB_CLASS_SUBCLASS(Class, SubClass)                                                                            \
  { TRUE, Class, TRUE, SubClass }

// The general keyword presets nothing, so its text supplies all five values.
USB_CLASS_KEYWORD(UsbClassFromText, USB_CLASS_FROM_TEXT)
USB_CLASS_KEYWORD(UsbAudioFromText, USB_CLASS(1))
USB_CLASS_KEYWORD(UsbCdcControlFromText, USB_CLASS(2))
USB_CLASS_KEYWORD(UsbHidFromText, USB_CLASS(3))
USB_CLASS_KEYWORD(UsbImageFromText, USB_CLASS(6))
USB_CLASS_KEYWORD(UsbPrinterFromText, USB_CLASS(7))
USB_CLASS_KEYWORD(UsbMassStorageFromText, USB_CLASS(8))
USB_CLASS_KEYWORD(UsbHubFromText, USB_CLASS(9))
USB_CLASS_KEYWORD(UsbCdcDataFromText, USB_CLASS(10))
USB_CLASS_KEYWORD(UsbSmartCardFromText, USB_CLASS(11))
USB_CLASS_KEYWORD(UsbVideoFromText, USB_CLASS(14))
USB_CLASS_KEYWORD(UsbDiagnosticFromText, USB_CLASS(220))
USB_CLASS_KEYWORD(UsbWirelessFromText, USB_CLASS(224))
USB_CLASS_KEYWORD(UsbDeviceFirmwareUpdateFromText, USB_CLASS_SUBCLASS(254, 1))
USB_CLASS_KEYWORD(UsbIrdaBridgeFromText, USB_CLASS_SUBCLASS(254, 2))
USB_CLASS_KEYWORD(UsbTestAndMeasurementFromText, USB_CLASS_SUBCLASS(254, 3))
