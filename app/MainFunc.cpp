/*
 * Runs the program from a parsed command line to an exit code and the texts for both output
 * streams, which it returns instead of printing. RunProgram answers information requests first,
 * then calls the start-up steps in order, RunEntry, and the shut-down steps backwards. The count
 * of steps begun links these phases: it names the step that failed and tells ShutDown where to
 * start. RunEntry turns a missing argument, an unusable input or a failed conversion into an
 * outcome, not an exception.
 */
#include "MainFunc.h"

#include <cstdint>
#include <cstdio>
#include <new>
#include <string_view>

#include "AppConsts.h"
#include "Console.h"
#include "CsvData.h"
#include "Files.h"
#include "SysUtils.h"
#include "Usage.h"
#include "brvAppConsts.h"

namespace quorvix {

namespace {

constexpr int kStartupFailureCode = 217;
constexpr int kConversionFailedCode = 2;

// Keeps the low 32 bits only, so a 64-bit address loses its upper half and the text is always
// eight digits: 0x7FF612345678 gives "12345678".
std::string Hex8(const void* address) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08X",
                static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(address) & 0xFFFFFFFFu));
  return buf;
}

// Without a separator the whole path comes back; one that ends in a separator gives an empty
// string.
std::string BaseName(const std::string& path) {
  const std::size_t sep = path.find_last_of("\\/:");
  return sep == std::string::npos ? path : path.substr(sep + 1);
}

// The first started entries of steps are undone, last one first; started must not exceed the size
// of steps.
void ShutDown(const std::vector<TModuleStep>& steps, std::size_t started) noexcept {
  while (started > 0) {
    const TModuleStep& step = steps[--started];
    if (step.Shutdown) step.Shutdown();
  }
}

}  // namespace

const std::vector<TModuleStep>& ModuleSteps() {
  // Modules without one-time work keep their place so that the order reads
  // whole here.
  static const std::vector<TModuleStep> steps = {
      {"run-time library", nullptr, nullptr},
      {"brvUtils", nullptr, nullptr},
      {"brvLogs", nullptr, nullptr},
      {"brvRegOptions", nullptr, nullptr},
      {"brvAppConsts", brvAppConstsStartup, brvAppConstsShutdown},
      {"AppConsts", AppConstsStartup, AppConstsShutdown},
      {"platform support", nullptr, nullptr},
      {"CsvData", nullptr, nullptr},
  };
  return steps;
}

std::string RuntimeErrorLine(int Code, const void* Address) {
  return "Runtime error " + std::to_string(Code) + " at " + Hex8(Address) + "\r\n";
}

TProgramOutcome RunEntry(const TCommandLine& CommandLine) {
  TProgramOutcome outcome;
  if (CommandLine.ParamCount() == 0) {
    // ExitCode stays 0 here: a call without arguments shows the usage but does not count as a
    // failure.
    outcome.StdErr = UsageLine();
    return outcome;
  }
  const std::string input = CommandLine.ParamStr(1);
  const std::string problem = FileProblem(input);
  if (!problem.empty()) {
    outcome.ExitCode = kConversionFailedCode;
    outcome.StdErr = "quorvix: " + ConsoleLine("cannot convert '" + input + "': " + problem) + "\n";
    return outcome;
  }
  const TConvertOutcome converted =
      ConvertFileWithSectionsToFormattedFile(input, ChangeFileExt(input, ".fmt.txt"));
  if (!converted.Succeeded) {
    outcome.ExitCode = kConversionFailedCode;
    outcome.StdErr = "quorvix: " + ConsoleLine(converted.Error) + "\n";
  }
  return outcome;
}

TProgramOutcome RunProgram(const TCommandLine& CommandLine, const std::vector<TModuleStep>& Steps) {
  // Help and the version need no settings store: they answer before start-up
  // and leave everything as it was.
  if (const TInfoRequest request = InfoRequest(CommandLine); request != TInfoRequest::None) {
    TProgramOutcome outcome;
    outcome.StdOut = InfoText(request);
    return outcome;
  }
  std::size_t started = 0;
  try {
    for (const TModuleStep& step : Steps) {
      // Counted before the call, so that a step that throws is included: the handler finds it at
      // started - 1, and its own Shutdown runs too. A Shutdown must therefore cope with a Startup
      // that stopped halfway.
      ++started;
      if (step.Startup) step.Startup(CommandLine);
    }
  } catch (const std::exception& e) {
    const TModuleStep& failed = Steps[started - 1];
    ShutDown(Steps, started);
    TProgramOutcome outcome;
    outcome.ExitCode = kStartupFailureCode;
    outcome.StdOut =
        RuntimeErrorLine(kStartupFailureCode, reinterpret_cast<const void*>(failed.Startup));
    std::string message = std::string("start-up failed in ") + failed.Module + ": " + e.what();
    // A refused registry write says where the store is and why it refused.
    if (const auto* registry = dynamic_cast<const ERegistryException*>(&e)) {
      if (!registry->Detail().empty()) message += " (" + registry->Detail() + ")";
    }
    outcome.StdErr = "quorvix: " + ConsoleLine(message) + "\n";
    return outcome;
  }

  TProgramOutcome outcome;
  try {
    outcome = RunEntry(CommandLine);
  } catch (const std::bad_alloc&) {
    // The conversion catches its own failures; only memory exhaustion outside
    // it gets here. Shown the way the run-time library's handler shows it.
    outcome = TProgramOutcome{};
    outcome.ExitCode = 1;
    outcome.StdOut = "Exception EOutOfMemory in module " + BaseName(CommandLine.ProgramPath) +
                     " at " + Hex8(reinterpret_cast<const void*>(&RunEntry)) +
                     ".\nOut of memory.\r\n";
  }
  // Reached after memory exhaustion as well, since that handler only replaces the outcome.
  ShutDown(Steps, started);
  return outcome;
}

}  // namespace quorvix
