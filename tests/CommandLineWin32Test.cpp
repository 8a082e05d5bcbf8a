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

}  // namespace
}  // namespace quorvix
