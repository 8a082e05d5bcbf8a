// Runs a Windows program with an exact command line and collects what it
// prints: the Windows build's counterpart of Process.h, for the tests under
// Wine. What the program receives is the raw line itself, not a shell's or the
// C run-time's split of it; console output comes back as raw bytes.
#pragma once

#include <string>

#include "Process.h"

namespace quorvix::test {

// Starts Application (or, when null, the program the command line names, found
// the way the system finds it) with CommandLine exactly as given, in WorkDir
// (empty: the current folder), standard input NUL, and waits for it. A program
// that could not be started gives exit code -1 and the reason on StdErr.
TProcessResult RunCommandLine(const char* Application, const std::string& CommandLine,
                              const std::string& WorkDir);

}  // namespace quorvix::test
