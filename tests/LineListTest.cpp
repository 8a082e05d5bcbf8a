#include <gtest/gtest.h>

#include "Classes.h"

namespace quorvix {
namespace {

std::string Render(const std::string& text) {
  TLineList lines(text);
  std::string out;
  for (std::int32_t i = 0; i < lines.Count(); ++i) out += "<" + std::string(lines[i]) + ">";
  return out;
}

struct LineCase {
  std::string Text;
  std::string Lines;
};

TEST(LineList, SplitsBytesIntoLines) {
  const LineCase cases[] = {
      {"", ""},
      {"a", "<a>"},
      {"a\n", "<a>"},
      {"a\r\nb\r\n", "<a><b>"},
      {"a\rb", "<a><b>"},
      {"a\n\rb", "<a><><b>"},      // LF CR is two line ends
      {"\n", "<>"},
      {"\n\n", "<><>"},
      {"\r\r\n", "<><>"},
      {"a\r", "<a>"},
      {"a\r\n\r\n", "<a><>"},
      {std::string("a\nb\0c\nd", 7), "<a><b>"},  // the first NUL ends the text
      {std::string("\0abc", 4), ""},
      {"\xEF\xBB\xBFx", "<\xEF\xBB\xBFx>"},     // a byte-order mark stays
      {" \t \n", "< \t >"},
      {"x\ry\r\nz\n\r", "<x><y><z><>"},
  };
  for (const LineCase& c : cases) {
    EXPECT_EQ(c.Lines, Render(c.Text)) << "text: " << c.Text;
  }
}

}  // namespace
}  // namespace quorvix
