#include <gtest/gtest.h>

#include "Classes.h"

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

TEST(CommaText, SplitsByTheFieldRules) {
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
  for (const FieldCase& c : cases) {
    EXPECT_EQ(c.Fields, Render(c.Line)) << "line: " << c.Line;
  }
}

TEST(CommaText, SpansPointIntoTheLine) {
  TFieldSpans spans;
  const std::string_view line = " \"q\"\"x\", plain";
  SplitCommaText(line, spans);
  ASSERT_EQ(2u, spans.size());
  EXPECT_TRUE(spans[0].Quoted);
  EXPECT_EQ("q\"\"x", line.substr(spans[0].Begin, spans[0].End - spans[0].Begin));
  EXPECT_FALSE(spans[1].Quoted);
  EXPECT_EQ("plain", line.substr(spans[1].Begin, spans[1].End - spans[1].Begin));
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
  EXPECT_THROW(exact[1], std::exception);
}

}  // namespace
}  // namespace quorvix
