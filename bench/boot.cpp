// Whole boots of a platform description in one process: the description is read, the platform
// built and every boot of its sequence run, with the drivers' host images loaded fresh each time.
//
//   build/bin/bench_boot                         Google Benchmark, reported as boots a second, with
//                                                the host images and the shipped images run
//                                                natively, and the ratio of the two
//   build/bin/bench_boot --runs=N [FILE.yaml]    runs the description N times and exits (for
//                                                bench/callgrind_boot.sh, which counts instructions)
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>

#include "sim/platform/description.h"
#include "sim/platform/platform.h"

namespace {

std::string gPath = std::string(SOURCE_ROOT) + "/platforms/laptop.yaml";
std::string gText;

bool ReadDescription() {
  std::ifstream in(gPath, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "bench_boot: cannot read %s\n", gPath.c_str());
    return false;
  }
  std::stringstream ss;
  ss << in.rdbuf();
  gText = ss.str();
  return true;
}

// One run of the whole description with the given images ("" as the description says, "efi"
// the shipped PE32+ images run natively); returns the number of boots it made (0 on failure).
size_t RunOnce(const std::string &images = "") {
  sim::desc::Diagnostics diag;
  std::unique_ptr<sim::platform::Platform> p = sim::platform::Platform::LoadText(gText, gPath, diag, images);
  if (!p || !p->Run()) {
    return 0;
  }
  return p->boots_run();
}

void Run(benchmark::State &state, const std::string &images) {
  size_t boots = 0;
  for (auto _ : state) {
    size_t n = RunOnce(images);
    if (n == 0) {
      state.SkipWithError("the description did not run");
      return;
    }
    boots += n;
  }
  state.counters["boots"] = benchmark::Counter((double)boots, benchmark::Counter::kIsRate);
  state.counters["boots/run"] = benchmark::Counter((double)boots / (double)state.iterations());
}
// The same description with the host images and with the shipped images run natively.
void Boots(benchmark::State &state) {
  Run(state, "host");
}
void NativeBoots(benchmark::State &state) {
  Run(state, "efi");
}
BENCHMARK(Boots)->Unit(benchmark::kMillisecond);
BENCHMARK(NativeBoots)->Unit(benchmark::kMillisecond);

// Keeps the CPU time of each run (the kernel's share of a trapped instruction included) for the
// native / host ratio printed at the end; with --benchmark_repetitions, the median's, since a
// loaded machine makes single runs swing.
class RatioReporter : public benchmark::ConsoleReporter {
public:
  RatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_None) {}
  void ReportRuns(const std::vector<Run> &runs) override {
    for (const Run &r : runs) {
      if (r.error_occurred || (r.run_type == Run::RT_Iteration && r.iterations == 0)) {
        continue;
      }
      const std::string name = r.run_name.function_name;
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") {
        median_ns[name] = r.GetAdjustedCPUTime();
      } else if (r.run_type == Run::RT_Iteration) {
        cpu_ns[name] = r.GetAdjustedCPUTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  double CpuNs(const std::string &name) const {
    auto m = median_ns.find(name);
    if (m != median_ns.end()) {
      return m->second;
    }
    auto c = cpu_ns.find(name);
    return c == cpu_ns.end() ? 0 : c->second;
  }
  std::map<std::string, double> cpu_ns, median_ns;
};

} // namespace

int main(int argc, char **argv) {
  long runs = -1;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--runs=", 7) == 0) {
      runs = std::strtol(argv[i] + 7, nullptr, 10);
    } else if (argv[i][0] != '-') {
      gPath = argv[i];
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  if (!ReadDescription()) {
    return 1;
  }
  if (runs >= 0) {
    size_t boots = 0;
    for (long i = 0; i < runs; ++i) {
      size_t n = RunOnce();
      if (n == 0) {
        std::fprintf(stderr, "bench_boot: %s did not run\n", gPath.c_str());
        return 1;
      }
      boots += n;
    }
    std::printf("%zu boots\n", boots);
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  const double host = reporter.CpuNs("Boots"), native = reporter.CpuNs("NativeBoots");
  if (host > 0 && native > 0) {
    double ratio = native / host;
    std::printf("native / host images: %.2f of the host images' time%s\n", ratio, ratio > 2 ? "  (over 2)" : "");
  }
  return 0;
}
