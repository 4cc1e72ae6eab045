// The platform's status interfaces: STATUS_INTERFACE_PROTOCOL {2846B2A8-77C8-4432-86EC-199F205D37CA}
// on one handle each. An interface starts with its kind GUID, then eight members: GetState
// (This, Index, State out) in member 3 and Probe(This) in member 7; the others are not used by
// the policies and answer EFI_UNSUPPORTED.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sim/core/faults.h"
#include "uefi/tables.h"

namespace sim {
class Firmware;
}

namespace sim::peers::bootpolicy {

extern const EFI_GUID gStatusInterfaceProtocolGuid;
extern const EFI_GUID gStatusKindAGuid; // {B2D39F58-0D08-41AF-8CA0-AF728BCC02A7}
extern const EFI_GUID gStatusKindBGuid; // {16CB32FE-532A-4AD0-9B9B-1E66359F2036}
extern const EFI_GUID gStatusKindCGuid; // {3B3E7B1F-E27E-46EC-80F7-70C88B69A377}

struct StatusInterfaceSpec {
  EFI_GUID kind{};
  std::map<uint32_t, uint32_t> state; // GetState answers by index (unlisted: 0)
  EFI_STATUS probe = EFI_SUCCESS;     // what Probe answers
  MemberFaults faults;                // GetState
};

class StatusInterfaces {
public:
  struct Call {
    size_t interface;
    std::string member;
    uint32_t index;
    EFI_STATUS status;
  };
  StatusInterfaces(Firmware &fw, std::vector<StatusInterfaceSpec> specs);
  ~StatusInterfaces();
  StatusInterfaces(const StatusInterfaces &) = delete;
  StatusInterfaces &operator=(const StatusInterfaces &) = delete;
  void Install(); // one new handle per interface, in order
  const std::vector<Call> &calls() const {
    return calls_;
  }
  const std::vector<StatusInterfaceSpec> &specs() const {
    return specs_;
  }

  EFI_STATUS GetState(size_t interface, uint32_t index, uint32_t *state);
  EFI_STATUS Probe(size_t interface);

private:
  struct Interface {
    EFI_GUID kind;
    void *members[8];
    StatusInterfaces *owner;
    size_t index;
  };
  Firmware &fw_;
  std::vector<StatusInterfaceSpec> specs_;
  std::vector<std::unique_ptr<Interface>> interfaces_;
  std::vector<Call> calls_;
};

} // namespace sim::peers::bootpolicy
