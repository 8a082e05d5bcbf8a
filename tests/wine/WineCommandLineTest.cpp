// The Windows program under Wine: how raw command lines split.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <set>
#include <string>

#include "WineRun.h"

namespace fs = std::filesystem;
using namespace quorvix::test;

namespace {

// Raw command lines: what reaches the program as argument 1. A converted file
// shows it by its report; a missing one by its name in the error line.

struct TLineCase {
  std::string Line;    // the whole command line, program token included
  std::string Arg;     // argument 1 as the program must see it; empty: none
  std::string Report;  // the report it must write; empty: none
};

TEST(WineCommandLine, RawLinesSplitIntoTheExpectedFirstArgument) {
  const TLineCase cases[] = {
      {"quorvix.exe fruit.txt", "fruit.txt", "fruit.fmt.txt"},
      {"quorvix.exe \"\"", "", ""},  // an empty pair is no argument
      {"quorvix.exe \"\" \"\"", "", ""},
      {"quorvix.exe \"\" fruit.txt", "fruit.txt", "fruit.fmt.txt"},
      {"quorvix.exe \"\"\"\"fruit.txt", "fruit.txt", "fruit.fmt.txt"},
      {"quorvix.exe \"", "", ""},  // a lone trailing quote ends the list
      {"quorvix.exe fruit.txt \"", "fruit.txt", "fruit.fmt.txt"},
      {"quorvix.exe\t\x01 fruit.txt\x1F", "fruit.txt", "fruit.fmt.txt"},
      {"quorvix.exe \"my dir\"\\fruit.txt", "my dir\\fruit.txt", "my dir/fruit.fmt.txt"},
      {"quorvix.exe my\" \"dir\\fr\"ui\"t.txt", "my dir\\fruit.txt", "my dir/fruit.fmt.txt"},
      {"quorvix.exe \"my dir\\fruit.txt", "my dir\\fruit.txt", "my dir/fruit.fmt.txt"},
      {"quorvix.exe sub.d/data", "sub.d/data", "sub.d/data.fmt.txt"},          // '/' separates
      {"\"C:\\No Such\\other.exe\" fruit.txt", "fruit.txt", "fruit.fmt.txt"},  // token 0 skipped
      {"quorvix.exe \"a\"\"b\"", "ab", ""},          // no doubled-quote escape
      {"quorvix.exe no\\\"pe x\"", "no\\pe x", ""},  // backslash escapes nothing
      {"quorvix.exe fr*.txt", "fr*.txt", ""},        // no wildcard matching
      {"quorvix.exe fruit.tx?", "fruit.tx?", ""},
  };
  for (const TLineCase& c : cases) {
    SCOPED_TRACE("command line: " + c.Line);
    TScratchDir work;
    WriteFileBytes(work / "fruit.txt", kFruit);
    fs::create_directory(work / "my dir");
    WriteFileBytes(work / "my dir/fruit.txt", kFruit);
    fs::create_directory(work / "sub.d");
    WriteFileBytes(work / "sub.d/data", kFruit);
    const std::set<std::string> before = Tree(work.Path());

    const TProcessResult r = RunQuorvix(c.Line, work.Path());

    std::set<std::string> added;
    for (const std::string& n : Tree(work.Path())) {
      if (!before.count(n)) added.insert(n);
    }
    EXPECT_EQ("", r.StdOut);
    if (c.Arg.empty()) {
      EXPECT_EQ(0, r.ExitCode);
      EXPECT_NE(std::string::npos, r.StdErr.find("usage")) << r.StdErr;
      EXPECT_TRUE(added.empty());
    } else if (c.Report.empty()) {
      EXPECT_EQ(2, r.ExitCode);
      EXPECT_NE(std::string::npos, r.StdErr.find("'" + c.Arg + "'")) << r.StdErr;
      EXPECT_TRUE(added.empty());
    } else {
      EXPECT_EQ(0, r.ExitCode) << r.StdErr;
      EXPECT_EQ(std::set<std::string>{c.Report}, added);
      // The report's heading names the input as the program received it.
      const std::string heading = "Formatted file \"" + c.Arg + "\"\r\n";
      EXPECT_EQ(heading, ReadFileBytes(work / c.Report).substr(0, heading.size()));
    }
  }
}

}  // namespace
