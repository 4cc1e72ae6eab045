// The smbios section of a description: when the driver is there, what the table holds before the
// drivers, what is refused, the report and the smbios.bin that dmidecode reads.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "sim/core/firmware.h"
#include "sim/platform/platform.h"
#include "tests/common/dmidecode.h"
#include "uefi/protocol/smbios.h"

using sim::platform::Platform;
using namespace smbios_test;

namespace {

// Loads platform descriptions assembled from text fragments, boots them and compares what drivers
// can find with the report, the trace and the output files. Boot does the loading and running for
// the tests that stay in this process, and Located asks the booted firmware for the protocol. One
// test instead starts the bootsim program and passes the dump it writes to dmidecode. This
// fragment is one BIOS record, indented to sit under a section's records key.
constexpr char kBios[] = R"(
    - type: 0
      handle: 0x0000
      data: "01 02 00 f0 03 ff 80 98 09 0c 00 00 00 00 03 09 01 12 ff ff 10 00"
      strings: ["Virell", "V1.12", "06/01/2018"]
)";

// A description that does not load gives null and leaves its messages in errors without failing
// the test, so refusals can be tested with it. A run that fails is reported as a test failure, but
// the platform is still returned.
std::unique_ptr<Platform> Boot(const std::string &text, std::string *errors = nullptr) {
  sim::desc::Diagnostics diag;
  std::unique_ptr<Platform> p = Platform::LoadText(text, "test.yaml", diag);
  if (errors) {
    *errors = diag.Text();
  }
  if (!p) {
    return nullptr;
  }
  EXPECT_TRUE(p->Run()) << p->error();
  return p;
}

bool Located(Platform &p) {
  EFI_GUID guid = EFI_SMBIOS_PROTOCOL_GUID;
  void *iface = nullptr;
  return p.firmware()->BootServices()->LocateProtocol(&guid, nullptr, &iface) == EFI_SUCCESS;
}

TEST(SmbiosSection, DriverAtLoadLaterOrAbsent) {
  // Each row pairs a presence setting and a step sequence with whether the protocol ends up
  // installed and a piece of the report. The later setting appears twice because it depends on the
  // install step, while absent stays absent even with that step.
  const struct {
    const char *protocol;
    const char *sequence;
    bool located;
    const char *report;
  } cases[] = {
      {"at-load", "[]", true, "smbios: protocol 3.2, installed at load"},
      {"later", "[]", false, "smbios: protocol 3.2, never installed"},
      {"later", "[install-smbios, install-smbios]", true, "installed by the install-smbios step"},
      {"absent", "[install-smbios]", false, "smbios: protocol 3.2, absent"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.protocol) + " " + c.sequence);
    // The fragment opens with a newline and closes with one, so it can follow "records:" directly
    // and "sequence:" starts a new top-level key.
    auto p = Boot(std::string("smbios:\n  protocol: ") + c.protocol + "\n  records:" + kBios +
                  "sequence: " + c.sequence + "\n");
    ASSERT_TRUE(p);
    EXPECT_EQ(Located(*p), c.located);
    // Protocol, configuration table and dump file have to agree: a table that was not published
    // must not leave a file either.
    EXPECT_EQ(p->firmware()->FindConfigTable(SMBIOS3_TABLE_GUID) != nullptr, c.located);
    EXPECT_EQ(p->output_files().count("smbios.bin"), c.located ? 1u : 0u) << "a dump only of a published table";
    EXPECT_NE(p->ReportText().find(c.report), std::string::npos) << p->ReportText();
  }
  // Boot expects the run to succeed, so a step answering EFI_ALREADY_STARTED does not stop the
  // boot; it is just recorded as that step's result.
  auto twice = Boot(std::string("smbios:\n  protocol: later\nsequence: [install-smbios, install-smbios]\n"));
  ASSERT_TRUE(twice);
  const auto &steps = twice->boot(0).steps();
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_EQ(steps[0].result, "EFI_SUCCESS");
  EXPECT_EQ(steps[1].result, "EFI_ALREADY_STARTED");
}

TEST(SmbiosSection, RefusesBrokenStructuresWithTheirLine) {
  const struct {
    const char *what;
    const char *smbios;
    const char *error;
  } cases[] = {
      {"string reference past the set",
       "  records:\n    - {type: 0, data: \"01 02 00 f0 03\", strings: [\"Virell\"]}\n",
       "test.yaml:3: SMBIOS structure of type 0: the field at offset 0x05 refers to string 2 of 1"},
      {"handle twice", "  records:\n    - {type: 0x80, handle: 5}\n    - {type: 0x81, handle: 5}\n",
       "test.yaml:4: SMBIOS structure: handle 0x0005 is already in use"},
      {"empty string", "  records:\n    - {type: 0x80, strings: [\"\"]}\n", "test.yaml:3:"},
      {"unknown presence", "  protocol: sometimes\n", "test.yaml:2: smbios protocol is at-load, later or absent"},
      {"bad version", "  version: three\n", "test.yaml:2: smbios version is MAJOR.MINOR"},
      {"unknown key", "  tables: 1\n", "test.yaml:2:"},
      {"fail of an unknown member", "  fail: {Append: EFI_DEVICE_ERROR}\n", "test.yaml:2:"},
  };
  for (const auto &c : cases) {
    std::string errors;
    EXPECT_FALSE(Boot(std::string("smbios:\n") + c.smbios, &errors)) << c.what;
    EXPECT_NE(errors.find(c.error), std::string::npos) << c.what << ":\n" << errors;
  }
}

TEST(SmbiosSection, LaptopTableFromBootsimReadsBackThroughDmidecode) {
  SKIP_WITHOUT_DMIDECODE();
  char dir[] = "/tmp/smbios-bootsim-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  // The report on standard output is dropped; error messages still reach the test log.
  const std::string cmd =
      std::string(BIN_DIR) + "/bootsim --out " + dir + " " + SOURCE_ROOT + "/platforms/laptop.yaml > /dev/null";
  ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
  const std::string path = std::string(dir) + "/smbios.bin";
  ASSERT_EQ(access(path.c_str(), R_OK), 0) << "bootsim --out writes smbios.bin";
  const std::string out = RunDmidecode(path);
  // Removed before the checks, which need nothing but the captured text.
  std::filesystem::remove_all(dir);
  EXPECT_TRUE(MalformedMarks(out).empty()) << testing::PrintToString(MalformedMarks(out)) << "\n" << out;
  EXPECT_NE(out.find("SMBIOS 3.2.0 present."), std::string::npos) << out;
  for (const char *line :
       {"BIOS Information", "Vendor: Virell", "Version: V1.12", "Release Date: 06/01/2018", "System Information",
        "Base Board Information", "Chassis Information", "Type: Notebook", "Processor Information",
        "Version: Intel(R) Core(TM) i7-7500U CPU @ 2.70GHz", "Socket Designation: L2 Cache", "Installed Size: 512 kB",
        "OEM Strings", "System Boot Information", "End Of Table"}) {
    EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
  }
  // Type 7 is cache information, so the laptop description has to yield three cache records.
  EXPECT_EQ(TypeBlocks(out, 7).size(), 3u) << out;
}

TEST(SmbiosSection, ReportAndTraceShowWhatDriversDid) {
  // A driver stand-in: the install-smbios step wakes nobody here, so the table's own driver calls
  // are made through the protocol after the boot, as a late driver would.
  auto p = Boot(std::string("smbios:\n  fail-add: {nth: 2}\n  records:") + kBios + "sequence: []\n");
  ASSERT_TRUE(p);
  EFI_GUID guid = EFI_SMBIOS_PROTOCOL_GUID;
  EFI_SMBIOS_PROTOCOL *smbios = nullptr;
  ASSERT_EQ(p->firmware()->BootServices()->LocateProtocol(&guid, nullptr, reinterpret_cast<void **>(&smbios)),
            EFI_SUCCESS);
  // Written out with its header: type 19, length 31, handle 0, then the fields and two NULs for an
  // empty string set, 33 bytes in all. The ending address is 0x007FFFFF and the array handle
  // 0x0010, which the report prints below.
  std::vector<uint8_t> t19 = {19, 31, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0x7F, 0, 0x10, 0, 1, 0, 0,
                              0,  0,  0, 0, 0, 0, 0, 0, 0,    0,    0,    0, 0,    0, 0, 0};
  EFI_SMBIOS_HANDLE h = EFI_SMBIOS_HANDLE_PI_RESERVED;
  ASSERT_EQ(smbios->Add(smbios, nullptr, &h, reinterpret_cast<EFI_SMBIOS_TABLE_HEADER *>(t19.data())), EFI_SUCCESS);
  // The first Add stored the assigned handle in h. Without this reset the second call would ask
  // for that handle, which is taken, and could be refused for the wrong reason.
  h = EFI_SMBIOS_HANDLE_PI_RESERVED;
  EXPECT_EQ(smbios->Add(smbios, nullptr, &h, reinterpret_cast<EFI_SMBIOS_TABLE_HEADER *>(t19.data())),
            EFI_OUT_OF_RESOURCES);
  const auto adds = p->firmware()->trace().Find("SmbiosAdd");
  // The trace holds the refused call too, with the status it returned.
  ASSERT_EQ(adds.size(), 2u);
  EXPECT_EQ(adds[0]->Arg("Type"), "19");
  // The BIOS record already holds 0x0000, so the first assigned handle is 0x0001.
  EXPECT_EQ(adds[0]->Arg("Handle"), "0x0001");
  EXPECT_EQ(adds[1]->Status, EFI_OUT_OF_RESOURCES);

  sim::platform::Report report;
  // The section's report is produced here by hand, after the two calls, so that it includes what
  // they did.
  p->FindSection("smbios")->ReportBoot(p->boot(0), report);
  const std::string text = report.Text();
  // The single structure before the drivers is the BIOS record; the refused addition is counted
  // apart from the one that succeeded.
  for (const char *line : {"1 structure before the drivers, 1 added", "1 addition refused",
                           "refused: Add of a type 19 structure: EFI_OUT_OF_RESOURCES",
                           "Handle 0x0001, type 19 (Memory Array Mapped Address)",
                           "Ending Address:                              8388607 KB (0x007FFFFF)",
                           "Memory Array Handle:                         0x0010", "Partition Width:"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  }
}

} // namespace
