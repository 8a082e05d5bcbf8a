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
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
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

struct TDrain {
  HANDLE From;
  std::string Bytes;
};

DWORD WINAPI Drain(void* drain) {
  auto* d = static_cast<TDrain*>(drain);
  d->Bytes = ReadAllFrom(d->From);
  return 0;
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
    // Standard error is drained on a second thread, so that neither pipe can
    // fill up and stall the program. (The win32 thread model of the toolchain
    // has no std::thread.)
    TDrain err{errRead, {}};
    const HANDLE errReader = ::CreateThread(nullptr, 0, &Drain, &err, 0, nullptr);
    if (errReader == nullptr) ADD_FAILURE() << "CreateThread failed: " << ::GetLastError();
    run.StdOut = ReadAllFrom(outRead);
    if (errReader != nullptr) {
      ::WaitForSingleObject(errReader, INFINITE);
      ::CloseHandle(errReader);
    }
    run.StdErr = std::move(err.Bytes);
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
TRun RunTool(const std::string& CommandLine) {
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
                         [](const auto& Info) {
                           std::string n = Info.param;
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

TEST(WineRun, ReadOnlyReportIsRefusedAndSaysSo) {
  TWorkDir work;
  WriteBytes(work / "fruit.txt", kFruit);
  WriteBytes(work / "fruit.fmt.txt", "old");
  const std::string report = (work / "fruit.fmt.txt").string();
  ASSERT_TRUE(::SetFileAttributesA(report.c_str(), FILE_ATTRIBUTE_READONLY));
  const TRun r = RunQuorvix("quorvix.exe fruit.txt", work.Str());
  ::SetFileAttributesA(report.c_str(), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(2u, r.ExitCode);
  EXPECT_EQ("quorvix: cannot replace 'fruit.fmt.txt': it is write-protected\n", r.StdErr);
  EXPECT_EQ("old", ReadBytes(work / "fruit.fmt.txt"));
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

bool HasTemporaryFile(const TWorkDir& Work) {
  for (const std::string& name : Tree(Work.Path())) {
    if (name.front() == '.') return true;
  }
  return false;
}

// A conversion killed outright at a random point while its temporary file
// exists leaves the old report and no temporary file: the file is marked for
// deletion until the commit.
TEST(WineRun, KilledConversionLeavesNoTemporaryFile) {
  TWorkDir work;
  std::string input;
  const std::string row = "dmFsdWUw,dmFsdWUx,MTIzNDU2,dmFsdWUz,dmFsdWU0,Nzg5,dmFsdWU2\n";
  for (int s = 0; s < 3; ++s) {
    input += "#Section - S" + std::to_string(s) + "\nc0,c1,c2,c3,c4,c5,c6\n";
    for (int i = 0; i < 300000; ++i) input += row;
    input += "\n";
  }
  WriteBytes(work / "in.txt", input);
  std::mt19937 random(std::random_device{}());
  int killed = 0;
  for (int round = 0; round < 3; ++round) {
    WriteBytes(work / "in.fmt.txt", "old");
    PROCESS_INFORMATION pi = StartQuorvix("in.txt", work.Str());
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
    EXPECT_EQ("old", ReadBytes(work / "in.fmt.txt")) << round;
    EXPECT_EQ((std::set<std::string>{"in.fmt.txt", "in.txt"}), Tree(work.Path())) << round;
  }
  EXPECT_GT(killed, 0);
}

// ---------------------------------------------------------------------------
// The settings key in the system registry, read back with Wine's reg.exe only.
// The whole Wine run shares one prefix, so every test starts by removing the
// key's top level; CTest runs this suite alone (it takes the key away from
// under any other run and makes it unwritable for a while).

const std::string kKey = "HKLM\\Software\\Brintova\\Velmora\\Quorvix";
const std::string kExportKeyLine = "[HKEY_LOCAL_MACHINE\\Software\\Brintova\\Velmora\\Quorvix]";

struct TRegValue {
  std::string Name;
  std::string Type;        // as reg query names it
  std::string ExportData;  // as reg export writes it after "Name"=
};

// What a run leaves in a key that had none of the values.
const std::vector<TRegValue> kDefaults = {
    {"DBVersion", "REG_SZ", "\"\""},
    {"DBServer", "REG_SZ", "\"\""},
    {"DBDatabase", "REG_SZ", "\"\""},
    {"DBFile", "REG_SZ", "\"\""},
    {"DBUser", "REG_SZ", "\"\""},
    {"DBPassword", "REG_SZ", "\"\""},
    {"ProcessInterval", "REG_DWORD", "dword:00000000"},
    {"ProcessLastTime", "REG_BINARY", "hex:00,00,00,00,00,00,00,00"},
    {"ProcessRetry", "REG_DWORD", "dword:00000000"},
    {"OnlineWebSiteRoot", "REG_SZ", "\"\""},
    {"SyncUrl", "REG_SZ", "\"\""},
    {"ClearUrl", "REG_SZ", "\"\""},
    {"MailAlertAddr", "REG_SZ", "\"\""},
    {"MailHost", "REG_SZ", "\"\""},
    {"MailPort", "REG_SZ", "\"\""},
    {"MailAuthType", "REG_DWORD", "dword:00000000"},
    {"MailHelo", "REG_SZ", "\"\""},
    {"MailUser", "REG_SZ", "\"\""},
    {"MailPass", "REG_SZ", "\"\""},
    {"MailFrom", "REG_SZ", "\"\""},
    {"MailSubject", "REG_SZ", "\"\""},
    {"ManualMode", "REG_DWORD", "dword:00000000"},
};

std::map<std::string, std::string> DefaultExportValues() {
  std::map<std::string, std::string> values;
  for (const TRegValue& v : kDefaults) values[v.Name] = v.ExportData;
  return values;
}

TRun Reg(const std::string& Args) {
  return RunTool("reg.exe " + Args);
}

void ExpectReg(const std::string& Args) {
  const TRun r = Reg(Args);
  EXPECT_EQ(0u, r.ExitCode) << "reg " << Args << "\n" << r.StdOut << r.StdErr;
}

// Removes the whole Brintova branch, so that a run has to create every level.
void RemoveKey() {
  Reg("delete HKLM\\Software\\Brintova /f");
  EXPECT_EQ(1u, Reg("query HKLM\\Software\\Brintova").ExitCode) << "the key is still there";
}

// The key as reg export writes it (UTF-16 with a byte-order mark), as 8-bit
// text; every character of ours is ASCII.
std::string ExportKey() {
  TWorkDir dir;
  const fs::path file = dir / "key.reg";
  const TRun r = Reg("export " + kKey + " \"" + file.string() + "\" /y");
  EXPECT_EQ(0u, r.ExitCode) << r.StdOut << r.StdErr;
  const std::string wide = ReadBytes(file);
  if (wide.size() < 2 || wide.compare(0, 2, "\xFF\xFE") != 0 || wide.size() % 2 != 0) {
    ADD_FAILURE() << "not UTF-16 with a byte-order mark: " << wide.size() << " bytes";
    return {};
  }
  std::string text;
  for (std::size_t i = 2; i < wide.size(); i += 2) {
    if (wide[i + 1] != '\0' || static_cast<unsigned char>(wide[i]) >= 0x80) {
      ADD_FAILURE() << "non-ASCII character at byte " << i;
      return {};
    }
    text += wide[i];
  }
  return text;
}

// Name -> data of every value of an export of the settings key alone. Any
// other line (a subkey, a wrapped hex line) fails the test.
std::map<std::string, std::string> ExportValues(const std::string& Export) {
  std::map<std::string, std::string> values;
  std::istringstream in(Export);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ("Windows Registry Editor Version 5.00\r", line);
  bool inKey = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    if (line == kExportKeyLine) {
      EXPECT_FALSE(inKey) << "the key appears twice";
      inKey = true;
      continue;
    }
    const std::size_t eq = line.find("\"=");
    if (!inKey || line.front() != '"' || eq == std::string::npos) {
      ADD_FAILURE() << "unexpected export line: " << line;
      continue;
    }
    const std::string name = line.substr(1, eq - 1);
    EXPECT_TRUE(values.emplace(name, line.substr(eq + 2)).second) << "twice: " << name;
  }
  EXPECT_TRUE(inKey) << Export;
  return values;
}

// Name -> type name of every value reg query lists under the key.
std::map<std::string, std::string> QueryTypes() {
  const TRun r = Reg("query " + kKey);
  EXPECT_EQ(0u, r.ExitCode) << r.StdOut << r.StdErr;
  // Value lines are "    NAME    TYPE    DATA". (No std::regex here: its
  // recursion outgrows the stack the 32-bit build gets under emulation.)
  std::map<std::string, std::string> types;
  const std::string gap = "    ";
  std::istringstream in(r.StdOut);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.compare(0, gap.size(), gap) != 0) continue;
    const std::size_t nameEnd = line.find(gap, gap.size());
    if (nameEnd == std::string::npos) continue;
    const std::size_t typeStart = nameEnd + gap.size();
    const std::size_t typeEnd = line.find(gap, typeStart);
    const std::string type = line.substr(typeStart, typeEnd - typeStart);
    if (type.compare(0, 4, "REG_") != 0) continue;
    types[line.substr(gap.size(), nameEnd - gap.size())] = type;
  }
  return types;
}

// A run that converts a section file, as a user's would.
void RunConversion() {
  TWorkDir work;
  WriteBytes(work / "fruit.txt", kFruit);
  const TRun r = RunQuorvix("quorvix.exe fruit.txt", work.Str());
  EXPECT_EQ(0u, r.ExitCode) << r.StdOut << r.StdErr;
  EXPECT_EQ(kExpectedFruitReport, ReadBytes(work / "fruit.fmt.txt"));
}

TEST(WineRegistry, FirstRunCreatesTheKeyWithEveryValueAtItsDefault) {
  RemoveKey();
  RunConversion();

  EXPECT_EQ(DefaultExportValues(), ExportValues(ExportKey()));
  std::map<std::string, std::string> types;
  for (const TRegValue& v : kDefaults) types[v.Name] = v.Type;
  EXPECT_EQ(types, QueryTypes());
  // reg export shows an empty string the same with or without its terminating
  // NUL; the stored sizes tell them apart (the system keeps strings as UTF-16).
  HKEY key = nullptr;
  ASSERT_EQ(ERROR_SUCCESS,
            ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Brintova\\Velmora\\Quorvix", 0,
                            KEY_QUERY_VALUE, &key));
  for (const TRegValue& v : kDefaults) {
    if (v.Type != "REG_SZ") continue;
    const std::wstring name(v.Name.begin(), v.Name.end());
    DWORD size = 0xFFFF;
    EXPECT_EQ(ERROR_SUCCESS,
              ::RegQueryValueExW(key, name.c_str(), nullptr, nullptr, nullptr, &size));
    EXPECT_EQ(2u, size) << v.Name;
  }
  ::RegCloseKey(key);
}

TEST(WineRegistry, SecondRunChangesNothing) {
  RemoveKey();
  RunConversion();
  const std::string before = ExportKey();
  RunConversion();
  EXPECT_EQ(before, ExportKey());
}

TEST(WineRegistry, ValuesSetByHandSurviveAndADeletedOneComesBackAlone) {
  RemoveKey();
  RunConversion();
  // Other types and contents than the run would write, and a value that is
  // none of the program's.
  ExpectReg("add " + kKey + " /v DBVersion /t REG_DWORD /d 7 /f");
  ExpectReg("add " + kKey + " /v MailHost /t REG_SZ /d smtp.example /f");
  ExpectReg("add " + kKey + " /v ProcessLastTime /t REG_SZ /d \"last week\" /f");
  ExpectReg("add " + kKey + " /v ManualMode /t REG_BINARY /d 01 /f");
  ExpectReg("add " + kKey + " /v Notes /t REG_MULTI_SZ /d a\\0b /f");
  ExpectReg("delete " + kKey + " /v MailPort /f");
  std::map<std::string, std::string> expected = DefaultExportValues();
  expected["DBVersion"] = "dword:00000007";
  expected["MailHost"] = "\"smtp.example\"";
  expected["ProcessLastTime"] = "\"last week\"";
  expected["ManualMode"] = "hex:01";
  expected["Notes"] = "hex(7):61,00,00,00,62,00,00,00,00,00";
  expected.erase("MailPort");
  ASSERT_EQ(expected, ExportValues(ExportKey())) << "reg add/delete did not do what the test needs";

  RunConversion();

  expected["MailPort"] = "\"\"";
  EXPECT_EQ(expected, ExportValues(ExportKey()));
}

// Gives the settings key a DACL that grants everybody Access and nothing else;
// wineserver checks it whenever the key is opened.
LONG GrantOnly(DWORD Access) {
  HKEY key = nullptr;
  LONG result = ::RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Brintova\\Velmora\\Quorvix", 0,
                                WRITE_DAC, &key);
  if (result != ERROR_SUCCESS) return result;
  SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
  PSID everyone = nullptr;
  alignas(DWORD) BYTE acl[256];
  SECURITY_DESCRIPTOR sd;
  if (!::AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone) ||
      !::InitializeAcl(reinterpret_cast<PACL>(acl), sizeof acl, ACL_REVISION) ||
      !::AddAccessAllowedAce(reinterpret_cast<PACL>(acl), ACL_REVISION, Access, everyone) ||
      !::InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION) ||
      !::SetSecurityDescriptorDacl(&sd, TRUE, reinterpret_cast<PACL>(acl), FALSE)) {
    result = static_cast<LONG>(::GetLastError());
  } else {
    result = ::RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, &sd);
  }
  if (everyone) ::FreeSid(everyone);
  ::RegCloseKey(key);
  return result;
}

// Ways to leave the settings key unwritable; each returns what it did not get
// to do, empty on success.
struct TUnwritableKey {
  const char* Name;
  const char* Reason;  // the system's words for the refusal, as Wine gives them
  std::string (*Make)();
  void (*Undo)();  // what RemoveKey needs first; may be null
};

const TUnwritableKey kUnwritableKeys[] = {
    // A volatile key may only have volatile subkeys, and the run asks for a
    // lasting one.
    {"volatile parent", "Subkey must be volatile",
     [] {
       HKEY key = nullptr;
       const LONG result =
           ::RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Brintova\\Velmora", 0, nullptr,
                             REG_OPTION_VOLATILE, KEY_ALL_ACCESS, nullptr, &key, nullptr);
       if (result != ERROR_SUCCESS) return "RegCreateKeyExA: " + std::to_string(result);
       ::RegCloseKey(key);
       return std::string();
     },
     nullptr},
    // The key exists, but may only be read.
    {"read-only key", "Access denied",
     [] {
       HKEY key = nullptr;
       LONG result =
           ::RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Brintova\\Velmora\\Quorvix", 0, nullptr,
                             REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key, nullptr);
       if (result != ERROR_SUCCESS) return "RegCreateKeyExA: " + std::to_string(result);
       ::RegCloseKey(key);
       result = GrantOnly(KEY_READ | WRITE_DAC | DELETE);
       return result == ERROR_SUCCESS ? std::string()
                                      : "RegSetKeySecurity: " + std::to_string(result);
     },
     [] { EXPECT_EQ(ERROR_SUCCESS, GrantOnly(KEY_ALL_ACCESS)); }},
};

// "Runtime error 217 at " and eight upper-case hex digits, then CR LF.
bool IsRuntimeError217Line(const std::string& Out) {
  const std::string head = "Runtime error 217 at ";
  if (Out.size() != head.size() + 10 || Out.compare(0, head.size(), head) != 0) return false;
  for (std::size_t i = head.size(); i < head.size() + 8; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(Out[i])) && (Out[i] < 'A' || Out[i] > 'F')) {
      return false;
    }
  }
  return Out.compare(head.size() + 8, 2, "\r\n") == 0;
}

TEST(WineRegistry, UnwritableKeyEndsStartUpWithRuntimeError217AndNoReport) {
  for (const TUnwritableKey& c : kUnwritableKeys) {
    SCOPED_TRACE(c.Name);
    RemoveKey();
    const std::string failed = c.Make();
    ASSERT_EQ("", failed);
    TWorkDir work;
    WriteBytes(work / "fruit.txt", kFruit);

    const TRun r = RunQuorvix("quorvix.exe fruit.txt", work.Str());
    if (c.Undo) c.Undo();

    EXPECT_EQ(217u, r.ExitCode);
    EXPECT_TRUE(IsRuntimeError217Line(r.StdOut)) << r.StdOut;
    // One line: what failed, in which key, and why.
    EXPECT_EQ(
        "quorvix: start-up failed in AppConsts: Failed to set data for 'DBVersion' (registry key "
        "HKEY_LOCAL_MACHINE\\Software\\Brintova\\Velmora\\Quorvix: " +
            std::string(c.Reason) + ")\n",
        r.StdErr);
    EXPECT_EQ(std::set<std::string>{"fruit.txt"}, Tree(work.Path()));
    // Not one value was written.
    const TRun query = Reg("query " + kKey);
    EXPECT_EQ(std::string::npos, query.StdOut.find("REG_")) << query.StdOut;
  }
  RemoveKey();
}

}  // namespace
