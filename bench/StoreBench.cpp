// The settings store's parser against the size of its file. The store is
// parsed while its lock is held, so a big store must not stall other runs: the
// time per line must stay flat from 10,000 to 80,000 lines in each shape a
// parser that compares each key or value with all before it would go
// quadratic on (a store of empty keys took 14 s to read before the parser
// became linear). Complexity(oN) reports the fit; a quadratic parser shows as
// a growing time per line and a poor fit.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "RegistryFile.h"

namespace {

// Count empty keys, one after the other.
std::string EmptyKeys(std::int64_t Count) {
  std::string text = "REGEDIT4\r\n\r\n";
  for (std::int64_t i = 0; i < Count; ++i) {
    text += "[HKEY_LOCAL_MACHINE\\K" + std::to_string(i) + "]\r\n\r\n";
  }
  return text;
}

// Count values of one key.
std::string ValuesOfOneKey(std::int64_t Count) {
  std::string text = "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\K]\r\n";
  for (std::int64_t i = 0; i < Count; ++i) {
    text += "\"V" + std::to_string(i) + "\"=dword:00000001\r\n";
  }
  return text;
}

// One hex list of Count continued lines.
std::string LinesOfOneHexList(std::int64_t Count) {
  std::string text = "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\K]\r\n\"Blob\"=hex:00,\\\r\n";
  for (std::int64_t i = 0; i < Count; ++i) {
    text += "  01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,\\\r\n";
  }
  return text + "  ff\r\n";
}

template <std::string (*Store)(std::int64_t)>
void BM_ParseStore(benchmark::State& State) {
  const std::string text = Store(State.range(0));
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

void Sizes(benchmark::internal::Benchmark* B) {
  B->Arg(10000)->Arg(20000)->Arg(40000)->Arg(80000)->Unit(benchmark::kMillisecond);
  B->Complexity(benchmark::oN);
}

BENCHMARK_TEMPLATE(BM_ParseStore, EmptyKeys)->Apply(Sizes);
BENCHMARK_TEMPLATE(BM_ParseStore, ValuesOfOneKey)->Apply(Sizes);
BENCHMARK_TEMPLATE(BM_ParseStore, LinesOfOneHexList)->Apply(Sizes);

}  // namespace
