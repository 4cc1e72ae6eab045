// Whole boots of a platform description in one process: the description is read, the platform
// built and every boot of its sequence run, with the drivers' host images loaded fresh each time.
//
//   build/bin/bench_boot                         Google Benchmark, reported as boots a second
//   build/bin/bench_boot --runs=N [FILE.yaml]    runs the description N times and exits (for
//                                                bench/callgrind_boot.sh, which counts instructions)
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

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

// One run of the whole description; returns the number of boots it made (0 on failure).
size_t RunOnce() {
  sim::desc::Diagnostics diag;
  std::unique_ptr<sim::platform::Platform> p = sim::platform::Platform::LoadText(gText, gPath, diag);
  if (!p || !p->Run()) {
    return 0;
  }
  return p->boots_run();
}

void Boots(benchmark::State &state) {
  size_t boots = 0;
  for (auto _ : state) {
    size_t n = RunOnce();
    if (n == 0) {
      state.SkipWithError("the description did not run");
      return;
    }
    boots += n;
  }
  state.counters["boots"] = benchmark::Counter((double)boots, benchmark::Counter::kIsRate);
  state.counters["boots/run"] = benchmark::Counter((double)boots / (double)state.iterations());
}
BENCHMARK(Boots)->Unit(benchmark::kMillisecond);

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
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
