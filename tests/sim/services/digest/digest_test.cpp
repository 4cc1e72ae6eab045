// The digest service answers the SHA-256 of what it is handed, through its protocol member.
#include <gtest/gtest.h>

#include "sim/core/firmware.h"
#include "sim/services/digest.h"

namespace {

// Calls the digest service as a driver would, by GUID and through a protocol struct declared here
// with its single member. Three cases follow: a working service, one whose second call fails and
// one that is not present. Each has its own Firmware, so a lookup cannot find what an earlier case
// installed.
struct DigestProtocol {
  EFI_STATUS(EFIAPI *Digest)(void *This, const void *Data, UINTN Size, UINT8 *Result);
};

const EFI_GUID gDigest = {0x73e47354, 0xb0c5, 0x4e00, {0xa7, 0x14, 0x9d, 0x0d, 0x5a, 0x4f, 0xdb, 0xfd}};

TEST(DigestService, AnswersSha256OrTheFailureItWasGiven) {
  sim::Firmware fw;
  sim::services::DigestService service(fw, {});
  service.Install();
  DigestProtocol *p = nullptr;
  ASSERT_EQ(fw.BootServices()->LocateProtocol(&gDigest, nullptr, (VOID **)&p), EFI_SUCCESS);
  UINT8 out[32] = {};
  // The size 3 leaves out the NUL, so the digest is that of the three letters.
  ASSERT_EQ(p->Digest(p, "abc", 3, out), EFI_SUCCESS);
  sim::services::Digest32 d;
  std::copy(out, out + 32, d.begin());
  EXPECT_EQ(sim::services::DigestText(d), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

  sim::Firmware fw2;
  sim::services::DigestConfig broken;
  // Starting at the second call, for one call: the first and the third still succeed.
  broken.faults.FailNth("Digest", 2, 1, EFI_DEVICE_ERROR);
  sim::services::DigestService failing(fw2, broken);
  failing.Install();
  // The pointer is looked up again, as the old one belongs to the first firmware's service.
  ASSERT_EQ(fw2.BootServices()->LocateProtocol(&gDigest, nullptr, (VOID **)&p), EFI_SUCCESS);
  EXPECT_EQ(p->Digest(p, "abc", 3, out), EFI_SUCCESS);
  EXPECT_EQ(p->Digest(p, "abc", 3, out), EFI_DEVICE_ERROR);
  EXPECT_EQ(p->Digest(p, "abc", 3, out), EFI_SUCCESS);

  sim::Firmware fw3;
  sim::services::DigestConfig none;
  none.present = false;
  sim::services::DigestService absent(fw3, none);
  // Install is called here as well, but publishes nothing when the service is configured absent.
  absent.Install();
  EXPECT_EQ(fw3.BootServices()->LocateProtocol(&gDigest, nullptr, (VOID **)&p), EFI_NOT_FOUND);
}

} // namespace
