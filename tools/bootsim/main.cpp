// bootsim: boots a platform description with its drivers in the host firmware and reports
// what happened, boot by boot.
#include <unistd.h>

#include <cstdio>
#include <cerrno>
#include <cstring>
#include <string>

#include "sim/platform/description.h"
#include "sim/platform/platform.h"

namespace {

// Turns the command line into one run of a platform: the options and at most one description path
// are collected first, then the description is loaded with its images, the boots are run and the
// report goes to standard output. A failed run still prints its report. The trace file and then
// the output folder are written only after a successful run, and a trace that cannot be written
// ends the program before the folder is touched.
const char kUsage[] = "usage: bootsim [--out DIR] [--trace FILE] [--format text|json] [--images host|efi|DIR]\n"
                      "               [DESCRIPTION.yaml]\n"
                      "\n"
                      "Builds the platform a description names (default: platforms/laptop.yaml of the source tree\n"
                      "the program was built from), loads its\n"
                      "drivers, runs each boot's sequence and prints the report.\n"
                      "\n"
                      "  --out DIR      also write the files the platform produces (console.txt, smbios.bin, ...),\n"
                      "                 hardware.txt and a timeline picture of each boot (timeline-N.png)\n"
                      "  --trace FILE   write the boots as Chrome trace events (Perfetto, chrome://tracing)\n"
                      "  --format json  print the report as JSON (docs/report.schema.json); text is the default\n"
                      "  --images efi   run the shipped PE32+ images (build/efi/NAME.efi) natively\n"
                      "  --images host  the build's host images (build/host/NAME.so), the default\n"
                      "  --images DIR   load driver images NAME.so from DIR\n"
                      "  --help         this text\n"
                      "\n"
                      "Exit status: 0 when the boots ran, 2 when the description was refused, 1 otherwise.\n";

// The default laptop, found from where the program is (build/bin/bootsim), not from the
// working folder.
std::string DefaultDescription() {
  char self[4096];
  // readlink puts no zero at the end of the text, so the string below is built from the count it
  // returns. A failed call returns -1 and leaves the choice to the path compiled in.
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n > 0) {
    std::string dir(self, (size_t)n);
    // Cuts off the program's name: /x/build/bin/bootsim becomes /x/build/bin, and two folders up
    // from there is /x, where platforms/laptop.yaml is looked for.
    dir = dir.substr(0, dir.rfind('/'));
    std::string candidate = dir + "/../../platforms/laptop.yaml";
    if (access(candidate.c_str(), R_OK) == 0) {
      return candidate;
    }
  }
  // Reached when the program was moved away from its tree. This path is not tested here, so a
  // missing file shows only when main loads it.
  return BOOTSIM_SOURCE_ROOT "/platforms/laptop.yaml";
}

} // namespace

int main(int argc, char **argv) {
  std::string out_dir, image_dir, path, trace_file, format = "text";
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (a == "--out" || a == "--images" || a == "--trace" || a == "--format") {
      // An empty value is refused like a missing one, because an empty string later means that the
      // option was not given.
      if (i + 1 >= argc || argv[i + 1][0] == '\0') {
        std::fprintf(stderr, "bootsim: %s needs %s\n%s", a.c_str(),
                     a == "--trace"    ? "a file"
                     : a == "--format" ? "text or json"
                                       : "a folder",
                     kUsage);
        return 1;
      }
      (a == "--out" ? out_dir : a == "--images" ? image_dir : a == "--trace" ? trace_file : format) = argv[++i];
      continue;
    }
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The 8 is the length of "--trace=", and the same pairing of prefix and length holds for the
    // three options below.
    if (a.rfind("--trace=", 0) == 0) {
      trace_file = a.substr(8);
      continue;
    }
    if (a.rfind("--format=", 0) == 0) {
      format = a.substr(9);
      continue;
    }
    if (a.rfind("--out=", 0) == 0) {
      out_dir = a.substr(6);
      continue;
    }
    if (a.rfind("--images=", 0) == 0) {
      image_dir = a.substr(9);
      continue;
    }
    // Must stay after the known options, or it would refuse them too. A lone "-" also ends here,
    // as a description is not read from standard input.
    if (!a.empty() && a[0] == '-') {
      std::fprintf(stderr, "bootsim: unknown option '%s'\n%s", a.c_str(), kUsage);
      return 1;
    }
    // The path doubles as the mark that a description was already given.
    if (!path.empty()) {
      std::fprintf(stderr, "bootsim: only one description can be booted at a time\n");
      return 1;
    }
    path = a;
  }
  // Tested after the loop so that both spellings of the option share one check; when the option is
  // repeated, the last value counts.
  if (format != "text" && format != "json") {
    std::fprintf(stderr, "bootsim: --format is text or json, not '%s'\n%s", format.c_str(), kUsage);
    return 1;
  }
  bool json = format == "json";
  // Has to be noted before the path is filled in, since afterwards a default path looks like a
  // given one.
  bool default_description = path.empty();
  if (default_description) {
    path = DefaultDescription();
  }

  sim::desc::Diagnostics diag;
  std::unique_ptr<sim::platform::Platform> platform = sim::platform::Platform::Load(path, diag, image_dir);
  if (!platform) {
    std::fputs(diag.Text().c_str(), stderr);
    std::fprintf(stderr, "bootsim: %s refused, nothing was run\n", path.c_str());
    return 2;
  }
  // The default laptop is named as in the source tree, so its report is the same wherever the
  // tree lies.
  if (default_description) {
    platform->SetDescriptionName("platforms/laptop.yaml");
  }
  if (!platform->Run()) {
    std::fputs((json ? platform->ReportJson() : platform->ReportText()).c_str(), stdout);
    std::fprintf(stderr, "bootsim: %s\n", platform->error().c_str());
    return 1;
  }
  std::fputs((json ? platform->ReportJson() : platform->ReportText()).c_str(), stdout);
  if (!trace_file.empty()) {
    std::string text = platform->TraceJson();
    FILE *f = std::fopen(trace_file.c_str(), "wb");
    // A file that did not open makes this false without reaching fwrite, and a short write counts
    // as a failure.
    bool ok = f && std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // Buffered bytes may reach the disk only at the close, so a full disk can show up here after
    // every fwrite succeeded.
    if (f && std::fclose(f) != 0) {
      ok = false;
    }
    if (!ok) {
      std::fprintf(stderr, "bootsim: cannot write %s: %s\n", trace_file.c_str(), std::strerror(errno));
      return 1;
    }
  }
  if (!out_dir.empty()) {
    std::string hw = platform->HardwareText();
    // The extra files must be added before WriteOutputFiles runs, or they would be missing from
    // the folder and from the list printed at the end.
    platform->AddOutputFile("hardware.txt", std::vector<uint8_t>(hw.begin(), hw.end()));
    // Boots are indexed from 0 but their pictures are numbered from 1: boot index 0 gives
    // timeline-1.png.
    for (size_t i = 0; i < platform->boots_run(); ++i) {
      platform->AddOutputFile("timeline-" + std::to_string(i + 1) + ".png", platform->TimelinePng(i));
    }
    std::string err;
    if (!platform->WriteOutputFiles(out_dir, &err)) {
      std::fprintf(stderr, "bootsim: %s\n", err.c_str());
      return 1;
    }
    // The JSON report stays the only thing on standard output.
    FILE *to = json ? stderr : stdout;
    std::fprintf(to, "\nFiles written to %s:", out_dir.c_str());
    for (const auto &[name, bytes] : platform->output_files()) {
      std::fprintf(to, " %s", name.c_str());
    }
    std::fprintf(to, "\n");
  }
  return 0;
}
