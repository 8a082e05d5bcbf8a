// Runs the built program and checks exit status, console output and the files
// it leaves on disk.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Process.h"

using namespace quorvix::test;

namespace {

const std::string kFruit =
    "#Section - Fruit\nName,Qty,Note\nQXBwbGU=,MTIwMA==,cmVk\nS2l3aQ==,Nw==,cmlwZQlzb2Z0\n\n"
    "#Section - Empty\nId,Label\n\n";

TProcessResult RunQuorvix(const TTempDir& dir, std::vector<std::string> args,
                          TProcessOptions options = {}) {
  args.insert(args.begin(), QUORVIX_EXE);
  options.WorkDir = dir.Path();
  options.SetEnv.push_back("QUORVIX_REGISTRY_DIR=" + dir.Path() + "/.registry");
  return RunProcess(args, options);
}

std::vector<std::string> Files(const TTempDir& dir) {
  std::vector<std::string> names;
  for (const std::string& n : ListDir(dir.Path())) {
    if (n != ".registry") names.push_back(n);
  }
  return names;
}

TEST(EndToEnd, NoArgumentDoesNothingAndSucceeds) {
  TTempDir dir;
  const TProcessResult r = RunQuorvix(dir, {});
  EXPECT_EQ(0, r.ExitCode);
  EXPECT_EQ("", r.StdOut);
  EXPECT_TRUE(Files(dir).empty());
}

TEST(EndToEnd, MissingOrUnsuitableArgumentFailsWithReason) {
  TTempDir dir;
  mkdir((dir / "folder.d").c_str(), 0755);
  struct Case {
    std::string Arg;
    std::string Reason;
  } cases[] = {{"missing.txt", "no such file"}, {"folder.d", "directory"}, {"", "no such file"}};
  for (const Case& c : cases) {
    const TProcessResult r = RunQuorvix(dir, {c.Arg});
    EXPECT_EQ(2, r.ExitCode) << c.Arg;
    EXPECT_EQ("", r.StdOut);
    EXPECT_NE(std::string::npos, r.StdErr.find("'" + c.Arg + "'")) << r.StdErr;
    EXPECT_NE(std::string::npos, r.StdErr.find(c.Reason)) << r.StdErr;
  }
  EXPECT_EQ(std::vector<std::string>{"folder.d"}, Files(dir));
}

TEST(EndToEnd, OnlyTheFirstArgumentIsConverted) {
  TTempDir dir;
  WriteFileBytes(dir / "a.txt", kFruit);
  WriteFileBytes(dir / "b.txt", kFruit);
  const TProcessResult r = RunQuorvix(dir, {"a.txt", "b.txt"});
  EXPECT_EQ(0, r.ExitCode);
  EXPECT_EQ((std::vector<std::string>{"a.fmt.txt", "a.txt", "b.txt"}), Files(dir));
}

TEST(EndToEnd, UnreadableInputFailsAndLeavesNothing) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to drop privileges";
  TTempDir dir;
  WriteFileBytes(dir / "secret.txt", kFruit);
  chmod((dir / "secret.txt").c_str(), 0600);
  TProcessOptions options;
  options.DropPrivileges = true;
  const TProcessResult r = RunQuorvix(dir, {"secret.txt"}, options);
  EXPECT_EQ(2, r.ExitCode);
  EXPECT_NE(std::string::npos, r.StdErr.find("secret.txt")) << r.StdErr;
  EXPECT_EQ(std::vector<std::string>{"secret.txt"}, Files(dir));
}

TEST(EndToEnd, RefusedReportWriteKeepsTheOldReport) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to drop privileges";
  TTempDir dir;
  WriteFileBytes(dir / "in.txt", kFruit);
  WriteFileBytes(dir / "in.fmt.txt", "old");
  // The settings store stays writable; only the report's folder is refused.
  mkdir((dir / ".registry").c_str(), 0777);
  chmod((dir / ".registry").c_str(), 0777);
  chmod(dir.Path().c_str(), 0755);  // nobody may not create files here
  TProcessOptions options;
  options.DropPrivileges = true;
  const TProcessResult r = RunQuorvix(dir, {"in.txt"}, options);
  EXPECT_EQ(2, r.ExitCode);
  EXPECT_NE(std::string::npos, r.StdErr.find("in.fmt.txt")) << r.StdErr;
  EXPECT_EQ("old", ReadFileBytes(dir / "in.fmt.txt"));
  EXPECT_EQ((std::vector<std::string>{"in.fmt.txt", "in.txt"}), Files(dir));
}

TEST(EndToEnd, FullDiskKeepsTheOldReportAndLeavesNoTemporaryFile) {
  TTempDir dir;
  // A report well over the file-size limit, as a full disk would cut it short.
  std::string input = "#Section - S\nv\n";
  for (int i = 0; i < 20000; ++i) input += "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVo=\n";
  WriteFileBytes(dir / "in.txt", input);
  WriteFileBytes(dir / "in.fmt.txt", "old");
  TProcessOptions options;
  options.FileSizeLimit = 64 * 1024;
  const TProcessResult r = RunQuorvix(dir, {"in.txt"}, options);
  EXPECT_EQ(2, r.ExitCode);
  EXPECT_NE(std::string::npos, r.StdErr.find("in.fmt.txt")) << r.StdErr;
  EXPECT_EQ("old", ReadFileBytes(dir / "in.fmt.txt"));
  EXPECT_EQ((std::vector<std::string>{"in.fmt.txt", "in.txt"}), Files(dir));
}

TEST(EndToEnd, SuccessReplacesTheOldReportWhole) {
  TTempDir dir;
  WriteFileBytes(dir / "fruit.txt", kFruit);
  WriteFileBytes(dir / "fruit.fmt.txt", std::string(5000, 'o'));
  const TProcessResult r = RunQuorvix(dir, {"fruit.txt"});
  EXPECT_EQ(0, r.ExitCode) << r.StdErr;
  EXPECT_EQ(382u, ReadFileBytes(dir / "fruit.fmt.txt").size());
  EXPECT_EQ((std::vector<std::string>{"fruit.fmt.txt", "fruit.txt"}), Files(dir));
}

}  // namespace
