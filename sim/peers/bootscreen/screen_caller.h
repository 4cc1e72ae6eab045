// The firmware driver that decides when the diagnostic screen is shown: it finds the screen
// protocol and calls ShowScreen and RestoreScreen at the TPL it runs at.
#pragma once

#include <cstdint>
#include <string>

#include "sim/core/core.h"
#include "uefi/base.h"

namespace sim {
class Firmware;
}

namespace sim::peers::bootscreen {

// The screen protocol as its caller knows it: two members, each taking the interface first.
constexpr EFI_GUID gScreenProtocolGuid = {0xfef58c89, 0xf74b, 0x4aa8, {0xa9, 0xa5, 0x03, 0xb5, 0xab, 0x82, 0x23, 0x2d}};
struct ScreenInterface {
  EFI_STATUS(EFIAPI *ShowScreen)(ScreenInterface *This, UINT64 PromptKind);
  EFI_STATUS(EFIAPI *RestoreScreen)(ScreenInterface *This);
};

struct ScreenCall {
  bool found = false; // the protocol was there
  EFI_STATUS status = EFI_NOT_FOUND;
  std::string Text() const; // "EFI_SUCCESS" or "no screen protocol"
};

ScreenCall CallShowScreen(Firmware &fw, uint64_t prompt_kind, EFI_TPL tpl = TPL_APPLICATION);
ScreenCall CallRestoreScreen(Firmware &fw, EFI_TPL tpl = TPL_APPLICATION);

} // namespace sim::peers::bootscreen

namespace sim::desc {
struct Node;
class Diagnostics;
} // namespace sim::desc

namespace sim::peers::bootscreen {
// TPL_APPLICATION, TPL_CALLBACK, TPL_NOTIFY or a number up to TPL_HIGH_LEVEL.
bool ReadTpl(const desc::Node &node, desc::Diagnostics &diag, EFI_TPL *out);
} // namespace sim::peers::bootscreen
