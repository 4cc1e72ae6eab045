// sweep: boots a description again and again with one fault each time and checks that every
// boot still ends well. A plain run first counts what can fail. Then one runner process boots each
// description again without a fault and, at the moment a fault is due (before the drivers of a
// boot for a variable, at the allocation itself for a failing one), forks: the child takes the
// fault and runs the boots to their end, the runner goes on to the next fault. So no faulted run
// repeats the description's reading or the boots before its fault, and a crash (or a sanitizer
// report) ends only that child.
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
  size_t records = 0; // trace records at the end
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

// A fault of the work list: its number in the list (of every description) and the fault.
struct Item {
  size_t index = 0;
  const Fault *fault = nullptr;
};

// The faults one description's run is to fork at, boot by boot.
struct BootPlan {
  std::vector<Item> variables;
  std::map<uint64_t, Item> pool, pages; // by the call that fails
};
struct Plan {
  const RunSeen *plain = nullptr;
  std::vector<BootPlan> boots;
};
const Plan *gPlan = nullptr;
// This process is a faulted run (a child of the runner): it forks no more.
bool gChild = false;

// Forks a faulted run; true in the child, which then takes `item`'s fault.
bool ForkFault(const Item &item);

// Answers a counted allocation: fails it in a child forked here when a fault is due.
bool Decide(const std::map<uint64_t, Item> &due, uint64_t call, EFI_STATUS *status) {
  if (gChild) {
    return false;
  }
  auto it = due.find(call);
  if (it == due.end() || !ForkFault(it->second)) {
    return false;
  }
  *status = EFI_OUT_OF_RESOURCES;
  return true;
}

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
    if (gChild || !gPlan || (size_t)b.index() >= gPlan->boots.size()) {
      return;
    }
    const BootPlan &plan = gPlan->boots[(size_t)b.index()];
    const std::vector<BootSeen> &plain = gPlan->plain->boots;
    if ((size_t)b.index() < plain.size()) {
      fw.trace().Reserve(plain[(size_t)b.index()].records + plain[(size_t)b.index()].records / 4 + 1024);
    }
    for (const Item &item : plan.variables) {
      if (ForkFault(item)) {
        if (gFault.erase) {
          fw.variables().Erase(gFault.name, gFault.guid);
        } else {
          fw.variables().Put(gFault.name, gFault.guid, gFault.attributes, gFault.data);
        }
        return;
      }
    }
    // Calls are counted from here on, as in the plain run.
    if (!plan.pool.empty()) {
      fw.faults().members().Ask(sim::Faults::kPool,
                                [&plan](uint64_t call, EFI_STATUS *st) { return Decide(plan.pool, call, st); });
    }
    if (!plan.pages.empty()) {
      fw.faults().members().Ask(sim::Faults::kPages,
                                [&plan](uint64_t call, EFI_STATUS *st) { return Decide(plan.pages, call, st); });
    }
  }

  void AfterBoot(Boot &b) override {
    if (!gSeen) {
      return;
    }
    Firmware &fw = b.firmware();
    BootSeen &seen = gSeen->boots[b.index()];
    // A faulted run is judged by its problems, leaks and ending alone; what was called is for
    // planning, from the plain run.
    const auto &records = fw.trace().Records();
    for (size_t i = gChild ? records.size() : start_; i < records.size(); ++i) {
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
    seen.records = records.size();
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
  if (gChild) {
    // It is about to end: taking the platform apart would only write to (and so copy) memory
    // it shares with the runner.
    (void)p.release();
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

void WriteAll(int fd, const std::string &text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      break;
    }
    done += (size_t)n;
  }
}

// Reads what a pipe has; false once the other end is closed.
bool ReadSome(int fd, std::string *got) {
  char buf[4096];
  ssize_t n = ::read(fd, buf, sizeof buf);
  if (n > 0) {
    got->append(buf, (size_t)n);
    return true;
  }
  return n < 0 && errno == EINTR;
}

// A faulted run in progress: the child writes its findings, one per line, to a pipe.
struct Child {
  pid_t pid = -1;
  int fd = -1;
  std::string got;
  Item item;
};

// The runner: one process that boots the descriptions again and forks the faulted runs. It tells
// the sweep's main process what each run found, one record a line: KIND <tab> FAULT <tab> TEXT,
// and "done" once a fault's run is judged.
struct Runner {
  size_t jobs = 1;
  int out = -1;
  std::vector<Child> running;
  const Target *target = nullptr;
  int child_out = -1; // in a faulted run: its pipe to the runner
} gRunner;

void FinishChild(Child &c) {
  ::close(c.fd);
  int status = 0;
  while (waitpid(c.pid, &status, 0) < 0 && errno == EINTR) {
  }
  const std::string index = std::to_string(c.item.index);
  const std::string &got = c.got;
  bool finished = got.size() >= 5 && got.compare(got.size() - 5, 5, "done\n") == 0;
  std::string out;
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM) {
    out = "hang\t" + index + "\t\n";
  } else if (!finished || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::string how = WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                                          : "exit status " + std::to_string(WEXITSTATUS(status));
    out = "crash\t" + index + "\t" + how + "\n";
  } else {
    std::istringstream lines(got);
    for (std::string line; std::getline(lines, line);) {
      size_t tab = line.find('\t');
      if (tab != std::string::npos) {
        out += line.substr(0, tab) + "\t" + index + "\t" + line.substr(tab + 1) + "\n";
      }
    }
  }
  WriteAll(gRunner.out, out + "done\t" + index + "\t\n");
}

// Judges the faulted runs that end until no more than `most` are under way.
void WaitForChildren(size_t most) {
  std::vector<Child> &running = gRunner.running;
  while (running.size() > most) {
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
      if (fds[i].revents != 0 && !ReadSome(running[i].fd, &running[i].got)) {
        FinishChild(running[i]);
        running.erase(running.begin() + (long)i);
      }
    }
  }
}

// A child with a pipe back to its parent: fds[0] is the parent's end, fds[1] the child's.
pid_t ForkWithPipe(int fds[2]) {
  if (pipe(fds) != 0) {
    std::perror("sweep: pipe");
    std::exit(1);
  }
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) {
    std::perror("sweep: fork");
    std::exit(1);
  }
  return pid;
}

bool ForkFault(const Item &item) {
  WaitForChildren(gRunner.jobs - 1);
  int fds[2];
  pid_t pid = ForkWithPipe(fds);
  if (pid == 0) {
    ::close(fds[0]);
    for (const Child &c : gRunner.running) {
      ::close(c.fd);
    }
    gRunner.running.clear();
    ::close(gRunner.out);
    gRunner.child_out = fds[1];
    gChild = true;
    gFault = *item.fault;
    // A boot that never ends is found too: the alarm ends the child.
    alarm(gChildSeconds);
    return true;
  }
  ::close(fds[1]);
  gRunner.running.push_back({pid, fds[0], "", item});
  return false;
}

// A faulted run came to its end: what it did that the plain run did not, then "done".
[[noreturn]] void EndChild(const RunSeen &seen) {
  std::string out;
  for (const auto &[kind, line] : Compare(gFault, gRunner.target->plain, seen)) {
    out += kind + "\t" + line + "\n";
  }
  WriteAll(gRunner.child_out, out + "done\n");
  std::fflush(nullptr);
  _exit(0);
}

[[noreturn]] void RunnerMain(const std::vector<Target> &targets, const std::vector<Plan> &plans) {
  for (size_t t = 0; t < targets.size(); ++t) {
    if (plans[t].boots.empty()) {
      continue;
    }
    gRunner.target = &targets[t];
    gPlan = &plans[t];
    RunSeen seen = Run(targets[t].text, targets[t].path);
    if (gChild) {
      EndChild(seen);
    }
    gPlan = nullptr;
    // The faults were taken at the calls the plain run counted: this run must have been the same.
    const RunSeen &plain = targets[t].plain;
    std::string differs;
    if (!seen.ran) {
      differs = seen.error;
    } else if (seen.boots.size() != plain.boots.size()) {
      differs = std::to_string(seen.boots.size()) + " boots, not " + std::to_string(plain.boots.size());
    } else {
      for (size_t b = 0; b < seen.boots.size() && differs.empty(); ++b) {
        if (seen.boots[b].pool_sites != plain.boots[b].pool_sites ||
            seen.boots[b].page_sites != plain.boots[b].page_sites) {
          differs = "boot " + std::to_string(b + 1) + " allocated otherwise";
        }
      }
    }
    if (!differs.empty()) {
      WriteAll(gRunner.out, "problem\t-\t" + targets[t].path + ": booted again without a fault, it ran otherwise (" +
                                differs + "), so its faults may have hit other calls\n");
    }
  }
  WaitForChildren(0);
  std::fflush(nullptr);
  _exit(0);
}

// Runs the faults of `work` (numbered in that order) in the runner's children, up to `jobs` at a
// time; findings are printed as each run is judged. A fault whose run never ends well or badly
// (the runner died) is a problem too: no fault is left out unseen.
void RunFaults(const std::vector<Target> &targets, const std::vector<std::pair<const Fault *, const Target *>> &work,
               size_t jobs, bool verbose, Totals &totals) {
  std::vector<Plan> plans(targets.size());
  for (size_t t = 0; t < targets.size(); ++t) {
    plans[t].plain = &targets[t].plain;
  }
  for (size_t i = 0; i < work.size(); ++i) {
    const Fault &f = *work[i].first;
    std::vector<BootPlan> &plan = plans[(size_t)(work[i].second - targets.data())].boots;
    if (plan.size() <= (size_t)f.boot) {
      plan.resize((size_t)f.boot + 1);
    }
    Item item{i, &f};
    BootPlan &bp = plan[(size_t)f.boot];
    if (f.kind == Fault::kVariable) {
      bp.variables.push_back(item);
    } else {
      (f.kind == Fault::kPool ? bp.pool : bp.pages)[f.nth] = item;
    }
  }
  int fds[2];
  pid_t runner = ForkWithPipe(fds);
  if (runner == 0) {
    ::close(fds[0]);
    gRunner.jobs = jobs;
    gRunner.out = fds[1];
    RunnerMain(targets, plans);
  }
  ::close(fds[1]);
  std::vector<int> judged(work.size(), 0);
  std::set<size_t> changed;
  auto record = [&](const std::string &line) {
    size_t tab1 = line.find('\t'), tab2 = tab1 == std::string::npos ? tab1 : line.find('\t', tab1 + 1);
    if (tab2 == std::string::npos) {
      return;
    }
    std::string kind = line.substr(0, tab1), text = line.substr(tab2 + 1);
    size_t index = std::strtoul(line.c_str() + tab1 + 1, nullptr, 10);
    if (line.compare(tab1 + 1, tab2 - tab1 - 1, "-") == 0) {
      ++totals.problems;
      std::printf("PROBLEM  %s\n", text.c_str());
      return;
    }
    if (index >= work.size()) {
      return;
    }
    const char *what = work[index].first->what.c_str();
    if (kind == "done") {
      ++judged[index];
      ++totals.faults;
      if (verbose) {
        std::printf("ok       %s\n", what);
      }
    } else if (kind == "hang") {
      ++totals.problems;
      std::printf("HANG     %s (still running after %u s)\n", what, gChildSeconds);
    } else if (kind == "crash") {
      ++totals.crashes;
      std::printf("CRASH    %s (%s)\n", what, text.c_str());
    } else if (kind == "leak") {
      ++totals.leaks;
      std::printf("LEAK     %s: %s\n", what, text.c_str());
    } else if (kind == "problem") {
      ++totals.problems;
      std::printf("PROBLEM  %s: %s\n", what, text.c_str());
    } else if (kind == "variable") {
      changed.insert(index);
      std::printf("VARIABLE %s: %s\n", what, text.c_str());
    }
  };
  std::string got;
  for (bool open = true; open;) {
    open = ReadSome(fds[0], &got);
    size_t start = 0;
    for (size_t nl; (nl = got.find('\n', start)) != std::string::npos; start = nl + 1) {
      record(got.substr(start, nl - start));
    }
    got.erase(0, start);
    std::fflush(stdout);
  }
  ::close(fds[0]);
  int status = 0;
  while (waitpid(runner, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    ++totals.crashes;
    std::printf("CRASH    the runner of the faulted boots (%s)\n",
                WIFSIGNALED(status) ? ("signal " + std::to_string(WTERMSIG(status))).c_str()
                                    : ("exit status " + std::to_string(WEXITSTATUS(status))).c_str());
  }
  for (size_t i = 0; i < work.size(); ++i) {
    if (judged[i] != 1) {
      ++totals.problems;
      std::printf("MISSED   %s (%s)\n", work[i].first->what.c_str(),
                  judged[i] ? "judged more than once" : "no faulted run of it was judged");
    }
  }
  totals.variable_runs = changed.size();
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
  RunFaults(targets, work, jobs, verbose, totals);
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
