/*
 * Turns a spec into the bytes of an update capsule, places such bytes in boot memory, and reads
 * them back independently of the builder. BuildCapsule lays out the capsule header, volume header,
 * optional signature entry and files from front to back, then fills in the lengths and checksum
 * that depend on the finished size. ReadCapsule walks the same nesting from the outside in,
 * bounding each level by the one around it, and reports the first obstacle as text. Spec overrides
 * change written fields without moving the real data, so a capsule can contradict itself on
 * purpose. PublishCapsule works on plain bytes and needs neither of the others.
 */
#include "sim/peers/bootpolicy/capsule.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "sim/core/firmware.h"

namespace sim::peers::bootpolicy {

const EFI_GUID gFirmwareImageFileGuid = {0x6c60ee00, 0xc316, 0x4c95, {0xa6, 0x84, 0xcd, 0xc7, 0xe7, 0x03, 0x33, 0x11}};
const EFI_GUID gPackagedImageFileGuid = {0xf33e367f, 0x41d2, 0x4201, {0x9c, 0xb7, 0xaf, 0xa6, 0x3d, 0xcc, 0xee, 0xc9}};
const EFI_GUID gCapsuleVendorGuid = {0x711c703f, 0xc285, 0x4b10, {0xa3, 0xb0, 0x36, 0xec, 0xbd, 0x3c, 0x8b, 0xe2}};

namespace {

// An update capsule of this platform; only its shape matters here.
const EFI_GUID gUpdateCapsuleGuid = {0x1c8e1e43, 0x5ad3, 0x4d8b, {0x9e, 0x1b, 0x5f, 0x2d, 0x1b, 0xa6, 0x3e, 0x71}};
const EFI_GUID gFirmwareFileSystem2 = {0x8c8ce578, 0x8a3d, 0x4f1c, {0x99, 0x35, 0x89, 0x61, 0x85, 0xc3, 0x2d, 0xd3}};
const EFI_GUID gVolumeName = {0x5a3bfe4e, 0x0c2d, 0x4b7e, {0x8f, 0x31, 0x62, 0x0d, 0x5c, 0x4f, 0x28, 0x19}};
// This GUID and the next equal the defaults in CapsuleSignatureFields. ReadCapsule compares
// against these copies, so changing one side alone makes a default signature go unrecognised.
const EFI_GUID gContentsSigned = {0x0f9d89e8, 0x9259, 0x4f76, {0xa5, 0xaf, 0x0c, 0x89, 0xe3, 0x40, 0x23, 0xdf}};
const EFI_GUID gRsa2048Sha256 = {0xa7717414, 0xc616, 0x4977, {0x94, 0x20, 0x84, 0x47, 0x12, 0xa7, 0x35, 0xbf}};
const EFI_GUID gHashSha256 = {0x51aa59de, 0xfdf2, 0x4ea3, {0xbc, 0x63, 0x87, 0x5f, 0xb7, 0x84, 0x2e, 0xe9}};

// A byte buffer written at absolute offsets: a write past the end extends it, and skipped bytes
// become zero. Integers are copied in host order, which matches the little-endian reads of Le only
// on a little-endian host.
class Bytes {
public:
  std::vector<uint8_t> b;
  size_t size() const {
    return b.size();
  }
  // Extends but never shrinks, and the fill reaches new bytes only. Calling it before a write
  // therefore chooses the padding value without touching earlier content.
  void Grow(size_t n, uint8_t fill = 0) {
    if (b.size() < n) {
      b.resize(n, fill);
    }
  }
  void Put(size_t at, const void *p, size_t n) {
    Grow(at + n);
    if (n) {
      memcpy(b.data() + at, p, n);
    }
  }
  void U8(size_t at, uint8_t v) {
    Put(at, &v, 1);
  }
  void U16(size_t at, uint16_t v) {
    Put(at, &v, 2);
  }
  void U32(size_t at, uint32_t v) {
    Put(at, &v, 4);
  }
  void U64(size_t at, uint64_t v) {
    Put(at, &v, 8);
  }
  void Guid(size_t at, const EFI_GUID &g) {
    Put(at, &g, 16);
  }
  void Append(const std::vector<uint8_t> &v) {
    b.insert(b.end(), v.begin(), v.end());
  }
};

// Fills the image with a repeatable pattern, then overlays the description block when all 26 bytes
// of it fit. A smaller image keeps the bare pattern, and missing version characters are written as
// zero.
std::vector<uint8_t> Image(const CapsuleImageSpec &s) {
  std::vector<uint8_t> img(s.size);
  for (size_t i = 0; i < img.size(); ++i) {
    // i * 7 alone repeats every 256 bytes, which would make all 4 KB pages identical; adding the
    // page number makes neighbouring pages differ, so a copy shifted by a page shows.
    img[i] = (uint8_t)(i * 7 + (i >> 12));
  }
  Bytes b;
  b.b = std::move(img);
  if (s.size >= kImageInfoOffset + 26) {
    size_t info = kImageInfoOffset;
    b.U8(info + 18, s.version.size() > 0 ? (uint8_t)s.version[0] : 0);
    b.U8(info + 19, s.version.size() > 1 ? (uint8_t)s.version[1] : 0);
    b.U8(info + 20, (uint8_t)s.build);
    b.U8(info + 21, 0);
    b.U32(info + 22, s.capabilities);
  }
  return b.b;
}

// One "$TFH" header at `at` with regions (offset, size, name offset) and their table at +220.
void FlashHeader(Bytes &p, size_t at, const std::vector<std::array<uint32_t, 3>> &regions) {
  p.U32(at + 0, 0x48465424); // "$TFH"
  p.U32(at + 4, 0x00010000);
  p.U32(at + 8, 0x100);  // in 240..4096
  p.U32(at + 14, 0x200); // above the one at 8
  p.U32(at + 20, (uint32_t)regions.size());
  p.U32(at + 24, 0); // no table offset: the table follows at +220
  for (size_t i = 0; i < regions.size(); ++i) {
    size_t e = at + 220 + i * 20;
    p.U32(e + 0, regions[i][0]);
    p.U32(e + 4, regions[i][1]);
    p.U32(e + 16, regions[i][2]);
  }
}

void Name(Bytes &p, size_t at, const std::string &name) {
  p.Put(at, name.c_str(), name.size() + 1);
}

// Rows of a table of `count` entries that are really written (the rest a reader finds zero).
size_t TableRows(const CapsulePackageSpec &s) {
  size_t listed = s.regions.empty() ? 2 : s.regions.size();
  return std::max(listed, (size_t)std::min<uint32_t>(s.count.value_or(0), 255));
}

// Lays out header, region table, names and image, and returns the package with the offsets of its
// image and of the header describing it. With the default spec the header is at 0, the names start
// at 0x400 and the image at 0x1000; with skip_first these become 0x1000, 0x1400 and 0x2000.
std::vector<uint8_t> Package(const std::vector<uint8_t> &image, const CapsulePackageSpec &s, size_t *image_at,
                             size_t *header_at) {
  Bytes p;
  size_t h = 0;
  if (s.skip_first) {
    // Lists a region far larger than any package: not the header to use.
    FlashHeader(p, 0, {{0x2000, 0xFFFFF000u, 0x200}});
    Name(p, 0x200, "Bios");
    // FindBios looks for headers at 4 KB steps, so the real one must sit on the next step to be
    // found after the first is passed over.
    h = 0x1000;
  }
  std::vector<CapsuleRegionSpec> regions = s.regions;
  if (regions.empty()) {
    // The second row leaves offset and size unset because the image position is not known yet;
    // they are filled in when the rows are written.
    regions = {{"Descriptor", (uint32_t)(h + 0x800), 0x100}, {s.region_name, {}, {}}};
  }
  // Names after every row the table takes (at +220, or where its offset points before the
  // image), the image on the next 4 KB boundary after them.
  size_t rows_end = h + 220 + TableRows(s) * 20;
  if (s.table >= 220 && s.table < h + 0x1000) {
    rows_end = std::max(rows_end, s.table + TableRows(s) * 20);
  }
  size_t names = std::max(h + 0x400, (rows_end + 15) / 16 * 16);
  std::vector<size_t> name_at;
  size_t n = names;
  for (const CapsuleRegionSpec &r : regions) {
    name_at.push_back(n);
    // Each name takes its length plus the terminator, rounded up to 16: "Descriptor" needs 11
    // bytes and gets 16.
    n += (r.name.size() + 1 + 15) / 16 * 16;
  }
  size_t img = std::max(h + 0x1000, (n + 0xFFF) / 0x1000 * 0x1000);
  p.Grow(img);
  p.Put(img, image.data(), image.size());
  for (size_t i = 0; i < regions.size(); ++i) {
    Name(p, name_at[i], regions[i].name);
  }
  // At most four characters are copied so a long signature cannot run into the next field; a short
  // one leaves zeros behind it.
  p.Put(h, s.signature.data(), std::min<size_t>(s.signature.size(), 4));
  p.U32(h + 4, 0x00010000);
  p.U32(h + 8, s.at8);
  p.U32(h + 14, s.at14);
  p.U32(h + 20, s.count.value_or((uint32_t)regions.size()));
  p.U32(h + 24, s.table);
  // The offset counts from the package start, not from the header, and falls back to header + 220
  // by the same test FindBios uses. An offset inside the image is honoured too: the rows are
  // written last and replace image bytes there.
  size_t table = s.table >= 220 && s.table < p.size() ? s.table : h + 220;
  for (size_t i = 0; i < regions.size(); ++i) {
    size_t e = table + i * 20;
    p.U32(e + 0, regions[i].offset.value_or((uint32_t)img));
    p.U32(e + 4, regions[i].size.value_or((uint32_t)image.size()));
    p.U32(e + 16, (uint32_t)name_at[i]);
  }
  *image_at = img;
  *header_at = h;
  return p.b;
}

// Returns the value that makes the 16-bit little-endian words add up to zero, so the checksum
// field itself must be zero during the sum. A sum of 0x1234 gives 0xEDCC, and a sum of 0 gives 0.
// An odd last byte is ignored.
uint16_t Checksum16(const uint8_t *p, size_t n) {
  uint16_t sum = 0;
  for (size_t i = 0; i + 1 < n; i += 2) {
    sum = (uint16_t)(sum + (p[i] | (p[i + 1] << 8)));
  }
  return (uint16_t)(0x10000 - sum);
}

} // namespace

// Copies the signature bytes out of the capsule, or returns nothing when it was built without a
// signature. The offset is not checked again, so bytes must not have been shortened since the
// build.
std::vector<uint8_t> BuiltCapsule::SignatureData() const {
  if (!signature_offset) {
    return {};
  }
  return std::vector<uint8_t>(bytes.begin() + *signature_offset,
                              bytes.begin() + *signature_offset + kSignatureDataSize);
}

// Writes from front to back because each part's position depends on the size of those before it.
// FvLength, the volume checksum and the capsule size come last, once every file is in place.
BuiltCapsule BuildCapsule(const CapsuleSpec &spec) {
  BuiltCapsule out;
  const uint32_t header_size = spec.header_size.value_or(32);
  Bytes c;
  c.Guid(0, gUpdateCapsuleGuid);
  c.U32(16, header_size);
  c.U32(20, 0x00050000); // persist across reset, initiate reset
  const size_t v = header_size >= 32 && header_size <= 0x10000 ? header_size : 32;
  c.Grow(v);
  out.volume_offset = v;

  // Volume header with a two-entry block map.
  const size_t kHeaderLength = 72;
  c.Guid(v + 16, gFirmwareFileSystem2);
  c.U32(v + 40, 0x4856465F); // "_FVH"
  c.U32(v + 44, 0x0004FEFF);
  c.U16(v + 48, kHeaderLength);
  c.U8(v + 55, 2);
  size_t next = kHeaderLength;
  if (spec.signature) {
    // Extension header: name, size, then one GUID-typed entry carrying the signed-contents
    // certificate (WIN_CERTIFICATE_UEFI_GUID with an RSA-2048/SHA-256 block).
    size_t e = v + kHeaderLength;
    // 572 bytes: entry header, format GUID, certificate header, hash GUID, key and signature.
    // After the 20-byte extension header the key starts at 80 and the signature at 336, which is
    // kSignatureDataOffset; the files then start at 72 + 592 = 664.
    const uint32_t kEntry = 4 + 16 + 24 + 16 + 256 + 256;
    const CapsuleSignatureFields &f = spec.signature_fields;
    c.U16(v + 52, (uint16_t)kHeaderLength);
    c.Guid(e + 0, gVolumeName);
    c.U32(e + 16, 20 + kEntry);
    c.U16(e + 20, (uint16_t)kEntry);
    c.U16(e + 22, f.entry_type);
    c.Guid(e + 24, f.format);
    c.U32(e + 40, 24 + 16 + 256 + 256);
    c.U16(e + 44, 0x0200);
    c.U16(e + 46, f.cert_type);
    c.Guid(e + 48, f.cert);
    c.Guid(e + 64, gHashSha256);
    for (size_t i = 0; i < 256; ++i) {
      c.U8(e + 80 + i, (uint8_t)(0xC0 ^ i));
    }
    std::vector<uint8_t> sig = spec.signature_data;
    // Data of any length other than 256 is replaced whole by the pattern, not padded or cut.
    if (sig.size() != kSignatureDataSize) {
      sig.assign(kSignatureDataSize, 0);
      for (size_t i = 0; i < sig.size(); ++i) {
        sig[i] = (uint8_t)(0x5A + i * 3);
      }
    }
    c.Put(e + kSignatureDataOffset, sig.data(), sig.size());
    out.signature_offset = e + kSignatureDataOffset;
    next = kHeaderLength + 20 + kEntry;
  }
  // Applied after the signature block so that it wins over the offset written there. The entry
  // itself stays where it is, and so do the files.
  if (spec.ext_header_offset) {
    c.U16(v + 52, *spec.ext_header_offset);
  }
  // Without a signature there is no extension header, and this position would fall inside the
  // first file's header.
  if (spec.ext_header_size && spec.signature) {
    c.U32(v + kHeaderLength + 16, *spec.ext_header_size);
  }
  next = (next + 7) / 8 * 8;

  // The files: by default one, the image itself or the package that holds it.
  std::vector<CapsuleFileSpec> files = spec.files;
  if (files.empty()) {
    CapsuleFileSpec f;
    f.name = spec.package ? gPackagedImageFileGuid : gFirmwareImageFileGuid;
    f.body = spec.package ? CapsuleFileSpec::Body::kPackage : CapsuleFileSpec::Body::kImage;
    files.push_back(f);
  }
  bool image_placed = false;
  for (const CapsuleFileSpec &file : files) {
    std::vector<uint8_t> image = Image(file.image.value_or(spec.image));
    std::vector<uint8_t> body;
    size_t image_in_body = 0, header_in_body = 0;
    if (file.body == CapsuleFileSpec::Body::kPackage) {
      // A file may ask for a package even when the capsule spec has none; it then gets the default
      // one.
      body = Package(image, spec.package.value_or(CapsulePackageSpec()), &image_in_body, &header_in_body);
    } else if (file.body == CapsuleFileSpec::Body::kImage) {
      body = image;
    } else {
      body.assign(file.filler, 0xA5);
    }
    // The first file where the volume's own layout puts it, each next one on an 8-byte step.
    size_t f = &file == &files.front() ? v + next : v + (c.size() - v + 7) / 8 * 8;
    // The gap before the first file belongs to the headers and is zero; gaps between files take
    // 0xFF, the value of erased flash.
    c.Grow(f, &file == &files.front() ? 0 : 0xFF);
    uint32_t file_size = file.size.value_or((uint32_t)(24 + body.size()));
    c.Guid(f, file.name);
    c.U8(f + 17, 0xAA); // file checksum not computed
    c.U8(f + 18, 0x01); // raw file
    c.U8(f + 20, (uint8_t)file_size);
    c.U8(f + 21, (uint8_t)(file_size >> 8));
    c.U8(f + 22, (uint8_t)(file_size >> 16));
    c.U8(f + 23, 0xF8);
    // The header bytes must sum to zero modulo 256 with both checksum bytes and the state byte
    // left out, so name, type and size have to be written before this loop.
    uint8_t header_sum = 0;
    for (size_t i = 0; i < 24; ++i) {
      if (i != 16 && i != 17 && i != 23) {
        header_sum = (uint8_t)(header_sum + c.b[f + i]);
      }
    }
    c.U8(f + 16, (uint8_t)(0x100 - header_sum));
    c.Put(f + 24, body.data(), body.size());
    // The reported offsets describe the first file that carries an image; filler files and later
    // images do not change them.
    if (!image_placed && file.body != CapsuleFileSpec::Body::kFiller) {
      image_placed = true;
      out.image_offset = f + 24 + image_in_body;
      out.image_size = image.size();
      out.first_header = header_in_body;
    }
  }
  c.Grow(v + (c.size() - v + 7) / 8 * 8, 0xFF);
  uint64_t fv_length = spec.fv_length.value_or(c.size() - v);
  c.U64(v + 32, fv_length);
  // The checksum covers FvLength and the extension header offset, so it goes in after both and
  // stays valid even when they are overridden.
  c.U16(v + 50, 0);
  c.U16(v + 50, Checksum16(c.b.data() + v, kHeaderLength));
  c.U32(24, (uint32_t)c.size());
  out.bytes = std::move(c.b);
  return out;
}

namespace {

// Little-endian fields of bytes already known to be there.
uint64_t Le(const std::vector<uint8_t> &b, uint64_t at, unsigned n) {
  uint64_t v = 0;
  for (unsigned i = 0; i < n; ++i) {
    v |= (uint64_t)b[at + i] << (8 * i);
  }
  return v;
}
bool GuidAt(const std::vector<uint8_t> &b, uint64_t at, const EFI_GUID &g) {
  return memcmp(b.data() + at, &g, 16) == 0;
}

// The first file of that name walking the volume at `vol` of `fv` bytes from `first`; each
// file must lie whole inside the volume and be at least its 24-byte header.
std::optional<uint64_t> FindFile(const std::vector<uint8_t> &b, uint64_t vol, uint64_t fv, uint64_t first,
                                 const EFI_GUID &name, uint64_t *size, std::string *why) {
  for (uint64_t off = first; off + 24 <= fv; off = (off + *size + 7) / 8 * 8) {
    *size = Le(b, vol + off + 20, 3);
    // Besides being malformed, a size of 0 would leave the offset unchanged and the loop would
    // never end.
    if (*size < 24) {
      *why = "a file of " + std::to_string(*size) + " bytes ends the walk";
      return std::nullopt;
    }
    if (off + *size > fv) {
      *why = "a file reaches past FvLength";
      return std::nullopt;
    }
    if (GuidAt(b, vol + off, name)) {
      return vol + off;
    }
  }
  *why = "no such file";
  return std::nullopt;
}

// The "Bios" region of the first valid "$TFH" candidate of the package at `pkg`.
std::optional<uint64_t> FindBios(const std::vector<uint8_t> &b, uint64_t pkg, uint64_t len, uint64_t *size,
                                 std::string *why) {
  for (uint64_t at = 0; at < len; at += 4096) {
    if (at + 28 > len || memcmp(b.data() + pkg + at, "$TFH", 4) != 0) {
      continue;
    }
    uint64_t bound = Le(b, pkg + at + 8, 4), count = Le(b, pkg + at + 20, 4), table = Le(b, pkg + at + 24, 4);
    if (bound < 240 || bound > 4096 || Le(b, pkg + at + 14, 4) <= bound || count >= 255) {
      continue;
    }
    if (table < 220 || table >= len) {
      table = at + 220;
    }
    if (table + count * 20 > len) {
      continue;
    }
    // Summed in 64 bits so that large 32-bit sizes cannot wrap round to a small total.
    uint64_t total = 0;
    for (uint64_t i = 0; i < count; ++i) {
      total += Le(b, pkg + table + i * 20 + 4, 4);
    }
    if (total > len) {
      continue;
    }
    for (uint64_t i = 0; i < count; ++i) {
      uint64_t e = pkg + table + i * 20, name = Le(b, e + 16, 4);
      // Five bytes are compared so that the terminator counts: a longer name starting with "Bios"
      // does not match.
      if (name + 5 > len || memcmp(b.data() + pkg + name, "Bios", 5) != 0) {
        continue;
      }
      uint64_t off = Le(b, e, 4);
      *size = Le(b, e + 4, 4);
      if (off + *size > len) {
        *why = "the first \"Bios\" region reaches past the package";
        return std::nullopt;
      }
      return pkg + off;
    }
    *why = "no \"Bios\" region";
    return std::nullopt;
  }
  *why = "no valid $TFH header";
  return std::nullopt;
}

} // namespace

// Each length is checked before anything it covers is read, and the first failure returns with a
// reason. A missing or unfamiliar signature is not a failure: the image is still reported, with
// signature left unset.
CapsuleFinding ReadCapsule(const std::vector<uint8_t> &b, uint64_t length) {
  CapsuleFinding out;
  // The claimed length may exceed the bytes really present, so the smaller of the two is the
  // limit.
  uint64_t n = std::min<uint64_t>(length, b.size());
  if (n < 28 || Le(b, 24, 4) > n) {
    out.problem = "capsule longer than its HOB";
    return out;
  }
  uint64_t header = Le(b, 16, 4), total = Le(b, 24, 4);
  if (header < 28 || header > total) {
    out.problem = "HeaderSize outside the capsule";
    return out;
  }
  const uint64_t vol = header, avail = total - header;
  if (avail < 56) {
    out.problem = "no room for a volume header";
    return out;
  }
  uint64_t fv = Le(b, vol + 32, 8), hl = Le(b, vol + 48, 2), eo = Le(b, vol + 52, 2);
  // Bounding FvLength by the capsule's 32-bit size first keeps the later 64-bit sums from
  // overflowing.
  if (fv > avail || hl < 56 || hl > fv) {
    out.problem = "FvLength or HeaderLength outside the capsule";
    return out;
  }
  uint64_t first = hl;
  if (eo != 0) {
    // An offset whose 20-byte header would not fit yields size 0, which the next test rejects.
    uint64_t es = eo + 20 <= fv ? Le(b, vol + eo + 16, 4) : 0;
    if (es < 20 || eo + es > fv) {
      out.problem = "extension header outside the volume";
      return out;
    }
    first = eo + es;
  }
  first = (first + 7) / 8 * 8;
  uint64_t file_size = 0, image_size = 0;
  std::string why;
  std::optional<uint64_t> image;
  // The whole volume is searched for a bare image file first, so one wins even when a package
  // precedes it. If both walks fail, the reason kept is the second one's.
  if (auto f = FindFile(b, vol, fv, first, gFirmwareImageFileGuid, &file_size, &why)) {
    image = *f + 24;
    image_size = file_size - 24;
  } else if (auto p = FindFile(b, vol, fv, first, gPackagedImageFileGuid, &file_size, &why)) {
    if (file_size == 24) {
      why = "an empty package";
    } else {
      image = FindBios(b, *p + 24, file_size - 24, &image_size, &why);
    }
  }
  if (!image) {
    out.problem = why;
    return out;
  }
  if (image_size < kImageInfoOffset + 26) {
    out.problem = "image too short for its description";
    return out;
  }
  out.image_info = *image + kImageInfoOffset;
  // The range test comes first because it also covers the type and GUID reads after it.
  if (eo != 0 && eo + kSignatureDataOffset + kSignatureDataSize <= fv && Le(b, vol + eo + 22, 2) == 2 &&
      GuidAt(b, vol + eo + 24, gContentsSigned) && Le(b, vol + eo + 46, 2) == 0x0EF1 &&
      GuidAt(b, vol + eo + 48, gRsa2048Sha256)) {
    out.signature = vol + eo + kSignatureDataOffset;
  }
  return out;
}

// Returns 0 and adds no HOB when the pages cannot be allocated. The size is rounded up to whole
// pages, so 4097 bytes take two.
uint64_t PublishCapsule(Firmware &fw, const std::vector<uint8_t> &bytes, std::optional<uint64_t> hob_length) {
  EFI_PHYSICAL_ADDRESS address = 0;
  UINTN pages = (bytes.size() + 4095) / 4096;
  if (EFI_ERROR(fw.BootServices()->AllocatePages(AllocateAnyPages, EfiBootServicesData, pages, &address))) {
    return 0;
  }
  if (!bytes.empty()) {
    memcpy((void *)(uintptr_t)address, bytes.data(), bytes.size());
  }
  // The HOB body is the address followed by the length. The length is passed on as given, so it
  // can differ from the number of bytes copied, the case ReadCapsule limits by the real size.
  uint64_t body[2] = {address, hob_length ? *hob_length : bytes.size()};
  fw.AddHob(kCapsuleHobType, body, sizeof body);
  return address;
}

} // namespace sim::peers::bootpolicy
