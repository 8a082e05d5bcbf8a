// The Windows program under Wine: exit statuses, console bytes and files, as on
// Linux, and the report kept whole when a run is refused or killed.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <random>
#include <set>
#include <string>

#include "WineRun.h"

namespace fs = std::filesystem;
using namespace quorvix::test;

namespace {

const std::string kExpectedFruitReport = ExpectedFruitReport();

// Exit statuses, console bytes and files, as on Linux.

TEST(WineRun, MissingFileOrDirectoryFailsWithStatus2) {
  TScratchDir work;
  fs::create_directory(work / "folder.d");
  const std::pair<std::string, std::string> cases[] = {{"missing.txt", "no such file"},
                                                       {"folder.d", "directory"}};
  for (const auto& [arg, reason] : cases) {
    const TProcessResult r = RunQuorvix("quorvix.exe " + arg, work.Path());
    EXPECT_EQ(2, r.ExitCode) << arg;
    EXPECT_EQ("", r.StdOut);
    EXPECT_NE(std::string::npos, r.StdErr.find("'" + arg + "'")) << r.StdErr;
    EXPECT_NE(std::string::npos, r.StdErr.find(reason)) << r.StdErr;
  }
  EXPECT_EQ(std::set<std::string>{"folder.d"}, Tree(work.Path()));
}

TEST(WineRun, MalformedRowPrintsTheFixedLineAndKeepsTheOldReport) {
  TScratchDir work;
  const std::string bad = "#Section - S\nA,B\nQQ==,Qg==\nQQ==\n\n";
  WriteFileBytes(work / "bad.txt", bad);
  {
    const TProcessResult r = RunQuorvix("quorvix.exe bad.txt", work.Path());
    EXPECT_EQ(2, r.ExitCode);
    EXPECT_EQ("fuck\r\n", r.StdOut);  // CR LF as it stands, no text-mode translation
    EXPECT_NE(std::string::npos, r.StdErr.find("bad.txt")) << r.StdErr;
    EXPECT_EQ(std::set<std::string>{"bad.txt"}, Tree(work.Path()));
  }
  WriteFileBytes(work / "bad.fmt.txt", "old");
  {
    const TProcessResult r = RunQuorvix("quorvix.exe bad.txt", work.Path());
    EXPECT_EQ(2, r.ExitCode);
    EXPECT_EQ("fuck\r\n", r.StdOut);
    EXPECT_EQ("old", ReadFileBytes(work / "bad.fmt.txt"));
    EXPECT_EQ((std::set<std::string>{"bad.fmt.txt", "bad.txt"}), Tree(work.Path()));
  }
}

TEST(WineRun, SuccessReplacesTheOldReportWhole) {
  TScratchDir work;
  WriteFileBytes(work / "fruit.txt", kFruit);
  WriteFileBytes(work / "fruit.fmt.txt", std::string(5000, 'o'));
  const TProcessResult r = RunQuorvix("quorvix.exe fruit.txt other.txt", work.Path());
  EXPECT_EQ(0, r.ExitCode) << r.StdErr;
  EXPECT_EQ("", r.StdOut);
  EXPECT_EQ("", r.StdErr);
  EXPECT_EQ(kExpectedFruitReport, ReadFileBytes(work / "fruit.fmt.txt"));
  EXPECT_EQ((std::set<std::string>{"fruit.fmt.txt", "fruit.txt"}), Tree(work.Path()));
}

TEST(WineRun, ReportInUseIsLeftAloneWithNoTemporaryFile) {
  TScratchDir work;
  WriteFileBytes(work / "fruit.txt", kFruit);
  WriteFileBytes(work / "fruit.fmt.txt", "old");
  // Another program holds the report open and shares it with nobody, so the
  // final move over it fails after the temporary file has been written.
  const HANDLE held = ::CreateFileA((work / "fruit.fmt.txt").c_str(), GENERIC_READ, 0, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, held);
  const TProcessResult r = RunQuorvix("quorvix.exe fruit.txt", work.Path());
  ::CloseHandle(held);
  EXPECT_EQ(2, r.ExitCode);
  EXPECT_EQ("", r.StdOut);
  EXPECT_NE(std::string::npos, r.StdErr.find("fruit.fmt.txt")) << r.StdErr;
  EXPECT_EQ("old", ReadFileBytes(work / "fruit.fmt.txt"));
  EXPECT_EQ((std::set<std::string>{"fruit.fmt.txt", "fruit.txt"}), Tree(work.Path()));
}

TEST(WineRun, ReadOnlyReportIsRefusedAndSaysSo) {
  TScratchDir work;
  WriteFileBytes(work / "fruit.txt", kFruit);
  WriteFileBytes(work / "fruit.fmt.txt", "old");
  const std::string report = work / "fruit.fmt.txt";
  ASSERT_TRUE(::SetFileAttributesA(report.c_str(), FILE_ATTRIBUTE_READONLY));
  const TProcessResult r = RunQuorvix("quorvix.exe fruit.txt", work.Path());
  ::SetFileAttributesA(report.c_str(), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(2, r.ExitCode);
  EXPECT_EQ("quorvix: cannot replace 'fruit.fmt.txt': it is write-protected\n", r.StdErr);
  EXPECT_EQ("old", ReadFileBytes(work / "fruit.fmt.txt"));
  EXPECT_EQ((std::set<std::string>{"fruit.fmt.txt", "fruit.txt"}), Tree(work.Path()));
}

// Starts the program on Input in WorkDir without waiting; output goes nowhere.
PROCESS_INFORMATION StartQuorvix(const std::string& Input, const std::string& WorkDir) {
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  std::string line = "quorvix.exe " + Input;
  if (!::CreateProcessA(QUORVIX_EXE, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                        nullptr, WorkDir.c_str(), &si, &pi)) {
    ADD_FAILURE() << "CreateProcessA failed: " << ::GetLastError();
  }
  return pi;
}

bool HasTemporaryFile(const TScratchDir& Work) {
  for (const std::string& name : Tree(Work.Path())) {
    if (name.front() == '.') return true;
  }
  return false;
}

// A conversion killed outright at a random point while its temporary file
// exists leaves the old report and no temporary file: the file is marked for
// deletion until the commit.
TEST(WineRun, KilledConversionLeavesNoTemporaryFile) {
  TScratchDir work;
  std::string input;
  const std::string row = "dmFsdWUw,dmFsdWUx,MTIzNDU2,dmFsdWUz,dmFsdWU0,Nzg5,dmFsdWU2\n";
  for (int s = 0; s < 3; ++s) {
    // In steps: GCC 12's -Wrestrict misreads the one-expression form here.
    input += "#Section - S";
    input += std::to_string(s);
    input += "\nc0,c1,c2,c3,c4,c5,c6\n";
    for (int i = 0; i < 300000; ++i) input += row;
    input += "\n";
  }
  WriteFileBytes(work / "in.txt", input);
  std::mt19937 random(std::random_device{}());
  int killed = 0;
  for (int round = 0; round < 3; ++round) {
    WriteFileBytes(work / "in.fmt.txt", "old");
    PROCESS_INFORMATION pi = StartQuorvix("in.txt", work.Path());
    for (int i = 0; i < 2000 && !HasTemporaryFile(work); ++i) ::Sleep(5);
    ::Sleep(static_cast<DWORD>(random() % 30));
    ::TerminateProcess(pi.hProcess, 9);
    ::WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0;
    ::GetExitCodeProcess(pi.hProcess, &code);
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
    if (code != 9) continue;  // it finished first
    ++killed;
    EXPECT_EQ("old", ReadFileBytes(work / "in.fmt.txt")) << round;
    EXPECT_EQ((std::set<std::string>{"in.fmt.txt", "in.txt"}), Tree(work.Path())) << round;
  }
  EXPECT_GT(killed, 0);
}

}  // namespace
