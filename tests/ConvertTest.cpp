#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "ConvertToFile.h"
#include "CsvData.h"
#include "Generate.h"
#include "InputFile.h"
#include "MemorySource.h"
#include "StringWriter.h"
#include "TestFiles.h"

namespace quorvix {
namespace {

using test::ConvertSectionsToFormattedFile;
using test::ReadFileBytes;
using test::WriteFileBytes;

class Conversion : public ::testing::Test {
 protected:
  TConvertOutcome Convert(const std::string& content) {
    WriteFileBytes(In, content);
    return ConvertFileWithSectionsToFormattedFile(In, Out);
  }
  // In's report on one thread.
  std::string OneThreadReport() {
    TInputFile input(In);
    EXPECT_TRUE(ConvertSectionsToFormattedFile(input, In, Out, TRowLayout{}).Succeeded);
    return ReadFileBytes(Out);
  }
  // Converts In with Layout into a file and into memory, expecting Report
  // from both; the times the memory writer started over.
  int ExpectReport(const std::string& Report, const TRowLayout& Layout) {
    TInputFile input(In);
    const TConvertOutcome r = ConvertSectionsToFormattedFile(input, In, Out, Layout);
    EXPECT_TRUE(r.Succeeded) << r.Error;
    EXPECT_TRUE(Report == ReadFileBytes(Out));
    test::TStringWriter memory;
    TInputFile again(In);
    const TConvertOutcome m = ConvertSectionsToReport(again, In, memory, Layout);
    EXPECT_TRUE(m.Succeeded) << m.Error;
    EXPECT_TRUE(Report == memory.Text);
    return memory.StartedOver;
  }
  test::TScratchDir Dir;
  std::string In = Dir / "in.txt";
  std::string Out = Dir / "in.fmt.txt";
};

TEST_F(Conversion, EmptyFileGivesHeadingAndZeroCount) {
  ASSERT_TRUE(Convert("").Succeeded);
  EXPECT_EQ("Formatted file \"" + In + "\"\r\n\r\n\r\nFound 0 sections\r\n\r\n",
            ReadFileBytes(Out));
}

TEST_F(Conversion, ValueLongerThanOneMebibyteLandsWhole) {
  std::string big(1536 * 1024 + 7, 'v');
  big[100] = '\r';
  big[101] = '\n';
  big[102] = '\t';
  big[103] = '\0';
  ASSERT_TRUE(Convert("#Section - Big\nv,n\n" + test::EncodeBase64(big) + ",MQ==\n").Succeeded);
  std::string shown = big;
  shown[100] = '|';
  shown[101] = '|';
  shown[102] = ' ';
  const std::size_t w = big.size();
  const std::string rule = std::string(1 + (w + 3) + 4, '-') + "\r\n";
  const std::string expected = "Formatted file \"" + In +
                               "\"\r\n\r\n\r\nFound 1 sections\r\n\r\n"
                               "Section - \"Big\"   Columns: 2, Rows: 1\r\n" +
                               rule + "| v" + std::string(w - 1, ' ') + " | n |\r\n" + rule + "| " +
                               shown + " | 1 |\r\n" + rule + "\r\n";
  const std::string actual = ReadFileBytes(Out);
  ASSERT_EQ(expected.size(), actual.size());
  EXPECT_TRUE(expected == actual);
}

TEST_F(Conversion, FailureKeepsTheOldReportAndSaysWhere) {
  WriteFileBytes(Out, "old report");
  const TConvertOutcome r = Convert(
      "#Section - Good\nh\nQQ==\n\n"
      "#Section - Bad\na,b\nQQ==,QQ==\nQQ==,QQ==,QQ==\n");
  EXPECT_FALSE(r.Succeeded);
  EXPECT_EQ(In + ": section \"Bad\", line 8: 3 cells, expected 2", r.Error);
  EXPECT_EQ("old report", ReadFileBytes(Out));
  EXPECT_EQ(2u, Dir.EntryCount()) << "temporary file left behind";
}

TEST_F(Conversion, OnlyTheFirstSectionOfANameIsRead) {
  // The second "S" is never selected, so its malformed row does no harm;
  // both index entries show the first section.
  ASSERT_TRUE(Convert("#Section - S\nh\nQQ==\n\n#Section - S\nh\nQQ==,QQ==\n").Succeeded);
  const std::string block =
      "Section - \"S\"   Columns: 1, Rows: 1\r\n-----\r\n| h |\r\n-----\r\n| A |\r\n-----\r\n\r\n";
  EXPECT_EQ("Formatted file \"" + In + "\"\r\n\r\n\r\nFound 2 sections\r\n\r\n" + block + block,
            ReadFileBytes(Out));
}

TEST_F(Conversion, UnreadableInputAndUnwritableReportAreFailures) {
  const TConvertOutcome missing =
      ConvertFileWithSectionsToFormattedFile(Dir / "missing.txt", Dir / "missing.fmt.txt");
  EXPECT_FALSE(missing.Succeeded);
  EXPECT_NE(std::string::npos, missing.Error.find("missing.txt"));
  EXPECT_EQ(0u, Dir.EntryCount());

  WriteFileBytes(In, "#Section - A\nh\n");
  const TConvertOutcome unwritable =
      ConvertFileWithSectionsToFormattedFile(In, Dir / "no-such-dir/in.fmt.txt");
  EXPECT_FALSE(unwritable.Succeeded);
  EXPECT_NE(std::string::npos, unwritable.Error.find("no-such-dir"));
}

TEST_F(Conversion, ReplacesAnExistingReportWhole) {
  WriteFileBytes(Out, std::string(10000, 'o'));
  ASSERT_TRUE(Convert("").Succeeded);
  EXPECT_EQ("Formatted file \"" + In + "\"\r\n\r\n\r\nFound 0 sections\r\n\r\n",
            ReadFileBytes(Out));
}

// Sections of many rows, of every width, whose rows the two threads write
// in chunks: each chunk lands in its place, in a file and in memory, as one
// thread writes it, whoever takes it and whatever the chunks' size.
TEST_F(Conversion, RowsSplitBetweenTheThreadsLandInPlace) {
  test::TRandom rng(20261216);
  const TRowLayout split[] = {
      {.TwoThreads = true, .ChunkBytes = 1, .AlternateChunks = true},
      {.TwoThreads = true, .ChunkBytes = 97, .AlternateChunks = true},
      {.TwoThreads = true, .ChunkBytes = 64},
  };
  for (int round = 0; round < 12; ++round) {
    std::string text;
    for (std::uint64_t s = rng.Range(1, 4); s > 0; --s) {
      const std::uint64_t columns = rng.Range(1, 5);
      text += "#Section - S";
      text += std::to_string(s);
      text += '\n';
      for (std::uint64_t c = 0; c < columns; ++c) {
        text += c ? ",h" : "h";
        text += std::to_string(c);
      }
      text += "\n";
      for (std::uint64_t r = rng.Range(0, 300); r > 0; --r) {
        for (std::uint64_t c = 0; c < columns; ++c) {
          std::string value(rng.Below(rng.OneIn(10) ? 201 : 13), 'x');
          for (char& ch : value) ch = static_cast<char>('0' + rng.Below(rng.OneIn(3) ? 10 : 60));
          if (c) text += ',';
          text += test::EncodeBase64(value);
        }
        text += "\n";
      }
      text += "\n";
    }
    WriteFileBytes(In, text);
    const std::string expected = OneThreadReport();
    for (const TRowLayout& layout : split) {
      SCOPED_TRACE("round " + std::to_string(round) + ", chunks of " +
                   std::to_string(layout.ChunkBytes) + " bytes");
      std::remove(Out.c_str());
      ExpectReport(expected, layout);
    }
  }
}

// On two threads the heading's count comes from the other thread's pass,
// which has just begun when the heading is written: room is left for the
// digits of the sections found so far spread over the whole input. The
// report is the same as one thread's when that guess is right, when the
// guess lies too near a power of ten and the writer counts the sections
// itself, and when the count has more digits or fewer: then the report is written
// anew, and a shorter one leaves nothing of the first behind it.
TEST_F(Conversion, TheHeadingCountsTheSectionsOnTwoThreadsWhateverWasGuessed) {
  int named = 0;
  const auto section = [&](int Rows) {
    std::string text = "#Section - S" + std::to_string(++named) + "\nh\n";
    for (int r = 0; r < Rows; ++r) text += "QQ==\n";
    return text + "\n";
  };
  const auto sections = [&](int Count, int Rows) {
    std::string text;
    for (int i = 0; i < Count; ++i) text += section(Rows);
    return text;
  };
  struct Case {
    const char* What;
    std::string Text;
    int StartedOver;
  };
  const Case cases[] = {
      {"5 alike: guessed", sections(5, 20), 0},
      {"10, the first a little longer: counted first", section(21) + sections(9, 20), 0},
      {"a long one, 10 short: more digits", section(200) + sections(10, 0), 1},
      // A report larger than the writer's block: written anew over what is
      // on disk already.
      {"a short one, 6 long: fewer digits", section(0) + sections(6, 40000), 1},
  };
  // Rows in chunks too, which the report written anew walks on one thread.
  const TRowLayout layout{.TwoThreads = true, .ChunkBytes = 64, .HandOverBytes = 1};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    WriteFileBytes(In, c.Text);
    const std::string expected = OneThreadReport();
    WriteFileBytes(Out, "old report");
    EXPECT_EQ(c.StartedOver, ExpectReport(expected, layout));
  }
}

// Sections larger than the read buffer are read again for each pass; bytes
// that differ from the first reading fail the conversion, and no report of
// two versions is written.
TEST_F(Conversion, InputChangedDuringTheConversionFailsAndKeepsTheOldReport) {
  std::string first;
  for (const char* name : {"A", "B"}) {
    first += std::string("#Section - ") + name + "\nn,v\n";
    for (int row = 0; row < 200000; ++row) first += "MTI=,QUJD\n";
    first += "\n";
  }
  const std::size_t rowA = first.find("MTI=");
  const std::size_t rowB = first.find("MTI=", first.find("#Section - B"));
  const auto changed = [&](std::size_t At, const char* Bytes) {
    std::string then = first;
    then.replace(At, 4, Bytes);
    return then;
  };
  const std::string cases[] = {
      changed(rowA, "MTM="),               // a value in the first section
      changed(rowB + 500000, "QUJE"),      // one in the second
      first.substr(0, first.size() / 2),   // the file cut short
      changed(rowA + 100000, "\n\n\n\n"),  // empty lines inside a section
  };
  for (const test::TNamedLayout& layout : test::kRowLayouts) {
    SCOPED_TRACE(layout.Name);
    for (const std::string& then : cases) {
      WriteFileBytes(Out, "old report");
      test::TSwitchingSource source(first, then);
      const TConvertOutcome r =
          ConvertSectionsToFormattedFile(source, "in.txt", Out, layout.Layout);
      EXPECT_FALSE(r.Succeeded);
      EXPECT_EQ("input 'in.txt' changed during the conversion", r.Error);
      EXPECT_EQ("old report", ReadFileBytes(Out));
      EXPECT_EQ(1u, Dir.EntryCount()) << "temporary file left behind";
    }
    test::TSwitchingSource same(first, first);
    EXPECT_TRUE(ConvertSectionsToFormattedFile(same, "in.txt", Out, layout.Layout).Succeeded);
  }
}

// The file rewritten in place between the pass that measures a section (the
// one that indexes the file) and the one that writes it, so that a cell has
// become far longer than its column's measured width (a value that decoded to
// one byte now decodes to more than the writer's whole block). The row must
// fail the conversion as changed before it is laid out, never be written past
// its room: the sanitizer build turns such a write into a failure. The cell
// stands once in the first row and once past a million rows.
TEST_F(Conversion, CellGrownBetweenMeasuringAndWritingFailsAsChanged) {
  constexpr std::size_t kCellBytes = 1536 * 1024;
  const std::string small(kCellBytes, '=');  // "QQ" + '=' padding: "A"
  const std::string grown = [&] {            // all symbols: 3/4 of its length
    std::string g;
    while (g.size() < kCellBytes) g += "QUFB";
    return g;
  }();
  struct GrowCase {
    const char* What;
    std::size_t RowsBefore;  // rows of one cell each before the grown one
  };
  const GrowCase cases[] = {{"the first row", 0}, {"past a million rows", (1u << 20) + 8}};
  for (const auto& [layoutName, layout] : test::kRowLayouts) {
    for (const GrowCase& c : cases) {
      SCOPED_TRACE(std::string(c.What) + ", " + layoutName);
      std::string head = "#Section - S0\nv\n";
      for (std::size_t row = 0; row < c.RowsBefore; ++row) head += "QQ==\n";
      std::string tail;
      while (tail.size() < 2200 * 1024) tail += "QQ==\n";  // the rest outgrows the read buffer
      std::string first = head + "QQ" + small.substr(2) + "\n" + tail;
      std::string then = head + grown + "\n" + tail;
      ASSERT_EQ(first.size(), then.size());

      WriteFileBytes(Out, "old report");
      test::TSwitchingSource source(first, then, 1);
      const TConvertOutcome r = ConvertSectionsToFormattedFile(source, "in.txt", Out, layout);
      EXPECT_TRUE(source.Switched()) << "the writing pass did not read the file again";
      EXPECT_FALSE(r.Succeeded);
      EXPECT_EQ("input 'in.txt' changed during the conversion", r.Error);
      EXPECT_EQ("old report", ReadFileBytes(Out));
      EXPECT_EQ(1u, Dir.EntryCount()) << "temporary file left behind";

      test::TSwitchingSource unchanged(first, first, 1);
      EXPECT_TRUE(ConvertSectionsToFormattedFile(unchanged, "in.txt", Out, layout).Succeeded);
    }
  }
}

// A row that fails when it is laid out comes before a malformed row of a
// later section, which the index (on two threads, the other thread's pass)
// saw long before: A's row is rewritten so that the section's sums stay the
// same (three bytes 8 apart, each the last of its 32-bit word, change by +4,
// -8 and +4, which keeps both the plain and the weighted sum) but its cell
// decodes to one byte more than measured. The sums pass, the row fails as
// changed when it is laid out, and B's malformed row, which the index saw,
// must not be reported before that failure.
TEST_F(Conversion, ARowFailingAsChangedComesBeforeALaterSectionsBadRow) {
  std::string tail = "\n#Section - B\nv\nQQ==,QQ==\n\n#Section - C\nv\n";
  while (tail.size() < 2200 * 1024) tail += "QQ==\n";  // outgrows the read buffer
  const std::string first = "#Section - A\nv\n=UFBQUFBQUFBQUFBQUFBQUFB\n" + tail;
  const std::string then = "#Section - A\nv\nAUFBQUFBIUFBQUFBUUFBQUFB\n" + tail;
  for (const auto& [layoutName, layout] : test::kRowLayouts) {
    SCOPED_TRACE(layoutName);
    test::TSwitchingSource source(first, then, 1);
    testing::internal::CaptureStdout();
    const TConvertOutcome r = ConvertSectionsToFormattedFile(source, "in.txt", Out, layout);
    EXPECT_TRUE(source.Switched()) << "the writing pass did not read the file again";
    EXPECT_EQ("", test::GetCapturedStdoutBytes());
    EXPECT_EQ("input 'in.txt' changed during the conversion", r.Error);
  }
}

// A file rewritten in place by another valid one (same columns, a longer
// header row) between the two passes: the writing pass, reading on from where
// the first rows stood, meets a piece of a line with too few cells. That is no
// malformed row of either file, so the bad-row line must not be printed; the
// conversion fails as changed. A malformed row of a file that stays as it is
// is still reported as such.
TEST_F(Conversion, RowPiecedFromTwoVersionsIsNoMalformedRow) {
  std::string rows;
  while (rows.size() < 2200 * 1024) rows += "QQ==,Qg==,Qw==\n";
  const std::string first = "#Section - S0\nh1,h2,h3\n" + rows + "\n";
  const std::string then = "#Section - S0\nh1,h2,h3xxxxx\n" + rows + "\n";
  for (const test::TNamedLayout& layout : test::kRowLayouts) {
    SCOPED_TRACE(layout.Name);
    WriteFileBytes(Out, "old report");
    test::TSwitchingSource source(first, then, 1);
    testing::internal::CaptureStdout();
    const TConvertOutcome r = ConvertSectionsToFormattedFile(source, "in.txt", Out, layout.Layout);
    EXPECT_EQ("", test::GetCapturedStdoutBytes());
    EXPECT_TRUE(source.Switched());
    EXPECT_EQ("input 'in.txt' changed during the conversion", r.Error);
    EXPECT_EQ("old report", ReadFileBytes(Out));
  }

  // The same file with a malformed row in the middle, unchanged.
  const std::size_t row = rows.size() / 15 / 2;
  std::string bad = first;
  bad.replace(first.find('\n', 14) + 1 + row * 15, 14, "QQ==,Qg==Qw===");
  ASSERT_EQ(first.size(), bad.size());
  test::TSwitchingSource same(bad, bad, 1);
  testing::internal::CaptureStdout();
  const TConvertOutcome r = ConvertSectionsToFormattedFile(same, "in.txt", Out);
  EXPECT_EQ("fuck\r\n", test::GetCapturedStdoutBytes());
  EXPECT_EQ("in.txt: section \"S0\", line " + std::to_string(row + 3) + ": 2 cells, expected 3",
            r.Error);
  EXPECT_EQ("old report", ReadFileBytes(Out));

  // The malformed row that the indexing pass saw, mended before the writing
  // reading: the verdict is not the file's, so no bad-row line either.
  test::TSwitchingSource mended(bad, first, 1);
  testing::internal::CaptureStdout();
  const TConvertOutcome m = ConvertSectionsToFormattedFile(mended, "in.txt", Out);
  EXPECT_EQ("", test::GetCapturedStdoutBytes());
  EXPECT_TRUE(mended.Switched());
  EXPECT_EQ("input 'in.txt' changed during the conversion", m.Error);
  EXPECT_EQ("old report", ReadFileBytes(Out));
}

// A source that gives the thread which made it (the writer) other bytes than
// the worker.
class TPerThreadSource final : public TByteSource {
 public:
  TPerThreadSource(std::string Writer, std::string Worker)
      : Writer_(std::move(Writer)), Worker_(std::move(Worker)), Maker_(Token()) {}
  const std::string& Name() const noexcept override { return Name_; }
  std::uint64_t Size() const noexcept override { return Writer_.size(); }
  std::size_t ReadAt(std::uint64_t Offset, char* Buffer, std::size_t Count) override {
    const std::string& bytes = Token() == Maker_ ? Writer_ : Worker_;
    if (Offset >= bytes.size()) return 0;
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(Count, bytes.size() - Offset));
    std::memcpy(Buffer, bytes.data() + Offset, n);
    return n;
  }

 private:
  static const void* Token() {
    thread_local const char token = 0;
    return &token;
  }
  std::string Name_ = "in.txt";
  std::string Writer_;
  std::string Worker_;
  const void* Maker_;
};

// The writer writes the sections of the other thread's index, each read
// again: the report is that of the bytes the index saw, whatever else the
// writer's bytes hold, or the conversion fails as changed where they differ
// in a section written. Where the heading's count is not guessed but the
// writer's own, the index must come out with the same count. Where the
// writer indexes the second half, the index is the worker's first half and
// the writer's second, or, where the worker's bytes at the place of the
// hand-over differ, all the worker's.
TEST_F(Conversion, TwoThreadsWriteTheIndexedSectionsOrFailAsChanged) {
  const std::string two = "#Section - A\nh\nQQ==\n\n#Section - B\nh\nQg==\n\n";
  const std::string three = two + "#Section - C\nh\n";
  const auto padded = [](std::string Text, std::size_t Size) {
    return Text + std::string(Size - Text.size(), 'x');
  };
  // Ten sections, the first a little longer: at the first hand-over the
  // count is in doubt between one digit and two, so the writer counts, or
  // indexes the text from the empty line that ends S6 (at 158) on.
  std::string ten = "#Section - S0\nh\nQQ==\nQQ==\n\n";
  for (int i = 1; i < 10; ++i) ten += "#Section - S" + std::to_string(i) + "\nh\nQQ==\n\n";
  const std::string eleven = ten + "#Section - T\nh\n";
  const std::size_t emptyLine = eleven.find("\n\n#Section - S7") + 1;
  const auto changed = [](std::string Text, std::size_t At, const std::string& Bytes) {
    return Text.replace(At, Bytes.size(), Bytes);
  };
  // S6's section line after its rows: the empty line there is its header row.
  const std::string s6Last =
      changed(eleven, eleven.find("#Section - S6"), "h\nQQ==\n#Section - S6\n");
  const TRowLayout handed{.TwoThreads = true};
  const TRowLayout early{.TwoThreads = true, .HandOverBytes = 1, .SplitPass = false};
  const TRowLayout split{.TwoThreads = true, .HandOverBytes = 1, .HoldForSplit = true};
  struct Case {
    const char* What;
    std::string Writer;
    std::string Worker;
    TRowLayout Layout;
    const char* Found;  // the report's count line, or null: fails with Error
    const char* Error = "input 'in.txt' changed during the conversion";
  };
  const Case cases[] = {
      {"the same bytes", three, three, handed, "Found 3 sections"},
      {"a section more for the writer", three, padded(two, three.size()), handed,
       "Found 2 sections"},
      {"a section fewer for the writer", padded(two, three.size()), three, handed, nullptr},
      {"a row that differs", three, "#Section - A\nh\nQw==" + three.substr(19), handed, nullptr},
      {"counted, the same bytes", eleven, eleven, early, "Found 11 sections"},
      {"counted, a section more for the writer", eleven, padded(ten, eleven.size()), early,
       nullptr},
      {"counted, a section fewer for the writer", padded(ten, eleven.size()), eleven, early,
       nullptr},
      {"split, the same bytes", eleven, eleven, split, "Found 11 sections"},
      {"split, a section more for the writer", eleven, padded(ten, eleven.size()), split,
       "Found 11 sections"},
      {"split, a section fewer for the writer", padded(ten, eleven.size()), eleven, split,
       "Found 10 sections"},
      // The worker passes the place by: its pass goes on, and S6 is read
      // again with another row.
      {"split, no empty line there for the worker", eleven, changed(eleven, emptyLine, "Q"), split,
       nullptr},
      // The worker's S6 has its header row there, with no cell, and S7's
      // section line as a row of three.
      {"split, a section open there for the worker", eleven, s6Last, split, nullptr,
       "in.txt: section \"S6\", line 30: 3 cells, expected 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    ASSERT_EQ(c.Writer.size(), c.Worker.size());
    WriteFileBytes(Out, "old report");
    TPerThreadSource source(c.Writer, c.Worker);
    const TConvertOutcome r = ConvertSectionsToFormattedFile(source, "in.txt", Out, c.Layout);
    if (!c.Found) {
      EXPECT_EQ(c.Error, r.Error);
      EXPECT_EQ("old report", ReadFileBytes(Out));
    } else {
      EXPECT_TRUE(r.Succeeded) << r.Error;
      EXPECT_NE(std::string::npos, ReadFileBytes(Out).find(c.Found));
    }
  }
}

// Where the count is in doubt, the writer indexes the text from an empty
// line past its middle on, and the other thread's index takes its entries
// over when its pass comes there: the report, or the failure, is one
// thread's. The worker's bytes of the last fifth are made unreadable, which
// the place of the hand-over always comes before, so that its pass cannot
// have indexed them; with chunks, which either thread writes, both read the
// same bytes.
TEST_F(Conversion, TheWritersIndexOfTheSecondHalfGivesOneThreadsReport) {
  // Built by appending: GCC 12 warns of an overlap that is not there in
  // "literal" + std::to_string(...) when it inlines it here.
  const auto section = [](const std::string& Name, const std::string& Lines, const char* End) {
    std::string text = "#Section - ";
    text.append(Name).append(End).append("h").append(End);
    for (int r = 0; r < 20; ++r) text.append(Lines).append(End);
    return text.append(End);
  };
  // S1 to S9 after a first section of about a tenth of the text: at the
  // first hand-over the count is in doubt between one digit and two.
  const auto text = [&](const char* End, const std::string& Lines, int Other,
                        const std::string& Section) {
    std::string rest;
    for (int i = 1; i < 10; ++i) {
      std::string name = "S";
      name.append(std::to_string(i));
      rest.append(i == Other ? Section : section(name, Lines, End));
    }
    std::string first = "#Section - S0";
    first.append(End).append("h").append(End);
    const std::size_t end = std::strlen(End);
    while ((first.size() + end) * 10 < first.size() + end + rest.size()) {
      first.append("QQ==").append(End);
    }
    return first.append(End).append(rest);
  };
  const std::string again = section("S1", "Qg==", "\n");
  // Z's first section line is a row of S7's (three cells, as a blank
  // separates cells), and S9 names Z again.
  const std::string zRows =
      "#Section - S7\na,b,c\nQQ==,QQ==,QQ==\n#Section - Z\nx y z\nQQ==,QQ==,QQ==\n\n";
  std::string nulFirst = text("\n", "QQ==", 0, "");
  nulFirst[nulFirst.find("QQ==", nulFirst.find("#Section - S2"))] = '\0';
  std::string nulSecond = text("\n", "QQ==", 0, "");
  nulSecond[nulSecond.find("QQ==", nulSecond.find("#Section - S8")) + 2] = '\0';
  const struct {
    const char* What;
    std::string Text;
  } cases[] = {
      {"LF", text("\n", "QQ==", 0, "")},
      {"CR LF", text("\r\n", "QQ==", 0, "")},
      {"a name of the first half again", text("\n", "QQ==", 9, again)},
      {"a name first met in a section's rows",
       text("\n", "QQ==", 7, zRows) + section("Z", "QQ==", "\n")},
      {"a malformed row", text("\n", "QQ==", 8, section("S8", "QQ==,QQ==", "\n"))},
      {"a NUL in the first half", nulFirst},
      {"a NUL in the second half", nulSecond},
  };
  const TRowLayout garbled{
      .TwoThreads = true, .ChunkBytes = 0, .HandOverBytes = 1, .HoldForSplit = true};
  const TRowLayout chunks{.TwoThreads = true,
                          .ChunkBytes = 64,
                          .AlternateChunks = true,
                          .HandOverBytes = 1,
                          .HoldForSplit = true};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    TPerThreadSource one(c.Text, c.Text);
    const TConvertOutcome expected =
        ConvertSectionsToFormattedFile(one, "in.txt", Out, TRowLayout{});
    const std::string report = expected.Succeeded ? ReadFileBytes(Out) : "old report";
    std::string worker = c.Text;
    std::fill(worker.begin() + static_cast<std::ptrdiff_t>(worker.size() * 4 / 5), worker.end(),
              'x');
    for (const TRowLayout& layout : {garbled, chunks}) {
      WriteFileBytes(Out, "old report");
      TPerThreadSource source(c.Text, layout.ChunkBytes == 0 ? worker : c.Text);
      const TConvertOutcome r = ConvertSectionsToFormattedFile(source, "in.txt", Out, layout);
      EXPECT_EQ(expected.Error, r.Error);
      EXPECT_TRUE(report == ReadFileBytes(Out));
    }
  }
}

// The first failure in the order the report is made wins: sections in file
// order, and within one its rows in order, wherever the pass that measures
// the sections met them.
TEST_F(Conversion, TheFirstFailureInReportOrderWins) {
  const struct {
    const char* Text;
    const char* Error;
  } cases[] = {
      {"#Section - A\nh\nQQ==\nQQ==,QQ==\n\n#Section - B\nh\nQQ==,QQ==\n",
       "section \"A\", line 4: 2 cells, expected 1"},
      {"#Section - A\nh,i\nQQ==\nQQ==\n", "section \"A\", line 3: 1 cell, expected 2"},
      {"#Section - A\nh\nQQ==\n\n#Section - B\nh\nQQ==,QQ==\n\n#Section - C",
       "section \"B\", line 7: 2 cells, expected 1"},
      {"#Section - A\nh\nQQ==,QQ==\nQQ==,QQ==,QQ==\n",
       "section \"A\", line 3: 2 cells, expected 1"},
      // B's section line (three cells, blanks separating them) is a
      // malformed row of A, which stays open while B's header row is read.
      {"#Section - A\nh\nQQ==\n#Section - B\nQQ==,QQ==\nQQ==,QQ==\n",
       "section \"A\", line 4: 3 cells, expected 1"},
  };
  // Also on two threads, where the writer waits for the whole index, and
  // for the other thread's rows, before it reports a malformed row.
  for (const auto& [layoutName, layout] : test::kRowLayouts) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.Text) + ", " + layoutName);
      WriteFileBytes(In, c.Text);
      TInputFile input(In);
      testing::internal::CaptureStdout();
      const TConvertOutcome r = ConvertSectionsToFormattedFile(input, In, Out, layout);
      const std::string printed = test::GetCapturedStdoutBytes();
      EXPECT_EQ(In + ": " + c.Error, r.Error);
      EXPECT_EQ("fuck\r\n", printed);
    }
  }
}

}  // namespace
}  // namespace quorvix
