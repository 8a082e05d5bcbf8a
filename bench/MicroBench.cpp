// Micro-benchmarks of the conversion's hot pieces, to judge a change before a
// whole run. Byte throughput is per input byte. The kernels run on each
// path of the processor (the last argument: 0 scalar, 1 SSE2, 2 SSSE3, 3 AVX2;
// a path the processor lacks is skipped).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Base64.h"
#include "Base64Kernels.h"
#include "Classes.h"
#include "Generate.h"
#include "InputFile.h"
#include "LineReader.h"
#include "MemorySource.h"
#include "SimdPaths.h"

namespace {

// A data row of the typical workload's shape: eight mixed cells.
std::string TypicalRow(unsigned Seed) {
  const std::string values[] = {std::to_string(1000 + Seed % 9000),
                                "orange",
                                "2024-05-17",
                                "-1234.56",
                                "mango lime, date",
                                std::to_string(Seed * 7919 % 100000),
                                "kiwi",
                                "peach plum fig"};
  std::string row;
  for (const std::string& v : values) {
    if (!row.empty()) row.push_back(',');
    row.append(quorvix::test::EncodeBase64(v));
  }
  return row;
}

// The same row with every cell quoted and blanks after the commas, which
// takes the splitter's general path.
std::string QuotedRow(unsigned Seed) {
  std::string row = TypicalRow(Seed), out = "\"";
  for (char c : row) out.append(c == ',' ? "\", \"" : std::string(1, c));
  return out + "\"";
}

// Forces the path of argument Index; false (the benchmark skipped) when the
// processor lacks it.
bool ForcePath(benchmark::State& State, std::size_t Index) {
  const auto level = static_cast<quorvix::TSimd>(State.range(Index));
  if (level > quorvix::CpuSimd()) {
    State.SkipWithError("path not on this processor");
    return false;
  }
  quorvix::ForceSimd(level);
  return true;
}

std::string PathLabel(benchmark::State& State, std::size_t Index) {
  return std::string(quorvix::SimdName(static_cast<quorvix::TSimd>(State.range(Index))));
}

void BM_SplitCommaText(benchmark::State& State) {
  if (!ForcePath(State, 1)) return;
  const std::string row = State.range(0) ? QuotedRow(42) : TypicalRow(42);
  quorvix::TFieldSpans fields;
  for (auto _ : State) {
    quorvix::SplitCommaText(row, fields);
    benchmark::DoNotOptimize(fields.data());
  }
  State.SetBytesProcessed(State.iterations() * static_cast<std::int64_t>(row.size()));
  State.SetLabel(std::string(State.range(0) ? "quoted" : "plain") + ", " + PathLabel(State, 1));
}
BENCHMARK(BM_SplitCommaText)->ArgsProduct({{0, 1}, {0, 1, 2, 3}});

void BM_DecodeCell(benchmark::State& State) {
  if (!ForcePath(State, 2)) return;
  std::string raw;
  for (std::int64_t i = 0; i < State.range(0); ++i) raw.push_back(static_cast<char>('a' + i % 26));
  const std::string cell = quorvix::test::EncodeBase64(raw);
  std::string out(raw.size() + 16, '\0');
  const auto show = State.range(1) ? quorvix::TMimeShow::ReportLine : quorvix::TMimeShow::Bytes;
  for (auto _ : State) {
    benchmark::DoNotOptimize(quorvix::MimeDecodeTo(cell, out.data(), show));
  }
  State.SetBytesProcessed(State.iterations() * static_cast<std::int64_t>(cell.size()));
  State.SetLabel(std::string(State.range(1) ? "report line" : "bytes") + ", " +
                 PathLabel(State, 2));
}
BENCHMARK(BM_DecodeCell)->ArgsProduct({{12, 18, 1 << 10, 4 << 20}, {0, 1}, {0, 1, 2, 3}});

// Short cells of mixed lengths, as a table's columns have them (1 to
// MaxRaw bytes decoded, 4 to 4 * ceil(MaxRaw / 3) encoded): the branches on a
// cell's length cannot be learnt as for one cell decoded again and again.
void BM_DecodeShortCells(benchmark::State& State) {
  if (!ForcePath(State, 1)) return;
  const auto maxRaw = static_cast<unsigned>(State.range(0));
  std::vector<std::string> cells;
  std::int64_t bytes = 0;
  for (unsigned i = 0; i < 4096; ++i) {
    const std::string raw((i * 7919u) % maxRaw + 1, static_cast<char>('a' + i % 26));
    cells.push_back(quorvix::test::EncodeBase64(raw));
    bytes += static_cast<std::int64_t>(cells.back().size());
  }
  std::string out(64, '\0');
  // As the writer decodes a row's cells: the kernel chosen once, inlined.
  for (auto _ : State) {
    quorvix::WithMimeCells([&](auto Cells) {
      for (const std::string& cell : cells) {
        benchmark::DoNotOptimize(
            Cells.template Decode<quorvix::TMimeShow::ReportLine>(cell, out.data()));
      }
    });
  }
  State.SetBytesProcessed(State.iterations() * bytes);
  State.SetLabel("up to " + std::to_string(maxRaw) + " bytes, " + PathLabel(State, 1));
}
BENCHMARK(BM_DecodeShortCells)->ArgsProduct({{6, 12, 24}, {0, 1, 2, 3}});

void BM_DecodeCellAppend(benchmark::State& State) {
  if (!ForcePath(State, 0)) return;
  const std::string cell = quorvix::test::EncodeBase64("mango lime, date");
  std::string out;
  for (auto _ : State) {
    out.clear();
    quorvix::MimeDecodeAppend(cell, out);
    benchmark::DoNotOptimize(out.data());
  }
  State.SetBytesProcessed(State.iterations() * static_cast<std::int64_t>(cell.size()));
  State.SetLabel(PathLabel(State, 0));
}
BENCHMARK(BM_DecodeCellAppend)->DenseRange(0, 3);

void BM_ReadLines(benchmark::State& State) {
  std::string text = "#Section - Table\nid1,name2,date3,amount4,note5,id6,name7,note8\n";
  for (unsigned r = 0; r < 20000; ++r)
    text.append(TypicalRow(r)).append(State.range(0) ? "\r\n" : "\n");
  quorvix::test::TMemorySource source(text);
  quorvix::TLineReader reader(source);
  for (auto _ : State) {
    reader.Start(0, source.Size(), true);
    std::string_view line;
    std::uint64_t lines = 0;
    while (reader.Next(line)) ++lines;
    benchmark::DoNotOptimize(lines);
    // The sums of the whole text, as a walk asks for them at its end.
    if (State.range(1)) benchmark::DoNotOptimize(reader.SumsTo(reader.Offset()));
  }
  State.SetBytesProcessed(State.iterations() * static_cast<std::int64_t>(text.size()));
  State.SetLabel(std::string(State.range(0) ? "CR LF" : "LF") +
                 (State.range(1) ? ", with sums" : ""));
}
BENCHMARK(BM_ReadLines)->ArgsProduct({{0, 1}, {0, 1}});

}  // namespace
