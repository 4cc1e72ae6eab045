// The platform peers the boot policy driver meets: the boot manager (its boot hook service with
// hooks 5 and 6 in front of two of its services, and its calls of DispatchBootEvent), the
// members of the boot event groups, the memory type information the core keeps, the platform
// state HOB, and the update trigger and variable write protocols installed when asked.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/core/core.h"
#include "sim/peers/bootpolicy/interfaces.h"
#include "sim/core/firmware.h"

namespace sim::bootpolicy {

// ---- Memory type information arrays (configuration table, HOB, variables). ----
struct MemoryType {
  uint32_t type = 0;
  uint32_t pages = 0;
  bool operator==(const MemoryType &o) const {
    return type == o.type && pages == o.pages;
  }
};
// The array's bytes; the terminator (type 15, 0 pages) is appended when asked.
std::vector<uint8_t> MemoryTypeBytes(const std::vector<MemoryType> &entries, bool terminator = true);
// Entries before the terminator, or all whole entries when there is none.
std::vector<MemoryType> MemoryTypesOf(const std::vector<uint8_t> &bytes);
std::string MemoryTypesText(const std::vector<MemoryType> &entries); // "3:40 4:400 ..."
const char *MemoryTypeName(uint32_t type);                           // "EfiBootServicesCode"

// The boot-start array as the GUID HOB of gMemoryTypeInformationGuid.
void AddBootStartHob(Firmware &fw, const std::vector<MemoryType> &entries);
// gPlatformStateHobGuid with 25 data bytes; the drop request is bit 2 of data byte 24.
std::vector<uint8_t> PlatformStateHobData(bool drop_memory_map);

// Names of the boot event groups ("BOOT_EVENT_10030_PHASE1"), or "" for another GUID.
std::string BootEventGroupName(const EFI_GUID &group);

// The path of a load option as a UEFI boot manager checks it before it boots the option: the
// description ends inside the option, FilePathListLength lies inside it too, and the list,
// walked node by node with every header and node inside it and none shorter than a header,
// reaches an end-of-entire-path node. The bytes up to and including that end node; nothing for
// a malformed option, which is never booted.
std::optional<std::vector<uint8_t>> LoadOptionPath(const std::vector<uint8_t> &option);

// ---- The boot manager. One per boot. ----
struct BootEventCall {
  uint32_t code = 0;
  uint32_t phase = 1;
  uint64_t argument = 0;
  uint32_t second = 0;
  EFI_TPL tpl = TPL_APPLICATION; // the TPL the boot manager calls at
};

struct BootEventResult {
  BootEventCall call;
  bool handler_found = false; // BOOT_EVENT_HANDLER_PROTOCOL was there
  uint64_t result = 0;
  std::vector<size_t> group_runs; // indices into group_runs() that ran inside this call
};

struct GroupRun {
  EFI_GUID group{};
  std::string member;     // the member's name
  EFI_TPL member_tpl = 0; // TPL the member was created at
  EFI_TPL ran_at = 0;     // TPL while it ran
  int dispatch = -1;      // index of the DispatchBootEvent call in progress, -1 for none
  uint64_t seq = 0;       // order among everything the boot manager records
};

struct HookRun {
  unsigned number = 0;
  bool service = false; // the real service ran (else a registered hook)
  int registration = 0; // which registration's hook ran (0 = first registered); -1 for the service
  std::vector<uint64_t> args;
  EFI_STATUS status = EFI_SUCCESS;
  uint64_t seq = 0;
};

struct HookCall {
  unsigned number = 0;
  std::vector<uint64_t> args;
  EFI_STATUS status = EFI_SUCCESS;
  bool service_ran = false;           // false when a hook ended the chain without CallNext
  EFI_TPL tpl = TPL_APPLICATION;      // the TPL the service was called at
  EFI_TPL returned = TPL_APPLICATION; // the TPL the chain left behind
};

class BootManager {
public:
  explicit BootManager(Firmware &fw);
  ~BootManager();
  BootManager(const BootManager &) = delete;
  BootManager &operator=(const BootManager &) = delete;

  Firmware &firmware() {
    return fw_;
  }

  // Boot hook service.
  EFI_HANDLE InstallHookService();
  BootHookProtocol *hook_service() {
    return &hook_protocol_.proto;
  }
  // Calls the boot-manager service of that number through its hook chain.
  // Calls the service at `tpl` (raised to it when above the TPL now, as a boot manager's caller at
  // that level would); a chain that comes back at another TPL is a problem.
  HookCall CallService(unsigned number, std::vector<uint64_t> args, EFI_TPL tpl = TPL_APPLICATION);
  size_t Registrations(unsigned number) const;
  const std::vector<HookRun> &hook_runs() const {
    return hook_runs_;
  }
  const std::vector<HookCall> &hook_calls() const {
    return hook_calls_;
  }
  // What the real services were called with.
  const std::vector<std::vector<uint64_t>> &service_calls(unsigned number) const;

  // Boot events: locates BOOT_EVENT_HANDLER_PROTOCOL and calls Dispatch at the call's TPL.
  BootEventResult Send(const BootEventCall &call);
  const std::vector<BootEventResult> &results() const {
    return results_;
  }
  int dispatch_in_progress() const {
    return dispatching_;
  }

  // A member of an event group, created with CreateEventEx at `tpl`, recording each run.
  void JoinGroup(const EFI_GUID &group, EFI_TPL tpl, const std::string &name);
  const std::vector<GroupRun> &group_runs() const {
    return group_runs_;
  }

  // The live memory type information table (configuration table gMemoryTypeInformationGuid).
  // The core keeps its own, counting the pages really in use; these put a fixed one in its place,
  // a table entry with a null pointer, or no table at all.
  void InstallMemoryTypeTable(const std::vector<MemoryType> &live, bool terminator = true);
  void InstallNullMemoryTypeTable();
  void RemoveMemoryTypeTable();
  MemoryTypeEntry *live_table() {
    return live_.empty() ? nullptr : live_.data();
  }

  // Protocols installed at the moment asked for.
  EFI_HANDLE InstallUpdateTrigger();
  // The core installs the variable write protocol at start; a platform that brings it up later
  // withholds it before the drivers load and installs it when its moment comes.
  void WithholdVariableWrite();
  void InstallVariableWrite();
  bool VariableWritePresent();

  uint64_t NextSeq() {
    return ++seq_;
  }

private:
  struct HookProtocol {
    BootHookProtocol proto;
    BootManager *owner;
  };
  struct HookRegistration {
    unsigned number;
    void *hook;
    void *context;
    int index;
  };
  struct Member {
    BootManager *owner;
    EFI_GUID group;
    EFI_TPL tpl;
    std::string name;
    EFI_EVENT event;
  };

  static EFI_STATUS EFIAPI RegisterHookThunk(BootHookProtocol *This, UINTN HookNumber, VOID *Hook, VOID *Context,
                                             VOID **Registration);
  static EFI_STATUS EFIAPI CallNextThunk(BootHookProtocol *This, VOID *Registration, UINT64 A1, UINT64 A2, UINT64 A3,
                                         UINT64 A4);
  static VOID EFIAPI MemberNotify(EFI_EVENT Event, VOID *Context);

  // Runs the chain of `number` from position `from` (0 = the newest hook).
  EFI_STATUS RunChain(unsigned number, size_t from, const uint64_t *args);
  std::vector<HookRegistration *> &Chain(unsigned number);

  Firmware &fw_;
  HookProtocol hook_protocol_;
  std::vector<std::unique_ptr<HookRegistration>> registrations_;
  std::vector<HookRegistration *> chain5_, chain6_; // newest first
  std::vector<std::vector<uint64_t>> service5_, service6_;
  std::vector<HookRun> hook_runs_;
  std::vector<HookCall> hook_calls_;
  bool service_ran_ = false;
  std::vector<BootEventResult> results_;
  int dispatching_ = -1;
  std::vector<std::unique_ptr<Member>> members_;
  std::vector<GroupRun> group_runs_;
  std::vector<MemoryTypeEntry> live_;
  uint64_t seq_ = 0;
};

} // namespace sim::bootpolicy
