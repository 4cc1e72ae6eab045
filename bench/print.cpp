// The support library's formatting engine against the host C library's snprintf, on the same
// directives producing the same text. Run: build/bin/bench_print
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <map>
#include <string>

#include "lib/support/print.h"

namespace {

char gBuffer[256];

// Arguments the compiler cannot see through, so neither side is folded at compile time.
template <typename T> T Opaque(T Value) {
  benchmark::DoNotOptimize(Value);
  return Value;
}

// Each pair prints identical text: %a/%s and %x/%X differ only in spelling between the two.
void PrintDecimal(benchmark::State &state) {
  for (auto _ : state) {
    UINTN n = AsciiFormatPrint(gBuffer, sizeof(gBuffer), "%d %u %ld %5d", Opaque(1234567), Opaque(42u),
                               Opaque((INT64)-9876543210), Opaque(-7));
    benchmark::DoNotOptimize(n);
    benchmark::ClobberMemory();
  }
}
void SnprintfDecimal(benchmark::State &state) {
  for (auto _ : state) {
    int n = snprintf(gBuffer, sizeof(gBuffer), "%d %u %ld %5d", Opaque(1234567), Opaque(42u), Opaque((long)-9876543210),
                     Opaque(-7));
    benchmark::DoNotOptimize(n);
    benchmark::ClobberMemory();
  }
}

void PrintHexWidth(benchmark::State &state) {
  for (auto _ : state) {
    UINTN n = AsciiFormatPrint(gBuffer, sizeof(gBuffer), "%08x %04x %02x %lx", Opaque(0x1234abcd), Opaque(0xbe),
                               Opaque(5), Opaque((UINT64)0xdeadbeefcafef00dull));
    benchmark::DoNotOptimize(n);
    benchmark::ClobberMemory();
  }
}
void SnprintfHexWidth(benchmark::State &state) {
  for (auto _ : state) {
    int n = snprintf(gBuffer, sizeof(gBuffer), "%08X %04X %02X %lX", Opaque(0x1234abcd), Opaque(0xbe), Opaque(5),
                     Opaque(0xdeadbeefcafef00dul));
    benchmark::DoNotOptimize(n);
    benchmark::ClobberMemory();
  }
}

void PrintStrings(benchmark::State &state) {
  for (auto _ : state) {
    UINTN n = AsciiFormatPrint(gBuffer, sizeof(gBuffer), "Memory: %a, %-10a|%.4a", Opaque("Samsung M471A1K43CB1-CRC"),
                               Opaque("DDR4"), Opaque("2400 MT/s"));
    benchmark::DoNotOptimize(n);
    benchmark::ClobberMemory();
  }
}
void SnprintfStrings(benchmark::State &state) {
  for (auto _ : state) {
    int n = snprintf(gBuffer, sizeof(gBuffer), "Memory: %s, %-10s|%.4s", Opaque("Samsung M471A1K43CB1-CRC"),
                     Opaque("DDR4"), Opaque("2400 MT/s"));
    benchmark::DoNotOptimize(n);
    benchmark::ClobberMemory();
  }
}

const EFI_GUID gGuid = {0x8be4df61, 0x93ca, 0x11d2, {0xaa, 0x0d, 0x00, 0xe0, 0x98, 0x03, 0x2b, 0x8c}};

void PrintGuidPattern(benchmark::State &state) {
  const EFI_GUID &g = *Opaque(&gGuid);
  for (auto _ : state) {
    UINTN n = AsciiFormatPrint(gBuffer, sizeof(gBuffer), "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", g.Data1,
                               g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5],
                               g.Data4[6], g.Data4[7]);
    benchmark::DoNotOptimize(n);
    benchmark::ClobberMemory();
  }
}
void SnprintfGuidPattern(benchmark::State &state) {
  const EFI_GUID &g = *Opaque(&gGuid);
  for (auto _ : state) {
    int n = snprintf(gBuffer, sizeof(gBuffer), "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", g.Data1, g.Data2,
                     g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
                     g.Data4[7]);
    benchmark::DoNotOptimize(n);
    benchmark::ClobberMemory();
  }
}

// The engine's own GUID directive, for reference (snprintf has none).
void PrintGuidDirective(benchmark::State &state) {
  for (auto _ : state) {
    UINTN n = AsciiFormatPrint(gBuffer, sizeof(gBuffer), "%g", Opaque(&gGuid));
    benchmark::DoNotOptimize(n);
    benchmark::ClobberMemory();
  }
}

void PrintMixed(benchmark::State &state) {
  for (auto _ : state) {
    UINTN n = AsciiFormatPrint(gBuffer, sizeof(gBuffer), "Boot%04x %a slot %d size %d MB at 0x%016lx", Opaque(10),
                               Opaque("NVMe"), Opaque(3), Opaque(16384), Opaque((UINT64)0xfe000000ull));
    benchmark::DoNotOptimize(n);
    benchmark::ClobberMemory();
  }
}
void SnprintfMixed(benchmark::State &state) {
  for (auto _ : state) {
    int n = snprintf(gBuffer, sizeof(gBuffer), "Boot%04X %s slot %d size %d MB at 0x%016lX", Opaque(10), Opaque("NVMe"),
                     Opaque(3), Opaque(16384), Opaque(0xfe000000ul));
    benchmark::DoNotOptimize(n);
    benchmark::ClobberMemory();
  }
}

// Counting mode, as the device path text conversion sizes its buffer.
void PrintCountOnly(benchmark::State &state) {
  for (auto _ : state) {
    UINTN n = FormatPrint(nullptr, 0, FMT_COUNT_ONLY | FMT_WIDE_FORMAT | FMT_WIDE_OUTPUT,
                          u"PciRoot(0x%x)/Pci(0x%x,0x%x)", Opaque(0), Opaque(0x1f), Opaque(2));
    benchmark::DoNotOptimize(n);
  }
}
void SnprintfCountOnly(benchmark::State &state) {
  for (auto _ : state) {
    int n = snprintf(nullptr, 0, "PciRoot(0x%X)/Pci(0x%X,0x%X)", Opaque(0), Opaque(0x1f), Opaque(2));
    benchmark::DoNotOptimize(n);
  }
}

} // namespace

BENCHMARK(PrintDecimal);
BENCHMARK(SnprintfDecimal);
BENCHMARK(PrintHexWidth);
BENCHMARK(SnprintfHexWidth);
BENCHMARK(PrintStrings);
BENCHMARK(SnprintfStrings);
BENCHMARK(PrintGuidPattern);
BENCHMARK(SnprintfGuidPattern);
BENCHMARK(PrintGuidDirective);
BENCHMARK(PrintMixed);
BENCHMARK(SnprintfMixed);
BENCHMARK(PrintCountOnly);
BENCHMARK(SnprintfCountOnly);

// Keeps the CPU time of every run for the ratios printed at the end: with repetitions
// (--benchmark_repetitions=N, best with --benchmark_enable_random_interleaving=true on a busy
// machine) the median of each row, else its one run.
class RatioReporter : public benchmark::ConsoleReporter {
public:
  RatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_None) {}
  void ReportRuns(const std::vector<Run> &runs) override {
    for (const Run &r : runs) {
      if (r.run_type == Run::RT_Iteration && r.iterations > 0) {
        cpu_ns[r.run_name.str()] = r.GetAdjustedCPUTime();
      } else if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") {
        median_ns[r.run_name.str()] = r.GetAdjustedCPUTime();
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
  std::map<std::string, double> cpu_ns, median_ns;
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
  return 0;
}
