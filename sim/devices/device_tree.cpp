/*
 * Keeps the simulated machine's devices as a tree and makes their handles come and go as
 * controllers are connected and disconnected. Each entry names its parent by index into devices_,
 * and entries are only ever appended here, so an index stays valid and a vanished device returns
 * to its old entry. Add records a device and its path, Appear gives it a handle and ties it to its
 * parent, and Vanish undoes that from the leaves up. Connect and Disconnect choose the children to
 * treat this way, then log an event and pass a line to note_ when there is something to tell.
 */
#include "sim/devices/device_tree.h"

#include <algorithm>
#include <cstring>

#include "sim/core/firmware.h"
#include "uefi/protocol/loaded_image.h"

namespace sim::devices {
namespace {

const EFI_GUID gDevicePathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;
const EFI_GUID gSimpleNetworkGuid = EFI_SIMPLE_NETWORK_PROTOCOL_GUID;
const EFI_GUID gNii31Guid = EFI_NETWORK_INTERFACE_IDENTIFIER_PROTOCOL_GUID_31;
// Marks the handle of the bus drivers behind the devices (the agent of the children's opens).
const EFI_GUID gBusDriverGuid = {0x5c1d7a2e, 0x03b4, 0x4f6e, {0x9a, 0x51, 0x6e, 0x2d, 0x84, 0x17, 0xc3, 0x0b}};

// Bytes of a path the driver handed in, up to and including its end node.
size_t PathBytes(const uint8_t *p) {
  size_t at = 0;
  // Each node gives its length in bytes 2 and 3, low byte first. A 6-byte PCI node and the 4-byte
  // end node take the count to 6 and then 10. The limit of 256 nodes ends the walk over a path
  // that has no end node.
  for (int nodes = 0; nodes < 256; ++nodes) {
    size_t len = p[at + 2] | (p[at + 3] << 8);
    // A node has at least its 4-byte header. A smaller length, zero above all, would not lead to a
    // next node.
    if (len < 4) {
      break;
    }
    at += len;
    // The count has already moved on, so at - len is the node just passed. Only type 0x7F with
    // subtype 0xFF ends the path; an end of instance is walked over.
    if (p[at - len] == 0x7F && p[at - len + 1] == 0xFF) {
      break;
    }
  }
  return at;
}

} // namespace

devpath::Bytes DeviceSpec::Node() const {
  switch (kind) {
  case Kind::kPci:
    return devpath::PciNode(device, function);
  case Kind::kSata:
    return devpath::SataNode(port, multiplier, lun);
  case Kind::kNvme:
    return devpath::NvmeNode(namespace_id, eui64);
  case Kind::kNetworkOnly:
    break;
  }
  // A network-only device has no node. The constructor and Connect sort that kind out before they
  // ask for one.
  return {};
}

// The tree keeps pointers to the specs and to their children, so the description must outlive it
// and stay unchanged.
DeviceTree::DeviceTree(Firmware &fw, PciFunctions &functions, const std::vector<DeviceSpec> &specs)
    : fw_(fw), functions_(functions), top_(&specs) {
  // Static, so the interface pointer stays valid. A handle exists only while it carries a
  // protocol, and this marker is what the bus driver's handle carries.
  static const int kMarker = 0;
  bus_driver_ = fw_.InstallProtocol(nullptr, gBusDriverGuid, const_cast<int *>(&kMarker));
  // The root bridge must be the first entry: Appear and Connect know it by index 0. It has no
  // spec.
  int root = Add(nullptr, -1, devpath::PciRootNode(0));
  Appear(root);
  for (const DeviceSpec &s : specs) {
    // Such a device is one interface with no path and no bus above it, so it is set up by hand
    // here and not through Appear, which would install a device path. It needs at least one entry
    // in networks, and only the first is used.
    if (s.kind == DeviceSpec::Kind::kNetworkOnly) {
      auto d = std::make_unique<Device>();
      d->text = "(no device path)";
      d->is_network = true;
      d->spec = &s;
      d->network = std::make_unique<SimpleNetwork>(s.networks[0].mac, s.networks[0].state);
      d->network->faults() = s.networks[0].fail;
      d->handle = fw_.InstallProtocol(nullptr, gSimpleNetworkGuid, d->network->protocol());
      d->present = true;
      devices_.push_back(std::move(d));
      continue;
    }
    // PCI functions are there from the start: the PCI bus was enumerated before the drivers.
    Appear(Add(&s, root, s.Node()));
  }
}

DeviceTree::~DeviceTree() = default;

// Only records the device; it has no handle until Appear runs. The path is the parent's without
// its end node, then this node and a new end node: 12 bytes of root, 6 of PCI and 4 of end make
// 22.
int DeviceTree::Add(const DeviceSpec *spec, int parent, const devpath::Bytes &node) {
  auto d = std::make_unique<Device>();
  d->spec = spec;
  d->parent = parent;
  devpath::Bytes prefix = parent >= 0 ? devpath::WithoutEnd(devices_[parent]->path) : devpath::Bytes();
  prefix.insert(prefix.end(), node.begin(), node.end());
  d->path = devpath::Path({prefix});
  d->text = devpath::Text(d->path);
  devices_.push_back(std::move(d));
  return static_cast<int>(devices_.size() - 1);
}

void DeviceTree::Appear(int index) {
  // This reference stays good while devices_ grows further down, because the vector holds pointers
  // and the Device itself does not move.
  Device &d = *devices_[index];
  if (d.present) {
    return;
  }
  // A function behind the root bridge is the registry's: the models of what it holds (a
  // storage controller, say) share its handle; its children and connects are kept here.
  d.registered = d.parent == 0 && d.spec && d.spec->kind == DeviceSpec::Kind::kPci;
  if (d.registered) {
    d.handle = functions_.At(d.spec->device, d.spec->function).handle;
  } else {
    d.handle = fw_.InstallProtocol(nullptr, gDevicePathGuid, d.path.data());
  }
  d.present = d.handle != nullptr;
  if (!d.present) {
    return;
  }
  // Opening the parent's path for the child is how UEFI records a parent and child relation, and
  // callers can look it up there. Vanish closes it with the same agent and handles.
  if (d.parent >= 0) {
    VOID *iface = nullptr;
    fw_.BootServices()->OpenProtocol(devices_[d.parent]->handle, &gDevicePathGuid, &iface, bus_driver_, d.handle,
                                     EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
  }
  // An interface has its path and its parent by now and needs only its network protocol. Returning
  // here also ends the recursion from the loop below.
  if (d.is_network) {
    fw_.InstallProtocol(d.handle, gSimpleNetworkGuid, d.network->protocol());
    return;
  }
  // A network controller's UNDI was started before the drivers: its interfaces are there, the
  // first one's Network Interface Identifier on the controller.
  static const std::vector<NetworkSpec> kNone;
  bool nii = false;
  for (const NetworkSpec &n : d.spec ? d.spec->networks : kNone) {
    auto iface = std::make_unique<Device>();
    iface->parent = index;
    iface->is_network = true;
    iface->network = std::make_unique<SimpleNetwork>(n.mac, n.state);
    iface->network->faults() = n.fail;
    devpath::Bytes prefix = devpath::WithoutEnd(d.path);
    devpath::Bytes mac = devpath::MacNode(n.mac, 1);
    prefix.insert(prefix.end(), mac.begin(), mac.end());
    iface->path = devpath::Path({prefix});
    iface->text = devpath::Text(iface->path);
    // The controller's handle takes one identifier at most: of two networks that both want it
    // there, the first gets it and the flag skips the second.
    if (n.nii && !n.nii_on_interface && !nii) {
      fw_.InstallProtocol(d.handle, gNii31Guid, iface->network->nii());
      nii = true;
    }
    devices_.push_back(std::move(iface));
    Device &added = *devices_.back();
    // Appear works by index, so the interface is in devices_ before the call. An identifier for
    // the interface itself has to wait until afterwards, when there is a handle to put it on.
    Appear(static_cast<int>(devices_.size() - 1));
    if (n.nii_on_interface && added.present) {
      fw_.InstallProtocol(added.handle, gNii31Guid, added.network->nii());
    }
  }
}

// Children other than network interfaces go first, while their parent's handle still exists. The
// list is therefore filled from the leaves up: a disk comes before its controller.
void DeviceTree::Vanish(int index, std::vector<std::string> *gone) {
  Device &d = *devices_[index];
  if (!d.present) {
    return;
  }
  for (size_t i = 0; i < devices_.size(); ++i) {
    if (devices_[i]->parent == index && !devices_[i]->is_network) {
      Vanish(static_cast<int>(i), gone);
    }
  }
  if (d.parent >= 0) {
    fw_.BootServices()->CloseProtocol(devices_[d.parent]->handle, &gDevicePathGuid, bus_driver_, d.handle);
  }
  if (d.registered) {
    functions_.Vanish(d.spec->device, d.spec->function);
  } else {
    fw_.UninstallProtocol(d.handle, gDevicePathGuid, d.path.data());
  }
  // The entry stays with its path and spec, so a later Connect finds it again and only has to make
  // it appear.
  d.present = false;
  d.handle = nullptr;
  gone->push_back(d.text);
}

DeviceTree::Device *DeviceTree::Find(EFI_HANDLE h) {
  if (!h) {
    return nullptr;
  }
  for (auto &d : devices_) {
    // Vanished entries are passed over, so a handle the tree has given up finds nothing.
    if (d->present && d->handle == h) {
      return d.get();
    }
  }
  return nullptr;
}

// Unlike Find, this also returns devices that are not present. Network-only devices share one
// text, so the first of them is found.
DeviceTree::Device *DeviceTree::FindText(const std::string &text) {
  for (auto &d : devices_) {
    if (d->text == text) {
      return d.get();
    }
  }
  return nullptr;
}

// Makes the direct children of one device; recursive only goes into the event and the note. An
// injected failure comes first, then a missing driver image, and in both cases no child is made.
EFI_STATUS DeviceTree::Connect(EFI_HANDLE controller, EFI_DEVICE_PATH_PROTOCOL *remaining, bool recursive) {
  Device *d = Find(controller);
  if (!d) {
    return EFI_NOT_FOUND; // not a device: no driver for it
  }
  int index = -1;
  for (size_t i = 0; i < devices_.size(); ++i) {
    if (devices_[i].get() == d) {
      index = static_cast<int>(i);
    }
  }
  Event e;
  e.what = "connect";
  e.path = d->text;
  e.recursive = recursive;
  const uint8_t *rem = reinterpret_cast<const uint8_t *>(remaining);
  if (rem) {
    e.remaining = devpath::Text(devpath::Bytes(rem, rem + PathBytes(rem)));
  }
  EFI_STATUS status = EFI_SUCCESS;
  if (d->spec && d->spec->fail.Failing("ConnectController", &status)) {
  } else if (d->spec && !d->spec->needs_driver.empty() && !fw_.FindImage(d->spec->needs_driver)) {
    status = EFI_NOT_FOUND;
  } else {
    status = EFI_SUCCESS;
    d->connects++;
    // The root bridge's children are the PCI functions of the description.
    const std::vector<DeviceSpec> *kids = d->spec ? &d->spec->children : index == 0 ? top_ : nullptr;
    bool named = false;
    if (kids) {
      for (const DeviceSpec &k : *kids) {
        if (k.kind == DeviceSpec::Kind::kNetworkOnly) {
          continue;
        }
        devpath::Bytes node = k.Node();
        // With a remaining path the bus driver makes only the child it names.
        if (rem && !(rem[0] == 0x7F && rem[1] == 0xFF)) {
          size_t len = rem[2] | (rem[3] << 8);
          // The lengths are compared first so that memcmp stays within the child's node. Only the
          // first node of the remaining path is matched here.
          if (len != node.size() || std::memcmp(rem, node.data(), len) != 0) {
            continue;
          }
          // Set even if the child is already present, so naming an existing child again is a
          // success with nothing new.
          named = true;
        }
        int existing = -1;
        for (size_t i = 0; i < devices_.size(); ++i) {
          // A child is known by the address of its spec, so it gets one entry however often its
          // parent is connected.
          if (devices_[i]->parent == index && devices_[i]->spec == &k) {
            existing = static_cast<int>(i);
          }
        }
        if (existing < 0) {
          existing = Add(&k, index, node);
        }
        // Covers a new child and one that vanished earlier. Children already present are left
        // alone and not listed in the event.
        if (!devices_[existing]->present) {
          Appear(existing);
          e.children.push_back(devices_[existing]->text);
        }
      }
    }
    if (rem && !(rem[0] == 0x7F && rem[1] == 0xFF) && !named) {
      status = EFI_NOT_FOUND;
    }
  }
  e.status = status;
  events_.push_back(e);
  // The report shows what a connect made; every connect is in the trace.
  if (note_ && !e.children.empty()) {
    std::string line = "connect " + e.path + (recursive ? " (recursive)" : "") +
                       (e.remaining.empty() ? "" : " remaining " + e.remaining) + " -> " + StatusText(status);
    for (const std::string &c : e.children) {
      line += "; child " + c;
    }
    note_(line);
  }
  return status;
}

// Takes away one child, or all of them when child is null. A handle the tree does not know counts
// as success, where Connect answers EFI_NOT_FOUND.
EFI_STATUS DeviceTree::Disconnect(EFI_HANDLE controller, EFI_HANDLE child) {
  Device *d = Find(controller);
  if (!d) {
    return EFI_SUCCESS;
  }
  int index = -1;
  for (size_t i = 0; i < devices_.size(); ++i) {
    if (devices_[i].get() == d) {
      index = static_cast<int>(i);
    }
  }
  Event e;
  e.what = "disconnect";
  e.path = d->text;
  EFI_STATUS status = EFI_SUCCESS;
  // An injected failure leaves the children in place, and its status is what the caller gets.
  if (!(d->spec && d->spec->fail.Failing("DisconnectController", &status))) {
    for (size_t i = 0; i < devices_.size(); ++i) {
      Device &k = *devices_[i];
      if (k.parent != index || k.is_network || !k.present) {
        continue;
      }
      if (child && k.handle != child) {
        continue;
      }
      // Takes everything below this child along, so the event can list more devices than the
      // direct children.
      Vanish(static_cast<int>(i), &e.children);
    }
  }
  e.status = status;
  events_.push_back(e);
  // A failed disconnect is noted even when nothing went, whereas Connect notes only calls that
  // made a child.
  if (note_ && (!e.children.empty() || EFI_ERROR(status))) {
    std::string line = "disconnect " + e.path + " -> " + StatusText(status);
    for (const std::string &c : e.children) {
      line += "; gone " + c;
    }
    note_(line);
  }
  return status;
}

} // namespace sim::devices
