// Descriptions: refused whole with FILE:LINE reasons, and boots run in a row over one NV store.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "sim/core/firmware.h"
#include "sim/machine/machine.h"
#include "sim/platform/platform.h"
#include "sim/devices/console.h"
#include "sim/services/hii.h"
#include "sim/services/pcd.h"

namespace {

using sim::desc::Diagnostics;
using sim::platform::Platform;

// Feeds YAML descriptions to Platform::LoadText and checks both outcomes: a null platform with
// FILE:LINE reasons in a Diagnostics, or a platform whose Run carries out the boots described.
// After Run the tests read the boots, the NV store and machine they share, and the text of the
// report. One test also registers a section of its own, MachineProbe, which looks at the machine
// as each boot starts and hands what it saw back through gSeen. The order is load, check for null,
// Run, then look at the boots.
TEST(Description, ErrorsNameTheFileAndLineAndRefuseTheWhole) {
  struct Case {
    const char *text;
    const char *error; // expected part of the first error
  } cases[] = {
      {"machine:\n  processors: 4\n  colour: blue\n", "bad.yaml:3: unknown key 'colour' in machine"},
      {"name: x\nsmbois: []\n", "bad.yaml:2: unknown section 'smbois'"},
      {"machine:\n  cmos:\n    - {bank: upper, index: 0x3D, value: 0x100}\n", "bad.yaml:3: '0x100' is out of range"},
      {"variables:\n  - {name: A, guid: not-a-guid, u8: 1}\n", "bad.yaml:2: expected a GUID"},
      {"variables:\n  - {name: A, u8: 1, text: b}\n", "bad.yaml:2: give only one of"},
      {"boots:\n  - name: one\n    sequence:\n      - jump\n", "bad.yaml:4: unknown step 'jump'"},
      {"boots:\n  - sequence:\n      - reset: lukewarm\n", "bad.yaml:3: reset is cold, warm"},
      {"boot-mode: sleepy\n", "bad.yaml:1: boot-mode is a number or one of"},
      {"machine:\n  processors: [1\n", "bad.yaml:3:"},
      {"drivers: [a]\ndrivers: [b]\n", "bad.yaml:2: duplicate key 'drivers'"},
      {"console:\n  modes: [[100, 31]]\n", "bad.yaml:2: mode 0 of a console is 80 x 25"},
      {"pcd:\n  tokens:\n    - {token: 1, type: u8, value: 256}\n", "bad.yaml:3: '256' is out of range"},
      {"hobs:\n  - {guid: EFI_GLOBAL_VARIABLE, size: 4, set: [{offset: 3, u16: 1}]}\n",
       "bad.yaml:2: set at offset 3 runs past"},
      {"block-devices:\n  - {name: d, kind: sata,\n     disk-info: scsi}\n",
       "bad.yaml:3: disk-info is true, false, ide, ahci, nvme, usb or an interface GUID"},
      {"block-devices:\n  - {name: d, kind: ide, pass-through: none}\n", "bad.yaml:2: expected true or false"},
  };
  for (const Case &c : cases) {
    // A fresh Diagnostics for each case, so that errors()[0] belongs to this text and not to the
    // case before.
    Diagnostics diag;
    std::unique_ptr<Platform> p = Platform::LoadText(c.text, "bad.yaml", diag);
    EXPECT_EQ(p, nullptr) << c.text;
    // An assertion rather than an expectation, because the next line indexes the first error.
    ASSERT_FALSE(diag.ok()) << c.text;
    // A search for a part, so a case can give just the start of a long message.
    EXPECT_NE(diag.errors()[0].find(c.error), std::string::npos) << diag.Text();
  }
}

TEST(Description, EveryErrorIsReportedNotOnlyTheFirst) {
  Diagnostics diag;
  // Three faults that do not depend on each other: a processor count of 0, a boot mode too large
  // for 32 bits and an unknown section. The count of exactly 3 also shows that none is reported
  // twice.
  auto p = Platform::LoadText("machine:\n  processors: 0\nboot-mode: 99999999999\nfoo: 1\n", "x.yaml", diag);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(diag.errors().size(), 3u) << diag.Text();
}

// A text read before gives the same platform again; one under another name, or one with an
// error, is read as if for the first time.
TEST(Description, ATextReadAgainIsTheSameDescription) {
  std::string first_syntax_error;
  // The second round reads texts that were read before, which must not change what the caller is
  // told.
  for (int round = 0; round < 2; ++round) {
    Diagnostics bad;
    EXPECT_EQ(Platform::LoadText("name: x\nfoo: [1\n", "syntax.yaml", bad), nullptr);
    EXPECT_NE(bad.Text().find("syntax.yaml:"), std::string::npos) << bad.Text();
    if (round == 0) {
      // Kept from the first round so that the second can be compared with it word for word.
      first_syntax_error = bad.Text();
    } else {
      EXPECT_EQ(bad.Text(), first_syntax_error);
    }
    Diagnostics unknown;
    // The text is the same in both rounds but the file name is not, so the message has to carry
    // the name given in this call: one.yaml first, then two.yaml.
    EXPECT_EQ(Platform::LoadText("name: x\nsmbois: 1\n", round ? "two.yaml" : "one.yaml", unknown), nullptr);
    EXPECT_NE(unknown.Text().find(std::string(round ? "two" : "one") + ".yaml:2: unknown section 'smbois'"),
              std::string::npos)
        << unknown.Text();
  }
  // The third text is the first again, with another read between them under the same file name. A
  // result remembered by file name alone would answer "b" or the older "a" for the wrong text.
  for (const char *name : {"a", "b", "a"}) {
    Diagnostics diag;
    auto p = Platform::LoadText(std::string("name: ") + name + "\n", "same.yaml", diag);
    ASSERT_NE(p, nullptr) << diag.Text();
    EXPECT_NE(p->ReportText().find(std::string("Platform: ") + name), std::string::npos) << p->ReportText();
  }
}

// Kept is in the store before the first boot, so the second has something to delete. Written has
// attributes 7, which include non-volatile; Gone has 6, which do not, so a reset must drop it. The
// last stall stands behind the reset to show that a reset ends the sequence.
const char kTwoBoots[] = R"(
name: two boots
machine:
  cmos:
    - {bank: upper, index: 0x55, value: 0x06}
variables:
  - {name: Kept, guid: 01234567-89AB-CDEF-0123-456789ABCDEF, u32: 0x11223344}
boots:
  - name: first
    sequence:
      - set-variable: {name: Written, guid: 01234567-89AB-CDEF-0123-456789ABCDEF, attributes: 7, text: nv}
      - set-variable: {name: Gone, guid: 01234567-89AB-CDEF-0123-456789ABCDEF, attributes: 6, text: volatile}
      - stall: 2500
      - reset: warm
      - stall: 1
  - name: second
    boot-mode: s4-resume
    variables:
      - {name: Kept, guid: 01234567-89AB-CDEF-0123-456789ABCDEF, delete: true}
    sequence:
      - install: 11111111-2222-3333-4444-555555555555
)";

TEST(Platform, BootsKeepTheNvStoreAndMachineAcrossResets) {
  Diagnostics diag;
  auto p = Platform::LoadText(kTwoBoots, "two.yaml", diag);
  ASSERT_NE(p, nullptr) << diag.Text();
  ASSERT_TRUE(p->Run()) << p->error();
  ASSERT_EQ(p->boots_run(), 2u);
  sim::platform::Boot &first = p->boot(0);
  EXPECT_TRUE(first.was_reset());
  EXPECT_EQ(first.reset_type(), (uint32_t)EfiResetWarm);
  EXPECT_EQ(first.steps().size(), 4u); // the stall after the reset never ran
  // Stalls are in microseconds: 2500 x 1000 = 2500000 ns. Had the stall of 1 after the reset run
  // too, this would be 2501000.
  EXPECT_EQ(first.end_ns() - first.start_ns(), 2500000u);
  sim::platform::Boot &second = p->boot(1);
  EXPECT_FALSE(second.was_reset());
  EXPECT_EQ(second.boot_mode(), 5u);
  // The second boot's firmware sees the NV variable of the first, not the volatile one,
  // and the variable deleted for it is gone.
  sim::Variables &vars = second.firmware().variables();
  const EFI_GUID vendor{0x01234567, 0x89ab, 0xcdef, {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef}};
  auto written = vars.Get(u"Written", vendor);
  ASSERT_TRUE(written.has_value());
  // `text:` data is stored with its NUL. The explicit length 3 takes the terminator of the literal
  // into the comparison, and the report below gives the same size.
  EXPECT_EQ(std::string(written->begin(), written->end()), std::string("nv", 3));
  EXPECT_FALSE(vars.Exists(u"Gone", vendor));
  EXPECT_FALSE(vars.Exists(u"Kept", vendor));
  // Bank 1 is the description's `upper` bank. The value was given once, for the whole platform,
  // and still stands after both boots.
  EXPECT_EQ(p->machine().Cmos(1, 0x55), 0x06);
  std::string report = p->ReportText();
  EXPECT_NE(report.find("== Boot 1 of 2: first =="), std::string::npos) << report;
  EXPECT_NE(report.find("reset warm"), std::string::npos);
  EXPECT_NE(report.find("\"Written\" 01234567-89AB-CDEF-0123-456789ABCDEF attributes 0x7 (NV+BS+RT) size 3"),
            std::string::npos)
      << report;
  EXPECT_NE(report.find("boot mode: 0x5 (S4 resume)"), std::string::npos);
  EXPECT_NE(report.find("virtual time: 2.500000 ms"), std::string::npos) << report;
}

// What each boot's machine looks like once its set-up is done.
struct MachineSeen {
  size_t processors;
  uint64_t tsc_hz;
  uint32_t leaf_0x16_eax, cpu1_leaf_0x16_eax;
  uint64_t msr_0x1a0;
  bool pci_1c0, pm_timer_stuck;
  uint8_t revision_1f0;
};
// The factory that makes the probe takes no arguments, so the vector to fill is passed through
// this pointer. It points at a local of the test and must be set before Run.
std::vector<MachineSeen> *gSeen;

// Records one MachineSeen per boot, so that index i in the test's vector is boot i.
class MachineProbe : public sim::platform::Section {
public:
  // The probe has no settings, so whatever node it is given is ignored.
  void Parse(const sim::desc::Node &, int, Diagnostics &) override {}
  void BootStarts(sim::platform::Boot &b) override {
    sim::Machine &m = b.machine();
    // The values follow the order of MachineSeen's fields; the three zeros are filled in below.
    // The timer counts as stuck when a 4-byte read of its port gives all ones.
    MachineSeen s{m.ProcessorCount(),
                  m.TscHz(),
                  m.Cpuid(0x16, 0).eax,
                  0,
                  0,
                  m.Pci(sim::Bdf(0, 0x1C, 0)) != nullptr,
                  m.IoRead(0x1808, 4) == 0xFFFFFFFFu,
                  0};
    // With a single processor there is no processor 1 to select, and the field stays 0.
    if (m.ProcessorCount() > 1) {
      m.SetCurrentProcessor(1);
      s.cpu1_leaf_0x16_eax = m.Cpuid(0x16, 0).eax;
      // Processor 0 has to be current again before the MSR is read and the boot goes on.
      m.SetCurrentProcessor(0);
    }
    s.msr_0x1a0 = m.ReadMsr(0x1A0);
    // The revision stays 0 when this function is not on the bus.
    if (sim::PciFunction *f = m.Pci(sim::Bdf(0, 0x1F, 0))) {
      // What comes back tells the two cases apart: 0x21 is still 0x21 after the write when the
      // boot gave no crid, and with crid 0x77 it reads 0x77, not the 0x55 written.
      f->Write(8, 1, 0x55); // read-only at power-on; a boot's crid makes it switch
      s.revision_1f0 = (uint8_t)f->Read(8, 1);
    }
    gSeen->push_back(s);
  }
};

// A boot's own machine settings, CPUID entries among them, hold for that boot only: the next
// boot starts again from the description's power-on machine.
TEST(Platform, ABootsMachineSettingsHoldForThatBootOnly) {
  std::vector<MachineSeen> seen;
  gSeen = &seen;
  // kLast puts the probe behind the other sections, so it sees the machine after they have applied
  // the boot's settings.
  ASSERT_TRUE(sim::platform::RegisterSection("machine-probe", sim::platform::kTopLevel | sim::platform::kLast,
                                             [] { return std::make_unique<MachineProbe>(); }));
  Diagnostics diag;
  auto p = Platform::LoadText(R"(
machine:
  processors: 2
  cpuid: [{leaf: 0x16, eax: 2400}]
devices: [{pci: 0x1F.0, vendor: 0x8086, id: 0x9D4E, revision: 0x21}]
boots:
  - sequence: [reset]
  - machine:
      processors: 4
      tsc-hz: 1000000000
      pm-timer: stuck
      cpuid: [{leaf: 0x16, eax: 1800}, {leaf: 0x16, eax: 900, cpu: 1}]
      msrs: [{index: 0x1A0, value: 0x850089}]
    devices: [{pci: 0x1C.0, vendor: 0x8086, id: 0x9D10}, {pci: 0x1F.0, crid: 0x77}]
    sequence: [reset]
  - sequence: []
)",
                              "per-boot.yaml", diag);
  ASSERT_NE(p, nullptr) << diag.Text();
  ASSERT_TRUE(p->Run()) << p->error();
  // The registry outlives this test, so the probe is taken out again before later tests build
  // their platforms.
  sim::platform::UnregisterSection("machine-probe");
  ASSERT_EQ(seen.size(), 3u);
  // Boots 0 and 2 have no settings of their own. Boot 0 shows the power-on machine, and boot 2
  // that nothing of boot 1 was left behind.
  for (size_t i : {0u, 2u}) {
    SCOPED_TRACE(i);
    EXPECT_EQ(seen[i].processors, 2u);
    // The description gives no tsc-hz at the top level; 2400000000 Hz agrees with the 2400 MHz in
    // its leaf 0x16.
    EXPECT_EQ(seen[i].tsc_hz, 2400000000u);
    EXPECT_EQ(seen[i].leaf_0x16_eax, 2400u);
    // An entry without `cpu` answers on processor 1 as well.
    EXPECT_EQ(seen[i].cpu1_leaf_0x16_eax, 2400u);
    EXPECT_EQ(seen[i].msr_0x1a0, 0u);
    EXPECT_FALSE(seen[i].pci_1c0);
    EXPECT_FALSE(seen[i].pm_timer_stuck);
    EXPECT_EQ(seen[i].revision_1f0, 0x21u);
  }
  EXPECT_EQ(seen[1].processors, 4u);
  EXPECT_EQ(seen[1].tsc_hz, 1000000000u);
  EXPECT_EQ(seen[1].leaf_0x16_eax, 1800u);
  // The entry with `cpu: 1` wins over the general one on that processor, while processor 0 above
  // still reads 1800.
  EXPECT_EQ(seen[1].cpu1_leaf_0x16_eax, 900u);
  EXPECT_EQ(seen[1].msr_0x1a0, 0x850089u);
  EXPECT_TRUE(seen[1].pci_1c0);
  EXPECT_TRUE(seen[1].pm_timer_stuck);
  EXPECT_EQ(seen[1].revision_1f0, 0x77u);
}

// A variable written is shown whole in the boot's report, 32 bytes a row.
TEST(Platform, TheReportShowsEveryByteOfAVariableWritten) {
  Diagnostics diag;
  auto p =
      Platform::LoadText("sequence:\n  - set-variable: {name: Long, guid: 01234567-89AB-CDEF-0123-456789ABCDEF, "
                         "attributes: 7, "
                         "size: 70, set: [{offset: 0, u8: 0xA1}, {offset: 32, u8: 0xB2}, {offset: 69, u8: 0xC3}]}\n",
                         "long.yaml", diag);
  ASSERT_NE(p, nullptr) << diag.Text();
  ASSERT_TRUE(p->Run()) << p->error();
  std::string report = p->ReportText();
  std::string zeros31, zeros4;
  // The marked bytes at offsets 0 and 32 each open a row, leaving 31 zeros to fill it.
  for (int i = 0; i < 31; ++i) {
    zeros31 += " 00";
  }
  // The last row holds 70 - 64 = 6 bytes, and offset 69 is the sixth. Five zeros come before C3:
  // four from here and one in the expected text.
  for (int i = 0; i < 4; ++i) {
    zeros4 += "00 ";
  }
  EXPECT_NE(report.find("size 70 -> EFI_SUCCESS by platform\n        A1" + zeros31 + "\n        B2" + zeros31 +
                        "\n        " + zeros4 + "00 C3\n"),
            std::string::npos)
      << report;
}

// Two different settings: `present: false` takes the console away altogether, while `fail` leaves
// the PCD protocol to be found and changes what one member answers.
TEST(Platform, ServicesCanBeAbsentOrFail) {
  Diagnostics diag;
  auto p = Platform::LoadText(
      "console: {present: false}\npcd: {fail: {Set8: EFI_DEVICE_ERROR}, tokens: [{token: 0x144, type: u8}]}\n"
      "sequence: []\n",
      "svc.yaml", diag);
  ASSERT_NE(p, nullptr) << diag.Text();
  ASSERT_TRUE(p->Run());
  sim::Firmware &fw = p->boot(0).firmware();
  // An absent console shows both as a null pointer in the system table and as no model to ask for.
  EXPECT_EQ(fw.SystemTable()->ConOut, nullptr);
  EXPECT_EQ(sim::platform::ConsoleOf(*p), nullptr);
  PCD_PROTOCOL *core = nullptr;
  EFI_GUID g = PCD_PROTOCOL_GUID;
  ASSERT_EQ(fw.BootServices()->LocateProtocol(&g, nullptr, (VOID **)&core), EFI_SUCCESS);
  // The token exists and is 8 bits wide, so the error can come just from the `fail` entry.
  EXPECT_EQ(core->Set8(0x144, 1), EFI_DEVICE_ERROR);
}

} // namespace
