// A flash-update capsule as the platform's update agent leaves it in memory: the UEFI capsule
// header, one PI firmware volume (with the signed-contents entry of its extension header when
// asked) and an FFS file holding the firmware image, either as the image file itself or as a
// package of "$TFH" flash image headers whose "Bios" region is the image. The image describes
// itself at offset 0x9E000: version characters at 18-19, build letter at 20, capability bits
// at 22. Every layout is written here from the UEFI and PI formats and the platform's own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "uefi/tables.h"

namespace sim {
class Firmware;
}

namespace sim::peers::bootpolicy {

extern const EFI_GUID gFirmwareImageFileGuid; // {6C60EE00-C316-4C95-A684-CDC7E7033311}
extern const EFI_GUID gPackagedImageFileGuid; // {F33E367F-41D2-4201-9CB7-AFA63DCCEEC9}
extern const EFI_GUID gCapsuleVendorGuid;     // {711C703F-C285-4B10-A3B0-36ECBD3C8BE2}

constexpr uint16_t kCapsuleHobType = 0x000B;
constexpr uint32_t kImageInfoOffset = 0x9E000;
constexpr size_t kSignatureDataOffset = 336; // from the extension header
constexpr size_t kSignatureDataSize = 256;

struct CapsuleImageSpec {
  std::string version = "42"; // two characters
  char build = 'W';
  uint32_t capabilities = 0x7;
  uint32_t size = 0xA0000;
};

struct CapsulePackageSpec {
  bool skip_first = false;          // a first "$TFH" whose regions add up to more than the package
  std::string region_name = "Bios"; // the name of the region that holds the image
};

struct CapsuleSpec {
  CapsuleImageSpec image;
  std::optional<CapsulePackageSpec> package; // none: the image is a file of its own
  bool signature = true;
  std::vector<uint8_t> signature_data; // 256 bytes; empty: a fixed pattern
};

struct BuiltCapsule {
  std::vector<uint8_t> bytes;
  size_t volume_offset = 0;
  size_t image_offset = 0; // in the capsule
  size_t image_size = 0;
  std::optional<size_t> signature_offset; // the 256 digested bytes, in the capsule
  size_t first_header = 0;                // package: offset of the "$TFH" that holds the image
  std::vector<uint8_t> SignatureData() const;
};

BuiltCapsule BuildCapsule(const CapsuleSpec &spec);

// Copies the capsule into pages of the boot's memory and publishes the capsule HOB for it
// (Length: `hob_length`, or the capsule's size). Returns the capsule's address.
uint64_t PublishCapsule(Firmware &fw, const std::vector<uint8_t> &bytes, std::optional<uint64_t> hob_length = {});

} // namespace sim::peers::bootpolicy
