// Disk Info model: Identify copies the drive's data when the buffer holds it all.
#include "sim/devices/disk_info.h"

#include <cstring>

namespace sim::devices {

// Builds one 512-byte sector, 256 little-endian words, in which everything but word 0, the serial
// and the model stays zero.
std::vector<uint8_t> AtaIdentifyData(const std::string &model, const std::string &serial, bool atapi) {
  std::vector<uint8_t> d(512, 0);
  // Stored low byte first: 0x85C0 becomes C0 85.
  uint16_t config = atapi ? 0x85C0 : 0x0040;
  d[0] = (uint8_t)config;
  d[1] = (uint8_t)(config >> 8);
  // An ATA string: blank-padded, the first character of each pair in the word's high byte.
  auto put = [&](size_t word, size_t words, const std::string &text) {
    // The loop is bound by the field and not the text, so longer text is cut. XOR with 1 swaps
    // each pair: for the serial at word 10, character 0 lands in byte 21 and character 1 in byte
    // 20.
    for (size_t i = 0; i < words * 2; ++i) {
      char c = i < text.size() ? text[i] : ' ';
      d[word * 2 + (i ^ 1)] = (uint8_t)c;
    }
  };
  // Serial: words 10-19, 20 characters. Model: words 27-46, 40 characters.
  put(10, 10, serial);
  put(27, 20, model);
  return d;
}

// Entry points of the protocol table. Each tests This before use; only Identify reaches the
// object, the others answer with a fixed status.
struct DiskInfoAccess {
  static DiskInfo *Self(EFI_DISK_INFO_PROTOCOL *p) {
    // Valid because proto is the first member of Wrap, so both share one address.
    return reinterpret_cast<DiskInfo::Wrap *>(p)->self;
  }
  static EFI_STATUS EFIAPI Inquiry(EFI_DISK_INFO_PROTOCOL *This, VOID *, UINT32 *) {
    return This ? EFI_NOT_FOUND : EFI_INVALID_PARAMETER;
  }
  static EFI_STATUS EFIAPI Identify(EFI_DISK_INFO_PROTOCOL *This, VOID *Data, UINT32 *Size) {
    return This ? Self(This)->Identify(Data, Size) : EFI_INVALID_PARAMETER;
  }
  static EFI_STATUS EFIAPI SenseData(EFI_DISK_INFO_PROTOCOL *This, VOID *, UINT32 *, UINT8 *) {
    return This ? EFI_NOT_FOUND : EFI_INVALID_PARAMETER;
  }
  static EFI_STATUS EFIAPI WhichIde(EFI_DISK_INFO_PROTOCOL *This, UINT32 *, UINT32 *) {
    return This ? EFI_UNSUPPORTED : EFI_INVALID_PARAMETER;
  }
};

DiskInfo::DiskInfo(const EFI_GUID &interface, std::vector<uint8_t> identify) : identify_(std::move(identify)) {
  wrap_.proto = {interface, DiskInfoAccess::Inquiry, DiskInfoAccess::Identify, DiskInfoAccess::SenseData,
                 DiskInfoAccess::WhichIde};
  wrap_.self = this;
}

EFI_STATUS DiskInfo::Identify(void *data, UINT32 *size) {
  EFI_STATUS st;
  if (!size) {
    return EFI_INVALID_PARAMETER;
  }
  ++identifies_;
  if (faults_.Failing("Identify", &st)) {
    return st;
  }
  if (*size < identify_.size()) {
    *size = (UINT32)identify_.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  if (!data) {
    return EFI_INVALID_PARAMETER;
  }
  if (!identify_.empty()) {
    std::memcpy(data, identify_.data(), identify_.size());
  }
  *size = (UINT32)identify_.size();
  return EFI_SUCCESS;
}

} // namespace sim::devices
