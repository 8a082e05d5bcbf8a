// Argument 0 on Windows is the module's own file name, never the command
// line's first token (the end-to-end tests under Wine cover the raw line).
#include <gtest/gtest.h>
#include <windows.h>

#include <cctype>

#include "CommandLine.h"
#include "Files.h"

namespace quorvix {
namespace {

TEST(CommandLineWin32, ProgramPathIsTheModuleFileName) {
  char* fakeArgv[] = {const_cast<char*>("not-the-program.exe"), nullptr};
  const TCommandLine cl = GetProcessCommandLine(1, fakeArgv);
  const std::string path = cl.ParamStr(0);
  ASSERT_GT(path.size(), 3u);
  EXPECT_EQ(":\\", path.substr(1, 2)) << path;  // a full path with its drive
  EXPECT_TRUE(FileExists(path)) << path;
  std::string tail = path.substr(path.find_last_of('\\') + 1);
  for (char& ch : tail) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  EXPECT_EQ("quorvix_unit_tests.exe", tail);
}

// The system's own table of code page 932 (Shift JIS): 0x95 0x5C is one
// character whose second byte is a backslash.
bool IsCp932LeadByte(unsigned char Byte) {
  return ::IsDBCSLeadByteEx(932, Byte) != 0;
}

TEST(ReportPathWin32, StepsByCharactersOfCodePage932) {
  EXPECT_EQ("a.fmt.txt", ChangeFileExt("a.b\x95\x5C", ".fmt.txt", &IsCp932LeadByte));
  EXPECT_EQ("d\x95\x5C\\a.fmt.txt", ChangeFileExt("d\x95\x5C\\a.b", ".fmt.txt", &IsCp932LeadByte));
}

}  // namespace
}  // namespace quorvix
