// `raid-controllers:` SATA controllers in RAID mode (or AHCI, by their class code): PCI I/O and
// IDE Controller Init on the PCI function's handle, and the RAID driver's marker and ATA Pass
// Thru when given. The class code and BARs are the function's configuration space (its entry
// in `devices`).
#include <memory>

#include "sim/core/firmware.h"
#include "sim/devices/pci_functions.h"
#include "sim/devices/storage_path.h"
#include "sim/machine/machine.h"
#include "sim/platform/platform.h"
#include "uefi/protocol/ata_pass_thru.h"
#include "uefi/protocol/device_path.h"
#include "uefi/protocol/ide_controller_init.h"

namespace sim::devices {
namespace {

using desc::Diagnostics;
using desc::Node;

const EFI_GUID gRaidMarker = {0xaf3926d2, 0x6a10, 0x40f9, {0x91, 0x7b, 0x7d, 0xec, 0x00, 0xa6, 0x74, 0xaa}};

struct RaidConfig {
  uint8_t device = 0x17, function = 0;
  bool marker = true, ata_pass_thru = true;
};

class RaidControllersSection : public platform::Section {
public:
  void Parse(const Node &v, int boot, Diagnostics &diag) override {
    if (!desc::ExpectSeq(v, diag, "raid-controllers")) {
      return;
    }
    for (const Node &c : v.seq) {
      if (!desc::ExpectMap(c, diag, {"pci", "marker", "ata-pass-thru"}, "a RAID controller")) {
        continue;
      }
      RaidConfig r;
      if (const Node *n = c.Get("pci")) {
        std::string text;
        if (desc::ToString(*n, diag, &text) && !ParsePciFunction(text, &r.device, &r.function)) {
          diag.Error(*n, "a PCI function is DEVICE.FUNCTION, e.g. 0x17.0");
        }
      }
      if (const Node *n = c.Get("marker")) {
        desc::ToBool(*n, diag, &r.marker);
      }
      if (const Node *n = c.Get("ata-pass-thru")) {
        desc::ToBool(*n, diag, &r.ata_pass_thru);
      }
      // The entry is kept even when one of its keys was malformed. ParsePciFunction writes its
      // outputs only on success, so a bad `pci` text reports an error and leaves the default
      // 0x17.0.
      configs_.push_back(r);
    }
  }

  void BeforeDrivers(platform::Boot &b) override {
    for (const RaidConfig &r : configs_) {
      PciFunctions &functions = PciFunctionsOf(b);
      functions.PciIo(r.device, r.function);
      EFI_HANDLE h = functions.At(r.device, r.function).handle;
      b.firmware().InstallProtocol(h, EFI_GUID(EFI_IDE_CONTROLLER_INIT_PROTOCOL_GUID), &ide_init_);
      if (r.marker) {
        b.firmware().InstallProtocol(h, gRaidMarker, &marker_);
      }
      // The function has one driver: when it is the RAID driver (its marker) without ATA Pass
      // Thru, the function has none, also when the drives behind it (block-devices) gave it the
      // controller's.
      const EFI_GUID ata = EFI_ATA_PASS_THRU_PROTOCOL_GUID;
      if (void *other = b.firmware().Interface(h, ata); other && !r.ata_pass_thru && r.marker) {
        b.firmware().UninstallProtocol(h, ata, other);
      } else if (!other && r.ata_pass_thru) {
        b.firmware().InstallProtocol(h, ata, &ata_);
      }
    }
  }

private:
  std::vector<RaidConfig> configs_;
  EFI_IDE_CONTROLLER_INIT_PROTOCOL ide_init_{};
  EFI_ATA_PASS_THRU_PROTOCOL ata_{};
  uint64_t marker_ = 0;
};
SIM_REGISTER_SECTION(raid_controllers, "raid-controllers", platform::kTopLevel,
                     [] { return std::make_unique<RaidControllersSection>(); });

} // namespace
} // namespace sim::devices
