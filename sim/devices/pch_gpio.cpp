/*
 * Translates pad numbers into sideband register positions, and writes or reads pad state there
 * through the machine. A pad number packs family, group and index; the group picks a row in the
 * family's table, and the row gives the port and the register offsets. ApplyPads and ReadPad share
 * the same two offset helpers, so what one writes the other finds. PadProblem is the gate for pad
 * numbers: ReadPad calls it itself, while ApplyPads relies on its caller having done so.
 */
#include "sim/devices/pch_gpio.h"

#include <cstdio>

#include "sim/machine/machine.h"

namespace sim::devices {

// A row's position is its group number, so rows must not be reordered. Configuration blocks follow
// on from the pad count where groups share a port: 0x400 + 24 * 8 = 0x4C0.
const std::vector<PchPadGroup> &PchPadGroups(PchSeries series) {
  static const std::vector<PchPadGroup> kLp = {
      {0xAF, 0x20, 0x400, 24}, {0xAF, 0x30, 0x4C0, 24}, {0xAE, 0x20, 0x400, 24}, {0xAE, 0x30, 0x4C0, 24},
      {0xAE, 0x40, 0x580, 24}, {0xAC, 0x20, 0x400, 24}, {0xAC, 0x30, 0x4C0, 8},  {0xAD, 0x20, 0x400, 12},
  };
  static const std::vector<PchPadGroup> kH = {
      {0xAF, 0x20, 0x400, 24}, {0xAF, 0x2C, 0x4C0, 24}, {0xAE, 0x20, 0x400, 24}, {0xAE, 0x2C, 0x4C0, 24},
      {0xAE, 0x38, 0x580, 13}, {0xAE, 0x40, 0x5E8, 24}, {0xAE, 0x4C, 0x6A8, 24}, {0xAE, 0x58, 0x768, 24},
      {0xAC, 0x20, 0x400, 11}, {0xAD, 0x20, 0x400, 12},
  };
  return series == PchSeries::kLp ? kLp : kH;
}

// Bounds are inclusive and the gaps matter: 0xA14B is kH, while 0xA14C falls between two ranges
// and gives nullopt.
std::optional<PchSeries> PchSeriesOf(uint16_t id) {
  struct Range {
    uint16_t first, last;
    PchSeries series;
  };
  static const Range kRanges[] = {
      {0xA141, 0xA14B, PchSeries::kH},  {0xA14D, 0xA14E, PchSeries::kH},  {0xA150, 0xA154, PchSeries::kH},
      {0xA156, 0xA156, PchSeries::kH},  {0xA2C0, 0xA2C1, PchSeries::kH},  {0xA2C3, 0xA2C9, PchSeries::kH},
      {0xA2CE, 0xA2D4, PchSeries::kH},  {0x9D41, 0x9D43, PchSeries::kLp}, {0x9D46, 0x9D46, PchSeries::kLp},
      {0x9D48, 0x9D48, PchSeries::kLp}, {0x9D4B, 0x9D4B, PchSeries::kLp}, {0x9D4E, 0x9D4E, PchSeries::kLp},
      {0x9D50, 0x9D53, PchSeries::kLp}, {0x9D56, 0x9D56, PchSeries::kLp}, {0x9D58, 0x9D58, PchSeries::kLp},
  };
  for (const Range &r : kRanges) {
    if (id >= r.first && id <= r.last) {
      return r.series;
    }
  }
  return std::nullopt;
}

// The family is tested first because the group and pad limits come from its table. Pad 0x02010005
// is family 2 (LP), group 1, pad 5, and passes since that group has 24 pads.
std::string PadProblem(PchSeries series, uint32_t pad) {
  char text[96];
  const char *name = series == PchSeries::kLp ? "PCH-LP" : "PCH-H";
  const auto &groups = PchPadGroups(series);
  uint32_t group = (pad >> 16) & 0xFF, number = pad & 0xFFFF;
  if ((pad >> 24) != (uint32_t)series) {
    snprintf(text, sizeof text, "pad 0x%08X is not a %s pad (bits 31-24 give the family)", pad, name);
  } else if (group >= groups.size()) {
    snprintf(text, sizeof text, "a %s has no pad group %u", name, group);
  } else if (number >= groups[group].pad_count) {
    snprintf(text, sizeof text, "group %u of a %s has %u pads", group, name, groups[group].pad_count);
  } else {
    return "";
  }
  return text;
}

void SetLpcBridge(Machine &m, uint16_t device_id) {
  m.AddPciDevice(Bdf(0, 0x1F, 0), 0x8086, device_id);
}

namespace {
// Eight pads share one 32-bit register: pad 13 lies in the second, at own_offset + 4, in the field
// starting at bit (13 % 8) * 4 = 20.
uint16_t OwnRegister(const PchPadGroup &g, uint32_t number) {
  return (uint16_t)(g.own_offset + (number / 8) * 4);
}
uint16_t Dw0Register(const PchPadGroup &g, uint32_t number) {
  return (uint16_t)(g.cfg_offset + number * 8);
}
} // namespace

void ApplyPads(Machine &m, PchSeries series, const std::vector<PadState> &pads) {
  const auto &groups = PchPadGroups(series);
  for (const PadState &p : pads) {
    const PchPadGroup &g = groups.at((p.pad >> 16) & 0xFF);
    uint32_t number = p.pad & 0xFFFF;
    uint16_t own = OwnRegister(g, number);
    uint32_t shift = (number % 8) * 4;
    // The register is read afresh for each pad, so several listed pads sharing it build on one
    // another's changes. For pad 13 with owner 1, bits 20-23 are cleared and 0x00100000 is set.
    uint32_t reg = m.Sideband32(g.port_id, own);
    reg = (reg & ~(0xFu << shift)) | ((uint32_t)(p.owner & 3) << shift);
    m.SetSideband32(g.port_id, own, reg);
    // GPIO mode, receive buffer on, the input level in bit 1.
    uint32_t dw0 = p.dw0 ? *p.dw0 : 0x44000100u | ((uint32_t)(p.input & 1) << 1);
    // Without an explicit word, input 1 gives 0x44000102 and input 0 gives 0x44000100, which is
    // the bit ReadPad extracts.
    m.SetSideband32(g.port_id, Dw0Register(g, number), dw0);
  }
}

std::optional<PadReading> ReadPad(Machine &m, PchSeries series, uint32_t pad) {
  if (!PadProblem(series, pad).empty()) {
    return std::nullopt;
  }
  // Plain indexing is enough here because PadProblem has already bounded the group.
  const PchPadGroup &g = PchPadGroups(series)[(pad >> 16) & 0xFF];
  uint32_t number = pad & 0xFFFF;
  uint32_t own = m.Sideband32(g.port_id, OwnRegister(g, number));
  uint32_t dw0 = m.Sideband32(g.port_id, Dw0Register(g, number));
  return PadReading{(uint8_t)((own >> ((number % 8) * 4)) & 3), (uint8_t)((dw0 >> 1) & 1)};
}

} // namespace sim::devices
