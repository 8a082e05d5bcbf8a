// Runs the built program and checks exit status, console output and the files
// it leaves on disk.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <random>
#include <sstream>
#include <thread>

#include "AppendOnly.h"
#include "Process.h"
#include "TestFiles.h"

using namespace quorvix::test;

namespace {

// The worked example of the golden cases, and its report for an input of
// another name: only the heading names the input.
const std::string kFruit = ReadFileBytes(QUORVIX_CASES_DIR "/fruit/fruit.txt");

std::string FruitReport(const std::string& Input) {
  const std::string golden = ReadFileBytes(QUORVIX_CASES_DIR "/fruit/expect/files/fruit.fmt.txt");
  const std::string heading = "Formatted file \"fruit.txt\"\r\n";
  EXPECT_EQ(heading, golden.substr(0, heading.size()));
  return "Formatted file \"" + Input + "\"\r\n" + golden.substr(heading.size());
}

TProcessResult RunQuorvix(const TScratchDir& dir, std::vector<std::string> args,
                          TProcessOptions options = {}) {
  args.insert(args.begin(), QUORVIX_EXE);
  options.WorkDir = dir.Path();
  options.SetEnv.push_back("QUORVIX_REGISTRY_DIR=" + dir.Path() + "/.registry");
  return RunProcess(args, options);
}

// The settings store's folder for a run as nobody: nobody's own and private,
// as the store demands of its folder.
void MakeStoreForNobody(const TScratchDir& dir) {
  ASSERT_EQ(0, mkdir((dir / ".registry").c_str(), 0700));
  ASSERT_EQ(0, chown((dir / ".registry").c_str(), 65534, 65534));
}

std::vector<std::string> Files(const TScratchDir& dir) {
  std::vector<std::string> names;
  for (const std::string& n : ListDir(dir.Path())) {
    if (n != ".registry") names.push_back(n);
  }
  return names;
}

TEST(EndToEnd, NoArgumentDoesNothingAndSucceeds) {
  TScratchDir dir(kOpenToEveryone);
  const TProcessResult r = RunQuorvix(dir, {});
  EXPECT_EQ(0, r.ExitCode);
  EXPECT_EQ("", r.StdOut);
  EXPECT_TRUE(Files(dir).empty());
}

// Help and the version answer on standard output without the start-up: no
// settings store is made, wherever it would be, and any user may ask.
TEST(EndToEnd, HelpAndVersionTouchNothing) {
  TScratchDir dir(kOpenToEveryone);
  mkdir((dir / "home").c_str(), 0700);
  mkdir((dir / "store").c_str(), 0700);
  TProcessOptions options;
  options.WorkDir = dir.Path();
  options.SetEnv = {"HOME=" + dir / "home",
                    "XDG_CONFIG_HOME=", "QUORVIX_REGISTRY_DIR=" + dir / "store"};
  TProcessOptions asNobody;
  asNobody.DropPrivileges = geteuid() == 0;
  asNobody.SetEnv = {"HOME=/nonexistent", "XDG_CONFIG_HOME=", "QUORVIX_REGISTRY_DIR="};
  for (const std::string arg : {"--help", "-h", "-?", "/?", "--version"}) {
    for (const TProcessOptions& o : {options, asNobody}) {
      SCOPED_TRACE(arg + (o.DropPrivileges ? " as nobody" : ""));
      const TProcessResult r = RunProcess({QUORVIX_EXE, arg, "ignored.txt"}, o);
      EXPECT_EQ(0, r.ExitCode);
      EXPECT_EQ("", r.StdErr);
      const std::string first = arg == "--version" ? "quorvix " : "usage: quorvix SECTION-FILE\n";
      EXPECT_EQ(0u, r.StdOut.find(first)) << r.StdOut;
    }
  }
  EXPECT_EQ((std::vector<std::string>{"home", "store"}), ListDir(dir.Path()));
  EXPECT_TRUE(ListDir(dir / "home").empty());
  EXPECT_TRUE(ListDir(dir / "store").empty());
}

// A file that really has such a name is a section file like any other:
// start-up, store and all.
TEST(EndToEnd, AFileNamedLikeAnOptionIsConverted) {
  for (const std::string name : {"--help", "-h", "-?", "--version"}) {
    SCOPED_TRACE(name);
    TScratchDir dir(kOpenToEveryone);
    WriteFileBytes(dir / name, kFruit);
    const TProcessResult r = RunQuorvix(dir, {name});
    EXPECT_EQ(0, r.ExitCode) << r.StdErr;
    EXPECT_EQ("", r.StdOut);
    EXPECT_EQ((std::vector<std::string>{name, name + ".fmt.txt"}), Files(dir));
    EXPECT_EQ(0u, ReadFileBytes(dir / (name + ".fmt.txt")).find("Formatted file \"" + name + "\""));
    EXPECT_FALSE(ListDir(dir / ".registry").empty()) << "the start-up ran";
  }
}

TEST(EndToEnd, MissingOrUnsuitableArgumentFailsWithReason) {
  TScratchDir dir(kOpenToEveryone);
  mkdir((dir / "folder.d").c_str(), 0755);
  // Inputs without a dependable end: a pipe nobody writes to, endless devices.
  mkfifo((dir / "pipe.txt").c_str(), 0644);
  ASSERT_EQ(0, symlink("/dev/zero", (dir / "zero.txt").c_str()));
  struct Case {
    std::string Arg;
    std::string Reason;
  } cases[] = {{"missing.txt", "no such file"},
               {"folder.d", "it is a directory"},
               {"", "no such file"},
               {"pipe.txt", "it is a named pipe, not a regular file"},
               {"zero.txt", "it is a character device, not a regular file"},
               {"/dev/zero", "it is a character device, not a regular file"}};
  for (const Case& c : cases) {
    const TProcessResult r = RunQuorvix(dir, {c.Arg});
    EXPECT_EQ(2, r.ExitCode) << c.Arg;
    EXPECT_EQ("", r.StdOut);
    EXPECT_NE(std::string::npos, r.StdErr.find("'" + c.Arg + "'")) << r.StdErr;
    EXPECT_NE(std::string::npos, r.StdErr.find(c.Reason)) << r.StdErr;
  }
  EXPECT_EQ((std::vector<std::string>{"folder.d", "pipe.txt", "zero.txt"}), Files(dir));
}

TEST(EndToEnd, OnlyTheFirstArgumentIsConverted) {
  TScratchDir dir(kOpenToEveryone);
  WriteFileBytes(dir / "a.txt", kFruit);
  WriteFileBytes(dir / "b.txt", kFruit);
  const TProcessResult r = RunQuorvix(dir, {"a.txt", "b.txt"});
  EXPECT_EQ(0, r.ExitCode);
  EXPECT_EQ((std::vector<std::string>{"a.fmt.txt", "a.txt", "b.txt"}), Files(dir));
}

// A run that cannot read its input or save its report fails with status 2
// and one line naming the file; the old report stays and nothing else is left.
// The whole input is read before a failure to save is reported: a malformed
// row, wherever it stands, comes first, with its line on standard output;
// without one, the failure to save.
TEST(EndToEnd, AFailedRunKeepsTheOldReportAndLeavesNothingElse) {
  const bool root = geteuid() == 0;
  // A first section whose report outgrows the write buffer (1 MiB) and the
  // file-size limit, so that writing fails before the later sections are read.
  std::string big = "#Section - Big\nv\n";
  for (int i = 0; i < 50000; ++i) big += "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVo=\n";
  big += "\n";
  // A report well over the file-size limit in one section, as a full disk
  // would cut it short.
  std::string full = "#Section - S\nv\n";
  for (int i = 0; i < 20000; ++i) full += "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVo=\n";
  const std::string badRow = "#Section - Bad\nA,B\nQQ==,Qg==\nQQ==\n\n";
  const auto badRowAt = [](int Line) {
    return "quorvix: in.txt: section \"Bad\", line " + std::to_string(Line) +
           ": 1 cell, expected 2\n";
  };
  // Folder: nobody may not create files in the folder, and the old report is
  // nobody's own, or (FolderAndReport) root's. WriteProtected: the old report
  // may only be read. FileSize: a file-size limit. Unreadable: nobody may not
  // read the input.
  enum class Refusal { Folder, FolderAndReport, WriteProtected, FileSize, Unreadable };
  struct Case {
    const char* Name;
    Refusal How;
    std::string Input;
    const char* StdOut;
    std::string StdErr;  // its start, or the whole of it when it ends the line
  };
  const Case cases[] = {
      {"folder, bad row", Refusal::Folder, badRow, "fuck\r\n", badRowAt(4)},
      {"folder, bad row after", Refusal::Folder, big + badRow, "fuck\r\n", badRowAt(50007)},
      {"folder, good rows", Refusal::Folder, kFruit, "", "quorvix: cannot create 'in.fmt.txt': "},
      {"folder and report, good rows", Refusal::FolderAndReport, kFruit, "",
       "quorvix: cannot replace 'in.fmt.txt': "},
      {"protected, bad row", Refusal::WriteProtected, badRow, "fuck\r\n", badRowAt(4)},
      {"protected, good rows", Refusal::WriteProtected, kFruit, "",
       "quorvix: cannot replace 'in.fmt.txt': it is write-protected\n"},
      {"size limit, bad row after", Refusal::FileSize, big + badRow, "fuck\r\n", badRowAt(50007)},
      {"size limit, good rows", Refusal::FileSize, big + kFruit, "",
       "quorvix: cannot write 'in.fmt.txt': "},
      {"size limit, one big section", Refusal::FileSize, full, "",
       "quorvix: cannot write 'in.fmt.txt': "},
      {"unreadable input", Refusal::Unreadable, kFruit, "", "quorvix: cannot open 'in.txt': "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TProcessOptions options;
    options.DropPrivileges = c.How != Refusal::FileSize;
    if (options.DropPrivileges && !root) continue;
    TScratchDir dir(kOpenToEveryone);
    WriteFileBytes(dir / "in.txt", c.Input);
    WriteFileBytes(dir / "in.fmt.txt", "old");
    // The settings store stays writable; only the report or the input is refused.
    if (options.DropPrivileges) MakeStoreForNobody(dir);
    if (c.How == Refusal::Folder || c.How == Refusal::FolderAndReport) {
      chmod(dir.Path().c_str(), 0755);
    }
    if (c.How == Refusal::Folder) {
      ASSERT_EQ(0, chown((dir / "in.fmt.txt").c_str(), 65534, 65534));
    }
    if (c.How == Refusal::WriteProtected) chmod((dir / "in.fmt.txt").c_str(), 0444);
    if (c.How == Refusal::FileSize) options.FileSizeLimit = 64 * 1024;
    if (c.How == Refusal::Unreadable) chmod((dir / "in.txt").c_str(), 0600);
    const TProcessResult r = RunQuorvix(dir, {"in.txt"}, options);
    EXPECT_EQ(2, r.ExitCode);
    EXPECT_EQ(c.StdOut, r.StdOut);
    if (c.StdErr.back() == '\n') {
      EXPECT_EQ(c.StdErr, r.StdErr);
    } else {
      EXPECT_EQ(0u, r.StdErr.rfind(c.StdErr, 0)) << r.StdErr;
      EXPECT_EQ(1, std::count(r.StdErr.begin(), r.StdErr.end(), '\n')) << r.StdErr;
    }
    EXPECT_EQ("old", ReadFileBytes(dir / "in.fmt.txt"));
    EXPECT_EQ((std::vector<std::string>{"in.fmt.txt", "in.txt"}), Files(dir));
  }
}

TEST(EndToEnd, SuccessReplacesTheOldReportWhole) {
  TScratchDir dir(kOpenToEveryone);
  WriteFileBytes(dir / "fruit.txt", kFruit);
  WriteFileBytes(dir / "fruit.fmt.txt", std::string(5000, 'o'));
  const TProcessResult r = RunQuorvix(dir, {"fruit.txt"});
  EXPECT_EQ(0, r.ExitCode) << r.StdErr;
  EXPECT_EQ(FruitReport("fruit.txt"), ReadFileBytes(dir / "fruit.fmt.txt"));
  EXPECT_EQ((std::vector<std::string>{"fruit.fmt.txt", "fruit.txt"}), Files(dir));
}

// A report that is a link is itself replaced, its target untouched; an
// existing report's mode passes on without set-uid, set-gid or sticky bits.
// (One the user may not write stays as it is: see the failed runs above.)
TEST(ReportReplacement, LinkIsReplacedAndModeLosesSpecialBits) {
  TScratchDir dir(kOpenToEveryone);
  WriteFileBytes(dir / "in.txt", kFruit);
  WriteFileBytes(dir / "target", "old");
  ASSERT_EQ(0, symlink("target", (dir / "in.fmt.txt").c_str()));
  WriteFileBytes(dir / "setid.txt", kFruit);
  WriteFileBytes(dir / "setid.fmt.txt", "old");
  ASSERT_EQ(0, chmod((dir / "setid.fmt.txt").c_str(), 07751));

  ASSERT_EQ(0, RunQuorvix(dir, {"in.txt"}).ExitCode);
  ASSERT_EQ(0, RunQuorvix(dir, {"setid.txt"}).ExitCode);
  struct stat st;
  ASSERT_EQ(0, lstat((dir / "in.fmt.txt").c_str(), &st));
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(FruitReport("in.txt"), ReadFileBytes(dir / "in.fmt.txt"));
  EXPECT_EQ("old", ReadFileBytes(dir / "target"));
  ASSERT_EQ(0, lstat((dir / "setid.fmt.txt").c_str(), &st));
  EXPECT_EQ(0751u, st.st_mode & 07777);
  EXPECT_EQ(FruitReport("setid.txt"), ReadFileBytes(dir / "setid.fmt.txt"));
}

// Walks down from Root through folders named Parts, creating them; the paths
// of the deepest ones are longer than the system takes in one call.
int MakeDeepFolder(const std::string& Root, const std::vector<std::string>& Parts) {
  int fd = open(Root.c_str(), O_RDONLY | O_DIRECTORY);
  for (const std::string& part : Parts) {
    mkdirat(fd, part.c_str(), 0755);
    const int next = openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY);
    close(fd);
    fd = next;
  }
  return fd;
}

void RemoveDeepFolder(const std::string& Root, const std::vector<std::string>& Parts) {
  for (std::size_t depth = Parts.size(); depth > 0; --depth) {
    const int fd = MakeDeepFolder(
        Root, {Parts.begin(), Parts.begin() + static_cast<std::ptrdiff_t>(depth - 1)});
    const int leaf = openat(fd, Parts[depth - 1].c_str(), O_RDONLY | O_DIRECTORY);
    for (const std::string& name : ListDir("/proc/self/fd/" + std::to_string(leaf))) {
      unlinkat(leaf, name.c_str(), 0);
    }
    close(leaf);
    unlinkat(fd, Parts[depth - 1].c_str(), AT_REMOVEDIR);
    close(fd);
  }
}

// A report whose own name (255 bytes) and path (4095 bytes) are legal is
// written, whatever the temporary file needs.
TEST(ReportReplacement, LongestLegalNameAndPathWork) {
  TScratchDir dir(kOpenToEveryone);
  struct Case {
    std::vector<std::string> Folders;
    std::size_t NameLength;  // of the report
  };
  const std::vector<std::string> deep(20, std::string(200, 'd'));  // 20 * 201 bytes
  const Case cases[] = {{{}, 255}, {deep, 4095 - 20 * 201}};
  for (const Case& c : cases) {
    const std::string stem(c.NameLength - std::strlen(".fmt.txt"), 'n');
    std::string relative;
    for (const std::string& f : c.Folders) relative += f + "/";
    const int fd = MakeDeepFolder(dir.Path(), c.Folders);
    const int in = openat(fd, (stem + ".txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_EQ(static_cast<ssize_t>(kFruit.size()), write(in, kFruit.data(), kFruit.size()));
    close(in);
    const std::string report = relative + stem + ".fmt.txt";
    ASSERT_EQ(c.NameLength + relative.size(), report.size());

    const TProcessResult r = RunQuorvix(dir, {relative + stem + ".txt"});
    EXPECT_EQ(0, r.ExitCode) << report.size() << ": " << r.StdErr.substr(0, 300);
    std::vector<std::string> names = ListDir("/proc/self/fd/" + std::to_string(fd));
    std::erase(names, ".registry");
    EXPECT_EQ((std::vector<std::string>{stem + ".fmt.txt", stem + ".txt"}), names);
    close(fd);
    RemoveDeepFolder(dir.Path(), c.Folders);
  }
}

// The real reason the input cannot be opened, on one line whatever bytes the
// name holds; and the reason reaches standard error when standard output is a
// closed pipe.
TEST(Messages, SayTheSystemsReasonOnOneLine) {
  TScratchDir dir(kOpenToEveryone);
  ASSERT_EQ(0, symlink("loop.txt", (dir / "loop.txt").c_str()));
  const std::string odd("new\nline\tand\x1b[31m\x7f.txt");
  struct Case {
    std::string Arg;
    std::string StdErr;
  } cases[] = {
      {"loop.txt", "quorvix: cannot convert 'loop.txt': Too many levels of symbolic links\n"},
      {odd, "quorvix: cannot convert 'new\\nline\\tand\\x1B[31m\\x7F.txt': no such file\n"},
      // UTF-8 letters stay; CSI, as a byte or as U+009B, does not reach the
      // terminal.
      {"caf\xC3\xA9\x9B[31m\xC2\x9B[0m.txt",
       "quorvix: cannot convert 'caf\xC3\xA9\\x9B[31m\\xC2\\x9B[0m.txt': no such file\n"},
  };
  for (const Case& c : cases) {
    const TProcessResult r = RunQuorvix(dir, {c.Arg});
    EXPECT_EQ(2, r.ExitCode);
    EXPECT_EQ(c.StdErr, r.StdErr);
  }
}

TEST(Messages, AFolderWithoutSearchPermissionIsNamedSo) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to drop privileges";
  TScratchDir dir(kOpenToEveryone);
  mkdir((dir / "closed").c_str(), 0700);
  WriteFileBytes(dir / "closed/in.txt", kFruit);
  MakeStoreForNobody(dir);
  TProcessOptions options;
  options.DropPrivileges = true;
  const TProcessResult r = RunQuorvix(dir, {"closed/in.txt"}, options);
  EXPECT_EQ(2, r.ExitCode);
  EXPECT_EQ("quorvix: cannot convert 'closed/in.txt': Permission denied\n", r.StdErr);
}

TEST(Messages, AClosedStandardOutputDoesNotHideTheReason) {
  TScratchDir dir(kOpenToEveryone);
  WriteFileBytes(dir / "bad.txt", "#Section - B\na,b\nQQ==\n\n");
  WriteFileBytes(dir / "not-a-folder", "");
  TProcessOptions options;
  options.BrokenStdOut = true;
  const TProcessResult bad = RunQuorvix(dir, {"bad.txt"}, options);
  EXPECT_EQ(0, bad.Signal);
  EXPECT_EQ(2, bad.ExitCode);
  EXPECT_EQ("quorvix: bad.txt: section \"B\", line 3: 1 cell, expected 2\n", bad.StdErr);

  options.WorkDir = dir.Path();
  options.SetEnv.push_back("QUORVIX_REGISTRY_DIR=" + dir / "not-a-folder");
  const TProcessResult refused = RunProcess({QUORVIX_EXE, "bad.txt"}, options);
  EXPECT_EQ(0, refused.Signal);
  EXPECT_EQ(217, refused.ExitCode);
  EXPECT_NE(std::string::npos, refused.StdErr.find("start-up failed")) << refused.StdErr;
}

// Runs the program like RunQuorvix, but kills it after Limit: a run that
// waits for ever fails the test instead of hanging it.
TProcessResult RunQuorvixWithin(const TScratchDir& dir, std::vector<std::string> args,
                                std::chrono::seconds Limit) {
  args.insert(args.begin(), QUORVIX_EXE);
  TProcessOptions options;
  options.WorkDir = dir.Path();
  options.SetEnv.push_back("QUORVIX_REGISTRY_DIR=" + dir.Path() + "/.registry");
  TRunningProcess run(args, options);
  std::atomic<bool> done{false};
  std::thread watchdog([&] {
    const auto deadline = std::chrono::steady_clock::now() + Limit;
    while (!done && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!done) kill(run.Pid(), SIGKILL);
  });
  TProcessResult r = run.Wait();
  done = true;
  watchdog.join();
  return r;
}

// A lock another process holds on the report's folder or on the settings
// store's folder, shared as `flock -s` takes it or exclusive, holds the run
// up not at all: the writer takes no folder lock.
TEST(Neighbours, LocksOnTheFoldersHoldNothingUp) {
  for (const int how : {LOCK_SH, LOCK_EX}) {
    TScratchDir dir(kOpenToEveryone);
    WriteFileBytes(dir / "in.txt", kFruit);
    ASSERT_EQ(0, mkdir((dir / ".registry").c_str(), 0700));
    const int report = open(dir.Path().c_str(), O_RDONLY | O_DIRECTORY);
    const int store = open((dir / ".registry").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_EQ(0, flock(report, how));
    ASSERT_EQ(0, flock(store, how));
    const TProcessResult r = RunQuorvixWithin(dir, {"in.txt"}, std::chrono::seconds(20));
    close(report);
    close(store);
    EXPECT_EQ(0, r.Signal) << "the run waited for the lock";
    EXPECT_EQ(0, r.ExitCode) << r.StdErr;
    EXPECT_EQ((std::vector<std::string>{"in.fmt.txt", "in.txt"}), Files(dir));
    EXPECT_EQ((std::vector<std::string>{"HKEY_LOCAL_MACHINE.reg", "registry.lock"}),
              ListDir(dir / ".registry"));
  }
}

// The clean-up of temporary files that killed runs left removes only its
// own: never the input, even when it is named and marked like one, never
// another user's file, never a file without the writer's mark.
TEST(Neighbours, TheCleanUpRemovesOnlyItsOwnLeftovers) {
  const bool root = geteuid() == 0;
  for (const mode_t inputMode : {mode_t{0644}, mode_t{01644}}) {
    SCOPED_TRACE(inputMode == 0644 ? "plain input" : "input marked like a leftover");
    TScratchDir dir(kOpenToEveryone);
    const std::string input = ".quorvix-abcdef.tmp";
    WriteFileBytes(dir / input, kFruit);
    chmod((dir / input).c_str(), inputMode);
    WriteFileBytes(dir / ".quorvix-nobody.tmp", "another user's");
    chmod((dir / ".quorvix-nobody.tmp").c_str(), 01600);
    if (root) {
      ASSERT_EQ(0, chown((dir / ".quorvix-nobody.tmp").c_str(), 65534, 65534));
    }
    WriteFileBytes(dir / ".quorvix-plain1.tmp", "the user's own, unmarked");
    WriteFileBytes(dir / ".quorvix-left01.tmp", "a leftover of a killed run");
    chmod((dir / ".quorvix-left01.tmp").c_str(), 01600);

    const TProcessResult r = RunQuorvix(dir, {input});
    EXPECT_EQ(0, r.ExitCode) << r.StdErr;
    EXPECT_EQ(kFruit, ReadFileBytes(dir / input));
    std::vector<std::string> kept = {".quorvix-abcdef.fmt.txt", input, ".quorvix-plain1.tmp"};
    if (root) kept.insert(kept.begin() + 2, ".quorvix-nobody.tmp");  // else it is the user's own
    EXPECT_EQ(kept, Files(dir));
  }
}

// In an append-only folder a report (exit status 2) or a store file (217)
// cannot be replaced, and no temporary file is left there.
TEST(Neighbours, AnAppendOnlyFolderRefusesTheWriteAndKeepsNoTemporaryFile) {
  TScratchDir dir(kOpenToEveryone);
  WriteFileBytes(dir / "in.txt", kFruit);
  if (!SetAppendOnly(dir.Path(), true) || !SetAppendOnly(dir.Path(), false)) {
    GTEST_SKIP() << "no append-only folders here (needs root and a file system that keeps "
                    "the flag)";
  }
  ASSERT_EQ(0, RunQuorvix(dir, {"in.txt"}).ExitCode);
  WriteFileBytes(dir / "in.fmt.txt", "old");
  struct Guard {
    std::vector<std::string> Folders;
    ~Guard() {
      for (const std::string& f : Folders) SetAppendOnly(f, false);
    }
  } guard{{dir.Path(), dir / ".registry"}};

  ASSERT_TRUE(SetAppendOnly(dir.Path(), true));
  TProcessResult r = RunQuorvix(dir, {"in.txt"});
  EXPECT_EQ(2, r.ExitCode);
  EXPECT_EQ(
      "quorvix: cannot create 'in.fmt.txt': Operation not permitted (its folder is "
      "append-only)\n",
      r.StdErr);
  EXPECT_EQ("old", ReadFileBytes(dir / "in.fmt.txt"));
  EXPECT_EQ((std::vector<std::string>{"in.fmt.txt", "in.txt"}), Files(dir));
  ASSERT_TRUE(SetAppendOnly(dir.Path(), false));

  // A store that lacks its key must be written.
  unlink((dir / ".registry/HKEY_LOCAL_MACHINE.reg").c_str());
  ASSERT_TRUE(SetAppendOnly(dir / ".registry", true));
  r = RunQuorvix(dir, {"in.txt"});
  EXPECT_EQ(217, r.ExitCode);
  EXPECT_NE(std::string::npos,
            r.StdErr.find("cannot create '" + dir / ".registry/HKEY_LOCAL_MACHINE.reg" +
                          "': Operation not permitted (its folder is append-only)"))
      << r.StdErr;
  EXPECT_EQ(std::vector<std::string>{"registry.lock"}, ListDir(dir / ".registry"));
}

// A section file whose conversion takes a while: long enough to be stopped
// part way.
const std::string& LargeInput() {
  static const std::string input = [] {
    const std::string row = "dmFsdWUw,dmFsdWUx,MTIzNDU2,dmFsdWUz,dmFsdWU0,Nzg5,dmFsdWU2\n";
    std::string text;
    for (int s = 0; s < 4; ++s) {
      text += "#Section - S" + std::to_string(s) + "\nc0,c1,c2,c3,c4,c5,c6\n";
      for (int i = 0; i < 150000; ++i) text += row;
      text += "\n";
    }
    return text;
  }();
  return input;
}

// Whether the program may run in a mount namespace of its own without /proc:
// root, not in a container that forbids it, and a build whose run-time needs
// no /proc (the sanitizers' does).
bool CanHideProc() {
  static const bool can = [] {
    if (geteuid() != 0) return false;
    TScratchDir dir(kOpenToEveryone);
    TProcessOptions options;
    options.HideProc = true;
    return RunQuorvix(dir, {}, options).ExitCode == 0;
  }();
  return can;
}

bool HasTemporaryFile(const TScratchDir& dir) {
  for (const std::string& n : ListDir(dir.Path())) {
    if (n.rfind(".quorvix-", 0) == 0) return true;
  }
  return false;
}

// Stops the run and tells whether it stands where a signal must leave the old
// report: its main thread neither ignores the interrupts nor holds them back
// (as it does while it names a temporary file or commits one), and the report
// is not yet
// replaced. A signal sent now is taken before the run executes another step.
// False also when the run has already ended.
bool StoppedBeforeTheCommit(int Pid, const std::string& Report) {
  kill(Pid, SIGSTOP);
  siginfo_t info{};
  if (waitid(P_PID, static_cast<id_t>(Pid), &info, WSTOPPED | WEXITED | WNOWAIT) != 0 ||
      info.si_code != CLD_STOPPED) {
    return false;
  }
  std::istringstream status(ReadFileBytes("/proc/" + std::to_string(Pid) + "/status"));
  // Held back, or ignored (as by a child not yet started that inherited it).
  unsigned long long unready = 0;
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("SigBlk:", 0) == 0 || line.rfind("SigIgn:", 0) == 0) {
      unready |= std::stoull(line.substr(7), nullptr, 16);
    }
  }
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    if (unready & (1ull << (signal - 1))) return false;
  }
  return ReadFileBytes(Report) == "old";
}

// SIGINT, SIGTERM, SIGHUP, SIGQUIT and SIGKILL at random points of a
// conversion before its commit: the run dies of the signal, the old report
// stays and nothing else is left, with an unnamed temporary file and (where
// /proc can be hidden) with the named one used where the system has no unnamed
// files, which only SIGKILL leaves behind (see the next test). The run is
// stopped at the chosen point, so that how busy the machine is cannot move the
// signal past the commit.
TEST(Interruption, AnySignalLeavesTheOldReportAndNothingElse) {
  TScratchDir dir(kOpenToEveryone);
  WriteFileBytes(dir / "in.txt", LargeInput());
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(0, RunQuorvix(dir, {"in.txt"}).ExitCode);
  const auto full = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - start);
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<long> at(0, full.count() / 2);

  for (const bool hideProc : {false, true}) {
    if (hideProc && !CanHideProc()) continue;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGKILL}) {
      if (hideProc && signal == SIGKILL) continue;
      for (int round = 0; round < (hideProc ? 1 : 2); ++round) {
        SCOPED_TRACE(std::string(strsignal(signal)) + (hideProc ? ", no /proc" : ""));
        TProcessResult r;
        bool sent = false;
        // A point past the commit, or inside a step that holds the signals
        // back, proves nothing; the run goes on to its end and another starts.
        for (int attempt = 0; attempt < 50 && !sent; ++attempt) {
          WriteFileBytes(dir / "in.fmt.txt", "old");
          TProcessOptions options;
          options.WorkDir = dir.Path();
          options.SetEnv.push_back("QUORVIX_REGISTRY_DIR=" + dir.Path() + "/.registry");
          options.HideProc = hideProc;
          TRunningProcess run({QUORVIX_EXE, "in.txt"}, options);
          std::this_thread::sleep_for(std::chrono::microseconds(at(random)));
          sent = StoppedBeforeTheCommit(run.Pid(), dir / "in.fmt.txt");
          if (sent) kill(run.Pid(), signal);
          kill(run.Pid(), SIGCONT);
          r = run.Wait();
          if (!sent) {
            EXPECT_EQ(0, r.ExitCode) << r.StdErr;
          }
        }
        ASSERT_TRUE(sent) << "no point before the commit was found";
        EXPECT_EQ(signal, r.Signal) << r.StdErr;
        // Not EXPECT_EQ: a failure would print the whole new report.
        EXPECT_TRUE(ReadFileBytes(dir / "in.fmt.txt") == "old");
        EXPECT_EQ((std::vector<std::string>{"in.fmt.txt", "in.txt"}), Files(dir));
      }
    }
  }
}

// Without unnamed files a killed run leaves its temporary file; the next run
// removes it, but never the temporary file of a run still in progress.
TEST(Interruption, LeftoverOfAKilledRunGoesButNotAFileInProgress) {
  if (!CanHideProc())
    GTEST_SKIP() << "needs root, mount namespaces and a build that runs without /proc";
  TScratchDir dir(kOpenToEveryone);
  WriteFileBytes(dir / "in.txt", LargeInput());
  WriteFileBytes(dir / "small.txt", kFruit);
  TProcessOptions hidden;
  hidden.WorkDir = dir.Path();
  hidden.SetEnv.push_back("QUORVIX_REGISTRY_DIR=" + dir.Path() + "/.registry");
  hidden.HideProc = true;
  const auto waitForTemporary = [&] {
    for (int i = 0; i < 3000 && !HasTemporaryFile(dir); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return HasTemporaryFile(dir);
  };
  {
    TRunningProcess killed({QUORVIX_EXE, "in.txt"}, hidden);
    ASSERT_TRUE(waitForTemporary());
    kill(killed.Pid(), SIGKILL);
    killed.Wait();
  }
  ASSERT_TRUE(HasTemporaryFile(dir)) << "the run was meant to leave its file";
  ASSERT_EQ(0, RunQuorvix(dir, {"small.txt"}).ExitCode);
  EXPECT_FALSE(HasTemporaryFile(dir));

  TRunningProcess running({QUORVIX_EXE, "in.txt"}, hidden);
  ASSERT_TRUE(waitForTemporary());
  // Held still, so that its file stays in progress however quickly it would
  // have finished beside the small run.
  kill(running.Pid(), SIGSTOP);
  ASSERT_TRUE(HasTemporaryFile(dir)) << "the run finished before it was held";
  const int smallExit = RunQuorvix(dir, {"small.txt"}, hidden).ExitCode;
  const bool kept = HasTemporaryFile(dir);
  kill(running.Pid(), SIGCONT);
  ASSERT_EQ(0, smallExit);
  EXPECT_TRUE(kept) << "another run's file in progress was removed";
  const TProcessResult r = running.Wait();
  EXPECT_EQ(0, r.ExitCode) << r.StdErr;
  EXPECT_EQ((std::vector<std::string>{"in.fmt.txt", "in.txt", "small.fmt.txt", "small.txt"}),
            Files(dir));
}

}  // namespace
