// The settings store's parser against the size of its file: the time per key
// must stay flat from 20,000 to 80,000 keys (a store the size of the one that
// took 14 s to read before the parser became linear).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "RegistryFile.h"

namespace {

// Count empty keys, one after the other, about 33 bytes each.
std::string StoreOfEmptyKeys(std::int64_t Count) {
  std::string text = "REGEDIT4\r\n\r\n";
  char line[64];
  for (std::int64_t i = 0; i < Count; ++i) {
    std::snprintf(line, sizeof line, "[HKEY_LOCAL_MACHINE\\K%07lld]\r\n\r\n",
                  static_cast<long long>(i));
    text += line;
  }
  return text;
}

void BM_ParseStore(benchmark::State& State) {
  const std::string text = StoreOfEmptyKeys(State.range(0));
  for (auto _ : State) {
    quorvix::TRegistryFile file;
    std::string error;
    if (!quorvix::ParseRegistryFile(text, "HKEY_LOCAL_MACHINE", file, error))
      State.SkipWithError(error.c_str());
    benchmark::DoNotOptimize(file.Keys.data());
  }
  State.SetComplexityN(State.range(0));
  State.SetBytesProcessed(State.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ParseStore)
    ->Arg(20000)
    ->Arg(40000)
    ->Arg(80000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

}  // namespace
