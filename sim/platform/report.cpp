// The report: each boot's block, the native loads, the summary of all the boots.
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <algorithm>
#include <set>
#include <string_view>

#include "sim/core/firmware.h"
#include "sim/machine/machine.h"
#include "sim/platform/platform.h"
#include "sim/platform/internal.h"

namespace sim::platform {

// Builds the report: a block for each boot, one for the native images if there were some, and the
// closing summary. Report keeps two forms in step, the flat text_ and the blocks_ with their
// lines, so Heading, Line and Blank add to both. ReportBoot draws on the boot's steps, trace and
// machine, and copies the firmware's problems into the boot, where ReportSummary collects them, so
// it has to come before the summary. In the same way NoteNativeLoads fills native_loads before
// ReportNativeLoads prints it.
void Report::Heading(const std::string &text) {
  if (!text_.empty()) {
    text_ += "\n";
  }
  text_ += text + "\n";
  // A new block belongs to no boot (-1) until MarkBoot gives the latest block an index, which
  // ReportBoot does right after its heading.
  blocks_.push_back({text, {}, -1});
}

void Report::Line(std::string text) {
  // Only the flat text carries the two-space indent. It is appended before the push_back below,
  // which moves the string away.
  text_.append("  ").append(text).push_back('\n');
  if (blocks_.empty()) {
    // A line that comes before the first heading goes into a block without a title.
    blocks_.push_back({});
  }
  blocks_.back().lines.push_back(std::move(text));
}

void Report::Blank() {
  text_ += "\n";
  if (blocks_.empty()) {
    blocks_.push_back({});
  }
  blocks_.back().lines.push_back("");
}

void Report::MarkBoot(int boot) {
  if (!blocks_.empty()) {
    blocks_.back().boot = boot;
  }
}

namespace {

std::string TimeText(uint64_t ns) {
  char b[64];
  // Integer arithmetic keeps each nanosecond: 1234567 ns gives 1 and the remainder 234567, printed
  // as 1.234567 ms. The six-digit padding keeps a small remainder such as 42 from reading as .42.
  std::snprintf(b, sizeof b, "%llu.%06llu ms", (unsigned long long)(ns / 1000000), (unsigned long long)(ns % 1000000));
  return b;
}

const char *ResetName(uint32_t t) {
  switch (t) {
  case EfiResetCold:
    return "cold";
  case EfiResetWarm:
    return "warm";
  case EfiResetShutdown:
    return "shutdown";
  case EfiResetPlatformSpecific:
    return "platform-specific";
  }
  return "unknown";
}

// Drops whatever is not a hex digit, so separators vanish and "0a 1b" becomes "0A1B"; ReportBoot
// can then cut the result into pairs.
std::string HexBytes(const std::string &data) {
  std::string h;
  for (char c : data) {
    if (std::isxdigit((unsigned char)c)) {
      h += (char)std::toupper((unsigned char)c);
    }
  }
  return h;
}

} // namespace

std::string ResetTypeName(uint32_t type) {
  return ResetName(type);
}

// The CMOS index and data ports in the order the drivers used them (a data access reaches the
// byte its bank's last index write named); a run of one same access is counted.
void ReportCmos(Report &rep, const Machine &m) {
  const std::vector<CmosPortAccess> &log = m.cmos_accesses();
  if (log.empty()) {
    return;
  }
  // The limit counts runs, not single accesses, so a long polling loop on one value uses up just
  // one of the 64.
  constexpr size_t kShown = 64;
  std::string line = "CMOS ports in order:";
  size_t i = 0;
  for (size_t shown = 0; i < log.size() && shown < kShown; ++shown) {
    size_t n = 1;
    // A run goes on while port, direction and value all match: three writes of 0x10 to port 0x72
    // come out as "0x72 <- 0x10 x3".
    while (i + n < log.size() && log[i + n].port == log[i].port && log[i + n].write == log[i].write &&
           log[i + n].value == log[i].value) {
      ++n;
    }
    char b[48];
    std::snprintf(b, sizeof b, "%s0x%02X %s 0x%02X", shown ? ", " : " ", log[i].port, log[i].write ? "<-" : "->",
                  log[i].value);
    line += b;
    if (n > 1) {
      line += " x" + std::to_string(n);
    }
    i += n;
  }
  if (i < log.size()) {
    // Here i has moved past whole runs, so the number left is in accesses, even though the limit
    // above is in runs.
    line += ", ... (" + std::to_string(log.size() - i) + " more)";
  }
  rep.Line(line);
}

void Platform::Impl::ReportBoot(Platform &p, Boot &b) {
  Report &rep = report;
  const BootPlan &plan = boots[b.index()];
  std::string title = "Boot " + std::to_string(b.index() + 1) + " of " + std::to_string(boots.size());
  if (!plan.name.empty()) {
    title += ": " + plan.name;
  }
  rep.Heading("== " + title + " ==");
  rep.MarkBoot(b.index());
  char mode[32];
  std::snprintf(mode, sizeof mode, "0x%X", b.boot_mode());
  rep.Line(std::string("boot mode: ") + mode + " (" + BootModeName(b.boot_mode()) + ")");
  for (const auto &n : b.notes_) {
    rep.Line(n);
  }
  rep.Line("steps:");
  for (size_t i = 0; i < b.steps_.size(); ++i) {
    const StepResult &s = b.steps_[i];
    std::string line = std::to_string(i + 1) + ". " + s.what;
    // Pads the step to 44 columns so that the results line up; a longer step is kept whole and
    // pushes its result to the right.
    if (line.size() < 44) {
      line.append(44 - line.size(), ' ');
    }
    rep.Line("  " + line + " " + s.result);
    for (const auto &n : s.notes) {
      rep.Line("       " + n);
    }
  }
  if (!b.drivers_.empty()) {
    rep.Line("drivers:");
    for (const auto &d : b.drivers_) {
      std::string line = "  " + d.name + ": load " + desc::StatusText(d.load);
      if (!d.refused.empty()) {
        line += " (" + d.refused + ")";
      }
      if (d.load == EFI_SUCCESS) {
        // The entry status means something only once the image has loaded, and only if its entry
        // point came back; otherwise the line says so in words.
        line += ", entry point " + (d.started ? desc::StatusText(d.entry) : std::string("did not return"));
      }
      rep.Line(line);
    }
  }
  if (!b.leaks_.empty()) {
    std::string line = "leaks (blocks nothing live reaches at the end):";
    const char *sep = " ";
    for (const auto &[image, blocks] : b.leaks_) {
      line += sep + image + " " + std::to_string(blocks);
      sep = ", ";
    }
    rep.Line(line);
  }
  Firmware &fw = b.firmware();
  // Event groups signalled during the boot, by anyone.
  std::vector<std::string> groups;
  // For each group, the number of signals and the distinct callers. The map sorts by key, so
  // groups separately keeps the order in which the groups were first signalled.
  std::map<std::string, std::pair<int, std::set<std::string>>> seen;
  static const TraceName kSignalEvent("SignalEvent"), kSignalGroup("SignalGroup");
  for (const TraceRecord &r : fw.trace().Records()) {
    if (r.Service != kSignalEvent && r.Service != kSignalGroup) {
      continue;
    }
    std::string g = r.Arg("Group");
    // A signal whose record names no group is left out of this list.
    if (g.empty()) {
      continue;
    }
    if (!seen.count(g)) {
      groups.push_back(g);
    }
    auto &e = seen[g];
    e.first++;
    if (!r.Caller.empty()) {
      e.second.insert(r.Caller);
    }
  }
  rep.Line("groups signalled:" + std::string(groups.empty() ? " none" : ""));
  for (const auto &g : groups) {
    EFI_GUID guid;
    // The trace holds the group as text, so it is wrapped in a scalar node and parsed back to look
    // up a name. Errors go to a Diagnostics nobody reads: a group that does not parse or has no
    // known name is still listed, just without one.
    desc::Diagnostics ignored;
    desc::Node n;
    n.kind = desc::Node::Kind::kScalar;
    n.scalar = g;
    std::string name;
    if (desc::ToGuid(n, ignored, &guid) && desc::GuidName(guid)) {
      name = std::string(" ") + desc::GuidName(guid);
    }
    std::string by;
    for (const auto &c : seen[g].second) {
      by += (by.empty() ? "" : ", ") + c;
    }
    rep.Line("  " + g + name + (seen[g].first > 1 ? " x" + std::to_string(seen[g].first) : "") +
             (by.empty() ? "" : " (by " + by + ")"));
  }
  std::vector<const TraceRecord *> writes = fw.trace().Find("SetVariable");
  rep.Line("variables written:" + std::string(writes.empty() ? " none" : ""));
  for (const TraceRecord *r : writes) {
    std::string attrs = r->Arg("Attributes");
    std::string line = "  \"" + r->Arg("Name") + "\" " + r->Arg("Guid") + " attributes " + attrs;
    // Base 0 accepts both decimal text and text with a 0x prefix.
    uint64_t a = std::strtoull(attrs.c_str(), nullptr, 0);
    line += " (" + AttributeNames((uint32_t)a) + ")";
    line += " size " + r->Arg("Size");
    if (r->HasStatus) {
      line += " -> " + desc::StatusText(r->Status);
    }
    if (!r->Caller.empty()) {
      line += " by " + r->Caller;
    }
    rep.Line(line);
    std::string h = HexBytes(r->Arg("Data"));
    // Each row takes 64 hex digits, which is 32 bytes: 40 bytes of data make 80 digits, so one row
    // of 32 bytes and one of 8.
    for (size_t i = 0; i < h.size(); i += 64) {
      std::string row;
      for (size_t j = i; j < h.size() && j < i + 64; j += 2) {
        row += (row.empty() ? "" : " ") + h.substr(j, 2);
      }
      rep.Line("      " + row);
    }
  }
  if (b.reset_) {
    rep.Line(std::string("reset: ") + ResetName(b.reset_type_));
  } else {
    rep.Line("reset: none");
  }
  // The TSC frequency table the drivers share: measured against the PM timer, absent when the
  // timer does not count.
  constexpr EFI_GUID gTscFrequencyTable = {
      0xdba6a7e3, 0xbb57, 0x4be7, {0x8a, 0xf8, 0xd5, 0x78, 0xdb, 0x7e, 0x56, 0x87}};
  if (const void *t = fw.FindConfigTable(gTscFrequencyTable)) {
    uint64_t hz;
    // Only the first 8 bytes of the table are read, as the frequency in Hz; memcpy makes no demand
    // on the table's alignment.
    std::memcpy(&hz, t, sizeof hz);
    rep.Line("TscFrequencyTable: " + std::to_string(hz) + " Hz");
  } else {
    rep.Line("TscFrequencyTable: absent");
  }
  rep.Line("virtual time: " + TimeText(b.end_ns_ - b.start_ns_) + " (at " + TimeText(b.end_ns_) + " since power-on)");
  ReportTime(rep, b);
  ReportHardware(rep, b);
  ReportCmos(rep, b.machine());
  std::vector<const TraceRecord *> problems = fw.trace().Problems();
  if (!problems.empty()) {
    rep.Line("problems found by the firmware:");
    for (const TraceRecord *r : problems) {
      rep.Line("  " + r->Text());
      // Kept in the boot for ReportSummary, which repeats these lines under the boot's number.
      b.problems_.push_back(r->Text());
    }
  }
  // The sections add their own lines last, in the order of report_order; ReportSummary walks the
  // same list.
  for (NamedSection *s : report_order) {
    s->section->ReportBoot(b, rep);
  }
}

namespace {

std::string HexNumber(uint64_t v) {
  char b[32];
  std::snprintf(b, sizeof b, "0x%llX", (unsigned long long)v);
  return b;
}

} // namespace

// What the loader changed in each native image's mapping. Boots that load a file the same way
// share its entry.
void Platform::Impl::NoteNativeLoads(Firmware &fw, int boot) {
  for (const NativeLoad &n : fw.NativeLoads()) {
    // The order of the lines matters to ReportNativeLoads: it joins lines[0], the file name, and
    // lines[1] around the list of boots, and prints those from index 2 on as they are. A new line
    // therefore belongs after the first two.
    std::vector<std::string> lines{n.File};
    lines.push_back(": " + std::to_string(n.FileBytes) + " bytes of file mapped as " + HexNumber(n.ImageBytes) +
                    " bytes at a fresh base (a host address, not shown)");
    lines.push_back("  ImageBase at header +" + HexNumber(n.ImageBaseField) + ": " + HexNumber(n.PreferredBase) +
                    " -> the mapping's base");
    lines.push_back("  relocations applied: " + std::to_string(n.Fixups) + " DIR64");
    lines.push_back("  unwind tables: " + n.Unwind + " (" + std::to_string(n.Functions) + " functions)");
    for (const NativeLoad::Patch &pt : n.Patches) {
      lines.push_back("  patched " + n.File + "+" + HexNumber(pt.Offset) + " " + pt.From + " -> " + pt.To);
    }
    if (n.ServedFunctions) {
      lines.push_back("  calls served without a trap: " + std::to_string(n.ServedCalls) + " call sites of " +
                      std::to_string(n.ServedFunctions) + " functions that begin with a hardware instruction");
    }
    for (const NativeLoad::Region &r : n.Regions) {
      lines.push_back("  protection +" + HexNumber(r.Offset) + " " + HexNumber(r.Bytes) + " " + r.Protection + " " +
                      r.Name);
    }
    bool found = false;
    for (auto &[seen, boots] : native_loads) {
      // An entry is shared only if all its lines are equal, so the same file with another patch or
      // region gets an entry of its own.
      if (seen == lines) {
        // Only the last boot noted is compared. That is enough to list a boot once when it loads
        // the file twice, as long as the loads of one boot are noted together.
        if (boots.back() != boot) {
          boots.push_back(boot);
        }
        found = true;
        break;
      }
    }
    if (!found) {
      native_loads.push_back({lines, {boot}});
    }
  }
}

// Only when images ran natively: the host images' report has no such block.
void Platform::Impl::ReportNativeLoads() {
  if (native_loads.empty()) {
    return;
  }
  report.Heading("== Native images ==");
  for (const auto &[lines, boots] : native_loads) {
    std::string in = lines[0] + (boots.size() == 1 ? " (boot" : " (boots");
    for (size_t i = 0; i < boots.size(); ++i) {
      in += (i ? ", " : " ") + std::to_string(boots[i]);
    }
    report.Line(in + ")" + lines[1]);
    for (size_t i = 2; i < lines.size(); ++i) {
      report.Line(lines[i]);
    }
  }
}

// The end of the report: what happened over all the boots, in a few lines.
void Platform::Impl::ReportSummary(Platform &p) {
  Report &rep = report;
  rep.Heading("== Summary ==");
  // Boots that exist in the platform against boots the description holds; the first number is
  // lower when some were not started.
  rep.Line("boots: " + std::to_string(p.boots_.size()) + " of " + std::to_string(boots.size()));
  std::vector<std::string> resets, problems;
  for (const auto &b : p.boots_) {
    std::string n = "boot " + std::to_string(b->index() + 1);
    if (b->was_reset()) {
      resets.push_back(n + " " + ResetName(b->reset_type()) + (b->reset_by_.empty() ? "" : " by " + b->reset_by_));
    }
    for (const std::string &line : b->problems_) {
      problems.push_back(n + ": " + line);
    }
  }
  size_t leaks = 0;
  for (const auto &b : p.boots_) {
    for (const auto &[image, blocks] : b->leaks_) {
      // Adds up blocks, not images: 2 blocks of one image and 3 of another count as 5.
      leaks += blocks;
    }
  }
  std::string r = "resets: " + std::to_string(resets.size());
  for (size_t i = 0; i < resets.size(); ++i) {
    // The first entry opens the bracket and the last closes it, as in "resets: 2 (boot 1 cold,
    // boot 3 warm)". With no resets the loop does not run and no bracket appears.
    r += (i ? ", " : " (") + resets[i] + (i + 1 == resets.size() ? ")" : "");
  }
  rep.Line(r);
  std::vector<std::string> lines;
  for (NamedSection *s : report_order) {
    // The sections only collect their lines here; they are printed below, between the resets and
    // the leaks.
    s->section->Summary(p, lines);
  }
  for (const std::string &line : lines) {
    rep.Line(line);
  }
  rep.Line("leaks: " + std::to_string(leaks));
  rep.Line("problems the firmware found: " + std::to_string(problems.size()));
  for (const std::string &line : problems) {
    rep.Line("  " + line);
  }
}

std::string Platform::ReportText() {
  // Without a name the platform is shown by its file; the description line below prefers
  // shown_file and falls back to the same file.
  std::string head = "Platform: " + (impl_->name.empty() ? impl_->file : impl_->name) + "\n";
  head += "Description: " + (impl_->shown_file.empty() ? impl_->file : impl_->shown_file) + "\n";
  head += "Boots: " + std::to_string(impl_->boots.size()) + "\n";
  return head + "\n" + impl_->report.Text();
}

} // namespace sim::platform
