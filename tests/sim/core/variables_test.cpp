// Variable rules of the host firmware core, the non-volatile store across boots, and resets.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sim/core/firmware.h"

namespace {

// Not the global variable GUID, so names and attributes are free: BootOrder with NV | BS is
// refused under the global GUID and accepted under this one.
constexpr EFI_GUID gVendor = {0x2a4dc6b7, 0x41f5, 0x45dd, {0xb4, 0x6f, 0x2d, 0xd3, 0x34, 0xc1, 0xcf, 0x65}};
constexpr UINT32 NV = EFI_VARIABLE_NON_VOLATILE, BS = EFI_VARIABLE_BOOTSERVICE_ACCESS, RT = EFI_VARIABLE_RUNTIME_ACCESS,
                 APPEND = EFI_VARIABLE_APPEND_WRITE;

// gtest builds a new fixture object for each test, so no test sees variables that another one set.
class VariablesTest : public ::testing::Test {
protected:
  // An empty vector goes in as size 0 with a null pointer, which is a deletion or, with APPEND, an
  // append of nothing. A null pointer with a non-zero size cannot be made here, so that case calls
  // the service directly.
  EFI_STATUS Set(const char16_t *name, UINT32 attrs, std::vector<uint8_t> data) {
    return rt->SetVariable(name, &gVendor, attrs, data.size(), data.empty() ? nullptr : data.data());
  }
  sim::Firmware fw;
  // Must stay below fw: members are initialised in the order they are declared, and this one calls
  // into fw.
  EFI_RUNTIME_SERVICES *rt = fw.RuntimeServices();
};

// Each row starts from what the rows before it left. The same NV-only write gives EFI_NOT_FOUND in
// the first row, where V does not exist, and EFI_SUCCESS in the last, where it does and is
// deleted. Adding or moving a row can change the result of later ones.
TEST_F(VariablesTest, SetVariableFollowsTheAttributeRules) {
  struct Case {
    const char *what;
    UINT32 attrs;
    std::vector<uint8_t> data;
    EFI_STATUS want;
  };
  // Applied in order to one variable "V".
  const Case cases[] = {
      {"non-volatile with no access bits deletes: nothing there", NV, {1}, EFI_NOT_FOUND},
      {"runtime needs boot service access", RT, {1}, EFI_INVALID_PARAMETER},
      {"unknown attribute bits", BS | 0x1000, {1}, EFI_INVALID_PARAMETER},
      {"deleting what is not there", NV | BS, {}, EFI_NOT_FOUND},
      {"create", NV | BS, {1, 2}, EFI_SUCCESS},
      {"other attributes on rewrite", NV | BS | RT, {3}, EFI_INVALID_PARAMETER},
      {"volatile rewrite of a non-volatile variable", BS, {3}, EFI_INVALID_PARAMETER},
      {"append", NV | BS | APPEND, {3, 4}, EFI_SUCCESS},
      {"append nothing", NV | BS | APPEND, {}, EFI_SUCCESS},
      {"delete with other attributes", BS | RT, {}, EFI_INVALID_PARAMETER},
      {"delete by size 0", NV | BS, {}, EFI_SUCCESS},
      {"create again", BS | RT, {9}, EFI_SUCCESS},
      {"delete by attributes 0", 0, {7, 7}, EFI_SUCCESS},
      {"create once more", NV | BS, {8}, EFI_SUCCESS},
      {"non-volatile with no access bits deletes", NV, {7}, EFI_SUCCESS},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(c.want, Set(u"V", c.attrs, c.data)) << c.what;
    // The row is found by its exact text, so rewording it would drop this check without a failure.
    // The create row left 1, 2 and this one adds 3, 4.
    if (std::string(c.what) == "append") {
      auto v = fw.variables().Get(u"V", gVendor);
      ASSERT_TRUE(v) << c.what;
      EXPECT_EQ((std::vector<uint8_t>{1, 2, 3, 4}), *v);
    }
  }
  EXPECT_FALSE(fw.variables().Exists(u"V", gVendor));
  // Each of these three calls has one bad argument and is otherwise a valid write.
  EXPECT_EQ(EFI_INVALID_PARAMETER, rt->SetVariable(u"", &gVendor, BS, 1, "x"));
  EXPECT_EQ(EFI_INVALID_PARAMETER, rt->SetVariable(u"V", &gVendor, BS, 1, nullptr));
  EXPECT_EQ(EFI_INVALID_PARAMETER, rt->SetVariable(u"V", nullptr, BS, 1, "x"));
}

// Under the global GUID the name decides which attributes are accepted: BootOrder needs NV | BS |
// RT, while BootCurrent is volatile and needs BS | RT. A name that is not known there is refused
// even for a deletion, with EFI_INVALID_PARAMETER and not EFI_NOT_FOUND.
TEST_F(VariablesTest, GlobalVariablesKeepTheirAttributesAndNoOtherNameIsMadeUnderTheirGuid) {
  const EFI_GUID global = {0x8be4df61, 0x93ca, 0x11d2, {0xaa, 0x0d, 0x00, 0xe0, 0x98, 0x03, 0x2b, 0x8c}};
  struct Case {
    const char16_t *name;
    UINT32 attrs;
    size_t size;
    EFI_STATUS want;
  };
  // Applied in order.
  const Case cases[] = {
      {u"BootOrder", NV | BS, 2, EFI_INVALID_PARAMETER},
      {u"BootOrder", BS | RT, 2, EFI_INVALID_PARAMETER},
      {u"BootOrder", NV | BS | RT, 2, EFI_SUCCESS},
      {u"BootOrder", NV | BS | RT | APPEND, 2, EFI_SUCCESS},
      {u"BootOrder", 0, 0, EFI_SUCCESS}, // a deletion carries no attributes
      {u"Boot000A", NV | BS | RT, 8, EFI_SUCCESS},
      {u"Boot000a", NV | BS | RT, 8, EFI_INVALID_PARAMETER}, // hexadecimal digits are upper case
      {u"Boot00001", NV | BS | RT, 8, EFI_INVALID_PARAMETER},
      {u"BootCurrent", BS | RT, 2, EFI_SUCCESS},
      {u"BootCurrent", NV | BS | RT, 2, EFI_INVALID_PARAMETER},
      {u"Timeout", NV | BS | RT, 2, EFI_SUCCESS},
      {u"VendorSetting", NV | BS | RT, 1, EFI_INVALID_PARAMETER},
      {u"VendorSetting", 0, 0, EFI_INVALID_PARAMETER},
  };
  // Holds 8 bytes, the largest size in the table; a row with a larger size would make SetVariable
  // read past the end.
  const uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  for (const Case &c : cases) {
    EXPECT_EQ(c.want, rt->SetVariable((CHAR16 *)c.name, &global, c.attrs, c.size, c.size ? data : nullptr))
        << sim::Narrow(c.name) << " " << c.attrs;
  }
  // One the platform put there anyway may still be deleted.
  fw.variables().Put(u"VendorSetting", global, NV | BS | RT, {1});
  // The same call was refused as the last row of the table; what differs is that the variable now
  // exists.
  EXPECT_EQ(EFI_SUCCESS, rt->SetVariable((CHAR16 *)u"VendorSetting", &global, 0, 0, nullptr));
  // The same names under another GUID are anyone's.
  EXPECT_EQ(EFI_SUCCESS, Set(u"BootOrder", NV | BS, {1, 0}));
}

TEST_F(VariablesTest, GetVariableSizeProbeReportsTheSizeAndAttributes) {
  ASSERT_EQ(EFI_SUCCESS, Set(u"Probe", NV | BS | RT, {1, 2, 3, 4, 5}));
  // Size 0 with a null buffer is a question, not a bad argument: the call reports the buffer as
  // too small and still fills in the size and the attributes.
  UINTN size = 0;
  UINT32 attrs = 0;
  EXPECT_EQ(EFI_BUFFER_TOO_SMALL, rt->GetVariable(u"Probe", &gVendor, &attrs, &size, nullptr));
  EXPECT_EQ(5u, size);
  EXPECT_EQ(NV | BS | RT, attrs);
  uint8_t buf[8] = {};
  size = 4;
  EXPECT_EQ(EFI_BUFFER_TOO_SMALL, rt->GetVariable(u"Probe", &gVendor, nullptr, &size, buf));
  EXPECT_EQ(0, buf[0]); // nothing written on a failed read
  // A null buffer is an error once the size would be enough, 8 against 5. The read after it reuses
  // this size, so it also relies on the refused call not lowering it below 5.
  size = sizeof buf;
  EXPECT_EQ(EFI_INVALID_PARAMETER, rt->GetVariable(u"Probe", &gVendor, nullptr, &size, nullptr));
  EXPECT_EQ(EFI_SUCCESS, rt->GetVariable(u"Probe", &gVendor, nullptr, &size, buf));
  EXPECT_EQ(5u, size);
  EXPECT_EQ(5, buf[4]);
  EXPECT_EQ(EFI_NOT_FOUND, rt->GetVariable(u"Absent", &gVendor, nullptr, &size, buf));
  EXPECT_EQ(EFI_INVALID_PARAMETER, rt->GetVariable(u"Probe", &gVendor, nullptr, nullptr, buf));
  // A variable a platform set up with no data reads back as no bytes.
  fw.variables().Put(u"Empty", gVendor, NV | BS | RT, {});
  size = sizeof buf;
  EXPECT_EQ(EFI_SUCCESS, rt->GetVariable(u"Empty", &gVendor, nullptr, &size, buf));
  EXPECT_EQ(0u, size);
}

TEST_F(VariablesTest, GetNextVariableNameWalksEveryVariableOnce) {
  ASSERT_EQ(EFI_SUCCESS, Set(u"A", NV | BS, {1}));
  ASSERT_EQ(EFI_SUCCESS, Set(u"LongerName", BS, {1}));
  std::vector<std::u16string> names;
  // An empty name starts the walk. After that, the name and GUID from one call tell the next where
  // to go on, so the loop must not change them.
  CHAR16 name[64] = {0};
  EFI_GUID guid{};
  for (;;) {
    // The call can change the size, so each round offers the whole buffer again.
    UINTN size = sizeof name;
    EFI_STATUS st = rt->GetNextVariableName(&size, name, &guid);
    if (st == EFI_NOT_FOUND) {
      break;
    }
    ASSERT_EQ(EFI_SUCCESS, st);
    names.push_back(name);
    if (names.size() == 1) {
      // The name passed in fits in 4 bytes; the next one does not.
      size = 4;
      // "A" and its terminator take 4 bytes; "LongerName" needs (10 + 1) * 2 = 22, which is
      // reported. The name must stay "A", since the next round continues the walk from it.
      EXPECT_EQ(EFI_BUFFER_TOO_SMALL, rt->GetNextVariableName(&size, name, &guid));
      EXPECT_EQ(22u, size);
      EXPECT_EQ(u"A", std::u16string(name));
    }
  }
  EXPECT_EQ((std::vector<std::u16string>{u"A", u"LongerName"}), names);
  CHAR16 unknown[] = u"Nope";
  UINTN size = sizeof unknown;
  EXPECT_EQ(EFI_INVALID_PARAMETER, rt->GetNextVariableName(&size, unknown, &guid));
  // Two characters fill all 4 bytes, so no terminator lies within the given size and the call must
  // refuse the name.
  CHAR16 unterminated[2] = {u'A', u'B'};
  size = sizeof unterminated;
  EXPECT_EQ(EFI_INVALID_PARAMETER, rt->GetNextVariableName(&size, unterminated, &guid));
}

TEST_F(VariablesTest, AfterExitBootServicesOnlyRuntimeVariablesAreThereAndOnlyNonVolatileOnesWritable) {
  ASSERT_EQ(EFI_SUCCESS, Set(u"Boot", NV | BS, {1}));
  ASSERT_EQ(EFI_SUCCESS, Set(u"Nv", NV | BS | RT, {2}));
  ASSERT_EQ(EFI_SUCCESS, Set(u"Vol", BS | RT, {3}));
  EFI_BOOT_SERVICES *bs = fw.BootServices();
  UINTN map_size = 0, key = 0, desc_size = 0;
  UINT32 version = 0;
  // The first call, with size 0, only fetches the size. The buffer is a std::vector and not pool
  // memory from the boot services, so getting it does not change the map, and the key from the
  // second call is still the current one ExitBootServices asks for.
  ASSERT_EQ(EFI_BUFFER_TOO_SMALL, bs->GetMemoryMap(&map_size, nullptr, &key, &desc_size, &version));
  std::vector<uint8_t> map(map_size);
  ASSERT_EQ(EFI_SUCCESS, bs->GetMemoryMap(&map_size, reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(map.data()), &key,
                                          &desc_size, &version));
  ASSERT_EQ(EFI_SUCCESS, bs->ExitBootServices(fw.CoreImageHandle(), key));

  uint8_t buf[8];
  UINTN size = sizeof buf;
  EXPECT_EQ(EFI_NOT_FOUND, rt->GetVariable(u"Boot", &gVendor, nullptr, &size, buf));
  size = sizeof buf;
  EXPECT_EQ(EFI_SUCCESS, rt->GetVariable(u"Vol", &gVendor, nullptr, &size, buf));
  std::vector<std::u16string> names;
  CHAR16 name[64] = {0};
  EFI_GUID guid{};
  for (size = sizeof name; rt->GetNextVariableName(&size, name, &guid) == EFI_SUCCESS; size = sizeof name) {
    names.push_back(name);
  }
  EXPECT_EQ((std::vector<std::u16string>{u"Nv", u"Vol"}), names);
  UINT64 max_storage, remaining, max_size;
  // Once boot services have ended, a query must include RT: NV | BS alone is refused, and adding
  // RT makes it valid.
  EXPECT_EQ(EFI_INVALID_PARAMETER, rt->QueryVariableInfo(NV | BS, &max_storage, &remaining, &max_size));
  EXPECT_EQ(EFI_SUCCESS, rt->QueryVariableInfo(NV | BS | RT, &max_storage, &remaining, &max_size));

  struct Case {
    const char *what;
    const char16_t *name;
    UINT32 attrs;
    std::vector<uint8_t> data;
    EFI_STATUS want;
  };
  // Order matters: New is refused twice before it is created, and Nv is rewritten before it is
  // deleted.
  const Case cases[] = {
      {"a boot-time variable is not there to delete", u"Boot", 0, {}, EFI_NOT_FOUND},
      {"nor to be written over", u"Boot", NV | BS | RT, {1}, EFI_INVALID_PARAMETER},
      {"new boot-time variable", u"New", NV | BS, {1}, EFI_INVALID_PARAMETER},
      {"new volatile runtime variable", u"New", BS | RT, {1}, EFI_INVALID_PARAMETER},
      {"volatile runtime variables are read-only", u"Vol", BS | RT, {4}, EFI_WRITE_PROTECTED},
      {"and cannot be deleted", u"Vol", 0, {}, EFI_WRITE_PROTECTED},
      {"non-volatile runtime rewrite", u"Nv", NV | BS | RT, {5}, EFI_SUCCESS},
      {"new non-volatile runtime variable", u"New", NV | BS | RT, {6}, EFI_SUCCESS},
      {"non-volatile runtime delete", u"Nv", 0, {}, EFI_SUCCESS},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(c.want, Set(c.name, c.attrs, c.data)) << c.what;
  }
  EXPECT_TRUE(fw.variables().Exists(u"Boot", gVendor)); // still in the store for the next boot
  EXPECT_EQ((std::vector<uint8_t>{3}), *fw.variables().Get(u"Vol", gVendor));
}

TEST(NvStoreTest, NonVolatileVariablesSurviveANewBootVolatileOnesDoNot) {
  // Declared outside the block so that it outlives the first firmware, which is destroyed at the
  // block's end before the second one starts on the same store.
  sim::NvStore nv;
  {
    sim::Firmware fw(&nv);
    EFI_RUNTIME_SERVICES *rt = fw.RuntimeServices();
    ASSERT_EQ(EFI_SUCCESS, rt->SetVariable(u"Kept", &gVendor, NV | BS, 2, "ok"));
    ASSERT_EQ(EFI_SUCCESS, rt->SetVariable(u"Lost", &gVendor, BS, 2, "no"));
  }
  sim::Firmware fw(&nv);
  auto kept = fw.variables().Get(u"Kept", gVendor);
  ASSERT_TRUE(kept);
  EXPECT_EQ((std::vector<uint8_t>{'o', 'k'}), *kept);
  EXPECT_FALSE(fw.variables().Exists(u"Lost", gVendor));
}

// The firmware starts with these writes ready, as the other tests store non-volatile variables
// without this call, so the test has to switch them off first.
TEST_F(VariablesTest, NonVolatileWritesWaitForTheVariableWriteProtocol) {
  fw.SetVariableWriteReady(false);
  EXPECT_EQ(EFI_UNSUPPORTED, Set(u"Early", NV | BS, {1}));
  fw.SetVariableWriteReady(true);
  EXPECT_EQ(EFI_SUCCESS, Set(u"Early", NV | BS, {1}));
}

// ---- resets end the boot
EFI_STATUS EFIAPI ResettingEntry(EFI_HANDLE, EFI_SYSTEM_TABLE *st) {
  st->RuntimeServices->SetVariable(u"BeforeReset", &gVendor, NV | BS, 1, "x");
  // Ends the boot with a sim::BootEnded exception, which passes out of this entry point and
  // StartImage to the test's catch.
  st->RuntimeServices->ResetSystem(EfiResetWarm, EFI_SUCCESS, 0, nullptr);
  st->RuntimeServices->SetVariable(u"AfterReset", &gVendor, NV | BS, 1, "x"); // never reached
  return EFI_SUCCESS;
}

TEST(ResetTest, ResetSystemEndsTheBootAndTheCallerNeverContinues) {
  sim::NvStore nv;
  {
    sim::Firmware fw(&nv);
    EFI_HANDLE image;
    ASSERT_EQ(EFI_SUCCESS, fw.LoadBuiltinImage("resetter", ResettingEntry, &image));
    try {
      fw.StartImage(image);
      FAIL() << "StartImage returned";
    } catch (const sim::BootEnded &b) {
      EXPECT_EQ(EfiResetWarm, b.Type);
    }
    // The firmware object outlives the exception and keeps a record of the reset that ended its
    // boot.
    ASSERT_TRUE(fw.reset());
    EXPECT_EQ(EfiResetWarm, fw.reset()->Type);
    EXPECT_EQ(1u, fw.trace().Count("ResetSystem"));
  }
  sim::Firmware next(&nv);
  EXPECT_TRUE(next.variables().Exists(u"BeforeReset", gVendor));
  EXPECT_FALSE(next.variables().Exists(u"AfterReset", gVendor));
  // The recorded reset belongs to one Firmware, not to the store they share, so the next boot
  // starts without one.
  EXPECT_FALSE(next.reset());
}

} // namespace
