// The golden cases that the Linux build is checked against
// (tests/support/Golden.h), run on Windows: the same arguments give the same
// status, console bytes and files, and leave the inputs as they were.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Golden.h"
#include "WineRun.h"

using namespace quorvix::test;

namespace {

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
  const std::string caseDir = std::string(QUORVIX_CASES_DIR) + "/" + GetParam();
  for (const std::string& a : GoldenCaseArgs(caseDir)) {
    if (a.empty() || a.find('"') != std::string::npos) {
      GTEST_SKIP() << "a Windows command line cannot carry the argument [" << a << "]";
    }
  }
  CheckGoldenCase(caseDir, [](const std::vector<std::string>& Args, const std::string& WorkDir) {
    return RunQuorvix(JoinArgs(Args), WorkDir);
  });
}

INSTANTIATE_TEST_SUITE_P(Cases, GoldenCaseOnWindows,
                         ::testing::ValuesIn(GoldenCaseNames(QUORVIX_CASES_DIR)), GoldenTestName);

}  // namespace
