// Keyboards and pointers: what the keyboard controller is told and answers, and which devices
// the screen names (names are 48-byte pool buffers, counted against the same boot without the
// device, as a 22-character line takes 48 bytes too).
#include "fixture.h"

namespace {

using bstest::Boot;
using bstest::kSmbios;

// Counts the driver's 48-byte pool requests in the trace, including buffers freed later. Trace
// arguments are text, hence the comparison with "48". The number means something only as a
// difference between two boots.
size_t Names(const bstest::Run &r) {
  size_t n = 0;
  for (const sim::TraceRecord &t : r.fw().trace().Records()) {
    n += t.Service == "AllocatePool" && t.Caller == "bootscreen" && t.Arg("Size") == "48";
  }
  return n;
}

// One set of devices and what it must lead to. An empty `traffic` checks nothing about the
// controller; it does not claim silence.
struct Case {
  const char *what;
  std::string devices;              // entries of input-devices, each present: plug
  std::string plug;                 // the plug step's argument
  size_t named;                     // devices the screen names
  std::vector<std::string> traffic; // lines of the controller's traffic, in order
};

// Boots the machine twice, once with the devices plugged in after the driver has loaded and once
// with none, and compares the name counts, so that the other 48-byte buffers cancel out. Then
// looks for the expected traffic below its heading in the report.
void Check(const Case &c) {
  std::string steps = "  - load\n  - plug: " + c.plug + "\n  - show-screen\n";
  auto r = Boot(std::string(kSmbios) + "input-devices:\n" + c.devices, steps);
  auto none = Boot(std::string(kSmbios) + "input-devices: []\n", "  - load\n  - show-screen\n");
  EXPECT_EQ(Names(r) - Names(none), c.named) << c.what << "\n" << r.report;
  size_t at = r.report.find("keyboard controller traffic:");
  ASSERT_NE(at, std::string::npos) << c.what;
  for (const std::string &line : c.traffic) {
    size_t next = r.report.find("    " + line + "\n", at);
    EXPECT_NE(next, std::string::npos) << c.what << ": no '" << line << "' after the earlier lines\n"
                                       << r.report.substr(at, 600);
    if (next != std::string::npos) {
      at = next;
    }
  }
}

// F4 enables reporting, and a PS/2 device gets its name only once it answers FA.
TEST(InputDevices, Ps2DevicesAnswerTheEnableCommand) {
  // Writing D4 to 0x64 sends the next byte written to 0x60 to the mouse, and only that one. So a
  // resend request (FE) means sending both again: D4, F4, FE, D4, F4, FA. A second FE ends the
  // attempt and leaves the mouse unnamed.
  const Case cases[] = {
      {"keyboard acknowledges", "  - {name: k, kind: ps2-keyboard, present: plug}\n", "k", 1, {"0x60 <- F4 -> FA"}},
      {"silent keyboard: no name after the wait",
       "  - {name: k, kind: ps2-keyboard, present: plug, answers: {0xF4: []}}\n",
       "k",
       0,
       {"0x60 <- F4 -> (silent)"}},
      {"a keyboard that streams other bytes: the wait still ends",
       "  - {name: k, kind: ps2-keyboard, present: plug, stream: 0xAA}\n",
       "k",
       0,
       {"0x60 <- F4 -> AA ..."}},
      {"an input buffer that never empties: nothing is sent",
       "  - {name: k, kind: ps2-keyboard, present: plug, stuck: true}\n",
       "k",
       0,
       {}},
      {"mouse asks for a resend, then acknowledges",
       "  - {name: m, kind: ps2-mouse, present: plug, answers: {0xF4: [0xFE, 0xFA]}}\n",
       "m",
       1,
       {"0x64 <- D4", "0x60 <- F4 (mouse) -> FE", "0x64 <- D4", "0x60 <- F4 (mouse) -> FA"}},
      {"mouse asks for a resend twice: left unnamed",
       "  - {name: m, kind: ps2-mouse, present: plug, answers: {0xF4: [0xFE]}}\n",
       "m",
       0,
       {"0x60 <- F4 (mouse) -> FE", "0x60 <- F4 (mouse) -> FE"}},
      {"the controller's device with UID 1 is the mouse port",
       "  - {name: m, kind: ps2-mouse, hid: PNP0303, uid: 1, present: plug}\n",
       "m",
       1,
       {"0x64 <- D4", "0x60 <- F4 (mouse) -> FA"}},
      {"the controller's device with UID 1 is no keyboard: nothing is sent",
       "  - {name: k, kind: ps2-keyboard, uid: 1, present: plug}\n",
       "k",
       0,
       {}},
      {"PNP0F03 is a mouse too",
       "  - {name: m, kind: ps2-mouse, hid: PNP0F03, present: plug}\n",
       "m",
       1,
       {"0x60 <- F4 (mouse) -> FA"}},
  };
  for (const Case &c : cases) {
    Check(c);
  }
  // The stuck controller sends no enable command at all.
  auto r =
      Boot(std::string(kSmbios) + "input-devices:\n  - {name: k, kind: ps2-keyboard, present: plug, stuck: true}\n",
           "  - load\n  - plug: k\n  - show-screen\n");
  // The table above cannot show this, as an empty traffic list is not checked. The text stops
  // before the answer, so any F4 sent to 0x60 would be found.
  EXPECT_EQ(r.report.find("0x60 <- F4"), std::string::npos) << r.report;
}

// Microseconds the screen driver stalled in the boot.
uint64_t Stalled(const bstest::Run &r) {
  uint64_t us = 0;
  for (const sim::TraceRecord &t : r.fw().trace().Records()) {
    if (t.Service == "Stall" && t.Caller == "bootscreen") {
      us += std::stoull(t.Arg("Microseconds"));
    }
  }
  return us;
}

// The 30-microsecond polls stop at 65,536 microseconds of waiting, never past it: a buffer that
// never empties costs exactly that, and a keyboard that never answers that much per pass until
// 1,000,000 microseconds are reached (16 passes).
TEST(InputDevices, KeyboardPollsStopAtTheirLimit) {
  const struct {
    const char *what, *keyboard;
    uint64_t us;
  } cases[] = {
      {"input buffer never empties", "stuck: true", 65536},
      {"no acknowledgement", "answers: {0xF4: []}", 16 * 65536},
  };
  for (const auto &c : cases) {
    auto r = Boot(std::string(kSmbios) + "input-devices:\n  - {name: k, kind: ps2-keyboard, present: plug, " +
                      c.keyboard + "}\n",
                  "  - load\n  - plug: k\n  - show-screen\n");
    EXPECT_EQ(Stalled(r), c.us) << c.what;
  }
}

TEST(InputDevices, UsbAndSerialDevicesAndTheEndOfTheWatch) {
  // With the level held at TPL_NOTIFY the driver's notification cannot run between the two
  // arrivals, so when it does run it has to pick up both keyboards, not just one.
  const Case cases[] = {
      {"USB keyboard and mouse, a serial mouse",
       "  - {name: k, kind: usb-keyboard, present: plug}\n  - {name: m, kind: usb-mouse, present: plug}\n"
       "  - {name: s, kind: serial-mouse, present: plug}\n",
       "[k, m, s]",
       3,
       {}},
      {"two keyboards arriving before the notification runs: both recorded",
       "  - {name: a, kind: usb-keyboard, present: plug}\n  - {name: b, kind: usb-keyboard, present: plug}\n",
       "{devices: [a, b], tpl: TPL_NOTIFY}",
       2,
       {}},
  };
  for (const Case &c : cases) {
    Check(c);
  }
  // A keyboard connected after ready-to-boot is never recorded, so never asked.
  auto r = Boot(std::string(kSmbios) + "input-devices:\n  - {name: k, kind: ps2-keyboard, present: plug}\n",
                "  - load\n  - ready-to-boot\n  - plug: k\n  - show-screen\n");
  // The same keyboard answers FA in the first PS/2 case; here the earlier ready-to-boot step keeps
  // it from being asked.
  EXPECT_NE(r.report.find("keyboard controller traffic: none"), std::string::npos) << r.report;
}

} // namespace
