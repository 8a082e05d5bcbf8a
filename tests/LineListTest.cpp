#include <gtest/gtest.h>

#include "Classes.h"

namespace quorvix {
namespace {

std::string Render(const std::string& text) {
  TLineList lines(text);
  std::string out;
  for (std::int32_t i = 0; i < lines.Count(); ++i) {
    out.push_back('<');
    out.append(lines[i]);
    out.push_back('>');
  }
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
      // Line ends and NULs past the first sixteen bytes, where they are
      // searched for in blocks.
      {std::string(20, 'x') + "\r\n" + std::string(13, 'y') + "\r\r\n\n",
       "<" + std::string(20, 'x') + "><" + std::string(13, 'y') + "><><>"},
      {std::string(15, 'x') + "\r\n" + std::string(30, 'y'),  // a pair across blocks
       "<" + std::string(15, 'x') + "><" + std::string(30, 'y') + ">"},
      {std::string(18, 'x') + "\n" + std::string("\0z\nw", 4) + std::string(20, 'v'),
       "<" + std::string(18, 'x') + ">"},  // a NUL right after a line end
      {std::string(17, 'x') + std::string("\0\n", 2) + std::string(20, '\n'),
       "<" + std::string(17, 'x') + ">"},
  };
  for (const LineCase& c : cases) {
    EXPECT_EQ(c.Lines, Render(c.Text)) << "text: " << c.Text;
  }
}

}  // namespace
}  // namespace quorvix
