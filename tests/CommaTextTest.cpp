#include <gtest/gtest.h>

#include "Classes.h"
#include "Generate.h"
#include "LiteralModel.h"
#include "MimeHelpers.h"
#include "Raises.h"
#include "SimdPaths.h"

namespace quorvix {
namespace {

std::string Render(std::string_view line) {
  TStringList list(true);
  list.SetCommaText(line);
  if (list.Count() == 0) return "no fields";
  std::string out;
  for (std::int32_t i = 0; i < list.Count(); ++i) out += "[" + list[i] + "]";
  return out;
}

struct FieldCase {
  std::string Line;
  std::string Fields;
};

TEST(CommaText, SplitsByTheFieldRulesOnEveryPath) {
  const FieldCase cases[] = {
      {"a,b", "[a][b]"},
      {"a , b", "[a][b]"},
      {"a b", "[a][b]"},
      {"a,", "[a][]"},
      {"a, ", "[a]"},
      {",a", "[][a]"},
      {",,", "[][][]"},
      {"", "no fields"},
      {"\"a b\",c", "[a b][c]"},
      {"\"a\"\"b\"", "[a\"b]"},
      {"\"ab\"cd,ef", "[ab][cd][ef]"},
      {"ab\"cd\"", "[ab\"cd\"]"},
      {"\"abc", "[abc]"},
      {"\"\"", "[]"},
      // Beyond the basic table.
      {"  \t", "no fields"},
      {",", "[][]"},
      {"\t a", "[a]"},
      {"\"a,b\" , c", "[a,b][c]"},
      {"\"x\"\"y", "[x\"y]"},  // unterminated: doubled quotes still collapse
      {"\"a\"\"\"", "[a\"]"},
      {"\"\"\"\"", "[\"]"},
      {"a\001b", "[a][b]"},                   // control bytes are blanks
      {"\xC3\xA9,\xFF", "[\xC3\xA9][\xFF]"},  // high bytes are ordinary bytes
      {"a,,b", "[a][][b]"},
      {"a ,", "[a][]"},
      {"a\177b", "[a\177b]"},
      {std::string("a\0b,\0", 5), std::string("[a\0b][\0]", 8)},  // NUL is no blank
  };
  for (const TSimd path : test::SimdPaths()) {
    test::TForcedSimd forced(path);
    for (const FieldCase& c : cases) {
      EXPECT_EQ(c.Fields, Render(c.Line)) << SimdName(path) << ", line: " << c.Line;
    }
  }
}

// Lines around the block sizes (16 and 32 bytes) made of bytes of every
// class, a byte that needs the full rules at every place of a plain line, on
// every path: the literal model's fields, and each span's symbol count that
// of its bytes.
TEST(CommaText, LinesAroundTheBlocksMatchTheModelOnEveryPath) {
  test::TRandom rng(15);
  const std::string kBytes = "QUJD+/09az,,,=-\xC3\x7F";
  const std::string kSpecial[] = {" ", "\t", "\"", "\x01", ",\"a\"\"b\","};
  std::vector<std::string> lines;
  for (std::size_t n = 1; n <= 100; ++n) {
    std::string line;
    for (std::size_t i = 0; i < n; ++i) line.push_back(kBytes[rng.Below(kBytes.size())]);
    lines.push_back(line);
    for (std::size_t at = 0; at <= n; at += 1 + n / 40) {
      lines.push_back(line.substr(0, at) + kSpecial[rng.Below(5)] + line.substr(at));
    }
  }
  lines.push_back(std::string(33, ','));
  lines.push_back(std::string(64, 'Q') + ",");
  TFieldSpans spans;
  for (const TSimd path : test::SimdPaths()) {
    test::TForcedSimd forced(path);
    for (const std::string& line : lines) {
      const std::vector<std::string> expected = model::SplitCommaFields(line);
      SplitCommaText(line, spans);
      ASSERT_EQ(expected.size(), spans.size()) << SimdName(path) << ", line: " << line;
      for (std::size_t i = 0; i < spans.size(); ++i) {
        std::string text;
        AppendFieldText(line, spans[i], text);
        ASSERT_EQ(expected[i], text) << SimdName(path) << ", field " << i << ", line: " << line;
        const std::string_view raw =
            std::string_view(line).substr(spans[i].Begin, spans[i].End - spans[i].Begin);
        ASSERT_EQ(test::MimeSymbolCount(raw), spans[i].Symbols())
            << SimdName(path) << ", field " << i << ", line: " << line;
      }
    }
  }
}

// The spans' room grows for a line of more fields than any before, past a
// page and past a large page, and keeps every span it holds when it grows.
TEST(CommaText, SpansGrowForWiderLinesKeepingWhatTheyHold) {
  TFieldSpans spans;
  for (const std::size_t n : {3u, 200u, 5000u, 70000u}) {
    std::string line;
    for (std::size_t i = 0; i < n; ++i) line += i == 0 ? "QUJD" : ",QUJD";
    SplitCommaText(line, spans);
    ASSERT_EQ(n, spans.size());
    const auto wellPlaced = [&] {
      for (std::size_t i = 0; i < n; ++i) {
        if (spans[i].Begin != 5 * i || spans[i].End != 5 * i + 4 || spans[i].Symbols() != 4) {
          return false;
        }
      }
      return true;
    };
    EXPECT_TRUE(wellPlaced()) << n;
    spans.Reserve(spans.capacity() + 1);
    EXPECT_EQ(n, spans.size());
    EXPECT_TRUE(wellPlaced()) << n << ", grown";
  }
}

TEST(CommaText, SpansPointIntoTheLine) {
  TFieldSpans spans;
  const std::string_view line = " \"q\"\"x\", plain";
  SplitCommaText(line, spans);
  ASSERT_EQ(2u, spans.size());
  EXPECT_TRUE(spans[0].Quoted());
  EXPECT_EQ("q\"\"x", line.substr(spans[0].Begin, spans[0].End - spans[0].Begin));
  EXPECT_FALSE(spans[1].Quoted());
  EXPECT_EQ("plain", line.substr(spans[1].Begin, spans[1].End - spans[1].Begin));
}

// The ends of a plain line's fields are those of its spans, on every path
// with vectors; a line that needs the rules has none.
TEST(CommaText, PlainFieldEndsAreTheSpansEnds) {
  const std::string wide = [] {
    std::string line;
    for (std::size_t i = 0; i < 5000; ++i) {
      if (i > 0) line += ',';
      line.append(i % 9, 'Q');
    }
    return line;
  }();
  const std::string_view plain[] = {"a", "a,b", ",", "a,,b,", "QQ==,Qg==", wide};
  const std::string_view other[] = {"", "\"a\",b", "a b", "a,\tb", "a,b\r"};
  for (const TSimd path : test::SimdPaths()) {
    test::TForcedSimd forced(path);
    SCOPED_TRACE(SimdName(path));
    std::vector<std::size_t> ends;
    TFieldSpans spans;
    for (const std::string_view line : plain) {
      if (path == TSimd::Scalar) {
        EXPECT_FALSE(PlainFieldEnds(line, ends));
        continue;
      }
      ASSERT_TRUE(PlainFieldEnds(line, ends)) << line.substr(0, 20);
      SplitCommaText(line, spans);
      ASSERT_EQ(spans.size(), ends.size()) << line.substr(0, 20);
      for (std::size_t i = 0; i < spans.size(); ++i) {
        EXPECT_EQ(spans[i].End, ends[i]);
        EXPECT_EQ(i == 0 ? 0 : ends[i - 1] + 1, spans[i].Begin);
      }
    }
    for (const std::string_view line : other) EXPECT_FALSE(PlainFieldEnds(line, ends)) << line;
  }
}

TEST(StringList, IndexOfIgnoresAsciiCaseUnlessCaseSensitive) {
  TStringList names;
  names.Add("DBVersion");
  names.Add("MailHost");
  EXPECT_EQ(0, names.IndexOf("dbversion"));
  EXPECT_EQ(1, names.IndexOf("MAILHOST"));
  EXPECT_EQ(-1, names.IndexOf("MailHos"));
  TStringList exact(true);
  exact.Add("Name");
  EXPECT_EQ(-1, exact.IndexOf("name"));
  EXPECT_TRUE(
      test::Raises<EStringListError>([&] { (void)exact[1]; }, "List index out of bounds (1)"));
}

}  // namespace
}  // namespace quorvix
