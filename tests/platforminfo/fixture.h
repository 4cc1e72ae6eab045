// A small platform for booting the platforminfo host image: SMBIOS, PCD, lock box, memory HOB and
// policy, policy HOBs, version protocols and the revision id registers, each one optional.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/core/firmware.h"
#include "sim/machine/machine.h"
#include "sim/devices/console.h"
#include "sim/services/hii.h"
#include "sim/services/pcd.h"
#include "sim/peers/platforminfo/peers.h"
#include "sim/services/smbios/smbios.h"
#include "uefi/protocol/pcd.h"

namespace pinfo_test {

using namespace sim::platforminfo;

// Little-endian byte building for expected records.
struct Bytes {
  std::vector<uint8_t> b;
  // Each appender returns the object, so a record can be written as one chain in field order.
  Bytes &u8(uint8_t v) {
    b.push_back(v);
    return *this;
  }
  // The low byte goes first, and the wider forms build on this one: u32(0xC6) appends C6 00 00 00.
  Bytes &u16(uint16_t v) {
    return u8((uint8_t)v).u8((uint8_t)(v >> 8));
  }
  Bytes &u32(uint32_t v) {
    return u16((uint16_t)v).u16((uint16_t)(v >> 16));
  }
  Bytes &u64(uint64_t v) {
    return u32((uint32_t)v).u32((uint32_t)(v >> 32));
  }
  // Adds the string's own terminator only. The second zero that closes an SMBIOS string set is up
  // to the caller.
  Bytes &str(const std::string &s) {
    b.insert(b.end(), s.begin(), s.end());
    return u8(0);
  }
};

// Builds a DIMM that is present, with manufacturing data derived from the same arguments. The last
// argument to SpdManufacturing is true only for DDR3, so the type and that data stay in step.
inline DimmInfo Module(JedecMaker maker, uint32_t size_mb, std::array<uint8_t, 4> serial, const std::string &part,
                       uint8_t dram = kSpdDdr4, uint8_t module = kSpdModuleSoDimm, uint8_t ranks = 1) {
  DimmInfo d;
  d.status = kDimmStatusPresent;
  d.size_mb = size_mb;
  d.ranks = ranks;
  d.dram_type = dram;
  d.module_type = module;
  d.bus_width = 0x03;
  d.spd = SpdManufacturing(maker, serial, part, dram == kSpdDdr3);
  return d;
}

// Holds the same two modules as the laptop description in description_test.cpp, at indexes 0 and
// 2; index 1 keeps its default.
inline MemoryInfo LaptopMemory() {
  MemoryInfo m;
  m.speed = 2400;
  m.vdd_mv = {1200, 1350};
  m.vdd_index = 0;
  m.dimm[0] = Module(kSamsung, 8192, {0x3A, 0x41, 0x7C, 0x02}, "M471A1K43CB1-CRC");
  m.dimm[2] = Module(kSkHynix, 8192, {0x21, 0x9B, 0x44, 0x10}, "HMA81GS6AFR8N-UH", kSpdDdr4, kSpdModuleSoDimm, 1);
  return m;
}

// The defaults describe a platform with everything there; a test switches off or alters just what
// it is about. Load reads these values once, so changes must come before it; only the two SMBIOS
// flags are read again, by Boot.
struct Options {
  bool smbios = true;
  bool smbios_at_load = true; // else installed after the driver started
  bool pcd = true;
  bool lockbox = true;
  bool memory_hob = true;
  bool policy = true;
  bool config_block = true;
  uint8_t slot_a = 0x03, slot_b = 0x03;
  MemoryInfo memory = LaptopMemory();
  // With nullopt no VersionRecordType is installed at all.
  std::optional<uint8_t> record_type = 0xDD;
  bool pch_policy = true, pch_crid = true;
  bool sa_policy = true, sa_crid = true;
  bool graphics_policy = true, vbios_flag = true;
  std::optional<uint16_t> vbios = 0x1043; // legacy BIOS present with this version; nullopt: carry set
  // False leaves out the legacy BIOS altogether, unlike an empty vbios, which still installs it.
  bool legacy_bios = true;
  bool me_hob = true;
  MeFirmware me;
  bool mebx = true;
  uint8_t pch_revision = 0x21, pch_after = kPchCrid;
  uint8_t sa_revision = 0x08, sa_after = kSaCrid;
  uint32_t microcode = 0x000000C6;
};

class Platform {
public:
  // The peers are built in any case; the options only decide whether Load makes them visible to
  // the driver.
  explicit Platform(Options o = {}) : opt(std::move(o)), mebx_(11, 0, 0, 1205) {}

  // Everything up to and including the driver's entry point.
  EFI_STATUS Load() {
    auto &m = fw.machine();
    m.Cpu(0).microcode_revision = opt.microcode;
    InstallCridRegister(m, {sim::Bdf(0, 0x1F, 2), opt.pch_revision, kPchCrid, opt.pch_after});
    InstallCridRegister(m, {sim::Bdf(0, 0, 0), opt.sa_revision, kSaCrid, opt.sa_after});
    if (opt.memory_hob) {
      AddHob(gMemoryInfoHobGuid, MemoryInfoHob(opt.memory));
    }
    if (opt.pch_policy) {
      AddHob(gPchPolicyHobGuid, PchPolicyHob(opt.pch_crid));
    }
    if (opt.sa_policy) {
      AddHob(gSaPolicyHobGuid, SaPolicyHob(opt.sa_crid));
    }
    if (opt.graphics_policy) {
      AddHob(gGraphicsPolicyHobGuid, GraphicsPolicyHob(opt.vbios_flag));
    }
    if (opt.me_hob) {
      AddHob(gMeInfoHobGuid, MeInfoHob(opt.me));
    }
    if (opt.pcd) {
      pcd.SetFirmware(&fw);
      pcd.Define(gCorePcdTokenSpaceGuid, kBootScriptStateToken, sim::platform::Pcd::Type::kU64,
                 std::vector<uint8_t>(8, 0));
      fw.InstallProtocol(nullptr, EFI_PCD_PROTOCOL_GUID, pcd.pi());
    }
    if (opt.lockbox) {
      lockbox.Install(fw);
    }
    if (opt.policy) {
      policy = std::make_unique<MemoryPolicy>(opt.slot_a, opt.slot_b, opt.config_block);
      policy->Install(fw);
    }
    if (opt.record_type) {
      record_type = std::make_unique<VersionRecordType>(*opt.record_type);
      record_type->Install(fw);
    }
    if (opt.mebx) {
      mebx_.Install(fw);
    }
    if (opt.legacy_bios) {
      vbios = std::make_unique<LegacyVideoBios>(opt.vbios);
      vbios->Install(fw);
    }
    if (opt.smbios && opt.smbios_at_load) {
      smbios.Install(fw.BootServices());
    }
    EFI_HANDLE image = nullptr;
    EFI_STATUS s = fw.LoadHostImage("platforminfo", &image);
    if (EFI_ERROR(s)) {
      return s;
    }
    return fw.StartImage(image);
  }

  void InstallSmbios() {
    smbios.Install(fw.BootServices());
  }
  void EndOfDxe() {
    fw.SignalGroup(gEndOfDxeGroupGuid);
  }
  void ReadyToLock() {
    fw.InstallProtocol(nullptr, gDxeSmmReadyToLockGuid, nullptr);
  }
  // A normal boot: load, end of DXE, ready to lock.
  void Boot() {
    ASSERT_EQ(Load(), EFI_SUCCESS);
    if (opt.smbios && !opt.smbios_at_load) {
      InstallSmbios();
    }
    EndOfDxe();
    ReadyToLock();
  }

  // Records of one type, each as its whole bytes (formatted area and strings).
  std::vector<std::vector<uint8_t>> Records(uint8_t type) const {
    std::vector<std::vector<uint8_t>> out;
    for (const auto &r : smbios.table().Records()) {
      if (r->Type() == type) {
        out.push_back(r->bytes);
      }
    }
    return out;
  }
  // Gives the first record of the type or null. The table keeps ownership, so the pointer must not
  // outlive the record.
  const sim::smbios::Record *Find(uint8_t type) const {
    for (const auto &r : smbios.table().Records()) {
      if (r->Type() == type) {
        return r.get();
      }
    }
    return nullptr;
  }
  // 0xFFFF stands for a record that was not found.
  uint16_t HandleOf(uint8_t type) const {
    const auto *r = Find(type);
    return r ? r->handle : 0xFFFF;
  }

  uint64_t StateAddress() const {
    return pcd.Value(gCorePcdTokenSpaceGuid, kBootScriptStateToken);
  }
  ScriptState State() const {
    return ReadScriptState(StateAddress());
  }
  // The script table's bytes in use (header to terminator when closed).
  std::vector<uint8_t> ScriptBytes(size_t extra = 3) const {
    ScriptState s = State();
    if (s.table_base == 0) {
      return {};
    }
    const uint8_t *p = (const uint8_t *)(uintptr_t)s.table_base;
    return std::vector<uint8_t>(p, p + s.table_length + extra);
  }
  std::vector<std::string> Script() const {
    auto b = ScriptBytes();
    return DecodeScript(b.data(), b.size());
  }

  void AddHob(const EFI_GUID &g, const std::vector<uint8_t> &data) {
    fw.AddGuidHob(g, data.data(), data.size());
  }

  Options opt;
  sim::Firmware fw;
  sim::smbios::Service smbios;
  sim::platform::Pcd pcd;
  LockBoxService lockbox;
  // These three are created in Load because their constructors need the options; they stay null
  // when switched off.
  std::unique_ptr<MemoryPolicy> policy;
  std::unique_ptr<VersionRecordType> record_type;
  std::unique_ptr<LegacyVideoBios> vbios;

private:
  MebxVersion mebx_;
};

} // namespace pinfo_test
