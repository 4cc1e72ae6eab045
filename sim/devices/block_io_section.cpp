// `block-devices:` the Block I/O devices of the machine, present when the boot starts or
// waiting for a `plug` step.
#include <memory>

#include "sim/devices/block_io.h"
#include "sim/platform/per_boot.h"
#include "sim/core/firmware.h"
#include "sim/platform/platform.h"

namespace sim::devices {
namespace {

using desc::Diagnostics;
using desc::Node;

struct Entry {
  BlockDeviceConfig device;
  std::vector<desc::Failure> fail;
};

class BlockDevicesSection : public platform::Section {
public:
  void Parse(const Node &v, int boot, Diagnostics &diag) override {
    std::vector<Entry> &list = cfg_.Slot(boot);
    list.clear();
    if (!desc::ExpectSeq(v, diag, "block-devices")) {
      return;
    }
    for (const Node &d : v.seq) {
      if (!desc::ExpectMap(d, diag, {"name", "partition", "removable", "present", "block-size", "blocks", "fail"},
                           "a block device")) {
        continue;
      }
      Entry e;
      BlockDeviceConfig &c = e.device;
      const Node *name = desc::Require(d, "name", diag, "a block device");
      if (!name || !desc::ToString(*name, diag, &c.name)) {
        continue;
      }
      for (const auto &other : list) {
        if (other.device.name == c.name) {
          diag.Error(*name, "a block device named '" + c.name + "' is already listed");
        }
      }
      if (const Node *n = d.Get("partition")) {
        desc::ToBool(*n, diag, &c.partition);
      }
      if (const Node *n = d.Get("removable")) {
        desc::ToBool(*n, diag, &c.removable);
      }
      if (const Node *n = d.Get("present")) {
        if (n->IsScalar() && n->scalar == "at-start") {
          c.plugged = true;
        } else if (n->IsScalar() && n->scalar == "plug") {
          c.plugged = false;
        } else {
          diag.Error(*n, "present is at-start or plug");
        }
      }
      if (const Node *n = d.Get("block-size")) {
        if (desc::ToUnsigned(*n, diag, &c.block_size) && (c.block_size < 512 || (c.block_size & (c.block_size - 1)))) {
          diag.Error(*n, "the block size is a power of two from 512 on");
        }
      }
      if (const Node *n = d.Get("blocks")) {
        desc::ToU64(*n, diag, &c.blocks);
      }
      if (const Node *n = d.Get("fail")) {
        desc::ToFailures(*n, diag, {"Reset", "ReadBlocks", "WriteBlocks", "FlushBlocks"}, "Block I/O", &e.fail);
      }
      list.push_back(e);
    }
  }

  void BeforeDrivers(platform::Boot &b) override {
    devices_.clear();
    const std::vector<Entry> *list = cfg_.For(b.index());
    if (!list) {
      return;
    }
    for (const auto &e : *list) {
      devices_.push_back(std::make_unique<BlockDevice>(e.device));
      platform::ApplyFailures(e.fail, devices_.back()->faults());
      if (e.device.plugged) {
        devices_.back()->Install(b.firmware());
      }
    }
  }

  std::vector<std::unique_ptr<BlockDevice>> devices_;

private:
  platform::PerBoot<std::vector<Entry>> cfg_;
};
SIM_REGISTER_SECTION(block_devices, "block-devices", platform::kTopLevel | platform::kInBoot,
                     [] { return std::make_unique<BlockDevicesSection>(); });

} // namespace

std::vector<BlockDevice *> BlockDevicesOf(platform::Platform &p) {
  std::vector<BlockDevice *> v;
  auto *s = static_cast<BlockDevicesSection *>(p.FindSection("block-devices"));
  if (s) {
    for (auto &d : s->devices_) {
      v.push_back(d.get());
    }
  }
  return v;
}

BlockDevice *FindBlockDevice(platform::Platform &p, const std::string &name) {
  for (BlockDevice *d : BlockDevicesOf(p)) {
    if (d->config().name == name) {
      return d;
    }
  }
  return nullptr;
}

} // namespace sim::devices
