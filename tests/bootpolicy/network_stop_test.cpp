// The onboard network stop at event 0x10045: which boot paths count as an internal disk, which
// Simple Network interface is the onboard one, and what Shutdown and Stop leave behind.
#include <string>

#include "tests/bootpolicy/connect_fixture.h"

namespace {

using bptest::Boot;

const char *kOnboard = "PciRoot(0x0)/Pci(0x1F,0x6)/MAC(001B213C4D5E,0x1)";

std::string Platform(const std::string &devices, const std::string &event) {
  return "drivers: [bootpolicy]\ndevices:\n" + devices +
         "sequence:\n  - load\n  - boot-event: {code: 0x10045, phase: 1" + event + "}\n";
}

const char *kLaptopDevices = R"(  - pci: 0x17.0
  - pci: 0x1C.0
    network: {mac: "00 1B 21 99 99 99"}
  - pci: 0x1F.6
    network: true
)";

TEST(NetworkStop, InternalDiskBootsStopTheOnboardInterfaceOnly) {
  struct Case {
    const char *path;
    bool stops;
  };
  const Case cases[] = {
      {"PciRoot(0x0)/Pci(0x17,0x0)/Sata(0x0,0x0,0x0)/HD(1,GPT,0A1B2C3D-0000-0000-0000-000000000000,0x800,0x1000)",
       true},
      {"PciRoot(0x0)/Pci(0x17,0x0)/Sata(0x0,0x0,0x0)", true},
      {"PciRoot(0x0)/Pci(0x17,0x0)/Sata(0x2,0x0,0x0)", true},
      {"PciRoot(0x0)/Pci(0x1C,0x4)/Pci(0x0,0x0)/NVMe(0x1,00-00-00-00-00-00-00-00)", true},
      {"PciRoot(0x0)/Pci(0x1D,0x0)/Pci(0x0,0x0)", true},
      {"PciRoot(0x0)/Pci(0x17,0x0)/Sata(0x1,0x0,0x0)", false},
      {"PciRoot(0x0)/Pci(0x17,0x0)", false},
      {"PciRoot(0x0)/Pci(0x14,0x0)/USB(0x1,0x0)", false},
      {"PciRoot(0x0)/Pci(0x1C,0x0)/Pci(0x0,0x0)", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    auto b = Boot(Platform(kLaptopDevices, std::string(", boot-path: '") + c.path + "'"));
    const std::string stopped =
        std::string(kOnboard) + ": Simple Network stopped; Shutdown -> Success (started); Stop -> Success (stopped)";
    const std::string untouched = std::string(kOnboard) + ": Simple Network initialized\n";
    EXPECT_TRUE(b.Has(c.stops ? stopped : untouched)) << b.report;
    // The LAN on the root port is never touched.
    EXPECT_TRUE(b.Has("Pci(0x1C,0x0)/MAC(001B21999999,0x1): Simple Network initialized\n")) << b.report;
  }
}

TEST(NetworkStop, MissingPathsAndInterfacesEndTheHandlerQuietly) {
  struct Case {
    const char *what;
    std::string devices;
    std::string event;
    const char *expect;
  };
  const std::string sata = ", boot-path: 'PciRoot(0x0)/Pci(0x17,0x0)/Sata(0x0,0x0,0x0)'";
  const Case cases[] = {
      {"no argument", kLaptopDevices, "", ": Simple Network initialized\n"},
      {"a pointer to no path", kLaptopDevices, ", boot-path: null", ": Simple Network initialized\n"},
      // An interface without a device path comes first in the handle buffer; it is passed over.
      {"an interface without a path",
       "  - network: {mac: \"02 00 00 00 00 01\", device-path: false}\n  - pci: 0x1F.6\n"
       "    network: true\n",
       sata, "Stop -> Success (stopped)"},
      {"no NII on the controller", "  - pci: 0x1F.6\n    network: {nii: false}\n", sata,
       ": Simple Network initialized\n"},
      {"Shutdown fails: no Stop", "  - pci: 0x1F.6\n    network: {fail: {Shutdown: EFI_DEVICE_ERROR}}\n", sata,
       ": Simple Network initialized; Shutdown -> Device Error (initialized)\n"},
      {"already stopped: Shutdown refuses, no Stop", "  - pci: 0x1F.6\n    network: {state: stopped}\n", sata,
       ": Simple Network stopped; Shutdown -> Not started (stopped)\n"},
      {"no network at all", "  - pci: 0x17.0\n", sata, "PciRoot(0x0)/Pci(0x17,0x0)\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    auto b = Boot(Platform(c.devices, c.event));
    EXPECT_TRUE(b.Has(c.expect)) << b.report;
    EXPECT_TRUE(b.Has("returned 1")) << b.report;
    EXPECT_EQ(b.fw().LiveBytes("bootpolicy"), 0u);
  }
}

// The boot manager hands 0x10045 only the path of an option it would boot: one whose path ends in
// an end node inside the option. A malformed option is not booted and the event is not sent.
TEST(NetworkStop, OnlyTheWellFormedPathOfAnOptionIsHandedOver) {
  const std::string options =
      "load-options:\n"
      "  - {name: Boot0000, description: Disk, path: 'PciRoot(0x0)/Pci(0x17,0x0)/Sata(0x0,0x0,0x0)'}\n"
      // Attributes 1, a list of 6 bytes, description "W", then a PCI node and no end node.
      "  - {name: Boot0001, bytes: \"01 00 00 00 06 00 57 00 00 00 01 01 06 00 00 17\"}\n"
      // The same node and an end node that lies past the list's 6 bytes.
      "  - {name: Boot0002, bytes: \"01 00 00 00 06 00 57 00 00 00 01 01 06 00 00 17 7f ff 04 00\"}\n";
  struct Case {
    const char *option;
    const char *boot_order; // bytes of "BootOrder" for `first`; nullptr: none
    const char *skipped;    // the note when the event is not sent
  };
  const char *kNoOrder = "\"BootOrder\" names no option: nothing booted, event not sent";
  const Case cases[] = {
      {"Boot0000", nullptr, nullptr},
      {"Boot0001", nullptr, "Boot0001"},
      {"Boot0002", nullptr, "Boot0002"},
      {"Boot0009", nullptr, "Boot0009"},
      // `first` follows "BootOrder" as it stands when the event is sent, whole entries only.
      {"first", "00 00 01 00", nullptr},
      {"first", "02 00 00 00", "Boot0002"},
      {"first", "0a 00", "Boot000A"},
      {"first", "00", kNoOrder},
      {"first", "", kNoOrder},
      {"first", nullptr, kNoOrder},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.option) + " " + (c.boot_order ? c.boot_order : "(no BootOrder)"));
    std::string order = c.boot_order
                            ? std::string("variables:\n  - {name: BootOrder, bytes: \"") + c.boot_order + "\"}\n"
                            : std::string();
    auto b = Boot(options + order + Platform(kLaptopDevices, std::string(", boot-option: ") + c.option));
    std::string skipped = !c.skipped              ? std::string()
                          : c.skipped == kNoOrder ? std::string(kNoOrder)
                                                  : std::string(c.skipped) +
                                                        " is not a well-formed load option: not booted, event not sent";
    if (!skipped.empty()) {
      EXPECT_TRUE(b.Has(skipped)) << b.report;
    }
    EXPECT_EQ(b.Has("not booted, event not sent"), c.skipped != nullptr && c.skipped != kNoOrder) << b.report;
    EXPECT_EQ(b.Has("Stop -> Success (stopped)"), c.skipped == nullptr) << b.report;
  }
}

TEST(NetworkStop, OnlyTheFirstOnboardInterfaceIsTried) {
  // Two interfaces on the onboard controller: the first one that passes is shut down, even when
  // that fails; the second is never touched.
  auto b = Boot(
      Platform("  - pci: 0x1F.6\n    network: [{fail: {Shutdown: EFI_DEVICE_ERROR}}, {mac: \"00 1B 21 00 00 02\"}]\n",
               ", boot-path: 'PciRoot(0x0)/Pci(0x17,0x0)/Sata(0x2,0x0,0x0)'"));
  EXPECT_TRUE(b.Has(std::string(kOnboard) + ": Simple Network initialized; Shutdown -> Device Error")) << b.report;
  EXPECT_TRUE(b.Has("MAC(001B21000002,0x1): Simple Network initialized\n")) << b.report;
}

// A controller with one UNDI per port: each interface's Network Interface Identifier sits on its own
// handle. An interface whose path leads to none is passed over, and the next one is stopped.
TEST(NetworkStop, TheFirstOnboardInterfaceThatPassesIsStopped) {
  const std::string a = "PciRoot(0x0)/Pci(0x1F,0x6)/MAC(001B21000001,0x1): Simple Network ";
  const std::string b = "PciRoot(0x0)/Pci(0x1F,0x6)/MAC(001B21000002,0x1): Simple Network ";
  const std::string stopped = "stopped; Shutdown -> Success (started); Stop -> Success (stopped)\n";
  const std::string untouched = "initialized\n";
  struct Case {
    const char *what, *first_nii, *second_nii;
    std::string first, second;
  };
  const Case cases[] = {
      {"the first leads to no identifier", "false", "interface", untouched, stopped},
      {"both have their own", "interface", "interface", stopped, untouched},
      {"neither has one", "false", "false", untouched, untouched},
      {"one on the controller serves both", "true", "interface", stopped, untouched},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    auto boot = Boot(Platform(std::string("  - pci: 0x1F.6\n    network: [{mac: \"00 1B 21 00 00 01\", nii: ") +
                                  c.first_nii + "}, {mac: \"00 1B 21 00 00 02\", nii: " + c.second_nii + "}]\n",
                              ", boot-path: 'PciRoot(0x0)/Pci(0x17,0x0)/Sata(0x0,0x0,0x0)'"));
    EXPECT_TRUE(boot.Has(a + c.first)) << boot.report;
    EXPECT_TRUE(boot.Has(b + c.second)) << boot.report;
  }
  // The first one's Simple Network cannot be had from its handle: it is passed over too.
  auto boot = Boot("core: {fail: {HandleProtocol: {guid: A19832B9-AC25-11D3-9A2D-0090273FC14D, nth: 1, "
                   "status: EFI_UNSUPPORTED}}}\n" +
                   Platform("  - pci: 0x1F.6\n    network: [{mac: \"00 1B 21 00 00 01\", nii: interface}, "
                            "{mac: \"00 1B 21 00 00 02\", nii: interface}]\n",
                            ", boot-path: 'PciRoot(0x0)/Pci(0x17,0x0)/Sata(0x0,0x0,0x0)'"));
  EXPECT_TRUE(boot.Has(a + untouched)) << boot.report;
  EXPECT_TRUE(boot.Has(b + stopped)) << boot.report;
}

} // namespace
