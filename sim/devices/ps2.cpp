// 8042 model: status bit 0 output full, bit 1 input full, bit 5 the byte is the mouse's;
// 0xD4 on the command port sends the next data byte to the mouse.
#include "sim/devices/ps2.h"

#include <cstdio>
#include <cstring>

namespace sim::devices {

namespace {

constexpr uint8_t kOutputFull = 0x01, kInputFull = 0x02, kSystemFlag = 0x04, kAuxData = 0x20;

std::string Hex2(uint8_t v) {
  char b[4];
  std::snprintf(b, sizeof b, "%02X", v);
  return b;
}

} // namespace

// Merges a repeat of the latest line into its count, so a polling loop does not flood the log.
// Equal lines with something else between them stay separate, which preserves the order of events.
void Ps2Controller::Note(const std::string &text) {
  if (!traffic_.empty() && traffic_.back().first == text) {
    ++traffic_.back().second;
    return;
  }
  traffic_.push_back({text, 1});
}

uint8_t Ps2Controller::Read(uint16_t port) {
  if (port == 0x64) {
    // A status read takes nothing from the queue and leaves no note. The mouse bit describes the
    // byte at the front, the one the next read of 0x60 returns.
    uint8_t s = kSystemFlag;
    if (!output_.empty()) {
      s |= kOutputFull | (output_.front().aux ? kAuxData : 0);
    }
    if (stuck_) {
      s |= kInputFull;
    }
    return s;
  }
  if (port != 0x60) {
    return 0xFF;
  }
  if (output_.empty()) {
    Note("0x60 -> (nothing waiting)");
    return 0x00;
  }
  Byte b = output_.front();
  output_.pop_front();
  // Refills only an empty queue, keyboard first. If both devices stream, the keyboard's byte fills
  // the queue and the mouse gets no turn in this loop.
  for (int aux = 0; aux < 2; ++aux) {
    // A streaming device has its next byte ready as soon as one is taken.
    if (streaming_[aux] && output_.empty()) {
      output_.push_back({(aux ? mouse_ : keyboard_).stream_byte, aux == 1});
    }
  }
  if (streaming_[b.aux]) {
    Note(std::string(b.aux ? "mouse" : "keyboard") + " streams " + Hex2(b.value));
  }
  return b.value;
}

void Ps2Controller::Write(uint16_t port, uint8_t value) {
  if (port == 0x64) {
    // 0xD4 is the one command with an effect; others are just noted. The routing flag stays set
    // until a data byte is accepted.
    if (value == 0xD4) {
      pending_aux_ = true;
    }
    Note("0x64 <- " + Hex2(value));
    return;
  }
  if (port != 0x60) {
    return;
  }
  // Leaves before the routing flag and the counters are touched, so a refused byte neither counts
  // as sent nor uses up a preceding 0xD4.
  if (stuck_) {
    Note("0x60 <- " + Hex2(value) + " (input buffer full, not taken)");
    return;
  }
  bool aux = pending_aux_;
  pending_aux_ = false;
  const Ps2Script &script = aux ? mouse_ : keyboard_;
  // n is how often this value went to this device before, 0 for the first time; it selects the
  // scripted answer below.
  size_t n = sent_[aux][value]++;
  ++commands_[aux];
  std::string line = std::string("0x60 <- ") + Hex2(value) + (aux ? " (mouse)" : "");
  // For a streaming script any data byte starts the stream. The answers table is not consulted and
  // no acknowledgement is counted; Read keeps the stream going afterwards.
  if (script.stream) {
    streaming_[aux] = true;
    output_.push_back({script.stream_byte, aux});
    Note(line + " -> " + Hex2(script.stream_byte) + " ...");
    return;
  }
  auto it = script.answers.find(value);
  std::vector<uint8_t> answer = {0xFA};
  if (it != script.answers.end()) {
    // No entry means the default 0xFA, and an empty list means silence. Otherwise the n-th answer
    // is used and the last one repeats: with {0xFE, 0xFA} the first send gets 0xFE, the second and
    // later ones 0xFA.
    answer = it->second.empty() ? std::vector<uint8_t>{}
                                : std::vector<uint8_t>{it->second[std::min(n, it->second.size() - 1)]};
  }
  if (answer.empty()) {
    Note(line + " -> (silent)");
    return;
  }
  output_.push_back({answer[0], aux});
  // Adds 1 when the answer is 0xFA, otherwise 0.
  acks_[aux] += answer[0] == 0xFA;
  Note(line + " -> " + Hex2(answer[0]));
}

// Renders the merged log, adding a count to repeated lines, such as "0x64 <- D4 x3".
std::vector<std::string> Ps2Controller::Traffic() const {
  std::vector<std::string> v;
  for (const auto &[text, count] : traffic_) {
    v.push_back(count > 1 ? text + " x" + std::to_string(count) : text);
  }
  return v;
}

// Protocol callbacks for IsaDevice. Self recovers the device by casting the protocol pointer to
// its Wrap, so proto must sit at the start of that struct.
struct IsaAccess {
  static IsaDevice *Self(EFI_ISA_IO_PROTOCOL *p) {
    return reinterpret_cast<IsaDevice::Wrap *>(p)->self;
  }
  static EFI_STATUS Check(EFI_ISA_IO_PROTOCOL *This, const char *member, EFI_ISA_IO_PROTOCOL_WIDTH width, UINTN count,
                          VOID *buffer) {
    // One byte per call is all the model supports. The null test comes first because the fault
    // lookup below already goes through This.
    if (!This || !buffer || width != EfiIsaIoWidthUint8 || count != 1) {
      return EFI_INVALID_PARAMETER;
    }
    EFI_STATUS st;
    return Self(This)->faults_.Failing(member, &st) ? st : EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI IoRead(EFI_ISA_IO_PROTOCOL *This, EFI_ISA_IO_PROTOCOL_WIDTH Width, UINT32 Offset,
                                  UINTN Count, VOID *Buffer) {
    EFI_STATUS st = Check(This, "Io.Read", Width, Count, Buffer);
    if (st == EFI_SUCCESS) {
      // With no controller attached, reads give 0xFF and writes are dropped, both successfully.
      Ps2Controller *c = Self(This)->controller_;
      *static_cast<uint8_t *>(Buffer) = c ? c->Read((uint16_t)Offset) : 0xFF;
    }
    return st;
  }
  static EFI_STATUS EFIAPI IoWrite(EFI_ISA_IO_PROTOCOL *This, EFI_ISA_IO_PROTOCOL_WIDTH Width, UINT32 Offset,
                                   UINTN Count, VOID *Buffer) {
    EFI_STATUS st = Check(This, "Io.Write", Width, Count, Buffer);
    if (st == EFI_SUCCESS && Self(This)->controller_) {
      Self(This)->controller_->Write((uint16_t)Offset, *static_cast<uint8_t *>(Buffer));
    }
    return st;
  }
  static EFI_STATUS EFIAPI Unsupported(EFI_ISA_IO_PROTOCOL *This, EFI_ISA_IO_PROTOCOL_WIDTH, UINT32, UINTN, VOID *) {
    return This ? EFI_UNSUPPORTED : EFI_INVALID_PARAMETER;
  }
};

// The protocol points at resources_, which points at items_, all inside this object, so it must
// not move once handed out. Ports 0x60 and 0x64 are entered as single-port ranges, and only when a
// controller is given.
IsaDevice::IsaDevice(uint32_t hid, uint32_t uid, Ps2Controller *controller) : controller_(controller) {
  std::memset(&wrap_.proto, 0, sizeof wrap_.proto);
  wrap_.proto.Mem = {IsaAccess::Unsupported, IsaAccess::Unsupported};
  wrap_.proto.Io = {IsaAccess::IoRead, IsaAccess::IoWrite};
  wrap_.self = this;
  resources_.Device = {hid, uid};
  if (controller) {
    items_[0] = {1, 0, 0x60, 0x60}; // I/O ports
    items_[1] = {1, 0, 0x64, 0x64};
  }
  resources_.ResourceItem = items_;
  wrap_.proto.ResourceList = &resources_;
}

// Takes exactly three capital letters and four hex digits with capital A-F; on failure *id is left
// alone. "PNP0303" has letters 16, 14, 16, packed as 0x4000 | 0x1C0 | 0x10 = 0x41D0, and gives
// 0x030341D0.
bool ParseEisaId(const std::string &text, uint32_t *id) {
  if (text.size() != 7) {
    return false;
  }
  for (int i = 0; i < 3; ++i) {
    if (text[i] < 'A' || text[i] > 'Z') {
      return false;
    }
  }
  unsigned product = 0;
  for (int i = 3; i < 7; ++i) {
    char c = text[i];
    int v = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (v < 0) {
      return false;
    }
    product = product * 16 + v;
  }
  // Three 5-bit letters (A = 1) in the low 16 bits, the product number in the high 16.
  uint32_t letters = (uint32_t)(((text[0] - 'A' + 1) << 10) | ((text[1] - 'A' + 1) << 5) | (text[2] - 'A' + 1));
  *id = letters | (product << 16);
  return true;
}

} // namespace sim::devices
