// The PCI function registry and the configuration spaces the description gives its functions.
#include "sim/devices/pci_functions.h"

#include "sim/core/firmware.h"
#include "sim/machine/machine.h"
#include "sim/platform/description.h"

namespace sim::devices {

using desc::Diagnostics;
using desc::Node;

bool ParsePciConfig(const Node &e, Diagnostics &diag, PciConfig *out) {
  size_t errors = diag.errors().size();
  uint16_t w;
  uint8_t b;
  if (const Node *n = e.Get("vendor"); n && desc::ToUnsigned(*n, diag, &w)) {
    out->vendor = w;
  }
  if (const Node *n = e.Get("id"); n && desc::ToUnsigned(*n, diag, &w)) {
    out->device = w;
  }
  if (const Node *n = e.Get("revision"); n && desc::ToUnsigned(*n, diag, &b)) {
    out->revision = b;
  }
  if (const Node *n = e.Get("crid"); n && desc::ToUnsigned(*n, diag, &b)) {
    out->crid = b;
  }
  if (const Node *set = e.Get("set"); set && desc::ExpectSeq(*set, diag, "set")) {
    for (const Node &s : set->seq) {
      if (!desc::ExpectMap(s, diag, {"offset", SIM_DATA_KEYS}, "a set entry")) {
        continue;
      }
      uint16_t off = 0;
      if (const Node *o = desc::Require(s, "offset", diag, "a set entry")) {
        desc::ToUnsigned(*o, diag, &off);
      }
      std::vector<uint8_t> bytes;
      if (!desc::ParseData(s, diag, &bytes, "a set entry")) {
        continue;
      }
      if ((size_t)off + bytes.size() > 4096) {
        diag.Error(s, "the bytes run past the 4 KB configuration space");
        continue;
      }
      out->set.push_back({off, bytes});
    }
  }
  if (const Node *r = e.Get("option-rom"); r && desc::ExpectMap(*r, diag, {"class", "revision"}, "an option ROM")) {
    PciConfig::Rom rom;
    if (const Node *x = desc::Require(*r, "class", diag, "an option ROM")) {
      std::vector<uint8_t> cls;
      if (desc::ToBytes(*x, diag, &cls) && cls.size() == 3) {
        std::copy(cls.begin(), cls.end(), rom.class_code.begin());
      } else {
        diag.Error(*x, "a class code is 3 bytes: programming interface, subclass, base class");
      }
    }
    if (const Node *x = r->Get("revision")) {
      desc::ToUnsigned(*x, diag, &rom.revision);
    }
    out->rom = rom;
  }
  return diag.errors().size() == errors;
}

void ApplyPciConfig(Machine &m, uint8_t device, uint8_t function, const PciConfig &x) {
  PciFunction &f = m.AddPci(Bdf(0, device, function));
  if (x.vendor) {
    f.RawWrite(0, 2, *x.vendor);
  }
  if (x.device) {
    f.RawWrite(2, 2, *x.device);
  }
  if (x.revision) {
    f.RawWrite(8, 1, *x.revision);
  }
  for (const auto &[off, bytes] : x.set) {
    for (size_t i = 0; i < bytes.size(); ++i) {
      f.RawWrite((uint16_t)(off + i), 1, bytes[i]);
    }
  }
  // Identification registers are read-only; a compatible revision id makes a write to the
  // revision register switch what it reads.
  f.Hook(0, 4, {}, [](PciFunction &, uint16_t, uint32_t, uint64_t) {});
  if (x.crid) {
    uint8_t crid = *x.crid;
    f.Hook(8, 1, {}, [crid](PciFunction &fn, uint16_t, uint32_t, uint64_t) { fn.RawWrite(8, 1, crid); });
  } else {
    f.Hook(8, 1, {}, [](PciFunction &, uint16_t, uint32_t, uint64_t) {});
  }
}

PciFunctions::Function *PciFunctions::Find(uint8_t device, uint8_t function) {
  for (auto &f : functions_) {
    if (f->device == device && f->function == function) {
      return f.get();
    }
  }
  return nullptr;
}

PciFunctions::Function &PciFunctions::At(uint8_t device, uint8_t function) {
  if (Function *f = Find(device, function)) {
    return *f;
  }
  auto f = std::make_unique<Function>();
  f->device = device;
  f->function = function;
  f->path = devpath::Path({devpath::PciRootNode(0), devpath::PciNode(device, function)});
  f->handle = fw_.InstallProtocol(nullptr, EFI_GUID(EFI_DEVICE_PATH_PROTOCOL_GUID), f->path.data());
  functions_.push_back(std::move(f));
  return *functions_.back();
}

PciFunctions::Function &PciFunctions::Attach(uint8_t device, uint8_t function) {
  Function &f = At(device, function);
  f.attached = true;
  return f;
}

void PciFunctions::Vanish(uint8_t device, uint8_t function) {
  for (size_t i = 0; i < functions_.size(); ++i) {
    Function &f = *functions_[i];
    if (f.device == device && f.function == function && !f.attached) {
      // A path still installed (a driver kept it open) must keep its bytes: the function stays.
      if (!EFI_ERROR(fw_.UninstallProtocol(f.handle, EFI_GUID(EFI_DEVICE_PATH_PROTOCOL_GUID), f.path.data()))) {
        functions_.erase(functions_.begin() + (long)i);
      }
      return;
    }
  }
}

PciIoDevice &PciFunctions::PciIo(uint8_t device, uint8_t function, std::vector<uint8_t> rom) {
  Function &f = Attach(device, function);
  if (!f.pci_io) {
    f.pci_io = std::make_unique<PciIoDevice>(Bdf(0, device, function), std::move(rom));
    f.pci_io->Install(fw_, f.handle);
  }
  return *f.pci_io;
}

} // namespace sim::devices
