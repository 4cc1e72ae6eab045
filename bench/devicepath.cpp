// Device path conversions: text to path and path to text per node kind for typical nodes, and
// how the cost grows with the number of nodes, against a plain copy of the same bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "lib/devicepath/devicepath.h"
#include "tools/devpath/host_pool.h"

namespace {

struct Typical {
  const char *name;
  const char16_t *text;
};

const Typical kNodes[] = {
    {"PciRoot", u"PciRoot(0x0)"},
    {"Pci", u"Pci(0x1F,0x2)"},
    {"Sata", u"Sata(0x0,0x0,0x0)"},
    {"NVMe", u"NVMe(0x1,00-11-22-33-44-55-66-77)"},
    {"HD_GPT", u"HD(1,GPT,12345678-9ABC-DEF0-0123-456789ABCDEF,0x800,0x100000)"},
    {"FilePath", u"\\EFI\\BOOT\\BOOTX64.EFI"},
    {"USB", u"USB(0x2,0x0)"},
    {"MAC", u"MAC(001122334455,0x1)"},
    {"IPv4", u"IPv4(192.168.0.1,TCP,Static,192.168.0.2,10.0.0.1,255.255.255.0)"},
    {"VenMsg", u"VenMsg(AD15A0D6-8BEC-4ACF-A073-D01DE77E2D88)"},
};

// The nodes of a boot option path as firmware writes them, repeated to make longer paths.
const char16_t *const kBootPathNodes[] = {
    u"PciRoot(0x0)",
    u"Pci(0x1C,0x4)",
    u"Pci(0x0,0x0)",
    u"NVMe(0x1,00-11-22-33-44-55-66-77)",
    u"HD(1,GPT,12345678-9ABC-DEF0-0123-456789ABCDEF,0x800,0x100000)",
    u"\\EFI\\BOOT\\BOOTX64.EFI",
};

void Setup() {
  static bool done = (host_pool::Install(), true);
  (void)done;
}

std::u16string LongText(int nodes) {
  std::u16string text;
  for (int n = 0; n < nodes; n++) {
    if (n != 0) {
      text += u"/";
    }
    text += kBootPathNodes[n % 6];
  }
  return text;
}

// The binary path of LongText(nodes).
std::vector<uint8_t> LongPath(int nodes) {
  std::u16string text = LongText(nodes);
  EFI_DEVICE_PATH_PROTOCOL *path = DevPathFromText((const CHAR16 *)text.c_str());
  std::vector<uint8_t> bytes((uint8_t *)path, (uint8_t *)path + DevPathSize(path));
  PoolFree(path);
  return bytes;
}

void BM_NodeFromText(benchmark::State &state, const char16_t *text) {
  Setup();
  for (auto _ : state) {
    EFI_DEVICE_PATH_PROTOCOL *node = DevNodeFromText((const CHAR16 *)text);
    benchmark::DoNotOptimize(node);
    PoolFree(node);
  }
}

void BM_NodeToText(benchmark::State &state, const char16_t *text) {
  Setup();
  EFI_DEVICE_PATH_PROTOCOL *node = DevNodeFromText((const CHAR16 *)text);
  for (auto _ : state) {
    CHAR16 *out = DevNodeToText(node, FALSE, FALSE);
    benchmark::DoNotOptimize(out);
    PoolFree(out);
  }
  PoolFree(node);
}

// Time per node (shown in seconds with a unit prefix, 85n = 85 ns), the figure the conversions
// are held to whatever the path's length.
benchmark::Counter PerNode(const benchmark::State &state) {
  return benchmark::Counter((double)state.range(0),
                            benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_PathToText(benchmark::State &state) {
  Setup();
  std::vector<uint8_t> path = LongPath((int)state.range(0));
  size_t text_chars = 0;
  for (auto _ : state) {
    CHAR16 *text = DevPathToTextBounded((const EFI_DEVICE_PATH_PROTOCOL *)path.data(), path.size(), FALSE, FALSE);
    benchmark::DoNotOptimize(text);
    text_chars = WideStrLen(text);
    PoolFree(text);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.SetBytesProcessed(state.iterations() * path.size());
  state.counters["text_chars"] = (double)text_chars;
  state.counters["per_node"] = PerNode(state);
}

void BM_PathFromText(benchmark::State &state) {
  Setup();
  std::u16string text = LongText((int)state.range(0));
  for (auto _ : state) {
    EFI_DEVICE_PATH_PROTOCOL *path = DevPathFromText((const CHAR16 *)text.c_str());
    benchmark::DoNotOptimize(path);
    PoolFree(path);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.counters["per_node"] = PerNode(state);
}

// The limit line: copying the binary path's bytes into a new buffer.
void BM_CopyPathBytes(benchmark::State &state) {
  Setup();
  std::vector<uint8_t> path = LongPath((int)state.range(0));
  for (auto _ : state) {
    void *copy = PoolAlloc(path.size());
    std::memcpy(copy, path.data(), path.size());
    benchmark::DoNotOptimize(copy);
    benchmark::ClobberMemory();
    PoolFree(copy);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.SetBytesProcessed(state.iterations() * path.size());
}

BENCHMARK(BM_PathToText)->Arg(10)->Arg(100)->Arg(1000);
BENCHMARK(BM_PathFromText)->Arg(10)->Arg(100)->Arg(1000);
BENCHMARK(BM_CopyPathBytes)->Arg(10)->Arg(100)->Arg(1000);

int RegisterNodes() {
  for (const Typical &t : kNodes) {
    benchmark::RegisterBenchmark((std::string("BM_NodeFromText/") + t.name).c_str(), BM_NodeFromText, t.text);
    benchmark::RegisterBenchmark((std::string("BM_NodeToText/") + t.name).c_str(), BM_NodeToText, t.text);
  }
  return 0;
}
const int kRegistered = RegisterNodes();

} // namespace

BENCHMARK_MAIN();
