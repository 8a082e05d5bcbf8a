// The golden cases (tests/support/Golden.h) run by the Linux build, each with
// a settings store of its own inside its work folder.
#include <gtest/gtest.h>

#include "Golden.h"

using namespace quorvix::test;

namespace {

class GoldenCase : public ::testing::TestWithParam<std::string> {};

TEST_P(GoldenCase, MatchesExpectedOutput) {
  CheckGoldenCase(std::string(QUORVIX_CASES_DIR) + "/" + GetParam(),
                  [](const std::vector<std::string>& Args, const std::string& WorkDir) {
                    std::vector<std::string> argv{QUORVIX_EXE};
                    argv.insert(argv.end(), Args.begin(), Args.end());
                    TProcessOptions options;
                    options.WorkDir = WorkDir;
                    options.SetEnv = {"QUORVIX_REGISTRY_DIR=" + WorkDir + "/.registry"};
                    return RunProcess(argv, options);
                  });
}

INSTANTIATE_TEST_SUITE_P(Cases, GoldenCase, ::testing::ValuesIn(GoldenCaseNames(QUORVIX_CASES_DIR)),
                         GoldenTestName);

}  // namespace
