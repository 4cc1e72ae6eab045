// What a description may hold, and how a refusal reads: each one FILE:LINE and the reason.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "sim/core/firmware.h"
#include "sim/platform/platform.h"
#include "sim/services/pcd.h"

namespace {

using sim::desc::Diagnostics;
using sim::platform::Platform;

// Tests the size limits of descriptions, how refusals read, name encoding and the trace records of
// a service. Refused loads a text and returns its errors, or a fixed marker when the text is
// accepted, so that one comparison covers both outcomes. The last test needs no description: it
// ties a Pcd model to a bare Firmware and reads the trace.
std::string Refused(const std::string &text) {
  Diagnostics diag;
  std::unique_ptr<Platform> p = Platform::LoadText(text, "in.yaml", diag);
  return p ? "(taken)" : diag.Text();
}

TEST(DescriptionLimits, OversizedOrUnknownInputIsRefusedWithWhereAndWhy) {
  // The name takes 8 bytes, three characters and a NUL at two bytes each, so 65530 + 8 = 65538 is
  // over the limit, while 65528 + 8 = 65536 below just fits.
  std::string big_variable = "variables:\n  - {name: Big, size: 65530}\n";
  std::string fits = "variables:\n  - {name: Fit, size: 65528}\n"; // 8 bytes of name and NUL
  const std::pair<std::string, std::string> cases[] = {
      {big_variable, "in.yaml:2: variable \"Big\" holds 65538 bytes with its name; the store takes at most 65536"},
      {"drivers: [no-such-driver]\n", "in.yaml:1: no driver image 'no-such-driver' ("},
      {"drivers: []\nsequence:\n  - load: [gone]\n", "in.yaml:3: no driver image 'gone' ("},
      {std::string(sim::desc::kMaxDescriptionBytes + 1, '#'), "in.yaml:0: the description is larger than 16 MiB"},
  };
  for (const auto &[text, error] : cases) {
    // Cutting the text to 80 characters keeps the oversized case from flooding the failure
    // message.
    EXPECT_NE(Refused(text).find(error), std::string::npos) << text.substr(0, 80) << "\n" << Refused(text);
  }
  EXPECT_EQ(Refused(fits), "(taken)");
}

TEST(DescriptionLimits, FilesThatCannotBeReadSayWhyAndADeviceIsNotReadForever) {
  Diagnostics missing;
  EXPECT_EQ(Platform::Load("/nonexistent/laptop.yaml", missing), nullptr);
  EXPECT_NE(missing.Text().find("cannot read the file: No such file or directory"), std::string::npos)
      << missing.Text();
  Diagnostics zero;
  EXPECT_EQ(Platform::Load("/dev/zero", zero), nullptr);
  EXPECT_NE(zero.Text().find("/dev/zero:0: the description is a character device, not a regular file"),
            std::string::npos)
      << zero.Text();
}

TEST(DescriptionLimits, ALargeMappingIsReadWholeAndADuplicateAmongManyKeysIsFound) {
  std::string text = "pcd:\n  tokens:\n";
  for (int i = 0; i < 2000; ++i) {
    text += "    - {token: " + std::to_string(i) + ", type: u8, value: 1}\n";
  }
  EXPECT_EQ(Refused(text), "(taken)");
  std::string keys = "name: x\n";
  for (int i = 0; i < 3000; ++i) {
    keys += "k" + std::to_string(i) + ": 1\n";
  }
  Diagnostics diag;
  sim::desc::ParseYamlText(keys + "k1234: 2\n", "keys.yaml", diag);
  EXPECT_NE(diag.Text().find("keys.yaml:3002: duplicate key 'k1234'"), std::string::npos) << diag.Text();
}

TEST(DescriptionNames, VariableNamesAreUnicodeInTheStoreAndUtf8InTheReport) {
  Diagnostics diag;
  auto p = Platform::LoadText("drivers: []\nsequence: []\nvariables:\n  - {name: \"Größe\", u8: 1}\n", "n.yaml", diag);
  ASSERT_NE(p, nullptr) << diag.Text();
  ASSERT_TRUE(p->Run());
  ASSERT_EQ(p->nv().Count(), 1u);
  EXPECT_EQ(p->nv().All().front().Name, std::u16string(u"Größe"));
  EXPECT_NE(p->ReportText().find("\"Größe\""), std::string::npos) << p->ReportText();
  // U+00E9 becomes two bytes and U+4E2D three; the next line checks the way back.
  EXPECT_EQ(sim::Narrow(u"a\u00E9\u4E2D"), "a\xC3\xA9\xE4\xB8\xAD");
  EXPECT_EQ(sim::Wide("a\xC3\xA9\xE4\xB8\xAD"), u"a\u00E9\u4E2D");
  EXPECT_EQ(sim::Wide("\xFF"), u"\u00FF"); // not UTF-8: taken byte for byte
}

// Texts are UTF-8 and become UTF-16 with surrogate pairs: `wide:` data and variable names past
// the Basic Multilingual Plane, and back to UTF-8 in the report.
TEST(DescriptionNames, WideTextAndNamesAreUtf16WithSurrogatePairs) {
  Diagnostics diag;
  auto p = Platform::LoadText("drivers: []\nsequence: []\nvariables:\n"
                              "  - {name: \"A\U0001F600\", wide: \"\u00E9\U0001F600\"}\n",
                              "w.yaml", diag);
  ASSERT_NE(p, nullptr) << diag.Text();
  ASSERT_TRUE(p->Run());
  ASSERT_EQ(p->nv().Count(), 1u);
  const sim::Variable &v = p->nv().All().front();
  EXPECT_EQ(v.Name, std::u16string(u"A\xD83D\xDE00"));
  EXPECT_EQ(v.Data, (std::vector<uint8_t>{0xE9, 0x00, 0x3D, 0xD8, 0x00, 0xDE, 0x00, 0x00}));
  EXPECT_NE(p->ReportText().find("\"A\xF0\x9F\x98\x80\""), std::string::npos) << p->ReportText();
  EXPECT_EQ(sim::Narrow(u"\xD83D"), "\xEF\xBF\xBD"); // half a pair
  EXPECT_EQ(sim::Wide("\xF0\x9F\x98\x80"), std::u16string(u"\xD83D\xDE00"));
  EXPECT_EQ(sim::Wide("\xED\xA0\x80"), std::u16string(u"\xED\xA0\x80")); // an encoded surrogate is no UTF-8
}

// What a description may not say: a tag of a type outside the core schema, text that is not UTF-8.
TEST(DescriptionLimits, TagsOutsideTheCoreSchemaAndTextThatIsNotUtf8AreRefused) {
  const std::pair<std::string, std::string> cases[] = {
      {"name: x\nvariables:\n  - {name: V, bytes: !!binary AAEC}\n", "in.yaml:3: the YAML tag '!!binary' is not"},
      {"name: !custom x\n", "in.yaml:1: the YAML tag '!custom' is not"},
      {"name: x\nvariables: !!set\n  - {name: V, u8: 1}\n", "in.yaml:2: the YAML tag '!!set'"},
      {"name: x\n\nvariables:\n  - {name: \"\xC3\", u8: 1}\n", "in.yaml:4:"},
      {"name: x\nsequence: [\"\xED\xA0\x80\"]\n", "in.yaml:2:"},
  };
  for (const auto &[text, error] : cases) {
    EXPECT_EQ(Refused(text).rfind(error, 0), 0u) << text << "\n" << Refused(text);
  }
  EXPECT_EQ(Refused("name: !!str 42\ndrivers: !!seq []\nsequence: []\n"), "(taken)");
  EXPECT_EQ(Refused("native: {cpu-seconds: 0}\n").rfind("in.yaml:1: cpu-seconds is at least 1", 0), 0u);
  EXPECT_EQ(Refused("native: {cpu-seconds: 2}\ndrivers: []\nsequence: []\n"), "(taken)");
}

TEST(TraceRecords, AProblemFoundByAServiceHasItsCallerTimeAndHexNumbers) {
  sim::Firmware fw;
  fw.AdvanceTime(5000);
  sim::platform::Pcd pcd;
  // Connects the model to the firmware whose trace and clock the records below rely on.
  pcd.SetFirmware(&fw);
  const EFI_GUID space = {0xA1AFF049, 0xFDEB, 0x442A, {0xB3, 0x20, 0x13, 0xAB, 0x4C, 0xB7, 0x2B, 0xBC}};
  // No token has been described, and Get32 has no status to return, so the caller sees 0 and the
  // mistake shows only in the trace.
  EXPECT_EQ(pcd.pi()->Get32(&space, 0x30000), 0u);
  std::vector<const sim::TraceRecord *> problems = fw.trace().Problems();
  ASSERT_EQ(problems.size(), 1u);
  // No driver is running, so the call is put down to the platform.
  EXPECT_EQ(problems[0]->Caller, "platform");
  EXPECT_EQ(problems[0]->TimeNs, 5000u);
  EXPECT_EQ(problems[0]->Arg("token"), "0x30000");
  // A model that adds a record of its own without a caller gets the running one and the time.
  fw.AdvanceTime(2000);
  sim::TraceRecord bare;
  bare.Service = "ModelCall";
  const sim::TraceRecord &added = fw.trace().Add(bare);
  EXPECT_EQ(added.Caller, "platform");
  // 5000 and 2000 nanoseconds make 7000, the time when the record was added.
  EXPECT_EQ(added.TimeNs, 7000u);
}

// A machine short of memory: the core's record of each loaded image is pool, so once the pool
// runs out a load fails with EFI_OUT_OF_RESOURCES, the report says so and the boot goes on.
TEST(DescriptionLimits, AMachineShortOfMemoryFailsTheLoadsItCannotHoldAndBootsOn) {
  auto report = [](const std::string &text) {
    Diagnostics diag;
    std::unique_ptr<Platform> p = Platform::LoadText(text, "in.yaml", diag);
    EXPECT_NE(p, nullptr) << diag.Text();
    if (!p) {
      return std::string();
    }
    EXPECT_TRUE(p->Run()) << p->error();
    return p->ReportText();
  };
  std::string none = report("name: none left\ncore: {free-memory-kb: 0}\ndrivers: [bootpolicy]\n");
  EXPECT_NE(none.find("    1. load drivers                              0 of 1 started\n"
                      "         bootpolicy: load EFI_OUT_OF_RESOURCES (no pool left for the image)\n"),
            std::string::npos)
      << none;
  EXPECT_NE(none.find("  problems the firmware found: 0\n"), std::string::npos) << none;

  // 2,000 starts of one driver option in 64 KiB: the first ones fit, the rest are refused, and
  // the step after them still runs.
  std::string order;
  for (int i = 0; i < 2000; ++i) {
    order += "01 00 ";
  }
  const std::string options =
      "driver-images:\n  - {file: RaidDxe}\ndrivers: [bootpolicy]\n"
      "load-options:\n  - {name: Driver0001, description: RAID, path: '\\EFI\\Drivers\\RaidDxe.efi'}\n"
      "variables:\n  - {name: BootOrder, u16: [0]}\n  - {name: DriverOrder, bytes: \"" +
      order +
      "\"}\n"
      "sequence:\n  - load\n  - boot-event: {code: 0x10022, phase: 1}\n  - boot-hook: 5\n"
      "  - ready-to-boot\n";
  std::string shortage = report("name: short of memory\ncore: {free-memory-kb: 64}\n" + options);
  const std::string started = "driver image RaidDxe started",
                    refused = "LoadImage \\EFI\\Drivers\\RaidDxe.efi -> EFI_OUT_OF_RESOURCES";
  auto count = [](const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
      ++n;
    }
    return n;
  };
  EXPECT_GT(count(shortage, started), 100u) << shortage.substr(0, 3000);
  EXPECT_GT(count(shortage, refused), 100u) << shortage.substr(0, 3000);
  EXPECT_NE(shortage.find("ready-to-boot                             signalled"), std::string::npos);
  EXPECT_NE(shortage.find("  problems the firmware found: 0\n"), std::string::npos);
  // With the memory the model has, every start fits.
  std::string plenty = report("name: plenty\n" + options);
  EXPECT_EQ(count(plenty, refused), 0u);

  EXPECT_NE(Refused("core: {free-memory-kb: lots}\n").find("in.yaml:1: 'lots' is not a number"), std::string::npos);
}

} // namespace
