// Device connection lists and the fast resume from hibernation, on a small platform built in
// the test: devices behind the root bridge, the firmware's own from-text protocol, the wireless
// module check services, boot options, and status interfaces faked here.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/peers/bootpolicy/boot_manager.h"
#include "sim/devices/device_path.h"
#include "sim/devices/device_tree.h"
#include "sim/core/firmware.h"
#include "sim/peers/bootpolicy/module_check.h"
#include "sim/services/device_path_from_text.h"

namespace {

namespace devpath = sim::devpath;
using sim::devices::DeviceSpec;
using sim::devices::DeviceTree;

const EFI_GUID gGlobal = {0x8be4df61, 0x93ca, 0x11d2, {0xaa, 0x0d, 0x00, 0xe0, 0x98, 0x03, 0x2b, 0x8c}};
const EFI_GUID gFromText = {0x05c99a21, 0xc70f, 0x4ad2, {0x8a, 0x5f, 0x35, 0xdf, 0x33, 0x43, 0xf5, 0x1e}};
const EFI_GUID gLegacyBios = {0xdb9a1e3d, 0x45cb, 0x4abb, {0x85, 0x3b, 0xe5, 0x38, 0x7f, 0xdb, 0x2e, 0x2d}};
const EFI_GUID gWmaSupport = {0x286091ef, 0x33a8, 0x48e6, {0xaf, 0x77, 0x1e, 0x03, 0x34, 0x4c, 0x7a, 0x18}};
const EFI_GUID gDeferredGroup = {0x184ede46, 0xbd0f, 0x4479, {0xa8, 0x71, 0xcc, 0x2d, 0xcb, 0xa8, 0x65, 0xcb}};
const EFI_GUID gStatusProtocol = {0x2846b2a8, 0x77c8, 0x4432, {0x86, 0xec, 0x19, 0x9f, 0x20, 0x5d, 0x37, 0xca}};
const EFI_GUID gKindA = {0xb2d39f58, 0x0d08, 0x41af, {0x8c, 0xa0, 0xaf, 0x72, 0x8b, 0xcc, 0x02, 0xa7}};
const EFI_GUID gKindB = {0x16cb32fe, 0x532a, 0x4ad0, {0x9b, 0x9b, 0x1e, 0x66, 0x35, 0x9f, 0x20, 0x36}};
const EFI_GUID gKindC = {0x3b3e7b1f, 0xe27e, 0x46ec, {0x80, 0xf7, 0x70, 0xc8, 0x8b, 0x69, 0xa3, 0x77}};

// The default mode of Layout, so a test of an ordinary boot has to set boot_mode to 0.
constexpr uint32_t kS4Resume = 5;
// The letters must match exactly: a case below spells one directory in capitals and gets no fast
// resume.
const char16_t *kWindows = u"\\EFI\\Microsoft\\Boot\\bootmgfw.efi";

// A status interface: its kind, then eight 8-byte members, GetState the fourth.
struct FakeStatus {
  // The image reaches the function through this layout, so field order matters. On a 64-bit build
  // the GUID takes 16 bytes and members[3] lies at 16 + 3 * 8 = 40. The state array behind the
  // members is read by FakeGetState.
  EFI_GUID kind;
  void *members[8];
  uint32_t state[2];
};
// EFIAPI has to stay because the image makes the call with the UEFI calling convention. An index
// past the two stored states reads as 0 and does not run off the array.
EFI_STATUS EFIAPI FakeGetState(FakeStatus *This, UINT32 Index, UINT32 *State) {
  *State = Index < 2 ? This->state[Index] : 0;
  return EFI_SUCCESS;
}

// Builds a load option: four bytes of attributes with the active bit, a two-byte path list length,
// the description in UTF-16 with its terminator, then the path. A path_length of 0 or more
// replaces only the length field and leaves the path bytes alone, which lets a case state a wrong
// length.
std::vector<uint8_t> BootOption(const std::vector<uint8_t> &path, int path_length = -1) {
  std::vector<uint8_t> b = {1, 0, 0, 0, 0, 0};
  uint16_t length = path_length < 0 ? static_cast<uint16_t>(path.size()) : static_cast<uint16_t>(path_length);
  b[4] = static_cast<uint8_t>(length);
  b[5] = static_cast<uint8_t>(length >> 8);
  for (char16_t c : std::u16string(u"Windows Boot Manager")) {
    b.insert(b.end(), {static_cast<uint8_t>(c), 0});
  }
  b.insert(b.end(), {0, 0});
  b.insert(b.end(), path.begin(), path.end());
  return b;
}

// Names the NVMe namespace that Start builds behind Pci(0x1C,0x4). The path closes with a
// four-byte end node, which some cases cut off.
std::vector<uint8_t> WindowsPath(const std::u16string &file = kWindows) {
  return devpath::Path({devpath::PciRootNode(0), devpath::PciNode(0x1C, 4), devpath::PciNode(0, 0),
                        devpath::NvmeNode(1, 0), devpath::FilePathNode(file)});
}

// Slot ids and the CRC-32 of bytes 0-27 at byte 28.
std::vector<uint8_t> WmaSupport(bool good_crc = true) {
  std::vector<uint8_t> d(32, 0);
  // The same id as the plugged module in Start; change both together.
  const uint32_t slot1 = 0x8086A0F1;
  std::memcpy(d.data(), &slot1, 4);
  // Flipping one bit of the result makes the checksum wrong for certain while the ids stay as they
  // are.
  uint32_t crc = sim::Crc32(d.data(), 28) ^ (good_crc ? 0u : 1u);
  std::memcpy(d.data() + 28, &crc, 4);
  return d;
}

// The defaults meet every condition of a fast resume, so each case changes only what it is about.
// An empty optional leaves that variable out of the store.
struct Layout {
  uint32_t boot_mode = kS4Resume;
  bool legacy_bios = false;
  bool from_text = true;
  bool wma_crc = true;
  // Little-endian entries 0000 and 0001. Only the first has an option variable.
  std::optional<std::vector<uint8_t>> boot_order = std::vector<uint8_t>{0, 0, 1, 0};
  std::u16string boot_name = u"Boot0000";
  std::optional<std::vector<uint8_t>> boot_option = BootOption(WindowsPath());
  std::vector<FakeStatus> status; // none: the protocol is absent
};

class ConnectBoot : public ::testing::Test {
protected:
  void Start(const Layout &l) {
    // A case before this one ends first: its models go before its firmware.
    check_.reset();
    from_text_.reset();
    tree_.reset();
    functions_.reset();
    bm_.reset();
    fw_.reset();
    fw_ = std::make_unique<sim::Firmware>();
    bm_ = std::make_unique<sim::bootpolicy::BootManager>(*fw_);
    fw_->SetBootMode(l.boot_mode);
    specs_.clear();
    auto pci = [](uint8_t d, uint8_t f) {
      DeviceSpec s;
      s.device = d;
      s.function = f;
      return s;
    };
    DeviceSpec sata = pci(0x17, 0);
    DeviceSpec port;
    port.kind = DeviceSpec::Kind::kSata;
    sata.children.push_back(port);
    DeviceSpec wireless = pci(0x1C, 3);
    wireless.children.push_back(pci(0, 0));
    DeviceSpec nvme_port = pci(0x1C, 4);
    DeviceSpec nvme = pci(0, 0);
    DeviceSpec ns;
    ns.kind = DeviceSpec::Kind::kNvme;
    nvme.children.push_back(ns);
    nvme_port.children.push_back(nvme);
    specs_ = {pci(0x14, 0), sata, wireless, nvme_port};
    functions_ = std::make_unique<sim::devices::PciFunctions>(*fw_);
    tree_ = std::make_unique<DeviceTree>(*fw_, *functions_, specs_);
    DeviceTree *tree = tree_.get();
    fw_->SetConnectHandler(
        [tree](EFI_HANDLE c, EFI_HANDLE *, EFI_DEVICE_PATH_PROTOCOL *r, bool rec) { return tree->Connect(c, r, rec); });
    fw_->SetDisconnectHandler([tree](EFI_HANDLE c, EFI_HANDLE, EFI_HANDLE k) { return tree->Disconnect(c, k); });
    if (l.from_text) {
      from_text_ = std::make_unique<sim::services::DevicePathFromText>(*fw_);
      fw_->InstallProtocol(nullptr, gFromText, from_text_->protocol());
    }
    if (l.legacy_bios) {
      fw_->InstallProtocol(nullptr, gLegacyBios, &legacy_placeholder_);
    }
    sim::peers::bootpolicy::ModuleCheckConfig mc;
    mc.plugged = sim::peers::bootpolicy::ModuleId{0x8086A0F1, 0xFFFFFFFF};
    mc.status[0x26] = 1;
    check_ = std::make_unique<sim::peers::bootpolicy::ModuleCheck>(*fw_, mc);
    check_->Install();
    fw_->variables().Put(u"VirellWmaSupport", gWmaSupport, 3, WmaSupport(l.wma_crc));
    if (l.boot_order) {
      fw_->variables().Put(u"BootOrder", gGlobal, 7, *l.boot_order);
    }
    if (l.boot_option) {
      fw_->variables().Put(l.boot_name, gGlobal, 7, *l.boot_option);
    }
    status_ = l.status;
    for (FakeStatus &s : status_) {
      s.members[3] = reinterpret_cast<void *>(&FakeGetState);
      fw_->InstallProtocol(nullptr, gStatusProtocol, &s);
    }
    EFI_HANDLE image = nullptr;
    ASSERT_EQ(fw_->LoadHostImage("bootpolicy", &image), EFI_SUCCESS);
    ASSERT_EQ(fw_->StartImage(image), EFI_SUCCESS);
  }
  void TearDown() override {
    if (!fw_) {
      return;
    }
    for (const sim::TraceRecord *r : fw_->trace().Problems()) {
      ADD_FAILURE() << r->Text();
    }
  }

  void Event(uint32_t code, uint32_t phase) {
    sim::bootpolicy::BootEventCall c;
    c.code = code;
    c.phase = phase;
    bm_->Send(c);
  }
  // In order: the root-port list, the storage list and the PCI list.
  void AllEvents() {
    Event(0x10011, 1);
    Event(0x10021, 1);
    Event(0x10029, 2);
  }
  // Devices connected as the named device of a list entry (no remaining path), in order.
  std::vector<std::string> Connected(size_t from = 0) {
    // Pass an earlier event count as from to see only what was connected since. Failed connects
    // and steps on the way to a deeper device are left out, and " r" marks a recursive connect.
    std::vector<std::string> out;
    for (size_t i = from; i < tree_->events().size(); ++i) {
      const DeviceTree::Event &e = tree_->events()[i];
      if (e.what == "connect" && e.remaining.empty() && !EFI_ERROR(e.status)) {
        out.push_back(e.path + (e.recursive ? " r" : ""));
      }
    }
    return out;
  }

  std::unique_ptr<sim::Firmware> fw_;
  std::unique_ptr<sim::bootpolicy::BootManager> bm_;
  std::vector<DeviceSpec> specs_;
  std::unique_ptr<sim::devices::PciFunctions> functions_;
  std::unique_ptr<DeviceTree> tree_;
  std::unique_ptr<sim::services::DevicePathFromText> from_text_;
  std::unique_ptr<sim::peers::bootpolicy::ModuleCheck> check_;
  std::vector<FakeStatus> status_;
  uint64_t legacy_placeholder_ = 0;
};

TEST_F(ConnectBoot, ListsConnectAtTheirEventsWithTheEntrysFlagOnTheNamedDeviceOnly) {
  Layout l;
  l.boot_mode = 0;
  Start(l);
  Event(0x10011, 1);
  EXPECT_EQ(Connected(), std::vector<std::string>({"PciRoot(0x0)/Pci(0x1C,0x3)/Pci(0x0,0x0) r"}));
  size_t at = tree_->events().size();
  Event(0x10021, 1);
  EXPECT_EQ(Connected(at),
            std::vector<std::string>({"PciRoot(0x0)/Pci(0x17,0x0) r", "PciRoot(0x0)/Pci(0x17,0x0)/Sata(0x0,0x0,0x0) r",
                                      "PciRoot(0x0)/Pci(0x1C,0x4)/Pci(0x0,0x0) r",
                                      "PciRoot(0x0)/Pci(0x1C,0x4)/Pci(0x0,0x0)/NVMe(0x1,00-00-00-00-00-00-00-00) r"}));
  // The root port on the way is connected with the rest of the path, not recursively.
  bool via_port = false;
  for (const DeviceTree::Event &e : tree_->events()) {
    if (e.path == "PciRoot(0x0)/Pci(0x1C,0x4)" && e.remaining == "Pci(0x0,0x0)" && !e.recursive) {
      via_port = true;
    }
  }
  EXPECT_TRUE(via_port);
  at = tree_->events().size();
  Event(0x10029, 2);
  std::vector<std::string> pci = Connected(at);
  ASSERT_FALSE(pci.empty());
  EXPECT_EQ(pci[0], "PciRoot(0x0)/Pci(0x14,0x0) r");
  // Pci(0x17,0x0) has flag 0 in the PCI list.
  EXPECT_NE(std::find(pci.begin(), pci.end(), "PciRoot(0x0)/Pci(0x17,0x0)"), pci.end());
  // Not a fast resume: the group does nothing.
  at = tree_->events().size();
  fw_->SignalGroup(gDeferredGroup);
  EXPECT_TRUE(Connected(at).empty());
}

TEST_F(ConnectBoot, FastResumeNeedsS4NoLegacyBiosTheModuleIdsAndWindowsFirst) {
  struct Case {
    const char *what;
    Layout layout;
    bool fast;
  };
  auto with = [](auto change) {
    Layout l;
    change(l);
    return l;
  };
  std::vector<uint8_t> windows = WindowsPath();
  const Case cases[] = {
      {"all conditions", Layout(), true},
      {"an ordinary boot", with([](Layout &l) { l.boot_mode = 0; }), false},
      {"a legacy BIOS", with([](Layout &l) { l.legacy_bios = true; }), false},
      {"module ids not handed over", with([](Layout &l) { l.wma_crc = false; }), false},
      {"the file path in other letters",
       with([](Layout &l) { l.boot_option = BootOption(WindowsPath(u"\\EFI\\MICROSOFT\\Boot\\bootmgfw.efi")); }),
       false},
      {"another file", with([](Layout &l) { l.boot_option = BootOption(WindowsPath(u"\\EFI\\ubuntu\\shimx64.efi")); }),
       false},
      {"no BootOrder", with([](Layout &l) { l.boot_order.reset(); }), false},
      {"BootOrder shorter than an entry", with([](Layout &l) { l.boot_order = std::vector<uint8_t>{0}; }), false},
      {"BootOrder of 3 bytes: its first entry is whole", with([](Layout &l) {
         l.boot_order = std::vector<uint8_t>{0, 0, 1};
       }),
       true},
      {"the first option missing", with([](Layout &l) { l.boot_option.reset(); }), false},
      {"option 0x000A is Boot000A", with([](Layout &l) {
         l.boot_order = std::vector<uint8_t>{0x0A, 0};
         l.boot_name = u"Boot000A";
       }),
       true},
      {"option 0x000A is not Boot000a", with([](Layout &l) {
         l.boot_order = std::vector<uint8_t>{0x0A, 0};
         l.boot_name = u"Boot000a";
       }),
       false},
      // Only the nodes before the end node must start inside the list length, while the option
      // holds the whole path.
      {"a list length short of the path",
       with([&](Layout &l) { l.boot_option = BootOption(windows, static_cast<int>(windows.size()) - 2); }), true},
      {"a list length at the end node's start",
       with([&](Layout &l) { l.boot_option = BootOption(windows, static_cast<int>(windows.size()) - 4); }), true},
      {"a list length that ends inside the last node",
       with([&](Layout &l) { l.boot_option = BootOption(windows, static_cast<int>(windows.size()) - 6); }), true},
      {"a list length that ends where the last node (70 bytes) starts",
       with([&](Layout &l) { l.boot_option = BootOption(windows, static_cast<int>(windows.size()) - 74); }), false},
      {"a list length past the data",
       with([&](Layout &l) { l.boot_option = BootOption(windows, static_cast<int>(windows.size()) + 2); }), false},
      {"a list length of 0xFFFF", with([&](Layout &l) { l.boot_option = BootOption(windows, 0xFFFF); }), false},
      // The walk follows the list length only as far as the bytes read.
      {"no end node and a list length of 0xFFFF", with([&](Layout &l) {
         std::vector<uint8_t> cut(windows.begin(), windows.end() - 4);
         l.boot_option = BootOption(cut, 0xFFFF);
       }),
       false},
      {"no room for the description",
       with([](Layout &l) { l.boot_option = std::vector<uint8_t>{1, 0, 0, 0, 4, 0, 'W', 0}; }), false},
      {"a path without its end node", with([&](Layout &l) {
         std::vector<uint8_t> cut(windows.begin(), windows.end() - 4);
         l.boot_option = BootOption(cut);
       }),
       false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Start(c.layout);
    AllEvents();
    EXPECT_EQ(Connected().empty(), c.fast);
  }
}

TEST_F(ConnectBoot, DeferredConnectionFollowsTheStatusInterfaces) {
  struct Case {
    const char *what;
    std::vector<FakeStatus> status;
    bool connects;
  };
  auto s = [](const EFI_GUID &kind, uint32_t s0, uint32_t s1 = 0) {
    FakeStatus f{};
    f.kind = kind;
    f.state[0] = s0;
    f.state[1] = s1;
    return f;
  };
  const Case cases[] = {
      {"no status interface", {}, true},
      {"kind A quiet", {s(gKindA, 0)}, false},
      {"kind A asks", {s(gKindA, 1)}, true},
      {"no kind A", {s(gKindB, 0)}, true},
      {"kind B asks", {s(gKindA, 0), s(gKindB, 1)}, true},
      {"kind C index 1 with both bits", {s(gKindA, 0), s(gKindC, 1, 3)}, true},
      {"kind C with one bit", {s(gKindA, 0), s(gKindC, 1, 2)}, false},
      {"a later kind A replaces the first", {s(gKindA, 1), s(gKindA, 0)}, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Layout l;
    l.status = c.status;
    Start(l);
    AllEvents();
    ASSERT_TRUE(Connected().empty());
    fw_->SignalGroup(gDeferredGroup);
    std::vector<std::string> connected = Connected();
    EXPECT_EQ(!connected.empty(), c.connects);
    if (c.connects) {
      // The root-port list first, then the PCI list; never the storage list's own entries.
      EXPECT_EQ(connected[0], "PciRoot(0x0)/Pci(0x1C,0x3)/Pci(0x0,0x0) r");
      EXPECT_EQ(std::find(connected.begin(), connected.end(), "PciRoot(0x0)/Pci(0x1C,0x4)/Pci(0x0,0x0) r"),
                std::find(connected.begin(), connected.end(), "PciRoot(0x0)/Pci(0x1C,0x4) r") + 1);
    }
  }
}

TEST_F(ConnectBoot, WithoutTheFromTextProtocolNothingIsConnectedAndNothingKept) {
  Layout l;
  // An ordinary boot, so the lists are due at their events and only the missing protocol keeps
  // them from connecting.
  l.boot_mode = 0;
  l.from_text = false;
  Start(l);
  // Counted after Start, so what the image allocated while starting does not disturb the
  // comparison.
  size_t before = fw_->LiveAllocations().size();
  AllEvents();
  EXPECT_TRUE(Connected().empty());
  EXPECT_EQ(fw_->LiveAllocations().size(), before);
}

TEST_F(ConnectBoot, ConvertedPathsAndHandleBuffersAreReleased) {
  Layout l;
  l.status = {FakeStatus{gKindA, {}, {1, 0}}};
  Start(l);
  size_t before = fw_->LiveAllocations().size();
  AllEvents();
  fw_->SignalGroup(gDeferredGroup);
  EXPECT_FALSE(Connected().empty());
  EXPECT_EQ(fw_->LiveAllocations().size(), before);
}

} // namespace
