// The description of PCI functions with option ROMs, and their PCI I/O handles.
#include <algorithm>

#include "sim/devices/sections.h"
#include "sim/core/firmware.h"
#include "sim/machine/machine.h"

namespace sim::devices {

using desc::Diagnostics;
using desc::Node;

// Appends one record per entry that is a valid map. An entry with a bad or missing value is
// reported but still appended, so the caller has to consult diag before using the list.
void ParseOptionRoms(const Node &list, Diagnostics &diag, std::vector<OptionRomFunction> *out) {
  if (desc::ExpectSeq(list, diag, "option-roms")) {
    for (const Node &e : list.seq) {
      if (!desc::ExpectMap(e, diag, {"bus", "device", "function", "vendor", "id", "class", "revision"},
                           "an option ROM")) {
        continue;
      }
      OptionRomFunction r;
      uint8_t bus = 0, dev = 0, fn = 0;
      if (const Node *x = e.Get("bus")) {
        desc::ToUnsigned(*x, diag, &bus);
      }
      if (const Node *x = desc::Require(e, "device", diag, "an option ROM")) {
        desc::ToUnsigned(*x, diag, &dev);
      }
      if (const Node *x = e.Get("function")) {
        desc::ToUnsigned(*x, diag, &fn);
      }
      // These are the limits of the 5-bit device and 3-bit function fields that the packed address
      // is made of.
      if (dev > 31 || fn > 7) {
        diag.Error(e, "device 0-31, function 0-7");
      }
      r.bdf = Bdf(bus, dev, fn);
      if (const Node *x = e.Get("vendor")) {
        desc::ToUnsigned(*x, diag, &r.vendor);
      }
      if (const Node *x = e.Get("id")) {
        desc::ToUnsigned(*x, diag, &r.device);
      }
      if (const Node *x = desc::Require(e, "class", diag, "an option ROM")) {
        std::vector<uint8_t> cls;
        // The length test protects the copy into the fixed 3-byte array. The order is lowest byte
        // first, so a display controller (base class 3) is written 00 00 03.
        if (desc::ToBytes(*x, diag, &cls) && cls.size() == 3) {
          std::copy(cls.begin(), cls.end(), r.class_code.begin());
        } else {
          diag.Error(*x, "a class code is 3 bytes: programming interface, subclass, base class");
        }
      }
      if (const Node *x = e.Get("revision")) {
        desc::ToUnsigned(*x, diag, &r.revision);
      }
      out->push_back(r);
    }
  }
}

// The vector owns the devices and has to outlive the firmware's use of them. Holding them by
// pointer matters: the installed protocol lies inside the device, whose address must survive the
// vector growing.
void InstallOptionRoms(Firmware &fw, const std::vector<OptionRomFunction> &roms,
                       std::vector<std::unique_ptr<PciIoDevice>> *devices) {
  for (const OptionRomFunction &r : roms) {
    devices->push_back(std::make_unique<PciIoDevice>(r.bdf, OptionRom(r.vendor, r.device, r.class_code, r.revision)));
    devices->back()->Install(fw);
  }
}

} // namespace sim::devices
