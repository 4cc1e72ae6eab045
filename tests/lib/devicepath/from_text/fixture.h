// Shared fixture of the device path tests: a counted pool behind a boot services table, and
// helpers that turn results into bytes and expected bytes from a compact hex notation.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "lib/devicepath/internal.h"
#include <cstdlib>
#include <set>

namespace dptest {

using Bytes = std::vector<uint8_t>;

// Hex notation: "01 04 16 00" bytes, "z12" twelve zero bytes, "G:8BE4DF61-93CA-11D2-AA0D-
// 00E098032B8C" the 16 bytes of that GUID in its binary layout, "end" the end-of-path node.
inline Bytes Hex(const std::string &Text) {
  Bytes out;
  size_t i = 0;
  auto hexbyte = [](const std::string &t, size_t at) { return (uint8_t)std::stoul(t.substr(at, 2), nullptr, 16); };
  while (i < Text.size()) {
    if (Text[i] == ' ') {
      i++;
      continue;
    }
    size_t j = Text.find(' ', i);
    if (j == std::string::npos) {
      j = Text.size();
    }
    std::string tok = Text.substr(i, j - i);
    i = j;
    if (tok == "end") {
      out.insert(out.end(), {0x7F, 0xFF, 0x04, 0x00});
    } else if (tok[0] == 'z') {
      out.insert(out.end(), std::stoul(tok.substr(1)), 0);
    } else if (tok.rfind("G:", 0) == 0) {
      std::string g = tok.substr(2); // 8-4-4-4-12
      for (int k : {6, 4, 2, 0}) {
        out.push_back(hexbyte(g, k));
      }
      for (int k : {11, 9}) {
        out.push_back(hexbyte(g, k));
      }
      for (int k : {16, 14}) {
        out.push_back(hexbyte(g, k));
      }
      for (int k : {19, 21, 24, 26, 28, 30, 32, 34}) {
        out.push_back(hexbyte(g, k));
      }
    } else {
      out.push_back(hexbyte(tok, 0));
    }
  }
  return out;
}

inline std::string Show(const Bytes &B) {
  static const char *digits = "0123456789ABCDEF";
  std::string s;
  for (uint8_t b : B) {
    if (!s.empty()) {
      s += ' ';
    }
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

// A pool of host heap blocks behind a boot services table: counts what is live, fails the
// nth allocation on request, and answers HandleProtocol from one handle's device path.
struct TestPool {
  std::set<void *> Live;
  unsigned FailAt = 0; // 1 = the next allocation fails
  EFI_HANDLE PathHandle = nullptr;
  EFI_DEVICE_PATH_PROTOCOL *HandlePath = nullptr;
  EFI_BOOT_SERVICES Services{};
  EFI_SYSTEM_TABLE Table{};
};
inline TestPool *gTestPool;

inline EFI_STATUS EFIAPI TestAllocatePool(EFI_MEMORY_TYPE, UINTN Size, VOID **Buffer) {
  if (gTestPool->FailAt != 0 && --gTestPool->FailAt == 0) {
    return EFI_OUT_OF_RESOURCES;
  }
  *Buffer = std::malloc(Size ? Size : 1);
  gTestPool->Live.insert(*Buffer);
  return EFI_SUCCESS;
}
inline EFI_STATUS EFIAPI TestFreePool(VOID *Buffer) {
  if (gTestPool->Live.erase(Buffer) != 1) {
    ADD_FAILURE() << "free of a block that is not live";
    return EFI_INVALID_PARAMETER;
  }
  std::free(Buffer);
  return EFI_SUCCESS;
}
inline EFI_STATUS EFIAPI TestHandleProtocol(EFI_HANDLE Handle, CONST EFI_GUID *, VOID **Interface) {
  if (Handle == nullptr || Handle != gTestPool->PathHandle) {
    return EFI_UNSUPPORTED;
  }
  *Interface = gTestPool->HandlePath;
  return EFI_SUCCESS;
}

class FromTextTest : public ::testing::Test {
protected:
  void SetUp() override {
    gTestPool = &pool;
    pool.Services.AllocatePool = TestAllocatePool;
    pool.Services.FreePool = TestFreePool;
    pool.Services.HandleProtocol = TestHandleProtocol;
    pool.Table.BootServices = &pool.Services;
    StoreFirmwareServices(nullptr, &pool.Table);
  }
  void TearDown() override {
    EXPECT_EQ(pool.Live.size(), 0u) << "pool blocks leaked";
  }

  // The whole result of DevPathFromText as bytes (by DevPathSize), freed; empty for NULL.
  Bytes Path(const std::u16string &Text) {
    return Take(DevPathFromText(Text.c_str()), TRUE);
  }
  // One node from DevNodeFromText (its Length bytes), freed; empty for NULL.
  Bytes Node(const std::u16string &Text) {
    return Take(DevNodeFromText(Text.c_str()), FALSE);
  }

  Bytes Take(EFI_DEVICE_PATH_PROTOCOL *Result, BOOLEAN WholePath) {
    if (Result == nullptr) {
      return {};
    }
    size_t size = WholePath ? DevPathSize(Result) : DevPathNodeLength(Result);
    EXPECT_NE(size, 0u);
    Bytes out((const uint8_t *)Result, (const uint8_t *)Result + size);
    PoolFree(Result);
    return out;
  }

  TestPool pool;
};

} // namespace dptest
