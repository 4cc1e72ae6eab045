// `fail:` in descriptions: one form for every model and for the core, every call or the Nth.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "sim/core/firmware.h"
#include "sim/devices/console.h"
#include "sim/platform/platform.h"

namespace {

using sim::desc::Diagnostics;
using sim::platform::Platform;

// Boots a description holding `fail:` entries, then calls the protocol members and services
// directly to see which calls are refused. Booted adds an empty driver list and sequence, so the
// calls that are counted are the test's own; its text must end in a newline, since those keys are
// appended to it. Malformed entries go through Refusal instead, which loads without running and
// gives back the errors.
std::unique_ptr<Platform> Booted(const std::string &text) {
  Diagnostics diag;
  auto p = Platform::LoadText(text + "drivers: []\nsequence: []\n", "fail.yaml", diag);
  EXPECT_NE(p, nullptr) << diag.Text();
  if (p) {
    EXPECT_TRUE(p->Run()) << p->error();
  }
  return p;
}

// An event of type EVT_NOTIFY_SIGNAL needs a notify function, or CreateEvent would refuse it for
// that reason and hide the described failure.
VOID EFIAPI Nothing(EFI_EVENT, VOID *) {}

TEST(DescribedFailures, TheNthCallOfAModelMemberAndOfACoreServiceFails) {
  auto p = Booted("console:\n  fail: {SetMode: {nth: 2, status: EFI_DEVICE_ERROR}, ClearScreen: EFI_UNSUPPORTED}\n"
                  "core:\n  fail: {CreateEvent: {nth: 1, status: EFI_OUT_OF_RESOURCES}}\n");
  ASSERT_NE(p, nullptr);
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *con = sim::platform::ConsoleOf(*p)->protocol();
  EXPECT_EQ(con->SetMode(con, 0), EFI_SUCCESS);
  // `nth: 2` without a count fails one call: the first and the third succeed.
  EXPECT_EQ(con->SetMode(con, 0), EFI_DEVICE_ERROR);
  EXPECT_EQ(con->SetMode(con, 0), EFI_SUCCESS);
  EXPECT_EQ(con->ClearScreen(con), EFI_UNSUPPORTED);
  // A bare status has no count to use up, so the second call fails like the first.
  EXPECT_EQ(con->ClearScreen(con), EFI_UNSUPPORTED);
  EFI_BOOT_SERVICES *bs = p->firmware()->BootServices();
  EFI_EVENT e = nullptr;
  EXPECT_EQ(bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Nothing, nullptr, &e), EFI_OUT_OF_RESOURCES);
  // The same arguments succeed once the single failure is spent.
  EXPECT_EQ(bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Nothing, nullptr, &e), EFI_SUCCESS);
}

TEST(DescribedFailures, ACoreFailureNarrowedToOneVariable) {
  auto p = Booted("core:\n  fail: {SetVariable: {name: Boot0001, status: EFI_WRITE_PROTECTED}}\n");
  ASSERT_NE(p, nullptr);
  EFI_RUNTIME_SERVICES *rt = p->firmware()->RuntimeServices();
  EFI_GUID global = EFI_GLOBAL_VARIABLE_GUID;
  UINT8 v = 1;
  const UINT32 attrs = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
  EXPECT_EQ(rt->SetVariable((CHAR16 *)u"Boot0001", &global, attrs, 1, &v), EFI_WRITE_PROTECTED);
  // GUID, attributes and data are those of the call before, so the name alone decides.
  EXPECT_EQ(rt->SetVariable((CHAR16 *)u"Boot0002", &global, attrs, 1, &v), EFI_SUCCESS);
}

// The errors a description gives, or "" when it is taken.
std::string Refusal(const char *text) {
  Diagnostics diag;
  auto p = Platform::LoadText(text, "fail.yaml", diag);
  return p ? std::string() : diag.Text();
}

TEST(DescribedFailures, MalformedFailuresAreRefusedWithTheirLine) {
  // The narrowing keys depend on the service: `name`, which SetVariable takes above, is refused
  // for AllocatePool, and `guid` for CreateEvent.
  const std::pair<const char *, const char *> cases[] = {
      {"console:\n  fail: {SetMode: {nth: 0}}\n", "fail.yaml:2: nth counts calls from 1"},
      {"console:\n  fail: {SetMode: {count: 2}}\n", "missing 'nth'"},
      {"console:\n  fail: {SetMode: {nth: 1, count: 0}}\n", "count is at least 1"},
      {"console:\n  fail: {Blink: EFI_DEVICE_ERROR}\n", "'Blink' is not a member of the console"},
      {"hii:\n  fail: {GetString: {nth: 1, name: x}}\n", "unknown key 'name'"},
      {"core:\n  fail: {AllocatePool: {nth: 1, name: x}}\n", "cannot be narrowed to a name"},
      {"core:\n  fail: {CreateEvent: {guid: EFI_GLOBAL_VARIABLE}}\n", "cannot be narrowed to a GUID"},
      {"core:\n  fail: {FreePool: EFI_DEVICE_ERROR}\n", "'FreePool' is not a member of the core"},
  };
  for (const auto &[text, error] : cases) {
    // A malformed entry that was taken fails here too, since Refusal then gives "" and no expected
    // text is found in it.
    EXPECT_NE(Refusal(text).find(error), std::string::npos) << text << "\n" << Refusal(text);
  }
}

} // namespace
