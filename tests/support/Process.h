// Runs a program as a child process and collects what it prints.
#pragma once

#include <string>
#include <vector>

namespace quorvix::test {

struct TProcessResult {
  int ExitCode = -1;  // -1 when the child did not exit normally
  int Signal = 0;     // the signal that ended the child, 0 when it exited
  std::string StdOut;
  std::string StdErr;
};

struct TProcessOptions {
  std::string WorkDir;              // empty: the current directory
  std::vector<std::string> SetEnv;  // NAME=VALUE entries added or replaced
  long long FileSizeLimit = -1;     // RLIMIT_FSIZE in bytes, -1 for none
  bool DropPrivileges = false;      // run as nobody (uid and gid 65534)
  bool BrokenStdOut = false;        // standard output a pipe nobody reads
  // Run in a mount namespace of its own whose /proc is an empty folder, as on
  // a system without /proc (needs root).
  bool HideProc = false;
};

// The child starts with the signals a shell may have ignored (SIGINT,
// SIGQUIT, SIGHUP, SIGTERM, SIGPIPE) at their default action, none blocked,
// and no core files.
class TRunningProcess {
 public:
  TRunningProcess(const std::vector<std::string>& Argv, const TProcessOptions& Options);
  TRunningProcess(const TRunningProcess&) = delete;
  TRunningProcess& operator=(const TRunningProcess&) = delete;
  ~TRunningProcess();
  int Pid() const { return Pid_; }
  // Collects the output until the child ends, and how it ended.
  TProcessResult Wait();

 private:
  int Pid_ = -1;
  int Out_ = -1;
  int Err_ = -1;
};

TProcessResult RunProcess(const std::vector<std::string>& Argv,
                          const TProcessOptions& Options = {});

}  // namespace quorvix::test
