// What the bootpolicy boot steps share: the section's boot manager, the notes of what a call
// changed (the section's variables, the option orders, the connect lists).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "sim/peers/bootpolicy/boot_manager.h"
#include "sim/platform/description.h"
#include "sim/platform/platform.h"

namespace sim::bootpolicy {

bool ToTpl(const desc::Node &node, desc::Diagnostics &diag, EFI_TPL *out);
// A device path text as the host firmware reads it, as its bytes.
bool ToDevicePath(const desc::Node &node, desc::Diagnostics &diag, std::vector<uint8_t> *out);

// The boot manager of the platform's bootpolicy section; nullptr without one.
BootManager *ManagerOf(platform::Boot &boot);
// The changes a step made to the section's variables, noted under the step.
void NoteSectionChanges(platform::Boot &boot);

// The GUID of DriverOrder and BootOrder.
constexpr EFI_GUID gGlobalVariableGuid = {0x8be4df61, 0x93ca, 0x11d2, {0xaa, 0x0d, 0x00, 0xe0, 0x98, 0x03, 0x2b, 0x8c}};

// "0001 0002 (4 bytes)" for a list of u16 option numbers.
std::string OrderText(const std::optional<std::vector<uint8_t>> &v);

class VariableWatch {
public:
  explicit VariableWatch(Firmware &fw)
      : fw_(fw), driver_order_(fw.variables().Get(u"DriverOrder", gGlobalVariableGuid)),
        boot_order_(fw.variables().Get(u"BootOrder", gGlobalVariableGuid)) {}
  // What the call just made changed goes under it; the step's end notes only what came after.
  void Note(platform::Boot &boot) {
    NoteSectionChanges(boot);
    NoteOrders(boot);
  }
  bool DriverOrderChanged() const {
    return fw_.variables().Get(u"DriverOrder", gGlobalVariableGuid) != driver_order_;
  }
  // The option orders, also when the step ended the boot.
  void NoteOrders(platform::Boot &boot) {
    auto driver_order = fw_.variables().Get(u"DriverOrder", gGlobalVariableGuid);
    auto boot_order = fw_.variables().Get(u"BootOrder", gGlobalVariableGuid);
    if (driver_order != driver_order_) {
      boot.Note("DriverOrder: " + OrderText(driver_order_) + " -> " + OrderText(driver_order));
    }
    if (boot_order != boot_order_) {
      boot.Note("BootOrder: " + OrderText(boot_order_) + " -> " + OrderText(boot_order));
    }
  }

private:
  Firmware &fw_;
  std::optional<std::vector<uint8_t>> driver_order_, boot_order_;
};

// One line per entry of the connect lists the driver converted since trace record `first`:
// connected when a ConnectController of exactly that device succeeded, else not found. A
// connect event that converted nothing skipped its list.
void NoteConnectLists(platform::Boot &boot, size_t first, const char *when_none);
// Whether the connect handler that ran since trace record `first` met a fast resume, judged from
// what it reads: the boot mode, the legacy BIOS, the allow-list and the first boot option.
bool FastResume(platform::Boot &boot, size_t first);

} // namespace sim::bootpolicy
