// The GPIO pads of the PCH as the sideband window shows them: per pad community (port id), the
// pad ownership registers (a 4-bit field per pad, 2 bits used) and two configuration words per
// pad, DW0 carrying the input state in bit 1. The LPC bridge's device id tells the PCH apart.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim {
class Machine;
}

namespace sim::devices {

enum class PchSeries { kH = 1, kLp = 2 };

// One pad group of a PCH family.
struct PchPadGroup {
  uint8_t port_id;
  uint16_t own_offset; // first ownership register
  uint16_t cfg_offset; // DW0 of pad 0; pad n at + n * 8
  uint32_t pad_count;
};
const std::vector<PchPadGroup> &PchPadGroups(PchSeries series);

// Representative LPC bridge device ids.
constexpr uint16_t kPchLpLpcDeviceId = 0x9D4E;
constexpr uint16_t kPchHLpcDeviceId = 0xA145;
// The series an LPC bridge device id belongs to; nullopt for any other id.
std::optional<PchSeries> PchSeriesOf(uint16_t device_id);

// Pad owners as the ownership field encodes them.
enum PadOwner : uint8_t { kPadOwnerHost = 0, kPadOwnerMe = 1, kPadOwnerIsh = 2, kPadOwnerNone = 3 };

struct PadState {
  uint32_t pad = 0; // series << 24 | group << 16 | number
  uint8_t owner = kPadOwnerHost;
  uint8_t input = 0;           // the level the pad sees
  std::optional<uint32_t> dw0; // the whole word instead (input then ignored)
};

// "" when the pad exists on that family, else why not.
std::string PadProblem(PchSeries series, uint32_t pad);

// Sets the LPC bridge (bus 0, device 0x1F, function 0) with Intel's vendor id and this device id.
void SetLpcBridge(Machine &m, uint16_t device_id);
// Puts each pad's owner and configuration word into the sideband registers. Pads must exist
// (PadProblem is ""). The other fields of an ownership register keep their value; one that was
// never set starts with every pad unowned.
void ApplyPads(Machine &m, PchSeries series, const std::vector<PadState> &pads);

// A pad as the hardware shows it now: owner and input, or nullopt when the pad does not exist.
struct PadReading {
  uint8_t owner;
  uint8_t input;
};
std::optional<PadReading> ReadPad(Machine &m, PchSeries series, uint32_t pad);

} // namespace sim::devices
