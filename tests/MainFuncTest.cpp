#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MainFunc.h"
#include "SysUtils.h"

namespace quorvix {
namespace {

std::vector<std::string> gTrace;

void StartA(const TCommandLine&) {
  gTrace.push_back("start A");
}
void StopA() noexcept {
  gTrace.push_back("stop A");
}
void StartB(const TCommandLine&) {
  gTrace.push_back("start B");
}
void StopB() noexcept {
  gTrace.push_back("stop B");
}
void StartFailing(const TCommandLine&) {
  gTrace.push_back("start C");
  throw ERegistryException("Failed to set data for 'DBVersion'");
}
void StopFailing() noexcept {
  gTrace.push_back("stop C");
}
void StartNever(const TCommandLine&) {
  gTrace.push_back("start D");
}

TEST(ModuleOrder, ShutsDownInReverseAfterTheEntry) {
  gTrace.clear();
  const std::vector<TModuleStep> steps = {{"A", StartA, StopA}, {"B", StartB, StopB}};
  const TProgramOutcome r = RunProgram(TCommandLine{"quorvix", {}}, steps);
  EXPECT_EQ(0, r.ExitCode);
  EXPECT_EQ("", r.StdOut);
  EXPECT_EQ((std::vector<std::string>{"start A", "start B", "stop B", "stop A"}), gTrace);
}

TEST(ModuleOrder, StartupFailureIsRuntimeError217) {
  gTrace.clear();
  const std::vector<TModuleStep> steps = {
      {"A", StartA, StopA}, {"C", StartFailing, StopFailing}, {"D", StartNever, nullptr}};
  const TProgramOutcome r = RunProgram(TCommandLine{"quorvix", {"whatever.txt"}}, steps);
  EXPECT_EQ(217, r.ExitCode);
  ASSERT_EQ(31u, r.StdOut.size()) << r.StdOut;
  EXPECT_EQ("Runtime error 217 at ", r.StdOut.substr(0, 21));
  EXPECT_EQ(std::string::npos, r.StdOut.substr(21, 8).find_first_not_of("0123456789ABCDEF"));
  EXPECT_EQ("\r\n", r.StdOut.substr(29));
  EXPECT_NE(std::string::npos, r.StdErr.find("Failed to set data for 'DBVersion'"));
  // The failing module has begun, so it shuts down too; D never starts.
  EXPECT_EQ((std::vector<std::string>{"start A", "start C", "stop C", "stop A"}), gTrace);
}

}  // namespace
}  // namespace quorvix
