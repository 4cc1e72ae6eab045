// The SMM lock-box service: save and set-attributes requests over SMM Communication.
#include "sim/services/lock_box.h"

#include <cstring>

#include "sim/core/firmware.h"

namespace sim::services {
namespace {} // namespace

const EFI_GUID gSmmCommunicationGuid = {0xc68ed8e2, 0x9dc6, 0x4cbd, {0x9d, 0x94, 0xdb, 0x65, 0xac, 0xc5, 0xc3, 0x32}};
const EFI_GUID gLockBoxCommunicationGuid = {
    0x2a3cfebd, 0x27e8, 0x4d0a, {0x8b, 0x79, 0xd6, 0x88, 0xc2, 0xa3, 0xe1, 0xc0}};

LockBoxService::LockBoxService() {
  // Communicate casts the interface pointer back to Wrap, so proto must stay its first field.
  wrap_.proto.Communicate = Communicate;
  wrap_.self = this;
}

// Until this has run there is no firmware to ask about allocations, and Readable refuses every
// address.
EFI_HANDLE LockBoxService::Install(Firmware &fw) {
  fw_ = &fw;
  return fw.InstallProtocol(nullptr, gSmmCommunicationGuid, protocol());
}

namespace {
// These names are the keys under which FailCommand and Serve meet in faults_. Commands other than
// the two served share "other", so failing one of them fails them all.
const char *CommandName(uint32_t command) {
  return command == kLockBoxSave ? "save" : command == kLockBoxSetAttributes ? "set-attributes" : "other";
}
} // namespace

void LockBoxService::FailCommand(uint32_t command, EFI_STATUS status) {
  faults_.Fail(CommandName(command), status);
}

const LockBoxService::Box *LockBoxService::Find(const EFI_GUID &guid) const {
  for (const Box &b : boxes_) {
    if (GuidEq(b.guid, guid)) {
      return &b;
    }
  }
  return nullptr;
}

// The service copies only from memory the firmware handed out: a bad address is refused as it
// would be by a handler that checks its buffers lie outside SMRAM.
bool LockBoxService::Readable(uint64_t address, uint64_t length) const {
  // The last test catches a range that wraps past the top of the address space.
  if (fw_ == nullptr || address == 0 || length == 0 || address + length < address) {
    return false;
  }
  for (const Allocation &a : fw_->LiveAllocations()) {
    uint64_t base = (uint64_t)(uintptr_t)a.Address;
    // The range must fit within one allocation. With base 0x1000 and size 0x100, address 0x10C0
    // takes length 0x40, which ends exactly at the limit, but not 0x41.
    if (address >= base && address + length <= base + a.Size) {
      return true;
    }
  }
  return false;
}

EFI_STATUS EFIAPI LockBoxService::Communicate(CONST EFI_SMM_COMMUNICATION_PROTOCOL *This, VOID *CommBuffer,
                                              UINTN *CommSize) {
  LockBoxService *self = reinterpret_cast<const Wrap *>(This)->self;
  if (CommBuffer == nullptr || CommSize == nullptr || *CommSize < sizeof(EFI_SMM_COMMUNICATE_HEADER)) {
    return EFI_INVALID_PARAMETER;
  }
  return self->Serve((uint8_t *)CommBuffer, *CommSize);
}

// The payload starts at byte 24, after the GUID and the message length. In it come the command at
// 0, data length at 4, status at 8, box GUID at 16 and the command's own fields from 32. Errors in
// the outer header are returned directly and not logged.
EFI_STATUS LockBoxService::Serve(uint8_t *buffer, size_t size) {
  EFI_GUID header;
  std::memcpy(&header, buffer, sizeof(header));
  uint64_t message = Get64(buffer + 16);
  if (!GuidEq(header, gLockBoxCommunicationGuid)) {
    return EFI_NOT_FOUND; // no handler for it
  }
  // Sixteen bytes are the least that hold the status answer writes. A buffer of 100 bytes allows a
  // message of at most 76.
  if (message < 16 || message > size - 24) {
    return EFI_BAD_BUFFER_SIZE;
  }
  uint8_t *p = buffer + 24;
  Request r{};
  r.command = Get32(p);
  uint32_t data_length = Get32(p + 4);
  // Once the envelope is accepted, the outcome travels in the buffer: the call itself returns
  // success even for a refused request.
  auto answer = [&](EFI_STATUS s) {
    std::memcpy(p + 8, &s, sizeof(s));
    r.status = s;
    requests_.push_back(r);
    return EFI_SUCCESS;
  };
  // Bounding data_length by the message, itself bounded by the buffer, is what lets the later
  // length tests protect the reads.
  if (data_length > message || data_length < 16 + 16) {
    return answer(EFI_INVALID_PARAMETER);
  }
  std::memcpy(&r.guid, p + 16, sizeof(r.guid));
  // What was asked is kept even when the request is refused.
  if (r.command == kLockBoxSave && data_length >= 48) {
    r.address = Get64(p + 32);
    r.length = Get64(p + 40);
  } else if (r.command == kLockBoxSetAttributes && data_length >= 40) {
    r.attributes = Get64(p + 32);
  }
  if (EFI_STATUS injected; faults_.Failing(CommandName(r.command), &injected)) {
    return answer(injected);
  }
  switch (r.command) {
  case kLockBoxSave: {
    if (data_length < 48) {
      return answer(EFI_INVALID_PARAMETER);
    }
    // A second save under the same GUID keeps the first copy, so a GUID has one box at most.
    if (Find(r.guid) != nullptr) {
      return answer(EFI_ALREADY_STARTED);
    }
    if (!Readable(r.address, r.length)) {
      return answer(EFI_ACCESS_DENIED);
    }
    Box b;
    b.guid = r.guid;
    b.address = r.address;
    const uint8_t *src = (const uint8_t *)(uintptr_t)r.address;
    b.data.assign(src, src + r.length);
    boxes_.push_back(std::move(b));
    return answer(EFI_SUCCESS);
  }
  case kLockBoxSetAttributes: {
    if (data_length < 40) {
      return answer(EFI_INVALID_PARAMETER);
    }
    // Bit 0 is the one attribute accepted: 3 is refused, and 0 clears what was set, since the
    // value replaces the old one.
    if ((r.attributes & ~kLockBoxRestoreInPlace) != 0) {
      return answer(EFI_INVALID_PARAMETER);
    }
    for (Box &b : boxes_) {
      if (GuidEq(b.guid, r.guid)) {
        b.attributes = r.attributes;
        return answer(EFI_SUCCESS);
      }
    }
    return answer(EFI_NOT_FOUND);
  }
  default:
    return answer(EFI_UNSUPPORTED);
  }
}

} // namespace sim::services
