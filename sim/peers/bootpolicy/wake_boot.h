// The platform's wake boot service (WOL_BOOT_PROTOCOL {0B7646A4-6B44-4332-8588-C8998117F2EF}),
// which boots from the network after a LAN wake, and the CMOS wake mark the platform sets: bit 2
// of upper-bank CMOS register 0x55. The service records every RequestBoot.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/core/firmware.h"
#include "sim/core/faults.h"

namespace sim::bootpolicy {

inline constexpr EFI_GUID gWakeBootProtocolGuid = {
    0x0b7646a4, 0x6b44, 0x4332, {0x85, 0x88, 0xc8, 0x99, 0x81, 0x17, 0xf2, 0xef}};
inline constexpr uint8_t kWakeCmosRegister = 0x55; // upper bank
inline constexpr uint8_t kWakeCmosLanBit = 0x04;

// Sets the mark as the platform does after a wake by a network packet.
void MarkLanWake(Machine &machine);

class WakeBoot {
public:
  // Slot 2 is RequestBoot(device path, u64 0, data or null, u32 data size, u32 0); it takes no
  // interface pointer, so the service of the boot that runs answers it.
  struct Interface {
    void *slot0;
    void *slot1;
    EFI_STATUS(EFIAPI *RequestBoot)
    (EFI_DEVICE_PATH_PROTOCOL *path, UINTN reserved, VOID *data, UINT32 size, UINT32 flags);
  };
  static_assert(sizeof(Interface) == 24, "wake boot service layout");

  struct Request {
    std::string path_text;     // "(null)" for no path
    std::vector<uint8_t> path; // up to and including the end node
    bool path_ends = false;    // an end-of-path node was found
    bool data_null = true;
    std::vector<uint8_t> data; // DataSize bytes at the data pointer
    uint32_t data_size = 0;
    uint64_t reserved = 0;
    uint32_t flags = 0;
    EFI_STATUS status = EFI_SUCCESS;
  };

  explicit WakeBoot(Firmware &fw);
  ~WakeBoot();
  WakeBoot(const WakeBoot &) = delete;
  WakeBoot &operator=(const WakeBoot &) = delete;

  Interface *protocol() {
    return &iface_;
  }
  ServiceFaults &faults() {
    return faults_;
  } // member: RequestBoot
  EFI_HANDLE Install();
  const std::vector<Request> &requests() const {
    return requests_;
  }

  EFI_STATUS RequestBoot(EFI_DEVICE_PATH_PROTOCOL *path, UINTN reserved, VOID *data, UINT32 size, UINT32 flags);
  // The return address of the call in progress, for the trace.
  void SetCaller(const void *return_address) {
    caller_ = return_address;
  }

private:
  Firmware &fw_;
  Interface iface_;
  std::vector<Request> requests_;
  const void *caller_ = nullptr;
  ServiceFaults faults_;
};

// A record as the wake boot variable "VWO" holds it: u64 N, N path bytes, u64 M, M data bytes.
std::vector<uint8_t> WakeBootRecord(const std::vector<uint8_t> &path, const std::vector<uint8_t> &data);
// One line: "path TEXT (N bytes), data M bytes: HEX", or what is wrong with it.
std::string WakeBootRecordText(const std::vector<uint8_t> &record);

} // namespace sim::bootpolicy
