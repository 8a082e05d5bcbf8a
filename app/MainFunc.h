// The program's frame: module start-up in a fixed order, the entry's own steps
// (at most one conversion), shut-down in reverse order.
#pragma once

#include <string>
#include <vector>

#include "CommandLine.h"

namespace quorvix {

// One module's one-time work. Either function may be absent.
struct TModuleStep {
  const char* Module;
  void (*Startup)(const TCommandLine& CommandLine);
  void (*Shutdown)() noexcept;
};

// The start-up order; shut-down runs it backwards.
const std::vector<TModuleStep>& ModuleSteps();

// What the process prints and returns. Only main writes these out.
struct TProgramOutcome {
  int ExitCode = 0;
  std::string StdOut;
  std::string StdErr;
};

// Answers a request for help or the version (Usage.h) without any start-up.
// Otherwise runs the modules' start-up in order over Steps, then the entry,
// then the shut-down of every module whose start-up began.
TProgramOutcome RunProgram(const TCommandLine& CommandLine,
                           const std::vector<TModuleStep>& Steps = ModuleSteps());

// The entry's own steps: test argument 1 and convert it.
TProgramOutcome RunEntry(const TCommandLine& CommandLine);

// "Runtime error 217 at XXXXXXXX" with CR LF, for a failure at Address.
std::string RuntimeErrorLine(int Code, const void* Address);

}  // namespace quorvix
