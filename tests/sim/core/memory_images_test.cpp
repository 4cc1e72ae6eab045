// Pool and pages, images, the handle database and fault injection of the host firmware core.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "sim/core/firmware.h"
#include "uefi/protocol/loaded_image.h"

namespace {

// Calls the boot services the way a driver does, each test on a sim::Firmware of its own, and
// checks both the answers and what the trace recorded. Image tests hand a small entry function to
// LoadBuiltinImage, or name a shared object for LoadHostImage, and run it with StartImage, whose
// result is the entry point's status. Misuse is expected to come back as an error status, in
// several tests also as a record in the trace's problem list. Device paths and HOBs are built and
// read as raw bytes, and the memory tests compare exact addresses, so the order and sizes of their
// allocations are part of what they check.
constexpr EFI_GUID gProto = {0x77777777, 0x1111, 0x2222, {1, 1, 2, 2, 3, 3, 4, 4}};
constexpr EFI_GUID gOther = {0x88888888, 0x1111, 0x2222, {1, 1, 2, 2, 3, 3, 4, 5}};
constexpr EFI_GUID gDevicePath = EFI_DEVICE_PATH_PROTOCOL_GUID;
constexpr EFI_GUID gLoadedImage = EFI_LOADED_IMAGE_PROTOCOL_GUID;

TEST(PagesTest, MaxAddressPagesLieBelowTheLimitAndReservedPagesAreTracked) {
  sim::Firmware fw;
  EFI_BOOT_SERVICES *bs = fw.BootServices();
  // One limit at the end of the first 4 GiB and one at the end of the first 16 GiB. The same
  // variable carries the limit in and the base address out.
  for (EFI_PHYSICAL_ADDRESS limit : {0xFFFFFFFFull, 0x3FFFFFFFull}) {
    EFI_PHYSICAL_ADDRESS a = limit;
    ASSERT_EQ(EFI_SUCCESS, bs->AllocatePages(AllocateMaxAddress, EfiReservedMemoryType, 3, &a));
    // The limit is the last byte allowed, not the first one forbidden. With 0xFFFFFFFF, three
    // pages may start at 0xFFFFD000 at the highest.
    EXPECT_LE(a + 3 * EFI_PAGE_SIZE - 1, limit);
    EXPECT_EQ(0u, a % EFI_PAGE_SIZE);
    std::memset(reinterpret_cast<void *>(a), 0x5A, 3 * EFI_PAGE_SIZE); // really there
    // A middle page may go back alone; pages that were never handed out cannot.
    EXPECT_EQ(EFI_SUCCESS, bs->FreePages(a + EFI_PAGE_SIZE, 1));
    // The page has just gone back, so nothing is found at it. An address inside a page is refused
    // earlier, as a bad parameter.
    EXPECT_EQ(EFI_NOT_FOUND, bs->FreePages(a + EFI_PAGE_SIZE, 1));
    EXPECT_EQ(EFI_INVALID_PARAMETER, bs->FreePages(a + 1, 1));
  }
  // The memory map shows them, with the descriptor size firmware reports.
  UINTN size = 0, key, dsize;
  UINT32 ver;
  // A size of zero asks for the size needed. The vector comes from the host heap, not from the
  // firmware's memory, so allocating it does not change the map between the two calls.
  ASSERT_EQ(EFI_BUFFER_TOO_SMALL, bs->GetMemoryMap(&size, nullptr, &key, &dsize, &ver));
  EXPECT_EQ(48u, dsize);
  std::vector<uint8_t> map(size);
  ASSERT_EQ(EFI_SUCCESS,
            bs->GetMemoryMap(&size, reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(map.data()), &key, &dsize, &ver));
  UINT64 reserved = 0;
  // Step by the size the firmware reported, not by sizeof: a descriptor here takes 48 bytes, more
  // than the structure has, and a sizeof step would read the second one from the wrong place.
  for (size_t off = 0; off < size; off += dsize) {
    auto *d = reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(map.data() + off);
    if (d->Type == EfiReservedMemoryType) {
      reserved += d->NumberOfPages;
    }
  }
  // Two rounds of three pages with the middle one freed leave 2 + 2. It also means the firmware
  // reserves none of its own before this.
  EXPECT_EQ(4u, reserved);
  EFI_PHYSICAL_ADDRESS a = 0;
  // EfiConventionalMemory is how the map marks free memory, so it is not a type to allocate as.
  EXPECT_EQ(EFI_INVALID_PARAMETER, bs->AllocatePages(AllocateAnyPages, EfiConventionalMemory, 1, &a));
}

// A small image that misuses pool: one leak, one double free, one free of stack memory.
EFI_STATUS EFIAPI SloppyEntry(EFI_HANDLE, EFI_SYSTEM_TABLE *st) {
  VOID *kept, *twice;
  // Never freed on purpose. The tests look for exactly these 100 bytes as the image's live bytes
  // and as its leak.
  st->BootServices->AllocatePool(EfiBootServicesData, 100, &kept);
  st->BootServices->AllocatePool(EfiBootServicesData, 8, &twice);
  st->BootServices->FreePool(twice);
  // The entry point checks the refusals itself and aborts if one is missing, so a successful
  // StartImage already says that both bad frees were refused.
  if (st->BootServices->FreePool(twice) != EFI_INVALID_PARAMETER) {
    return EFI_ABORTED;
  }
  int local;
  if (st->BootServices->FreePool(&local) != EFI_INVALID_PARAMETER) {
    return EFI_ABORTED;
  }
  return EFI_SUCCESS;
}

// The leak is reported while the firmware is destroyed, when its trace can no longer be asked. The
// listener therefore copies the records into a vector declared outside the block, and the leak is
// searched for after the block has ended.
TEST(PoolTest, LeaksDoubleFreesAndForeignFreesAreReportedPerImage) {
  std::vector<sim::TraceRecord> seen;
  {
    sim::Firmware fw;
    fw.trace().SetListener([&](const sim::TraceRecord &r) { seen.push_back(r); });
    EFI_HANDLE image;
    ASSERT_EQ(EFI_SUCCESS, fw.LoadBuiltinImage("sloppy", SloppyEntry, &image));
    ASSERT_EQ(EFI_SUCCESS, fw.StartImage(image));
    // The 8-byte block was freed and the refused frees change nothing, so the 100 bytes remain.
    EXPECT_EQ(100u, fw.LiveBytes("sloppy"));
    std::vector<std::string> reasons;
    for (auto *r : fw.trace().Problems()) {
      reasons.push_back(r->Caller + ":" + r->Arg("Reason"));
    }
    EXPECT_EQ((std::vector<std::string>{"sloppy:double free", "sloppy:not pool memory"}), reasons);
  }
  bool leak = false;
  for (auto &r : seen) {
    if (r.Service == "Leak" && r.Arg("Image") == "sloppy") {
      leak = true;
      EXPECT_EQ("1", r.Arg("Blocks"));
      EXPECT_EQ("100", r.Arg("Bytes"));
    }
  }
  EXPECT_TRUE(leak);
}

// Frees whatever it got and answers with the second allocation's status, so a fault on the second
// call shows up as the result of StartImage. EFI_LOAD_ERROR is kept for the first allocation
// failing, so that a fault hitting the wrong call can be told apart.
EFI_STATUS EFIAPI AllocTwice(EFI_HANDLE, EFI_SYSTEM_TABLE *st) {
  VOID *a = nullptr, *b = nullptr;
  EFI_STATUS s1 = st->BootServices->AllocatePool(EfiBootServicesData, 16, &a);
  EFI_STATUS s2 = st->BootServices->AllocatePool(EfiBootServicesData, 16, &b);
  if (!EFI_ERROR(s1)) {
    st->BootServices->FreePool(a);
  }
  if (!EFI_ERROR(s2)) {
    st->BootServices->FreePool(b);
  }
  return EFI_ERROR(s1) ? EFI_LOAD_ERROR : s2;
}

// Pool calls are traced with their numbers as the other calls are: in the line, by name, and
// to a search by argument.
TEST(PoolTest, PoolCallsAreTracedWithTheirTypeSizeBufferAndOwner) {
  sim::Firmware fw;
  EFI_BOOT_SERVICES *bs = fw.BootServices();
  void *p = nullptr;
  ASSERT_EQ(EFI_SUCCESS, bs->AllocatePool(EfiRuntimeServicesData, 1234567, &p));
  ASSERT_EQ(EFI_SUCCESS, bs->FreePool(p));
  // A refused call is traced as well. The type goes out as an unsigned decimal, so 0x80000001
  // reads 2147483649 and not a negative number, and the missing out pointer reads 0x0.
  EXPECT_EQ(EFI_INVALID_PARAMETER, bs->AllocatePool((EFI_MEMORY_TYPE)0x80000001u, 8, nullptr));
  char buffer[24];
  // Spelled the way the trace spells a pointer, 0x and upper-case hex without padding, since the
  // lines and the search below compare text.
  std::snprintf(buffer, sizeof buffer, "0x%llX", (unsigned long long)(uintptr_t)p);
  std::vector<const sim::TraceRecord *> allocs = fw.trace().Find("AllocatePool");
  std::vector<const sim::TraceRecord *> frees = fw.trace().Find("FreePool");
  ASSERT_EQ(allocs.size(), 2u);
  ASSERT_EQ(frees.size(), 1u);
  // Cuts off the prefix up to the first "] ", leaving the caller, the call and the result to
  // compare.
  auto line = [](const sim::TraceRecord *r) { return r->Text().substr(r->Text().find("] ") + 2); };
  EXPECT_EQ(line(allocs[0]),
            std::string("platform: AllocatePool(Type=6, Size=1234567, Buffer=") + buffer + ") = Success");
  EXPECT_EQ(line(frees[0]),
            std::string("platform: FreePool(Buffer=") + buffer + ", Size=1234567, Owner=platform) = Success");
  EXPECT_EQ(line(allocs[1]), "platform: AllocatePool(Type=2147483649, Size=8, Buffer=0x0) = Invalid Parameter");
  EXPECT_EQ(frees[0]->Arg("Owner"), "platform");
  EXPECT_EQ(frees[0]->Arg("Size"), "1234567");
  // An argument the record does not have reads as an empty string.
  EXPECT_EQ(frees[0]->Arg("Pages"), "");
  EXPECT_EQ(fw.trace().Find("FreePool", "Buffer", buffer).size(), 1u);
  std::vector<std::pair<std::string, std::string>> args = allocs[0]->AllArgs();
  ASSERT_EQ(args.size(), 3u);
  EXPECT_EQ(args[0], std::make_pair(std::string("Type"), std::string("6")));
  EXPECT_EQ(args[2], std::make_pair(std::string("Buffer"), std::string(buffer)));
  // An image's blocks after the platform's are its own, and its double free is one, whatever
  // the pool's bookkeeping kept of the blocks before.
  void *before = nullptr;
  // The same size and type as the first block sloppy allocates, so this address can be handed out
  // again under a new owner. The bytes must then count for sloppy and no longer for the platform.
  ASSERT_EQ(EFI_SUCCESS, bs->AllocatePool(EfiBootServicesData, 100, &before));
  ASSERT_EQ(EFI_SUCCESS, bs->FreePool(before));
  EFI_HANDLE image;
  ASSERT_EQ(EFI_SUCCESS, fw.LoadBuiltinImage("sloppy", SloppyEntry, &image));
  ASSERT_EQ(EFI_SUCCESS, fw.StartImage(image));
  EXPECT_EQ(100u, fw.LiveBytes("sloppy"));
  EXPECT_EQ(0u, fw.LiveBytes("platform"));
  std::vector<std::string> reasons;
  for (auto *r : fw.trace().Problems()) {
    reasons.push_back(r->Caller + ":" + r->Arg("Reason"));
  }
  EXPECT_EQ((std::vector<std::string>{"sloppy:double free", "sloppy:not pool memory"}), reasons);
}

// Names in the trace: one text is one name however it was spelled out, and the calls a boot
// makes thousands of times are left out of the short trace by name.
TEST(TraceTest, OneTextIsOneNameAndQuietCallsAreLeftOutOfTheShortTrace) {
  // b is put together at run time, so its characters start out in a buffer of their own. Equal
  // addresses from str() then show that both names share one stored text. FreePools checks that a
  // common beginning is not enough.
  sim::TraceName a("FreePool"), b(std::string("Free") + "Pool"), c("FreePools");
  EXPECT_TRUE(a == b);
  EXPECT_EQ(&a.str(), &b.str());
  EXPECT_FALSE(a == c);
  EXPECT_TRUE(sim::TraceName("").empty());
  EXPECT_TRUE(sim::TraceName() == sim::TraceName(""));
  // "Pool" and the empty name check that a name is matched whole and not as a part of a quiet one.
  const std::pair<const char *, bool> kQuiet[] = {{"AllocatePool", true}, {"FreePool", true},
                                                  {"Notify", true},       {"LocateHandleBuffer", true},
                                                  {"SetVariable", false}, {"InstallProtocolInterface", false},
                                                  {"Pool", false},        {"", false}};
  for (auto [name, quiet] : kQuiet) {
    EXPECT_EQ(sim::Trace::IsVerboseService(sim::TraceName(name)), quiet) << name;
    EXPECT_EQ(sim::Trace::IsVerboseService(std::string_view(name)), quiet) << name;
  }
  sim::Firmware fw;
  EFI_BOOT_SERVICES *bs = fw.BootServices();
  VOID *p = nullptr;
  ASSERT_EQ(EFI_SUCCESS, bs->AllocatePool(EfiBootServicesData, 8, &p));
  ASSERT_EQ(EFI_SUCCESS, bs->FreePool(p));
  EFI_HANDLE h = fw.InstallProtocol(nullptr, gOther, nullptr);
  ASSERT_NE(h, nullptr);
  auto count = [](const std::vector<std::string> &lines, const char *what) {
    size_t n = 0;
    for (const std::string &l : lines) {
      n += l.find(what) != std::string::npos;
    }
    return n;
  };
  // Lines(true) gives the full trace and Lines() the short one, which drops the quiet calls.
  std::vector<std::string> all = fw.trace().Lines(true), some = fw.trace().Lines();
  EXPECT_EQ(count(all, ": AllocatePool("), 1u);
  EXPECT_EQ(count(all, ": FreePool("), 1u);
  EXPECT_EQ(count(some, ": AllocatePool("), 0u);
  EXPECT_EQ(count(some, ": FreePool("), 0u);
  // At least one, since the firmware may have installed protocols of its own. The next check then
  // shows that the short trace dropped none of them.
  EXPECT_GE(count(some, ": InstallProtocolInterface("), 1u);
  EXPECT_EQ(count(some, ": InstallProtocolInterface("), count(all, ": InstallProtocolInterface("));
}

TEST(FaultTest, PoolVariableAndProtocolFaultsHitExactlyWhatWasAsked) {
  sim::Firmware fw;
  EFI_BOOT_SERVICES *bs = fw.BootServices();
  // Set before the image is loaded, yet the image's own second allocation is the one that fails,
  // so loading it does not use up the count.
  fw.faults().FailPoolAllocation(2);
  EFI_HANDLE image;
  ASSERT_EQ(EFI_SUCCESS, fw.LoadBuiltinImage("twice", AllocTwice, &image));
  EXPECT_EQ(EFI_OUT_OF_RESOURCES, fw.StartImage(image));
  // A failed entry point unloads the image.
  EXPECT_EQ(nullptr, fw.FindImage("twice"));

  // The count is kept for this variable: "a" is written, "b" fails as the second write, "c" works
  // again, and writes to another name are not touched.
  fw.faults().FailVariableWrite(u"Flaky", gProto, 2);
  EFI_RUNTIME_SERVICES *rt = fw.RuntimeServices();
  UINT32 attrs = EFI_VARIABLE_BOOTSERVICE_ACCESS;
  EXPECT_EQ(EFI_SUCCESS, rt->SetVariable(u"Flaky", &gProto, attrs, 1, "a"));
  EXPECT_EQ(EFI_DEVICE_ERROR, rt->SetVariable(u"Flaky", &gProto, attrs, 1, "b"));
  EXPECT_EQ(EFI_SUCCESS, rt->SetVariable(u"Flaky", &gProto, attrs, 1, "c"));
  EXPECT_EQ(EFI_SUCCESS, rt->SetVariable(u"Steady", &gProto, attrs, 1, "c"));

  static int iface;
  // Hiding works on lookups and not on installation: the protocol installs and gets a handle, and
  // the record is marked Hidden. Searches then answer EFI_NOT_FOUND, while questions about the
  // handle itself answer EFI_UNSUPPORTED, as if the protocol were not on it. ShowProtocol brings
  // back the same interface without a new installation.
  fw.faults().HideProtocol(gProto);
  EFI_HANDLE h = fw.InstallProtocol(nullptr, gProto, &iface);
  ASSERT_NE(nullptr, h);
  EXPECT_EQ("yes", fw.trace().Find("InstallProtocolInterface").back()->Arg("Hidden"));
  VOID *got;
  EXPECT_EQ(EFI_NOT_FOUND, bs->LocateProtocol(&gProto, nullptr, &got));
  EXPECT_EQ(EFI_UNSUPPORTED, bs->HandleProtocol(h, &gProto, &got));
  EXPECT_EQ(EFI_UNSUPPORTED,
            bs->OpenProtocol(h, &gProto, &got, fw.CoreImageHandle(), nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL));
  UINTN n;
  EFI_HANDLE *buf;
  EXPECT_EQ(EFI_NOT_FOUND, bs->LocateHandleBuffer(ByProtocol, &gProto, nullptr, &n, &buf));
  fw.faults().ShowProtocol(gProto);
  EXPECT_EQ(EFI_SUCCESS, bs->LocateProtocol(&gProto, nullptr, &got));
  EXPECT_EQ(&iface, got);
}

EFI_STATUS EFIAPI ExitingEntry(EFI_HANDLE image, EFI_SYSTEM_TABLE *st) {
  // Exit does not return. It leaves this frame and makes its status the result of StartImage, so
  // EFI_ABORTED arrives there and not the success below.
  st->BootServices->Exit(image, EFI_ABORTED, 0, nullptr);
  return EFI_SUCCESS; // never reached
}

TEST(ImageTest, ExitLeavesTheEntryPointAndLoadedImageDescribesTheImage) {
  sim::Firmware fw;
  EFI_HANDLE image;
  ASSERT_EQ(EFI_SUCCESS, fw.LoadBuiltinImage("exiter", ExitingEntry, &image));
  VOID *li = nullptr;
  // Looked up before the start, because an image that ends with an error is unloaded and its
  // handle can no longer be asked. For the same reason the second StartImage below is refused.
  ASSERT_EQ(EFI_SUCCESS, fw.BootServices()->HandleProtocol(image, &gLoadedImage, &li));
  auto *loaded = static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(li);
  EXPECT_EQ(fw.SystemTable(), loaded->SystemTable);
  EXPECT_EQ(fw.CoreImageHandle(), loaded->ParentHandle);
  EXPECT_EQ(EFI_ABORTED, fw.StartImage(image));
  EXPECT_EQ(EFI_INVALID_PARAMETER, fw.StartImage(image));
}

// Device paths: PciRoot(0)/Pci(0x1C,0)/Pci(0,0) and its first two nodes.
std::vector<uint8_t> Path(std::initializer_list<std::pair<uint8_t, uint8_t>> pci) {
  // The root node takes 12 bytes, each Pci node 6 and the end node 4, the third byte of a node
  // being its length. One Pci node thus makes a path of 22 bytes.
  std::vector<uint8_t> p = {2, 1, 12, 0, 0xD0, 0x41, 0x03, 0x0A, 0, 0, 0, 0};
  for (auto [dev, fn] : pci) {
    // The function byte comes before the device byte, the reverse of the pair's order.
    p.insert(p.end(), {1, 1, 6, 0, fn, dev});
  }
  p.insert(p.end(), {0x7F, 0xFF, 4, 0});
  return p;
}

TEST(HandleTest, LocateDevicePathPicksTheLongestPrefixOnNodeBoundaries) {
  sim::Firmware fw;
  EFI_BOOT_SERVICES *bs = fw.BootServices();
  auto root = Path({});
  auto port = Path({{0x1C, 0}});
  auto device = Path({{0x1C, 0}, {0, 0}});
  static int i1, i2;
  // Both the root and the port are prefixes of the device's path, and both handles carry gProto.
  // The port has to win because its path is the longer match, 18 bytes against 12.
  EFI_HANDLE hroot = fw.InstallProtocol(nullptr, gDevicePath, root.data());
  fw.InstallProtocol(hroot, gProto, &i1);
  EFI_HANDLE hport = fw.InstallProtocol(nullptr, gDevicePath, port.data());
  fw.InstallProtocol(hport, gProto, &i2);
  // The call moves this pointer past the part that matched, so it must be set back to the start of
  // the path before another lookup.
  EFI_DEVICE_PATH_PROTOCOL *dp = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(device.data());
  EFI_HANDLE found = nullptr;
  ASSERT_EQ(EFI_SUCCESS, bs->LocateDevicePath(&gProto, &dp, &found));
  EXPECT_EQ(hport, found);
  // 12 bytes of root and 6 of the first Pci node have been used up.
  EXPECT_EQ(device.data() + 18, reinterpret_cast<uint8_t *>(dp)); // the remaining Pci(0,0) node
  // Only handles with the protocol asked for count.
  dp = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(device.data());
  EXPECT_EQ(EFI_NOT_FOUND, bs->LocateDevicePath(&gOther, &dp, &found));
  // A node whose length is below its header is refused, not walked.
  std::vector<uint8_t> bad = {1, 1, 2, 0, 0x7F, 0xFF, 4, 0};
  dp = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(bad.data());
  // The node claims 2 bytes while its header alone takes 4.
  EXPECT_EQ(EFI_INVALID_PARAMETER, bs->LocateDevicePath(&gProto, &dp, &found));
}

TEST(HandleTest, ConnectControllerIsRecordedAndAnswersNotFoundWithoutADriver) {
  sim::Firmware fw;
  auto path = Path({{0x1C, 3}});
  EFI_HANDLE h = fw.InstallProtocol(nullptr, gDevicePath, path.data());
  // With no connect handler set, the call is traced and answers that no driver was found. Once a
  // handler is set, its status becomes the answer.
  EXPECT_EQ(EFI_NOT_FOUND, fw.BootServices()->ConnectController(h, nullptr, nullptr, TRUE));
  int calls = 0;
  fw.SetConnectHandler([&](EFI_HANDLE c, EFI_HANDLE *, EFI_DEVICE_PATH_PROTOCOL *, bool recursive) {
    // Counts a call only if it came with the right controller and the recursive flag, so the 1
    // checked below covers both arguments.
    calls += c == h && recursive;
    return EFI_SUCCESS;
  });
  EXPECT_EQ(EFI_SUCCESS, fw.BootServices()->ConnectController(h, nullptr, nullptr, TRUE));
  EXPECT_EQ(1, calls);
  auto recs = fw.trace().Find("ConnectController");
  ASSERT_EQ(2u, recs.size());
  // The trace names a controller by its device path as text, so the path given to the handle above
  // shows up here as device 0x1C, function 3.
  EXPECT_NE(std::string::npos, recs[0]->Arg("Controller").find("PciRoot(0x0)/Pci(0x1C,0x3)"));
  EXPECT_EQ(EFI_INVALID_PARAMETER, fw.BootServices()->ConnectController(nullptr, nullptr, nullptr, FALSE));
}

TEST(HandleTest, InstallMultipleIsAllOrNothingAndRefusesADuplicateDevicePath) {
  sim::Firmware fw;
  EFI_BOOT_SERVICES *bs = fw.BootServices();
  static int a, b;
  auto path = Path({{2, 0}});
  EFI_HANDLE h = nullptr;
  ASSERT_EQ(EFI_SUCCESS, bs->InstallMultipleProtocolInterfaces(&h, &gProto, &a, &gDevicePath, path.data(), nullptr));
  // gOther could be installed on its own, but the device path is already on h. The failure must
  // take gOther back as well, so h2 stays null and no handle has it.
  EFI_HANDLE h2 = nullptr;
  EXPECT_EQ(EFI_ALREADY_STARTED,
            bs->InstallMultipleProtocolInterfaces(&h2, &gOther, &b, &gDevicePath, path.data(), nullptr));
  EXPECT_EQ(nullptr, h2);
  // The same protocol twice in one list would put it on one handle twice, so the whole list is
  // refused.
  EXPECT_EQ(EFI_INVALID_PARAMETER, bs->InstallMultipleProtocolInterfaces(&h2, &gOther, &b, &gOther, &a, nullptr));
  EXPECT_TRUE(fw.HandlesWith(gOther).empty());
  // gProto comes off first, then gOther turns out not to be on the handle, so gProto has to go
  // back with its old interface.
  EXPECT_EQ(EFI_INVALID_PARAMETER, bs->UninstallMultipleProtocolInterfaces(h, &gProto, &a, &gOther, &b, nullptr));
  EXPECT_EQ(&a, fw.Interface(h, gProto)); // put back
  EXPECT_EQ(EFI_SUCCESS, bs->UninstallMultipleProtocolInterfaces(h, &gProto, &a, &gDevicePath, path.data(), nullptr));
  VOID *got;
  // EFI_INVALID_PARAMETER means the handle itself is unknown. A live handle merely lacking the
  // protocol would answer EFI_UNSUPPORTED.
  EXPECT_EQ(EFI_INVALID_PARAMETER, bs->HandleProtocol(h, &gProto, &got)); // the handle went with its last protocol
}

TEST(HandleTest, InstallMultipleRefusesAListWithNoTerminatorInReach) {
  sim::Firmware fw;
  static int a;
// These macros build a list of 8 x 8 + 1 = 65 pairs. The null after them lies beyond the number of
// pairs the core is willing to read, so the call counts as having no terminator. It must be
// refused before anything is installed and be recorded as a problem.
#define PAIR   &gProto, &a
#define PAIRS8 PAIR, PAIR, PAIR, PAIR, PAIR, PAIR, PAIR, PAIR
  EFI_HANDLE h = nullptr;
  EXPECT_EQ(EFI_INVALID_PARAMETER,
            fw.BootServices()->InstallMultipleProtocolInterfaces(&h, PAIRS8, PAIRS8, PAIRS8, PAIRS8, PAIRS8, PAIRS8,
                                                                 PAIRS8, PAIRS8, PAIR, nullptr));
#undef PAIRS8
#undef PAIR
  EXPECT_EQ(nullptr, h);
  EXPECT_TRUE(fw.HandlesWith(gProto).empty());
  ASSERT_EQ(1u, fw.trace().Problems().size());
  EXPECT_EQ("InstallMultipleProtocolInterfaces", fw.trace().Problems()[0]->Service);
}

TEST(HandleTest, OpenProtocolByDriverIsExclusiveToOneAgent) {
  sim::Firmware fw;
  EFI_BOOT_SERVICES *bs = fw.BootServices();
  static int x;
  EFI_HANDLE ctl = fw.InstallProtocol(nullptr, gProto, &x);
  EFI_HANDLE d1 = fw.InstallProtocol(nullptr, gOther, nullptr);
  EFI_HANDLE d2 = fw.InstallProtocol(nullptr, gOther, nullptr);
  VOID *got;
  // The agents d1 and d2 are plain handles, and the controller is ctl itself. The same agent
  // asking again is told it has already started, while another agent is denied.
  ASSERT_EQ(EFI_SUCCESS, bs->OpenProtocol(ctl, &gProto, &got, d1, ctl, EFI_OPEN_PROTOCOL_BY_DRIVER));
  EXPECT_EQ(EFI_ALREADY_STARTED, bs->OpenProtocol(ctl, &gProto, &got, d1, ctl, EFI_OPEN_PROTOCOL_BY_DRIVER));
  EXPECT_EQ(EFI_ACCESS_DENIED, bs->OpenProtocol(ctl, &gProto, &got, d2, ctl, EFI_OPEN_PROTOCOL_BY_DRIVER));
  // A plain GET_PROTOCOL open does not compete with the driver, so it succeeds beside d1's.
  EXPECT_EQ(EFI_SUCCESS, bs->OpenProtocol(ctl, &gProto, &got, d2, ctl, EFI_OPEN_PROTOCOL_GET_PROTOCOL));
  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *info;
  UINTN count;
  ASSERT_EQ(EFI_SUCCESS, bs->OpenProtocolInformation(ctl, &gProto, &info, &count));
  // One entry for d1's driver open and one for d2's plain open. The two refused opens left none.
  EXPECT_EQ(2u, count);
  EXPECT_EQ(d1, info[0].AgentHandle);
  // The information comes in a pool buffer that the caller has to free.
  EXPECT_EQ(EFI_SUCCESS, bs->FreePool(info));
  // d1 still holds the interface as a driver, so it cannot be taken away.
  EXPECT_EQ(EFI_ACCESS_DENIED, bs->UninstallProtocolInterface(ctl, &gProto, &x));
  EXPECT_EQ(EFI_SUCCESS, bs->CloseProtocol(ctl, &gProto, d1, ctl));
  EXPECT_EQ(EFI_NOT_FOUND, bs->CloseProtocol(ctl, &gProto, d1, ctl));
  // A driver open needs an agent to belong to. No driver holds the interface by now, so the
  // missing agent is the reason for the refusal.
  EXPECT_EQ(EFI_INVALID_PARAMETER, bs->OpenProtocol(ctl, &gProto, &got, nullptr, ctl, EFI_OPEN_PROTOCOL_BY_DRIVER));
}

TEST(HandleTest, InstallOfAProtocolAlreadyOnTheHandleAndLookupsWithoutAnOutPointerAreRefused) {
  sim::Firmware fw;
  EFI_BOOT_SERVICES *bs = fw.BootServices();
  static int a, b;
  EFI_HANDLE h = fw.InstallProtocol(nullptr, gProto, &a);
  // A different interface makes no difference: a handle holds one interface for a protocol.
  EXPECT_EQ(EFI_INVALID_PARAMETER, bs->InstallProtocolInterface(&h, &gProto, EFI_NATIVE_INTERFACE, &b));
  EXPECT_EQ(&a, fw.Interface(h, gProto)); // the first one stays
  EXPECT_EQ(EFI_INVALID_PARAMETER, bs->LocateProtocol(&gProto, nullptr, nullptr));
  EXPECT_EQ(EFI_INVALID_PARAMETER, bs->HandleProtocol(h, &gProto, nullptr));
  EXPECT_EQ(EFI_INVALID_PARAMETER,
            bs->OpenProtocol(h, &gProto, nullptr, nullptr, nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL));
  // TEST_PROTOCOL just asks whether the protocol is there, so it needs no place for an interface.
  EXPECT_EQ(EFI_SUCCESS, bs->OpenProtocol(h, &gProto, nullptr, nullptr, nullptr, EFI_OPEN_PROTOCOL_TEST_PROTOCOL));
}

TEST(HandleTest, UninstallDropsLookingOpensButNotAChildStillOpenOnTheInterface) {
  sim::Firmware fw;
  EFI_BOOT_SERVICES *bs = fw.BootServices();
  static int x;
  EFI_HANDLE ctl = fw.InstallProtocol(nullptr, gProto, &x);
  EFI_HANDLE bus = fw.InstallProtocol(nullptr, gOther, nullptr);
  EFI_HANDLE child = fw.InstallProtocol(nullptr, gOther, nullptr);
  VOID *got;
  ASSERT_EQ(EFI_SUCCESS, bs->OpenProtocol(ctl, &gProto, &got, bus, ctl, EFI_OPEN_PROTOCOL_GET_PROTOCOL));
  ASSERT_EQ(EFI_SUCCESS, bs->OpenProtocol(ctl, &gProto, &got, bus, child, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER));
  // Two opens stand here. The child's blocks the removal, and after the refusal the interface must
  // still be in place.
  EXPECT_EQ(EFI_ACCESS_DENIED, bs->UninstallProtocolInterface(ctl, &gProto, &x));
  EXPECT_EQ(&x, fw.Interface(ctl, gProto));
  ASSERT_EQ(EFI_SUCCESS, bs->CloseProtocol(ctl, &gProto, bus, child));
  // The bus's GET_PROTOCOL open was never closed. It does not block the removal once the child's
  // open is gone.
  EXPECT_EQ(EFI_SUCCESS, bs->UninstallProtocolInterface(ctl, &gProto, &x));
}

// The real policy driver, loaded twice: each load has its own globals.
constexpr EFI_GUID gBootEventHandler = {0xeea190f0, 0x962f, 0x11e0, {0xaa, 0x80, 0x08, 0x00, 0x20, 0x0c, 0x9a, 0x66}};

TEST(HostImageTest, EachLoadOfAHostImageHasFreshGlobals) {
  struct stat sb;
  // The driver is a separate build product. Without it the test is skipped and does not fail.
  if (::stat(HOST_IMAGE_DIR "/bootpolicy.so", &sb) != 0) {
    GTEST_SKIP() << "bootpolicy host image not built";
  }
  sim::Firmware fw;
  EFI_HANDLE first, second;
  ASSERT_EQ(EFI_SUCCESS, fw.LoadHostImage("bootpolicy", &first));
  ASSERT_EQ(EFI_SUCCESS, fw.LoadHostImage("bootpolicy", &second));
  EXPECT_EQ("bootpolicy", fw.ImageName(first));
  // A second load under a name already in use gets a number, so that trace records and problems
  // can be told apart by copy.
  EXPECT_EQ("bootpolicy#2", fw.ImageName(second));
  ASSERT_EQ(EFI_SUCCESS, fw.StartImage(first));
  ASSERT_EQ(EFI_SUCCESS, fw.StartImage(second));
  auto handles = fw.HandlesWith(gBootEventHandler);
  ASSERT_EQ(2u, handles.size());
  // Both copies install the same protocol, but each points to an interface of its own.
  EXPECT_NE(fw.Interface(handles[0], gBootEventHandler), fw.Interface(handles[1], gBootEventHandler));
  // Each installation is attributed to the copy that made it.
  auto installs = fw.trace().Find("InstallProtocolInterface", "Protocol", sim::GuidText(gBootEventHandler));
  ASSERT_EQ(2u, installs.size());
  EXPECT_EQ("bootpolicy", installs[0]->Caller);
  EXPECT_EQ("bootpolicy#2", installs[1]->Caller);
}

EFI_STATUS EFIAPI TinyEntry(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  return EFI_SUCCESS;
}

TEST(HostImageTest, LoadImageByDevicePathFindsTheNamedFile) {
  sim::Firmware fw;
  // FilePath node "\EFI\Drivers\Tiny.efi" after a PciRoot node.
  std::u16string name = u"\\EFI\\Drivers\\Tiny.efi";
  std::vector<uint8_t> path = {2, 1, 12, 0, 0xD0, 0x41, 0x03, 0x0A, 0, 0, 0, 0};
  // A file path node is a 4-byte header and the text with its terminator, two bytes a character.
  // The 21 characters here give 4 + 22 x 2 = 48.
  uint16_t len = (uint16_t)(4 + (name.size() + 1) * 2);
  path.insert(path.end(), {4, 4, (uint8_t)len, (uint8_t)(len >> 8)});
  for (char16_t ch : name) {
    path.insert(path.end(), {(uint8_t)ch, (uint8_t)(ch >> 8)});
  }
  // The first two zeros are the text's terminator, already counted in len. The end node follows.
  path.insert(path.end(), {0, 0, 0x7F, 0xFF, 4, 0});
  // Registered without folder or extension. The lookup has to get from \EFI\Drivers\Tiny.efi to
  // this name.
  fw.RegisterBuiltinImageFile("Tiny", TinyEntry);
  EFI_HANDLE image = nullptr;
  auto *dp = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(path.data());
  // No source buffer is given, so the device path is all the core has to find the image by.
  ASSERT_EQ(EFI_SUCCESS, fw.BootServices()->LoadImage(FALSE, fw.CoreImageHandle(), dp, nullptr, 0, &image));
  EXPECT_EQ("Tiny", fw.ImageName(image));
  EXPECT_EQ(EFI_SUCCESS, fw.StartImage(image));
  std::u16string missing = u"Nothing";
  // 16 is the 7 characters of the name and a terminator, two bytes each. This path starts with the
  // file node, with no root before it.
  std::vector<uint8_t> p2 = {4, 4, (uint8_t)(4 + 16), 0};
  for (char16_t ch : missing) {
    p2.insert(p2.end(), {(uint8_t)ch, 0});
  }
  p2.insert(p2.end(), {0, 0, 0x7F, 0xFF, 4, 0});
  EXPECT_EQ(EFI_NOT_FOUND,
            fw.BootServices()->LoadImage(FALSE, fw.CoreImageHandle(),
                                         reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(p2.data()), nullptr, 0, &image));
}

// Every HOB given is in the list the drivers find: the list grows past its first 512 KiB, an
// empty HOB is a header alone, and one too large for its 16-bit length is refused as a problem.
TEST(TablesTest, TheHobListHoldsEveryHobItIsGiven) {
  sim::Firmware fw;
  constexpr EFI_GUID hob_guid = HOB_LIST_GUID;
  // Searches the configuration table on every call, because the list may have moved to larger
  // storage since the last one.
  auto hob_list = [&]() -> const uint8_t * {
    EFI_SYSTEM_TABLE *st = fw.SystemTable();
    for (UINTN i = 0; i < st->NumberOfTableEntries; i++) {
      if (sim::GuidEq(st->ConfigurationTable[i].VendorGuid, hob_guid)) {
        return static_cast<const uint8_t *>(st->ConfigurationTable[i].VendorTable);
      }
    }
    return nullptr;
  };
  const uint8_t *first = hob_list();
  fw.AddGuidHob(gProto, nullptr, 0);
  // With the 24 bytes of header and GUID this makes a HOB of 65528 bytes, the largest multiple of
  // 8 that a 16-bit length can hold. Twelve of them are 786336 bytes, well past 512 KiB, so the
  // list has to grow.
  std::vector<uint8_t> data(65504, 0xA5);
  for (int i = 0; i < 12; ++i) {
    // The first data byte numbers the HOB, so that the walk below can check the order.
    data[0] = (uint8_t)i;
    fw.AddGuidHob(gProto, data.data(), data.size());
  }
  // One byte more would round up to 65536, which does not fit the length field.
  fw.AddGuidHob(gProto, data.data(), 65505);
  const uint8_t *p = hob_list();
  ASSERT_NE(nullptr, p);
  // Reads through the pointer taken before the list grew: a driver that kept it must still find
  // valid memory there.
  EXPECT_EQ(EFI_HOB_TYPE_HANDOFF, first[0] | (first[1] << 8)) << "the first storage is still there";
  std::vector<uint32_t> sizes;
  for (;;) {
    uint16_t type = (uint16_t)(p[0] | (p[1] << 8)), len = (uint16_t)(p[2] | (p[3] << 8));
    // A HOB is never shorter than its 8-byte header. A length of 0 would otherwise keep the walk
    // on the same HOB forever.
    ASSERT_GE(len, 8);
    if (type == EFI_HOB_TYPE_END_OF_HOB_LIST) {
      break;
    }
    if (type == EFI_HOB_TYPE_GUID_EXTENSION) {
      EXPECT_EQ(0, std::memcmp(p + 8, &gProto, 16));
      sizes.push_back(len);
      if (len > 24) {
        // The empty HOB was added first, so the first one with data is the second in sizes and
        // carries the number 0: 2 - 2 = 0.
        EXPECT_EQ(sizes.size() - 2, p[24]) << "HOBs in the order given";
      }
    }
    p += len;
  }
  // The empty one and the twelve large ones. The refused HOB left nothing in the list.
  ASSERT_EQ(13u, sizes.size());
  EXPECT_EQ(24u, sizes[0]);
  EXPECT_EQ(65528u, sizes[12]);
  ASSERT_EQ(1u, fw.trace().Problems().size());
  EXPECT_NE(fw.trace().Problems()[0]->Text().find("at most 65504 bytes"), std::string::npos);
}

TEST(TablesTest, ConfigurationTablesAndHobsAreWhereDriversLook) {
  sim::Firmware fw;
  fw.SetBootMode(BOOT_ON_S4_RESUME);
  const uint8_t data[3] = {1, 2, 3};
  fw.AddGuidHob(gProto, data, sizeof data);
  EFI_SYSTEM_TABLE *st = fw.SystemTable();
  constexpr EFI_GUID hob_guid = HOB_LIST_GUID;
  uint8_t *hobs = nullptr;
  for (UINTN i = 0; i < st->NumberOfTableEntries; i++) {
    if (sim::GuidEq(st->ConfigurationTable[i].VendorGuid, hob_guid)) {
      hobs = static_cast<uint8_t *>(st->ConfigurationTable[i].VendorTable);
    }
  }
  ASSERT_NE(nullptr, hobs);
  UINT32 mode;
  // The boot mode lies after the 8-byte header and a 4-byte version in the first HOB.
  std::memcpy(&mode, hobs + 12, 4);
  EXPECT_EQ(BOOT_ON_S4_RESUME, mode);
  uint16_t len;
  std::memcpy(&len, hobs + 2, 2);
  // The first HOB's length leads to the next, which has to be the one just added.
  uint8_t *guid_hob = hobs + len;
  EXPECT_EQ(EFI_HOB_TYPE_GUID_EXTENSION, guid_hob[0]);
  EXPECT_EQ(0, std::memcmp(guid_hob + 8, &gProto, 16));
  // Data begins at 24, after the header and the 16-byte GUID, so offset 26 is the third byte
  // given.
  EXPECT_EQ(3, guid_hob[26]);
  // Add, replace, remove.
  static UINT64 t1, t2;
  UINTN n = st->NumberOfTableEntries;
  EFI_BOOT_SERVICES *bs = fw.BootServices();
  EXPECT_EQ(EFI_SUCCESS, bs->InstallConfigurationTable(&gOther, &t1));
  // A GUID already in the table has its pointer replaced, so two installations add one entry. A
  // null table removes the entry, and removing it once more finds nothing.
  EXPECT_EQ(EFI_SUCCESS, bs->InstallConfigurationTable(&gOther, &t2));
  EXPECT_EQ(n + 1, st->NumberOfTableEntries);
  EXPECT_EQ(&t2, fw.FindConfigTable(gOther));
  EXPECT_EQ(EFI_SUCCESS, bs->InstallConfigurationTable(&gOther, nullptr));
  EXPECT_EQ(EFI_NOT_FOUND, bs->InstallConfigurationTable(&gOther, nullptr));
  EXPECT_EQ(n, st->NumberOfTableEntries);
  // The header CRC covers the table as it now stands.
  EFI_SYSTEM_TABLE copy = *st;
  // The CRC is defined over the header with its own field at zero, so it is cleared in a copy and
  // not in the live table.
  copy.Hdr.CRC32 = 0;
  EXPECT_EQ(st->Hdr.CRC32, sim::Crc32(&copy, sizeof copy));
  // A service a driver replaced is under the boot services' CRC from the next refresh on, and
  // put back, the CRC is the first one again.
  auto bs_crc = [&] {
    EFI_BOOT_SERVICES b = *bs;
    b.Hdr.CRC32 = 0;
    return sim::Crc32(&b, sizeof b);
  };
  EXPECT_EQ(bs->Hdr.CRC32, bs_crc());
  UINT32 first = bs->Hdr.CRC32;
  // Changing the last field shows that the CRC covers the table to its end. The original is kept
  // to be put back below.
  auto create_event_ex = bs->CreateEventEx; // the last field
  bs->CreateEventEx = nullptr;
  // Called for its side effect: installing a table recomputes the boot services' CRC too, not just
  // the system table's.
  EXPECT_EQ(EFI_SUCCESS, bs->InstallConfigurationTable(&gOther, &t1));
  EXPECT_EQ(bs->Hdr.CRC32, bs_crc());
  EXPECT_NE(bs->Hdr.CRC32, first);
  bs->CreateEventEx = create_event_ex;
  EXPECT_EQ(EFI_SUCCESS, bs->InstallConfigurationTable(&gOther, nullptr));
  EXPECT_EQ(bs->Hdr.CRC32, first);
  UINT32 crc = 0;
  EXPECT_EQ(EFI_SUCCESS, bs->CalculateCrc32("123456789", 9, &crc));
  // The well-known check value of CRC-32 for this text.
  EXPECT_EQ(0xCBF43926u, crc);
  EXPECT_EQ(EFI_NOT_FOUND, fw.DxeServices()->Dispatch());
}

} // namespace

namespace {

// A boot that ends inside a service called by a real driver image unwinds through the driver's
// own frames (they are built without exceptions, with unwind tables) back to the caller.
TEST(HostImageTest, ABootEndingInsideADriverUnwindsThroughItsFrames) {
  struct stat sb;
  if (::stat(HOST_IMAGE_DIR "/bootpolicy.so", &sb) != 0) {
    GTEST_SKIP() << "bootpolicy host image not built";
  }
  sim::Firmware fw;
  EFI_HANDLE image;
  ASSERT_EQ(EFI_SUCCESS, fw.LoadHostImage("bootpolicy", &image));
  std::string where;
  fw.trace().SetListener([&](const sim::TraceRecord &r) {
    // Throws at the first record the driver causes, while the service that wrote it is still
    // running, so the exception passes through the driver's frames. The test on where keeps later
    // records from throwing again.
    if (r.Caller == "bootpolicy" && where.empty()) {
      where = r.Service;
      throw sim::BootEnded{EfiResetCold, EFI_SUCCESS, {}};
    }
  });
  EXPECT_THROW(fw.StartImage(image), sim::BootEnded);
  // The listener refers to where, which is destroyed before fw. Records written while fw is torn
  // down must not reach it.
  fw.trace().SetListener(nullptr);
  EXPECT_FALSE(where.empty());
}

} // namespace

namespace {

// The addresses one boot hands out for a fixed series of requests, kept to compare boot with boot.
struct Handed {
  EFI_PHYSICAL_ADDRESS pages = 0, below = 0;
  VOID *pool = nullptr, *second = nullptr;
};

// Two boots are comparable only if they ask for the same things in the same order, so any change
// here applies to all of them at once. h.below carries a limit just under 1 GiB in and the address
// out.
Handed HandOut(sim::Firmware &fw) {
  EFI_BOOT_SERVICES *bs = fw.BootServices();
  Handed h;
  h.below = 0x3FFFFFFF;
  EXPECT_EQ(EFI_SUCCESS, bs->AllocatePages(AllocateAnyPages, EfiBootServicesData, 2, &h.pages));
  EXPECT_EQ(EFI_SUCCESS, bs->AllocatePages(AllocateMaxAddress, EfiReservedMemoryType, 1, &h.below));
  EXPECT_EQ(EFI_SUCCESS, bs->AllocatePool(EfiBootServicesData, 24, &h.pool));
  EXPECT_EQ(EFI_SUCCESS, bs->AllocatePool(EfiRuntimeServicesData, 5000, &h.second));
  return h;
}

TEST(PhysicalMemoryTest, EveryBootHandsOutTheSameAddressesAndNestedBootsGetTheirOwn) {
  Handed first, again, nested;
  {
    sim::Firmware fw;
    first = HandOut(fw);
    {
      // The outer firmware still holds its memory here, so the inner one has to work in another
      // range. Once both are gone, the next boot must get the first addresses again.
      sim::Firmware inner; // alive beside the first: nothing it hands out may overlap
      nested = HandOut(inner);
    }
  }
  {
    sim::Firmware fw;
    again = HandOut(fw);
  }
  EXPECT_EQ(first.pages, again.pages);
  EXPECT_EQ(first.below, again.below);
  EXPECT_EQ(first.pool, again.pool);
  EXPECT_EQ(first.second, again.second);
  EXPECT_LE(first.below + EFI_PAGE_SIZE - 1, 0x3FFFFFFFu);
  EXPECT_NE(first.pages, nested.pages);
  EXPECT_NE(first.pool, nested.pool);
  // Pool is aligned for any type and two blocks never share bytes.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(first.pool) % 8, 0u);
  uintptr_t a = reinterpret_cast<uintptr_t>(first.pool), b = reinterpret_cast<uintptr_t>(first.second);
  // The blocks may lie in either order, so one of them has to end before the other begins.
  EXPECT_TRUE(a + 24 <= b || b + 5000 <= a);
}

TEST(PhysicalMemoryTest, FreedPagesAndPoolAreHandedOutAgainAndTheMapAccountsForEveryPage) {
  sim::Firmware fw;
  EFI_BOOT_SERVICES *bs = fw.BootServices();
  EFI_PHYSICAL_ADDRESS a = 0, b = 0;
  ASSERT_EQ(EFI_SUCCESS, bs->AllocatePages(AllocateAnyPages, EfiLoaderData, 8, &a));
  ASSERT_EQ(EFI_SUCCESS, bs->FreePages(a, 8));
  ASSERT_EQ(EFI_SUCCESS, bs->AllocatePages(AllocateAnyPages, EfiLoaderData, 8, &b));
  EXPECT_EQ(a, b);
  // An address taken already cannot be had again.
  EFI_PHYSICAL_ADDRESS at = b;
  EXPECT_EQ(EFI_NOT_FOUND, bs->AllocatePages(AllocateAddress, EfiLoaderData, 1, &at));
  ASSERT_EQ(EFI_SUCCESS, bs->FreePages(b, 8));
  // The second page of the range just freed: a fixed address may be taken from the middle of free
  // memory.
  at = b + EFI_PAGE_SIZE;
  EXPECT_EQ(EFI_SUCCESS, bs->AllocatePages(AllocateAddress, EfiLoaderData, 1, &at));
  // Below a limit inside the memory: the highest pages that end at or below it.
  EFI_PHYSICAL_ADDRESS top = 0;
  ASSERT_EQ(EFI_SUCCESS, bs->AllocatePages(AllocateAnyPages, EfiLoaderData, 1, &top));
  EFI_PHYSICAL_ADDRESS limited = top - 0x100000 - 1;
  ASSERT_EQ(EFI_SUCCESS, bs->AllocatePages(AllocateMaxAddress, EfiLoaderData, 2, &limited));
  // The limit is the last byte allowed. If top were 0x3FFFF000, the limit would be 0x3FEFEFFF, and
  // the highest two pages ending there start at 0x3FEFD000.
  EXPECT_EQ(limited, top - 0x100000 - 2 * EFI_PAGE_SIZE);
  // Every pool block is 8-byte aligned, however odd the one before it.
  VOID *odd = nullptr, *next = nullptr;
  ASSERT_EQ(EFI_SUCCESS, bs->AllocatePool(EfiBootServicesCode, 3, &odd));
  ASSERT_EQ(EFI_SUCCESS, bs->AllocatePool(EfiBootServicesCode, 3, &next));
  EXPECT_EQ(reinterpret_cast<uintptr_t>(next) % 8, 0u);
  EXPECT_NE(odd, next);
  VOID *p = nullptr, *q = nullptr;
  ASSERT_EQ(EFI_SUCCESS, bs->AllocatePool(EfiBootServicesData, 100, &p));
  ASSERT_EQ(EFI_SUCCESS, bs->FreePool(p));
  ASSERT_EQ(EFI_SUCCESS, bs->AllocatePool(EfiBootServicesData, 100, &q));
  // A freed block of the same size and type is used again before new memory is.
  EXPECT_EQ(p, q);
  // The map covers the boot's memory once: free, pages and pool runs add up to the same total
  // however the memory is split.
  auto total = [&] {
    UINTN size = 0, key, dsize;
    UINT32 ver;
    EXPECT_EQ(EFI_BUFFER_TOO_SMALL, bs->GetMemoryMap(&size, nullptr, &key, &dsize, &ver));
    std::vector<uint8_t> map(size);
    EXPECT_EQ(EFI_SUCCESS,
              bs->GetMemoryMap(&size, reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(map.data()), &key, &dsize, &ver));
    UINT64 pages = 0, end = 0;
    for (size_t off = 0; off < size; off += dsize) {
      auto *d = reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(map.data() + off);
      // Needs the descriptors in rising address order, each starting no earlier than the end of
      // the one before. Without this an overlap would be counted twice in the total.
      EXPECT_GE(d->PhysicalStart, end) << "descriptors overlap";
      end = d->PhysicalStart + d->NumberOfPages * EFI_PAGE_SIZE;
      pages += d->NumberOfPages;
    }
    return pages;
  };
  UINT64 before = total();
  VOID *big = nullptr;
  // 200000 bytes need about 49 pages of a type the test has not used yet. They must move from free
  // memory to the new run without changing the sum.
  ASSERT_EQ(EFI_SUCCESS, bs->AllocatePool(EfiACPIMemoryNVS, 200000, &big));
  EXPECT_EQ(total(), before);
}

// First fit by address over the freed ranges, joined with both neighbours: the addresses a boot
// is handed are the same however the free ranges are kept. A block of n bytes takes n + 8
// rounded up to 16, and 16 more after it.
TEST(PhysicalMemoryTest, FreedNeighboursJoinAndTheLowestRangeThatFitsIsTaken) {
  sim::Firmware fw;
  EFI_BOOT_SERVICES *bs = fw.BootServices();
  // Returns the address as a number for the arithmetic below. The pool type is one the test uses
  // for nothing else.
  auto alloc = [&](UINTN n) {
    VOID *p = nullptr;
    EXPECT_EQ(EFI_SUCCESS, bs->AllocatePool(EfiLoaderCode, n, &p));
    return reinterpret_cast<uintptr_t>(p);
  };
  uintptr_t a = alloc(100), b = alloc(100), c = alloc(100), d = alloc(100);
  // 100 + 8 = 108, rounded up to 112, and 16 after it make 128.
  ASSERT_EQ(b - a, 128u);
  ASSERT_EQ(d - c, 128u);
  ASSERT_EQ(EFI_SUCCESS, bs->FreePool((VOID *)a));
  ASSERT_EQ(EFI_SUCCESS, bs->FreePool((VOID *)c));
  // 200 + 8 is 208, already a multiple of 16, and 16 more make 224. The holes at a and c have 128
  // bytes each and b keeps them apart, so the block goes after d.
  EXPECT_EQ(alloc(200), d + 128) << "no freed range holds 224 bytes yet";
  ASSERT_EQ(EFI_SUCCESS, bs->FreePool((VOID *)b)); // joins a's range before and c's after
  // The joined range is 3 x 128 = 384 bytes from a. This block takes 48 + 16 = 64 of them.
  EXPECT_EQ(alloc(40), a) << "the lowest range first";
  // 304 + 16 = 320, and 64 + 320 = 384, so the range is used up exactly. Failing to join either
  // neighbour would leave no room for it here.
  EXPECT_EQ(alloc(296), a + 64) << "what is left of the three, to its last byte";
  // The space below d is full, so even the smallest block goes after the 224 bytes of the second
  // allocation.
  EXPECT_EQ(alloc(8), d + 128 + 224) << "nothing is left below d";
}

// Thousands of live blocks, and blocks freed before them: each is found, each frees once, and
// a second free is a double free however many blocks came since.
TEST(PoolTest, EveryBlockOfAThousandsIsFoundAndFreedOnce) {
  sim::Firmware fw;
  EFI_BOOT_SERVICES *bs = fw.BootServices();
  VOID *early = nullptr, *keep = nullptr;
  ASSERT_EQ(EFI_SUCCESS, bs->AllocatePool(EfiBootServicesData, 8, &early));
  ASSERT_EQ(EFI_SUCCESS, bs->AllocatePool(EfiBootServicesData, 8, &keep));
  // The blocks below need at least 128 bytes, so the address of early is not handed out again and
  // its second free can still be recognised.
  ASSERT_EQ(EFI_SUCCESS, bs->FreePool(early)); // a 32-byte hole no block below fills
  std::vector<VOID *> blocks(3000);
  size_t bytes = 0;
  for (size_t i = 0; i < blocks.size(); i++) {
    ASSERT_EQ(EFI_SUCCESS, bs->AllocatePool(EfiBootServicesData, 100 + i % 7, &blocks[i]));
    bytes += 100 + i % 7;
  }
  EXPECT_EQ(fw.LiveBytes("platform"), bytes + 8);
  // Even blocks go first, which leaves holes between live blocks. The second pass then frees
  // blocks whose neighbours are free, so both shapes of the bookkeeping are covered.
  for (size_t pass = 0; pass < 2; pass++) {
    for (size_t i = pass; i < blocks.size(); i += 2) {
      ASSERT_TRUE(fw.IsPool(blocks[i])) << i;
      ASSERT_EQ(EFI_SUCCESS, bs->FreePool(blocks[i])) << i;
      ASSERT_FALSE(fw.IsPool(blocks[i])) << i;
    }
  }
  // The 8 bytes of keep, which is never freed.
  EXPECT_EQ(fw.LiveBytes("platform"), 8u);
  EXPECT_EQ(EFI_INVALID_PARAMETER, bs->FreePool(early));
  EXPECT_EQ(EFI_INVALID_PARAMETER, bs->FreePool(blocks[1234]));
  // Inside a former block but not its start, so it is reported as no pool memory and not as a
  // double free.
  EXPECT_EQ(EFI_INVALID_PARAMETER, bs->FreePool((uint8_t *)blocks[1234] + 8));
  std::vector<std::string> reasons;
  for (auto *r : fw.trace().Problems()) {
    reasons.push_back(r->Arg("Reason"));
  }
  EXPECT_EQ((std::vector<std::string>{"double free", "double free", "not pool memory"}), reasons);
}

} // namespace

#if defined(__SANITIZE_ADDRESS__)
namespace {

// Pool comes from the firmware's own memory, not the host heap; a driver that writes past its
// block or into a freed one is still stopped by AddressSanitizer.
TEST(PhysicalMemoryDeathTest, WritesPastAPoolBlockOrIntoFreedPoolAreCaught) {
  // Runs the test binary again for each death test instead of going on in a forked copy, at the
  // price of repeating the test up to the statement that dies.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto past = [] {
    sim::Firmware fw;
    VOID *p = nullptr;
    fw.BootServices()->AllocatePool(EfiBootServicesData, 24, &p);
    // Byte 24 is the first one past the block. The store is volatile so that the compiler cannot
    // drop it as unused.
    static_cast<volatile uint8_t *>(p)[24] = 1;
  };
  auto freed = [] {
    sim::Firmware fw;
    VOID *p = nullptr;
    fw.BootServices()->AllocatePool(EfiBootServicesData, 24, &p);
    fw.BootServices()->FreePool(p);
    static_cast<volatile uint8_t *>(p)[0] = 1;
  };
  // Either wording will do, since the report depends on how the memory behind the block is marked.
  EXPECT_DEATH(past(), "use-after-poison|buffer-overflow");
  EXPECT_DEATH(freed(), "use-after-poison");
}

} // namespace
#endif

namespace {

// A trace line's device path: the common nodes by name with their numbers in upper-case hex, a
// file path as its text, any other node as its type, subtype and first 32 bytes.
TEST(TraceTextTest, ADevicePathIsSpelledNodeByNode) {
  struct Case {
    std::vector<uint8_t> bytes;
    const char *text;
  } cases[] = {
      {{0x7F, 0xFF, 4, 0}, "(end)"},
      {{2, 1, 12, 0, 0xD0, 0x41, 0x03, 0x0A, 0x2A, 0, 0, 0, 1, 1, 6, 0, 0, 0x1F, 0x7F, 0xFF, 4, 0},
       "PciRoot(0x2A)/Pci(0x1F,0x0)"},
      {{2, 1, 12, 0, 0xD0, 0x41, 0x08, 0x0A, 0, 0, 0, 0, 0x7F, 0xFF, 4, 0}, "PciRoot(0x0)"},
      {{2, 1, 12, 0, 0xD0, 0x41, 0x01, 0x05, 0xEF, 0xBE, 0xAD, 0xDE, 0x7F, 0xFF, 4, 0}, "Acpi(0x50141D0,0xDEADBEEF)"},
      {{4, 4, 12, 0, 'a', 0, '\\', 0, 'b', 0, 0, 0, 0x7F, 0xFF, 4, 0}, "a\\b"},
      {{3, 11, 10, 0, 0x0A, 0x00, 0xFF, 0x01, 0x0B, 0xC0, 0x7F, 0xFF, 4, 0}, "Path(3,11,0A00FF010BC0)"},
  };
  for (const Case &c : cases) {
    // The expected texts show how numbers are read: two bytes of a length or four of a value lie
    // lowest byte first, so EF BE AD DE reads 0xDEADBEEF.
    EXPECT_EQ(sim::DevicePathText(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(c.bytes.data())), c.text);
  }
  // 40 bytes are the 4 of the header and 36 of data, four more than the text shows.
  std::vector<uint8_t> longer = {0x7F, 0x7F, 40, 0};
  for (uint8_t i = 0; i < 36; ++i) {
    longer.push_back(i);
  }
  longer.insert(longer.end(), {0x7F, 0xFF, 4, 0});
  // Type 0x7F would mark an end node, so it is changed to 5 before the path is read. The subtype
  // 0x7F stays and is printed in decimal as 127.
  longer[0] = 5;
  // The data counts up from 00, so the text has to stop at 1F. The bytes 20 to 23 are left out
  // without a sign.
  EXPECT_EQ(sim::DevicePathText(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(longer.data())),
            "Path(5,127,000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F)");
  EXPECT_EQ(sim::DevicePathText(nullptr), "(null)");
}

// The first three fields are printed as numbers and the last eight bytes in their stored order,
// with a dash after the second. The case of small values fails if a leading zero is lost in any
// field.
TEST(TraceTextTest, AGuidIsSpelledFieldByFieldWithLeadingZeros) {
  struct Case {
    EFI_GUID guid;
    const char *text;
  } cases[] = {
      {{0x8BE4DF61, 0x93CA, 0x11D2, {0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C}},
       "8BE4DF61-93CA-11D2-AA0D-00E098032B8C"},
      {{0x01020304, 0x0506, 0x0708, {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10}},
       "01020304-0506-0708-090A-0B0C0D0E0F10"},
      {{0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}}, "00000000-0000-0000-0000-000000000000"},
      {{0xFFFFFFFF, 0xFFFF, 0xFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
       "FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(sim::GuidText(c.guid), c.text);
  }
}

} // namespace
