// Large descriptions: the time grows with the input, not its square. A mapping of 80,000 keys,
// 40,000 variables read and put in the store at power-on, and up to 64,000 driver starts in one
// boot (a "DriverOrder" of 32,000 entries of one driver option, run through twice), each start
// a load of the same file under a name of its own.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "sim/platform/description.h"
#include "sim/platform/platform.h"

namespace {

// Times how reading grows by building YAML text of a chosen size in memory and handing it to the
// parser alone, or to a platform that loads and runs it. Each text is built once, before its
// timing loop, so its cost stays out of the figures. The size goes back to the library as N, from
// which it fits a growth curve over the sizes.
std::string Mapping(int64_t keys) {
  std::string text = "values:\n";
  for (int64_t i = 0; i < keys; ++i) {
    text += "  key" + std::to_string(i) + ": " + std::to_string(i) + "\n";
  }
  return text;
}

std::string Variables(int64_t count) {
  std::string text = "drivers: []\nsequence: []\nvariables:\n";
  for (int64_t i = 0; i < count; ++i) {
    text += "  - {name: Var" + std::to_string(i) + ", attributes: BS, u32: " + std::to_string(i) + "}\n";
  }
  return text;
}

std::string DriverStarts(int64_t entries) {
  std::string order;
  for (int64_t i = 0; i < entries; ++i) {
    order += "0100";
  }
  return "driver-images: [{file: RaidDxe}]\n"
         "drivers: [bootpolicy]\n"
         "sequence:\n"
         "  - load\n"
         "  - boot-event: {code: 0x10022, phase: 1}\n"
         "  - boot-hook: {number: 5, arguments: [1, 2, 3, 4]}\n"
         "  - boot-hook: {number: 5, arguments: [1, 2, 3, 4]}\n"
         "load-options:\n"
         "  - {name: Driver0001, description: RAID, path: '\\EFI\\Drivers\\RaidDxe.efi'}\n"
         "variables:\n"
         "  - {name: BootOrder, u16: [0]}\n"
         "  - {name: DriverOrder, bytes: \"" +
         order + "\"}\n";
}

void BM_MappingKeys(benchmark::State &state) {
  std::string text = Mapping(state.range(0));
  for (auto _ : state) {
    sim::desc::Diagnostics diag;
    sim::desc::Node n = sim::desc::ParseYamlText(text, "keys.yaml", diag);
    benchmark::DoNotOptimize(n);
    if (!diag.ok()) {
      state.SkipWithError(diag.Text().c_str());
    }
  }
  state.SetComplexityN(state.range(0));
}
// The sizes run are 5000, 16384, 65536 and 80000: both ends, and the powers of 4 between them.
BENCHMARK(BM_MappingKeys)->RangeMultiplier(4)->Range(5000, 80000)->Complexity()->Unit(benchmark::kMillisecond);

void BM_Variables(benchmark::State &state) {
  std::string text = Variables(state.range(0));
  for (auto _ : state) {
    sim::desc::Diagnostics diag;
    std::unique_ptr<sim::platform::Platform> p = sim::platform::Platform::LoadText(text, "vars.yaml", diag);
    // A null platform and a failed run both end the loop.
    if (!p || !p->Run()) {
      state.SkipWithError(diag.Text().c_str());
      break;
    }
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_Variables)->RangeMultiplier(4)->Range(2500, 40000)->Complexity()->Unit(benchmark::kMillisecond);

void BM_DriverStarts(benchmark::State &state) {
  std::string text = DriverStarts(state.range(0));
  for (auto _ : state) {
    sim::desc::Diagnostics diag;
    std::unique_ptr<sim::platform::Platform> p = sim::platform::Platform::LoadText(text, "starts.yaml", diag);
    if (!p || !p->Run()) {
      state.SkipWithError(diag.Text().c_str());
      break;
    }
    benchmark::DoNotOptimize(p->ReportText());
  }
  state.SetComplexityN(2 * state.range(0));
  state.counters["starts"] = (double)(2 * state.range(0));
}
BENCHMARK(BM_DriverStarts)->Arg(4000)->Arg(8000)->Arg(16000)->Arg(32000)->Complexity()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
