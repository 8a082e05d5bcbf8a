// Holds the converter to the literal model on generated, adversarial section
// files: same success or failure, byte-identical reports, the same bad row,
// on every kernel path of the processor (scalar, SSE2, SSSE3, AVX2).
//
// The suite runs a short seeded round. A longer one (any seed):
//   QUORVIX_DIFF_ROUNDS=20000 QUORVIX_DIFF_SEED=123
//   build/tests/quorvix_unit_tests --gtest_filter='Differential*'
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ConvertToFile.h"
#include "CsvData.h"
#include "Generate.h"
#include "InputFile.h"
#include "LiteralModel.h"
#include "SimdPaths.h"
#include "TestFiles.h"

namespace quorvix {
namespace {

// Builds section files that lean on every corner of the format.
class TAdversary {
 public:
  // ManyRows: a section in eight or so has up to 59 rows instead of 5.
  // PlainRuns: a section in three has 10 to 59 rows, nearly all of them
  // plain lines that end with an LF or, in half the runs, a CR LF.
  explicit TAdversary(std::uint64_t Seed, std::size_t LongValue = 0, bool ManyRows = false,
                      bool PlainRuns = false)
      : Rng_(Seed), LongValue_(LongValue), ManyRows_(ManyRows), PlainRuns_(PlainRuns) {}

  std::string File() {
    std::string f;
    if (Rng_.OneIn(12)) f += "\xEF\xBB\xBF";  // a byte-order mark hides the first section line
    const std::size_t sections = Rng_.Below(6);
    for (std::size_t s = 0; s < sections; ++s) {
      if (Rng_.OneIn(4)) f += Noise() + Eol();  // text between sections
      f += SectionLine() + Eol();
      if (Rng_.OneIn(10)) {
        // a section line, an empty line or nothing in the header row's place
        const std::size_t k = Rng_.Below(3);
        f += k == 0 ? SectionLine() + Eol() : k == 1 ? Eol() : std::string();
        if (k == 2) continue;
      }
      const std::size_t columns = Rng_.Below(5);
      f += HeaderRow(columns) + Eol();
      Plain_ = PlainRuns_ && Rng_.OneIn(3);
      if (Plain_) PlainEol_ = Rng_.OneIn(2) ? "\r\n" : "\n";
      const std::size_t rows = Plain_                       ? 10 + Rng_.Below(50)
                               : ManyRows_ && Rng_.OneIn(8) ? Rng_.Below(60)
                                                            : Rng_.Below(6);
      for (std::size_t r = 0; r < rows; ++r) {
        std::size_t cells = columns;
        if (Rng_.OneIn(Plain_ ? 150 : 25)) {
          cells = columns == 0 || Rng_.OneIn(2) ? columns + 1 : columns - 1;
        }
        f += DataRow(cells) + (Plain_ && !Rng_.OneIn(20) ? PlainEol_ : Eol());
        if (Rng_.OneIn(30)) f += SectionLine() + Eol();  // a section line among the rows
        if (Rng_.OneIn(40)) f += "\n\r";                 // LF CR: an empty line ends it early
      }
      if (!Rng_.OneIn(6)) f += Eol();  // the terminator, sometimes missing
      Plain_ = false;
    }
    if (Rng_.OneIn(15)) f.insert(Rng_.Below(f.size() + 1), 1, '\0');
    if (Rng_.OneIn(4) && !f.empty()) f.pop_back();  // no final line end
    return f;
  }

 private:
  std::string Eol() {
    switch (Rng_.Below(8)) {
      case 0:
        return "\r\n";
      case 1:
        return "\r";
      default:
        return "\n";
    }
  }

  std::string SectionLine() {
    static const char* const kNames[] = {"A",     "B",    "Fruit",        "Fruit ",   "a,b",
                                         "\"q\"", "x\ty", "#Section - A", "\xE9t\xE9"};
    switch (Rng_.Below(12)) {
      case 0:
        return "#section - A";  // wrong case: not a section line
      case 1:
        return " #Section - A";
      case 2:
        return "#Section - ";  // the prefix alone
      default:
        return "#Section - " + std::string(kNames[Rng_.Below(9)]);
    }
  }

  std::string Noise() {
    static const char* const kNoise[] = {"junk", "  ", "\t", ",,", "QQ==", "\"open"};
    return kNoise[Rng_.Below(6)];
  }

  std::string Blanks() {
    static const char* const kBlanks[] = {"", "", "", " ", "\t", " \x01 "};
    const std::size_t k = Rng_.Below(8);
    if (k < 6) return kBlanks[k];
    // Any of the blank bytes, 1 to 32.
    std::string b;
    for (std::size_t n = 1 + Rng_.Below(3); n > 0; --n)
      b.push_back(static_cast<char>(1 + Rng_.Below(32)));
    return b;
  }

  // A byte that is neither a blank, nor the comma, nor the quote: 33 to 255,
  // DEL and the high bytes included.
  char OrdinaryByte() {
    for (;;) {
      const auto c = static_cast<char>(33 + Rng_.Below(223));
      if (c != ',' && c != '"') return c;
    }
  }

  std::string HeaderRow(std::size_t Columns) {
    static const char* const kHeads[] = {
        "id", "Name", "", "\"a, b\"", "\"tab\there\"", "\"q\"\"uote\"", "n\xFF", "\"open"};
    std::string h = Blanks();
    for (std::size_t j = 0; j < Columns; ++j) {
      if (j) h += Blanks() + "," + Blanks();
      std::string head = kHeads[Rng_.Below(8)];
      if (head == "\"open" && j + 1 != Columns) head = "x";
      if (Rng_.OneIn(4)) head += std::string(1, OrdinaryByte()) + OrdinaryByte();
      h += head;
    }
    if (Columns == 1 && h.empty()) h = "\"\"";  // keep the one column
    return h;
  }

  std::string Value() {
    std::string v;
    // (The long-line rounds keep to the first six, the draws they were tuned by.)
    switch (Rng_.Below(LongValue_ ? 6 : 8)) {
      case 7: {  // 60 to 79 digits: a digits column's check decodes them in place
        const std::size_t n = 60 + Rng_.Below(20);
        for (std::size_t i = 0; i < n; ++i) v.push_back(static_cast<char>('0' + Rng_.Below(10)));
        break;
      }
      case 6: {  // 12 to 60 bytes: cells of the vector kernels' blocks, CR, LF and TAB inside
        static const char* const kPieces[] = {"fig ", "\r\n", "\t", "plum", "0123456789"};
        for (std::size_t n = 12 + Rng_.Below(49); v.size() < n;) v += kPieces[Rng_.Below(5)];
        break;
      }
      case 0: {  // digits only, leading zeros too
        const std::size_t n = Rng_.Below(6);
        for (std::size_t i = 0; i < n; ++i) v.push_back(static_cast<char>('0' + Rng_.Below(10)));
        break;
      }
      case 1: {  // any bytes: CR, LF, TAB, NUL, high bytes
        const std::size_t n = Rng_.Below(10);
        for (std::size_t i = 0; i < n; ++i) v.push_back(static_cast<char>(Rng_.Below(256)));
        break;
      }
      case 2: {
        static const char* const kControls[] = {"a\r\nb", "\t", "x\0y", "\n\r", "-1", "1.5", " 7"};
        const std::size_t k = Rng_.Below(7);
        v.assign(kControls[k], k == 2 ? 3 : std::char_traits<char>::length(kControls[k]));
        break;
      }
      default: {
        static const char* const kWords[] = {"apple", "kiwi", "ripe soft", "", "Q", "long word"};
        v = kWords[Rng_.Below(6)];
      }
    }
    if (LongValue_ && Rng_.OneIn(3)) v.append(LongValue_ + Rng_.Below(LongValue_ / 4), 'w');
    return v;
  }

  std::string CellText() {
    std::string enc = test::EncodeBase64(Value());
    switch (Rng_.Below(11)) {
      case 0: {  // quoted, with bytes the decoder skips inside
        std::string q = "\"";
        for (char c : enc) {
          if (Rng_.OneIn(6)) q += Rng_.OneIn(2) ? " " : "\"\"";
          q.push_back(c);
        }
        return q + "\"";
      }
      case 1:  // padding and junk in the middle, leftover symbols
        if (!enc.empty()) enc.insert(Rng_.Below(enc.size()), Rng_.OneIn(2) ? "=" : "-_\xC3");
        return enc;
      case 2:  // bytes that split nothing: symbols or skipped by the decoder
        for (std::size_t n = 1 + Rng_.Below(3); n > 0; --n) {
          enc.insert(Rng_.Below(enc.size() + 1), 1, OrdinaryByte());
        }
        return enc;
      case 3:
        return enc.substr(0, Rng_.Below(enc.size() + 1));
      case 4:
        return Rng_.OneIn(2) ? "\"" + enc : enc + "\"x\"";  // open quote, quote after a field
      default:
        return enc;
    }
  }

  std::string DataRow(std::size_t Cells) {
    if (Cells == 0) return Rng_.OneIn(2) ? " " : "\t \x02";  // a row without cells
    // A row of a plain run is plain but one time in twelve.
    if (Plain_ && !Rng_.OneIn(12)) {
      std::string row;
      for (std::size_t j = 0; j < Cells; ++j) {
        if (j) row += ",";
        std::string cell = CellText();
        // Blanks and quotes out, and what they stood for: bytes of every class.
        for (char& c : cell) {
          const auto b = static_cast<unsigned char>(c);
          if (c == '"' || (b >= 1 && b <= 32)) c = OrdinaryByte();
        }
        row += cell;
      }
      return row;
    }
    std::string row = Blanks();
    for (std::size_t j = 0; j < Cells; ++j) {
      if (j) row += Blanks() + "," + Blanks();
      row += CellText();
    }
    if (Rng_.OneIn(20)) row += ",";  // one more, empty, cell
    return row;
  }

  test::TRandom Rng_;
  std::size_t LongValue_;
  bool ManyRows_;
  bool PlainRuns_;
  bool Plain_ = false;           // the section being made has a plain run
  const char* PlainEol_ = "\n";  // its rows' line end, mostly
};

std::uint64_t EnvNumber(const char* Name, std::uint64_t Default) {
  const char* v = std::getenv(Name);
  return v && *v ? std::strtoull(v, nullptr, 10) : Default;
}

struct TRoundStats {
  std::size_t Succeeded = 0;
  std::size_t Failed = 0;
  std::size_t LargestReport = 0;
};

// Converts File as the program does, or with the layout of the rows given,
// expecting what the model made of it.
void CheckRoundAgainst(const model::TModelOutcome& Expected, const std::string& File,
                       const std::string& In, const std::string& Out, TRoundStats& Stats,
                       const TRowLayout* Layout = nullptr) {
  test::WriteFileBytes(In, File);
  std::remove(Out.c_str());
  testing::internal::CaptureStdout();
  const TConvertOutcome got = [&] {
    if (!Layout) return ConvertFileWithSectionsToFormattedFile(In, Out);
    TInputFile input(In);
    return test::ConvertSectionsToFormattedFile(input, In, Out, *Layout);
  }();
  const std::string printed = test::GetCapturedStdoutBytes();
  ASSERT_EQ(Expected.Succeeded, got.Succeeded) << got.Error;
  ASSERT_EQ(Expected.StdOut, printed);
  if (Expected.Succeeded) {
    ++Stats.Succeeded;
    Stats.LargestReport = std::max(Stats.LargestReport, Expected.Report.size());
    ASSERT_EQ(Expected.Report, test::ReadFileBytes(Out));
  } else {
    ++Stats.Failed;
    ASSERT_EQ(In + ": " + Expected.BadRow, got.Error);
    std::FILE* left = std::fopen(Out.c_str(), "rb");
    ASSERT_EQ(nullptr, left) << "a failed conversion left a report";
  }
}

// The same, asking the model here.
void CheckRound(const std::string& File, const std::string& In, const std::string& Out,
                TRoundStats& Stats, const TRowLayout* Layout = nullptr) {
  CheckRoundAgainst(model::Convert(File, In), File, In, Out, Stats, Layout);
}

TEST(Differential, ConverterMatchesLiteralModel) {
  const std::uint64_t seed = EnvNumber("QUORVIX_DIFF_SEED", 20261215);
  const std::uint64_t rounds = EnvNumber("QUORVIX_DIFF_ROUNDS", 600);
  test::TScratchDir dir;
  const std::string in = dir / "in.txt", out = dir / "in.fmt.txt";
  for (const TSimd path : test::SimdPaths()) {
    test::TForcedSimd forced(path);
    TRoundStats stats;
    for (std::uint64_t r = 0; r < rounds; ++r) {
      TAdversary adversary(seed * 1000003 + r);
      const std::string file = adversary.File();
      SCOPED_TRACE(std::string(SimdName(path)) + ", seed " + std::to_string(seed) + ", round " +
                   std::to_string(r));
      CheckRound(file, in, out, stats);
      if (HasFatalFailure()) return;
    }
    // The generator must exercise both outcomes, or the comparison proves little.
    EXPECT_GT(stats.Succeeded, rounds / 4);
    EXPECT_GT(stats.Failed, rounds / 20);
  }
}

// Two threads (the program takes them only for inputs of megabytes), the
// writer taking each section from the other thread's pass as it comes, and
// the other thread writing some of the rows once its pass has ended: the
// same reports, the same malformed rows.
TEST(Differential, TwoThreadsMatchLiteralModel) {
  const std::uint64_t seed = EnvNumber("QUORVIX_DIFF_SEED", 20261215);
  const std::uint64_t rounds = EnvNumber("QUORVIX_DIFF_ROUNDS", 600);
  test::TScratchDir dir;
  const std::string in = dir / "in.txt", out = dir / "in.fmt.txt";
  TRoundStats stats;
  for (std::uint64_t r = 0; r < rounds; ++r) {
    TAdversary adversary(seed * 1000003 + r, 0, true);
    // Two rounds in three the rows are also split between the threads, in
    // chunks from one row up: as they come, or in turn. Every other round
    // the sections are handed over at every empty line, so that the
    // heading's count is guessed from the first; in half of those the
    // other thread waits there for the writer's offer to index the second
    // half, made where the count is in doubt.
    const TRowLayout layout{.TwoThreads = true,
                            .ChunkBytes = r % 3 == 0 ? 0 : 1 + r % 97,
                            .AlternateChunks = r % 3 == 2,
                            .HandOverBytes = r % 2 == 0 ? 1 : TRowLayout{}.HandOverBytes,
                            .HoldForSplit = r % 4 == 0};
    SCOPED_TRACE("seed " + std::to_string(seed) + ", round " + std::to_string(r));
    CheckRound(adversary.File(), in, out, stats, &layout);
    if (HasFatalFailure()) return;
  }
  EXPECT_GT(stats.Succeeded, rounds / 4);
}

// Long runs of plain rows, which the pass over the text measures many lines
// at a time, with now and then a line that stops such a run: a section line,
// an empty line, a CR, a row that is not plain or has another cell count, a
// NUL. On every path, on one thread and with the rows in chunks on two.
TEST(Differential, PlainRunsMatchLiteralModel) {
  const std::uint64_t seed = EnvNumber("QUORVIX_DIFF_SEED", 20261215);
  const std::uint64_t rounds = EnvNumber("QUORVIX_DIFF_ROUNDS", 600) / 2;
  test::TScratchDir dir;
  const std::string in = dir / "in.txt", out = dir / "in.fmt.txt";
  for (const TSimd path : test::SimdPaths()) {
    test::TForcedSimd forced(path);
    TRoundStats stats;
    for (std::uint64_t r = 0; r < rounds; ++r) {
      TAdversary adversary(seed * 7919 + r, 0, false, true);
      const TRowLayout layout{.TwoThreads = r % 2 == 1, .ChunkBytes = 1 + r % 300};
      SCOPED_TRACE(std::string(SimdName(path)) + ", seed " + std::to_string(seed) + ", round " +
                   std::to_string(r));
      CheckRound(adversary.File(), in, out, stats, &layout);
      if (HasFatalFailure()) return;
    }
    EXPECT_GT(stats.Succeeded, rounds / 4);
    EXPECT_GT(stats.Failed, rounds / 20);
  }
}

// Values over a mebibyte make data lines that are written piece by piece.
TEST(Differential, LongLinesMatchLiteralModel) {
  test::TScratchDir dir;
  const std::string in = dir / "in.txt", out = dir / "in.fmt.txt";
  for (const TSimd path : test::SimdPaths()) {
    test::TForcedSimd forced(path);
    TRoundStats stats;
    for (std::uint64_t r = 0; r < 4; ++r) {
      TAdversary adversary(77 + r, (1 << 20) + 100);
      SCOPED_TRACE(std::string(SimdName(path)) + ", round " + std::to_string(r));
      CheckRound(adversary.File(), in, out, stats);
      if (HasFatalFailure()) return;
    }
    EXPECT_GT(stats.LargestReport, std::size_t{2} << 20);
  }
}

// A section of Columns columns whose lines pass a mebibyte, written and
// measured cell by cell: its header row plain or with one quoted cell, its
// rows plain, with one quoted cell, or one with a cell too few.
std::string WideSection(test::TRandom& Rng, std::size_t Columns, bool QuotedHeader,
                        const char* Rows, const char* Eol) {
  std::string f = std::string("#Section - Wide") + Eol;
  const std::size_t quoted = Rng.Below(Columns);
  for (std::size_t c = 0; c < Columns; ++c) {
    if (c > 0) f += ',';
    f += QuotedHeader && c == quoted ? "\"a,b\"" : "h" + std::to_string(c % 97);
  }
  f += Eol;
  for (const char* row = Rows; *row; ++row) {
    const std::size_t cells = *row == 's' ? Columns - 1 : Columns;
    for (std::size_t c = 0; c < cells; ++c) {
      if (c > 0) f += ',';
      // A column in four holds digits only, and is right-aligned. Values of
      // some length make a line over a mebibyte from fewer cells.
      const std::string value =
          c % 4 == 0 ? std::to_string(Rng.Below(1000000000)) : std::string(18 + Rng.Below(8), 'x');
      const std::string cell = test::EncodeBase64(value);
      f += *row == 'q' && c == quoted ? "\"" + cell + "\"" : cell;
    }
    f += Eol;
  }
  return f + Eol;
}

// Tables too wide for a line laid out in the writer's buffer, on every
// path, on one thread and on two. Their 48,000 columns are more than the
// writer's limit for splitting a row into spans, so that their plain rows
// are written as their fields are found.
TEST(Differential, WideTablesMatchLiteralModel) {
  struct Case {
    bool QuotedHeader;
    const char* Rows;  // per row: p plain, q with a quoted cell, s a cell short
    const char* Eol;
  };
  const Case cases[] = {
      {false, "pp", "\n"}, {false, "pqp", "\r\n"}, {true, "pp", "\n"},
      {false, "ps", "\n"}, {true, "qs", "\r\n"},
  };
  test::TScratchDir dir;
  const std::string in = dir / "in.txt", out = dir / "in.fmt.txt";
  test::TRandom rng(2026);
  TRoundStats stats;
  std::size_t table = 0;
  for (const Case& c : cases) {
    const std::string file =
        WideSection(rng, 48000, c.QuotedHeader, c.Rows, c.Eol) + "#Section - B\nh\nQQ==\n";
    // The model is slow on lines of many cells: once for every path.
    const model::TModelOutcome expected = model::Convert(file, in);
    // One thread or two by turns, so that each table meets both over the
    // paths and each path both over the tables.
    std::size_t p = 0;
    for (const TSimd path : test::SimdPaths()) {
      test::TForcedSimd forced(path);
      const bool two = (table + p++) % 2 == 1;
      SCOPED_TRACE(std::string(SimdName(path)) + ", rows " + c.Rows + (two ? ", two threads" : ""));
      const TRowLayout layout{.TwoThreads = two};
      CheckRoundAgainst(expected, file, in, out, stats, &layout);
      if (HasFatalFailure()) return;
    }
    ++table;
  }
  EXPECT_GT(stats.LargestReport, std::size_t{1} << 20);
  EXPECT_GT(stats.Failed, 0u);
}

}  // namespace
}  // namespace quorvix
