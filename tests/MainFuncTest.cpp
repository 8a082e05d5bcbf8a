#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MainFunc.h"
#include "ProgramOutput.h"
#include "SysUtils.h"
#include "Usage.h"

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
  EXPECT_TRUE(test::IsRuntimeError217Line(r.StdOut));
  EXPECT_NE(std::string::npos, r.StdErr.find("Failed to set data for 'DBVersion'"));
  // The failing module has begun, so it shuts down too; D never starts.
  EXPECT_EQ((std::vector<std::string>{"start A", "start C", "stop C", "stop A"}), gTrace);
}

// Only argument 1, exactly one of the names, asks; nothing else does. (A
// file of such a name in the current folder is converted instead: the
// end-to-end tests make one.)
TEST(HelpAndVersion, ArgumentOneAlone) {
  const struct {
    std::vector<std::string> Args;
    TInfoRequest Expected;
  } cases[] = {
      {{"--help"}, TInfoRequest::Help},
      {{"-h"}, TInfoRequest::Help},
      {{"-?"}, TInfoRequest::Help},
      {{"/?"}, TInfoRequest::Help},
      {{"--version"}, TInfoRequest::Version},
      {{"--help", "data.txt"}, TInfoRequest::Help},
      {{}, TInfoRequest::None},
      {{"data.txt", "--help"}, TInfoRequest::None},
      {{"data.txt", "--version"}, TInfoRequest::None},
      {{"--HELP"}, TInfoRequest::None},
      {{"-help"}, TInfoRequest::None},
      {{"--help="}, TInfoRequest::None},
      {{" --help"}, TInfoRequest::None},
      {{"-v"}, TInfoRequest::None},
      {{"-V"}, TInfoRequest::None},
      {{"/h"}, TInfoRequest::None},
      {{std::string("--help\0", 7)}, TInfoRequest::None},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const std::string& a : c.Args) shown += "[" + a + "]";
    EXPECT_EQ(c.Expected, InfoRequest(TCommandLine{"quorvix", c.Args})) << shown;
  }
}

// The answer comes before any start-up step, so no settings store is made or
// needed; standard output, exit status 0.
TEST(HelpAndVersion, AnswerBeforeStartup) {
  const std::vector<TModuleStep> steps = {{"A", StartA, StopA}, {"C", StartFailing, StopFailing}};
  gTrace.clear();
  const TProgramOutcome help = RunProgram(TCommandLine{"quorvix", {"-h"}}, steps);
  EXPECT_EQ(0, help.ExitCode);
  EXPECT_EQ("", help.StdErr);
  EXPECT_EQ(0u, help.StdOut.find(UsageLine()));
  EXPECT_NE(std::string::npos, help.StdOut.find("--version"));
  EXPECT_NE(std::string::npos, help.StdOut.find("QUORVIX_REGISTRY_DIR"));
  EXPECT_EQ('\n', help.StdOut.back());

  const TProgramOutcome version = RunProgram(TCommandLine{"quorvix", {"--version"}}, steps);
  EXPECT_EQ(0, version.ExitCode);
  EXPECT_EQ("", version.StdErr);
  EXPECT_EQ("quorvix " QUORVIX_VERSION "\n", version.StdOut);
  EXPECT_TRUE(gTrace.empty()) << gTrace.front();

  // Anything else still runs the start-up, which fails here with 217.
  EXPECT_EQ(217, RunProgram(TCommandLine{"quorvix", {"--help=yes"}}, steps).ExitCode);
}

}  // namespace
}  // namespace quorvix
