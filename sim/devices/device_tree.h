// Devices as handles with device paths: the PCI root bridge, the PCI functions behind it (their
// handles are the registry's, pci_functions.h) and what sits behind those (root ports' devices,
// SATA ports, NVMe namespaces, the onboard LAN's network interface). Paths are encoded here,
// from the description's structure.
//
// ConnectController on a device makes the children a bus driver would (each opens its parent's
// device path BY_CHILD_CONTROLLER; with a remaining path only the child it names), and
// DisconnectController takes them away again. Every connect and disconnect of a device is kept
// with its arguments.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sim/devices/device_path.h"
#include "sim/devices/network.h"
#include "sim/devices/pci_functions.h"
#include "sim/core/faults.h"
#include "uefi/tables.h"

namespace sim {
class Firmware;
}

namespace sim::devices {

struct NetworkSpec {
  uint8_t mac[6] = {0x00, 0x1B, 0x21, 0x3C, 0x4D, 0x5E};
  uint32_t state = EfiSimpleNetworkInitialized;
  bool nii = true;               // NII 3.1 on the PCI function
  bool nii_on_interface = false; // NII 3.1 on the interface's own handle instead (one per port)
  bool device_path = true;       // false: the interface's handle has no device path
  ServiceFaults fail;
};

struct DeviceSpec {
  enum class Kind { kPci, kSata, kNvme, kNetworkOnly } kind = Kind::kPci;
  uint8_t device = 0, function = 0;           // kPci
  uint16_t port = 0, multiplier = 0, lun = 0; // kSata
  uint32_t namespace_id = 1;                  // kNvme
  uint64_t eui64 = 0;
  std::string needs_driver;          // ConnectController finds no driver until an image of this name runs
  ServiceFaults fail;                // ConnectController, DisconnectController
  std::vector<NetworkSpec> networks; // a network controller's interfaces, in order
  std::vector<DeviceSpec> children;
  PciConfig config; // top-level functions: the configuration space and option ROM

  devpath::Bytes Node() const;
};

class DeviceTree {
public:
  struct Event {
    std::string what; // "connect" or "disconnect"
    std::string path;
    std::string remaining;
    bool recursive = false;
    EFI_STATUS status = EFI_SUCCESS;
    std::vector<std::string> children; // made by this connect / taken by this disconnect
  };
  struct Device {
    std::string text;
    devpath::Bytes path;
    const DeviceSpec *spec = nullptr; // null for the root bridge and network interfaces
    EFI_HANDLE handle = nullptr;
    int parent = -1;
    bool present = false; // its handle exists
    bool is_network = false;
    bool registered = false; // a function behind the root bridge: its handle is the registry's
    unsigned connects = 0;
    std::unique_ptr<SimpleNetwork> network;
  };

  DeviceTree(Firmware &fw, PciFunctions &functions, const std::vector<DeviceSpec> &specs);
  ~DeviceTree();
  void SetNoteSink(std::function<void(const std::string &)> fn) {
    note_ = std::move(fn);
  }

  const std::vector<std::unique_ptr<Device>> &devices() const {
    return devices_;
  }
  const std::vector<Event> &events() const {
    return events_;
  }
  Device *Find(EFI_HANDLE h);
  Device *FindText(const std::string &text);

  EFI_STATUS Connect(EFI_HANDLE controller, EFI_DEVICE_PATH_PROTOCOL *remaining, bool recursive);
  EFI_STATUS Disconnect(EFI_HANDLE controller, EFI_HANDLE child);

private:
  int Add(const DeviceSpec *spec, int parent, const devpath::Bytes &node);
  void Appear(int index);
  void Vanish(int index, std::vector<std::string> *gone);

  Firmware &fw_;
  PciFunctions &functions_;
  const std::vector<DeviceSpec> *top_;
  std::vector<std::unique_ptr<Device>> devices_;
  std::vector<Event> events_;
  EFI_HANDLE bus_driver_ = nullptr;
  std::function<void(const std::string &)> note_;
};

} // namespace sim::devices
