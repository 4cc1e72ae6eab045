// The security sections of a description: what they refuse, with the line, and that a model
// member named under `fail:` really fails in the boot.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "sim/platform/platform.h"

namespace {

using sim::desc::Diagnostics;
using sim::platform::Platform;

// Loads small descriptions of the security sections and checks either the refusal text or the
// report of a completed boot. The first test never boots, since each case must yield a null
// platform. The other two load, run the whole sequence and then search the report, so they depend
// on its exact wording.
TEST(SecuritySections, MistakesAreRefusedWithTheirLine) {
  struct Case {
    const char *text;
    const char *error;
  };
  // In the first case 0x02060008 names pad 8 of group 6, and with 8 pads counted from 0 the last
  // is 7. Cases whose expected text has no sec.yaml prefix check the reason only, not the line.
  const Case cases[] = {
      {"pch:\n  series: lp\n  pads:\n    - {pad: 0x02060008}\n", "sec.yaml:4: group 6 of a PCH-LP has 8 pads"},
      {"pch:\n  series: h\n  pads:\n    - {pad: 0x02050008}\n", "is not a PCH-H pad"},
      {"pch:\n  lpc-id: 0x9D44\n  pads:\n    - {pad: 0x02050008}\n", "pads need the PCH family"},
      {"pch:\n  series: lp\n  pads:\n    - {pad: 0x02050008, owner: bmc}\n", "a pad owner is host, me, ish, none"},
      {"module-check:\n  error-report: {fail: {Report: EFI_DEVICE_ERROR}}\n", "'Report' is not a member"},
      {"module-check:\n  verdict: soon\n", "sec.yaml:2:"},
      {"capsule:\n  image: {version: \"412\"}\n", "the version is two characters"},
      {"capsule:\n  image: {build: WX}\n", "the build is one letter"},
      {"capsule:\n  policy: {digest: \"0011\"}\n", "a digest is 32 bytes"},
      {"capsule:\n  running-build: Q7VET41\n", "a build identifier has 8 characters"},
      {"status-interfaces:\n  - {state: 1}\n", "missing 'kind'"},
      {"digest:\n  fail: {Hash: EFI_DEVICE_ERROR}\n", "'Hash' is not a member"},
  };
  for (const Case &c : cases) {
    Diagnostics diag;
    // The common tail goes after the case text, so the line numbers in the expected errors count
    // from the first line of the case.
    auto p = Platform::LoadText(std::string(c.text) + "drivers: []\nsequence: []\n", "sec.yaml", diag);
    EXPECT_EQ(p, nullptr) << c.text;
    EXPECT_NE(diag.Text().find(c.error), std::string::npos) << c.text << "\n" << diag.Text();
  }
}

TEST(SecuritySections, DescribedFailureOfAModelMemberShowsInTheReport) {
  Diagnostics diag;
  // The injected error hits only the first Digest call. The policy asks for the digest of the
  // capsule itself, so without the failure the digests would not be the reason to reject it.
  auto p = Platform::LoadText("status-interfaces:\n  - {kind: STATUS_KIND_A, state: 1}\n"
                              "digest:\n  fail: {Digest: {nth: 1, status: EFI_DEVICE_ERROR}}\n"
                              "capsule:\n  policy: {required: 0, digest: capsule}\n"
                              "variables:\n  - {name: VirellSecurityConfig, guid: SECURITY_CONFIG_VARIABLE_GUID, "
                              "size: 139}\n"
                              "drivers: [bootpolicy]\nsequence: [load, {boot-event: {code: 0x10015}}]\n",
                              "sec.yaml", diag);
  // Stops the test here, because the next line dereferences the platform.
  ASSERT_NE(p, nullptr) << diag.Text();
  ASSERT_TRUE(p->Run()) << p->error();
  std::string r = p->ReportText();
  // Shows that the driver really reached the failing call, so the rejection below is not due to
  // some earlier exit.
  EXPECT_NE(r.find("Digest(256 bytes) -> EFI_DEVICE_ERROR"), std::string::npos) << r;
  // The digest was never computed, so nothing matches it: the capsule is rejected.
  EXPECT_NE(r.find("verdict: rejected"), std::string::npos) << r;
  EXPECT_NE(r.find("reset: shutdown"), std::string::npos) << r;
  // An absent text would also pass on an empty report, so this check counts only together with the
  // ones above.
  EXPECT_EQ(r.find("host firmware expected"), std::string::npos) << r;
}

TEST(SecuritySections, VerdictGoesToTheDescribedPlatformConfigurationBlock) {
  Diagnostics diag;
  // The id 0x8086A001 appears twice, at offset 0 of VirellWmaSupport and as the plugged card, so
  // change both together. The load step must come first, as it brings in the driver that handles
  // the two boot events.
  auto p =
      Platform::LoadText("pch:\n  series: lp\n  pads:\n    - {pad: 0x0205000A, input: 1}\n    - {pad: 0x02050008}\n"
                         "    - {pad: 0x02050009}\n    - {pad: 0x0205000B}\n"
                         "variables:\n  - {name: VirellSecurityConfig, guid: SECURITY_CONFIG_VARIABLE_GUID, size: 139, "
                         "set: [{offset: 24, u8: 1}]}\n"
                         "  - {name: VirellWmaSupport, guid: WMA_SUPPORT_VARIABLE_GUID, size: 32, "
                         "set: [{offset: 0, u32: 0x8086A001}, {offset: 28, u32: 0x632BA830}]}\n"
                         "platform-config: {size: 4096}\n"
                         "module-check:\n  card: {id: 0x8086A001}\n  verdict: {after-ms: 200}\n"
                         "drivers: [bootpolicy]\n"
                         "sequence: [load, {boot-event: {code: 0x10011}}, {boot-event: {code: 0x10038}}]\n",
                         "sec.yaml", diag);
  ASSERT_NE(p, nullptr) << diag.Text();
  ASSERT_TRUE(p->Run()) << p->error();
  std::string r = p->ReportText();
  // The described 200 ms appear in the report as 0.2 s.
  EXPECT_NE(r.find("verdict: settled at 0.2 s"), std::string::npos) << r;
  // The driver polls in steps of 100 ms, so a 200 ms verdict takes two waits; another after-ms
  // value changes this count as well.
  EXPECT_NE(r.find("waited: 0.2 s (2 x 100 ms)"), std::string::npos) << r;
}

} // namespace
