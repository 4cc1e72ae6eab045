// Fault injection: one rule engine (every call, or the Nth and the ones after it) behind the
// core's services and every model's members.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/core/firmware.h"

namespace {

// The calls of a member that fail, out of `calls`, as a string of '.' (works) and 'x' (fails).
std::string Pattern(sim::MemberFaults &f, const std::string &member, int calls, const std::string &subject = "") {
  std::string s;
  for (int i = 0; i < calls; ++i) {
    EFI_STATUS st = EFI_SUCCESS;
    s += f.Failing(member, &st, subject) ? 'x' : '.';
  }
  return s;
}

TEST(MemberFaults, EveryCallTheNthAndACountAndOneSubject) {
  struct Case {
    const char *what;
    void (*set)(sim::MemberFaults &);
    const char *subject;
    const char *pattern;
  } cases[] = {
      {"every call", [](sim::MemberFaults &f) { f.Fail("M", EFI_DEVICE_ERROR); }, "", "xxxx"},
      {"the first", [](sim::MemberFaults &f) { f.FailNth("M", 1, 1, EFI_DEVICE_ERROR); }, "", "x..."},
      {"the 2nd and 3rd", [](sim::MemberFaults &f) { f.FailNth("M", 2, 2, EFI_DEVICE_ERROR); }, "", ".xx.."},
      {"another member", [](sim::MemberFaults &f) { f.Fail("N", EFI_DEVICE_ERROR); }, "", "...."},
      {"its subject", [](sim::MemberFaults &f) { f.FailNth("M", 1, 1, EFI_DEVICE_ERROR, "a"); }, "a", "x..."},
      {"another subject", [](sim::MemberFaults &f) { f.Fail("M", EFI_DEVICE_ERROR, "a"); }, "b", "...."},
  };
  for (const Case &c : cases) {
    sim::MemberFaults f;
    c.set(f);
    EXPECT_EQ(Pattern(f, "M", (int)std::string(c.pattern).size(), c.subject), c.pattern) << c.what;
  }
  // The Nth counts from when the rule was set, and the newest matching rule gives the status.
  sim::MemberFaults f;
  EXPECT_EQ(Pattern(f, "M", 2), "..");
  f.FailNth("M", 2, 1, EFI_NOT_READY);
  f.Fail("M", EFI_ACCESS_DENIED);
  EFI_STATUS st = EFI_SUCCESS;
  ASSERT_TRUE(f.Failing("M", &st));
  EXPECT_EQ(st, EFI_ACCESS_DENIED);
  f.Remove("M");
  EXPECT_EQ(Pattern(f, "M", 2), "..");
}

constexpr EFI_GUID gA = {0xA0A0A0A0, 0x1111, 0x2222, {1, 1, 1, 1, 1, 1, 1, 1}};
constexpr EFI_GUID gB = {0xB0B0B0B0, 0x1111, 0x2222, {2, 2, 2, 2, 2, 2, 2, 2}};

VOID EFIAPI Nothing(EFI_EVENT, VOID *) {}

TEST(CoreFaults, TheNthEventCreationFailsAndLeavesNoEvent) {
  sim::Firmware fw;
  EFI_BOOT_SERVICES *bs = fw.BootServices();
  fw.faults().FailEventCreation(2, EFI_OUT_OF_RESOURCES);
  EFI_EVENT e1 = nullptr, e2 = reinterpret_cast<EFI_EVENT>(1), e3 = nullptr;
  EXPECT_EQ(bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Nothing, nullptr, &e1), EFI_SUCCESS);
  EXPECT_EQ(bs->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Nothing, nullptr, &gA, &e2), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(e2, nullptr);
  EXPECT_EQ(bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Nothing, nullptr, &e3), EFI_SUCCESS);
  EXPECT_NE(e3, nullptr);
}

TEST(CoreFaults, AFailedInstallationOfOneProtocolOfManyInstallsNone) {
  sim::Firmware fw;
  EFI_BOOT_SERVICES *bs = fw.BootServices();
  int a = 1, b = 2;
  // The platform's own installations are not counted: the first one an image makes is.
  fw.InstallProtocol(nullptr, gB, &b);
  fw.faults().FailProtocolInstall(1, &gA, EFI_OUT_OF_RESOURCES);
  EFI_HANDLE h = nullptr;
  EXPECT_EQ(bs->InstallMultipleProtocolInterfaces(&h, &gB, &b, &gA, &a, nullptr), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(fw.HandlesWith(gB).size(), 1u);
  EXPECT_TRUE(fw.HandlesWith(gA).empty());
  // Only the first: the next installation works, through either service.
  EXPECT_EQ(bs->InstallProtocolInterface(&h, &gA, EFI_NATIVE_INTERFACE, &a), EFI_SUCCESS);
  fw.faults().FailProtocolInstall(1);
  EFI_HANDLE h2 = nullptr;
  EXPECT_EQ(bs->InstallProtocolInterface(&h2, &gB, EFI_NATIVE_INTERFACE, &b), EFI_OUT_OF_RESOURCES);
}

TEST(CoreFaults, TheNthLookupOfAProtocolFails) {
  sim::Firmware fw;
  EFI_BOOT_SERVICES *bs = fw.BootServices();
  int a = 1;
  fw.InstallProtocol(nullptr, gA, &a);
  fw.faults().FailProtocolLookup(2, &gA);
  VOID *iface = nullptr;
  EXPECT_EQ(bs->LocateProtocol(&gA, nullptr, &iface), EFI_SUCCESS);
  EXPECT_EQ(bs->LocateProtocol(&gB, nullptr, &iface), EFI_NOT_FOUND); // another protocol: not counted
  EXPECT_EQ(bs->LocateProtocol(&gA, nullptr, &iface), EFI_NOT_FOUND);
  EXPECT_EQ(iface, nullptr);
  EXPECT_EQ(bs->LocateProtocol(&gA, nullptr, &iface), EFI_SUCCESS);
  EXPECT_EQ(iface, &a);
}

} // namespace
