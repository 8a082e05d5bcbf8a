/*
 * Pins the text form of a registry file from both sides: the bytes FormatRegistryFile writes, and
 * what ParseRegistryFile accepts, keeps or refuses. All cases run on strings in memory under the
 * single root kRoot. The format tests get their text through ValueLines, which wraps one value in
 * a file and cuts the framing off again, and then parse that text back to show that nothing is
 * lost. Refusals are compared with the whole message, so wording and line numbers are fixed here
 * too. The last test works on the key list itself, without any text.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Registry.h"
#include "RegistryFile.h"
#include "TestFiles.h"

namespace quorvix {
namespace {

using test::CrLfLines;

// Paths inside a TRegistryFile leave the root out: the formatter puts it in front of each key and
// the parser takes it off, so both must be given the same one.
const std::string kRoot = "HKEY_LOCAL_MACHINE";

// Returns the text the formatter writes for one value, with the line end of each line kept, by
// placing the value alone in a key K and removing what surrounds it.
std::string ValueLines(const TRegistryFileValue& Value) {
  TRegistryFile file;
  file.Keys.push_back({"K", {Value}});
  const std::string text = FormatRegistryFile(file, kRoot);
  const std::string head = "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\K]\r\n";
  // EXPECT rather than ASSERT, because a gtest ASSERT can only be used in a function that returns
  // void.
  EXPECT_EQ(head, text.substr(0, head.size()));
  EXPECT_EQ("\r\n\r\n", text.substr(text.size() - 4));
  // Drops the head and the last 2 bytes, which are the blank line after the key. For
  // "N"=dword:0000002a the text is 36 + 20 + 2 bytes, and the 20 in the middle come back: 18
  // characters and their CRLF.
  return text.substr(head.size(), text.size() - head.size() - 2);
}

// The short forms are used only where they can give back the exact bytes. REG_SZ is quoted if it
// ends in its one NUL and has no control byte, and REG_DWORD becomes dword: if it has 4 bytes,
// lowest first, so 2a 00 00 00 is written 0000002a. Other data of these types falls back to
// hex(N), with the type number in hexadecimal; REG_BINARY is plain hex:.
TEST(RegistryFileFormat, WritesEachValueAsTheRegistryEditorDoes) {
  using namespace std::string_literals;
  // Line leaves out the final CRLF. The s suffix keeps NUL bytes that a plain literal would end
  // at: "a\0\0"s is three bytes long.
  struct Case {
    TRegistryFileValue Value;
    std::string Line;
  } cases[] = {
      {{"DBVersion", REG_SZ, "\0"s}, "\"DBVersion\"=\"\""},
      {{"Path", REG_SZ, "C:\\a \"b\"\0"s}, "\"Path\"=\"C:\\\\a \\\"b\\\"\""},
      {{"Odd\\\"", REG_SZ, "x\0"s}, "\"Odd\\\\\\\"\"=\"x\""},
      {{"", REG_SZ, "default\0"s}, "@=\"default\""},
      // Bytes of 128 and up are letters of the code page, kept as text.
      {{"MailSubject", REG_SZ, "Best\xE4tigung\0"s}, "\"MailSubject\"=\"Best\xE4tigung\""},
      {{"Utf8", REG_SZ, "Best\xC3\xA4tigung\0"s}, "\"Utf8\"=\"Best\xC3\xA4tigung\""},
      // A control byte makes it hex(1), NUL included.
      {{"Tab", REG_SZ, "a\tb\0"s}, "\"Tab\"=hex(1):61,09,62,00"},
      {{"Del", REG_SZ, "\x7F\0"s}, "\"Del\"=hex(1):7f,00"},
      {{"NoNul", REG_SZ, "ab"s}, "\"NoNul\"=hex(1):61,62"},
      {{"TwoNul", REG_SZ, "a\0\0"s}, "\"TwoNul\"=hex(1):61,00,00"},
      {{"Empty", REG_SZ, ""s}, "\"Empty\"=hex(1):"},
      {{"N", REG_DWORD, "\x2a\0\0\0"s}, "\"N\"=dword:0000002a"},
      {{"Max", REG_DWORD, "\xff\xff\xff\xff"s}, "\"Max\"=dword:ffffffff"},
      {{"Short", REG_DWORD, "\x01\x02"s}, "\"Short\"=hex(4):01,02"},
      {{"When", REG_BINARY, std::string(8, '\0')}, "\"When\"=hex:00,00,00,00,00,00,00,00"},
      {{"Multi", REG_MULTI_SZ, "a\0\0"s}, "\"Multi\"=hex(7):61,00,00"},
      {{"None", REG_NONE, ""s}, "\"None\"=hex(0):"},
      {{"Big", 0x12345678, "\x10"s}, "\"Big\"=hex(12345678):10"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.Line + "\r\n", ValueLines(c.Value)) << c.Line;
    // And it reads back as it was.
    TRegistryFile back;
    std::string error;
    // No blank line follows the value here; the parser does not need the one that the formatter
    // writes after a key.
    const std::string text = "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\K]\r\n" + c.Line + "\r\n";
    ASSERT_TRUE(ParseRegistryFile(text, kRoot, back, error)) << c.Line << ": " << error;
    ASSERT_EQ(1u, back.Keys.size());
    ASSERT_EQ(1u, back.Keys[0].Values.size());
    EXPECT_EQ(c.Value.Name, back.Keys[0].Values[0].Name);
    // Shows that the hex fallback keeps the type: hex(1) comes back as REG_SZ, and hex(4) with two
    // bytes as a REG_DWORD of two bytes.
    EXPECT_EQ(c.Value.Type, back.Keys[0].Values[0].Type) << c.Line;
    EXPECT_EQ(c.Value.Data, back.Keys[0].Values[0].Data) << c.Line;
  }
}

TEST(RegistryFileFormat, WrapsLongHexListsLikeTheRegistryEditor) {
  std::string data;
  for (int i = 0; i < 60; ++i) data.push_back(static_cast<char>(i));
  const std::string text = ValueLines({"Foo", REG_BINARY, data});
  std::vector<std::string> lines;
  // Relies on every line, the last included, ending in CRLF as ValueLines returns it; at then
  // lands on text.size() and the loop ends.
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t eol = text.find("\r\n", at);
    lines.push_back(text.substr(at, eol - at));
    at = eol + 2;
  }
  // 23 bytes after "Foo"=hex:, then 25 a line, each continued by ",\".
  ASSERT_EQ(3u, lines.size()) << text;
  // The prefix takes 10 characters, 23 bytes with their commas take 69 and the backslash 1, which
  // makes 80. The next line is 2 spaces, 25 * 3 and the backslash: 78. The remaining 12 of the 60
  // bytes end the list without a comma.
  EXPECT_EQ(80u, lines[0].size());
  EXPECT_EQ("\"Foo\"=hex:00,01,02", lines[0].substr(0, 18));
  EXPECT_EQ("16,\\", lines[0].substr(76));
  EXPECT_EQ(78u, lines[1].size());
  EXPECT_EQ("  17,18,", lines[1].substr(0, 8));
  EXPECT_EQ("2f,\\", lines[1].substr(74));
  EXPECT_EQ("  30,31,32,33,34,35,36,37,38,39,3a,3b", lines[2]);

  TRegistryFile back;
  std::string error;
  ASSERT_TRUE(
      ParseRegistryFile("REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\K]\r\n" + text, kRoot, back, error))
      << error;
  EXPECT_EQ(data, back.Keys[0].Values[0].Data);
}

TEST(RegistryFileParse, KeepsAWholeFileByteForByte) {
  // Covers the root as a key of its own, a key without values and expandable text kept as hex(2).
  // The last empty string gives the blank line after the final key.
  const std::string text = CrLfLines({
      "REGEDIT4",
      "",
      "[HKEY_LOCAL_MACHINE]",
      "@=\"root default\"",
      "",
      "[HKEY_LOCAL_MACHINE\\SOFTWARE]",
      "",
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Maker]",
      "\"A\"=\"x\"",
      "\"Blob\"=hex(2):25,00",
      "\"N\"=dword:00000001",
      "",
  });
  TRegistryFile file;
  std::string error;
  ASSERT_TRUE(ParseRegistryFile(text, kRoot, file, error)) << error;
  // Byte equality holds only for text already in the writer's form. The looser spellings of the
  // next test are read as well, but would be written back in that form.
  EXPECT_EQ(text, FormatRegistryFile(file, kRoot));
}

TEST(RegistryFileParse, AcceptsWhatAPersonMayWrite) {
  // Bare LF line ends, extra blank lines, a root in lower case, trailing spaces, spaces around =
  // and between hex bytes, and DWORD: or HEX: in capitals are all accepted.
  const std::string text =
      "REGEDIT4\n\n\n[hkey_local_machine\\Software]  \n"
      "\"A\" = \"x\"\n\"B\"=DWORD:0000001A\n\"C\"=HEX: 0A , 0b ,\\\n   0c\n";
  TRegistryFile file;
  std::string error;
  ASSERT_TRUE(ParseRegistryFile(text, kRoot, file, error)) << error;
  ASSERT_EQ(1u, file.Keys.size());
  EXPECT_EQ("Software", file.Keys[0].Path);
  ASSERT_EQ(3u, file.Keys[0].Values.size());
  // The digits 0000001A are the number, stored lowest byte first: 1a 00 00 00.
  EXPECT_EQ(std::string("\x1a\0\0\0", 4), file.Keys[0].Values[1].Data);
  EXPECT_EQ("\x0a\x0b\x0c", file.Keys[0].Values[2].Data);
}

// Stores written by earlier versions read as they did: this writer has always
// put 8 digits in a dword, 2 in a hex byte and a line end after every line,
// also in a store without keys.
TEST(RegistryFileParse, ReadsAStoreWithoutKeys) {
  TRegistryFile file;
  std::string error;
  ASSERT_TRUE(ParseRegistryFile("REGEDIT4\r\n\r\n", kRoot, file, error)) << error;
  // A header alone is a valid store with no keys, unlike the empty text, which is refused.
  EXPECT_TRUE(file.Keys.empty());
  EXPECT_EQ("REGEDIT4\r\n\r\n", FormatRegistryFile(file, kRoot));
}

TEST(RegistryFileParse, RefusesWhatItCannotKeepAndNamesTheLine) {
  struct Case {
    std::string Text;
    std::string Error;  // the whole message: the line, then the reason
  } cases[] = {
      {"", "line 1: the file is empty; the header REGEDIT4 is missing"},
      {"\r\n", "line 1: the header must be REGEDIT4"},
      {"Windows Registry Editor Version 5.00\r\n", "line 1: the header must be REGEDIT4"},
      {"REGEDIT4\r\n\r\n\"A\"=\"x\"\r\n", "line 3: a value stands before the first [key] line"},
      {CrLfLines({"REGEDIT4", "", "[HKEY_LOCAL_MACHINE\\K]", "junk"}),
       "line 4: expected a [key] line, a \"Name\"=value line or a blank line"},
      {CrLfLines({"REGEDIT4", "", "; a comment"}),
       "line 3: expected a [key] line, a \"Name\"=value line or a blank line"},
      {CrLfLines({"REGEDIT4", "[HKEY_CURRENT_USER\\K]"}),
       "line 2: the key must lie below HKEY_LOCAL_MACHINE"},
      {CrLfLines({"REGEDIT4", "[HKEY_LOCAL_MACHINEX]"}),
       "line 2: the key must lie below HKEY_LOCAL_MACHINE"},
      {CrLfLines({"REGEDIT4", "[HKEY_LOCAL_MACHINE\\K"}), "line 2: a key line must end with ]"},
      {CrLfLines({"REGEDIT4", "[-HKEY_LOCAL_MACHINE\\K]"}),
       "line 2: a key deletion has no place in the store"},
      {CrLfLines({"REGEDIT4", "[HKEY_LOCAL_MACHINE\\a\\\\b]"}),
       "line 2: the key path has an empty level"},
      {CrLfLines({"REGEDIT4", "[HKEY_LOCAL_MACHINE\\K]", "[HKEY_LOCAL_MACHINE\\k]"}),
       "line 3: the key appears a second time"},
      {CrLfLines({"REGEDIT4", "[HKEY_LOCAL_MACHINE\\K]", "\"A\"=\"x\"", "\"a\"=dword:00000001"}),
       "line 4: the value appears a second time in its key"},
      {CrLfLines({"REGEDIT4", "[HKEY_LOCAL_MACHINE\\K]", "\"A\"=\"x"}),
       "line 3: a closing double quote is missing"},
      {CrLfLines({"REGEDIT4", "[HKEY_LOCAL_MACHINE\\K]", "\"A\"=\"x\\n\""}),
       "line 3: a backslash in quotes must be followed by \\ or \""},
      {CrLfLines({"REGEDIT4", "[HKEY_LOCAL_MACHINE\\K]", "\"A\"=\"x\" y"}),
       "line 3: text follows the closing double quote"},
      {CrLfLines({"REGEDIT4", "[HKEY_LOCAL_MACHINE\\K]", "\"A\"=dword:123456789"}),
       "line 3: dword: must be followed by exactly 8 hexadecimal digits"},
      {CrLfLines({"REGEDIT4", "[HKEY_LOCAL_MACHINE\\K]", "\"A\"=dword:"}),
       "line 3: dword: must be followed by exactly 8 hexadecimal digits"},
      {CrLfLines({"REGEDIT4", "[HKEY_LOCAL_MACHINE\\K]", "\"A\"=hex:0g"}),
       "line 3: \"0g\" is not a byte of two hexadecimal digits"},
      {CrLfLines({"REGEDIT4", "[HKEY_LOCAL_MACHINE\\K]", "\"A\"=hex:100"}),
       "line 3: \"100\" is not a byte of two hexadecimal digits"},
      {CrLfLines({"REGEDIT4", "[HKEY_LOCAL_MACHINE\\K]", "\"A\"=hex:01,"}),
       "line 3: \"\" is not a byte of two hexadecimal digits"},
      {CrLfLines({"REGEDIT4", "[HKEY_LOCAL_MACHINE\\K]", "\"A\"=hex(z):01"}),
       "line 3: hex( must be followed by a type number in hexadecimal and \"):\""},
      {CrLfLines({"REGEDIT4", "[HKEY_LOCAL_MACHINE\\K]", "\"A\"=-"}),
       "line 3: the data must be \"text\", dword:, hex: or hex(N):"},
      {CrLfLines({"REGEDIT4", "[HKEY_LOCAL_MACHINE\\K]", "\"A\"=hex:01,\\"}),
       "line 3: the hex list goes on past the end of the file"},
      {CrLfLines({"REGEDIT4", "[HKEY_LOCAL_MACHINE\\K]", "\"\"=\"x\""}),
       "line 3: an empty value name is written @"},
      {"REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\K]\r\n\"A\"=\"a" + std::string(1, '\0') + "\"\r\n",
       "line 3: holds a NUL byte"},
      // What is left of a value cut short is no value: a dword has exactly
      // 8 digits, a hex byte exactly 2.
      {CrLfLines({"REGEDIT4", "[HKEY_LOCAL_MACHINE\\K]", "\"A\"=dword:0000002"}),
       "line 3: dword: must be followed by exactly 8 hexadecimal digits"},
      {CrLfLines({"REGEDIT4", "[HKEY_LOCAL_MACHINE\\K]", "\"A\"=dword:2a"}),
       "line 3: dword: must be followed by exactly 8 hexadecimal digits"},
      {CrLfLines({"REGEDIT4", "[HKEY_LOCAL_MACHINE\\K]", "\"A\"=hex:f"}),
       "line 3: \"f\" is not a byte of two hexadecimal digits"},
      {CrLfLines({"REGEDIT4", "[HKEY_LOCAL_MACHINE\\K]", "\"A\"=hex(3):ff,0"}),
       "line 3: \"0\" is not a byte of two hexadecimal digits"},
      {CrLfLines({"REGEDIT4", "[HKEY_LOCAL_MACHINE\\K]", "\"A\"=hex:00,\\", "  1"}),
       "line 3: \"1\" is not a byte of two hexadecimal digits"},
      // A last line without its line end was cut, however well it reads.
      {"REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\K]\r\n\"A\"=dword:0000002a",
       "line 4: the last line has no line end: the file was cut short"},
      {"REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\K]\r\n\"A\"=\"x\"\r",
       "line 4: the last line has no line end: the file was cut short"},
      {"REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\K]",
       "line 3: the last line has no line end: the file was cut short"},
      {"REGEDIT4", "line 1: the last line has no line end: the file was cut short"},
  };
  for (const Case& c : cases) {
    TRegistryFile file;
    std::string error;
    // EXPECT lets the loop go on, so one failing case does not hide those after it.
    EXPECT_FALSE(ParseRegistryFile(c.Text, kRoot, file, error)) << c.Text;
    EXPECT_EQ(c.Error, error) << c.Text;
  }
}

TEST(RegistryFileKeys, NamesIgnoreCaseAndNewLevelsFollowTheirParent) {
  TRegistryFile file;
  file.Keys = {{"SOFTWARE", {}},
               {"SOFTWARE\\Other", {{"Value", REG_SZ, std::string(1, '\0')}}},
               {"Zeta", {}}};
  // Only the first level exists, so two keys are added. They keep the parent's spelling SOFTWARE
  // and go in behind its last descendant, at 2 and 3, and the index of the deepest one is
  // returned. Zeta moves from 2 to 4: an index taken before AddKey may point at another key
  // afterwards.
  const std::size_t at = file.AddKey("software\\Brintova\\Velmora");
  std::vector<std::string> paths;
  for (const TRegistryFileKey& k : file.Keys) paths.push_back(k.Path);
  EXPECT_EQ((std::vector<std::string>{"SOFTWARE", "SOFTWARE\\Other", "SOFTWARE\\Brintova",
                                      "SOFTWARE\\Brintova\\Velmora", "Zeta"}),
            paths);
  EXPECT_EQ(3u, at);
  EXPECT_EQ(3, file.FindKey("Software\\BRINTOVA\\velmora"));
  EXPECT_EQ(1u, file.AddKey("software\\other")) << "an existing key is found, not added";
  EXPECT_EQ(5u, file.Keys.size());
  EXPECT_NE(nullptr, TRegistryFile::FindValue(file.Keys[1], "VALUE"));
  // The whole name must match; a leading part of it is not enough.
  EXPECT_EQ(nullptr, TRegistryFile::FindValue(file.Keys[1], "Valu"));
}

}  // namespace
}  // namespace quorvix
