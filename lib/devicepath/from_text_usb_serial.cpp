// Node parsers of the serial and USB messaging keywords: UART, USB WWID and the USB class
// keywords.
#include "lib/devicepath/from_text_parsers.h"

#define UART_DEFAULT_BAUD_RATE 115200
#define UART_DEFAULT_DATA_BITS 8

static UINT8 UartParity(CONST CHAR16 *Text) {
  for (UINTN Index = 0; DevPathUartParityLetters[Index] != 0; Index++) {
    if (Text[0] == DevPathUartParityLetters[Index]) {
      return (UINT8)Index;
    }
  }
  return TextToU8(Text);
}

static UINT8 UartStopBits(CONST CHAR16 *Text) {
  for (UINTN Index = 0; Index < DEVPATH_UART_STOP_BITS_NAMES; Index++) {
    if (TextIs(Text, DevPathUartStopBitsNames[Index])) {
      return (UINT8)Index;
    }
  }
  return TextToU8(Text);
}

EFI_DEVICE_PATH_PROTOCOL *UartFromText(CHAR16 *Params) {
  CHAR16 *Baud = NextParam(&Params);
  CHAR16 *DataBits = NextParam(&Params);
  CHAR16 *Parity = NextParam(&Params);
  CHAR16 *StopBits = NextParam(&Params);
  EFI_DEVICE_PATH_PROTOCOL *Node = CreateTextNode(MESSAGING_DEVICE_PATH, 14, 19);
  if (Node != NULL) {
    UINT8 *Bytes = (UINT8 *)Node;
    DevPathWriteU64(Bytes + 8, TextIs(Baud, u"DEFAULT") ? UART_DEFAULT_BAUD_RATE : TextToU64(Baud));
    Bytes[16] = TextIs(DataBits, u"DEFAULT") ? UART_DEFAULT_DATA_BITS : TextToU8(DataBits);
    Bytes[17] = UartParity(Parity);
    Bytes[18] = UartStopBits(StopBits);
  }
  return Node;
}

EFI_DEVICE_PATH_PROTOCOL *UsbWwidFromText(CHAR16 *Params) {
  CHAR16 *Vid = NextParam(&Params);
  CHAR16 *Pid = NextParam(&Params);
  CHAR16 *Interface = NextParam(&Params);
  CHAR16 *Serial = NextParam(&Params);
  UINTN SerialLength = WideStrLen(Serial);
  if (SerialLength >= 2 && Serial[0] == u'"' && Serial[SerialLength - 1] == u'"') {
    Serial++;
    SerialLength -= 2;
  }
  EFI_DEVICE_PATH_PROTOCOL *Node = CreateTextNode(MESSAGING_DEVICE_PATH, 16, 10 + 2 * SerialLength);
  if (Node != NULL) {
    UINT8 *Bytes = (UINT8 *)Node;
    DevPathWriteU16(Bytes + 4, TextToU16(Interface));
    DevPathWriteU16(Bytes + 6, TextToU16(Vid));
    DevPathWriteU16(Bytes + 8, TextToU16(Pid));
    for (UINTN Index = 0; Index < SerialLength; Index++) {
      DevPathWriteU16(Bytes + 10 + 2 * Index, Serial[Index]);
    }
  }
  return Node;
}

EFI_DEVICE_PATH_PROTOCOL *UsbClassNodeFromText(CHAR16 *Params, CONST USB_CLASS_PRESET *Preset) {
  CHAR16 *Vid = NextParam(&Params);
  CHAR16 *Pid = NextParam(&Params);
  UINT8 Class = Preset->ClassGiven ? Preset->Class : TextToU8(NextParam(&Params));
  UINT8 SubClass = Preset->SubClassGiven ? Preset->SubClass : TextToU8(NextParam(&Params));
  CHAR16 *Protocol = NextParam(&Params);
  EFI_DEVICE_PATH_PROTOCOL *Node = CreateTextNode(MESSAGING_DEVICE_PATH, 15, 11);
  if (Node != NULL) {
    UINT8 *Bytes = (UINT8 *)Node;
    DevPathWriteU16(Bytes + 4, TextToU16(Vid));
    DevPathWriteU16(Bytes + 6, TextToU16(Pid));
    Bytes[8] = Class;
    Bytes[9] = SubClass;
    Bytes[10] = TextToU8(Protocol);
  }
  return Node;
}

// One parser per class keyword: the class, and for the application-specific class 254 the
// subclass too, come from the keyword instead of the text.
#define USB_CLASS_KEYWORD(Name, Preset)                                 \
  EFI_DEVICE_PATH_PROTOCOL *Name(CHAR16 *Params) {                      \
    static CONST USB_CLASS_PRESET ThisPreset = Preset;                  \
    return UsbClassNodeFromText(Params, &ThisPreset);                   \
  }
#define USB_CLASS_FROM_TEXT {FALSE, 0, FALSE, 0}
#define USB_CLASS(Class) {TRUE, Class, FALSE, 0}
#define USB_CLASS_SUBCLASS(Class, SubClass) {TRUE, Class, TRUE, SubClass}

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
