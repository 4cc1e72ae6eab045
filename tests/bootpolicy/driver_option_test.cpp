// Driver options behind hook 5: which Driver#### variables are options, how "DriverOrder" is
// tidied, which options start with what LoadOptions, the reconnect, and the boot order guard.
#include <string>
#include <vector>

#include "tests/bootpolicy/connect_fixture.h"

namespace {

using bptest::Boot;
using bptest::HexString;

// Builds a load option: attributes, description, path bytes, optional data; a path length
// other than the path's own may be given.
std::vector<uint8_t> Option(uint32_t attributes, const std::u16string &description, const std::vector<uint8_t> &path,
                            const std::vector<uint8_t> &optional = {}, int path_length = -1) {
  std::vector<uint8_t> b;
  // Integers are stored little-endian whatever the host is: attributes 3 becomes 03 00 00 00.
  for (int i = 0; i < 4; ++i) {
    b.push_back(static_cast<uint8_t>(attributes >> (8 * i)));
  }
  // Any negative path_length means the real size. An explicit value changes this field alone and
  // the path bytes stay as given, which is how the malformed cases make list and data disagree.
  uint16_t length = path_length < 0 ? static_cast<uint16_t>(path.size()) : static_cast<uint16_t>(path_length);
  b.push_back(static_cast<uint8_t>(length));
  b.push_back(static_cast<uint8_t>(length >> 8));
  for (char16_t c : description) {
    b.push_back(static_cast<uint8_t>(c));
    b.push_back(static_cast<uint8_t>(c >> 8));
  }
  b.push_back(0);
  b.push_back(0);
  // The optional data follows the path with no separator, so the length field alone says where the
  // path list stops.
  b.insert(b.end(), path.begin(), path.end());
  b.insert(b.end(), optional.begin(), optional.end());
  return b;
}

const std::vector<uint8_t> kEnd = {0x7F, 0xFF, 0x04, 0x00};
// One PCI node of 6 bytes for device 0x17, function 0. It carries no end node, so a valid list
// needs Cat(kPci17, kEnd).
const std::vector<uint8_t> kPci17 = {0x01, 0x01, 0x06, 0x00, 0x00, 0x17};
// "\A.efi" as a media file path node, then the end node: LoadImage finds image "A".
const std::vector<uint8_t> kFileA = {0x04, 0x04, 0x12, 0x00, '\\', 0, 'A', 0,    '.',  0,    'e',
                                     0,    'f',  0,    'i',  0,    0, 0,   0x7F, 0xFF, 0x04, 0x00};

// The first argument is taken by value, so appending leaves shared constants such as kPci17
// unchanged.
std::vector<uint8_t> Cat(std::vector<uint8_t> a, const std::vector<uint8_t> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const char *kBase = R"(
drivers: [bootpolicy]
driver-images:
  - {file: A}
  - {file: Fails, status: EFI_UNSUPPORTED}
  - {file: Same, boot-order: same}
  - {file: Adds, boot-order: append, append: 7}
  - {file: Reverses, boot-order: reversed}
  - {file: Talks, status: EFI_DEVICE_ERROR, exit-data: "controller not found"}
sequence:
  - load
  - boot-event: {code: 0x10022, phase: 1}
  - boot-hook: {number: 5}
)";

// The variables key comes last, so callers can go on appending list items to it, or start a new
// top-level key after it.
std::string Describe(const std::string &variables) {
  return std::string(kBase) + "variables:\n" + variables;
}

std::string OptionVar(const char *name, const std::vector<uint8_t> &bytes) {
  return std::string("  - {name: ") + name + ", bytes: \"" + HexString(bytes) + "\"}\n";
}

TEST(DriverOptions, OnlyWellFormedOptionsAreCollected) {
  struct Case {
    const char *what;
    std::vector<uint8_t> option;
    bool collected;
  };
  // This list is 10 bytes long, 6 for the PCI node and 4 for the end node. Below, a stated length
  // of 11 runs one byte past the data, and 8 stops halfway through the end node's header.
  const std::vector<uint8_t> pci_end = Cat(kPci17, kEnd);
  // Bounds come from the list length and not from the variable's size. In the case of an end node
  // longer than the room left, the list is 10 bytes and its end node claims 8 with 4 remaining;
  // the four optional zero bytes would satisfy a check against the whole variable, yet the option
  // must be refused.
  const Case cases[] = {
      {"an end node alone", Option(0, u"A", kEnd), true},
      {"a node and the end", Option(0, u"A", pci_end), true},
      {"optional data after the list", Option(0, u"A", pci_end, {1, 2, 3}), true},
      {"nothing after the head", {0, 0, 0, 0, 4, 0}, false},
      {"a description without its terminator", {0, 0, 0, 0, 4, 0, 'A', 0, 'B', 0}, false},
      {"a path list length of 0", Option(0, u"A", pci_end, {}, 0), false},
      {"a path list longer than the data", Option(0, u"A", pci_end, {}, 11), false},
      {"a node shorter than its header", Option(0, u"A", {0x01, 0x01, 0x02, 0x00, 0x7F, 0xFF, 0x04, 0x00}), false},
      {"no end node in the list", Option(0, u"A", kPci17), false},
      {"the end node past the list length", Option(0, u"A", pci_end, {}, 8), false},
      // The list ends two bytes into a node header and so does the variable: nothing past it
      // may be read.
      {"a header cut by the list and the data", Option(0, u"A", Cat(kPci17, {0x7F, 0xFF})), false},
      {"an end node longer than the room left", Option(0, u"A", Cat(kPci17, {0x7F, 0xFF, 0x08, 0x00}), {0, 0, 0, 0}),
       false},
      {"a node reaching past the list", Option(0, u"A", {0x01, 0x01, 0x10, 0x00, 0x00, 0x17, 0x7F, 0xFF, 0x04, 0x00}),
       false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Driver0002 is always an option: the order keeps it whatever becomes of Driver0001.
    auto b = Boot(Describe(OptionVar("Driver0001", c.option) + OptionVar("Driver0002", Option(0, u"B", kEnd)) +
                           "  - {name: DriverOrder, u16: [1, 2]}\n  - {name: BootOrder, u16: [0]}\n"));
    // Because Driver0002 stays, a refused Driver0001 shows up as {2}. With no valid option left
    // the variable would be deleted instead, as the next test expects.
    EXPECT_EQ(b.Order(u"DriverOrder"), c.collected ? std::vector<uint16_t>({1, 2}) : std::vector<uint16_t>({2}));
  }
}

TEST(DriverOptions, DriverOrderKeepsTheEntriesThatHaveAnOption) {
  struct Case {
    const char *what;
    std::vector<std::string> names; // variables holding a valid inactive option
    std::vector<uint16_t> order;
    std::optional<std::vector<uint16_t>> after; // nullopt: deleted
    size_t writes;
  };
  std::vector<std::string> many;
  std::vector<uint16_t> forty;
  for (int i = 0; i < 35; ++i) {
    char n[16];
    snprintf(n, sizeof n, "Driver%04X", 0x100 + i);
    many.push_back(n);
    forty.push_back(static_cast<uint16_t>(0x100 + i));
  }
  for (int i = 0; i < 5; ++i) {
    forty.push_back(static_cast<uint16_t>(0x300 + i));
  }
  std::vector<uint16_t> thirty_two(forty.begin(), forty.begin() + 32);
  std::vector<uint16_t> thirty_two_and_gaps = thirty_two;
  thirty_two_and_gaps.push_back(0x300);
  const Case cases[] = {
      {"upper-case digits only, four of them", {"Driver000a", "Driver0001X", "Driver0001"}, {0x000A, 1}, {{1}}, 1},
      // Alone, with no Driver0001 beside it to hide a match on the first ten characters.
      {"a fifth character alone is no option", {"Driver0001X"}, {1}, std::nullopt, 1},
      {"a lower-case hex digit alone is no option", {"Driver000a"}, {0x000A}, std::nullopt, 1},
      {"duplicates stay", {"Driver0001"}, {1, 2, 1}, {{1, 1}}, 1},
      {"nothing changed, nothing written", {"Driver0001", "Driver0002"}, {2, 1}, {{2, 1}}, 0},
      {"none kept deletes the variable", {"Driver0001"}, {5, 6}, std::nullopt, 1},
      {"35 of 40 kept is more than the list holds", many, forty, forty, 0},
      {"32 kept is written", many, thirty_two_and_gaps, thirty_two, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::string vars;
    for (const std::string &n : c.names) {
      vars += OptionVar(n.c_str(), Option(0, u"x", kFileA));
    }
    std::string order;
    for (uint16_t n : c.order) {
      order += (order.empty() ? "" : ", ") + std::to_string(n);
    }
    vars += "  - {name: DriverOrder, u16: [" + order + "]}\n  - {name: BootOrder, u16: [0]}\n";
    auto b = Boot(Describe(vars));
    EXPECT_EQ(b.Order(u"DriverOrder"), c.after);
    EXPECT_EQ(b.fw().trace().Find("SetVariable", "Name", "DriverOrder").size(), c.writes);
    if (c.writes && c.after) {
      UINT32 attributes = 0;
      b.fw().variables().Get(u"DriverOrder", bptest::gGlobal, &attributes);
      EXPECT_EQ(attributes, 7u);
    }
    EXPECT_TRUE(b.Started().empty()) << "inactive options were started";
  }
}

TEST(DriverOptions, APoolShortageNeverShortensDriverOrder) {
  // Both options are well formed, so the only right order afterwards is the one stored: whichever
  // pool allocation fails, an option that could not be recorded must not be dropped from it.
  const std::string vars = OptionVar("Driver0001", Option(0, u"A", kFileA)) +
                           OptionVar("Driver0002", Option(0, u"B", Cat(kPci17, kEnd), {1, 2, 3})) +
                           "  - {name: DriverOrder, u16: [1, 2]}\n  - {name: BootOrder, u16: [0]}\n";
  size_t failed_in_hook = 0;
  // Every round is a fresh boot with a different single allocation failing, so the failure moves
  // step by step through the run.
  for (int nth = 1; nth <= 60; ++nth) {
    SCOPED_TRACE("pool allocation " + std::to_string(nth) + " fails");
    auto b = Boot(Describe(vars) + "core: {fail: {AllocatePool: {nth: " + std::to_string(nth) +
                  ", status: EFI_OUT_OF_RESOURCES}}}\n");
    EXPECT_EQ(b.Order(u"DriverOrder"), std::vector<uint16_t>({1, 2}));
    // Counts the boots that wrote DriverOrder at all. The check above cannot see a rewrite that
    // stores the same {1, 2}.
    failed_in_hook += b.fw().trace().Find("SetVariable", "Name", "DriverOrder").empty() ? 0 : 1;
  }
  EXPECT_EQ(failed_in_hook, 0u) << "DriverOrder was rewritten although nothing was to be dropped";
}

// A walk of the variables that fails before its end (any status but EFI_NOT_FOUND) has not
// seen every option: "DriverOrder" keeps what it holds.
TEST(DriverOptions, AFailingVariableWalkNeverShortensDriverOrder) {
  const std::string vars = OptionVar("Driver0001", Option(0, u"A", kFileA)) +
                           OptionVar("Driver0002", Option(0, u"B", Cat(kPci17, kEnd))) +
                           "  - {name: DriverOrder, u16: [1, 2, 9]}\n  - {name: BootOrder, u16: [0]}\n";
  const char *failures[] = {"EFI_DEVICE_ERROR", "{nth: 2, status: EFI_DEVICE_ERROR}",
                            "{nth: 3, status: EFI_INVALID_PARAMETER}"};
  for (const char *f : failures) {
    SCOPED_TRACE(f);
    auto b = Boot(Describe(vars) + "core: {fail: {GetNextVariableName: " + f + "}}\n");
    EXPECT_GT(b.fw().trace().Find("GetNextVariableName", "Injected", "yes").size(), 0u);
    EXPECT_EQ(b.Order(u"DriverOrder"), std::vector<uint16_t>({1, 2, 9}));
    EXPECT_TRUE(b.fw().trace().Find("SetVariable", "Name", "DriverOrder").empty());
  }
  // The walk's own end is EFI_NOT_FOUND: the entry without an option goes.
  auto b = Boot(Describe(vars));
  EXPECT_EQ(b.Order(u"DriverOrder"), std::vector<uint16_t>({1, 2}));
}

TEST(DriverOptions, ActiveOptionsStartWithTheirOptionalDataAndReconnectWhenAsked) {
  struct Case {
    const char *what;
    uint32_t attributes;
    const char *file;
    std::vector<std::string> started;
    bool reconnect;
  };
  auto file = [](const char *name) {
    std::vector<uint8_t> p = {0x04, 0x04, 0, 0};
    for (const char *c = name; *c; ++c) {
      p.insert(p.end(), {static_cast<uint8_t>(*c), 0});
    }
    p.insert(p.end(), {0, 0});
    p[2] = static_cast<uint8_t>(p.size());
    return Cat(p, kEnd);
  };
  const Case cases[] = {
      {"active", 1, "A", {"A"}, false},
      {"active, reconnect", 3, "A", {"A"}, true},
      {"inactive, reconnect", 2, "A", {}, false},
      {"fails to start, reconnect", 3, "Fails", {"Fails"}, false},
      {"not found, reconnect", 3, "Missing", {}, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    auto b = Boot(Describe(OptionVar("Driver0001", Option(c.attributes, u"x", file(c.file), {0xA5, 0x5A, 0x01})) +
                           "  - {name: DriverOrder, u16: [1]}\n  - {name: BootOrder, u16: [0]}\n"));
    EXPECT_EQ(b.Started(), c.started);
    if (!c.started.empty()) {
      // Loaded as the boot manager loads an option, with this driver as the parent.
      EXPECT_TRUE(
          b.Has(c.started[0] + " (loaded with BootPolicy TRUE, parent bootpolicy): LoadOptions 3 bytes (a5 5a 01)"))
          << b.report;
    }
    EXPECT_EQ(b.Count("DisconnectController") > 0, c.reconnect);
    EXPECT_EQ(b.fw().trace().Find("ConnectController", "Recursive", "yes").size() > 0, c.reconnect);
  }
}

TEST(DriverOptions, BootOrderChangedByADriverResetsWarm) {
  struct Case {
    const char *file;
    bool reset;
    std::vector<uint16_t> after;
  };
  // Reversed: the same size, other content.
  const Case cases[] = {
      {"A", false, {0, 1}}, {"Same", false, {0, 1}}, {"Adds", true, {0, 1, 7}}, {"Reverses", true, {1, 0}}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file);
    std::vector<uint8_t> path = {0x04, 0x04, 0, 0, '\\', 0};
    for (const char *p = c.file; *p; ++p) {
      path.insert(path.end(), {static_cast<uint8_t>(*p), 0});
    }
    path.insert(path.end(), {0, 0});
    path[2] = static_cast<uint8_t>(path.size());
    auto b = Boot(Describe(OptionVar("Driver0001", Option(1, u"x", Cat(path, kEnd))) +
                           "  - {name: DriverOrder, u16: [1]}\n  - {name: BootOrder, u16: [0, 1]}\n"));
    EXPECT_EQ(b.Started(), std::vector<std::string>({c.file}));
    auto reset = b.fw().reset();
    EXPECT_EQ(reset.has_value(), c.reset);
    if (c.reset) {
      EXPECT_EQ(reset->Type, EfiResetWarm);
      EXPECT_TRUE(b.Has("reset (warm, asked by bootpolicy)")) << b.report;
    }
    EXPECT_EQ(b.Order(u"BootOrder"), c.after);
  }
}

TEST(DriverOptions, ExitDataOfAStartedDriverIsReleased) {
  std::vector<uint8_t> path = {0x04, 0x04, 0x10, 0x00, '\\', 0, 'T', 0, 'a', 0, 'l', 0, 'k', 0, 's', 0};
  path.insert(path.end(), {0, 0});
  // Replaces the length given above: 4 header bytes, 12 for the backslash and "Talks", and 2 for
  // the terminator make 18.
  path[2] = static_cast<uint8_t>(path.size());
  auto b = Boot(Describe(OptionVar("Driver0001", Option(1, u"x", Cat(path, kEnd))) +
                         "  - {name: DriverOrder, u16: [1]}\n  - {name: BootOrder, u16: [0]}\n"));
  EXPECT_EQ(b.Started(), std::vector<std::string>({"Talks"}));
  // Proves that the image really left through Exit; without this the zero below could simply mean
  // that no exit data was ever allocated.
  ASSERT_EQ(b.Count("Exit"), 1u);
  // Exit data is pool that the caller of StartImage has to free, and here it is accounted to the
  // image that allocated it.
  EXPECT_EQ(b.fw().LiveBytes("Talks"), 0u);
}

TEST(DriverOptions, WithoutDriverOrderOrBootOrderNothingStarts) {
  const std::string option = OptionVar("Driver0001", Option(1, u"x", kFileA));
  auto no_driver_order = Boot(Describe(option + "  - {name: BootOrder, u16: [0]}\n"));
  EXPECT_TRUE(no_driver_order.Started().empty());
  // The hook still runs and reports success, so a missing DriverOrder is not an error.
  EXPECT_TRUE(no_driver_order.Has("ran: hook #0 -> EFI_SUCCESS, service -> EFI_SUCCESS"));
  auto no_boot_order = Boot(Describe(option + "  - {name: DriverOrder, u16: [1]}\n"));
  // An active, listed option is held back when BootOrder is absent, and the absence itself must
  // not lead to a reset.
  EXPECT_TRUE(no_boot_order.Started().empty());
  EXPECT_FALSE(no_boot_order.fw().reset());
}

TEST(DriverOptions, HookIsRegisteredOnceHoweverOftenTheEventComes) {
  std::string yaml = Describe(OptionVar("Driver0001", Option(1, u"x", kFileA)) +
                              "  - {name: DriverOrder, u16: [1]}\n  - {name: BootOrder, u16: [0]}\n");
  // Inserts a second, identical event ahead of the hook step, so the event arrives twice before
  // hook 5 runs.
  yaml.replace(yaml.find("  - boot-hook"), 0, "  - boot-event: {code: 0x10022, phase: 1}\n");
  auto b = Boot(yaml);
  // One hook in the chain, then the service; the option starts once.
  EXPECT_TRUE(b.Has("ran: hook #0 -> EFI_SUCCESS, service -> EFI_SUCCESS")) << b.report;
  EXPECT_EQ(b.Started(), std::vector<std::string>({"A"}));
}

TEST(DriverOptions, OptionsStartAtApplicationLevelAndTheHookGivesBackItsCallersTpl) {
  // The boot manager calls the service at TPL_CALLBACK: the drivers start at TPL_APPLICATION
  // and the chain comes back at TPL_CALLBACK (a boot that ends at another TPL is a problem).
  std::string yaml = Describe(OptionVar("Driver0001", Option(1, u"x", kFileA)) +
                              "  - {name: DriverOrder, u16: [1]}\n  - {name: BootOrder, u16: [0]}\n");
  yaml.replace(yaml.find("boot-hook: {number: 5}"), 22, "boot-hook: {number: 5, tpl: TPL_CALLBACK}");
  auto b = Boot(yaml);
  EXPECT_EQ(b.Started(), std::vector<std::string>({"A"}));
  EXPECT_TRUE(b.Has("  A (loaded with BootPolicy TRUE, parent bootpolicy): LoadOptions 0 bytes -> EFI_SUCCESS"))
      << b.report;
  EXPECT_TRUE(b.Has("ran: hook #0 -> EFI_SUCCESS, service -> EFI_SUCCESS\n")) << b.report;
  EXPECT_EQ(b.fw().Tpl(), TPL_APPLICATION);
}

TEST(DriverOptions, ConnectsThePathOfAnOptionBeforeLoadingIt) {
  // This test has its own description because it needs a device tree: a controller with two ports,
  // of which the option's path names port 1.
  const char *yaml = R"(
drivers: [bootpolicy]
devices:
  - pci: 0x17.0
    children: [{sata: 0}, {sata: 1}]
driver-images: [{file: A}]
load-options:
  - {name: Driver0001, path: 'PciRoot(0x0)/Pci(0x17,0x0)/Sata(0x1,0x0,0x0)/\A.efi'}
variables:
  - {name: DriverOrder, u16: [1]}
  - {name: BootOrder, u16: [0]}
sequence:
  - load
  - boot-event: {code: 0x10022, phase: 1}
  - boot-hook: {number: 5}
)";
  auto b = Boot(yaml);
  // The SATA controller makes only the port the path names; then the port itself is tried.
  EXPECT_TRUE(b.Has("connect PciRoot(0x0)/Pci(0x17,0x0) remaining Sata(0x1,0x0,0x0)/\\A.efi -> Success; child "
                    "PciRoot(0x0)/Pci(0x17,0x0)/Sata(0x1,0x0,0x0)\n"))
      << b.report;
  // Port 0 must not turn up anywhere in the report, which shows that the connect followed the path
  // and did not bring up all children.
  EXPECT_FALSE(b.Has("PciRoot(0x0)/Pci(0x17,0x0)/Sata(0x0,0x0,0x0)"));
  EXPECT_EQ(b.Started(), std::vector<std::string>({"A"}));
}

} // namespace
