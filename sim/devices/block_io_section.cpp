// `block-devices:` the storage devices of the machine by structure (kind, PCI function, port,
// what they report), present when the boot starts or waiting for a `plug` step.
#include <map>
#include <memory>
#include <string_view>

#include <cstdio>

#include "sim/core/firmware.h"
#include "sim/devices/console.h"
#include "sim/devices/block_io.h"
#include "sim/devices/pci_functions.h"
#include "sim/devices/storage_path.h"
#include "sim/platform/per_boot.h"
#include "sim/platform/platform.h"
#include "uefi/protocol/disk_info.h"

namespace sim::devices {
namespace {

using desc::Diagnostics;
using desc::Node;

// Turns the `block-devices` list into one entry per device for each boot, then builds and installs
// the devices from those entries before the drivers run. Controllers come first, one per PCI
// function, and the block devices follow in list order. After each step the section matches new
// Disk Info requests in the trace with rows newly drawn on the console, and files each row under
// its device. The boot report joins those rows with the devices' own request counters. The rows
// are kept by device index, so the two lists must stay the same length and in the same order.
struct Entry {
  BlockDeviceConfig device;
  std::vector<desc::Failure> fail, disk_info_fail, usb_fail, nvme_fail;
};

// One table serves both ways: Parse finds a kind and its default function by name, KindText finds
// the name by kind.
struct KindName {
  const char *name;
  StorageKind kind;
  uint8_t device, function; // default PCI function
};
const KindName kKinds[] = {
    {"plain", StorageKind::kPlain, 0, 0},  {"sata", StorageKind::kSata, 0x17, 0},
    {"ide", StorageKind::kIde, 0x1F, 2},   {"nvme", StorageKind::kNvme, 0x1D, 0},
    {"usb", StorageKind::kUsb, 0x14, 0},   {"usb-unit", StorageKind::kUsbUnit, 0x14, 0},
    {"scsi", StorageKind::kScsi, 0x1C, 0}, {"floppy", StorageKind::kFloppy, 0x1F, 0},
};

// Returns false only when the node is not a map. A bad field is reported through `diag` and the
// remaining fields are still read; keys that are absent leave the defaults in `u` alone.
bool ParseUsb(const Node &v, Diagnostics &diag, UsbDeviceConfig *u, std::vector<desc::Failure> *fail) {
  if (!desc::ExpectMap(v, diag,
                       {"vendor", "product", "manufacturer", "product-name", "serial", "class", "languages", "fail"},
                       "usb")) {
    return false;
  }
  if (const Node *n = v.Get("vendor")) {
    desc::ToUnsigned(*n, diag, &u->vendor);
  }
  if (const Node *n = v.Get("product")) {
    desc::ToUnsigned(*n, diag, &u->product);
  }
  if (const Node *n = v.Get("manufacturer")) {
    // Read into a local first, so the device's field is assigned only when the conversion
    // succeeds.
    std::string text;
    if (desc::ToString(*n, diag, &text)) {
      u->manufacturer = text;
    }
  }
  if (const Node *n = v.Get("product-name")) {
    std::string text;
    if (desc::ToString(*n, diag, &text)) {
      u->product_name = text;
    }
  }
  if (const Node *n = v.Get("serial")) {
    std::string text;
    if (desc::ToString(*n, diag, &text)) {
      u->serial = text;
    }
  }
  if (const Node *n = v.Get("class")) {
    desc::ToUnsigned(*n, diag, &u->interface_class);
  }
  if (const Node *n = v.Get("languages"); n && desc::ExpectSeq(*n, diag, "languages")) {
    // A given list replaces the default languages instead of adding to them, so an empty list
    // leaves the device with none.
    u->languages.clear();
    for (const Node &l : n->seq) {
      uint16_t id = 0;
      // An entry that does not convert is reported and skipped; the others keep their order.
      if (desc::ToUnsigned(l, diag, &id)) {
        u->languages.push_back(id);
      }
    }
  }
  if (const Node *n = v.Get("fail")) {
    desc::ToFailures(
        *n, diag,
        {"UsbGetDeviceDescriptor", "UsbGetInterfaceDescriptor", "UsbGetStringDescriptor", "UsbGetSupportedLanguages"},
        "USB I/O", fail);
  }
  return true;
}

// `disk-info`: true (the kind's own: AHCI for SATA, IDE for IDE, none for the others), false, or
// the interface the drive's Disk Info names, by name or GUID, on a drive of any kind.
void ParseDiskInfo(const Node &n, Diagnostics &diag, BlockDeviceConfig *c) {
  const struct {
    const char *name;
    EFI_GUID guid;
  } kInterfaces[] = {
      {"ide", EFI_DISK_INFO_IDE_INTERFACE_GUID},
      {"ahci", EFI_DISK_INFO_AHCI_INTERFACE_GUID},
      {"nvme", EFI_DISK_INFO_NVME_INTERFACE_GUID},
      {"usb", EFI_DISK_INFO_USB_INTERFACE_GUID},
  };
  for (const auto &i : kInterfaces) {
    // The names are tried before the boolean and GUID readings, and a match leaves the `disk_info`
    // flag as it was.
    if (n.IsScalar() && n.scalar == i.name) {
      c->disk_info_interface = i.guid;
      return;
    }
  }
  // Collects the complaints of the two trial conversions below. Text that is no boolean may still
  // be a GUID, so only a value that fails every reading gets an error in the real diagnostics.
  Diagnostics quiet;
  EFI_GUID guid;
  // A plain true or false leaves the interface unset, so the kind decides it.
  if (desc::ToBool(n, quiet, &c->disk_info)) {
    return;
  }
  if (desc::ToGuid(n, quiet, &guid)) {
    c->disk_info_interface = guid;
    return;
  }
  diag.Error(n, "disk-info is true, false, ide, ahci, nvme, usb or an interface GUID");
}

class BlockDevicesSection : public platform::Section {
public:
  void Parse(const Node &v, int boot, Diagnostics &diag) override {
    std::vector<Entry> &list = cfg_.Slot(boot);
    // Emptied before the node's type is checked: parsing the same slot again replaces the earlier
    // list, and a node that is no sequence leaves it empty.
    list.clear();
    if (!desc::ExpectSeq(v, diag, "block-devices")) {
      return;
    }
    for (const Node &d : v.seq) {
      if (!desc::ExpectMap(d, diag, {"name",
                                     "kind",
                                     "partition",
                                     "removable",
                                     "present",
                                     "block-size",
                                     "blocks",
                                     "pci",
                                     "sata-port",
                                     "usb-port",
                                     "channel",
                                     "drive",
                                     "lun",
                                     "model",
                                     "serial",
                                     "atapi",
                                     "disk-info",
                                     "identify",
                                     "usb",
                                     "private-name",
                                     "private-signature",
                                     "fail",
                                     "disk-info-fail",
                                     "nvme-fail",
                                     "device-path",
                                     "pass-through"},
                           "a block device")) {
        // Only this item is dropped; the loop goes on so that errors in later items are reported
        // in the same pass.
        continue;
      }
      Entry e;
      BlockDeviceConfig &c = e.device;
      // The name is the one required key. Without a readable one the item is left out, while an
      // error in another field is reported and the entry is still listed.
      const Node *name = desc::Require(d, "name", diag, "a block device");
      if (!name || !desc::ToString(*name, diag, &c.name)) {
        continue;
      }
      for (const auto &other : list) {
        if (other.device.name == c.name) {
          diag.Error(*name, "a block device named '" + c.name + "' is already listed");
        }
      }
      // With no `kind` key this default is looked up in the table like a written one.
      std::string kind = "plain";
      if (const Node *n = d.Get("kind")) {
        desc::ToString(*n, diag, &kind);
      }
      bool known = false;
      for (const KindName &k : kKinds) {
        if (kind == k.name) {
          known = true;
          // The kind also brings its usual PCI function, so this has to run before the `pci` key
          // is read, which overrides it. An `ide` drive starts at 0x1F.2 and moves only if the
          // description says so.
          c.kind = k.kind;
          c.pci_device = k.device;
          c.pci_function = k.function;
        }
      }
      if (!known) {
        diag.Error(d.Get("kind") ? *d.Get("kind") : d, "kind is plain, sata, ide, nvme, usb, usb-unit, scsi or floppy");
      }
      if (const Node *n = d.Get("pci")) {
        std::string text;
        // The format is checked only after the text was read, so one bad value does not give two
        // errors.
        if (desc::ToString(*n, diag, &text) && !ParsePciFunction(text, &c.pci_device, &c.pci_function)) {
          diag.Error(*n, "a PCI function is DEVICE.FUNCTION, e.g. 0x17.0");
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
        // A power of two shares no bit with the number below it: 4096 & 4095 is 0 and passes,
        // while 520 & 519 is 512 and is refused. The lower bound also catches 0, which the bit
        // test alone would let through.
        if (desc::ToUnsigned(*n, diag, &c.block_size) && (c.block_size < 512 || (c.block_size & (c.block_size - 1)))) {
          diag.Error(*n, "the block size is a power of two from 512 on");
        }
      }
      if (const Node *n = d.Get("blocks")) {
        desc::ToU64(*n, diag, &c.blocks);
      }
      // Both keys fill the same field; if an item has both, `usb-port` is read last and wins.
      for (const char *key : {"sata-port", "usb-port"}) {
        if (const Node *n = d.Get(key)) {
          desc::ToUnsigned(*n, diag, &c.port);
        }
      }
      if (const Node *n = d.Get("channel")) {
        if (n->IsScalar() && (n->scalar == "primary" || n->scalar == "secondary")) {
          c.secondary = n->scalar == "secondary";
        } else {
          diag.Error(*n, "channel is primary or secondary");
        }
      }
      if (const Node *n = d.Get("drive")) {
        if (n->IsScalar() && (n->scalar == "master" || n->scalar == "slave")) {
          c.slave = n->scalar == "slave";
        } else {
          diag.Error(*n, "drive is master or slave");
        }
      }
      if (const Node *n = d.Get("lun")) {
        desc::ToUnsigned(*n, diag, &c.lun);
      }
      if (const Node *n = d.Get("model")) {
        desc::ToString(*n, diag, &c.model);
      }
      if (const Node *n = d.Get("serial")) {
        desc::ToString(*n, diag, &c.serial);
      }
      if (const Node *n = d.Get("atapi")) {
        desc::ToBool(*n, diag, &c.atapi);
      }
      if (const Node *n = d.Get("disk-info")) {
        ParseDiskInfo(*n, diag, &c);
      }
      if (const Node *n = d.Get("pass-through")) {
        desc::ToBool(*n, diag, &c.pass_through);
      }
      if (const Node *n = d.Get("device-path")) {
        desc::ToBool(*n, diag, &c.device_path);
      }
      if (const Node *n = d.Get("identify")) {
        std::vector<uint8_t> bytes;
        if (desc::ParseData(*n, diag, &bytes, "identify")) {
          // IDENTIFY data is one 512-byte block: 40 given bytes are followed by 472 zeros, and
          // anything past 512 is cut off.
          bytes.resize(512, 0);
          c.identify = bytes;
        }
      }
      if (const Node *n = d.Get("usb")) {
        ParseUsb(*n, diag, &c.usb, &e.usb_fail);
      }
      if (const Node *n = d.Get("private-name")) {
        std::string text;
        if (desc::ToString(*n, diag, &text)) {
          c.private_name = text;
          // A private name implies the signature. The `private-signature` key is read afterwards,
          // so a description can still give a name and turn the signature off.
          c.private_signature = true;
        }
      }
      if (const Node *n = d.Get("private-signature")) {
        desc::ToBool(*n, diag, &c.private_signature);
      }
      if (const Node *n = d.Get("fail")) {
        // Failures are kept in the entry beside the device's configuration, because they can be
        // applied only once the device object exists.
        desc::ToFailures(*n, diag, {"Reset", "ReadBlocks", "WriteBlocks", "FlushBlocks"}, "Block I/O", &e.fail);
      }
      if (const Node *n = d.Get("disk-info-fail")) {
        desc::ToFailures(*n, diag, {"Identify"}, "Disk Info", &e.disk_info_fail);
      }
      if (const Node *n = d.Get("nvme-fail")) {
        desc::ToFailures(*n, diag, {"PassThru"}, "NVMe Pass Thru", &e.nvme_fail);
      }
      list.push_back(e);
    }
  }

  void BeforeDrivers(platform::Boot &b) override {
    // Everything left from the previous boot goes first, even when this boot lists no devices.
    // Pointers handed out by BlockDevicesOf or FindBlockDevice end here.
    devices_.clear();
    lines_.clear();
    // Both positions return to 0, so the first AfterStep of this boot reads the trace and the
    // drawn rows from their start.
    trace_seen_ = 0;
    drawn_seen_ = 0;
    controllers_.clear();
    const std::vector<Entry> *list = cfg_.For(b.index());
    if (!list) {
      return;
    }
    // Remembers which PCI functions already have a controller, so that drives on the same function
    // share one.
    std::map<std::pair<uint8_t, uint8_t>, StorageController *> by_function;
    for (const auto &e : *list) {
      const BlockDeviceConfig &c = e.device;
      bool ata = c.kind == StorageKind::kSata || c.kind == StorageKind::kIde;
      bool nvme = c.kind == StorageKind::kNvme;
      // The first drive on a function that brings a pass-through creates the controller, with its
      // own model and serial. Two SATA drives at 0x17.0 thus give one controller, made from the
      // one listed first.
      if ((ata || nvme) && c.pass_through && !by_function.count({c.pci_device, c.pci_function})) {
        controllers_.push_back(
            std::make_unique<StorageController>(c.pci_device, c.pci_function, nvme, c.model, c.serial));
        by_function[{c.pci_device, c.pci_function}] = controllers_.back().get();
        controllers_.back()->Install(b.firmware(), PciFunctionsOf(b));
        if (nvme) {
          platform::ApplyFailures(e.nvme_fail, controllers_.back()->nvme()->faults());
        }
      }
    }
    // A second pass, so every controller is installed before the first block device.
    for (const auto &e : *list) {
      devices_.push_back(std::make_unique<BlockDevice>(b.firmware(), e.device));
      BlockDevice &d = *devices_.back();
      // Failures are set before Install, so they already hold when a driver makes its first call.
      platform::ApplyFailures(e.fail, d.faults());
      // Null for a device that has no Disk Info, and likewise for USB I/O below; failures listed
      // for an absent interface are then passed over.
      if (d.disk_info()) {
        platform::ApplyFailures(e.disk_info_fail, d.disk_info()->faults());
      }
      if (d.usb()) {
        platform::ApplyFailures(e.usb_fail, d.usb()->faults());
      }
      // A device waiting for `plug` is built and listed all the same, only not installed, so
      // lookups by name find it and its index stays fixed.
      if (e.device.plugged) {
        d.Install(b.firmware());
      }
    }
  }

  // Per device: where it sits, what the screen asked of it and the screen row that names it.
  void ReportBoot(platform::Boot &b, platform::Report &r) override {
    if (devices_.empty()) {
      return;
    }
    r.Line("storage devices:");
    // Makes sure each device has a slot, even if no step ran in this boot.
    lines_.resize(devices_.size());
    for (auto &d : devices_) {
      const BlockDeviceConfig &c = d->config();
      std::string line = "  " + c.name + " (" + KindText(c) + ")";
      // The handle is null until the device is installed, which is how a device that was never
      // plugged shows.
      if (!d->handle()) {
        r.Line(line + ": never plugged");
        continue;
      }
      std::vector<std::string> asked;
      // Counters at zero are left out, so the `asked` part names only what was really requested.
      if (d->disk_info() && d->disk_info()->identifies()) {
        asked.push_back("Identify x" + std::to_string(d->disk_info()->identifies()));
      }
      if (d->usb() && d->usb()->strings_asked()) {
        asked.push_back("string descriptors x" + std::to_string(d->usb()->strings_asked()));
      }
      for (auto &ctl : controllers_) {
        // NVMe commands are counted by the controller, not the drive: drives behind the same
        // function each show the controller's total.
        if (c.kind == StorageKind::kNvme && ctl->nvme() && ctl->device == c.pci_device &&
            ctl->function == c.pci_function && ctl->nvme()->commands()) {
          asked.push_back("NVMe commands x" + std::to_string(ctl->nvme()->commands()));
        }
      }
      if (!asked.empty()) {
        std::string a;
        for (const auto &s : asked) {
          a += (a.empty() ? "" : ", ") + s;
        }
        line += ", asked: " + a;
      }
      // `d` is a reference to the element inside the vector, so its distance from the first
      // element is the device's index. A copy in the loop would break this.
      const std::vector<std::string> &lines = lines_[(size_t)(&d - &devices_[0])];
      std::string shown;
      for (const std::string &l : lines) {
        shown += (shown.empty() ? "" : "; ") + l;
      }
      r.Line(line + (shown.empty() ? ", no line on the screen" : ", " + shown));
    }
  }

  // The lines each device got in the step that just ran. The screen driver names a Block I/O
  // device right after it asks for the device's Disk Info, so what it draws from that request
  // until it asks for another device's belongs to that device; of each such stretch the last
  // row drawn is the device's line (a scrolled body is drawn again from the top).
  void AfterStep(platform::Boot &b) override {
    // Adds empty slots on the first step after BeforeDrivers cleared them and changes nothing
    // later in the boot.
    lines_.resize(devices_.size());
    const auto &records = b.firmware().trace().Records();
    // The devices' handles as the trace spells them, made only when a step asked for Disk Info
    // (a handle's text spells its device path).
    std::map<std::string, size_t> by_handle;
    bool named = false;
    auto handles = [&]() -> const std::map<std::string, size_t> & {
      // `named` makes the loop run at most once per step. Devices without a handle are left out,
      // since no request can name them.
      for (size_t i = 0; i < devices_.size() && !named; ++i) {
        if (devices_[i]->handle()) {
          by_handle[b.firmware().HandleText(devices_[i]->handle())] = i;
        }
      }
      named = true;
      return by_handle;
    };
    struct Stretch {
      size_t first_record, device;
    };
    std::vector<Stretch> stretches;
    const std::string disk_info = GuidText(EFI_GUID EFI_DISK_INFO_PROTOCOL_GUID);
    // A screen step makes thousands of records, nearly all pool calls: names compare as one word.
    static const TraceName kHandleProtocol("HandleProtocol"), kOpenProtocol("OpenProtocol");
    for (size_t i = trace_seen_, n = records.size(); i < n; ++i) {
      const TraceRecord &r = records[i];
      if ((r.Service == kHandleProtocol || r.Service == kOpenProtocol) && r.Arg("Protocol") == disk_info) {
        auto it = handles().find(r.Arg("Handle"));
        // A repeated request for the same device continues its stretch: requests for A, A, B, A
        // give three stretches, A, B, A. A request on a handle that is none of these devices
        // neither opens nor ends one.
        if (it != by_handle.end() && (stretches.empty() || stretches.back().device != it->second)) {
          stretches.push_back({i, it->second});
        }
      }
    }
    // Advanced even when there is no console, so the next step does not go through these records
    // again.
    trace_seen_ = records.size();
    platform::Console *console = platform::ConsoleOf(b.platform());
    if (!console) {
      return;
    }
    const auto &drawn = console->drawn();
    // Null marks a stretch in which nothing was drawn; it adds no line.
    std::vector<const platform::Console::Drawn *> last(stretches.size(), nullptr);
    for (size_t i = drawn_seen_; i < drawn.size(); ++i) {
      // Drawn after record trace_records - 1: the stretch of the latest request before it.
      for (size_t s = stretches.size(); s-- > 0;) {
        // With stretches starting at records 10 and 40, a row drawn when the trace held 25 records
        // fails 40 < 25, passes 10 < 25 and goes to the first. A row drawn before the first
        // request fits none and is dropped. Later rows overwrite earlier ones, which leaves the
        // last row of each stretch.
        if (stretches[s].first_record < drawn[i].trace_records) {
          last[s] = &drawn[i];
          break;
        }
      }
    }
    drawn_seen_ = drawn.size();
    for (size_t s = 0; s < stretches.size(); ++s) {
      if (last[s]) {
        // A device with several stretches in one step gets a line for each, in the order of the
        // requests.
        lines_[stretches[s].device].push_back("row " + std::to_string(last[s]->row) + ": \"" +
                                              console->DrawnText(*last[s]) + "\"");
      }
    }
  }

  // Public because BlockDevicesOf, outside the class, reads it. The section owns the devices;
  // others get plain pointers.
  std::vector<std::unique_ptr<BlockDevice>> devices_;

private:
  std::vector<std::vector<std::string>> lines_; // per device, the rows of its lines
  // How far AfterStep has read the trace and the console's drawn rows, so that each step handles
  // only what is new.
  size_t trace_seen_ = 0, drawn_seen_ = 0;
  static std::string KindText(const BlockDeviceConfig &c) {
    char where[64];
    // The device is printed as two hex digits without a prefix, the function in decimal: 0x1F and
    // 2 give " at 1F.2".
    std::snprintf(where, sizeof where, " at %02X.%u", c.pci_device, c.pci_function);
    for (const KindName &k : kKinds) {
      if (k.kind == c.kind) {
        std::string s = k.name;
        if (c.partition) {
          s += " partition";
        }
        if (c.kind == StorageKind::kSata) {
          s += " port " + std::to_string(c.port);
        }
        if (c.kind == StorageKind::kIde) {
          s += std::string(c.secondary ? " secondary" : " primary") + (c.slave ? " slave" : " master");
        }
        // A full text reads "ide secondary master at 1F.2". A plain device has no meaningful PCI
        // function, so its place is left out.
        return c.kind == StorageKind::kPlain ? s : s + where;
      }
    }
    return "?";
  }

private:
  // The parsed entries are kept apart from the live devices, so each boot builds fresh objects
  // from its own list.
  platform::PerBoot<std::vector<Entry>> cfg_;
  std::vector<std::unique_ptr<StorageController>> controllers_;
};
// The name given here must match the one BlockDevicesOf passes to FindSection.
SIM_REGISTER_SECTION(block_devices, "block-devices", platform::kTopLevel | platform::kInBoot,
                     [] { return std::make_unique<BlockDevicesSection>(); });

} // namespace

std::vector<BlockDevice *> BlockDevicesOf(platform::Platform &p) {
  std::vector<BlockDevice *> v;
  // The cast is unchecked and relies on that name being registered for this class alone. A
  // platform without the section gives an empty list.
  auto *s = static_cast<BlockDevicesSection *>(p.FindSection("block-devices"));
  if (s) {
    for (auto &d : s->devices_) {
      v.push_back(d.get());
    }
  }
  return v;
}

// Exact match on the configured name, first in list order; null when there is none. Devices not
// yet plugged are found too, so a caller must not assume a handle.
BlockDevice *FindBlockDevice(platform::Platform &p, const std::string &name) {
  for (BlockDevice *d : BlockDevicesOf(p)) {
    if (d->config().name == name) {
      return d;
    }
  }
  return nullptr;
}

} // namespace sim::devices
