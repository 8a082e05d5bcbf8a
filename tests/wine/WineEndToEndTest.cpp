// End-to-end tests of the Windows program, run under Wine. The program is
// started with CreateProcessA and an exact command line, so that what it
// receives is the raw line itself, not a shell's or the C run-time's split of
// it. Console output is captured through pipes as raw bytes.
//
// Registry checks belong here too: RunTool starts Wine's own tools (reg.exe
// query / add / export) the same way, so that the program's registry values
// are read back without the program's code.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct TRun {
  DWORD ExitCode = 0xFFFFFFFF;
  std::string StdOut;
  std::string StdErr;
};

std::string ReadAllFrom(HANDLE h) {
  std::string bytes;
  char buf[4096];
  DWORD got = 0;
  while (::ReadFile(h, buf, sizeof buf, &got, nullptr) && got > 0) bytes.append(buf, got);
  return bytes;
}

// Starts Application (or, when null, the program the command line names) with
// CommandLine exactly as given, in WorkDir, and waits for it.
TRun Run(const char* Application, const std::string& CommandLine, const std::string& WorkDir) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE outRead, outWrite, errRead, errWrite;
  if (!::CreatePipe(&outRead, &outWrite, &inherit, 0) ||
      !::CreatePipe(&errRead, &errWrite, &inherit, 0)) {
    ADD_FAILURE() << "CreatePipe failed: " << ::GetLastError();
    return {};
  }
  ::SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
  ::SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
  const HANDLE nul = ::CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   &inherit, OPEN_EXISTING, 0, nullptr);

  STARTUPINFOA si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = nul;
  si.hStdOutput = outWrite;
  si.hStdError = errWrite;
  PROCESS_INFORMATION pi{};
  std::vector<char> line(CommandLine.begin(), CommandLine.end());
  line.push_back('\0');
  const BOOL started =
      ::CreateProcessA(Application, line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                       WorkDir.empty() ? nullptr : WorkDir.c_str(), &si, &pi);
  const DWORD startError = ::GetLastError();
  ::CloseHandle(outWrite);
  ::CloseHandle(errWrite);
  if (nul != INVALID_HANDLE_VALUE) ::CloseHandle(nul);

  TRun run;
  if (started) {
    std::string err;
    std::thread errReader([&] { err = ReadAllFrom(errRead); });
    run.StdOut = ReadAllFrom(outRead);
    errReader.join();
    run.StdErr = std::move(err);
    ::WaitForSingleObject(pi.hProcess, INFINITE);
    ::GetExitCodeProcess(pi.hProcess, &run.ExitCode);
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
  } else {
    ADD_FAILURE() << "CreateProcessA failed (" << startError << ") for: " << CommandLine;
  }
  ::CloseHandle(outRead);
  ::CloseHandle(errRead);
  return run;
}

// The program under test; CommandLine starts with the program's own token.
TRun RunQuorvix(const std::string& CommandLine, const std::string& WorkDir) {
  return Run(QUORVIX_EXE, CommandLine, WorkDir);
}

// One of Wine's own programs, found the way the system finds it.
[[maybe_unused]] TRun RunTool(const std::string& CommandLine) {
  return Run(nullptr, CommandLine, std::string());
}

std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteBytes(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Every file and folder under Root, as relative paths with '/' between parts.
std::set<std::string> Tree(const fs::path& root) {
  std::set<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    names.insert(e.path().lexically_relative(root).generic_string());
  }
  return names;
}

class TWorkDir {
 public:
  TWorkDir() {
    std::random_device rd;
    for (;;) {
      Path_ = fs::temp_directory_path() / ("quorvix-wine-" + std::to_string(rd()));
      if (fs::create_directory(Path_)) break;
    }
  }
  ~TWorkDir() {
    std::error_code ec;
    fs::remove_all(Path_, ec);
  }
  TWorkDir(const TWorkDir&) = delete;
  TWorkDir& operator=(const TWorkDir&) = delete;
  const fs::path& Path() const { return Path_; }
  std::string Str() const { return Path_.string(); }
  fs::path operator/(const std::string& name) const { return Path_ / name; }

 private:
  fs::path Path_;
};

const std::string kFruit =
    "#Section - Fruit\nName,Qty,Note\nQXBwbGU=,MTIwMA==,cmVk\nS2l3aQ==,Nw==,cmlwZQlzb2Z0\n\n"
    "#Section - Empty\nId,Label\n\n";
const std::string kExpectedFruitReport =
    ReadBytes(fs::path(QUORVIX_CASES_DIR) / "fruit" / "expect" / "files" / "fruit.fmt.txt");

// ---------------------------------------------------------------------------
// The golden cases that the Linux build is checked against, run on Windows:
// the same arguments give the same status, console bytes and files.

std::vector<std::string> CaseNames() {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(QUORVIX_CASES_DIR)) {
    if (e.is_directory()) names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A command line whose split gives back Args: blanks inside an argument are
// quoted. Neither an empty argument nor a double quote can be written.
std::string JoinArgs(const std::vector<std::string>& args) {
  std::string line = "quorvix.exe";
  for (const std::string& a : args) {
    line += ' ';
    const bool blank =
        std::any_of(a.begin(), a.end(), [](char c) { return static_cast<unsigned char>(c) <= 32; });
    line += blank ? "\"" + a + "\"" : a;
  }
  return line;
}

class GoldenCaseOnWindows : public ::testing::TestWithParam<std::string> {};

TEST_P(GoldenCaseOnWindows, MatchesTheLinuxOutput) {
  const fs::path caseDir = fs::path(QUORVIX_CASES_DIR) / GetParam();
  const fs::path expectDir = caseDir / "expect";
  std::vector<std::string> args;
  {
    std::istringstream in(ReadBytes(caseDir / "cmd"));
    for (std::string line; std::getline(in, line);) args.push_back(line);
  }
  for (const std::string& a : args) {
    if (a.empty() || a.find('"') != std::string::npos) {
      GTEST_SKIP() << "a Windows command line cannot carry the argument [" << a << "]";
    }
  }
  TWorkDir work;
  std::set<std::string> inputs;
  for (const auto& e : fs::directory_iterator(caseDir)) {
    const std::string name = e.path().filename().string();
    if (name == "cmd" || name == "expect") continue;
    fs::copy(e.path(), work / name, fs::copy_options::recursive);
    inputs.insert(name);
  }

  const TRun r = RunQuorvix(JoinArgs(args), work.Str());

  EXPECT_EQ(ReadBytes(expectDir / "status"), std::to_string(r.ExitCode) + "\n");
  EXPECT_EQ(ReadBytes(expectDir / "stdout"), r.StdOut);
  EXPECT_EQ(ReadBytes(expectDir / "stderr"), r.StdErr);
  std::set<std::string> produced;
  for (const auto& e : fs::directory_iterator(work.Path())) {
    const std::string name = e.path().filename().string();
    if (!inputs.count(name)) produced.insert(name);
  }
  std::set<std::string> expected;
  if (fs::exists(expectDir / "files")) {
    for (const auto& e : fs::directory_iterator(expectDir / "files")) {
      expected.insert(e.path().filename().string());
    }
  }
  EXPECT_EQ(expected, produced) << "files left beside the inputs differ";
  for (const std::string& name : expected) {
    if (produced.count(name)) {
      EXPECT_EQ(ReadBytes(expectDir / "files" / name), ReadBytes(work / name)) << name;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, GoldenCaseOnWindows, ::testing::ValuesIn(CaseNames()),
                         [](const auto& info) {
                           std::string n = info.param;
                           for (char& c : n) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return n;
                         });

// ---------------------------------------------------------------------------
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
    TWorkDir work;
    WriteBytes(work / "fruit.txt", kFruit);
    fs::create_directory(work / "my dir");
    WriteBytes(work / "my dir" / "fruit.txt", kFruit);
    fs::create_directory(work / "sub.d");
    WriteBytes(work / "sub.d" / "data", kFruit);
    const std::set<std::string> before = Tree(work.Path());

    const TRun r = RunQuorvix(c.Line, work.Str());

    std::set<std::string> added;
    for (const std::string& n : Tree(work.Path())) {
      if (!before.count(n)) added.insert(n);
    }
    EXPECT_EQ("", r.StdOut);
    if (c.Arg.empty()) {
      EXPECT_EQ(0u, r.ExitCode);
      EXPECT_NE(std::string::npos, r.StdErr.find("usage")) << r.StdErr;
      EXPECT_TRUE(added.empty());
    } else if (c.Report.empty()) {
      EXPECT_EQ(2u, r.ExitCode);
      EXPECT_NE(std::string::npos, r.StdErr.find("'" + c.Arg + "'")) << r.StdErr;
      EXPECT_TRUE(added.empty());
    } else {
      EXPECT_EQ(0u, r.ExitCode) << r.StdErr;
      EXPECT_EQ(std::set<std::string>{c.Report}, added);
      // The report's heading names the input as the program received it.
      const std::string heading = "Formatted file \"" + c.Arg + "\"\r\n";
      EXPECT_EQ(heading, ReadBytes(work / c.Report).substr(0, heading.size()));
    }
  }
}

// ---------------------------------------------------------------------------
// Exit statuses, console bytes and files, as on Linux.

TEST(WineRun, MissingFileOrDirectoryFailsWithStatus2) {
  TWorkDir work;
  fs::create_directory(work / "folder.d");
  const std::pair<std::string, std::string> cases[] = {{"missing.txt", "no such file"},
                                                       {"folder.d", "directory"}};
  for (const auto& [arg, reason] : cases) {
    const TRun r = RunQuorvix("quorvix.exe " + arg, work.Str());
    EXPECT_EQ(2u, r.ExitCode) << arg;
    EXPECT_EQ("", r.StdOut);
    EXPECT_NE(std::string::npos, r.StdErr.find("'" + arg + "'")) << r.StdErr;
    EXPECT_NE(std::string::npos, r.StdErr.find(reason)) << r.StdErr;
  }
  EXPECT_EQ(std::set<std::string>{"folder.d"}, Tree(work.Path()));
}

TEST(WineRun, MalformedRowPrintsTheFixedLineAndKeepsTheOldReport) {
  TWorkDir work;
  const std::string bad = "#Section - S\nA,B\nQQ==,Qg==\nQQ==\n\n";
  WriteBytes(work / "bad.txt", bad);
  {
    const TRun r = RunQuorvix("quorvix.exe bad.txt", work.Str());
    EXPECT_EQ(2u, r.ExitCode);
    EXPECT_EQ("fuck\r\n", r.StdOut);  // CR LF as it stands, no text-mode translation
    EXPECT_NE(std::string::npos, r.StdErr.find("bad.txt")) << r.StdErr;
    EXPECT_EQ(std::set<std::string>{"bad.txt"}, Tree(work.Path()));
  }
  WriteBytes(work / "bad.fmt.txt", "old");
  {
    const TRun r = RunQuorvix("quorvix.exe bad.txt", work.Str());
    EXPECT_EQ(2u, r.ExitCode);
    EXPECT_EQ("fuck\r\n", r.StdOut);
    EXPECT_EQ("old", ReadBytes(work / "bad.fmt.txt"));
    EXPECT_EQ((std::set<std::string>{"bad.fmt.txt", "bad.txt"}), Tree(work.Path()));
  }
}

TEST(WineRun, SuccessReplacesTheOldReportWhole) {
  TWorkDir work;
  WriteBytes(work / "fruit.txt", kFruit);
  WriteBytes(work / "fruit.fmt.txt", std::string(5000, 'o'));
  const TRun r = RunQuorvix("quorvix.exe fruit.txt other.txt", work.Str());
  EXPECT_EQ(0u, r.ExitCode) << r.StdErr;
  EXPECT_EQ("", r.StdOut);
  EXPECT_EQ("", r.StdErr);
  EXPECT_EQ(kExpectedFruitReport, ReadBytes(work / "fruit.fmt.txt"));
  EXPECT_EQ((std::set<std::string>{"fruit.fmt.txt", "fruit.txt"}), Tree(work.Path()));
}

TEST(WineRun, ReportInUseIsLeftAloneWithNoTemporaryFile) {
  TWorkDir work;
  WriteBytes(work / "fruit.txt", kFruit);
  WriteBytes(work / "fruit.fmt.txt", "old");
  // Another program holds the report open and shares it with nobody, so the
  // final move over it fails after the temporary file has been written.
  const HANDLE held = ::CreateFileA((work / "fruit.fmt.txt").string().c_str(), GENERIC_READ, 0,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, held);
  const TRun r = RunQuorvix("quorvix.exe fruit.txt", work.Str());
  ::CloseHandle(held);
  EXPECT_EQ(2u, r.ExitCode);
  EXPECT_EQ("", r.StdOut);
  EXPECT_NE(std::string::npos, r.StdErr.find("fruit.fmt.txt")) << r.StdErr;
  EXPECT_EQ("old", ReadBytes(work / "fruit.fmt.txt"));
  EXPECT_EQ((std::set<std::string>{"fruit.fmt.txt", "fruit.txt"}), Tree(work.Path()));
}

}  // namespace
