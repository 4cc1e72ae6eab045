// The SMM lock-box service: a refused request still shows what it asked for.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "sim/core/firmware.h"
#include "sim/services/lock_box.h"

namespace {

// {2A3CFEBD-27E8-4D0A-8B79-D688C2A3E1C0}, the lock-box handler's communication GUID.
constexpr EFI_GUID gLockBoxHandler = {0x2A3CFEBD, 0x27E8, 0x4D0A, {0x8B, 0x79, 0xD6, 0x88, 0xC2, 0xA3, 0xE1, 0xC0}};
constexpr EFI_GUID gBox = {0x12345678, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}};

// A save request: the communication header, then command 1, its length 48, the status, the
// box GUID, the address and the length of the data.
std::vector<uint8_t> SaveRequest(uint64_t address, uint64_t length) {
  std::vector<uint8_t> b(24 + 48, 0);
  std::memcpy(b.data(), &gLockBoxHandler, 16);
  uint64_t message = 48;
  std::memcpy(b.data() + 16, &message, 8);
  uint32_t command = 1, size = 48;
  std::memcpy(b.data() + 24, &command, 4);
  std::memcpy(b.data() + 28, &size, 4);
  std::memcpy(b.data() + 40, &gBox, 16);
  std::memcpy(b.data() + 56, &address, 8);
  std::memcpy(b.data() + 64, &length, 8);
  return b;
}

TEST(LockBox, ARefusedSaveKeepsTheAddressAndLengthItAskedFor) {
  sim::Firmware fw;
  sim::services::LockBoxService box;
  box.Install(fw);
  box.faults().FailNth("save", 1, 1, EFI_OUT_OF_RESOURCES);
  VOID *data = nullptr;
  ASSERT_EQ(fw.BootServices()->AllocatePool(EfiBootServicesData, 32, &data), EFI_SUCCESS);
  const uint64_t address = reinterpret_cast<uint64_t>(data);
  for (EFI_STATUS want : {EFI_OUT_OF_RESOURCES, EFI_SUCCESS}) {
    std::vector<uint8_t> request = SaveRequest(address, 32);
    UINTN size = request.size();
    ASSERT_EQ(box.protocol()->Communicate(box.protocol(), request.data(), &size), EFI_SUCCESS);
    const sim::services::LockBoxService::Request &r = box.requests().back();
    EXPECT_EQ(r.status, want);
    EXPECT_EQ(r.address, address);
    EXPECT_EQ(r.length, 32u);
  }
  EXPECT_EQ(box.boxes().size(), 1u);
}

} // namespace
