// The keyboard controller (8042) on ports 0x60 and 0x64 with a PS/2 keyboard and mouse whose
// answers to each command are scripted, reached through the ISA I/O protocol of each device.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "sim/core/faults.h"
#include "uefi/protocol/isa_io.h"

namespace sim::devices {

// How one PS/2 device answers the commands sent to it.
struct Ps2Script {
  // Per command byte, the answers of its successive sends (the last one repeats); a command
  // not listed is acknowledged (0xFA). An empty list: the device stays silent.
  std::map<uint8_t, std::vector<uint8_t>> answers;
  bool stream = false; // after every byte read, the device sends `stream_byte` again
  uint8_t stream_byte = 0xAA;
};

class Ps2Controller {
public:
  void SetScript(bool aux, const Ps2Script &script) {
    (aux ? mouse_ : keyboard_) = script;
  }
  // The input buffer never empties (a controller that does not take bytes).
  void SetStuck(bool stuck) {
    stuck_ = stuck;
  }
  uint8_t Read(uint16_t port);
  void Write(uint16_t port, uint8_t value);
  // "0x60 <- F4 -> FA" lines, repeats counted.
  std::vector<std::string> Traffic() const;
  // Commands the keyboard (false) or the mouse (true) was sent, and how many were acknowledged.
  uint64_t commands(bool aux) const {
    return commands_[aux];
  }
  uint64_t acknowledged(bool aux) const {
    return acks_[aux];
  }

private:
  struct Byte {
    uint8_t value;
    bool aux;
  };
  void Note(const std::string &text);
  Ps2Script keyboard_, mouse_;
  std::map<uint8_t, size_t> sent_[2];
  std::deque<Byte> output_;
  bool pending_aux_ = false;
  bool stuck_ = false;
  bool streaming_[2] = {false, false};
  uint64_t commands_[2] = {0, 0}, acks_[2] = {0, 0};
  std::vector<std::pair<std::string, uint64_t>> traffic_;
};

// The ISA I/O protocol of one device behind the controller (or of a floppy, with no ports).
class IsaDevice {
public:
  IsaDevice(uint32_t hid, uint32_t uid, Ps2Controller *controller);
  IsaDevice(const IsaDevice &) = delete;
  IsaDevice &operator=(const IsaDevice &) = delete;
  EFI_ISA_IO_PROTOCOL *protocol() {
    return &wrap_.proto;
  }
  ServiceFaults &faults() {
    return faults_;
  }

private:
  friend struct IsaAccess;
  struct Wrap {
    EFI_ISA_IO_PROTOCOL proto;
    IsaDevice *self;
  };
  Wrap wrap_;
  EFI_ISA_ACPI_RESOURCE_LIST resources_{};
  EFI_ISA_ACPI_RESOURCE items_[3]{};
  Ps2Controller *controller_;
  ServiceFaults faults_;
};

// "PNP0303" -> 0x030341D0 (a compressed EISA id); false when malformed.
bool ParseEisaId(const std::string &text, uint32_t *id);

} // namespace sim::devices
