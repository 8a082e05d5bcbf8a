// Golden cases: each folder under cases/ holds the input files, a file `cmd`
// with the program's arguments (one a line), and expect/ with stdout, stderr,
// status and files/, the files the run must leave beside the inputs. The run
// must leave no other file. QUORVIX_UPDATE_GOLDEN=1 rewrites expect/ from the
// actual run, so that git diff is the review.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>

#include "Process.h"

namespace fs = std::filesystem;
using namespace quorvix::test;

namespace {

std::vector<std::string> CaseNames() {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(QUORVIX_CASES_DIR)) {
    if (e.is_directory()) names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> ReadArgs(const fs::path& cmdFile) {
  std::vector<std::string> args;
  std::istringstream in(ReadFileBytes(cmdFile.string()));
  for (std::string line; std::getline(in, line);) args.push_back(line);
  return args;
}

bool Updating() {
  const char* v = std::getenv("QUORVIX_UPDATE_GOLDEN");
  return v && std::string(v) == "1";
}

class GoldenCase : public ::testing::TestWithParam<std::string> {};

TEST_P(GoldenCase, MatchesExpectedOutput) {
  const fs::path caseDir = fs::path(QUORVIX_CASES_DIR) / GetParam();
  const fs::path expectDir = caseDir / "expect";
  TTempDir work;
  std::set<std::string> inputs;
  for (const auto& e : fs::directory_iterator(caseDir)) {
    const std::string name = e.path().filename().string();
    if (name == "cmd" || name == "expect") continue;
    fs::copy(e.path(), fs::path(work.Path()) / name, fs::copy_options::recursive);
    inputs.insert(name);
  }
  std::vector<std::string> argv{QUORVIX_EXE};
  for (const std::string& a : ReadArgs(caseDir / "cmd")) argv.push_back(a);
  TProcessOptions options;
  options.WorkDir = work.Path();
  options.SetEnv = {"QUORVIX_REGISTRY_DIR=" + work.Path() + "/.registry"};
  const TProcessResult r = RunProcess(argv, options);

  // A file counts as produced when it is new or no longer holds its input bytes.
  std::set<std::string> produced;
  for (const std::string& name : ListDir(work.Path())) {
    if (name == ".registry") continue;
    if (!inputs.count(name) ||
        (fs::is_regular_file(caseDir / name) &&
         ReadFileBytes((caseDir / name).string()) != ReadFileBytes(work / name))) {
      produced.insert(name);
    }
  }

  if (Updating()) {
    fs::remove_all(expectDir);
    fs::create_directories(expectDir / "files");
    WriteFileBytes((expectDir / "stdout").string(), r.StdOut);
    WriteFileBytes((expectDir / "stderr").string(), r.StdErr);
    WriteFileBytes((expectDir / "status").string(), std::to_string(r.ExitCode) + "\n");
    for (const std::string& name : produced) {
      fs::copy(fs::path(work.Path()) / name, expectDir / "files" / name);
    }
    return;
  }

  EXPECT_EQ(std::to_string(r.ExitCode) + "\n", ReadFileBytes((expectDir / "status").string()));
  EXPECT_EQ(ReadFileBytes((expectDir / "stdout").string()), r.StdOut);
  EXPECT_EQ(ReadFileBytes((expectDir / "stderr").string()), r.StdErr);
  std::set<std::string> expected;
  if (fs::exists(expectDir / "files")) {
    for (const auto& e : fs::directory_iterator(expectDir / "files")) {
      expected.insert(e.path().filename().string());
    }
  }
  EXPECT_EQ(expected, produced) << "files left beside the inputs differ";
  for (const std::string& name : inputs) {
    if (expected.count(name) || !fs::is_regular_file(caseDir / name)) continue;
    EXPECT_EQ(ReadFileBytes((caseDir / name).string()), ReadFileBytes(work / name))
        << name << " was changed";
  }
  for (const std::string& name : expected) {
    if (!produced.count(name)) continue;
    EXPECT_EQ(ReadFileBytes((expectDir / "files" / name).string()), ReadFileBytes(work / name))
        << name;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, GoldenCase, ::testing::ValuesIn(CaseNames()), [](const auto& Info) {
  std::string n = Info.param;
  for (char& c : n) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return n;
});

}  // namespace
