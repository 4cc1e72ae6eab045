/*
 * Offers SHA-256 to firmware callers as an installed protocol with one member. A call enters
 * through the thunk, which finds the service behind the interface pointer, and goes on to Digest,
 * which hashes, writes the result and records the outcome. Refused calls are recorded as well,
 * both in the service's own list and in the firmware's trace.
 */
#include "sim/services/digest.h"

#include <openssl/evp.h>

#include <cstring>

#include "sim/core/firmware.h"

namespace sim::services {

const EFI_GUID gDigestProtocolGuid = {0x73e47354, 0xb0c5, 0x4e00, {0xa7, 0x14, 0x9d, 0x0d, 0x5a, 0x4f, 0xdb, 0xfd}};

Digest32 Sha256(const void *data, size_t size) {
  Digest32 out{};
  unsigned int len = 0;
  EVP_Digest(data, size, out.data(), &len, EVP_sha256(), nullptr);
  return out;
}

std::string DigestText(const Digest32 &d) {
  static const char kHex[] = "0123456789abcdef";
  std::string s;
  for (uint8_t b : d) {
    s += kHex[b >> 4];
    s += kHex[b & 15];
  }
  return s;
}

// This points at protocol_, so the cast reaches the self pointer stored after the member.
EFI_STATUS EFIAPI DigestService::DigestThunk(void *This, const VOID *Data, UINTN Size, UINT8 *Result) {
  return static_cast<Wrap *>(This)->self->Digest(Data, Size, Result);
}

DigestService::DigestService(Firmware &fw, DigestConfig config) : fw_(fw), config_(std::move(config)) {
  protocol_ = {(void *)DigestThunk, this};
}

DigestService::~DigestService() = default;

void DigestService::Install() {
  if (config_.present) {
    fw_.InstallProtocol(nullptr, gDigestProtocolGuid, &protocol_);
  }
}

EFI_STATUS DigestService::Digest(const void *data, size_t size, uint8_t *result) {
  Call c;
  c.size = size;
  EFI_STATUS failure;
  // An injected failure is tested before the arguments and leaves the result buffer untouched.
  if (config_.faults.Failing("Digest", &failure)) {
    c.status = failure;
  } else if (!data || !result) {
    c.status = EFI_INVALID_PARAMETER;
  } else {
    c.result = Sha256(data, size);
    memcpy(result, c.result.data(), c.result.size());
  }
  calls_.push_back(c);
  TraceRecord rec;
  rec.TimeNs = fw_.machine().NowNs();
  rec.Service = "Digest";
  rec.Caller = "platform";
  rec.Args = {{"Size", std::to_string(size)}};
  rec.HasStatus = true;
  rec.Status = c.status;
  fw_.trace().Add(std::move(rec));
  return c.status;
}

} // namespace sim::services
