// The device models the connection and network policies meet: device paths as the host firmware
// encodes and reads them, Simple Network's state machine, and the bus children a connect makes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/devices/device_path.h"
#include "sim/devices/device_tree.h"
#include "sim/devices/network.h"
#include "sim/core/firmware.h"

namespace {

namespace devpath = sim::devpath;
using Bytes = std::vector<uint8_t>;

TEST(DevicePaths, NodesAndTextsAsTheDeviceFormsDefineThem) {
  struct Case {
    const char16_t *text;
    Bytes bytes; // without the end node
    std::string shown;
  };
  // A node is a type, a subtype, a 16-bit little-endian length that counts this 4-byte header too,
  // and then the data. "\A.efi" has 6 characters and a terminator at 2 bytes each, so its length
  // is 4 + 14 = 0x12. Pci text puts the device first but the bytes put the function first:
  // Pci(0x1F,0x6) ends in 0x06, 0x1F.
  const Case cases[] = {
      {u"PciRoot(0x0)", {0x02, 0x01, 0x0C, 0x00, 0xD0, 0x41, 0x03, 0x0A, 0, 0, 0, 0}, "PciRoot(0x0)"},
      {u"Pci(0x1F,0x6)", {0x01, 0x01, 0x06, 0x00, 0x06, 0x1F}, "Pci(0x1F,0x6)"},
      {u"Pci(0,0)", {0x01, 0x01, 0x06, 0x00, 0x00, 0x00}, "Pci(0x0,0x0)"},
      {u"Sata(0x2,0x0,0x0)", {0x03, 0x12, 0x0A, 0x00, 0x02, 0, 0, 0, 0, 0}, "Sata(0x2,0x0,0x0)"},
      {u"NVMe(0x1,01-02-03-04-05-06-07-08)",
       {0x03, 0x17, 0x10, 0x00, 0x01, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8},
       "NVMe(0x1,01-02-03-04-05-06-07-08)"},
      {u"\\A.efi", {0x04, 0x04, 0x12, 0x00, '\\', 0, 'A', 0, '.', 0, 'e', 0, 'f', 0, 'i', 0, 0, 0}, "\\A.efi"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(devpath::Text(devpath::Path({c.bytes})));
    auto node = devpath::NodeFromText(c.text);
    ASSERT_TRUE(node);
    EXPECT_EQ(*node, c.bytes);
    // The text comes back in one fixed form whatever was typed: "Pci(0,0)" returns as
    // "Pci(0x0,0x0)".
    EXPECT_EQ(devpath::Text(devpath::Path({*node})), c.shown);
  }
}

TEST(DevicePaths, PathsSplitAtSlashesAndUnknownKeywordsBecomeFiles) {
  auto p = devpath::FromText(u"PciRoot(0)/Pci(0x1C,3)/Pci(0,0)");
  ASSERT_TRUE(p);
  // Three nodes of 12, 6 and 6 bytes, then the 4-byte end node that FromText adds: 28 bytes.
  EXPECT_EQ(*p, Bytes({0x02, 0x01, 0x0C, 0x00, 0xD0, 0x41, 0x03, 0x0A, 0,    0,    0,    0,    0x01, 0x01,
                       0x06, 0x00, 0x03, 0x1C, 0x01, 0x01, 0x06, 0x00, 0x00, 0x00, 0x7F, 0xFF, 0x04, 0x00}));
  auto f = devpath::FromText(u"\\EFI\\Microsoft\\Boot\\bootmgfw.efi");
  ASSERT_TRUE(f);
  EXPECT_EQ((*f)[0], 0x04);
  EXPECT_EQ((*f)[1], 0x04);
  // Backslashes do not split a path, so this is one file node: a 4-byte header, 32 characters and
  // a terminator at 2 bytes each, and the 4-byte end node, 74 bytes in all.
  EXPECT_EQ(f->size(), 4u + 2u * 33u + 4u);
  EXPECT_FALSE(devpath::FromText(u""));
  EXPECT_FALSE(devpath::FromText(u"Pci(0x20,0)")); // no device 0x20
}

TEST(SimpleNetwork, MembersFollowTheStateMachine) {
  struct Case {
    uint32_t from;
    const char *member;
    EFI_STATUS status;
    uint32_t to;
  };
  const uint32_t stopped = EfiSimpleNetworkStopped, started = EfiSimpleNetworkStarted,
                 initialized = EfiSimpleNetworkInitialized;
  // States change one step at a time, so an initialized interface has to go through Shutdown
  // before Stop is accepted. In the rows with an error status the state stays as it was.
  const Case cases[] = {
      {stopped, "Start", EFI_SUCCESS, started},
      {started, "Start", EFI_ALREADY_STARTED, started},
      {started, "Initialize", EFI_SUCCESS, initialized},
      {stopped, "Initialize", EFI_NOT_STARTED, stopped},
      {initialized, "Shutdown", EFI_SUCCESS, started},
      {started, "Shutdown", EFI_DEVICE_ERROR, started},
      {stopped, "Shutdown", EFI_NOT_STARTED, stopped},
      {started, "Stop", EFI_SUCCESS, stopped},
      {initialized, "Stop", EFI_DEVICE_ERROR, initialized},
      {stopped, "Stop", EFI_NOT_STARTED, stopped},
  };
  const uint8_t mac[6] = {0, 0x1B, 0x21, 1, 2, 3};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.member) + " from " + sim::devices::SimpleNetwork::StateName(c.from));
    // A new model is put straight into the row's state, so rows do not depend on each other or on
    // their order.
    sim::devices::SimpleNetwork n(mac, c.from);
    EFI_SIMPLE_NETWORK_PROTOCOL *p = n.protocol();
    std::string m = c.member;
    // Any name other than the first three runs Shutdown, so a misspelt member in the table would
    // test the wrong call.
    EFI_STATUS st = m == "Start"        ? p->Start(p)
                    : m == "Stop"       ? p->Stop(p)
                    : m == "Initialize" ? p->Initialize(p, 0, 0)
                                        : p->Shutdown(p);
    EXPECT_EQ(st, c.status);
    EXPECT_EQ(p->Mode->State, c.to);
  }
  // Built without a state, the model is expected to be initialized, where Shutdown would otherwise
  // succeed. The EFI_TIMEOUT therefore comes from the fault, and the failed call must not move the
  // state to started.
  sim::devices::SimpleNetwork failing(mac);
  failing.faults().Fail("Shutdown", EFI_TIMEOUT);
  EXPECT_EQ(failing.protocol()->Shutdown(failing.protocol()), EFI_TIMEOUT);
  EXPECT_EQ(failing.state(), initialized);
}

class Tree : public ::testing::Test {
protected:
  void SetUp() override {
    sim::devices::DeviceSpec port, sata, ns, nvme;
    port.device = 0x17;
    sata.kind = sim::devices::DeviceSpec::Kind::kSata;
    sata.port = 1;
    // Both children are copies of the port 1 spec; the first is then changed to port 0, which
    // gives ports 0 and 1.
    port.children = {sata, sata};
    port.children[0].port = 0;
    nvme.device = 0x1C;
    nvme.function = 4;
    nvme.needs_driver = "NvmeDxe";
    specs_ = {port, nvme};
    tree_ = std::make_unique<sim::devices::DeviceTree>(fw_, functions_, specs_);
    // Routes the firmware's ConnectController calls to the tree. The list of driver handles is
    // dropped, so it has no effect on which children are made.
    fw_.SetConnectHandler([this](EFI_HANDLE c, EFI_HANDLE *, EFI_DEVICE_PATH_PROTOCOL *r, bool rec) {
      return tree_->Connect(c, r, rec);
    });
    fw_.SetDisconnectHandler([this](EFI_HANDLE c, EFI_HANDLE, EFI_HANDLE k) { return tree_->Disconnect(c, k); });
  }
  // Gives null both for a path the tree does not know and for a device that is not present, so a
  // mistyped path looks like an absent device.
  EFI_HANDLE Handle(const std::string &text) {
    auto *d = tree_->FindText(text);
    return d && d->present ? d->handle : nullptr;
  }
  // The order of these members matters: functions_ is built from fw_, and tree_, which is built
  // from the other three, is destroyed before them.
  sim::Firmware fw_;
  sim::devices::PciFunctions functions_{fw_};
  std::vector<sim::devices::DeviceSpec> specs_;
  std::unique_ptr<sim::devices::DeviceTree> tree_;
};

TEST_F(Tree, ConnectMakesTheChildrenABusDriverWouldAndDisconnectTakesThemAway) {
  EFI_BOOT_SERVICES *bs = fw_.BootServices();
  EFI_HANDLE controller = Handle("PciRoot(0x0)/Pci(0x17,0x0)");
  ASSERT_NE(controller, nullptr);
  EXPECT_EQ(Handle("PciRoot(0x0)/Pci(0x17,0x0)/Sata(0x0,0x0,0x0)"), nullptr);
  // A remaining path makes only the child it names.
  Bytes rest = devpath::Path({devpath::SataNode(1, 0, 0)});
  EXPECT_EQ(bs->ConnectController(controller, nullptr, reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(rest.data()), 0),
            EFI_SUCCESS);
  EXPECT_EQ(Handle("PciRoot(0x0)/Pci(0x17,0x0)/Sata(0x0,0x0,0x0)"), nullptr);
  EFI_HANDLE child = Handle("PciRoot(0x0)/Pci(0x17,0x0)/Sata(0x1,0x0,0x0)");
  ASSERT_NE(child, nullptr);
  // The child holds the controller's device path BY_CHILD_CONTROLLER.
  const EFI_GUID dp = {0x09576e91, 0x6d3f, 0x11d2, {0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};
  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *info = nullptr;
  UINTN count = 0;
  // The call allocates the list, so it is given back with FreePool below. The count is asserted
  // before info[0] is read.
  ASSERT_EQ(bs->OpenProtocolInformation(controller, &dp, &info, &count), EFI_SUCCESS);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(info[0].ControllerHandle, child);
  EXPECT_EQ(info[0].Attributes, static_cast<UINT32>(EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER));
  bs->FreePool(info);
  // Without one, every child.
  EXPECT_EQ(bs->ConnectController(controller, nullptr, nullptr, 1), EFI_SUCCESS);
  EXPECT_NE(Handle("PciRoot(0x0)/Pci(0x17,0x0)/Sata(0x0,0x0,0x0)"), nullptr);
  EXPECT_EQ(bs->DisconnectController(controller, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Handle("PciRoot(0x0)/Pci(0x17,0x0)/Sata(0x1,0x0,0x0)"), nullptr);
  // Every connect and disconnect is kept with its arguments.
  // (the recursive connect went on into both ports)
  ASSERT_EQ(tree_->events().size(), 5u);
  // Event 0 is the connect with a remaining path, 1 the recursive one, 2 and 3 its steps into the
  // two ports, and 4 the disconnect. Event 2 is compared only up to "Sata(", which leaves the
  // order of the ports open.
  EXPECT_EQ(tree_->events()[0].remaining, "Sata(0x1,0x0,0x0)");
  EXPECT_FALSE(tree_->events()[0].recursive);
  EXPECT_TRUE(tree_->events()[1].recursive);
  EXPECT_EQ(tree_->events()[2].path.rfind("PciRoot(0x0)/Pci(0x17,0x0)/Sata(", 0), 0u);
  EXPECT_EQ(tree_->events()[4].what, "disconnect");
}

TEST_F(Tree, ADeviceWaitsForItsDriverAndOtherHandlesHaveNone) {
  EFI_BOOT_SERVICES *bs = fw_.BootServices();
  EFI_HANDLE port = Handle("PciRoot(0x0)/Pci(0x1C,0x4)");
  ASSERT_NE(port, nullptr);
  EXPECT_EQ(bs->ConnectController(port, nullptr, nullptr, 0), EFI_NOT_FOUND);
  EFI_HANDLE image = nullptr;
  // Loading is enough: the image is not started here. Its name has to match the needs_driver of
  // the spec.
  ASSERT_EQ(fw_.LoadBuiltinImage(
                "NvmeDxe", [](EFI_HANDLE, EFI_SYSTEM_TABLE *) EFIAPI -> EFI_STATUS { return 0; }, &image),
            EFI_SUCCESS);
  EXPECT_EQ(bs->ConnectController(port, nullptr, nullptr, 0), EFI_SUCCESS);
  // The image's handle is no device of the tree, so the answer is EFI_NOT_FOUND although the
  // driver is now loaded.
  EXPECT_EQ(bs->ConnectController(image, nullptr, nullptr, 0), EFI_NOT_FOUND);
}

} // namespace

namespace {

// The function is attached before the tree is built, and that order is the case under test: the
// tree must take over the existing handle and not make a second one for 17.0.
TEST(TreeWithOtherModels, AFunctionAnotherModelAttachedToIsTheTreesDevice) {
  sim::Firmware fw;
  const EFI_GUID dp = {0x09576e91, 0x6d3f, 0x11d2, {0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};
  sim::devices::PciFunctions functions(fw);
  // A storage controller's pass-through on 17.0: the function's handle, with its path.
  EFI_HANDLE theirs = functions.Attach(0x17, 0).handle;
  ASSERT_NE(theirs, nullptr);
  // Later checks compare this pointer and not the bytes behind it, so a path that was removed and
  // installed again at another address would fail them.
  const void *path = fw.Interface(theirs, dp);
  ASSERT_NE(path, nullptr);
  EXPECT_EQ(functions.At(0x17, 0).handle, theirs);
  sim::devices::DeviceSpec sata, port, lan;
  sata.device = 0x17;
  port.kind = sim::devices::DeviceSpec::Kind::kSata;
  // This copies port, so its kind has to be set first. Its port number keeps the default, which
  // shows up below as Sata(0x0,0x0,0x0).
  sata.children = {port};
  lan.device = 0x1F;
  lan.function = 6;
  std::vector<sim::devices::DeviceSpec> specs = {sata, lan};
  sim::devices::DeviceTree tree(fw, functions, specs);
  fw.SetConnectHandler(
      [&](EFI_HANDLE c, EFI_HANDLE *, EFI_DEVICE_PATH_PROTOCOL *r, bool rec) { return tree.Connect(c, r, rec); });
  fw.SetDisconnectHandler([&](EFI_HANDLE c, EFI_HANDLE, EFI_HANDLE k) { return tree.Disconnect(c, k); });
  auto *d = tree.FindText("PciRoot(0x0)/Pci(0x17,0x0)");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->handle, theirs);
  EXPECT_EQ(fw.HandlesWith(dp).size(), 3u); // the root bridge and the two functions, once each
  EXPECT_EQ(fw.BootServices()->ConnectController(theirs, nullptr, nullptr, 0), EFI_SUCCESS);
  EXPECT_TRUE(tree.FindText("PciRoot(0x0)/Pci(0x17,0x0)/Sata(0x0,0x0,0x0)")->present);
  // Taking the children away leaves the function's handle as it was.
  EXPECT_EQ(fw.BootServices()->DisconnectController(theirs, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_FALSE(tree.FindText("PciRoot(0x0)/Pci(0x17,0x0)/Sata(0x0,0x0,0x0)")->present);
  EXPECT_EQ(fw.Interface(theirs, dp), path);
  // The root bridge's bus driver takes away the function nothing else is on; the attached one
  // stays, and both come back with the next connect.
  EFI_HANDLE root = tree.FindText("PciRoot(0x0)")->handle;
  // Fetched before the disconnect, so that the old handle can be checked for having lost its
  // device path.
  EFI_HANDLE lan_handle = tree.FindText("PciRoot(0x0)/Pci(0x1F,0x6)")->handle;
  EXPECT_EQ(fw.BootServices()->DisconnectController(root, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(fw.Interface(theirs, dp), path);
  EXPECT_EQ(fw.Interface(lan_handle, dp), nullptr);
  EXPECT_EQ(functions.Find(0x1F, 6), nullptr);
  EXPECT_EQ(fw.BootServices()->ConnectController(root, nullptr, nullptr, 0), EFI_SUCCESS);
  EXPECT_TRUE(tree.FindText("PciRoot(0x0)/Pci(0x1F,0x6)")->present);
  EXPECT_EQ(tree.FindText("PciRoot(0x0)/Pci(0x17,0x0)")->handle, theirs);
  // The handlers refer to the local tree, which is destroyed before fw, so they are cleared while
  // it still exists.
  fw.SetConnectHandler(nullptr);
  fw.SetDisconnectHandler(nullptr);
}

} // namespace
