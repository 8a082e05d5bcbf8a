// Golden cases, shared by the Linux build's tests and the Windows build's under
// Wine. Each folder under the cases folder holds the input files, a file `cmd`
// with the program's arguments (one a line), and expect/ with stdout, stderr,
// status and files/, the files the run must leave beside the inputs. The run
// must leave no other file and change no input it is not expected to replace.
// QUORVIX_UPDATE_GOLDEN=1 rewrites expect/ from the actual run, so that git
// diff is the review.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Process.h"
#include "TestFiles.h"

namespace quorvix::test {

// The names of the case folders under CasesDir, sorted.
inline std::vector<std::string> GoldenCaseNames(const std::string& CasesDir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(CasesDir)) {
    if (e.is_directory()) names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A case's name as a test's: letters and digits, '_' for anything else.
inline std::string GoldenTestName(const ::testing::TestParamInfo<std::string>& Info) {
  std::string name = Info.param;
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

// The program's arguments of the case in CaseDir, from its `cmd` file.
inline std::vector<std::string> GoldenCaseArgs(const std::string& CaseDir) {
  std::vector<std::string> args;
  std::istringstream in(ReadFileBytes((std::filesystem::path(CaseDir) / "cmd").string()));
  for (std::string line; std::getline(in, line);) args.push_back(line);
  return args;
}

// Runs the program with Args in WorkDir, a copy of the case's inputs.
using TGoldenRun =
    std::function<TProcessResult(const std::vector<std::string>& Args, const std::string& WorkDir)>;

// Runs the case in CaseDir with Run and checks status, console bytes, the
// files produced and the inputs left as they were.
inline void CheckGoldenCase(const std::string& CaseDir, const TGoldenRun& Run) {
  namespace fs = std::filesystem;
  const fs::path caseDir = CaseDir;
  const fs::path expectDir = caseDir / "expect";
  const auto expectFile = [&](const std::string& Name) {
    return ReadFileBytes((expectDir / Name).string());
  };
  TScratchDir work(kOpenToEveryone);
  std::set<std::string> inputs;
  for (const auto& e : fs::directory_iterator(caseDir)) {
    const std::string name = e.path().filename().string();
    if (name == "cmd" || name == "expect") continue;
    fs::copy(e.path(), work / name, fs::copy_options::recursive);
    inputs.insert(name);
  }
  const TProcessResult r = Run(GoldenCaseArgs(CaseDir), work.Path());

  // A file counts as produced when it is new or no longer holds its input
  // bytes. The Linux settings store lives in the work folder and is no output.
  const auto changed = [&](const std::string& Name) {
    return fs::is_regular_file(caseDir / Name) &&
           ReadFileBytes((caseDir / Name).string()) != ReadFileBytes(work / Name);
  };
  std::set<std::string> produced;
  for (const std::string& name : ListDir(work.Path())) {
    if (name != ".registry" && (!inputs.count(name) || changed(name))) produced.insert(name);
  }

  const char* update = std::getenv("QUORVIX_UPDATE_GOLDEN");
  if (update && std::string(update) == "1") {
    fs::remove_all(expectDir);
    fs::create_directories(expectDir / "files");
    WriteFileBytes((expectDir / "stdout").string(), r.StdOut);
    WriteFileBytes((expectDir / "stderr").string(), r.StdErr);
    WriteFileBytes((expectDir / "status").string(), std::to_string(r.ExitCode) + "\n");
    for (const std::string& name : produced) fs::copy(work / name, expectDir / "files" / name);
    return;
  }

  EXPECT_EQ(expectFile("status"), std::to_string(r.ExitCode) + "\n");
  EXPECT_EQ(expectFile("stdout"), r.StdOut);
  EXPECT_EQ(expectFile("stderr"), r.StdErr);
  std::set<std::string> expected;
  if (fs::exists(expectDir / "files")) {
    for (const std::string& name : ListDir((expectDir / "files").string())) expected.insert(name);
  }
  EXPECT_EQ(expected, produced) << "files left beside the inputs differ";
  for (const std::string& name : inputs) {
    if (!expected.count(name)) {
      EXPECT_FALSE(changed(name)) << name << " was changed";
    }
  }
  for (const std::string& name : expected) {
    if (produced.count(name)) {
      EXPECT_EQ(expectFile("files/" + name), ReadFileBytes(work / name)) << name;
    }
  }
}

}  // namespace quorvix::test
