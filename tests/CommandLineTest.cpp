#include <gtest/gtest.h>

#include "CommandLine.h"

namespace quorvix {
namespace {

std::string Render(std::string_view raw) {
  std::string out;
  for (const std::string& a : SplitCommandLine(raw)) out += "[" + a + "]";
  return out;
}

struct SplitCase {
  std::string Raw;
  std::string Args;
};

TEST(CommandLine, SplitsRawLines) {
  const SplitCase cases[] = {
      {"prog", ""},
      {"prog file.txt", "[file.txt]"},
      {"prog  a\tb", "[a][b]"},
      {"prog \"\"", ""},  // empty pair counts as nothing
      {"prog \"\" file.txt", "[file.txt]"},
      {"prog a \"\" b", "[a][b]"},
      {"prog \"my file.txt\"", "[my file.txt]"},
      {"prog ab\"c d\"ef g", "[abc def][g]"},       // touching stretches join
      {"prog \"a\"\"b\"", "[ab]"},                  // no escaped quote
      {"prog a \"", "[a]"},                         // lone trailing quote ends the list
      {"prog a \" b", "[a][ b]"},                   // an unclosed quote runs to the end
      {"prog C:\\dir\\x.txt", "[C:\\dir\\x.txt]"},  // backslash is ordinary
      {"\"C:\\Program Files\\q.exe\" in.txt", "[in.txt]"},
      {"prog \001a\037b", "[a][b]"},    // control bytes separate
      {"prog \xE4\xF6", "[\xE4\xF6]"},  // high bytes are ordinary
      {"prog \"\"\"\" x", "[x]"},
      {"", ""},
  };
  for (const SplitCase& c : cases) {
    EXPECT_EQ(c.Args, Render(c.Raw)) << "raw: " << c.Raw;
  }
}

// Lead bytes as in a double-byte code page such as 932.
bool FakeLeadByte(unsigned char b) {
  return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}

TEST(CommandLine, LeadByteKeepsItsTrailByte) {
  const SplitCase cases[] = {
      {"prog \x81\x40 x", "[\x81\x40][x]"},
      {"prog \x81\"a b\"", "[\x81\"a][b]"},      // the quote is a trail byte here
      {"prog \"\x81\" x\" y", "[\x81\" x][y]"},  // and cannot close the stretch
      {"prog \x81\x20x", "[\x81 x]"},            // nor can a blank end the argument
      {"prog a\x81", "[a\x81]"},                 // a lead byte at the very end stays
      {"prog \xA0\"b c\"",
       "[\xA0"
       "b c]"},  // not a lead byte: quotes as usual
  };
  for (const SplitCase& c : cases) {
    std::string out;
    for (const std::string& a : SplitCommandLine(c.Raw, &FakeLeadByte)) out += "[" + a + "]";
    EXPECT_EQ(c.Args, out) << "raw: " << c.Raw;
  }
}

TEST(CommandLine, ParamStrZeroIsTheProgramPath) {
  TCommandLine cl{"/usr/bin/quorvix", {"a", "b"}};
  EXPECT_EQ(2, cl.ParamCount());
  EXPECT_EQ("/usr/bin/quorvix", cl.ParamStr(0));
  EXPECT_EQ("b", cl.ParamStr(2));
  EXPECT_EQ("", cl.ParamStr(3));
}

}  // namespace
}  // namespace quorvix
