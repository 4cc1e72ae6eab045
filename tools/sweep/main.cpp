// sweep: boots a description again and again with one fault each time and checks that every
// boot still ends well. A plain run first counts what can fail; then each fault runs in a child
// process of its own, so a crash (or a sanitizer report) is counted and the sweep goes on.
//
//   alloc:      the 1st, 2nd, ... pool allocation of each boot fails, then each page allocation;
//               no crash, no problem found by the firmware, no image left holding more memory
//               than in the plain run, and the variables at the end are listed where they differ
//   variables:  every variable a driver reads, before the boot that reads it: cut to each
//               shorter length, extended, filled with random bytes, given other attributes
//               (or, when absent, made up at a few lengths); no crash, no problem
#include <poll.h>
#include <sys/wait.h>
#include <csignal>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "sim/core/firmware.h"
#include "sim/platform/description.h"
#include "sim/platform/platform.h"

namespace {

using sim::Firmware;
using sim::Variable;
using sim::platform::Boot;

const char kUsage[] =
    "usage: sweep [--mode alloc|variables|all] [--full] [--shard K/N] [--jobs N] [--list] [--verbose]\n"
    "             [DESCRIPTION.yaml ...]\n"
    "\n"
    "Boots each description (default platforms/laptop.yaml) once plainly, then once for every\n"
    "fault: each pool and page allocation failing in turn (alloc), each variable the drivers\n"
    "read cut short, extended, garbled or given other attributes (variables). Past the first 200\n"
    "allocations of a boot only new callers, types and sizes fail; --full fails every one.\n"
    "Every faulted run goes in a child process (--jobs at a time, default 1); one still running\n"
    "after --timeout seconds (default 300) is a hang. --shard K/N runs only the K-th of N equal\n"
    "shares of the faults (the shares together are the whole sweep); --list prints the faults\n"
    "instead of running them. Ends with the line\n"
    "  N faults injected, C crashes, L leaks, P problems\n"
    "and exits 0 only when C, L and P are all 0.\n";

// One fault: what happens before the drivers of one boot load.
struct Fault {
  enum Kind { kNone, kPool, kPages, kVariable } kind = kNone;
  int boot = -1;
  uint64_t nth = 0;    // kPool, kPages
  std::u16string name; // kVariable
  EFI_GUID guid{};
  bool erase = false;
  UINT32 attributes = 0;
  std::vector<uint8_t> data;
  std::string what; // for the listing
};

// What one boot showed.
struct BootSeen {
  size_t pool_calls = 0, page_calls = 0;
  // Who asked and for how much, per call: a loop that asks the same again and again is one
  // path, whose failure need not be tried at every turn.
  std::vector<std::string> pool_sites, page_sites;
  std::vector<std::string> problems;
  std::map<std::string, size_t> leaks;                 // per image: blocks nothing reaches at the end
  std::vector<Variable> variables_before;              // as the drivers of the boot find them
  std::set<std::pair<std::string, std::string>> reads; // (name, GUID text) read by a driver
  std::string ended;                                   // "halted: ..." or "hung: ..." or ""
};

struct RunSeen {
  bool ran = false;
  std::string error;
  std::vector<BootSeen> boots;
  std::vector<Variable> variables_after;
};

Fault gFault;
RunSeen *gSeen = nullptr;

bool IsDriver(const std::string &caller) {
  return caller != "core" && caller != "platform" && !caller.empty();
}

// Runs last before the drivers of every boot: applies the fault of this run and watches.
class SweepSection : public sim::platform::Section {
public:
  void Parse(const sim::desc::Node &, int, sim::desc::Diagnostics &) override {}

  void BeforeDrivers(Boot &b) override {
    if (!gSeen) {
      return;
    }
    gSeen->boots.resize(b.index() + 1);
    Firmware &fw = b.firmware();
    BootSeen &seen = gSeen->boots[b.index()];
    seen.variables_before = fw.variables().List();
    start_ = fw.trace().Records().size();
    if (gFault.boot != b.index()) {
      return;
    }
    switch (gFault.kind) {
    case Fault::kPool:
      fw.faults().members().FailNth(sim::Faults::kPool, gFault.nth, 1, EFI_OUT_OF_RESOURCES);
      break;
    case Fault::kPages:
      fw.faults().members().FailNth(sim::Faults::kPages, gFault.nth, 1, EFI_OUT_OF_RESOURCES);
      break;
    case Fault::kVariable:
      if (gFault.erase) {
        fw.variables().Erase(gFault.name, gFault.guid);
      } else {
        fw.variables().Put(gFault.name, gFault.guid, gFault.attributes, gFault.data);
      }
      break;
    case Fault::kNone:
      break;
    }
  }

  void AfterBoot(Boot &b) override {
    if (!gSeen) {
      return;
    }
    Firmware &fw = b.firmware();
    BootSeen &seen = gSeen->boots[b.index()];
    const auto &records = fw.trace().Records();
    for (size_t i = start_; i < records.size(); ++i) {
      const sim::TraceRecord &r = records[i];
      if (r.Service == sim::Faults::kPool) {
        ++seen.pool_calls;
        seen.pool_sites.push_back(r.Caller + " " + r.Arg("Type") + " " + r.Arg("Size"));
      } else if (r.Service == sim::Faults::kPages) {
        ++seen.page_calls;
        seen.page_sites.push_back(r.Caller + " " + r.Arg("Type") + " " + r.Arg("Pages"));
      } else if (r.Service == "GetVariable" && IsDriver(r.Caller)) {
        seen.reads.insert({r.Arg("Name"), r.Arg("Guid")});
      }
    }
    for (const sim::TraceRecord *r : fw.trace().Problems()) {
      seen.problems.push_back(r->Text());
    }
    seen.leaks = b.leaks();
    if (!b.steps().empty()) {
      const std::string &result = b.steps().back().result;
      if (result.rfind("halted", 0) == 0 || result.rfind("hung", 0) == 0) {
        seen.ended = result;
      }
    }
  }

private:
  size_t start_ = 0;
};

RunSeen Run(const std::string &text, const std::string &path) {
  RunSeen seen;
  gSeen = &seen;
  sim::desc::Diagnostics diag;
  std::unique_ptr<sim::platform::Platform> p = sim::platform::Platform::LoadText(text, path, diag);
  if (!p) {
    seen.error = diag.Text();
  } else if (!p->Run()) {
    seen.error = p->error();
  } else {
    seen.ran = true;
    seen.variables_after.assign(p->nv().All().begin(), p->nv().All().end());
  }
  gSeen = nullptr;
  return seen;
}

std::string VariableText(const Variable &v) {
  return "\"" + sim::Narrow(v.Name) + "\" " + sim::GuidText(v.Guid);
}

bool SameVariable(const Variable &a, const Variable &b) {
  return a.Name == b.Name && std::memcmp(&a.Guid, &b.Guid, sizeof a.Guid) == 0;
}

// What a faulted run did that the plain one did not: (counted kind, line) pairs.
std::vector<std::pair<std::string, std::string>> Compare(const Fault &f, const RunSeen &plain, const RunSeen &run) {
  std::vector<std::pair<std::string, std::string>> out;
  if (!run.ran) {
    out.push_back({"problem", "the platform did not run: " + run.error});
    return out;
  }
  for (size_t i = 0; i < run.boots.size(); ++i) {
    const BootSeen &b = run.boots[i];
    const BootSeen *p = i < plain.boots.size() ? &plain.boots[i] : nullptr;
    std::string at = "boot " + std::to_string(i + 1) + ": ";
    size_t known = p ? p->problems.size() : 0;
    for (size_t k = known; k < b.problems.size(); ++k) {
      out.push_back({"problem", at + b.problems[k]});
    }
    if (!b.ended.empty() && (!p || p->ended.empty())) {
      out.push_back({"problem", at + b.ended});
    }
    // A leak is a block nothing live reaches as the boot ends (memory kept for a driver's life
    // is none); whatever the plain run already leaked is counted there, not here.
    for (const auto &[image, blocks] : b.leaks) {
      size_t before = 0;
      if (p) {
        auto it = p->leaks.find(image);
        before = it == p->leaks.end() ? 0 : it->second;
      }
      if (blocks > before) {
        out.push_back({"leak", at + image + " leaves " + std::to_string(blocks) +
                                   " pool or page blocks that nothing reaches (" + std::to_string(before) +
                                   " without the fault)"});
      }
    }
  }
  if (f.kind == Fault::kPool || f.kind == Fault::kPages) {
    for (const Variable &v : run.variables_after) {
      const Variable *q = nullptr;
      for (const Variable &w : plain.variables_after) {
        if (SameVariable(v, w)) {
          q = &w;
        }
      }
      if (!q) {
        out.push_back({"variable", VariableText(v) + " is there, not without the fault"});
      } else if (q->Data != v.Data || q->Attributes != v.Attributes) {
        out.push_back({"variable", VariableText(v) + " differs from the run without the fault"});
      }
    }
    for (const Variable &w : plain.variables_after) {
      bool found = false;
      for (const Variable &v : run.variables_after) {
        found |= SameVariable(v, w);
      }
      if (!found) {
        out.push_back({"variable", VariableText(w) + " is missing"});
      }
    }
  }
  return out;
}

bool ParseGuid(const std::string &text, EFI_GUID *g) {
  unsigned d1, d2, d3, b[8];
  if (std::sscanf(text.c_str(), "%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x", &d1, &d2, &d3, &b[0], &b[1], &b[2], &b[3],
                  &b[4], &b[5], &b[6], &b[7]) != 11) {
    return false;
  }
  g->Data1 = d1;
  g->Data2 = (UINT16)d2;
  g->Data3 = (UINT16)d3;
  for (int i = 0; i < 8; ++i) {
    g->Data4[i] = (UINT8)b[i];
  }
  return true;
}

// Deterministic bytes, so a sweep is the same on every run.
std::vector<uint8_t> Noise(size_t n, uint32_t seed) {
  std::vector<uint8_t> out(n);
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    out[i] = (uint8_t)x;
  }
  return out;
}

constexpr UINT32 kNv = 1, kBs = 2, kRt = 4;

// Every allocation of the first kEveryAllocation of a boot fails in turn; after those, each
// allocation whose caller, memory type and size were not seen before in the boot, and the last
// (--full: every allocation).
constexpr size_t kEveryAllocation = 200;
bool gFull = false;

std::vector<Fault> AllocationFaults(const RunSeen &plain) {
  std::vector<Fault> faults;
  for (size_t b = 0; b < plain.boots.size(); ++b) {
    for (int pages = 0; pages < 2; ++pages) {
      const std::vector<std::string> &sites = pages ? plain.boots[b].page_sites : plain.boots[b].pool_sites;
      size_t calls = sites.size();
      std::set<std::string> tried;
      size_t chosen = 0;
      for (uint64_t n = 1; n <= calls; ++n) {
        bool fresh = tried.insert(sites[n - 1]).second;
        if (!gFull && n > kEveryAllocation && !fresh && n != calls) {
          continue;
        }
        Fault f;
        f.kind = pages ? Fault::kPages : Fault::kPool;
        f.boot = (int)b;
        f.nth = n;
        f.what = "boot " + std::to_string(b + 1) + ": " + (pages ? "page" : "pool") + " allocation " +
                 std::to_string(n) + " of " + std::to_string(calls) + " fails";
        faults.push_back(f);
        ++chosen;
      }
      if (chosen < calls) {
        std::printf("boot %zu: %zu of %zu %s allocations fail in turn (every one of the first %zu, then each new "
                    "caller, type and size)\n",
                    b + 1, chosen, calls, pages ? "page" : "pool", kEveryAllocation);
      }
    }
  }
  return faults;
}

std::vector<Fault> VariableFaults(const RunSeen &plain) {
  std::vector<Fault> faults;
  std::set<std::string> swept;
  uint32_t seed = 1;
  for (size_t b = 0; b < plain.boots.size(); ++b) {
    const BootSeen &boot = plain.boots[b];
    for (const auto &[name, guid_text] : boot.reads) {
      Fault base;
      base.kind = Fault::kVariable;
      base.boot = (int)b;
      base.name = sim::Wide(name);
      if (!ParseGuid(guid_text, &base.guid)) {
        continue;
      }
      const Variable *stored = nullptr;
      for (const Variable &v : boot.variables_before) {
        if (v.Name == base.name && std::memcmp(&v.Guid, &base.guid, sizeof base.guid) == 0) {
          stored = &v;
        }
      }
      // A variable read again in a later boot as it was is garbled once, before the first.
      std::string key = name + " " + guid_text + " " + (stored ? std::to_string(stored->Attributes) : "absent") + " " +
                        (stored ? std::string(stored->Data.begin(), stored->Data.end()) : std::string());
      if (!swept.insert(key).second) {
        continue;
      }
      std::string at = "boot " + std::to_string(b + 1) + ": \"" + name + "\" ";
      auto add = [&](UINT32 attributes, std::vector<uint8_t> data, const std::string &what) {
        Fault f = base;
        f.attributes = attributes;
        f.data = std::move(data);
        f.what = at + what;
        faults.push_back(f);
      };
      if (!stored) {
        for (size_t n : {1, 2, 4, 8, 16, 64, 1024, 4096}) {
          add(kNv | kBs | kRt, Noise(n, seed++), "made up, " + std::to_string(n) + " random bytes");
        }
        continue;
      }
      const std::vector<uint8_t> &v = stored->Data;
      // Every shorter length (none is a deletion, below); of a very long variable the first 4096
      // and a few more.
      for (size_t n = 1; n < v.size(); ++n) {
        if (n < 4096 || n == v.size() / 2 || n == v.size() - 1) {
          add(stored->Attributes, std::vector<uint8_t>(v.begin(), v.begin() + (long)n),
              "cut to " + std::to_string(n) + " of " + std::to_string(v.size()) + " bytes");
        }
      }
      for (size_t extra : {1, 7, 64, 4096}) {
        std::vector<uint8_t> longer = v;
        std::vector<uint8_t> tail = Noise(extra, seed++);
        longer.insert(longer.end(), tail.begin(), tail.end());
        add(stored->Attributes, longer, "extended by " + std::to_string(extra) + " bytes");
      }
      for (int k = 0; k < 4; ++k) {
        add(stored->Attributes, Noise(v.size(), seed++), "filled with random bytes");
      }
      add(stored->Attributes, std::vector<uint8_t>(v.size(), 0xFF), "filled with 0xFF");
      for (UINT32 attributes : {kNv | kBs, kNv | kBs | kRt, kBs, kBs | kRt}) {
        if (attributes != stored->Attributes) {
          add(attributes, v, "given attributes 0x" + std::to_string(attributes));
        }
      }
      Fault gone = base;
      gone.erase = true;
      gone.what = at + "deleted";
      faults.push_back(gone);
    }
  }
  return faults;
}

// Longer than any sanitized run of a description takes (--timeout).
unsigned gChildSeconds = 300;

struct Totals {
  size_t faults = 0, crashes = 0, leaks = 0, problems = 0, variable_runs = 0;
};

// One description: its text, what its plain run showed and the faults chosen from it.
struct Target {
  std::string path, text;
  RunSeen plain;
  std::vector<Fault> faults;
};

// A faulted run in progress: the child writes its findings, one per line, to a pipe.
struct Child {
  pid_t pid = -1;
  int fd = -1;
  std::string got;
  const Fault *fault = nullptr;
};

Child StartFault(const Fault &f, const Target &t) {
  int fds[2];
  if (pipe(fds) != 0) {
    std::perror("sweep: pipe");
    std::exit(1);
  }
  std::fflush(stdout);
  pid_t pid = fork();
  if (pid < 0) {
    std::perror("sweep: fork");
    std::exit(1);
  }
  if (pid == 0) {
    ::close(fds[0]);
    // A boot that never ends is found too: the alarm ends the child.
    alarm(gChildSeconds);
    gFault = f;
    RunSeen seen = Run(t.text, t.path);
    std::string out;
    for (const auto &[kind, line] : Compare(f, t.plain, seen)) {
      out += kind + "\t" + line + "\n";
    }
    out += "done\n";
    size_t done = 0;
    while (done < out.size()) {
      ssize_t n = ::write(fds[1], out.data() + done, out.size() - done);
      if (n <= 0) {
        break;
      }
      done += (size_t)n;
    }
    ::close(fds[1]);
    std::fflush(nullptr);
    _exit(0);
  }
  ::close(fds[1]);
  Child c;
  c.pid = pid;
  c.fd = fds[0];
  c.fault = &f;
  return c;
}

// Reads what the child has to say; false once it closed its end.
bool ReadChild(Child &c) {
  char buf[4096];
  ssize_t n = ::read(c.fd, buf, sizeof buf);
  if (n > 0) {
    c.got.append(buf, (size_t)n);
    return true;
  }
  if (n < 0 && errno == EINTR) {
    return true;
  }
  return false;
}

void FinishFault(Child &c, bool verbose, Totals &totals) {
  const Fault &f = *c.fault;
  ::close(c.fd);
  int status = 0;
  while (waitpid(c.pid, &status, 0) < 0 && errno == EINTR) {
  }
  ++totals.faults;
  const std::string &got = c.got;
  bool finished = got.size() >= 5 && got.compare(got.size() - 5, 5, "done\n") == 0;
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM) {
    ++totals.problems;
    std::printf("HANG     %s (still running after %u s)\n", f.what.c_str(), gChildSeconds);
    return;
  }
  if (!finished || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    ++totals.crashes;
    std::string how = WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                                          : "exit status " + std::to_string(WEXITSTATUS(status));
    std::printf("CRASH    %s (%s)\n", f.what.c_str(), how.c_str());
    return;
  }
  std::istringstream lines(got);
  std::string line;
  bool changed = false;
  while (std::getline(lines, line)) {
    size_t tab = line.find('\t');
    if (tab == std::string::npos) {
      continue;
    }
    std::string kind = line.substr(0, tab), what = line.substr(tab + 1);
    if (kind == "leak") {
      ++totals.leaks;
      std::printf("LEAK     %s: %s\n", f.what.c_str(), what.c_str());
    } else if (kind == "problem") {
      ++totals.problems;
      std::printf("PROBLEM  %s: %s\n", f.what.c_str(), what.c_str());
    } else if (kind == "variable") {
      changed = true;
      std::printf("VARIABLE %s: %s\n", f.what.c_str(), what.c_str());
    }
  }
  totals.variable_runs += changed;
  if (verbose) {
    std::printf("ok       %s\n", f.what.c_str());
  }
}

// Runs the faults, up to `jobs` children at a time; findings are printed as each child ends.
void RunFaults(const std::vector<std::pair<const Fault *, const Target *>> &work, size_t jobs, bool verbose,
               Totals &totals) {
  std::vector<Child> running;
  size_t next = 0;
  while (next < work.size() || !running.empty()) {
    while (next < work.size() && running.size() < jobs) {
      running.push_back(StartFault(*work[next].first, *work[next].second));
      ++next;
    }
    std::vector<pollfd> fds;
    for (const Child &c : running) {
      fds.push_back({c.fd, POLLIN, 0});
    }
    if (poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      std::perror("sweep: poll");
      std::exit(1);
    }
    for (size_t i = fds.size(); i-- > 0;) {
      if (fds[i].revents == 0) {
        continue;
      }
      if (!ReadChild(running[i])) {
        FinishFault(running[i], verbose, totals);
        running.erase(running.begin() + (long)i);
      }
    }
  }
}

// "K/N" with 1 <= K <= N.
bool ParseShard(const std::string &text, size_t *k, size_t *n) {
  char *end = nullptr;
  unsigned long a = std::strtoul(text.c_str(), &end, 10);
  if (end == text.c_str() || *end != '/') {
    return false;
  }
  const char *rest = end + 1;
  unsigned long b = std::strtoul(rest, &end, 10);
  if (end == rest || *end != 0 || a < 1 || b < 1 || a > b || b > 1000000) {
    return false;
  }
  *k = a;
  *n = b;
  return true;
}

} // namespace

int main(int argc, char **argv) {
  std::string mode = "all";
  std::vector<std::string> paths;
  bool verbose = false, list = false;
  size_t shard = 1, shards = 1, jobs = 1;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](const char *name, std::string *out) {
      size_t len = std::strlen(name);
      if (a == name && i + 1 < argc) {
        *out = argv[++i];
        return true;
      }
      if (a.size() > len && a.compare(0, len, name) == 0 && a[len] == '=') {
        *out = a.substr(len + 1);
        return true;
      }
      return false;
    };
    std::string v;
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (value("--mode", &mode)) {
    } else if (value("--timeout", &v)) {
      gChildSeconds = (unsigned)std::strtoul(v.c_str(), nullptr, 10);
    } else if (value("--shard", &v)) {
      if (!ParseShard(v, &shard, &shards)) {
        std::fprintf(stderr, "sweep: --shard is K/N with 1 <= K <= N\n");
        return 1;
      }
    } else if (value("--jobs", &v) || value("-j", &v)) {
      jobs = std::strtoul(v.c_str(), nullptr, 10);
      if (jobs < 1 || jobs > 256) {
        std::fprintf(stderr, "sweep: --jobs is 1 to 256\n");
        return 1;
      }
    } else if (a == "--full") {
      gFull = true;
    } else if (a == "--list") {
      list = true;
    } else if (a == "--verbose" || a == "-v") {
      verbose = true;
    } else if (!a.empty() && a[0] == '-') {
      std::fprintf(stderr, "sweep: unknown option '%s'\n%s", a.c_str(), kUsage);
      return 1;
    } else {
      paths.push_back(a);
    }
  }
  if (mode != "alloc" && mode != "variables" && mode != "all") {
    std::fprintf(stderr, "sweep: --mode is alloc, variables or all\n");
    return 1;
  }
  if (paths.empty()) {
    paths.push_back("platforms/laptop.yaml");
  }
  auto started = std::chrono::steady_clock::now();

  sim::platform::RegisterSection("sweep", sim::platform::kLast | sim::platform::kTopLevel,
                                 [] { return std::make_unique<SweepSection>(); });
  std::vector<Target> targets(paths.size());
  Totals totals;
  for (size_t t = 0; t < paths.size(); ++t) {
    Target &target = targets[t];
    target.path = paths[t];
    std::ifstream in(target.path, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "sweep: cannot read %s\n", target.path.c_str());
      return 1;
    }
    std::stringstream ss;
    ss << in.rdbuf();
    target.text = ss.str();
    if (paths.size() > 1) {
      std::printf("%s\n", target.path.c_str());
    }
    target.plain = Run(target.text, target.path);
    if (!target.plain.ran) {
      std::fprintf(stderr, "sweep: %s does not run without faults: %s\n", target.path.c_str(),
                   target.plain.error.c_str());
      return 2;
    }
    for (size_t b = 0; b < target.plain.boots.size(); ++b) {
      for (const std::string &p : target.plain.boots[b].problems) {
        std::printf("PROBLEM  without a fault, boot %zu: %s\n", b + 1, p.c_str());
        ++totals.problems;
      }
      for (const auto &[image, blocks] : target.plain.boots[b].leaks) {
        if (blocks != 0) {
          std::printf("LEAK     without a fault, boot %zu: %s leaves %zu pool or page blocks that nothing reaches\n",
                      b + 1, image.c_str(), blocks);
          ++totals.leaks;
        }
      }
    }
    if (mode != "variables") {
      target.faults = AllocationFaults(target.plain);
    }
    if (mode != "alloc") {
      std::vector<Fault> v = VariableFaults(target.plain);
      target.faults.insert(target.faults.end(), v.begin(), v.end());
    }
    if (paths.size() > 1) {
      for (Fault &f : target.faults) {
        f.what = target.path + ": " + f.what;
      }
    }
  }

  // The faults of every description in one numbered list; a shard takes every N-th.
  std::vector<std::pair<const Fault *, const Target *>> work;
  size_t index = 0;
  for (const Target &t : targets) {
    for (const Fault &f : t.faults) {
      if (index++ % shards == shard - 1) {
        work.push_back({&f, &t});
      }
    }
  }
  if (list) {
    for (const auto &[f, t] : work) {
      std::printf("FAULT    %s\n", f->what.c_str());
    }
    std::printf("%zu faults\n", work.size());
    return 0;
  }
  RunFaults(work, jobs, verbose, totals);
  if (totals.variable_runs) {
    std::printf("%zu runs left variables different from the run without the fault (listed above)\n",
                totals.variable_runs);
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::printf("swept %zu description%s in %.0f s\n", targets.size(), targets.size() == 1 ? "" : "s", seconds);
  std::printf("%zu faults injected, %zu crashes, %zu leaks, %zu problems\n", totals.faults, totals.crashes,
              totals.leaks, totals.problems);
  return totals.crashes || totals.leaks || totals.problems ? 1 : 0;
}
