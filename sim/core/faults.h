// Fault injection, one mechanism for the core and every model: a rule makes a named member
// (a protocol member of a model, or a core service such as "AllocatePool") answer a status
// instead of working, either on every call or on the Nth call counted from when the rule was
// set (and the count - 1 calls after it). A rule may be narrowed to one subject: the variable,
// image or protocol GUID a call is about.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "uefi/base.h"

namespace sim {

class MemberFaults {
public:
  // Every call of `member` (about `subject`, when one is given) answers `status`.
  void Fail(const std::string &member, EFI_STATUS status, const std::string &subject = "");
  // The nth call from now (1 = the next) and the count - 1 after it answer `status`.
  void FailNth(const std::string &member, uint64_t nth, uint64_t count, EFI_STATUS status,
               const std::string &subject = "");
  // Every call of `member` from now asks `decide` (with the call number, 1 = the next call)
  // whether it fails: for a caller that must act at the very moment of the call.
  using Decider = std::function<bool(uint64_t call, EFI_STATUS *status)>;
  void Ask(const std::string &member, Decider decide);
  // Removes the rules of a member (of every subject).
  void Remove(const std::string &member);
  void Clear() {
    rules_.clear();
  }
  bool Empty() const {
    return rules_.empty();
  }

  // One call of `member` about `subject`: counts it against every matching rule and answers
  // whether it fails (and with which status). The newest matching rule wins.
  bool Failing(const std::string &member, EFI_STATUS *status, std::string_view subject = {}) const;

private:
  struct Rule {
    std::string member;
    std::string subject; // "" matches every call of the member
    uint64_t first = 0;  // 0: every call; else the call number (from the rule) that fails first
    uint64_t count = 1;
    EFI_STATUS status = EFI_SUCCESS;
    Decider decide; // when set, it answers instead of first and count
    mutable uint64_t seen = 0;
  };
  std::vector<Rule> rules_;
};

// The services of a model keep their member faults here; the name reads well at call sites.
using ServiceFaults = MemberFaults;

// The core's own faults: member faults under the core's service names, plus protocols made
// absent for every lookup.
class Faults {
public:
  // Names of the core services that can be made to fail.
  static constexpr const char *kPool = "AllocatePool";
  static constexpr const char *kPages = "AllocatePages";
  static constexpr const char *kVariableWrite = "SetVariable";
  static constexpr const char *kImageLoad = "LoadImage";
  static constexpr const char *kProtocolLookup = "LocateProtocol";
  static constexpr const char *kEventCreation = "CreateEvent";
  static constexpr const char *kProtocolInstall = "InstallProtocolInterface";
  static constexpr const char *kProtocolOpen = "OpenProtocol";
  static constexpr const char *kProtocolHandle = "HandleProtocol";
  static constexpr const char *kVariableNames = "GetNextVariableName";

  // Fails the nth AllocatePool call from now (1 = the next one) with `status`. Buffers the core
  // itself hands out (LocateHandleBuffer, ProtocolsPerHandle, ...) are not counted.
  void FailPoolAllocation(unsigned nth, EFI_STATUS status = EFI_OUT_OF_RESOURCES);
  // Fails every (nth == 0) or only the nth matching write of a variable, counting from now.
  void FailVariableWrite(std::u16string_view name, const EFI_GUID &guid, unsigned nth = 0,
                         EFI_STATUS status = EFI_DEVICE_ERROR);
  // Fails every page allocation from now while set.
  void FailPageAllocations(bool on, EFI_STATUS status = EFI_OUT_OF_RESOURCES);
  // Fails LoadImage of the image of that name.
  void FailImageLoad(const std::string &name, EFI_STATUS status = EFI_SECURITY_VIOLATION);
  // Fails the nth LocateProtocol from now (of one protocol, or of any when guid is null).
  void FailProtocolLookup(unsigned nth, const EFI_GUID *guid = nullptr, EFI_STATUS status = EFI_NOT_FOUND);
  // Fails the nth CreateEvent / CreateEventEx from now.
  void FailEventCreation(unsigned nth, EFI_STATUS status = EFI_OUT_OF_RESOURCES);
  // Fails the nth protocol installation from now (of one protocol, or of any when guid is null),
  // through InstallProtocolInterface or InstallMultipleProtocolInterfaces.
  void FailProtocolInstall(unsigned nth, const EFI_GUID *guid = nullptr, EFI_STATUS status = EFI_OUT_OF_RESOURCES);
  // Makes a protocol absent for every lookup; installations are still recorded.
  void HideProtocol(const EFI_GUID &guid);
  void ShowProtocol(const EFI_GUID &guid);
  bool Hidden(const EFI_GUID &guid) const;
  void Clear();
  // The rules behind the named services, for descriptions and tests that name them directly.
  MemberFaults &members() {
    return members_;
  }

  // Used by the core.
  bool TakePoolFailure(EFI_STATUS *status);
  bool TakeVariableWriteFailure(std::u16string_view name, const EFI_GUID &guid, EFI_STATUS *status);
  bool PageFailure(EFI_STATUS *status) const;
  bool ImageLoadFailure(const std::string &name, EFI_STATUS *status) const;
  bool ProtocolLookupFailure(const EFI_GUID &guid, EFI_STATUS *status) const;
  bool EventCreationFailure(EFI_STATUS *status) const;
  bool ProtocolInstallFailure(const EFI_GUID &guid, EFI_STATUS *status) const;
  bool ProtocolOpenFailure(const EFI_GUID &guid, EFI_STATUS *status) const;
  bool ProtocolHandleFailure(const EFI_GUID &guid, EFI_STATUS *status) const;
  bool VariableNamesFailure(EFI_STATUS *status) const;

  // The subject text of a variable ("Name:GUID") and of a protocol (its GUID).
  static std::string VariableSubject(std::u16string_view name, const EFI_GUID &guid);
  static std::string GuidSubject(const EFI_GUID &guid);

private:
  MemberFaults members_;
  std::vector<EFI_GUID> hidden_;
};

} // namespace sim
