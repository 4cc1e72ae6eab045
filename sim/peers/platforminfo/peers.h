// The platform's other drivers and devices that platforminfo meets: the memory controller's
// result HOB and the memory policy, the PCH / system agent / graphics policy HOBs and the ME
// information HOB, the version record type and MEBx version protocols, the compatible revision id
// registers and the resume script decoder. The general models it meets too (PCI I/O with option
// ROMs, named drivers, the legacy video BIOS, the lock box) live in sim/devices and sim/services.
//
// Every layout here is written from what those components publish, on its own: the host firmware
// never includes driver headers, so a test comparing bytes checks the driver against an
// independent account of each format.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/devices/driver_name.h"
#include "sim/devices/legacy_bios.h"
#include "sim/devices/pci_io.h"
#include "sim/services/lock_box.h"
#include "uefi/tables.h"

namespace sim {
class Firmware;
class Machine;
} // namespace sim

namespace sim::platforminfo {

using namespace sim::devices; // the general models platforminfo meets
using namespace sim::services;

// ---- GUIDs of the platform components ----
extern const EFI_GUID gMemoryInfoHobGuid;
extern const EFI_GUID gMemoryPolicyProtocolGuid;
extern const EFI_GUID gMemoryConfigBlockGuid;
extern const EFI_GUID gVersionRecordTypeProtocolGuid;
extern const EFI_GUID gMebxVersionProtocolGuid;
extern const EFI_GUID gMeInfoHobGuid;
extern const EFI_GUID gPchPolicyHobGuid;
extern const EFI_GUID gSaPolicyHobGuid;
extern const EFI_GUID gGraphicsPolicyHobGuid;
extern const EFI_GUID gCorePcdTokenSpaceGuid;
extern const EFI_GUID gBootScriptDataLockBoxGuid;
extern const EFI_GUID gBootScriptBaseLockBoxGuid;
extern const EFI_GUID gEndOfDxeGroupGuid;
extern const EFI_GUID gDxeSmmReadyToLockGuid;
constexpr UINTN kBootScriptStateToken = 0x30000;

// ---- Memory controller results ----

constexpr uint8_t kDimmStatusPresent = 2;
constexpr uint8_t kSpdDdr3 = 0x0B, kSpdDdr4 = 0x0C, kSpdLpddr3 = 0x0F, kSpdLpddr3Alt = 0xF1;
constexpr uint8_t kSpdModuleRdimm = 1, kSpdModuleUdimm = 2, kSpdModuleSoDimm = 3, kSpdModuleSoldered = 0x0E;

// JEDEC JEP106 maker ids as the SPD stores them: bank byte (continuation count, odd parity in
// bit 7) and code byte.
struct JedecMaker {
  uint8_t bank;
  uint8_t code;
};
constexpr JedecMaker kSamsung = {0x80, 0xCE};
constexpr JedecMaker kSkHynix = {0x80, 0xAD};
constexpr JedecMaker kMicron = {0x80, 0x2C};
constexpr JedecMaker kKingston = {0x01, 0x98}; // bank 2: one continuation code, parity clear
constexpr JedecMaker kTranscend = {0x01, 0x4F};
constexpr JedecMaker kElpida = {0x02, 0xFE};

// The 29-byte SPD manufacturing block: maker (2), location, date (2), serial (4), then the part
// number, from byte 9 (DDR4 layout, 20 characters) or byte 11 (DDR3 layout, 18 characters, after
// the two CRC bytes), blank-padded.
std::array<uint8_t, 29> SpdManufacturing(JedecMaker maker, std::array<uint8_t, 4> serial, const std::string &part,
                                         bool ddr3_layout = false, uint8_t location = 0x01,
                                         std::array<uint8_t, 2> date = {0x17, 0x22});

struct DimmInfo {
  uint8_t status = 0; // kDimmStatusPresent when a module answered
  uint32_t size_mb = 0;
  uint8_t ranks = 0;
  uint8_t dram_type = kSpdDdr4;
  uint8_t module_type = kSpdModuleSoDimm;
  uint8_t bus_width = 0x03; // 64 bits, no extension
  std::array<uint8_t, 29> spd{};
};

struct MemoryInfo {
  bool socket_limit_8gb = false;
  uint16_t speed = 2133;
  std::array<uint8_t, 4> rc_version = {3, 1, 1, 0}; // memory reference code: major, minor, revision, build
  bool ecc = false;
  uint8_t vdd_index = 0;
  std::vector<uint16_t> vdd_mv = {1200};
  std::optional<uint32_t> total_mb; // default: the sum of the present modules
  std::array<DimmInfo, 4> dimm{};   // positions A0, A1, B0, B1
};
constexpr size_t kMemoryInfoSize = 808;
std::vector<uint8_t> MemoryInfoHob(const MemoryInfo &info);

// The memory policy: a table of configuration blocks whose memory configuration block carries the
// slot maps of the two channels. Installed under gMemoryPolicyProtocolGuid; the interface is the
// table itself.
class MemoryPolicy {
public:
  MemoryPolicy(uint8_t slot_map_a, uint8_t slot_map_b, bool with_config_block = true);
  void *table() {
    return bytes_.data();
  }
  const std::vector<uint8_t> &bytes() const {
    return bytes_;
  }
  EFI_HANDLE Install(Firmware &fw);

private:
  std::vector<uint8_t> bytes_;
};

// ---- Policy and information HOBs ----
std::vector<uint8_t> PchPolicyHob(bool crid);
std::vector<uint8_t> SaPolicyHob(bool crid);
std::vector<uint8_t> GraphicsPolicyHob(bool vbios_present);
struct MeFirmware {
  uint16_t major = 11, minor = 8, hotfix = 50, build = 3425;
  bool corporate = false;
};
std::vector<uint8_t> MeInfoHob(const MeFirmware &fw);

// ---- Version protocols ----
class VersionRecordType {
public:
  explicit VersionRecordType(uint8_t type) {
    bytes_[1] = type;
  }
  EFI_HANDLE Install(Firmware &fw);

private:
  std::array<uint8_t, 8> bytes_{1, 0, 0, 0, 0, 0, 0, 0};
};

// The report lines of a version record (the OEM type VERSION_RECORD_TYPE_PROTOCOL names): one
// per entry, "N. component" then the version text in quotes and the version
// Major.Minor.Revision.Build ("unset" when all ones, "build 0x..." when only the build is set).
// Empty when the record is not one (the report then shows its bytes).
std::vector<std::string> DescribeVersionRecord(const uint8_t *bytes, size_t size,
                                               const std::vector<std::string> &strings);

class MebxVersion {
public:
  MebxVersion(uint16_t major, uint16_t minor, uint16_t hotfix, uint16_t build) : fields_{major, minor, hotfix, build} {}
  EFI_HANDLE Install(Firmware &fw);

private:
  std::array<uint16_t, 4> fields_;
};

// ---- Compatible revision id registers ----

// The revision id register (offset 8) of a PCI function: reads give `revision` until `crid` is
// written, then `after_crid`; other writes are dropped, as the register is read-only.
struct CridRegister {
  uint32_t bdf;
  uint8_t revision;
  uint8_t crid;
  uint8_t after_crid;
};
void InstallCridRegister(Machine &machine, const CridRegister &reg);
constexpr uint8_t kPchCrid = 0x1D;
constexpr uint8_t kSaCrid = 0x69;

// ---- The shared resume script ----

struct ScriptState {
  uint64_t table_base = 0;
  uint32_t table_length = 0;
  uint16_t table_pages = 0;
  bool locked = false;
};
// The state the PCD token points at, read from memory.
ScriptState ReadScriptState(uint64_t address);
// One line per entry of a script table of at most `size` bytes, from its header to its
// terminator ("header version 1, length 36", "mem-write8 0xF80FA008 = 0x1D", "end"); malformed
// entries end the listing with a line saying what is wrong.
std::vector<std::string> DecodeScript(const uint8_t *table, size_t size);

} // namespace sim::platforminfo
