#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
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

// Ahead is the text from the next line on, as far as the buffer holds it,
// and the kReadSlack bytes after it may be read, however the buffer has
// grown: the walks read whole blocks there. The copy of those bytes is what
// AddressSanitizer checks.
TEST(LineReader, AheadIsTheNextLinesWithSlackAfterThem) {
  const std::string texts[] = {
      "a\nbc\n\ndef\n",
      std::string(70, 'x') + "\n" + std::string(200, 'y') + "\nz",
      std::string(5000, 'q') + "\n\n" + std::string(3, 'r'),
  };
  for (const std::size_t size : kBufferSizes) {
    for (const std::string& text : texts) {
      TMemorySource source(text);
      TLineReader reader(source, size);
      reader.Start(0, source.Size(), true);
      std::string_view line;
      while (reader.Next(line)) {
        const std::string_view ahead = reader.Ahead();
        const auto next = static_cast<std::size_t>(reader.Offset());
        EXPECT_EQ(text.substr(next, ahead.size()), ahead) << "buffer " << size << " at " << next;
        if (ahead.data() == nullptr) continue;  // the text's end, none ahead
        std::string past(kReadSlack, '\0');
        std::memcpy(past.data(), ahead.data() + ahead.size(), kReadSlack);
      }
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

// Changes that a second reading of a range may find, each against the
// same base range at offset 3: none of them leaves the sums as they were.
// (Zero bytes added at a range's ends add nothing: the callers compare the
// ranges' ends apart.)
TEST(ByteSums, TellRangesApart) {
  const std::string rows = "QUJD,QQ==\nQUJE,QQ==\nQUJD,QQ==\n";
  const TByteSums base = ByteSums(rows, 3);
  EXPECT_EQ(base, ByteSums(rows, 3));
  const std::vector<std::pair<std::string, std::uint64_t>> changed = {
      {"QUJD,QQ=!\nQUJE,QQ==\nQUJD,QQ==\n", 3},                         // one byte
      {"QUJD,QQ==\r\nQUJE,QQ==\nQUJD,QQ==\n", 3},                       // CR LF for LF
      {"QUJE,QQ==\nQUJD,QQ==\nQUJD,QQ==\n", 3},                         // two lines swapped
      {"QUJD,QQ==\nQUJD,QQ==\nQUJE,QQ==\n", 3},                         // and the other two
      {"QUJD,QQ==\nQUJE,QQ==\nQUJD,QQ==\n", 7},                         // four bytes on
      {"QUJD,QQ==\nQUJE,QQ==\nQUJD,QQ==\n", 4},                         // one byte on
      {std::string("QUJD,QQ==\nQUJE,QQ==\nQUJD,QQ==\n").substr(1), 4},  // one byte less
  };
  for (const auto& [bytes, offset] : changed) {
    EXPECT_NE(base, ByteSums(bytes, offset)) << bytes << " at " << offset;
  }
  // Words whose changes cancel in the plain sum: the weighted sum differs.
  EXPECT_NE(ByteSums("AAAAzzzz", 0), ByteSums("zzzzAAAA", 0));
  EXPECT_NE(ByteSums(std::string("p") + std::string(31, 'x') + "0", 0),
            ByteSums(std::string("0") + std::string(31, 'x') + "p", 0));
}

// Every byte counts, at every place in its word and every length of range.
TEST(ByteSums, SeeEveryByte) {
  for (std::uint64_t offset = 0; offset < 4; ++offset) {
    for (std::size_t length = 1; length < 40; ++length) {
      std::string bytes;
      for (std::size_t i = 0; i < length; ++i) bytes.push_back(static_cast<char>('A' + i % 26));
      const TByteSums base = ByteSums(bytes, offset);
      for (std::size_t at = 0; at < length; ++at) {
        std::string changed = bytes;
        changed[at] = '#';
        ASSERT_NE(base, ByteSums(changed, offset))
            << "offset " << offset << ", length " << length << ", byte " << at;
      }
    }
  }
}

// A range summed in two pieces, cut anywhere, sums as the whole.
TEST(ByteSums, PiecesAddUp) {
  std::string bytes;
  for (std::size_t i = 0; i < 70; ++i) bytes.push_back(static_cast<char>(i * 37 + 11));
  for (std::uint64_t offset = 0; offset < 4; ++offset) {
    const TByteSums whole = ByteSums(bytes, offset);
    for (std::size_t cut = 0; cut <= bytes.size(); ++cut) {
      const std::string_view view(bytes);
      ASSERT_EQ(whole,
                ByteSums(view.substr(0, cut), offset) + ByteSums(view.substr(cut), offset + cut))
          << "offset " << offset << ", cut " << cut;
      ASSERT_EQ(ByteSums(view.substr(cut), offset + cut),
                whole - ByteSums(view.substr(0, cut), offset));
    }
  }
}

// The reader sums its range's bytes in runs as they leave its buffer and as
// they are asked for, with the vector kernel where the path has it: what it
// gives must be ByteSums of the same bytes, for ranges from any offset,
// asked at any line's start and end, whatever edges the buffer puts in the
// runs, on every path.
TEST(LineReader, SumsAreByteSums) {
  std::string text;
  for (std::size_t length = 0; length < 120; ++length) {
    for (std::size_t i = 0; i < length; ++i)
      text.push_back(static_cast<char>('!' + (i * 7 + length) % 90));
    text += length % 3 == 0 ? "\r\n" : length % 3 == 1 ? "\n" : "\r";
  }
  text += "tail without end";
  std::uint64_t seed = 99;
  const auto next = [&seed] {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<std::size_t>(seed >> 33);
  };
  for (const TSimd path : test::SimdPaths()) {
    test::TForcedSimd forced(path);
    for (const std::size_t size : kBufferSizes) {
      TMemorySource source(text);
      TLineReader reader(source, size);
      for (const std::uint64_t start : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{3},
                                        std::uint64_t{text.find('\n') + 1}}) {
        reader.Start(start, source.Size(), false);
        std::string_view line;
        std::uint64_t asks = 0;
        while (reader.Next(line)) {
          const std::size_t pick = next() % 8;
          if (pick > 1) continue;
          const std::uint64_t to = pick == 0 ? reader.LineOffset() : reader.Offset();
          ASSERT_EQ(ByteSums(std::string_view(text).substr(static_cast<std::size_t>(start),
                                                           static_cast<std::size_t>(to - start)),
                             start),
                    reader.SumsTo(to))
              << SimdName(path) << ", buffer " << size << ", from " << start << " to " << to;
          ++asks;
        }
        const std::uint64_t end = reader.Offset();
        ASSERT_EQ(ByteSums(std::string_view(text).substr(static_cast<std::size_t>(start),
                                                         static_cast<std::size_t>(end - start)),
                           start),
                  reader.SumsTo(end))
            << SimdName(path) << ", buffer " << size << ", from " << start;
        EXPECT_GT(asks, 10u);
      }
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
