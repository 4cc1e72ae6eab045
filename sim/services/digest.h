// The platform's digest service: DIGEST_PROTOCOL {73E47354-B0C5-4E00-A714-9D0D5A4FDBFD}, one
// member, Digest(This, Data, Size, Result), that writes the 32-byte SHA-256 of the data. The
// hash comes from OpenSSL's libcrypto.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "sim/core/faults.h"
#include "uefi/tables.h"

namespace sim {
class Firmware;
}
namespace sim::platform {
class Platform;
}

namespace sim::services {

extern const EFI_GUID gDigestProtocolGuid;

using Digest32 = std::array<uint8_t, 32>;
Digest32 Sha256(const void *data, size_t size);
std::string DigestText(const Digest32 &d); // 64 lowercase hex digits

struct DigestConfig {
  bool present = true;
  MemberFaults faults; // Digest
};

class DigestService {
public:
  struct Call {
    size_t size = 0;
    EFI_STATUS status = EFI_SUCCESS;
    Digest32 result{};
  };
  DigestService(Firmware &fw, DigestConfig config);
  ~DigestService();
  DigestService(const DigestService &) = delete;
  DigestService &operator=(const DigestService &) = delete;
  void Install();
  const std::vector<Call> &calls() const {
    return calls_;
  }

  EFI_STATUS Digest(const void *data, size_t size, uint8_t *result);

private:
  // The interface (its one member) and, after it, the service it belongs to.
  struct Wrap {
    void *digest;
    DigestService *self;
  };
  static EFI_STATUS EFIAPI DigestThunk(void *This, const VOID *Data, UINTN Size, UINT8 *Result);
  Firmware &fw_;
  DigestConfig config_;
  Wrap protocol_{};
  std::vector<Call> calls_;
};

// Whether the platform's digest service answered a call of the boot that ran last.
bool PlatformDigestAnswered(platform::Platform &p);

} // namespace sim::services
