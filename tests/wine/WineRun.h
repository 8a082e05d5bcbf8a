// What the Windows program's tests under Wine share: starting the program or
// one of Wine's own tools (tests/support/WinProcess.h), the worked example and
// its report, and the tree of files a run leaves.
#pragma once

#include <filesystem>
#include <set>
#include <string>

#include "TestFiles.h"
#include "WinProcess.h"

namespace quorvix::test {

// The program under test; CommandLine starts with the program's own token.
inline TProcessResult RunQuorvix(const std::string& CommandLine, const std::string& WorkDir) {
  return RunCommandLine(QUORVIX_EXE, CommandLine, WorkDir);
}

// One of Wine's own programs, found the way the system finds it.
inline TProcessResult RunTool(const std::string& CommandLine) {
  return RunCommandLine(nullptr, CommandLine, std::string());
}

// Every file and folder under Root, as relative paths with '/' between parts.
inline std::set<std::string> Tree(const std::filesystem::path& Root) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::recursive_directory_iterator(Root)) {
    names.insert(e.path().lexically_relative(Root).generic_string());
  }
  return names;
}

inline const std::string kFruit =
    "#Section - Fruit\nName,Qty,Note\nQXBwbGU=,MTIwMA==,cmVk\nS2l3aQ==,Nw==,cmlwZQlzb2Z0\n\n"
    "#Section - Empty\nId,Label\n\n";

inline std::string ExpectedFruitReport() {
  return ReadFileBytes(std::string(QUORVIX_CASES_DIR) + "/fruit/expect/files/fruit.fmt.txt");
}

}  // namespace quorvix::test
