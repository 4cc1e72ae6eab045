// Fault rules: counted per rule from the moment the rule was set.
#include "sim/core/faults.h"

#include "sim/core/firmware.h"

namespace sim {

void MemberFaults::Fail(const std::string &member, EFI_STATUS status, const std::string &subject) {
  rules_.push_back({member, subject, 0, 0, status, {}});
}

void MemberFaults::FailNth(const std::string &member, uint64_t nth, uint64_t count, EFI_STATUS status,
                           const std::string &subject) {
  rules_.push_back({member, subject, nth == 0 ? 1 : nth, count == 0 ? 1 : count, status, {}});
}

void MemberFaults::Ask(const std::string &member, Decider decide) {
  Rule r;
  r.member = member;
  r.decide = std::move(decide);
  rules_.push_back(std::move(r));
}

void MemberFaults::Remove(const std::string &member) {
  std::erase_if(rules_, [&](const Rule &r) { return r.member == member; });
}

bool MemberFaults::Failing(const std::string &member, EFI_STATUS *status, std::string_view subject) const {
  bool failing = false;
  for (const Rule &r : rules_) {
    if (r.member != member || (!r.subject.empty() && r.subject != subject)) {
      continue;
    }
    uint64_t call = ++r.seen;
    if (r.decide) {
      EFI_STATUS st = EFI_SUCCESS;
      if (r.decide(call, &st)) {
        failing = true;
        *status = st;
      }
    } else if (r.first == 0 || (call >= r.first && call - r.first < r.count)) {
      failing = true;
      *status = r.status; // the newest matching rule wins
    }
  }
  return failing;
}

std::string Faults::VariableSubject(std::u16string_view name, const EFI_GUID &guid) {
  return Narrow(name) + ":" + GuidText(guid);
}

std::string Faults::GuidSubject(const EFI_GUID &guid) {
  return GuidText(guid);
}

void Faults::FailPoolAllocation(unsigned nth, EFI_STATUS status) {
  members_.FailNth(kPool, nth, 1, status);
}

void Faults::FailVariableWrite(std::u16string_view name, const EFI_GUID &guid, unsigned nth, EFI_STATUS status) {
  // Here nth 0 does mean every write, hence Fail and not FailNth.
  if (nth == 0) {
    members_.Fail(kVariableWrite, status, VariableSubject(name, guid));
  } else {
    members_.FailNth(kVariableWrite, nth, 1, status, VariableSubject(name, guid));
  }
}

void Faults::FailPageAllocations(bool on, EFI_STATUS status) {
  // Old rules go first, so switching on twice leaves one rule with the newer status, and switching
  // off is just the removal.
  members_.Remove(kPages);
  if (on) {
    members_.Fail(kPages, status);
  }
}

void Faults::FailImageLoad(const std::string &name, EFI_STATUS status) {
  members_.Fail(kImageLoad, status, name);
}

void Faults::FailProtocolLookup(unsigned nth, const EFI_GUID *guid, EFI_STATUS status) {
  // A null GUID gives the empty subject, which matches a lookup of any protocol.
  members_.FailNth(kProtocolLookup, nth, 1, status, guid ? GuidSubject(*guid) : "");
}

void Faults::FailEventCreation(unsigned nth, EFI_STATUS status) {
  members_.FailNth(kEventCreation, nth, 1, status);
}

void Faults::FailProtocolInstall(unsigned nth, const EFI_GUID *guid, EFI_STATUS status) {
  members_.FailNth(kProtocolInstall, nth, 1, status, guid ? GuidSubject(*guid) : "");
}

void Faults::HideProtocol(const EFI_GUID &guid) {
  // Kept free of duplicates.
  if (!Hidden(guid)) {
    hidden_.push_back(guid);
  }
}

void Faults::ShowProtocol(const EFI_GUID &guid) {
  std::erase_if(hidden_, [&](const EFI_GUID &g) { return GuidEq(g, guid); });
}

bool Faults::Hidden(const EFI_GUID &guid) const {
  for (const EFI_GUID &g : hidden_) {
    if (GuidEq(g, guid)) {
      return true;
    }
  }
  return false;
}

void Faults::Clear() {
  members_.Clear();
  hidden_.clear();
}

// Pool calls come thousands of times a boot: no member name is made while no rule is set.
bool Faults::TakePoolFailure(EFI_STATUS *status) {
  return !members_.Empty() && members_.Failing(kPool, status);
}

bool Faults::TakeVariableWriteFailure(std::u16string_view name, const EFI_GUID &guid, EFI_STATUS *status) {
  return members_.Failing(kVariableWrite, status, VariableSubject(name, guid));
}

bool Faults::PageFailure(EFI_STATUS *status) const {
  return members_.Failing(kPages, status);
}

bool Faults::ImageLoadFailure(const std::string &name, EFI_STATUS *status) const {
  return members_.Failing(kImageLoad, status, name);
}

bool Faults::ProtocolLookupFailure(const EFI_GUID &guid, EFI_STATUS *status) const {
  return members_.Failing(kProtocolLookup, status, GuidSubject(guid));
}

bool Faults::ProtocolOpenFailure(const EFI_GUID &guid, EFI_STATUS *status) const {
  return members_.Failing(kProtocolOpen, status, GuidSubject(guid));
}

// HandleProtocol is the busiest service: no GUID text is made while no rule is set.
bool Faults::ProtocolHandleFailure(const EFI_GUID &guid, EFI_STATUS *status) const {
  return !members_.Empty() && members_.Failing(kProtocolHandle, status, GuidSubject(guid));
}

bool Faults::VariableNamesFailure(EFI_STATUS *status) const {
  return members_.Failing(kVariableNames, status);
}

bool Faults::EventCreationFailure(EFI_STATUS *status) const {
  return members_.Failing(kEventCreation, status);
}

bool Faults::ProtocolInstallFailure(const EFI_GUID &guid, EFI_STATUS *status) const {
  return members_.Failing(kProtocolInstall, status, GuidSubject(guid));
}

} // namespace sim
