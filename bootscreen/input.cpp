// Keyboards and pointing devices: PS/2 devices proved by an acknowledged enable command through
// the keyboard controller, USB boot-protocol devices by their interface, serial mice by their
// port. Input devices never get a screen line; while the screen is shown they get a name.
#include "bootscreen/internal.h"
#include "industry/usb.h"
#include "uefi/protocol/console.h"
#include "uefi/protocol/isa_io.h"
#include "uefi/protocol/serial_io.h"
#include "uefi/protocol/simple_pointer.h"
#include "uefi/protocol/usb_io.h"

namespace {

CONST EFI_GUID gTextInputGuid = EFI_SIMPLE_TEXT_INPUT_PROTOCOL_GUID;
CONST EFI_GUID gPointerGuid = EFI_SIMPLE_POINTER_PROTOCOL_GUID;
CONST EFI_GUID gIsaIoGuid = EFI_ISA_IO_PROTOCOL_GUID;
CONST EFI_GUID gUsbIoGuid = EFI_USB_IO_PROTOCOL_GUID;
CONST EFI_GUID gSerialIoGuid = EFI_SERIAL_IO_PROTOCOL_GUID;

// The keyboard controller behind ISA I/O.
#define KBC_DATA_PORT          0x60
#define KBC_STATUS_PORT        0x64
#define KBC_STATUS_OUTPUT_FULL 0x01
#define KBC_STATUS_INPUT_FULL  0x02
#define KBC_STATUS_AUX_DATA    0x20
#define KBC_WRITE_AUX          0xD4
#define PS2_ENABLE             0xF4
#define PS2_ACK                0xFA
#define PS2_RESEND             0xFE

// Compressed EISA ids: the low half 0x41D0 spells PNP and the high half is the product number, so
// 0x0303 over 0x41D0 is PNP0303.
#define PNP0303 0x030341D0u // keyboard controller
#define PNP0F03 0x0F0341D0u // PS/2 mouse
#define PNP0F13 0x0F1341D0u // PS/2 mouse

#define KEYBOARD_POLL_US      30
#define KEYBOARD_WAIT_US      65536
#define KEYBOARD_ACK_TOTAL_US 1000000
#define AUX_POLL_US           50
// These two count status reads, not time. With 50 us between reads, 1000 reads last about 50 ms
// and 10000 about half a second.
#define INPUT_EMPTY_READS     1000
#define AUX_DATA_READS        10000

// Room for 23 characters and the terminator; the longest names in ClassName have 19.
#define INPUT_NAME_BYTES 48

CONST CHAR16 *ClassName(UINT32 Class) {
  switch (Class) {
  case DIAG_CLASS_PS2_KEYBOARD:
    return u"Ps2 Keyboard Device";
  case DIAG_CLASS_USB_KEYBOARD:
    return u"USB Keyboard Device";
  case DIAG_CLASS_PS2_MOUSE:
    return u"Ps2 Mouse Device";
  case DIAG_CLASS_USB_MOUSE:
    return u"USB Mouse Device";
  case DIAG_CLASS_SERIAL_MOUSE:
    return u"Serial Mouse Device";
  default:
    return nullptr;
  }
}

UINT8 ReadPort(EFI_ISA_IO_PROTOCOL *Isa, UINT32 Port) {
  // If the read fails and stores nothing, 0xFF remains. As a status it shows a full input buffer,
  // so the waits for an empty one time out and no command is sent.
  UINT8 value = 0xFF;
  Isa->Io.Read(Isa, EfiIsaIoWidthUint8, Port, 1, &value);
  return value;
}

VOID WritePort(EFI_ISA_IO_PROTOCOL *Isa, UINT32 Port, UINT8 Value) {
  Isa->Io.Write(Isa, EfiIsaIoWidthUint8, Port, 1, &Value);
}

EFI_ISA_ACPI_DEVICE_ID *IsaDevice(EFI_HANDLE Handle, EFI_ISA_IO_PROTOCOL **Isa) {
  *Isa = nullptr;
  if (EFI_ERROR(gBootServices->HandleProtocol(Handle, &gIsaIoGuid, (VOID **)Isa)) || *Isa == nullptr ||
      (*Isa)->ResourceList == nullptr) {
    *Isa = nullptr;
    return nullptr;
  }
  return &(*Isa)->ResourceList->Device;
}

BOOLEAN UsbBootDevice(EFI_HANDLE Handle, UINT8 Protocol) {
  EFI_USB_IO_PROTOCOL *usb = nullptr;
  EFI_USB_INTERFACE_DESCRIPTOR d;
  return !EFI_ERROR(gBootServices->HandleProtocol(Handle, &gUsbIoGuid, (VOID **)&usb)) && usb != nullptr &&
         !EFI_ERROR(usb->UsbGetInterfaceDescriptor(usb, &d)) && d.InterfaceClass == USB_CLASS_HID &&
         d.InterfaceSubClass == USB_HID_SUBCLASS_BOOT && d.InterfaceProtocol == Protocol;
}

// Polls the status port every 30 microseconds while (status & Bit) == Busy, for at most 65,536
// microseconds of waiting: the last poll waits only what is left. Returns the time waited.
UINTN PollStatus(EFI_ISA_IO_PROTOCOL *Isa, UINT8 Bit, UINT8 Busy) {
  UINTN waited = 0;
  while ((ReadPort(Isa, KBC_STATUS_PORT) & Bit) == Busy && waited < KEYBOARD_WAIT_US) {
    UINTN step = KEYBOARD_WAIT_US - waited < KEYBOARD_POLL_US ? KEYBOARD_WAIT_US - waited : KEYBOARD_POLL_US;
    gBootServices->Stall(step);
    waited += step;
  }
  return waited;
}

VOID NameInput(DIAG_DEVICE *Device) {
  CONST CHAR16 *name = ClassName(Device->Class);
  // A class without a text in ClassName leaves the record's present name alone.
  if (gScreenActive && name != nullptr) {
    SetDeviceName(Device, name, INPUT_NAME_BYTES);
  }
}

} // namespace

// The controller takes a byte only while its input buffer is empty, so this goes before each write
// to it in SendAuxCommand.
EFI_STATUS WaitInputEmpty(EFI_ISA_IO_PROTOCOL *Isa) {
  for (UINTN i = 0; i < INPUT_EMPTY_READS; ++i) {
    if (!(ReadPort(Isa, KBC_STATUS_PORT) & KBC_STATUS_INPUT_FULL)) {
      return EFI_SUCCESS;
    }
    gBootServices->Stall(AUX_POLL_US);
  }
  return EFI_TIMEOUT;
}

EFI_STATUS WaitKeyboardAck(EFI_ISA_IO_PROTOCOL *Isa) {
  UINT8 last = 0;
  UINTN total = 0;
  do {
    UINTN waited = PollStatus(Isa, KBC_STATUS_OUTPUT_FULL, 0);
    if (ReadPort(Isa, KBC_STATUS_PORT) & KBC_STATUS_OUTPUT_FULL) {
      last = ReadPort(Isa, KBC_DATA_PORT);
    }
    if (last == PS2_ACK) {
      return EFI_SUCCESS;
    }
    // A device that answers at once with other bytes still uses up the time it is given.
    total += waited < KEYBOARD_POLL_US ? KEYBOARD_POLL_US : waited;
  } while (total < KEYBOARD_ACK_TOTAL_US);
  return EFI_TIMEOUT;
}

// Sends one byte to the auxiliary device and waits for its answer. Retry says that this is already
// the second attempt: a resend request is honoured once, and a second one ends in
// EFI_DEVICE_ERROR.
EFI_STATUS SendAuxCommand(EFI_ISA_IO_PROTOCOL *Isa, UINT8 Command, BOOLEAN Retry) {
  EFI_STATUS status = WaitInputEmpty(Isa);
  if (EFI_ERROR(status)) {
    return status;
  }
  // This controller command routes the next data byte to the auxiliary port; without it the byte
  // would go to the keyboard.
  WritePort(Isa, KBC_STATUS_PORT, KBC_WRITE_AUX);
  status = WaitInputEmpty(Isa);
  if (EFI_ERROR(status)) {
    return status;
  }
  WritePort(Isa, KBC_DATA_PORT, Command);
  UINTN reads = 0;
  // Output full alone could mean a keyboard byte. Only together with the auxiliary bit is the
  // waiting byte the mouse's answer.
  UINT8 wanted = KBC_STATUS_OUTPUT_FULL | KBC_STATUS_AUX_DATA;
  while ((ReadPort(Isa, KBC_STATUS_PORT) & wanted) != wanted) {
    if (++reads >= AUX_DATA_READS) {
      return EFI_TIMEOUT;
    }
    gBootServices->Stall(AUX_POLL_US);
  }
  UINT8 answer = ReadPort(Isa, KBC_DATA_PORT);
  if (answer == PS2_ACK) {
    return EFI_SUCCESS;
  }
  if (!Retry && answer == PS2_RESEND) {
    return SendAuxCommand(Isa, Command, TRUE);
  }
  return EFI_DEVICE_ERROR;
}

VOID ClassifyKeyboard(DIAG_DEVICE *Device) {
  VOID *input = nullptr;
  if (EFI_ERROR(gBootServices->HandleProtocol(Device->Handle, &gTextInputGuid, &input))) {
    return;
  }
  EFI_ISA_IO_PROTOCOL *isa = nullptr;
  EFI_ISA_ACPI_DEVICE_ID *id = IsaDevice(Device->Handle, &isa);
  if (id != nullptr && id->HID == PNP0303 && id->UID == 0) {
    PollStatus(isa, KBC_STATUS_INPUT_FULL, KBC_STATUS_INPUT_FULL);
    if (ReadPort(isa, KBC_STATUS_PORT) & KBC_STATUS_INPUT_FULL) {
      Device->Class = DIAG_CLASS_UNKNOWN;
    } else {
      WritePort(isa, KBC_DATA_PORT, PS2_ENABLE);
      Device->Class = EFI_ERROR(WaitKeyboardAck(isa)) ? DIAG_CLASS_UNKNOWN : DIAG_CLASS_PS2_KEYBOARD;
    }
  } else if (UsbBootDevice(Device->Handle, USB_HID_PROTOCOL_KEYBOARD)) {
    Device->Class = DIAG_CLASS_USB_KEYBOARD;
  }
  NameInput(Device);
}

VOID ClassifyPointer(DIAG_DEVICE *Device) {
  VOID *pointer = nullptr;
  if (EFI_ERROR(gBootServices->HandleProtocol(Device->Handle, &gPointerGuid, &pointer))) {
    return;
  }
  EFI_ISA_IO_PROTOCOL *isa = nullptr;
  EFI_ISA_ACPI_DEVICE_ID *id = IsaDevice(Device->Handle, &isa);
  VOID *serial = nullptr;
  if (id != nullptr && (id->HID == PNP0F03 || id->HID == PNP0F13 || (id->HID == PNP0303 && id->UID == 1))) {
    if (!EFI_ERROR(SendAuxCommand(isa, PS2_ENABLE, FALSE))) {
      Device->Class = DIAG_CLASS_PS2_MOUSE;
    }
  } else if (UsbBootDevice(Device->Handle, USB_HID_PROTOCOL_MOUSE)) {
    Device->Class = DIAG_CLASS_USB_MOUSE;
  } else if (!EFI_ERROR(gBootServices->HandleProtocol(Device->Handle, &gSerialIoGuid, &serial))) {
    Device->Class = DIAG_CLASS_SERIAL_MOUSE;
  }
  NameInput(Device);
}
