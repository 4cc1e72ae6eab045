// A small platform for the boot policy driver: the host firmware, the boot manager peers, and the
// real driver image booted in it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include "sim/peers/bootpolicy/boot_manager.h"
#include "sim/core/firmware.h"
#include "uefi/protocol/arch.h"

namespace bptest {

using sim::bootpolicy::BootEventCall;
using sim::bootpolicy::BootManager;
using sim::bootpolicy::MemoryType;

// The values the driver must use, spelled here on their own: a wrong byte in the driver's header
// must not become the expected value too.
inline const EFI_GUID gPolicyVariable = {0x2A4DC6B7, 0x41F5, 0x45DD, {0xB4, 0x6F, 0x2D, 0xD3, 0x34, 0xC1, 0xCF, 0x65}};
inline const EFI_GUID gMemoryTypeGuid = {0x4C19049F, 0x4137, 0x4DD3, {0x9C, 0x10, 0x8B, 0x97, 0xA8, 0x3F, 0xFD, 0xFA}};
inline const EFI_GUID gPlatformStateHob = {
    0x96832F80, 0xE7CA, 0x4826, {0x88, 0x43, 0xE2, 0xA5, 0xA6, 0xE8, 0xAF, 0x08}};
inline const EFI_GUID gVariableWrite = {0x6441F818, 0x6362, 0x4E44, {0xB5, 0x70, 0x7D, 0xBA, 0x31, 0xDD, 0x24, 0x53}};
inline const EFI_GUID gBootEventHandlerProtocol = {
    0xEEA190F0, 0x962F, 0x11E0, {0xAA, 0x80, 0x08, 0x00, 0x20, 0x0C, 0x9A, 0x66}};
inline const EFI_GUID gBootEventHandlerId = {
    0x6A628EFE, 0x3682, 0x4FDC, {0xA3, 0x1E, 0xC6, 0x35, 0xBD, 0xF1, 0x8C, 0xC8}};
inline const EFI_GUID gGroup10011Phase2 = {
    0x0488A1A3, 0x7E69, 0x417D, {0x87, 0xA0, 0x33, 0x95, 0xD7, 0xD2, 0x42, 0x0F}};
inline const EFI_GUID gGroup10021Phase2 = {
    0xC40B40E7, 0xE2FC, 0x47FD, {0xAE, 0xB2, 0x7B, 0x2D, 0xF1, 0x3E, 0x41, 0x43}};
inline const EFI_GUID gGroup10030Phase1 = {
    0xDD154194, 0x05AE, 0x4CE2, {0x8E, 0x87, 0x85, 0x21, 0x17, 0x29, 0x23, 0x91}};
inline const EFI_GUID gGroup10020Phase2 = {
    0x2CEACF61, 0x9532, 0x4A0A, {0x8E, 0x58, 0x2B, 0xCD, 0x0E, 0x3E, 0x2B, 0xE4}};
inline const EFI_GUID gGroup10012Phase2 = {
    0x98823AB2, 0xEABF, 0x4A69, {0x82, 0xA7, 0xD0, 0xA8, 0xE4, 0xD0, 0x13, 0x9A}};
inline const EFI_GUID gGroup10018Phase1 = {
    0x481C4F7B, 0x1021, 0x496F, {0x9C, 0x0D, 0x45, 0x63, 0x7B, 0xC6, 0xC8, 0x90}};
inline const EFI_GUID gDeferredConnectGroup = {
    0x184EDE46, 0xBD0F, 0x4479, {0xA8, 0x71, 0xCC, 0x2D, 0xCB, 0xA8, 0x65, 0xCB}};
inline constexpr UINT32 kNvBs = 0x1 | 0x2; // EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS
inline constexpr UINT32 kNvBsRt = kNvBs | 0x4;

// A memory type information array: u32 type, u32 pages per entry.
inline std::vector<uint8_t> Entries(std::initializer_list<std::pair<uint32_t, uint32_t>> list) {
  std::vector<uint8_t> out;
  for (auto [type, pages] : list) {
    for (uint32_t v : {type, pages}) {
      for (int i = 0; i < 4; i++) {
        out.push_back((uint8_t)(v >> (8 * i)));
      }
    }
  }
  return out;
}
inline constexpr const char16_t *kRecordName = u"LastMemoryMapInfomation";
inline constexpr const char16_t *kMtiName = u"MemoryTypeInformation";

struct Layout {
  bool hook_service = true;                   // BOOT_HOOK_PROTOCOL there before the driver loads
  bool variable_write = true;                 // EFI_VARIABLE_WRITE_ARCH_PROTOCOL there before the driver loads
  std::optional<bool> platform_state = false; // the HOB and its drop request; nullopt: no HOB
  bool no_live_table = false;                 // nullopt live keeps the core's own table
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
    if (s.hook_service) {
      bm_->InstallHookService();
    }
    if (!s.variable_write) {
      bm_->WithholdVariableWrite();
    }
    if (s.platform_state) {
      std::vector<uint8_t> d = sim::bootpolicy::PlatformStateHobData(*s.platform_state);
      fw_->AddGuidHob(gPlatformStateHob, d.data(), d.size());
    }
    if (s.live) {
      bm_->InstallMemoryTypeTable(*s.live);
    }
    if (s.no_live_table) {
      bm_->RemoveMemoryTypeTable();
    }
    if (s.boot_start) {
      sim::bootpolicy::AddBootStartHob(*fw_, *s.boot_start);
    }
  }
  void LoadDriver() {
    EFI_HANDLE image = nullptr;
    ASSERT_EQ(fw_->LoadHostImage("bootpolicy", &image), EFI_SUCCESS);
    ASSERT_EQ(fw_->StartImage(image), EFI_SUCCESS);
  }

  // Whatever a test did, the driver kept no pool and the core saw no misuse (TPL, events, frees).
  void TearDown() override {
    if (!fw_) {
      return;
    }
    EXPECT_EQ(fw_->LiveBytes("bootpolicy"), 0u);
    for (const sim::TraceRecord *r : fw_->trace().Problems()) {
      ADD_FAILURE() << r->Text();
    }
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
    PutVar(kRecordName, gPolicyVariable, bytes, attributes);
  }
  std::optional<std::vector<uint8_t>> Var(const char16_t *name, const EFI_GUID &guid, UINT32 *attributes = nullptr) {
    if (fw_) {
      return fw_->variables().Get(name, guid, attributes);
    }
    const sim::Variable *v = nv_.Find(name, guid);
    if (!v) {
      return std::nullopt;
    }
    if (attributes) {
      *attributes = v->Attributes;
    }
    return v->Data;
  }
  size_t WritesOf(const char16_t *name) {
    return fw_->trace().Find("SetVariable", "Name", sim::Narrow(name)).size();
  }

  sim::NvStore nv_;
  std::unique_ptr<sim::Firmware> fw_;
  std::unique_ptr<BootManager> bm_;
};

} // namespace bptest
