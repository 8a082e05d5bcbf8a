#include <gtest/gtest.h>

#include <string>

#include "Console.h"

namespace quorvix {
namespace {

// What a message shows of its bytes, under each system's rule. Only what a
// terminal would take as control is escaped; letters of either encoding
// stay as they are.
TEST(ConsoleLine, EscapesWhatATerminalWouldObey) {
  struct Case {
    std::string Text;
    std::string Utf8;      // posix: UTF-8
    std::string CodePage;  // Windows: the ANSI code page
  } cases[] = {
      {"plain name.txt", "plain name.txt", "plain name.txt"},
      {"a\nb\rc\td", "a\\nb\\rc\\td", "a\\nb\\rc\\td"},
      {"\x1b[31m\x7f", "\\x1B[31m\\x7F", "\\x1B[31m\\x7F"},
      {std::string("nul\0end", 7), "nul\\x00end", "nul\\x00end"},
      // Letters beyond ASCII, in UTF-8 of two, three and four bytes.
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
       "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      // CSI as one byte, and as the code point U+009B; U+0080 and U+009F,
      // the ends of the C1 range; U+00A0 is past it.
      {"a\x9B[31mb", "a\\x9B[31mb", "a\x9B[31mb"},
      {"a\xC2\x9B[31mb", "a\\xC2\\x9B[31mb", "a\xC2\x9B[31mb"},
      {"\xC2\x80\xC2\x9F\xC2\xA0", "\\xC2\\x80\\xC2\\x9F\xC2\xA0", "\xC2\x80\xC2\x9F\xC2\xA0"},
      // A code page's letter is no UTF-8: its byte shows escaped there.
      {"Best\xE4tigung", "Best\\xE4tigung", "Best\xE4tigung"},
      // Cut, overlong, surrogate and out-of-range sequences, and bytes that
      // never start one.
      {"\xE2\x82", "\\xE2\\x82", "\xE2\x82"},
      {"\xC3", "\\xC3", "\xC3"},
      {"\xC0\xAF", "\\xC0\\xAF", "\xC0\xAF"},
      {"\xE0\x80\xAF", "\\xE0\\x80\\xAF", "\xE0\x80\xAF"},
      {"\xED\xA0\x80", "\\xED\\xA0\\x80", "\xED\xA0\x80"},
      {"\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80", "\xF4\x90\x80\x80"},
      {"\xF5\xFF", "\\xF5\\xFF", "\xF5\xFF"},
      // A bad continuation ends the sequence; the next byte is read afresh.
      {"\xC3z", "\\xC3z", "\xC3z"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.Utf8, EscapeForConsole(c.Text, Utf8ShownLength)) << c.Utf8;
    EXPECT_EQ(c.CodePage, EscapeForConsole(c.Text, CodePageShownLength)) << c.Utf8;
#ifdef _WIN32
    EXPECT_EQ(c.CodePage, ConsoleLine(c.Text)) << c.Utf8;
#else
    EXPECT_EQ(c.Utf8, ConsoleLine(c.Text)) << c.Utf8;
#endif
  }
}

}  // namespace
}  // namespace quorvix
