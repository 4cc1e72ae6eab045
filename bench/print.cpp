// The support library's formatting engine against the host C library's snprintf, on the same
// directives producing the same text. Run: build/bin/bench_print
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <map>
#include <string>
#include <vector>

#include "lib/support/print.h"

namespace {

// Times the formatting engine against snprintf in pairs of benchmarks whose names differ only in
// the prefix Print or Snprintf. Before timing, main formats sample arguments through both sides
// and exits at the first difference in length or text. RatioReporter then gathers CPU times by
// benchmark name while the runs are shown, and main joins the pairs by name to print ratios. The
// timed functions that produce text share this one buffer, so they can't be run on several
// threads.
char gBuffer[256];

// Arguments the compiler cannot see through, so neither side is folded at compile time.
template <typename T> T Opaque(T Value) {
  // Taking the argument by value lets a string literal decay to the pointer that a variadic call
  // expects.
  benchmark::DoNotOptimize(Value);
  return Value;
}

// Each pair prints identical text: %a/%s and %x/%X differ only in spelling between the two.
// One call of each row, out of line so that the row and the paired measure below run the very
// same code.
[[gnu::noinline]] UINTN OursDecimal() {
  return AsciiFormatPrint(gBuffer, sizeof(gBuffer), "%d %u %ld %5d", Opaque(1234567), Opaque(42u),
                          Opaque((INT64)-9876543210), Opaque(-7));
}
[[gnu::noinline]] int TheirsDecimal() {
  return snprintf(gBuffer, sizeof(gBuffer), "%d %u %ld %5d", Opaque(1234567), Opaque(42u), Opaque((long)-9876543210),
                  Opaque(-7));
}

[[gnu::noinline]] UINTN OursHexWidth() {
  return AsciiFormatPrint(gBuffer, sizeof(gBuffer), "%08x %04x %02x %lx", Opaque(0x1234abcd), Opaque(0xbe), Opaque(5),
                          Opaque((UINT64)0xdeadbeefcafef00dull));
}
[[gnu::noinline]] int TheirsHexWidth() {
  return snprintf(gBuffer, sizeof(gBuffer), "%08X %04X %02X %lX", Opaque(0x1234abcd), Opaque(0xbe), Opaque(5),
                  Opaque(0xdeadbeefcafef00dul));
}

[[gnu::noinline]] UINTN OursStrings() {
  return AsciiFormatPrint(gBuffer, sizeof(gBuffer), "Memory: %a, %-10a|%.4a", Opaque("Samsung M471A1K43CB1-CRC"),
                          Opaque("DDR4"), Opaque("2400 MT/s"));
}
[[gnu::noinline]] int TheirsStrings() {
  return snprintf(gBuffer, sizeof(gBuffer), "Memory: %s, %-10s|%.4s", Opaque("Samsung M471A1K43CB1-CRC"),
                  Opaque("DDR4"), Opaque("2400 MT/s"));
}

const EFI_GUID gGuid = {0x8be4df61, 0x93ca, 0x11d2, {0xaa, 0x0d, 0x00, 0xe0, 0x98, 0x03, 0x2b, 0x8c}};

[[gnu::noinline]] UINTN OursGuidPattern() {
  const EFI_GUID &g = *Opaque(&gGuid);
  return AsciiFormatPrint(gBuffer, sizeof(gBuffer), "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", g.Data1,
                          g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5],
                          g.Data4[6], g.Data4[7]);
}
[[gnu::noinline]] int TheirsGuidPattern() {
  const EFI_GUID &g = *Opaque(&gGuid);
  return snprintf(gBuffer, sizeof(gBuffer), "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", g.Data1, g.Data2,
                  g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
                  g.Data4[7]);
}

[[gnu::noinline]] UINTN OursMixed() {
  return AsciiFormatPrint(gBuffer, sizeof(gBuffer), "Boot%04x %a slot %d size %d MB at 0x%016lx", Opaque(10),
                          Opaque("NVMe"), Opaque(3), Opaque(16384), Opaque((UINT64)0xfe000000ull));
}
[[gnu::noinline]] int TheirsMixed() {
  return snprintf(gBuffer, sizeof(gBuffer), "Boot%04X %s slot %d size %d MB at 0x%016lX", Opaque(10), Opaque("NVMe"),
                  Opaque(3), Opaque(16384), Opaque(0xfe000000ul));
}

// Counting mode, as the device path text conversion sizes its buffer.
[[gnu::noinline]] UINTN OursCountOnly() {
  return FormatPrint(nullptr, 0, FMT_COUNT_ONLY | FMT_WIDE_FORMAT | FMT_WIDE_OUTPUT, u"PciRoot(0x%x)/Pci(0x%x,0x%x)",
                     Opaque(0), Opaque(0x1f), Opaque(2));
}
[[gnu::noinline]] int TheirsCountOnly() {
  return snprintf(nullptr, 0, "PciRoot(0x%X)/Pci(0x%X,0x%X)", Opaque(0), Opaque(0x1f), Opaque(2));
}

template <typename T, T (*Call)()> void Row(benchmark::State &state) {
  for (auto _ : state) {
    T n = Call();
    benchmark::DoNotOptimize(n);
    benchmark::ClobberMemory();
  }
}

// Both sides of a pair in turn, a block of calls each, over and over: the ratio of each two
// neighbouring blocks shares the machine's state of that moment (another process, the clock), so
// their median holds still on a busy machine where two rows timed apart do not.
template <UINTN (*Ours)(), int (*Theirs)()> void Paired(benchmark::State &state) {
  constexpr int kBlock = 32;
  std::vector<double> ratios;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kBlock; ++i) {
      UINTN n = Ours();
      benchmark::DoNotOptimize(n);
      benchmark::ClobberMemory();
    }
    auto t1 = std::chrono::steady_clock::now();
    for (int i = 0; i < kBlock; ++i) {
      int n = Theirs();
      benchmark::DoNotOptimize(n);
      benchmark::ClobberMemory();
    }
    auto t2 = std::chrono::steady_clock::now();
    ratios.push_back(std::chrono::duration<double>(t1 - t0).count() / std::chrono::duration<double>(t2 - t1).count());
  }
  std::nth_element(ratios.begin(), ratios.begin() + ratios.size() / 2, ratios.end());
  state.counters["ratio"] = ratios.empty() ? 0 : ratios[ratios.size() / 2];
}

// The engine's own GUID directive, for reference (snprintf has none).
void PrintGuidDirective(benchmark::State &state) {
  for (auto _ : state) {
    UINTN n = AsciiFormatPrint(gBuffer, sizeof(gBuffer), "%g", Opaque(&gGuid));
    benchmark::DoNotOptimize(n);
    benchmark::ClobberMemory();
  }
}

} // namespace

#define PRINT_PAIR(Pair)                                                                                               \
  BENCHMARK(Row<UINTN, Ours##Pair>)->Name("Print" #Pair);                                                              \
  BENCHMARK(Row<int, Theirs##Pair>)->Name("Snprintf" #Pair);                                                           \
  BENCHMARK(Paired<Ours##Pair, Theirs##Pair>)->Name("Paired" #Pair)

PRINT_PAIR(Decimal);
PRINT_PAIR(HexWidth);
PRINT_PAIR(Strings);
PRINT_PAIR(GuidPattern);
BENCHMARK(PrintGuidDirective);
PRINT_PAIR(Mixed);
PRINT_PAIR(CountOnly);

// Keeps the CPU time of every run for the ratios printed at the end: with repetitions
// (--benchmark_repetitions=N, best with --benchmark_enable_random_interleaving=true on a busy
// machine) the median of each row, else its one run.
class RatioReporter : public benchmark::ConsoleReporter {
public:
  RatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_None) {}
  void ReportRuns(const std::vector<Run> &runs) override {
    for (const Run &r : runs) {
      auto ratio = r.counters.find("ratio");
      if (r.run_type == Run::RT_Iteration && r.iterations > 0) {
        cpu_ns[r.run_name.str()] = r.GetAdjustedCPUTime();
        if (ratio != r.counters.end()) {
          paired[r.run_name.str()] = ratio->second.value;
        }
      } else if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") {
        median_ns[r.run_name.str()] = r.GetAdjustedCPUTime();
        if (ratio != r.counters.end()) {
          paired_median[r.run_name.str()] = ratio->second.value;
        }
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // The median of a row where there is one, else its last run.
  std::map<std::string, double> Times() const {
    std::map<std::string, double> t = cpu_ns;
    for (const auto &[name, ns] : median_ns) {
      t[name] = ns;
    }
    return t;
  }
  // The paired ratio of each pair: the median over the repetitions where there are several.
  std::map<std::string, double> Paired() const {
    std::map<std::string, double> t = paired;
    for (const auto &[name, ratio] : paired_median) {
      t[name] = ratio;
    }
    return t;
  }
  std::map<std::string, double> cpu_ns, median_ns, paired, paired_median;
};

// Every pair must print the same text, or the comparison means nothing.
int main(int argc, char **argv) {
  char ours[256], theirs[256];
  const EFI_GUID &g = gGuid;
  auto check = [&](const char *name, UINTN n, int m) {
    if (n != (UINTN)m || strcmp(ours, theirs) != 0) {
      fprintf(stderr, "%s differs: \"%s\" / \"%s\"\n", name, ours, theirs);
      exit(1);
    }
  };
  check("decimal", AsciiFormatPrint(ours, 256, "%d %u %ld %5d", 1234567, 42u, (INT64)-9876543210, -7),
        snprintf(theirs, 256, "%d %u %ld %5d", 1234567, 42u, (long)-9876543210, -7));
  check("hex", AsciiFormatPrint(ours, 256, "%08x %04x %02x %lx", 0x1234abcd, 0xbe, 5, (UINT64)0xdeadbeefcafef00dull),
        snprintf(theirs, 256, "%08X %04X %02X %lX", 0x1234abcd, 0xbe, 5, 0xdeadbeefcafef00dul));
  check("strings",
        AsciiFormatPrint(ours, 256, "Memory: %a, %-10a|%.4a", "Samsung M471A1K43CB1-CRC", "DDR4", "2400 MT/s"),
        snprintf(theirs, 256, "Memory: %s, %-10s|%.4s", "Samsung M471A1K43CB1-CRC", "DDR4", "2400 MT/s"));
  check("guid",
        AsciiFormatPrint(ours, 256, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", g.Data1, g.Data2, g.Data3,
                         g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
                         g.Data4[7]),
        snprintf(theirs, 256, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", g.Data1, g.Data2, g.Data3, g.Data4[0],
                 g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]));
  check("guid directive", AsciiFormatPrint(ours, 256, "%g", &gGuid),
        snprintf(theirs, 256, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", g.Data1, g.Data2, g.Data3, g.Data4[0],
                 g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]));
  check("mixed",
        AsciiFormatPrint(ours, 256, "Boot%04x %a slot %d size %d MB at 0x%016lx", 10, "NVMe", 3, 16384,
                         (UINT64)0xfe000000ull),
        snprintf(theirs, 256, "Boot%04X %s slot %d size %d MB at 0x%016lX", 10, "NVMe", 3, 16384, 0xfe000000ul));

  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  // Each pair as a share of the C library's time, from this one run.
  const std::map<std::string, double> times = reporter.Times();
  if (!reporter.median_ns.empty()) {
    printf("ratios of the medians:\n");
  }
  for (const auto &[name, ns] : times) {
    if (name.rfind("Print", 0) != 0) {
      continue;
    }
    auto theirs = times.find("Snprintf" + name.substr(5));
    if (theirs != times.end() && theirs->second > 0) {
      double ratio = ns / theirs->second;
      printf("%-14s %.2f of snprintf's time%s\n", name.substr(5).c_str(), ratio, ratio > 0.8 ? "  (over 0.8)" : "");
    }
  }
  const std::map<std::string, double> paired = reporter.Paired();
  if (!paired.empty()) {
    printf("paired (blocks of both in turn, the median of their ratios):\n");
  }
  for (const auto &[name, ratio] : paired) {
    printf("%-14s %.2f of snprintf's time\n", name.substr(6).c_str(), ratio);
  }
  return 0;
}
