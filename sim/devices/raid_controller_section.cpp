// `raid-controllers:` SATA controllers in RAID mode (or AHCI, by their class code): a PCI I/O
// handle with IDE Controller Init, and the RAID driver's marker and ATA Pass Thru when given.
// The class code and BARs are the machine's (`machine.pci`).
#include <memory>

#include "sim/core/firmware.h"
#include "sim/devices/pci_io.h"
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

// Turns the `raid-controllers` list into handles in the simulated firmware. Parse appends a
// RaidConfig for each well-formed map, and BeforeDrivers later walks configs_, creating a PCI I/O
// handle per entry and adding the other protocols to that same handle. The interfaces it installs
// are pointers into the section's own members, so the section has to outlive the handles that
// carry them.
const EFI_GUID kRaidMarker = {0xaf3926d2, 0x6a10, 0x40f9, {0x91, 0x7b, 0x7d, 0xec, 0x00, 0xa6, 0x74, 0xaa}};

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
    pci_.clear();
    for (const RaidConfig &r : configs_) {
      auto pci = std::make_unique<PciIoDevice>(Bdf(0, r.device, r.function), std::vector<uint8_t>{});
      EFI_HANDLE h = pci->Install(b.firmware());
      StoragePath path;
      path.PciRoot().Pci(r.device, r.function);
      // The firmware is given a raw pointer to these bytes. When paths_ grows it moves the inner
      // vectors, which keep their heap buffers, so pointers installed for earlier controllers stay
      // valid.
      paths_.push_back(path.Bytes());
      b.firmware().InstallProtocol(h, EFI_GUID(EFI_DEVICE_PATH_PROTOCOL_GUID), paths_.back().data());
      // One zeroed interface is shared by all the controllers: a driver can find the protocol, but
      // its function pointers are null.
      b.firmware().InstallProtocol(h, EFI_GUID(EFI_IDE_CONTROLLER_INIT_PROTOCOL_GUID), &ide_init_);
      if (r.marker) {
        b.firmware().InstallProtocol(h, kRaidMarker, &marker_);
      }
      if (r.ata_pass_thru) {
        b.firmware().InstallProtocol(h, EFI_GUID(EFI_ATA_PASS_THRU_PROTOCOL_GUID), &ata_);
      }
      pci_.push_back(std::move(pci));
    }
  }

private:
  std::vector<RaidConfig> configs_;
  std::vector<std::unique_ptr<PciIoDevice>> pci_;
  std::vector<std::vector<uint8_t>> paths_;
  EFI_IDE_CONTROLLER_INIT_PROTOCOL ide_init_{};
  EFI_ATA_PASS_THRU_PROTOCOL ata_{};
  uint64_t marker_ = 0;
};
SIM_REGISTER_SECTION(raid_controllers, "raid-controllers", platform::kTopLevel,
                     [] { return std::make_unique<RaidControllersSection>(); });

} // namespace
} // namespace sim::devices
