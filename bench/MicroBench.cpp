// Micro-benchmarks of the conversion's hot pieces, to judge a change before a
// whole run. Byte throughput is per input byte.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Base64.h"
#include "Classes.h"
#include "CsvData.h"
#include "Generate.h"

namespace {

using quorvix::detail::TCellSpan;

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

void BM_SplitCommaText(benchmark::State& State) {
  const std::string row = TypicalRow(42);
  std::vector<quorvix::TFieldSpan> fields;
  for (auto _ : State) {
    quorvix::SplitCommaText(row, fields);
    benchmark::DoNotOptimize(fields.data());
  }
  State.SetBytesProcessed(static_cast<std::int64_t>(State.iterations() * row.size()));
}
BENCHMARK(BM_SplitCommaText);

void BM_ScanCells(benchmark::State& State) {
  const std::string row = State.range(0) ? QuotedRow(42) : TypicalRow(42);
  std::vector<TCellSpan> cells;
  for (auto _ : State) {
    quorvix::detail::ScanCells(row, cells);
    benchmark::DoNotOptimize(cells.data());
  }
  State.SetBytesProcessed(static_cast<std::int64_t>(State.iterations() * row.size()));
  State.SetLabel(State.range(0) ? "quoted" : "plain");
}
BENCHMARK(BM_ScanCells)->Arg(0)->Arg(1);

void BM_DecodeCell(benchmark::State& State) {
  std::string raw;
  for (std::int64_t i = 0; i < State.range(0); ++i) raw.push_back(static_cast<char>('a' + i % 26));
  const std::string cell = quorvix::test::EncodeBase64(raw);
  std::string out(raw.size() + 16, '\0');
  for (auto _ : State) {
    benchmark::DoNotOptimize(quorvix::MimeDecodeTo(cell, out.data()));
  }
  State.SetBytesProcessed(static_cast<std::int64_t>(State.iterations() * cell.size()));
}
BENCHMARK(BM_DecodeCell)->Arg(12)->Arg(1 << 10)->Arg(4 << 20);

void BM_DecodeCellAppend(benchmark::State& State) {
  const std::string cell = quorvix::test::EncodeBase64("mango lime, date");
  std::string out;
  for (auto _ : State) {
    out.clear();
    quorvix::MimeDecodeAppend(cell, out);
    benchmark::DoNotOptimize(out.data());
  }
  State.SetBytesProcessed(static_cast<std::int64_t>(State.iterations() * cell.size()));
}
BENCHMARK(BM_DecodeCellAppend);

void BM_IndexLines(benchmark::State& State) {
  std::string text = "#Section - Table\nid1,name2,date3,amount4,note5,id6,name7,note8\n";
  for (unsigned r = 0; r < 20000; ++r)
    text.append(TypicalRow(r)).append(State.range(0) ? "\r\n" : "\n");
  for (auto _ : State) {
    quorvix::TLineList lines(text);
    benchmark::DoNotOptimize(lines.Count());
  }
  State.SetBytesProcessed(static_cast<std::int64_t>(State.iterations() * text.size()));
  State.SetLabel(State.range(0) ? "CR LF" : "LF");
}
BENCHMARK(BM_IndexLines)->Arg(0)->Arg(1);

void BM_FormatRow(benchmark::State& State) {
  const std::string row = TypicalRow(42);
  std::vector<TCellSpan> cells;
  quorvix::detail::ScanCells(row, cells);
  // Widths a little over the values', mixed alignment as in a report.
  std::vector<std::int64_t> widths;
  std::int64_t length = 1 + 2;
  for (std::size_t j = 0; j < cells.size(); ++j) {
    const auto w = static_cast<std::int64_t>(quorvix::MimeLengthOfSymbols(cells[j].Symbols) + 4);
    widths.push_back(j == 0 || j == 5 ? w : -w);
    length += w + 3;
  }
  std::string out(static_cast<std::size_t>(length) + quorvix::detail::kFormatSlack, '\0');
  for (auto _ : State) {
    benchmark::DoNotOptimize(
        quorvix::detail::FormatRow(row, cells.data(), widths.data(), cells.size(), out.data()));
  }
  State.SetBytesProcessed(static_cast<std::int64_t>(State.iterations() * row.size()));
}
BENCHMARK(BM_FormatRow);

}  // namespace
