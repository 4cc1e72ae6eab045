// Flash-update capsules described field by field: the volume's files and their order, the
// header and volume fields as written, the signed-contents entry and every "$TFH" field. Each
// row boots the policy through a description and reads its verdict from the report.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/platform/platform.h"
#include "tests/common/refused.h"

namespace {

// Rollback check on, the digest asked for by a status interface of kind A, a policy requiring
// 0x5 and expecting the capsule's own digest: a capsule read right is accepted.
std::string Description(const std::string &capsule) {
  return "devices:\n  - {pci: 0x1F.0, vendor: 0x8086, id: 0x9D4E, revision: 0x21}\n"
         "variables:\n  - {name: VirellSecurityConfig, guid: SECURITY_CONFIG_VARIABLE_GUID, size: 139,\n"
         "     set: [{offset: 46, u8: 1}]}\n"
         "digest:\n  present: true\n"
         "status-interfaces:\n  - {kind: STATUS_KIND_A, state: 0x1}\n"
         "drivers: [bootpolicy]\n"
         "sequence: [load, {boot-event: {code: 0x10015, phase: 1}}]\n"
         "capsule:\n  image: {version: \"42\", build: W, capabilities: 0x7}\n"
         "  policy: {required: 0x5, digest-check: 1, digest: capsule}\n" +
         capsule;
}

struct Row {
  const char *what;
  const char *capsule; // more keys of the capsule, indented by two
  const char *verdict; // the start of the report's verdict
};

void ExpectVerdicts(const std::vector<Row> &rows) {
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    sim::desc::Diagnostics diag;
    auto p = sim::platform::Platform::LoadText(Description(row.capsule), "capsule.yaml", diag);
    ASSERT_TRUE(p) << diag.Text();
    ASSERT_TRUE(p->Run()) << p->error();
    std::string r = p->ReportText();
    size_t at = r.find("  verdict: ");
    ASSERT_NE(at, std::string::npos) << r;
    std::string verdict = r.substr(at + 11, r.find('\n', at) - at - 11);
    EXPECT_EQ(verdict.rfind(row.verdict, 0), 0u) << verdict;
    // The host firmware, reading the same bytes, comes to the same verdict.
    EXPECT_EQ(r.find("host firmware expected"), std::string::npos) << r;
  }
}

constexpr const char *kAccepted = "accepted: newer, capable and the digest matches";
constexpr const char *kNoImage = "rejected: no firmware image in the capsule";
constexpr const char *kNoSignature = "rejected: digest (never computed: no signature block)";
constexpr const char *kRollback = "rejected: rollback";

TEST(CapsuleDescription, FilesAreWalkedInOrderAndTheImageFileComesFirst) {
  ExpectVerdicts({
      {"the image file after the package is still the one used",
       "  package: {}\n"
       "  volume:\n    files:\n"
       "      - {name: F33E367F-41D2-4201-9CB7-AFA63DCCEEC9, image: {version: \"41\"}}\n"
       "      - {name: 6C60EE00-C316-4C95-A684-CDC7E7033311}\n",
       kAccepted},
      {"the first of two image files is the image",
       "  volume:\n    files:\n"
       "      - {name: 6C60EE00-C316-4C95-A684-CDC7E7033311, image: {version: \"41\"}}\n"
       "      - {name: 6C60EE00-C316-4C95-A684-CDC7E7033311}\n",
       kRollback},
      {"the package alone, behind another file",
       "  package: {}\n"
       "  volume:\n    files:\n"
       "      - {name: 01234567-89AB-CDEF-0123-456789ABCDEF, body: 16}\n"
       "      - {name: F33E367F-41D2-4201-9CB7-AFA63DCCEEC9}\n",
       kAccepted},
      {"the next file is on the next 8-byte step (a file of 43 bytes)",
       "  volume:\n    files:\n"
       "      - {name: 01234567-89AB-CDEF-0123-456789ABCDEF, body: 19}\n"
       "      - {name: 6C60EE00-C316-4C95-A684-CDC7E7033311}\n",
       kAccepted},
      {"a file of exactly its 24-byte header moves on",
       "  volume:\n    files:\n"
       "      - {name: 01234567-89AB-CDEF-0123-456789ABCDEF, body: 0, size: 24}\n"
       "      - {name: 6C60EE00-C316-4C95-A684-CDC7E7033311}\n",
       kAccepted},
      {"a file size of 23 ends the walk, though the next step would land on the image",
       "  volume:\n    files:\n"
       "      - {name: 01234567-89AB-CDEF-0123-456789ABCDEF, body: 0, size: 23}\n"
       "      - {name: 6C60EE00-C316-4C95-A684-CDC7E7033311}\n",
       kNoImage},
      {"a file size of 0 ends the walk",
       "  volume:\n    files:\n"
       "      - {name: 01234567-89AB-CDEF-0123-456789ABCDEF, body: 0, size: 0}\n"
       "      - {name: 6C60EE00-C316-4C95-A684-CDC7E7033311}\n",
       kNoImage},
      {"an image file whose size reaches past FvLength is no image",
       "  volume:\n    files:\n      - {name: 6C60EE00-C316-4C95-A684-CDC7E7033311, size: 0xFFFFFF}\n", kNoImage},
      {"a file size that skips the image file",
       "  volume:\n    files:\n"
       "      - {name: 01234567-89AB-CDEF-0123-456789ABCDEF, body: 0, size: 0x30}\n"
       "      - {name: 6C60EE00-C316-4C95-A684-CDC7E7033311}\n",
       kNoImage},
  });
}

TEST(CapsuleDescription, HeaderAndVolumeFieldsLeadToTheFirstFile) {
  // The volume follows a 32-byte capsule header; its header is 72 bytes, the extension header
  // at 72 is 592 bytes, so the one file begins at 664 and ends at 664 + 24 + 0xA0000.
  ExpectVerdicts({
      {"HeaderSize 0x40 puts the volume at 0x40", "  header-size: 0x40\n", kAccepted},
      {"HeaderSize 28 while the volume is at 32", "  header-size: 28\n", kNoImage},
      {"HeaderSize below the capsule header", "  header-size: 27\n", kNoImage},
      {"HeaderSize past the capsule", "  header-size: 0x200000\n", kNoImage},
      {"FvLength ending where the file ends", "  volume: {fv-length: 0xA02B0}\n", kAccepted},
      {"FvLength one byte short of the file", "  volume: {fv-length: 0xA02AF}\n", kNoImage},
      {"FvLength past the capsule", "  volume: {fv-length: 0xA02B1}\n", kNoImage},
      {"ExtHeaderSize 589 rounds up to the file at 664", "  volume: {ext-header-size: 589}\n", kAccepted},
      {"ExtHeaderSize 584 leads 8 bytes before the file", "  volume: {ext-header-size: 584}\n", kNoImage},
      {"ExtHeaderSize below the extension header's 20 bytes", "  volume: {ext-header-size: 19}\n", kNoImage},
      {"ExtHeaderSize past the volume", "  volume: {ext-header-size: 0xA0299}\n", kNoImage},
      {"ExtHeaderOffset 0: the first file is at HeaderLength", "  volume: {ext-header-offset: 0}\n", kNoImage},
      {"ExtHeaderOffset 80: the size read there reaches past the volume", "  volume: {ext-header-offset: 80}\n",
       kNoImage},
  });
}

TEST(CapsuleDescription, OnlyTheSignedContentsEntryIsDigested) {
  ExpectVerdicts({
      {"every field as the entry must be",
       "  signature: {entry-type: 2, format: 0F9D89E8-9259-4F76-A5AF-0C89E34023DF, cert-type: 0x0EF1,\n"
       "              cert: A7717414-C616-4977-9420-844712A735BF}\n",
       kAccepted},
      {"entry type 1", "  signature: {entry-type: 1}\n", kNoSignature},
      {"entry type 0x102", "  signature: {entry-type: 0x102}\n", kNoSignature},
      {"another format", "  signature: {format: 0F9D89E8-9259-4F76-A5AF-0C89E34023DE}\n", kNoSignature},
      {"certificate type 0x0EF0", "  signature: {cert-type: 0x0EF0}\n", kNoSignature},
      {"certificate type 0x1EF1", "  signature: {cert-type: 0x1EF1}\n", kNoSignature},
      {"another certificate", "  signature: {cert: A7717414-C616-4977-9420-844712A735BE}\n", kNoSignature},
  });
}

TEST(CapsuleDescription, FlashHeaderFieldsDecideTheBiosRegion) {
  // The package: the "$TFH" header at 0, its table at 220, the image at 0x1000 (0xA0000 bytes).
  ExpectVerdicts({
      {"the default header", "  package: {}\n", kAccepted},
      {"another signature", "  package: {signature: \"$TFh\"}\n", kNoImage},
      {"value at 8 of 239", "  package: {at-8: 239}\n", kNoImage},
      {"value at 8 of 240", "  package: {at-8: 240}\n", kAccepted},
      {"value at 8 of 4096", "  package: {at-8: 4096, at-14: 4097}\n", kAccepted},
      {"value at 8 of 4097", "  package: {at-8: 4097, at-14: 5000}\n", kNoImage},
      {"value at 14 equal to the one at 8", "  package: {at-8: 0x300, at-14: 0x300}\n", kNoImage},
      {"value at 14 one above", "  package: {at-8: 0x300, at-14: 0x301}\n", kAccepted},
      {"value at 14 below", "  package: {at-8: 0x300, at-14: 0x2FF}\n", kNoImage},
      {"254 entries", "  package: {entries: 254}\n", kAccepted},
      {"255 entries", "  package: {entries: 255}\n", kNoImage},
      {"a table offset inside the package is where the table is", "  package: {table: 0x300}\n", kAccepted},
      {"a table offset of 220", "  package: {table: 220}\n", kAccepted},
      {"a table offset below 220 falls back to header + 220", "  package: {table: 219}\n", kAccepted},
      {"a table offset at the package end falls back", "  package: {table: 0xA1000}\n", kAccepted},
      {"a table offset just inside the package is used", "  package: {table: 0xA0FF0}\n", kAccepted},
      {"regions summed larger than the package",
       "  package:\n    regions: [{name: Bios}, {name: Descriptor, offset: 0, size: 0x1001}]\n", kNoImage},
      {"regions summing to the package",
       "  package:\n    regions: [{name: Bios}, {name: Descriptor, offset: 0, size: 0x1000}]\n", kAccepted},
      {"a Bios region reaching one byte past the package", "  package:\n    regions: [{name: Bios, offset: 0x1001}]\n",
       kNoImage},
      {"a Bios region starting past the package", "  package:\n    regions: [{name: Bios, offset: 0xA1001, size: 0}]\n",
       kNoImage},
      {"two Bios regions: the first is the image",
       "  package:\n    regions: [{name: Bios}, {name: Bios, offset: 0x800, size: 0x100}]\n", kAccepted},
      {"two Bios regions: the first is too short for an image",
       "  package:\n    regions: [{name: Bios, offset: 0x800, size: 0x100}, {name: Bios}]\n", kNoImage},
      {"a Bios region past the package ends the search, a later good one is not taken",
       "  package:\n    regions: [{name: Bios, offset: 0xA0FFF, size: 2}, {name: Bios}]\n", kNoImage},
      {"the first valid header is used, the one 4096 bytes on",
       "  package: {skip-first: true, at-8: 240, regions: [{name: Bios}]}\n", kAccepted},
  });
}

TEST(CapsuleDescription, MalformedFieldsAreRefusedWithTheirLine) {
  const std::string top = "drivers: []\nsequence: []\ncapsule:\n";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"  header-size: 0x100000000\n", "bad.yaml:4:"},
      {"  volume: {fv-length: many}\n", "bad.yaml:4:"},
      {"  volume: {ext-header-offset: 0x10000}\n", "bad.yaml:4:"},
      {"  volume: {ext-header-size: -1}\n", "bad.yaml:4:"},
      {"  signature: false\n  volume: {ext-header-size: 20}\n", "bad.yaml:5:"},
      {"  volume: {files: {name: FIRMWARE_IMAGE_FILE_GUID}}\n", "bad.yaml:4:"},
      {"  volume:\n    files:\n      - {size: 24}\n", "bad.yaml:6:"},
      {"  volume:\n    files:\n      - {name: FIRMWARE_IMAGE_FILE_GUID, size: 0x1000000}\n", "bad.yaml:6:"},
      {"  volume:\n    files:\n      - {name: FIRMWARE_IMAGE_FILE_GUID, body: lots}\n", "bad.yaml:6:"},
      {"  volume:\n    files:\n      - {name: FIRMWARE_IMAGE_FILE_GUID, image: {version: \"4\"}}\n", "bad.yaml:6:"},
      {"  volume:\n    files:\n      - {name: FIRMWARE_IMAGE_FILE_GUID, checksum: 0}\n", "bad.yaml:6:"},
      {"  signature: {entry-type: 0x10000}\n", "bad.yaml:4:"},
      {"  signature: {format: 0F9D89E8-9259}\n", "bad.yaml:4:"},
      {"  signature: {cert-type: x}\n", "bad.yaml:4:"},
      {"  signature: {cert: nothing}\n", "bad.yaml:4:"},
      {"  package: {signature: \"$TF\"}\n", "bad.yaml:4:"},
      {"  package: {at-8: -1}\n", "bad.yaml:4:"},
      {"  package: {at-14: 0x100000000}\n", "bad.yaml:4:"},
      {"  package: {entries: some}\n", "bad.yaml:4:"},
      {"  package: {table: x}\n", "bad.yaml:4:"},
      {"  package: {skip-first: true, table: 0x1000}\n", "bad.yaml:4:"},
      {"  package:\n    region: Bios\n    regions: [{name: Bios}]\n", "bad.yaml:6:"},
      {"  package:\n    regions:\n      - {offset: 0x1000}\n", "bad.yaml:6:"},
      {"  package:\n    regions:\n      - {name: Bios, size: 0x100000000}\n", "bad.yaml:6:"},
  };
  for (const auto &c : cases) {
    ExpectRefused(top + c.first, c.second);
  }
}

} // namespace
