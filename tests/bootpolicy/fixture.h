// A small platform for the boot policy driver: the host firmware, the boot manager peers, and the
// real driver image booted in it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include "bootpolicy/bootpolicy.h"
#include "sim/peers/bootpolicy/boot_manager.h"
#include "sim/core/firmware.h"
#include "uefi/protocol/arch.h"

namespace bptest {

using sim::bootpolicy::BootEventCall;
using sim::bootpolicy::BootManager;
using sim::bootpolicy::MemoryType;

inline const EFI_GUID kPolicyVariable = POLICY_VARIABLE_GUID;
inline const EFI_GUID kMemoryTypeGuid = EFI_MEMORY_TYPE_INFORMATION_GUID;
inline const EFI_GUID kPlatformStateHob = PLATFORM_STATE_HOB_GUID;
inline const EFI_GUID kVariableWrite = EFI_VARIABLE_WRITE_ARCH_PROTOCOL_GUID;
inline constexpr const char16_t *kRecordName = u"LastMemoryMapInfomation";
inline constexpr const char16_t *kMtiName = u"MemoryTypeInformation";

struct Layout {
  bool hook_service = true;            // BOOT_HOOK_PROTOCOL there before the driver loads
  bool variable_write = true;          // EFI_VARIABLE_WRITE_ARCH_PROTOCOL there before the driver loads
  std::optional<bool> platform_state = false;  // the HOB and its drop request; nullopt: no HOB
  bool no_live_table = false;          // nullopt live keeps the core's own table
  std::optional<std::vector<MemoryType>> live = std::vector<MemoryType>{{3, 40}, {4, 900}, {5, 60}, {6, 70}};
  std::optional<std::vector<MemoryType>> boot_start = std::vector<MemoryType>{{3, 30}, {4, 800}, {5, 50}, {6, 60}};
};

class PolicyBoot : public ::testing::Test {
 protected:
  // Builds the platform and starts the driver; variables put in nv before stay.
  void Start(const Layout &s = Layout()) {
    Prepare(s);
    LoadDriver();
  }
  // Builds the platform without the driver (a boot before is ended first).
  void Prepare(const Layout &s = Layout()) {
    bm_.reset();
    fw_.reset();
    fw_ = std::make_unique<sim::Firmware>(&nv_);
    bm_ = std::make_unique<BootManager>(*fw_);
    if (s.hook_service) bm_->InstallHookService();
    if (!s.variable_write) bm_->WithholdVariableWrite();
    if (s.platform_state) {
      std::vector<uint8_t> d = sim::bootpolicy::PlatformStateHobData(*s.platform_state);
      fw_->AddGuidHob(kPlatformStateHob, d.data(), d.size());
    }
    if (s.live) bm_->InstallMemoryTypeTable(*s.live);
    if (s.no_live_table) bm_->RemoveMemoryTypeTable();
    if (s.boot_start) sim::bootpolicy::AddBootStartHob(*fw_, *s.boot_start);
  }
  void LoadDriver() {
    EFI_HANDLE image = nullptr;
    ASSERT_EQ(fw_->LoadHostImage("bootpolicy", &image), EFI_SUCCESS);
    ASSERT_EQ(fw_->StartImage(image), EFI_SUCCESS);
  }

  // Whatever a test did, the driver kept no pool and the core saw no misuse (TPL, events, frees).
  void TearDown() override {
    if (!fw_) return;
    EXPECT_EQ(fw_->LiveBytes("bootpolicy"), 0u);
    for (const sim::TraceRecord *r : fw_->trace().Problems()) ADD_FAILURE() << r->Text();
  }

  uint64_t Send(uint32_t code, uint32_t phase, EFI_TPL tpl = TPL_APPLICATION) {
    BootEventCall c;
    c.code = code;
    c.phase = phase;
    c.tpl = tpl;
    return bm_->Send(c).result;
  }

  void PutVar(const char16_t *name, const EFI_GUID &guid, const std::vector<uint8_t> &bytes, UINT32 attributes = 3) {
    if (fw_) {
      fw_->variables().Put(name, guid, attributes, bytes);
    } else {
      nv_.Put({name, guid, attributes, bytes});
    }
  }
  void PutRecord(const std::vector<uint8_t> &bytes, UINT32 attributes = 3) {
    PutVar(kRecordName, kPolicyVariable, bytes, attributes);
  }
  std::optional<std::vector<uint8_t>> Var(const char16_t *name, const EFI_GUID &guid, UINT32 *attributes = nullptr) {
    if (fw_) return fw_->variables().Get(name, guid, attributes);
    const sim::Variable *v = nv_.Find(name, guid);
    if (!v) return std::nullopt;
    if (attributes) *attributes = v->Attributes;
    return v->Data;
  }
  size_t WritesOf(const char16_t *name) {
    return fw_->trace().Find("SetVariable", "Name", sim::Narrow(name)).size();
  }

  sim::NvStore nv_;
  std::unique_ptr<sim::Firmware> fw_;
  std::unique_ptr<BootManager> bm_;
};

}  // namespace bptest
