// Seeing inside a boot with bootsim: where the time went, the trace file, the timeline picture,
// hardware.txt and the JSON report with its schema.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "sim/devices/screen_image.h"
#include "tests/tools/bootsim/run_bootsim.h"

namespace {

using bootsim_test::Bootsim;
using bootsim_test::Outcome;
using Json = nlohmann::json;

// Runs bootsim on the platform descriptions and checks what it says about a boot from several
// sides. The JSON report is the common reference: its time tables must add up, the trace file must
// agree with its boot times, and the text report must be rebuildable from it. Tests that need
// files make a TempDir, pass paths in it to bootsim and read the results back as whole strings. A
// file that can't be opened reads as an empty string, so the checks on contents have to notice
// that themselves.
std::string Slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Owns a fresh directory for one test and deletes it with its contents in the destructor, which
// also runs when a failed ASSERT returns early. Files in it must be read before the object goes
// out of scope.
class TempDir {
public:
  TempDir() {
    char dir[] = "/tmp/bootsim-observeXXXXXX";
    path_ = mkdtemp(dir);
  }
  ~TempDir() {
    std::system(("rm -rf " + path_).c_str());
  }
  const std::string &path() const {
    return path_;
  }

private:
  std::string path_;
};

// A bad exit status is recorded but does not stop the function; output that is not JSON then makes
// parse throw, which also fails the test.
Json JsonReport(const std::string &args) {
  Outcome r = Bootsim("--format json " + args);
  EXPECT_EQ(r.status, 0) << r.err;
  return Json::parse(r.out);
}

// Picks out the blocks that describe a boot, in report order, so element 0 is the first boot. The
// pointers lead into the report, which must outlive them and stay unmodified while they are used.
std::vector<const Json *> Boots(const Json &report) {
  std::vector<const Json *> boots;
  for (const Json &b : report["blocks"]) {
    if (b.contains("boot")) {
      boots.push_back(&b["boot"]);
    }
  }
  return boots;
}

// Both tables of every boot share out exactly the boot's virtual time, and a track's
// activities exactly the track's.
void ExpectTimeAddsUp(const Json &report) {
  for (const Json *b : Boots(report)) {
    // Sums are kept in whole nanoseconds, so the comparisons are exact and a single lost
    // nanosecond fails.
    uint64_t total = (*b)["virtual_time_ns"], by_who = 0, by_step = 0;
    for (const Json &t : (*b)["time"]["by_who"]) {
      uint64_t acts = 0;
      for (const Json &a : t["activities"]) {
        acts += a["ns"].get<uint64_t>();
      }
      EXPECT_EQ(acts, t["ns"].get<uint64_t>()) << t["track"];
      by_who += t["ns"].get<uint64_t>();
    }
    for (const Json &s : (*b)["time"]["by_step"]) {
      uint64_t parts = 0;
      for (const Json &p : s["parts"]) {
        parts += p["ns"].get<uint64_t>();
      }
      EXPECT_EQ(parts, s["ns"].get<uint64_t>()) << s["what"];
      by_step += s["ns"].get<uint64_t>();
    }
    // Each table has to reach the total by itself; two tables that were short by the same amount
    // would still fail.
    EXPECT_EQ(by_who, total) << "boot " << (*b)["index"];
    EXPECT_EQ(by_step, total) << "boot " << (*b)["index"];
  }
}

TEST(BootsimTime, AllowListWaitIsBootpolicysUnderItsBootEventAndTheTablesAddUp) {
  Json report = JsonReport("platforms/allow-list.yaml");
  ExpectTimeAddsUp(report);
  // Boot 2 waits the whole 70 x 100 ms for a verdict that never comes.
  const Json &boot = *Boots(report).at(1);
  // 70 x 100 ms is 7,000 ms, or 7,000,000,000 ns.
  ASSERT_EQ(boot["virtual_time_ns"].get<uint64_t>(), 7000000000ull);
  bool found = false;
  for (const Json &t : boot["time"]["by_who"]) {
    if (t["track"] != "bootpolicy") {
      continue;
    }
    for (const Json &a : t["activities"]) {
      if (a["activity"] == "boot event 0x10038 phase 1") {
        found = true;
        EXPECT_EQ(a["ns"].get<uint64_t>(), 7000000000ull);
        EXPECT_EQ(a["waited_ns"].get<uint64_t>(), 7000000000ull); // all of it in its stalls
      }
    }
  }
  // Without this the loops could match no track or activity and the test would pass having
  // compared nothing.
  EXPECT_TRUE(found);
  // The text report says the same.
  Outcome text = Bootsim("platforms/allow-list.yaml");
  EXPECT_NE(text.out.find("   7000.000000 ms    boot event 0x10038 phase 1 (stalls and waits 7000.000000 ms)\n"),
            std::string::npos);
}

TEST(BootsimTime, EveryPlatformsTablesAddUpToItsBootsTime) {
  DIR *d = opendir(SOURCE_ROOT "/platforms");
  ASSERT_NE(d, nullptr);
  std::vector<std::string> names;
  while (dirent *e = readdir(d)) {
    std::string n = e->d_name;
    // The length test comes first so that the subtraction cannot wrap round on short names such as
    // "." and "..".
    if (n.size() > 5 && n.substr(n.size() - 5) == ".yaml") {
      names.push_back(n);
    }
  }
  closedir(d);
  for (const std::string &n : names) {
    SCOPED_TRACE(n);
    ExpectTimeAddsUp(JsonReport("platforms/" + n));
  }
}

TEST(BootsimTrace, SpansNestOnEveryTrackAndTheBootsTimesMatchTheReport) {
  TempDir dir;
  std::string file = dir.path() + "/t.json";
  // The trace and the report come from two separate runs, so the comparison below relies on
  // virtual time being the same in both.
  Outcome r = Bootsim("--trace " + file + " platforms/laptop.yaml");
  ASSERT_EQ(r.status, 0) << r.err;
  Json trace = Json::parse(Slurp(file));
  Json report = JsonReport("platforms/laptop.yaml");
  // Keyed by process and thread id. The process id is the boot's index, which is how spans are
  // matched to the report further down. The stored pointers lead into the parsed trace.
  std::map<std::pair<int, int>, std::vector<const Json *>> tracks;
  std::map<int, double> boot_us, steps_us;
  std::map<std::string, int> instants;
  std::map<std::pair<int, int>, std::string> thread_names;
  for (const Json &e : trace["traceEvents"]) {
    int pid = e["pid"], tid = e["tid"];
    // In the trace event format "M" is metadata, "X" a span with a start and a duration in
    // microseconds, and "i" a single moment.
    if (e["ph"] == "M" && e["name"] == "thread_name") {
      thread_names[{pid, tid}] = e["args"]["name"];
    } else if (e["ph"] == "X") {
      tracks[{pid, tid}].push_back(&e);
      if (e["cat"] == "boot") {
        boot_us[pid] = e["dur"];
      } else if (e["cat"] == "step") {
        // A boot has one total but many steps, so step durations are added up per boot.
        steps_us[pid] += e["dur"].get<double>();
      }
    } else if (e["ph"] == "i") {
      instants[e["cat"]]++;
    }
  }
  // Spans on one track either hold one another or do not meet.
  for (auto &[key, spans] : tracks) {
    SCOPED_TRACE("boot " + std::to_string(key.first) + " track " + thread_names[key]);
    // A stack of the spans that enclose the current one, innermost last. With [0,10] and [2,5]
    // open, a span [5,8] pops [2,5] and fits in [0,10]; a span [9,12] would then fail because 12
    // is past 10.
    std::vector<std::pair<double, double>> open;
    for (const Json *s : spans) {
      double begin = (*s)["ts"], end = begin + (*s)["dur"].get<double>();
      // A span that ends exactly where the next begins counts as finished, so neighbours that
      // touch are siblings and not parent and child.
      while (!open.empty() && open.back().second <= begin) {
        open.pop_back();
      }
      if (!open.empty()) {
        // The slack absorbs floating-point rounding in start plus duration.
        EXPECT_LE(end, open.back().second + 1e-6) << (*s)["name"];
        // This also holds the file to an order: an enclosing span must be written before the spans
        // inside it.
        EXPECT_GE(begin, open.back().first) << (*s)["name"];
      }
      open.push_back({begin, end});
    }
  }
  std::vector<const Json *> boots = Boots(report);
  // Checked first because the map lookups below would quietly create a zero entry for a boot the
  // trace lacks.
  ASSERT_EQ(boot_us.size(), boots.size());
  for (const Json *b : boots) {
    int pid = (*b)["index"];
    double us = (*b)["virtual_time_ns"].get<uint64_t>() / 1000.0;
    // The tolerance of 0.001 microseconds is one nanosecond, the report's own unit.
    EXPECT_NEAR(boot_us[pid], us, 1e-3) << "boot " << pid;
    EXPECT_NEAR(steps_us[pid], us, 1e-3) << "boot " << pid;
  }
  // A category that never occurred reads as 0 here and fails the check.
  EXPECT_GT(instants["reset"], 0);    // the laptop's boots end in resets
  EXPECT_GT(instants["variable"], 0); // and its drivers write variables
  EXPECT_GT(instants["group"], 0);    // and signal groups
}

TEST(BootsimOut, WritesTheTimelinePictureOfEachBootAndTheHardwareTable) {
  TempDir dir;
  Outcome r = Bootsim("--out " + dir.path() + " platforms/laptop.yaml");
  ASSERT_EQ(r.status, 0) << r.err;
  sim::devices::Picture p;
  std::string png = Slurp(dir.path() + "/timeline-1.png");
  ASSERT_TRUE(sim::devices::DecodePng(std::vector<uint8_t>(png.begin(), png.end()), &p));
  EXPECT_EQ(p.width, 1600u);
  EXPECT_GT(p.height, 100u);
  EXPECT_EQ(access((dir.path() + "/timeline-3.png").c_str(), R_OK), 0);

  std::string hw = Slurp(dir.path() + "/hardware.txt");
  // The newline in the search text keeps "Boot 1" from matching a heading such as "Boot 10".
  size_t boot1 = hw.find("Boot 1\n"), boot2 = hw.find("Boot 2\n");
  ASSERT_NE(boot1, std::string::npos);
  std::string first = hw.substr(boot1, boot2 - boot1);
  // The driver that measured the TSC frequency against the PM timer read its port.
  size_t pi = first.find("  platforminfo:\n");
  ASSERT_NE(pi, std::string::npos);
  std::string pi_rows;
  // Collects the rows under the platforminfo heading. Rows are indented by four spaces, so the
  // first line with less indentation, such as another heading, ends the loop. This keeps another
  // driver's accesses from satisfying the checks below.
  for (size_t at = first.find('\n', pi) + 1; at < first.size() && first.compare(at, 4, "    ") == 0;
       at = first.find('\n', at) + 1) {
    pi_rows += first.substr(at, first.find('\n', at) + 1 - at);
  }
  EXPECT_NE(pi_rows.find("    port 0x1808 "), std::string::npos) << pi_rows;
  // The revision ids platforminfo writes back into the host bridge and the LPC bridge.
  EXPECT_NE(pi_rows.find("    PCI 00:00.0 +0x008                  read 2, written 1 (first 0x69, last 0x69)"),
            std::string::npos)
      << pi_rows;
  EXPECT_NE(pi_rows.find("    PCI 00:1F.2 +0x008                  read 2, written 1"), std::string::npos) << pi_rows;
  // MSR 0x199 written on each of the laptop's four processors.
  for (int cpu = 0; cpu < 4; ++cpu) {
    // The space after the number makes it match whole, so processor 1 is not found in a row for
    // processor 10.
    std::string row = "    MSR 0x199 on processor " + std::to_string(cpu) + " ";
    size_t at = first.find(row);
    ASSERT_NE(at, std::string::npos) << row;
    // The search is cut at the end of the row, otherwise a write listed further down could satisfy
    // it.
    EXPECT_NE(first.substr(at, first.find('\n', at) - at).find("written 1"), std::string::npos);
  }
  // Heading and row are searched for as one text, so these ports must come directly under the
  // heading.
  EXPECT_NE(first.find("  modelled but touched by no driver:\n    ports 0x70-0x71\n"), std::string::npos);
}

TEST(BootsimOut, TheNativeImagesTouchTheSameHardware) {
  if (access(BIN_DIR "/../efi/bootpolicy.efi", R_OK) != 0) {
    GTEST_SKIP() << "no shipped images in this build";
  }
  TempDir host, efi;
  ASSERT_EQ(Bootsim("--out " + host.path() + " platforms/laptop.yaml").status, 0);
  ASSERT_EQ(Bootsim("--images efi --out " + efi.path() + " platforms/laptop.yaml").status, 0);
  std::string a = Slurp(host.path() + "/hardware.txt"), b = Slurp(efi.path() + "/hardware.txt");
  // Two missing files would both read as empty and compare equal; the size check rules that out.
  EXPECT_GT(a.size(), 1000u);
  EXPECT_EQ(a, b);
  EXPECT_EQ(Slurp(host.path() + "/timeline-1.png"), Slurp(efi.path() + "/timeline-1.png"));
}

// The JSON report holds the text report's blocks and lines, in order, and validates against the
// schema in docs/ (checked with the jsonschema package, draft 2020-12).
TEST(BootsimJson, EveryPlatformsReportIsTheTextReportAndValidatesAgainstTheSchema) {
  TempDir dir;
  DIR *d = opendir(SOURCE_ROOT "/platforms");
  ASSERT_NE(d, nullptr);
  std::vector<std::string> names;
  while (dirent *e = readdir(d)) {
    std::string n = e->d_name;
    if (n.size() > 5 && n.substr(n.size() - 5) == ".yaml") {
      names.push_back(n);
    }
  }
  closedir(d);
  // Directory order is unspecified; sorting gives the same run order and validator arguments each
  // time.
  std::sort(names.begin(), names.end());
  std::string files;
  for (const std::string &n : names) {
    SCOPED_TRACE(n);
    Outcome js = Bootsim("--format json platforms/" + n);
    Outcome text = Bootsim("platforms/" + n);
    ASSERT_EQ(js.status, 0) << js.err;
    Json report = Json::parse(js.out);
    std::string rebuilt = "Platform: " + report["platform"].get<std::string>() +
                          "\nDescription: " + report["description"].get<std::string>() +
                          "\nBoots: " + std::to_string(report["boots"].get<int>()) + "\n\n";
    bool first = true;
    for (const Json &b : report["blocks"]) {
      // A blank line separates blocks, so it goes before each heading except the first.
      rebuilt += (first ? "" : "\n") + b["heading"].get<std::string>() + "\n";
      first = false;
      for (const Json &line : b["lines"]) {
        std::string l = line;
        // Lines are indented by two spaces, but an empty line stays bare; indenting it would add
        // trailing spaces and break the exact comparison.
        rebuilt += (l.empty() ? "" : "  " + l) + "\n";
      }
    }
    EXPECT_EQ(rebuilt, text.out);
    std::string file = dir.path() + "/" + n + ".json";
    std::ofstream(file) << js.out;
    files += " " + file;
  }
  std::string script = dir.path() + "/validate.py";
  // The script checks the schema itself first, then prints each violation with its path in the
  // report, so one run shows them all. It takes the schema as the first argument and the reports
  // after it.
  std::ofstream(script) << "import json, sys\n"
                           "import jsonschema\n"
                           "schema = json.load(open(sys.argv[1]))\n"
                           "jsonschema.Draft202012Validator.check_schema(schema)\n"
                           "v = jsonschema.Draft202012Validator(schema)\n"
                           "bad = 0\n"
                           "for f in sys.argv[2:]:\n"
                           "    for e in v.iter_errors(json.load(open(f))):\n"
                           "        print(f, '/'.join(map(str, e.absolute_path)), e.message)\n"
                           "        bad += 1\n"
                           "sys.exit(1 if bad else 0)\n";
  std::string out = dir.path() + "/validate.out";
  int rc = std::system(
      ("python3 " + script + " " SOURCE_ROOT "/docs/report.schema.json" + files + " >" + out + " 2>&1").c_str());
  // Both output streams went to the file, so a Python error such as a missing package shows up in
  // the failure message too.
  EXPECT_EQ(rc, 0) << Slurp(out);
}

// A report the schema must refuse: the check above would pass a validator that accepts anything.
TEST(BootsimJson, TheSchemaRefusesAReportMissingABootsFacts) {
  TempDir dir;
  Json report = JsonReport("platforms/allow-list.yaml");
  for (Json &b : report["blocks"]) {
    if (b.contains("boot")) {
      // One field removed from one boot is enough; the rest of the report stays as bootsim wrote
      // it.
      b["boot"].erase("virtual_time_ns");
      break;
    }
  }
  std::string file = dir.path() + "/bad.json";
  std::ofstream(file) << report.dump();
  std::string cmd = "python3 -c \"import json, sys, jsonschema; "
                    "jsonschema.Draft202012Validator(json.load(open(sys.argv[1]))).validate(json.load(open(sys.argv[2])"
                    "))\" " SOURCE_ROOT "/docs/report.schema.json " +
                    file + " >/dev/null 2>&1";
  // validate() raises on the first violation, and the uncaught exception gives Python a nonzero
  // exit status.
  EXPECT_NE(std::system(cmd.c_str()), 0);
}

} // namespace
