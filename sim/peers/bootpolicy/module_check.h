// The platform's wireless module check, as the boot policy driver meets it: the allow-list
// service that is handed module ids and judges the plugged card, the security status service,
// the platform configuration block whose word at 0x808 carries the verdict, and the error
// report service. Layouts and GUIDs are written here from what those drivers publish.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sim/core/faults.h"
#include "uefi/tables.h"

namespace sim {
class Firmware;
}

namespace sim::peers::bootpolicy {

extern const EFI_GUID gModuleAllowProtocolGuid;    // {4212A9D4-4A92-4BFB-B47F-2734355F54AC}
extern const EFI_GUID gSecurityStatusProtocolGuid; // {44029FA7-AB98-4506-966C-32D2DEEB2A0A}
extern const EFI_GUID gPlatformConfigProtocolGuid; // {E6F014AB-CB0E-456E-8AF7-7221EDB702F7}
extern const EFI_GUID gErrorReportProtocolGuid;    // {AF4CF576-30A9-4412-9B66-AE7E8DB1A75A}

constexpr uint32_t kModuleExtraAny = 0xFFFFFFFFu;
constexpr size_t kVerdictOffset = 0x808; // u32 in the configuration block
constexpr size_t kConfigBlockSize = 0x1000;

struct ModuleId {
  uint32_t id = 0;
  uint32_t extra = kModuleExtraAny; // kModuleExtraAny matches every second word
};

struct ModuleCheckConfig {
  // config_present false: the verdict goes to the platform configuration block another model
  // installs (or nowhere without one).
  bool allow_present = true, status_present = true, config_present = true, report_present = true;
  std::optional<ModuleId> plugged; // the card in the slot; none: no card
  std::vector<ModuleId> listed;    // modules the service accepts without being told
  // How long after it has accepted the card the service settles the verdict; nullopt: never.
  std::optional<uint64_t> verdict_delay_ns = 0;
  std::map<uint8_t, uint8_t> status; // security status bytes by index (unlisted: 0)
  bool report_halts = false;         // the error report stops the boot instead of returning
  MemberFaults faults;               // AddAllowedModule, ReportError
};

struct HandedModule {
  uint32_t slot = 0;
  ModuleId module;
  EFI_STATUS status = EFI_SUCCESS;
  uint64_t time_ns = 0;
};

struct ErrorReport {
  uint32_t type = 0, value = 0, argument3 = 0, argument4 = 0;
  std::string reporter; // image name of the handle passed
  std::string code;
  std::u16string message;
  uint64_t extra = 0;
  EFI_STATUS status = EFI_SUCCESS;
  uint64_t time_ns = 0;
};

class ModuleCheck {
public:
  ModuleCheck(Firmware &fw, ModuleCheckConfig config);
  ~ModuleCheck();
  ModuleCheck(const ModuleCheck &) = delete;
  ModuleCheck &operator=(const ModuleCheck &) = delete;

  // Installs the services that are present; the verdict timer of a listed card starts now.
  void Install();

  const ModuleCheckConfig &config() const {
    return config_;
  }
  const std::vector<HandedModule> &handed() const {
    return handed_;
  }
  const std::vector<ErrorReport> &reports() const {
    return reports_;
  }
  std::vector<uint8_t> status_reads() const {
    return status_reads_;
  }
  bool accepted() const {
    return accepted_at_.has_value();
  }
  std::optional<uint64_t> settled_at() const {
    return settled_at_;
  }
  uint32_t verdict_word() const;

  // Protocol members.
  EFI_STATUS AddAllowedModule(uint32_t slot, const void *entry);
  uint8_t ReadStatus(uint8_t index);
  EFI_STATUS ReportError(uint32_t type, uint32_t value, uint32_t a3, uint32_t a4, EFI_HANDLE reporter, const char *code,
                         const char16_t *message, void *extra);

private:
  bool Matches(const ModuleId &offered) const;
  bool Listed() const;
  uint8_t *Block() const; // where the verdict word lives, or nullptr
  void Accept();
  void Settle();
  static VOID EFIAPI SettleNotify(EFI_EVENT Event, VOID *Context);

  struct AllowProtocol {
    void *add;
    ModuleCheck *self;
  };
  struct StatusProtocol {
    void *read;
    ModuleCheck *self;
  };
  struct ReportProtocol {
    void *reserved;
    void *report;
  };

  Firmware &fw_;
  ModuleCheckConfig config_;
  AllowProtocol allow_{};
  StatusProtocol status_{};
  ReportProtocol report_{};
  std::vector<uint8_t> block_;
  void *config_protocol_[1] = {nullptr};
  EFI_EVENT timer_ = nullptr;
  std::optional<uint64_t> accepted_at_, settled_at_;
  std::vector<HandedModule> handed_;
  std::vector<ErrorReport> reports_;
  std::vector<uint8_t> status_reads_;
};

} // namespace sim::peers::bootpolicy
