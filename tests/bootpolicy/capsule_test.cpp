// The flash-update capsule policy as event 0x10015 runs it in the driver image: what is
// accepted, what is rejected and how a rejection ends the boot.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "sim/core/firmware.h"
#include "sim/peers/bootpolicy/capsule.h"
#include "sim/peers/bootpolicy/status_interface.h"
#include "sim/devices/console.h"
#include "sim/services/digest.h"
#include "uefi/protocol/console.h"

namespace {

using sim::peers::bootpolicy::CapsulePackageSpec;
using sim::peers::bootpolicy::CapsuleSpec;
using sim::peers::bootpolicy::StatusInterfaceSpec;

const EFI_GUID gBootEventHandler = {0xeea190f0, 0x962f, 0x11e0, {0xaa, 0x80, 0x08, 0x00, 0x20, 0x0c, 0x9a, 0x66}};
const EFI_GUID gSecurityConfig = {0xa2c1808f, 0x0d4f, 0x4cc9, {0xa6, 0x19, 0xd1, 0xe6, 0x41, 0xd3, 0x9d, 0x49}};
const EFI_GUID gSecureFlashPolicy = {0xedb0ac07, 0x2737, 0x4440, {0xbc, 0x7c, 0x4b, 0x34, 0x6b, 0xe5, 0x3e, 0x58}};
const EFI_GUID gCapsuleVendor = {0x711c703f, 0xc285, 0x4b10, {0xa3, 0xb0, 0x36, 0xec, 0xbd, 0x3c, 0x8b, 0xe2}};
const EFI_GUID gKindA = {0xb2d39f58, 0x0d08, 0x41af, {0x8c, 0xa0, 0xaf, 0x72, 0x8b, 0xcc, 0x02, 0xa7}};
const EFI_GUID gKindB = {0x16cb32fe, 0x532a, 0x4ad0, {0x9b, 0x9b, 0x1e, 0x66, 0x35, 0x9f, 0x20, 0x36}};

// The driver's protocol as seen from outside. LocateProtocol fills a plain pointer, so the order
// and the types of the fields have to match what the driver installs; the compiler cannot check
// it.
struct Handler {
  EFI_GUID id;
  UINT64 level;
  UINT64(EFIAPI *Dispatch)(UINT32, UINT32, UINT64, UINT32);
};

struct Policy {
  uint32_t required = 0x5;
  uint8_t check = 1;
  // Boot fills this in once the capsule exists, so a default policy matches the capsule it comes
  // with.
  std::optional<std::vector<uint8_t>> digest; // none: the capsule's own
  size_t size = 40;
};

struct Layout {
  uint32_t boot_mode = 0x12;
  CapsuleSpec capsule;
  bool hob = true;
  bool console = true;
  bool digest_service = true;
  std::vector<StatusInterfaceSpec> status = {{gKindB, {{0, 1}}, EFI_SUCCESS, {}}, {gKindA, {{0, 1}}, EFI_SUCCESS, {}}};
  std::optional<std::vector<uint8_t>> config = std::vector<uint8_t>(139, 0); // none: no variable
  uint8_t rollback = 1;                                                      // config byte 46
  uint8_t skip_digest = 0;                                                   // config byte 18
  std::optional<Policy> policy = Policy();
};

enum class End { kReturned, kShutdown, kOtherReset };

class CapsulePolicy : public ::testing::Test {
public:
  void TearDown() override {
    if (!fw_) {
      return;
    }
    // Memory the driver takes has to be given back on the shutdown road as well, since this also
    // runs after a rejected boot.
    EXPECT_EQ(fw_->LiveBytes("bootpolicy"), 0u);
    for (const sim::TraceRecord *r : fw_->trace().Problems()) {
      ADD_FAILURE() << r->Text();
    }
  }

  End Boot(const Layout &l) {
    console_.reset();
    status_.reset();
    digest_.reset();
    fw_.reset();
    nv_.Clear();
    fw_ = std::make_unique<sim::Firmware>(&nv_);
    fw_->SetBootMode(l.boot_mode);
    built_ = sim::peers::bootpolicy::BuildCapsule(l.capsule);
    if (l.hob) {
      sim::peers::bootpolicy::PublishCapsule(*fw_, built_.bytes);
    }
    if (l.console) {
      console_ = std::make_unique<sim::platform::Console>();
      console_->SetFirmware(fw_.get());
      fw_->SystemTable()->ConOut = console_->protocol();
      fw_->RefreshTableCrcs();
    }
    sim::services::DigestConfig digest;
    digest.present = l.digest_service;
    digest_ = std::make_unique<sim::services::DigestService>(*fw_, digest);
    digest_->Install();
    status_ = std::make_unique<sim::peers::bootpolicy::StatusInterfaces>(*fw_, l.status);
    status_->Install();
    if (l.config) {
      std::vector<uint8_t> c = *l.config;
      if (c.size() > 46) {
        c[46] = l.rollback;
      }
      if (c.size() > 18) {
        c[18] = l.skip_digest;
      }
      fw_->variables().Put(u"VirellSecurityConfig", gSecurityConfig, 7, c);
    }
    if (l.policy) {
      std::vector<uint8_t> p(40, 0);
      memcpy(p.data(), &l.policy->required, 4);
      p[4] = l.policy->check;
      std::vector<uint8_t> d = l.policy->digest ? *l.policy->digest : CapsuleDigest();
      memcpy(p.data() + 5, d.data(), std::min<size_t>(d.size(), 32));
      p.resize(l.policy->size);
      fw_->variables().Put(u"VirellSecureFlashSecurityPolicy", gSecureFlashPolicy, 3, p);
    }
    // The capsule request, stored by the OS without the runtime attribute the policy deletes with.
    fw_->variables().Put(u"CapsuleUpdateData", gCapsuleVendor, 3, {1, 2, 3, 4, 5, 6, 7, 8});
    fw_->variables().Put(u"CapsuleUpdateDataHDD", gCapsuleVendor, 7, {9, 9});

    EFI_HANDLE image = nullptr;
    EXPECT_EQ(fw_->LoadHostImage("bootpolicy", &image), EFI_SUCCESS);
    EXPECT_EQ(fw_->StartImage(image), EFI_SUCCESS);
    Handler *h = nullptr;
    EXPECT_EQ(fw_->BootServices()->LocateProtocol(&gBootEventHandler, nullptr, (VOID **)&h), EFI_SUCCESS);
    start_ns_ = fw_->machine().NowNs();
    try {
      result_ = h->Dispatch(0x10015, 1, 0, 0);
      return End::kReturned;
    } catch (const sim::BootEnded &e) {
      return e.Type == EfiResetShutdown ? End::kShutdown : End::kOtherReset;
    }
  }

  std::vector<uint8_t> CapsuleDigest() {
    auto d = sim::services::Sha256(built_.SignatureData().data(), 256);
    return std::vector<uint8_t>(d.begin(), d.end());
  }
  // Digest of the signature bytes of the capsule the layout builds, for policies set up front.
  static std::vector<uint8_t> DigestOf(const CapsuleSpec &s) {
    auto c = sim::peers::bootpolicy::BuildCapsule(s);
    auto d = sim::services::Sha256(c.SignatureData().data(), 256);
    return std::vector<uint8_t>(d.begin(), d.end());
  }
  bool CapsuleRequestGone() {
    return !fw_->variables().Exists(u"CapsuleUpdateData", gCapsuleVendor) &&
           !fw_->variables().Exists(u"CapsuleUpdateDataHDD", gCapsuleVendor);
  }

  sim::NvStore nv_;
  std::unique_ptr<sim::Firmware> fw_;
  std::unique_ptr<sim::platform::Console> console_;
  std::unique_ptr<sim::services::DigestService> digest_;
  std::unique_ptr<sim::peers::bootpolicy::StatusInterfaces> status_;
  sim::peers::bootpolicy::BuiltCapsule built_;
  uint64_t start_ns_ = 0;
  UINT64 result_ = 0;
};

// Version and build go into the image of an otherwise accepted capsule; "41" with 'W' equals the
// running build and is how these tests get a plain rejection.
Layout WithImage(const char *version, char build) {
  Layout l;
  l.capsule.image.version = version;
  l.capsule.image.build = build;
  return l;
}

TEST_F(CapsulePolicy, CapsuleThatPassesEveryCheckIsLeftForTheFlashWriter) {
  ASSERT_EQ(Boot(Layout()), End::kReturned);
  EXPECT_EQ(result_, 1u);
  EXPECT_FALSE(CapsuleRequestGone());
  EXPECT_TRUE(console_->Text().find("Secure Flash") == std::string::npos);
  ASSERT_EQ(digest_->calls().size(), 1u);
  EXPECT_EQ(digest_->calls()[0].size, 256u);
}

TEST_F(CapsulePolicy, RejectionDeletesTheRequestShowsTheMessageAndShutsDown) {
  ASSERT_EQ(Boot(WithImage("41", 'W')), End::kShutdown);
  EXPECT_TRUE(CapsuleRequestGone());
  EXPECT_EQ(console_->RowText(0), "Secure Flash Authentication failed!");
  // The message stays for 5 seconds of simulated time before the shutdown.
  EXPECT_EQ(fw_->machine().NowNs() - start_ns_, 5'000'000'000ull);
}

TEST_F(CapsulePolicy, RejectionWithoutAConsoleStillShutsDown) {
  Layout l = WithImage("41", 'W');
  l.console = false;
  ASSERT_EQ(Boot(l), End::kShutdown);
  EXPECT_TRUE(CapsuleRequestGone());
}

// Version 41 with 'X' and 11 with 'T' pass because an image with another build letter is not held
// to the version rule. Byte 46 turns the comparison on with the value 1: with 0 or 2 the same
// image passes.
TEST_F(CapsulePolicy, OnlyANewerImageOfTheSameBuildPassesTheRollbackCheck) {
  struct Case {
    const char *version;
    char build;
    uint8_t rollback;
    End end;
  };
  // The running build is 41 W; letters count on from 10 (4A is 410).
  const Case cases[] = {
      {"41", 'W', 1, End::kShutdown}, {"42", 'W', 1, End::kReturned}, {"4A", 'W', 1, End::kReturned},
      {"40", 'W', 1, End::kShutdown}, {"39", 'W', 1, End::kShutdown}, {"41", 'X', 1, End::kReturned},
      {"11", 'T', 1, End::kReturned}, {"41", 'W', 0, End::kReturned}, {"41", 'W', 2, End::kReturned},
      {"50", 'W', 1, End::kReturned},
  };
  for (const Case &k : cases) {
    Layout l = WithImage(k.version, k.build);
    l.rollback = k.rollback;
    EXPECT_EQ(Boot(l), k.end) << k.version << k.build << " byte 46 = " << int(k.rollback);
  }
}

TEST_F(CapsulePolicy, ImageMustOfferEveryRequiredCapability) {
  struct Case {
    uint32_t required, offered;
    End end;
  };
  // The image passes when offered & required equals required: 0x4 & 0x5 is 0x4, so bit 0 is
  // missing, while the extra bit in 0x7 does no harm. The row with 0x80000000 shows that the top
  // bit counts like the others.
  for (Case k : {Case{0x5, 0x4, End::kShutdown}, Case{0x5, 0x7, End::kReturned}, Case{0x5, 0x5, End::kReturned},
                 Case{0x80000000u, 0x7FFFFFFFu, End::kShutdown}, Case{0, 0, End::kReturned}}) {
    Layout l;
    l.capsule.image.capabilities = k.offered;
    l.policy->required = k.required;
    l.policy->digest = DigestOf(l.capsule);
    EXPECT_EQ(Boot(l), k.end) << std::hex << k.required << " " << k.offered;
  }
}

TEST_F(CapsulePolicy, DigestIsCheckedWhenThePlatformAndThePolicyAskForIt) {
  struct Case {
    const char *what;
    std::function<void(Layout &)> change;
    End end;
  };
  const std::vector<uint8_t> wrong(32, 0x77);
  const Case cases[] = {
      {"expected digest differs", [&](Layout &l) { l.policy->digest = wrong; }, End::kShutdown},
      {"policy switch off, digests equal", [](Layout &l) { l.policy->check = 0; }, End::kShutdown},
      {"configuration skips the check",
       [&](Layout &l) {
         l.policy->digest = wrong;
         l.skip_digest = 1;
       },
       End::kReturned},
      {"no status interface of kind A",
       [&](Layout &l) {
         l.policy->digest = wrong;
         l.status = {{gKindB, {{0, 1}}, EFI_SUCCESS, {}}};
       },
       End::kReturned},
      {"kind A state bit clear",
       [&](Layout &l) {
         l.policy->digest = wrong;
         l.status[1].state[0] = 0xFFFFFFFE;
       },
       End::kReturned},
      {"kind A probe fails",
       [&](Layout &l) {
         l.policy->digest = wrong;
         l.status[1].probe = EFI_DEVICE_ERROR;
       },
       End::kReturned},
      {"a later kind A interface decides",
       [&](Layout &l) {
         l.policy->digest = wrong;
         l.status.push_back({gKindA, {{0, 0}}, EFI_SUCCESS, {}});
       },
       End::kReturned},
      {"no signature block, zeros expected",
       [](Layout &l) {
         l.capsule.signature = false;
         l.policy->digest = std::vector<uint8_t>(32, 0);
       },
       End::kShutdown},
      {"no digest service, zeros expected",
       [](Layout &l) {
         l.digest_service = false;
         l.policy->digest = std::vector<uint8_t>(32, 0);
       },
       End::kShutdown},
      {"policy unreadable: too large for its buffer",
       [&](Layout &l) {
         l.policy->digest = wrong;
         l.policy->size = 41;
       },
       End::kReturned},
  };
  for (const Case &k : cases) {
    Layout l;
    k.change(l);
    EXPECT_EQ(Boot(l), k.end) << k.what;
  }
}

TEST_F(CapsulePolicy, PackageRoadWithASkippedFirstHeaderIsAccepted) {
  Layout l;
  l.capsule.package = CapsulePackageSpec{true, "Bios"};
  l.policy->digest = DigestOf(l.capsule);
  EXPECT_EQ(Boot(l), End::kReturned);
  l.capsule.package = CapsulePackageSpec{false, "BIOS"};
  EXPECT_EQ(Boot(l), End::kShutdown);
}

TEST_F(CapsulePolicy, WhatCannotBeCheckedIsRejected) {
  struct Case {
    const char *what;
    std::function<void(Layout &)> change;
  };
  // Each row takes one thing away from a boot that would pass, and the answer is the same shutdown
  // as for a bad image, with the request deleted.
  const Case cases[] = {
      {"no capsule HOB", [](Layout &l) { l.hob = false; }},
      {"image too short for its ImageInfo", [](Layout &l) { l.capsule.image.size = 0x9E000 + 25; }},
      {"no security configuration", [](Layout &l) { l.config.reset(); }},
      {"security configuration too large", [](Layout &l) { l.config = std::vector<uint8_t>(140, 0); }},
  };
  for (const Case &k : cases) {
    Layout l;
    k.change(l);
    EXPECT_EQ(Boot(l), End::kShutdown) << k.what;
    EXPECT_TRUE(CapsuleRequestGone()) << k.what;
  }
}

TEST_F(CapsulePolicy, OtherBootModesAreLeftAlone) {
  Layout l = WithImage("41", 'W');
  // The image is one that mode 0x12 rejects, so a plain return shows that the policy did not judge
  // it.
  l.boot_mode = 0;
  ASSERT_EQ(Boot(l), End::kReturned);
  EXPECT_TRUE(digest_->calls().empty());
  EXPECT_FALSE(CapsuleRequestGone());
}

TEST_F(CapsulePolicy, CorruptedCapsuleInMemoryIsRejected) {
  // The volume claims more bytes than the capsule holds.
  Layout l;
  ASSERT_EQ(Boot(l), End::kReturned);
  auto b = sim::peers::bootpolicy::BuildCapsule(l.capsule);
  uint64_t fv;
  memcpy(&fv, b.bytes.data() + 64, 8);
  fv += 8;
  memcpy(b.bytes.data() + 64, &fv, 8);
  // Boot again with the patched bytes.
  console_.reset();
  status_.reset();
  digest_.reset();
  fw_.reset();
  fw_ = std::make_unique<sim::Firmware>(&nv_);
  fw_->SetBootMode(0x12);
  sim::peers::bootpolicy::PublishCapsule(*fw_, b.bytes);
  std::vector<uint8_t> config(139, 0);
  fw_->variables().Put(u"VirellSecurityConfig", gSecurityConfig, 7, config);
  EFI_HANDLE image = nullptr;
  ASSERT_EQ(fw_->LoadHostImage("bootpolicy", &image), EFI_SUCCESS);
  ASSERT_EQ(fw_->StartImage(image), EFI_SUCCESS);
  Handler *h = nullptr;
  ASSERT_EQ(fw_->BootServices()->LocateProtocol(&gBootEventHandler, nullptr, (VOID **)&h), EFI_SUCCESS);
  EXPECT_THROW(h->Dispatch(0x10015, 1, 0, 0), sim::BootEnded);
}

} // namespace
