// `controller-drivers:` drivers that manage the storage controllers and name them.
#include <memory>

#include "sim/core/firmware.h"
#include "sim/devices/controller_driver.h"
#include "sim/devices/pci_functions.h"
#include "sim/devices/storage_path.h"
#include "sim/platform/platform.h"

namespace sim::devices {
namespace {

using desc::Diagnostics;
using desc::Node;

// One described driver. It outlives the ControllerDriver objects, which are made from it anew for
// each boot.
struct Entry {
  ControllerDriverConfig config;
  std::vector<desc::Failure> fail;
};

class ControllerDriversSection : public platform::Section {
public:
  // The boot number is not used: the section is registered for the top level only, and its entries
  // serve every boot. An entry without a usable name is dropped.
  void Parse(const Node &v, int boot, Diagnostics &diag) override {
    if (!desc::ExpectSeq(v, diag, "controller-drivers")) {
      return;
    }
    for (const Node &d : v.seq) {
      if (!desc::ExpectMap(d, diag, {"name", "pci", "opens", "open-as", "component-name", "languages", "fail"},
                           "a controller driver")) {
        continue;
      }
      Entry e;
      const Node *name = desc::Require(d, "name", diag, "a controller driver");
      if (!name || !desc::ToString(*name, diag, &e.config.name)) {
        continue;
      }
      if (const Node *n = d.Get("pci")) {
        std::string text;
        // "0x1f.2" gives device 0x1F and function 2, which is also the default. The && parses only
        // what was read as text.
        if (desc::ToString(*n, diag, &text) && !ParsePciFunction(text, &e.config.pci_device, &e.config.pci_function)) {
          diag.Error(*n, "a PCI function is DEVICE.FUNCTION, e.g. 0x1f.2");
        }
      }
      if (const Node *n = d.Get("opens")) {
        if (n->IsScalar() && (n->scalar == "device-path" || n->scalar == "pci-io")) {
          e.config.opens_pci_io = n->scalar == "pci-io";
        } else {
          diag.Error(*n, "opens is device-path or pci-io");
        }
      }
      if (const Node *n = d.Get("open-as")) {
        if (n->IsScalar() && (n->scalar == "by-driver" || n->scalar == "get-protocol")) {
          e.config.by_driver = n->scalar == "by-driver";
        } else {
          diag.Error(*n, "open-as is by-driver or get-protocol");
        }
      }
      if (const Node *n = d.Get("component-name")) {
        // The range is looked at only after the number was read, so a value that is no number does
        // not get this message too.
        if (desc::ToUnsigned(*n, diag, &e.config.component_name) && e.config.component_name != 1 &&
            e.config.component_name != 2) {
          diag.Error(*n, "component-name is 1 or 2");
        }
      }
      if (const Node *n = d.Get("languages"); n && desc::ExpectSeq(*n, diag, "languages")) {
        // A given list replaces the default en-US. With an empty list no language matches, and
        // GetControllerName finds no name to give.
        e.config.languages.clear();
        for (const Node &l : n->seq) {
          std::string text;
          if (desc::ToString(l, diag, &text)) {
            e.config.languages.push_back(text);
          }
        }
      }
      if (const Node *n = d.Get("fail")) {
        desc::ToFailures(*n, diag, {"GetControllerName"}, "Component Name", &e.fail);
      }
      entries_.push_back(e);
    }
  }

  // After every section set its handles up: the controllers exist by then.
  void BootStarts(platform::Boot &b) override {
    // The drivers of the previous boot are kept until here, because its firmware held pointers to
    // their protocols.
    drivers_.clear();
    for (const Entry &e : entries_) {
      drivers_.push_back(std::make_unique<ControllerDriver>(e.config));
      // Set before Attach, so the faults are in place when the protocol becomes visible to
      // callers.
      platform::ApplyFailures(e.fail, drivers_.back()->faults());
      // A driver that could not attach is noted and the boot goes on. Its object stays in
      // drivers_, since Attach may have installed its protocol before the open failed.
      if (!drivers_.back()->Attach(b.firmware(), PciFunctionsOf(b))) {
        b.Note("controller driver '" + e.config.name + "': no controller to manage");
      }
    }
  }

private:
  std::vector<Entry> entries_;
  // Held by pointer because the firmware keeps the address of each driver's protocol, which must
  // not move when the vector grows.
  std::vector<std::unique_ptr<ControllerDriver>> drivers_;
};
SIM_REGISTER_SECTION(controller_drivers, "controller-drivers", platform::kTopLevel,
                     [] { return std::make_unique<ControllerDriversSection>(); });

} // namespace
} // namespace sim::devices
