/*
 * Runs the program once and passes its outcome on: standard output, then standard error, then the
 * exit code.
 */
#include "CommandLine.h"
#include "Console.h"
#include "MainFunc.h"
#include "ProcessSettings.h"
#include "SysUtils.h"

int main(int argc, char** argv) {
  quorvix::ApplyProcessSettings();
  const quorvix::TCommandLine commandLine = quorvix::GetProcessCommandLine(argc, argv);
  const quorvix::TProgramOutcome outcome = quorvix::RunProgram(commandLine);
  if (!outcome.StdOut.empty()) {
    // A failed write here neither holds back the error text nor changes the exit code.
    try {
      quorvix::WriteStdOut(outcome.StdOut);
    } catch (const quorvix::Exception&) {
    }
  }
  if (!outcome.StdErr.empty()) quorvix::WriteStdErr(outcome.StdErr);
  return outcome.ExitCode;
}
