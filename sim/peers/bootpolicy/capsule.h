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

// A row of the region table: the image's offset and size where not given.
struct CapsuleRegionSpec {
  std::string name;
  std::optional<uint32_t> offset; // from the package start
  std::optional<uint32_t> size;
};

struct CapsulePackageSpec {
  bool skip_first = false;          // a first "$TFH" whose regions add up to more than the package
  std::string region_name = "Bios"; // the name of the region that holds the image
  // The fields of the "$TFH" that holds the image, as written.
  std::string signature = "$TFH";
  uint32_t at8 = 0x100;                   // valid from 240 to 4096
  uint32_t at14 = 0x200;                  // valid above the one at 8
  std::optional<uint32_t> count;          // the entry count; default: the rows given
  uint32_t table = 0;                     // table offset; the table is written there when it is inside the package
  std::vector<CapsuleRegionSpec> regions; // empty: "Descriptor" and the `region_name` row of the image
};

// An FFS file of the volume. Its body is the image, the package holding it, or filler bytes.
struct CapsuleFileSpec {
  enum class Body { kImage, kPackage, kFiller };
  EFI_GUID name{};
  Body body = Body::kImage;
  uint32_t filler = 0;                   // bytes of body for kFiller
  std::optional<uint32_t> size;          // the 24-bit size as written; default 24 + the body
  std::optional<CapsuleImageSpec> image; // this file's image instead of the capsule's
};

// The signed-contents entry of the extension header, as written.
struct CapsuleSignatureFields {
  uint16_t entry_type = 2;
  EFI_GUID format = {0x0f9d89e8, 0x9259, 0x4f76, {0xa5, 0xaf, 0x0c, 0x89, 0xe3, 0x40, 0x23, 0xdf}};
  uint16_t cert_type = 0x0EF1;
  EFI_GUID cert = {0xa7717414, 0xc616, 0x4977, {0x94, 0x20, 0x84, 0x47, 0x12, 0xa7, 0x35, 0xbf}};
};

struct CapsuleSpec {
  CapsuleImageSpec image;
  std::optional<CapsulePackageSpec> package; // none: the image is a file of its own
  bool signature = true;
  std::vector<uint8_t> signature_data; // 256 bytes; empty: a fixed pattern
  CapsuleSignatureFields signature_fields;
  // Header and volume fields as written; none: what the layout gives. A HeaderSize of 32 to
  // 0x10000 pads the capsule header to it, any other leaves the volume at 32.
  std::optional<uint32_t> header_size;
  std::optional<uint64_t> fv_length;
  std::optional<uint16_t> ext_header_offset;
  std::optional<uint32_t> ext_header_size;
  std::vector<CapsuleFileSpec> files; // empty: the one file of the image or the package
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

// What a sound reader finds in capsule bytes handed over with `length`: the image's
// description block and the 256 signature bytes, each as an offset into the bytes.
struct CapsuleFinding {
  std::string problem; // empty: an image was found
  size_t image_info = 0;
  std::optional<size_t> signature;
};
CapsuleFinding ReadCapsule(const std::vector<uint8_t> &bytes, uint64_t length);

BuiltCapsule BuildCapsule(const CapsuleSpec &spec);

// Copies the capsule into pages of the boot's memory and publishes the capsule HOB for it
// (Length: `hob_length`, or the capsule's size). Returns the capsule's address.
uint64_t PublishCapsule(Firmware &fw, const std::vector<uint8_t> &bytes, std::optional<uint64_t> hob_length = {});

} // namespace sim::peers::bootpolicy
