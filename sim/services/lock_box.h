// The SMM lock-box service behind SMM Communication: saves copies of firmware memory and keeps
// their attributes, answering each request in the communication buffer.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "sim/core/faults.h"
#include "uefi/protocol/smm_communication.h"

namespace sim {
class Firmware;
}

namespace sim::services {

extern const EFI_GUID gSmmCommunicationGuid;
extern const EFI_GUID gLockBoxCommunicationGuid;

constexpr uint32_t kLockBoxSave = 1, kLockBoxUpdate = 2, kLockBoxRestore = 3, kLockBoxSetAttributes = 4;
constexpr uint64_t kLockBoxRestoreInPlace = 1;

class LockBoxService {
public:
  struct Box {
    EFI_GUID guid;
    uint64_t address; // where the data came from (and goes back to when restored in place)
    std::vector<uint8_t> data;
    uint64_t attributes = 0;
  };
  struct Request {
    uint32_t command;
    EFI_GUID guid;
    uint64_t address = 0, length = 0, attributes = 0;
    EFI_STATUS status; // what the service wrote back
  };

  LockBoxService();
  LockBoxService(const LockBoxService &) = delete;
  LockBoxService &operator=(const LockBoxService &) = delete;
  EFI_SMM_COMMUNICATION_PROTOCOL *protocol() {
    return &wrap_.proto;
  }
  EFI_HANDLE Install(Firmware &fw);
  // Every request of this command answers `status` instead of being served.
  void FailCommand(uint32_t command, EFI_STATUS status);
  // The requests as members: "save", "set-attributes" (every call or the Nth).
  MemberFaults &faults() {
    return faults_;
  }

  const std::vector<Box> &boxes() const {
    return boxes_;
  }
  const Box *Find(const EFI_GUID &guid) const;
  const std::vector<Request> &requests() const {
    return requests_;
  }

private:
  struct Wrap {
    EFI_SMM_COMMUNICATION_PROTOCOL proto;
    LockBoxService *self;
  };
  static EFI_STATUS EFIAPI Communicate(CONST EFI_SMM_COMMUNICATION_PROTOCOL *This, VOID *CommBuffer, UINTN *CommSize);
  EFI_STATUS Serve(uint8_t *buffer, size_t size);
  bool Readable(uint64_t address, uint64_t length) const;
  Wrap wrap_;
  Firmware *fw_ = nullptr;
  std::vector<Box> boxes_;
  std::vector<Request> requests_;
  MemberFaults faults_;
};

} // namespace sim::services
