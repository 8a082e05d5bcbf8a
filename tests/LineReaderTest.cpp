#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "LineReader.h"
#include "MemorySource.h"
#include "Raises.h"
#include "SimdPaths.h"
#include "SysUtils.h"

namespace quorvix {
namespace {

using test::TMemorySource;

// Buffer sizes that put every line end, CR LF pair and NUL of the cases below
// on a buffer's edge somewhere, make lines longer than the buffer, and the
// usual size.
constexpr std::size_t kBufferSizes[] = {1, 2, 3, 5, 16, 17, 64, 1 << 20};

std::string Render(TLineReader& reader) {
  std::string out;
  std::string_view line;
  while (reader.Next(line)) {
    out.push_back('<');
    out.append(line);
    out.push_back('>');
  }
  return out;
}

struct LineCase {
  std::string Text;
  std::string Lines;
};

TEST(LineReader, SplitsBytesIntoLinesAcrossBufferEdges) {
  const LineCase cases[] = {
      {"", ""},
      {"a", "<a>"},
      {"a\n", "<a>"},
      {"a\r\nb\r\n", "<a><b>"},
      {"a\rb", "<a><b>"},
      {"a\n\rb", "<a><><b>"},  // LF CR is two line ends
      {"\n", "<>"},
      {"\n\n", "<><>"},
      {"\r\r\n", "<><>"},
      {"a\r", "<a>"},
      {"a\r\n\r\n", "<a><>"},
      {std::string("a\nb\0c\nd", 7), "<a><b>"},  // the first NUL ends the text
      {std::string("\0abc", 4), ""},
      {"\xEF\xBB\xBFx", "<\xEF\xBB\xBFx>"},  // a byte-order mark stays
      {" \t \n", "< \t >"},
      {"x\ry\r\nz\n\r", "<x><y><z><>"},
      {std::string(20, 'x') + "\r\n" + std::string(13, 'y') + "\r\r\n\n",
       "<" + std::string(20, 'x') + "><" + std::string(13, 'y') + "><><>"},
      {std::string(15, 'x') + "\r\n" + std::string(30, 'y'),
       "<" + std::string(15, 'x') + "><" + std::string(30, 'y') + ">"},
      {std::string(18, 'x') + "\n" + std::string("\0z\nw", 4) + std::string(20, 'v'),
       "<" + std::string(18, 'x') + ">"},  // a NUL right after a line end
      {std::string(17, 'x') + std::string("\0\n", 2) + std::string(20, '\n'),
       "<" + std::string(17, 'x') + ">"},
      {std::string(100, 'L') + "\r" + std::string(100, 'M') + "\r\n",
       "<" + std::string(100, 'L') + "><" + std::string(100, 'M') + ">"},
  };
  for (const std::size_t size : kBufferSizes) {
    for (const LineCase& c : cases) {
      TMemorySource source(c.Text);
      TLineReader reader(source, size);
      reader.Start(0, source.Size(), true);
      EXPECT_EQ(c.Lines, Render(reader)) << "buffer " << size << ", text: " << c.Text;
    }
  }
}

// Offsets and line ends tell a caller where each line stands, a range read
// later gives the same lines, and without the NUL rule a NUL is a byte.
TEST(LineReader, ReportsOffsetsAndReadsARangeAgain) {
  const std::string text = std::string("ab\r\ncd\ne\0f\rg", 12);
  for (const std::size_t size : kBufferSizes) {
    TMemorySource source(text);
    TLineReader reader(source, size);
    reader.Start(0, source.Size(), true);
    std::string_view line;
    std::string seen;
    while (reader.Next(line)) {
      seen += std::to_string(reader.LineOffset()) + ":" + std::to_string(reader.LineEndLength()) +
              "-" + std::to_string(reader.Offset()) + " ";
    }
    EXPECT_EQ("0:2-4 4:1-7 7:0-8 ", seen) << "buffer " << size;
    // The NUL at 8 ended the text for good: the reader stays there.
    EXPECT_FALSE(reader.Next(line)) << "buffer " << size;
    EXPECT_EQ(8u, reader.Offset()) << "buffer " << size;

    reader.Start(4, 12, false);
    EXPECT_EQ(std::string("<cd><e\0f><g>", 12), Render(reader)) << "buffer " << size;
  }
}

// Bytes in memory that keep how far any read has reached.
class TWatchedSource final : public TByteSource {
 public:
  explicit TWatchedSource(std::string Bytes) : Bytes_(std::move(Bytes)) {}
  const std::string& Name() const noexcept override { return Name_; }
  std::uint64_t Size() const noexcept override { return Bytes_.size(); }
  std::size_t ReadAt(std::uint64_t Offset, char* Buffer, std::size_t Count) override {
    Furthest_ = std::max<std::uint64_t>(Furthest_, Offset + Count);
    return Inner_.ReadAt(Offset, Buffer, Count);
  }
  std::uint64_t Furthest() const { return Furthest_; }

 private:
  std::string Bytes_;
  std::string Name_ = "watched";
  TMemorySource Inner_{Bytes_};
  std::uint64_t Furthest_ = 0;
};

// A range that must not read past its end asks the source for no byte from
// there on, whatever the buffer's size; started again from where it stands,
// it reads on without losing what the buffer holds.
TEST(LineReader, ARangeThatMustNotReadPastItsEndStopsThere) {
  const std::string text = "aa\nbb\r\ncc\ndd\nee\n";
  for (const std::size_t size : kBufferSizes) {
    TWatchedSource source(text);
    TLineReader reader(source, size);
    reader.Start(0, 7, false, false);
    EXPECT_EQ("<aa><bb>", Render(reader)) << "buffer " << size;
    EXPECT_LE(source.Furthest(), 7u) << "buffer " << size;
    reader.Start(reader.Offset(), 13, false, false);
    EXPECT_EQ("<cc><dd>", Render(reader)) << "buffer " << size;
    EXPECT_LE(source.Furthest(), 13u) << "buffer " << size;
    reader.Start(reader.Offset(), text.size(), false);
    EXPECT_EQ("<ee>", Render(reader)) << "buffer " << size;
  }
}

TEST(LineReader, ShorterSourceOrLongerLineMeansTheInputChanged) {
  for (const std::size_t size : kBufferSizes) {
    TMemorySource source("one\ntwo\nthree\n", "in.txt");
    TLineReader reader(source, size);
    reader.Start(0, source.Size(), true);
    source.Bytes().resize(6);  // the file shrank after it was opened
    std::string_view line;
    EXPECT_TRUE(test::Raises<EInputChanged>(
        [&] {
          while (reader.Next(line)) {
          }
        },
        "input 'in.txt' changed during the conversion"))
        << "buffer " << size;

    source.Bytes() = "one\ntwo-and-more\n";
    reader.Start(0, source.Size(), false);
    reader.LimitLineLength(5);
    ASSERT_TRUE(reader.Next(line));
    EXPECT_THROW(reader.Next(line), EInputChanged) << "buffer " << size;
  }
}

TEST(LineReader, ChecksumTellsLinesApart) {
  const std::uint64_t base = LineChecksum("QUJD,QQ==", 1, 7);
  EXPECT_EQ(base, LineChecksum("QUJD,QQ==", 1, 7));
  EXPECT_NE(base, LineChecksum("QUJD,QQ=!", 1, 7));  // one byte
  EXPECT_NE(base, LineChecksum("QUJD,QQ==", 2, 7));  // CR LF for LF
  EXPECT_NE(base, LineChecksum("QUJD,QQ==", 1, 8));  // another place
  EXPECT_NE(LineChecksum(std::string(40, 'a'), 1, 0), LineChecksum(std::string(41, 'a'), 1, 0));
  EXPECT_NE(LineChecksum("", 1, 0), LineChecksum(std::string(1, '\0'), 1, 0));
}

// Every byte of a line counts, wherever it stands: in the whole words, in
// the last words, which are summed without a branch on their count, and in
// the last eight bytes, which a line of eight or more sees twice.
TEST(LineReader, ChecksumSeesEveryByteOfEveryLength) {
  for (std::size_t length = 1; length < 80; ++length) {
    std::string line;
    for (std::size_t i = 0; i < length; ++i) line.push_back(static_cast<char>('A' + i % 26));
    const std::uint64_t base = LineChecksum(line, 1, 3);
    for (std::size_t at = 0; at < length; ++at) {
      std::string changed = line;
      changed[at] = '#';
      ASSERT_NE(base, LineChecksum(changed, 1, 3)) << "length " << length << ", byte " << at;
    }
  }
}

// The reader sums a line's words while it looks for the line's end, a block at
// a time, and resumes the sums where a buffer's edge cut the line: its
// checksum must be LineChecksum's on every path, for lines of every length
// around the block sizes, whatever edge they cross.
TEST(LineReader, ChecksumOfTheScanIsLineChecksum) {
  std::string text;
  std::vector<std::string> lines;
  for (std::size_t length = 0; length < 100; ++length) {
    std::string line;
    for (std::size_t i = 0; i < length; ++i)
      line.push_back(static_cast<char>('!' + (i * 7 + length) % 90));
    lines.push_back(line);
    text += line + (length % 3 == 0 ? "\r\n" : length % 3 == 1 ? "\n" : "\r");
  }
  lines.push_back("tail without end");
  text += lines.back();
  for (const TSimd path : test::SimdPaths()) {
    test::TForcedSimd forced(path);
    for (const std::size_t size : kBufferSizes) {
      TMemorySource source(text);
      TLineReader reader(source, size);
      reader.Start(0, source.Size(), true);
      std::string_view line;
      std::uint64_t number = 0;
      while (reader.Next(line)) {
        ASSERT_LT(number, lines.size());
        ASSERT_EQ(lines[static_cast<std::size_t>(number)], line);
        ASSERT_EQ(LineChecksum(line, reader.LineEndLength(), number), reader.LineChecksum(number))
            << SimdName(path) << ", buffer " << size << ", line " << number;
        ++number;
      }
      EXPECT_EQ(lines.size(), number);
    }
  }
}

// NextMarked gives exactly the lines of Next that start with the byte asked
// for, and the empty ones when asked, with their offsets and line ends,
// whatever stands around them: texts of line end bytes, NULs, the marked
// byte and others, in every buffer size and on every path, the NUL rule on
// and off.
TEST(LineReader, NextMarkedGivesTheMarkedLinesOfNext) {
  const char bytes[] = {'a', '#', '\r', '\n', '\0', 'b'};
  std::uint64_t seed = 12345;
  const auto next = [&seed] {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<std::size_t>(seed >> 33);
  };
  std::vector<std::string> texts = {
      "", "#", "\n#", "a\r\n#x\n\n", "a\r#\r\r\n", std::string(100, 'a') + "\r\n#b"};
  for (int t = 0; t < 300; ++t) {
    std::string text;
    const std::size_t length = next() % 90;
    // Mostly plain bytes, so that long runs pass by.
    for (std::size_t i = 0; i < length; ++i) {
      text.push_back(next() % 4 == 0 ? bytes[next() % 6] : 'a');
    }
    texts.push_back(text);
  }
  using TLine = std::tuple<std::string, std::uint64_t, std::size_t>;
  for (const TSimd path : test::SimdPaths()) {
    test::TForcedSimd forced(path);
    for (const std::size_t size : kBufferSizes) {
      for (const auto& [nul, empty] : {std::pair{true, true}, std::pair{false, true},
                                       std::pair{true, false}, std::pair{false, false}}) {
        for (const std::string& text : texts) {
          TMemorySource source(text);
          TLineReader all(source, size);
          all.Start(0, source.Size(), nul);
          std::vector<TLine> expected;
          std::string_view line;
          while (all.Next(line)) {
            if ((empty && line.empty()) || (!line.empty() && line.front() == '#')) {
              expected.emplace_back(std::string(line), all.LineOffset(), all.LineEndLength());
            }
          }
          TLineReader marked(source, size);
          marked.Start(0, source.Size(), nul);
          std::vector<TLine> got;
          while (marked.NextMarked(line, '#', empty)) {
            got.emplace_back(std::string(line), marked.LineOffset(), marked.LineEndLength());
          }
          ASSERT_EQ(expected, got)
              << SimdName(path) << ", buffer " << size << ", NUL rule " << nul << ", empty lines "
              << empty << ", text " << testing::PrintToString(text);
        }
      }
    }
  }
}

}  // namespace
}  // namespace quorvix
